// The sound service on SDL's disk audio driver, with its sounds read from a real pack.
#include "client/foundation/sound/CSoundMan.h"

#include "CPackSysMan.h"
#include "plat/audio.h"
#include "plat/msg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Indexes into kTable, so both must keep the same order. The table size is passed as a literal 4,
// and 4 is also used below as the first index out of range.
constexpr int kHit = 0, kBomb = 1, kSwap = 2, kMissing = 3;
const char* const kTable[] = {"Wave/Hit", "Wave/Bomb", "Wave/Swap", "Wave/Nothing"};

// Messages are pumped before each check, so done sees what they changed. False means the time ran
// out; a predicate that is never true turns this into a timed wait that keeps pumping.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        plat::PumpMessages();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from writing to one file.
        out_ = ::testing::TempDir() + "sound_out_" + std::to_string(::getpid()) + ".raw";
        // SDL reads these variables when audio is opened, so they must be set before CSoundMan is
        // constructed. The final 1 replaces an existing value, such as the driver name that the
        // last test leaves in the environment.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
        // CSoundMan is not handed the pack manager, yet it loads its sounds from it, so the packs
        // must be open before any sound is played.
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open(VY_SOUND_PACK, CPackSysMan::GetIndexKey(EPackMount::Foundation));
        ASSERT_TRUE(packs_->HasEntry("Wave/Hit"));
        sound_ = std::make_unique<CSoundMan>(1, 1);
        ASSERT_TRUE(sound_->IsStarted());
        ASSERT_TRUE(sound_->SetSoundTable(kTable, 4));
    }
    void TearDown() override {
        // The reverse of SetUp: the service goes before the packs it reads from, and the output
        // file is removed last.
        sound_.reset();
        packs_.reset();
        std::remove(out_.c_str());
    }
    std::string out_;
    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CSoundMan> sound_;
};

TEST_F(Sound, InstancePointerFollowsTheService) {
    EXPECT_TRUE(CSoundMan::HasInstance());
    EXPECT_EQ(CSoundMan::Instance(), sound_.get());
    sound_.reset();
    EXPECT_FALSE(CSoundMan::HasInstance());
}

TEST_F(Sound, EffectsCountSerialsAndFreeTheirSampleWhenTheyEnd) {
    EXPECT_EQ(sound_->GetEffectSampleCount(), 16);
    EXPECT_EQ(sound_->PlaySound(kHit), 1u);
    // Without the no-duplicate flag the same effect may overlap itself, and each start gets its
    // own serial. Serials begin at 1 because 0 means that nothing was played.
    EXPECT_EQ(sound_->PlaySound(kHit), 2u);
    ASSERT_TRUE(PumpUntil([] {
        for (int i = 0; i < 16; ++i)
            if (plat::audio::EffectStatus(i) != plat::audio::Status::Done) return false;
        return true;
    }));
    // The samples are free again, but the count goes on and old serials are not reused.
    EXPECT_EQ(sound_->PlaySound(kHit), 3u);
}

TEST_F(Sound, MissingBrokenOrOutOfTableEffectsPlayNothing) {
    EXPECT_EQ(sound_->PlaySound(kMissing), 0u);
    EXPECT_EQ(sound_->PlaySound(kSwap), 0u);
    EXPECT_EQ(sound_->PlaySound(4), 0u);
    EXPECT_EQ(sound_->PlaySound(-1), 0u);
    EXPECT_EQ(sound_->PlaySound(kHit), 1u);  // no serial was spent on the failures
}

TEST_F(Sound, SeventeenthEffectIsNotPlayed) {
    // Nothing pumps messages in this loop, and the test relies on the first effect still holding
    // its sample when the last one starts.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sound_->PlaySound(kBomb), static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(sound_->PlaySound(kBomb), 0u);
    sound_->StopAllEffects();
    // StopAllEffects frees the samples at once, without a pump. Serial 17 shows that the refused
    // call used up no number.
    EXPECT_EQ(sound_->PlaySound(kBomb), 17u);
}

