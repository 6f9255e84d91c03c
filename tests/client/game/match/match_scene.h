// A six-board match on the 800 x 600 screen, as a spectating client shows it: a recorded match
// replayed through one play manager halfway, with an item flying between two boards, a judgement
// picture and a combo counter over them. The render test and the frame benchmark draw it.
#pragma once

#include "CGameObject.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "board_host.h"
#include "plat/video.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace matchscene {

// Construction does all the work: it opens a display, records a match without showing it, then
// replays half of that recording through manager_, so a caller only has to draw. ShowResult
// changes the state, and the next DrawFrame shows it. Throws std::runtime_error when the display
// or the pictures cannot be had.
class Scene {
public:
    // Slot s holds the user with serial kSerial + s. ShowResult builds its rows from the same sum,
    // since a row naming another serial is not taken.
    static constexpr std::uint32_t kSerial = 7000;

    // picturesBase: the pack written by make_match_pictures.py.
    explicit Scene(const std::string& picturesBase) {
        // SDL reads the driver names when it starts a subsystem, so both must be set before the
        // display is created.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph_ = std::make_unique<CGraph>();
        if (graph_->Create(nullptr, 800, 600, 16, 0, 0) != 0) throw std::runtime_error("no display");
        graph_->SetClipRect({0, 0, 800, 600});
        world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK);
        CPackSysMan::Instance()->Open(picturesBase.c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
        // The result of Open is not looked at, so a missing pack shows up here, through an entry
        // it must hold.
        if (!CPackSysMan::Instance()->HasEntry("ObjectTable/ObjectTable")) throw std::runtime_error("no pictures");
        images_ = std::make_unique<CVyImageLib>();
        templates_ = std::make_unique<CGameObjectTemplateLib>();
        layout_ = std::make_unique<VyScreenLayout>();

        boardhost::MatchSpec spec;
        spec.mapIndex = world_->MapIndex("Duel");
        spec.frames = 700;
        spec.scriptSeed = 5;
        spec.relaySeed = 6;
        const boardhost::Recording rec = boardhost::RunMatch(*world_, spec).recording;

        ResetVyGameLink();
        VyGameLink& link = GetVyGameLink();
        // With no local player every board is a copy, moved on only by the recorded stream.
        link.GetLocalPlayerCount = [] { return 0; };
        link.FindLocalPlayerBySerial = [](std::uint32_t) { return -1; };
        link.SendPacket = [](CSendPacket&) { return 0; };
        link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
        link.PlaySound = [](int) {};

        VyRoomInfo* room = VyRoomInfo::Instance();
        room->Reset();
        for (int s = 0; s < spec.players; ++s) {
            auto* u = new CUser();
            u->SetName("player" + std::to_string(s));
            u->m_dwSerial = kSerial + static_cast<std::uint32_t>(s);
            room->EnterSlot(s, u, VyRoomSlot::kTeamAlone, 2);
        }
        room->m_fItems = 1;
        room->m_nChosenMap = room->m_nMatchMap = spec.mapIndex;
        room->m_nMapSeed = spec.mapSeed;
        room->m_nMatchSeed = spec.matchSeed;
        const VyMap* map = VyMapMgr::GetInstance()->GetMap(spec.mapIndex);
        // The last argument is the number of local players, kept at 1 although nobody plays here.
        layout_->Arrange(map->m_nWidth, map->m_nHeight, 1);
        manager_ = std::make_unique<VyPlayManager>();
        manager_->m_fPollDevices = 0;
        // The clock is read through this, so the scene must stay where it was built; its
        // unique_ptr members and declared destructor rule out copies and moves.
        manager_->m_fnNow = [this] { return now_; };
        for (int s = 0; s < spec.players; ++s) manager_->ActivateBoard(s);
        // The random cells must be filled from the recording's map seed before the round starts,
        // or the boards would not match the recorded moves.
        VyMapMgr::GetInstance()->ResetAllRandomCells();
        VyMapMgr::GetInstance()->GetMap(spec.mapIndex)->FillRandomCells(spec.mapSeed);
        room->BeginRound();
        manager_->StartRound(spec.matchSeed);

        // Halfway through the recorded stream.
        const std::size_t half = rec.events.size() / 2;
        // The boards first use up the ticks released so far, then take the next event, which keeps
        // the recorded order. An odd count rounds down: 301 events replay 150.
        for (std::size_t i = 0; i < half; ++i) {
            const boardhost::Event& e = rec.events[i];
            RunFrames();
            if (e.udp) {
                manager_->OnTickRange(e.bytes.data(), e.bytes.size(), e.slot);
            } else {
                CReceivedPacketBase p;
                p.SetMode(1);
                p.SetData(e.bytes.data(), static_cast<std::uint32_t>(e.bytes.size()));
                p.SetPosition(1);
                manager_->OnPacket(static_cast<std::uint8_t>(p.GetType()), p);
            }
        }
        RunFrames();
        // An item from slot 1 on its way to slot 4, a judgement picture and a combo counter.
        manager_->SpawnUsingItemEffect(1, 4, 0);
        auto* great = new VyGreatEffect();
        great->Start(430, 300);
        manager_->m_Effects.Add(great);
        auto* combo = new VyComboEffect();
        combo->Start(520, 340, 12);
        manager_->m_Effects.Add(combo);
        manager_->m_Effects.Update(4);
    }

