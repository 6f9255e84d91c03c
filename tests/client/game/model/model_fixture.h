// The services a board model runs on, as the game sets them up: a dummy-driver display, the
// packs of maps and object tables, the image and template libraries, the item kind table, the
// map manager, the room, the screen layout and the ball pool, with the front end's link replaced
// by one that records what the game asks of it.
#pragma once

#include "CGameObject.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "CSendPacket.h"
#include "PixelConvert.h"
#include "VyBall.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "plat/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

inline std::string ModelFixture(const char* name) { return std::string(VY_MODEL_FIXTURES) + "/" + name; }

// Collects the trace lines written while it lives.
class TraceCapture {
public:
    TraceCapture() {
        m_previous = plat::SetDebugSink([this](std::string_view s) { m_text.append(s); });
    }
    ~TraceCapture() { plat::SetDebugSink(m_previous); }
    bool Has(const std::string& s) const { return m_text.find(s) != std::string::npos; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    plat::DebugSink m_previous;
};

class ModelTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kSerial0 = 1000, kSerial1 = 1001;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph_ = std::make_unique<CGraph>();
        ASSERT_EQ(graph_->Create(nullptr, 800, 600, 16, 0, 0), 0);
        graph_->SetClipRect({0, 0, 800, 600});
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open(ModelFixture("objects").c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
        packs_->Open(ModelFixture("maps").c_str(), CPackSysMan::GetIndexKey(EPackMount::Game));
        ASSERT_TRUE(packs_->HasEntry("ObjectTable/ObjectTable"));
        images_ = std::make_unique<CVyImageLib>();
        templates_ = std::make_unique<CGameObjectTemplateLib>();
        pool_ = std::make_unique<VyBallPool>(64);
        kinds_ = std::make_unique<VyItemKindTable>();
        kinds_->Build();
        layout_ = std::make_unique<VyScreenLayout>();
        maps_ = std::make_unique<VyMapMgr>();
        room_ = std::make_unique<VyRoomInfo>();
        VyForgetShopRequests();
        VyGameLink& link = GetVyGameLink();
        link.GetLocalPlayerCount = [this] { return localPlayers_; };
        link.FindLocalPlayerBySerial = [this](std::uint32_t s) {
            if (localPlayers_ >= 1 && s == kSerial0) return 0;
            if (localPlayers_ >= 2 && s == kSerial1) return 1;
            return -1;
        };
        link.RequestFile = [this](const std::string& f, int) { requests_.push_back(f); };
        link.ShowMessageBox = [this](const std::string& t) { messages_.push_back(t); };
        link.SendPacket = [this](CSendPacket& p) {
            sent_.emplace_back(p.GetPayload(), p.GetPayload() + p.GetPosition());
            return 0;
        };
    }

    void TearDown() override {
        ResetVyGameLink();
        VyForgetShopRequests();
        room_.reset();
        maps_.reset();
        layout_.reset();
        kinds_.reset();
        pool_.reset();
        templates_.reset();
        images_.reset();
        packs_.reset();
        graph_.reset();
    }

    // A user record of a serial, with every ball style set to `style`.
    static CUser* User(std::uint32_t serial, std::int32_t style = -1, const char* name = "user") {
        auto* u = new CUser();
        u->SetName(name);
        u->m_dwSerial = serial;
        for (auto& s : u->m_anBallStyle) s = style;
        return u;
    }

    // The index in the flat list of the map whose title is given (the first one).
    int MapIndex(const std::string& title) const {
        for (int i = 0; i < maps_->GetCount(); ++i) {
            if (!maps_->GetMap(i)->m_fPlaceholder && maps_->GetMap(i)->m_strTitle == title) return i;
        }
        return -1;
    }

    int localPlayers_ = 1;
    std::vector<std::string> requests_;
    std::vector<std::string> messages_;
    std::vector<std::vector<std::uint8_t>> sent_;

    std::unique_ptr<CGraph> graph_;
    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CVyImageLib> images_;
    std::unique_ptr<CGameObjectTemplateLib> templates_;
    std::unique_ptr<VyBallPool> pool_;
    std::unique_ptr<VyItemKindTable> kinds_;
    std::unique_ptr<VyScreenLayout> layout_;
    std::unique_ptr<VyMapMgr> maps_;
    std::unique_ptr<VyRoomInfo> room_;
};