TEST_F(Sound, NoDuplicateReturnsTheRunningSerial) {
    std::uint32_t first = sound_->PlaySound(kBomb, true);
    EXPECT_EQ(sound_->PlaySound(kBomb, true), first);
    int busy = 0;
    // Each comparison adds 0 or 1. A total of 1 shows that the second call started no further
    // sample.
    for (int i = 0; i < 16; ++i) busy += plat::audio::EffectStatus(i) != plat::audio::Status::Done;
    EXPECT_EQ(busy, 1);
}

TEST_F(Sound, EffectsOffPlaysNothing) {
    sound_->SetEffectsOn(0);
    EXPECT_EQ(sound_->PlaySound(kHit), 0u);
    sound_->SetEffectsOn(1);
    EXPECT_EQ(sound_->PlaySound(kHit), 1u);
}

TEST_F(Sound, LoopingEffectRestartsUntilStopped) {
    ASSERT_NE(sound_->PlaySound(kHit, false, true), 0u);
    // The effect lasts 0.1 s: after half a second it has restarted several times.
    PumpUntil([] { return false; }, 500);
    int busy = 0;
    for (int i = 0; i < 16; ++i) busy += plat::audio::EffectStatus(i) == plat::audio::Status::Playing;
    // A restart must not leave a second copy playing next to the first.
    EXPECT_EQ(busy, 1);
    sound_->StopAllEffects();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(plat::audio::EffectStatus(i), plat::audio::Status::Done);
}

TEST_F(Sound, MusicLoopsPausesWithTheSwitchAndStops) {
    ASSERT_TRUE(sound_->PlayMusic("Music/Tune"));
    EXPECT_TRUE(sound_->IsMusicPlaying());
    PumpUntil([] { return false; }, 700);  // longer than the tune: it has looped
    EXPECT_EQ(plat::audio::MusicStatus(), plat::audio::Status::Playing);
    sound_->SetMusicOn(0);
    EXPECT_EQ(plat::audio::MusicStatus(), plat::audio::Status::Stopped);
    // Switching music off stops the output but keeps the tune, so IsMusicPlaying stays true and
    // SetMusicOn(1) can resume it. Only StopMusic clears that state.
    EXPECT_TRUE(sound_->IsMusicPlaying());
    sound_->SetMusicOn(1);
    EXPECT_EQ(plat::audio::MusicStatus(), plat::audio::Status::Playing);
    sound_->StopMusic();
    EXPECT_FALSE(sound_->IsMusicPlaying());
    // Pumps after the stop to show that no message still in the queue starts the tune again.
    PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(sound_->IsMusicPlaying());
}

TEST_F(Sound, WaitingMusicStartsWhenTheNextEffectEnds) {
    // True here means that the request was accepted, not that the tune is audible. It starts once
    // the end of an effect is handled, so the pump below is needed.
    ASSERT_TRUE(sound_->PlayMusic("Music/Tune", true));
    EXPECT_FALSE(sound_->IsMusicPlaying());
    ASSERT_NE(sound_->PlaySound(kHit), 0u);
    ASSERT_TRUE(PumpUntil([&] { return sound_->IsMusicPlaying(); }));
}

TEST_F(Sound, MissingMusicEntryFails) {
    EXPECT_FALSE(sound_->PlayMusic("Music/None"));
    // The entry that plays nothing as an effect is refused as music too.
    EXPECT_FALSE(sound_->PlayMusic("Wave/Swap"));
    EXPECT_FALSE(sound_->IsMusicPlaying());
}

// Does not use the fixture, so no pack is opened. The driver name must be set before the
// constructor runs, which then leaves the service unstarted instead of throwing.
TEST(SoundWithoutDevice, EveryCallDoesNothing) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    CSoundMan sound(1, 1);
    EXPECT_FALSE(sound.IsStarted());
    EXPECT_FALSE(sound.SetSoundTable(kTable, 4));
    EXPECT_EQ(sound.PlaySound(kHit), 0u);
    EXPECT_FALSE(sound.PlayMusic("Music/Tune"));
    EXPECT_FALSE(sound.IsMusicPlaying());
    // These two return nothing to check; the test is that they come back without a device.
    sound.StopMusic();
    sound.StopAllEffects();
}

}  // namespace
