// The driver inside the front end: started by the main system from the room model's download
// servers, fed the agent's notices by the main window, whose answer to a finished request opens
// a ready pack and asks again for a pack it did not get.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CGameObject.h"
#include "CLUMAgent.h"
#include "CPackSysMan.h"
#include "VyGameLink.h"
#include "VyRoomInfo.h"
#include "plat/clock.h"
#include "portal_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Calls {
    std::vector<std::string> servers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registered;
    std::vector<std::string> requested;
    int nextJob = 2;
} g_calls;

const LUMExports kRecording = {
    [](int, int) { return 1; },
    [](const char* a) {
        g_calls.servers.emplace_back(a);
        return 1;
    },
    [](std::uint32_t w, std::uint32_t m) { g_calls.registered.emplace_back(w, m); },
    [] { return 1; },
    [](const char* name, int) {
        g_calls.requested.emplace_back(name);
        return g_calls.nextJob++;
    },
    [] { return 1; },
};

class DownloadWiringTest : public PortalTest {
protected:
    void SetUp() override {
        g_calls = Calls{};
        home_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("lumwiring-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        CLUMAgent::UseExports(&kRecording);
        Build(false);
        room_ = new VyRoomInfo();
        packs_ = new CPackSysMan();
    }
    void TearDown() override {
        PortalTest::TearDown();
        EXPECT_EQ(CLUMAgent::Instance(), nullptr) << "the main system ends the driver";
        delete packs_;
        delete room_;
        ResetVyGameLink();
        CLUMAgent::UseExports(nullptr);
        fs::current_path(home_);
        fs::remove_all(dir_);
    }

    void StartWith(const std::vector<std::uint32_t>& servers) {
        room_->SetDownloadServers(servers);
        system->StartDownloadAgent();
    }
    // The agent's notice, as it arrives: posted to the main window and read by the main loop.
    void AgentNotice(int job, int result) {
        plat::PostMessage(CMainWindow::GetWindowHandleOrNull(), CLUMAgent::kMsgAgentResult, job, result);
        ASSERT_TRUE(TurnUntil([&] { return CLUMAgent::Instance()->GetJobId() != job; }));
    }

    fs::path home_, dir_;
    VyRoomInfo* room_ = nullptr;
    CPackSysMan* packs_ = nullptr;
};

TEST_F(DownloadWiringTest, StartedOnceFromTheFirstListWithServers) {
    StartWith({});
    ASSERT_NE(CLUMAgent::Instance(), nullptr);
    EXPECT_FALSE(CLUMAgent::Instance()->IsStarted());
    StartWith({0x0A000001, 0xC0A80102});
    EXPECT_EQ(g_calls.servers, (std::vector<std::string>{"10.0.0.1", "192.168.1.2"}));
    ASSERT_EQ(g_calls.registered.size(), 1u);
    EXPECT_EQ(g_calls.registered[0].first, CMainWindow::GetWindowHandleOrNull());
    EXPECT_EQ(g_calls.registered[0].second, 0x848u);
    CLUMAgent* first = CLUMAgent::Instance();
    StartWith({0x0A000009});
    EXPECT_EQ(CLUMAgent::Instance(), first);
    EXPECT_EQ(g_calls.servers.size(), 2u) << "a running agent keeps its servers";
    // The game's loaders reach the driver through their link.
    GetVyGameLink().RequestFile("Shop\\ball_0003_c_1", 0);
    EXPECT_EQ(g_calls.requested, (std::vector<std::string>{"Shop\\ball_0003_c_1.pak"}));
}

TEST_F(DownloadWiringTest, PackNotObtainedIsAskedForAgainUnlessUnderData) {
    plat::SetFakeClock(5000);
    fakeClock = true;
    StartWith({0x0A000001});
    CLUMAgent* agent = CLUMAgent::Instance();
    agent->RequestFile("Shop\\a", 0);
    agent->RequestFile("Data\\b", 0);
    EXPECT_EQ(g_calls.requested, (std::vector<std::string>{"Shop\\a.pak"}));
    AgentNotice(agent->GetJobId(), 1);
    // Data\b starts now; Shop\a waits out its delay.
    EXPECT_EQ(g_calls.requested.back(), "Data\\b.pak");
    AgentNotice(agent->GetJobId(), 1);
    EXPECT_FALSE(agent->IsBusy());
    plat::AdvanceFakeClock(CLUMAgent::kRetryDelayMs);
    ASSERT_TRUE(TurnUntil([&] { return agent->IsBusy(); }));
    EXPECT_EQ(g_calls.requested, (std::vector<std::string>{"Shop\\a.pak", "Data\\b.pak", "Shop\\a.pak"}));
}

TEST_F(DownloadWiringTest, ReadyPackIsOpenedInThePackService) {
    StartWith({0x0A000001});
    fs::create_directories("src/sub");
    fs::create_directories("Shop");
    std::ofstream("src/sub/hello.txt") << "hello";
    const std::string cmd = std::string(VY_PYTHON) + " " + VY_SOURCE_DIR +
                            "/tools/packbuilder.py pak src Shop/p1 --key download >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::remove("Shop/p1.idx");  // only the container is there: the driver unpacks it
    EXPECT_EQ(packs_->HasEntry("sub/hello.txt"), 0);
    GetVyGameLink().RequestFile("Shop\\p1", 0);
    EXPECT_TRUE(g_calls.requested.empty());
    EXPECT_EQ(packs_->HasEntry("sub/hello.txt"), 1);
}

TEST_F(DownloadWiringTest, ReadyShopPackLoadsTheObjectTableNamedAfterIt) {
    // "Shop\\deco_7" holds its own table "ObjectTable/deco_7" beside tables under the other
    // names a sloppy reading of the name could give: only the right one is loaded.
    StartWith({0x0A000001});
    const std::string script = std::string(VY_PYTHON) + " -c '"
        "import sys; sys.path.insert(0, \"" VY_SOURCE_DIR "/tools/standin\"); import gamedata as gd, os\n"
        "for entry, t in ((\"src/ObjectTable/deco_7\", \"right\"), (\"src/ObjectTable/Shop\\\\deco_7\", \"whole\"),\n"
        "                 (\"src/ObjectTable/Shop\", \"first\"), (\"main/ObjectTable/ObjectTable\", \"main\")):\n"
        "    os.makedirs(os.path.dirname(entry), exist_ok=True)\n"
        "    open(entry, \"wb\").write(gd.encode_object_table([(\"t/\" + t, [(\"00\", \"\", [])])]))\n'";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    fs::create_directories("Shop");
    for (const char* pack : {"src Shop/deco_7", "main main"}) {
        const std::string cmd = std::string(VY_PYTHON) + " " + VY_SOURCE_DIR + "/tools/packbuilder.py pak " + pack +
                                " --key download >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // The library starts from the game's main table.
    packs_->Open("main", CPackSysMan::GetIndexKey(EPackMount::Downloaded));
    CGameObjectTemplateLib templates;
    ASSERT_TRUE(templates.HasTemplate("t/main"));
    ASSERT_EQ(packs_->HasEntry("ObjectTable/deco_7"), 0);
    GetVyGameLink().RequestFile("Shop\\deco_7", 0);
    EXPECT_TRUE(g_calls.requested.empty());
    EXPECT_TRUE(templates.HasTemplate("t/right"));
    for (const char* other : {"t/whole", "t/first"}) EXPECT_FALSE(templates.HasTemplate(other)) << other;
}

}  // namespace