    ~Scene() {
        // The manager goes first, while all it was built on still exists, and the display goes
        // last.
        manager_.reset();
        ResetVyGameLink();
        layout_.reset();
        templates_.reset();
        images_.reset();
        world_.reset();
        graph_.reset();
    }

    // One frame: the screen cleared, then everything the play manager shows.
    void DrawFrame() {
        GraphSurface& target = *graph_->GetRenderTarget();
        // The render test counts pixels that differ from this RGB565 value as drawn, so change
        // both together, and the stored pictures too.
        target.Fill(target.Bounds(), 0x0841);
        manager_->Draw();
    }

    // The round result: slot 2 won, the others lost; the panel as it stands a second later, risen and counting.
    void ShowResult() {
        std::vector<std::uint8_t> b = {126, 0};
        for (std::uint32_t s = 0; s < 6; ++s) {
            const std::uint32_t serial = kSerial + s;
            // Results by slot are 6, 7, 5, 9, 10, 6: 5 wins, and 10 is the last code a slot takes.
            b.insert(b.end(), {1, std::uint8_t(serial >> 24), std::uint8_t(serial >> 16), std::uint8_t(serial >> 8),
                               std::uint8_t(serial), std::uint8_t(s == 2 ? 5 : 6 + s % 5)});
            b.insert(b.end(), {std::uint8_t(s), std::uint8_t(100 + s), 0x01, 0x2C, 0x01, 0x90});  // 1: 256s+100+s; 300; 400
            // Experience 4096, money 8192, an unused byte, value 2 = 3s, flags 0, two unused
            // words. With flags 0 the target stays 400. A row is 27 bytes.
            b.insert(b.end(), {0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, std::uint8_t(3 * s), 0, 0, 0, 0, 0});
        }
        CReceivedPacketBase p;
        p.SetMode(0);
        p.SetData(b.data(), static_cast<std::uint32_t>(b.size()));
        p.SetPosition(1);
        manager_->OnPacket(126, p);
        // The panel settles after 784 ms and counts from 900 ms, so a shorter step would catch it
        // still rising.
        now_ += 1000;
        manager_->Update(0);
    }

    CGraph& Graph() { return *graph_; }
    VyPlayManager& Manager() { return *manager_; }

private:
    // Updates until the sum of all six tick counters stands still, which means each board has run
    // through its released ticks. Sums of 90, 180, 180 end it after the second update.
    void RunFrames() {
        for (;;) {
            std::int64_t before = 0, after = 0;
            for (int s = 0; s < 6; ++s) before += manager_->Board(s).CurrentTick();
            manager_->Update(15);
            for (int s = 0; s < 6; ++s) after += manager_->Board(s).CurrentTick();
            if (after == before) return;
        }
    }

    std::uint32_t now_ = 1000;
    std::unique_ptr<CGraph> graph_;
    std::unique_ptr<boardhost::World> world_;
    std::unique_ptr<CVyImageLib> images_;
    std::unique_ptr<CGameObjectTemplateLib> templates_;
    std::unique_ptr<VyScreenLayout> layout_;
    std::unique_ptr<VyPlayManager> manager_;
};

}  // namespace matchscene
