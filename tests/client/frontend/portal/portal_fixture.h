// The front end's main system with its main window, root window and stages, as the application
// builds them, around stages that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CConfig.h"
#include "CDialogWnd.h"
#include "CGraph.h"
#include "CMainWindow.h"
#include "CMainWnd.h"
#include "CNetworkFacade.h"
#include "CReceivedPacketBase.h"
#include "CStage.h"
#include "CVyApp.h"
#include "CVyMainSystem.h"
#include "NoticeDlg.h"
#include "plat/clock.h"
#include "plat/msg.h"
#include "plat/settings.h"
#include "plat/winmsg.h"

// Everything the stages do, in order: "enter 10", "leave 10", "gone 10", "packet 10 26", ...
inline std::vector<std::string>& StageLog() {
    static std::vector<std::string> log;
    return log;
}

class RecordingStage : public CStage {
public:
    explicit RecordingStage(std::int32_t id) : m_id(id) {}
    ~RecordingStage() override {
        // Nothing may reach a stage on its way out: the root window no longer knows it.
        CMainWnd* root = CMainWnd::GetInstance();
        StageLog().push_back("gone " + std::to_string(m_id) + (root && root->GetStage() == this ? " reachable" : ""));
    }
    int Enter(const char* pszName) override {
        StageLog().push_back("enter " + std::to_string(m_id) + " " + pszName);
        return CStage::Enter(pszName);
    }
    void Leave() override {
        StageLog().push_back("leave " + std::to_string(m_id));
        CStage::Leave();
    }
    int Update() override {
        ++updates;
        return CStage::Update();
    }
    void Render(CGraph& graph) override {
        ++renders;
        CStage::Render(graph);
    }
    int OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        if (msg == plat::WM_KEYDOWN || msg == plat::WM_SYSCOMMAND) {
            StageLog().push_back("key " + std::to_string(m_id) + " " + std::to_string(msg) + " " +
                                 std::to_string(wParam) + " " + std::to_string(lParam));
        }
        return CStage::OnKey(msg, wParam, lParam);
    }
    int OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t) override {
        if (msg == plat::WM_LBUTTONDOWN) {
            StageLog().push_back("click " + std::to_string(m_id) + " " + std::to_string(x) + " " + std::to_string(y));
        }
        return 0;
    }
    void OnPacket(CReceivedPacketBase& packet) override {
        packet.SetPosition(0);
        StageLog().push_back("packet " + std::to_string(m_id) + " " + std::to_string(packet.ReadByte()));
        CStage::OnPacket(packet);
    }
    void OnUdpPacket(CReceivedPacketBase& packet, const CUdpSender& sender) override {
        StageLog().push_back("udp " + std::to_string(m_id) + " slot " + std::to_string(sender.nSlot) + " " +
                             std::string(reinterpret_cast<const char*>(packet.GetPayload()), packet.GetLength()));
    }
    void OnPingResult(std::uint32_t dwSecond, std::uint32_t dwSent) override {
        StageLog().push_back("ping " + std::to_string(dwSent) + " " + std::to_string(dwSecond));
    }
    const char* GetName() const override { return "Recording"; }

    std::int32_t m_id;
    int updates = 0;
    int renders = 0;
};

// Settings and graphics of the test process: a temporary configuration folder, SDL's dummy
// drivers.
struct PortalEnvironment {
    PortalEnvironment() {
        char tmpl[] = "/tmp/portal-config-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    ~PortalEnvironment() {
        unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf " + dir).c_str());
    }
    std::string dir;
};

class PortalTest : public ::testing::Test {
protected:
    // withGraphics: the graphics service on the dummy display, so that frames are drawn and
    // notices are dialogs; without it notices become message boxes.
    void Build(bool withGraphics) {
        StageLog().clear();
        CMainWnd::SetStageFactory([this](std::int32_t id) {
            auto* stage = new RecordingStage(id);
            stages.push_back(stage);
            return stage;
        });
        CDialogWnd::SetModalHook([this](CDialogWnd& dialog) {
            if (dialog.GetResult() != DLG_RUNNING) return;
            if (dialog.GetId() != lastDialog) {
                // Window ids are never reused: a new id is a new dialog.
                lastDialog = dialog.GetId();
                auto* notice = dynamic_cast<CNoticeDlg*>(&dialog);
                notices.push_back(notice ? notice->GetText() : std::string("?"));
            }
            if (answer) answer(dialog);
            else dialog.EndDialog(DLG_OK);
        });
        InstallFrontEndLink();
        // The portal's installation makes the family key; the game's own settings live below it.
        plat::settings::CreateKey(CConfig::kFamilyKey);
        config = new CConfig();
        config->Load();
        net = new CNetworkFacade();
        record = new CLevelRecord();
        window = new CMainWindow();
        window->CreateMainWindow(false);
        system = new CVyMainSystem();
        if (withGraphics) {
            graph = new CGraph();
            ASSERT_EQ(graph->Create(window, 800, 600, 16, 0, 0), 0);
        }
        system->Start();
    }

    void TearDown() override {
        if (system) system->DropStage();
        delete system;
        delete graph;
        delete window;
        delete record;
        delete net;
        delete config;
        system = nullptr;
        g_fQuit = 0;
        CMainWnd::SetStageFactory({});
        CDialogWnd::SetModalHook({});
        plat::UseRealClock();
        plat::Message m;
        while (plat::PeekMessage(m)) {
        }
    }

    RecordingStage* Current() const { return static_cast<RecordingStage*>(system->GetStage()); }

    // Turns of the main loop until `done` holds (or the loop ends, or the wait gives up).
    bool TurnUntil(const std::function<bool()>& done, int maxTurns = 20000) {
        for (int i = 0; i < maxTurns; ++i) {
            if (done()) return true;
            if (!system->Turn()) return done();
            if (!fakeClock) usleep(500);
        }
        return done();
    }

    bool Logged(const std::string& line) const {
        for (const auto& l : StageLog()) {
            if (l == line) return true;
        }
        return false;
    }

    PortalEnvironment env;
    CConfig* config = nullptr;
    CNetworkFacade* net = nullptr;
    CLevelRecord* record = nullptr;
    CMainWindow* window = nullptr;
    CVyMainSystem* system = nullptr;
    CGraph* graph = nullptr;
    std::vector<RecordingStage*> stages;
    std::vector<std::string> notices;
    std::function<void(CDialogWnd&)> answer;
    bool fakeClock = false;
    std::uint32_t lastDialog = 0;
};
