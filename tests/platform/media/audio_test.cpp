// The audio service on SDL's disk driver: what is played really reaches the output file.
#include "plat/audio.h"
#include "plat/msg.h"

#include "media_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using plat::audio::Status;
using namespace media_test;

// Gives each test a freshly opened service that writes to a raw file of its own, with the fixture
// sounds loaded and the end notices collected in ended_ in order of arrival.
class Audio : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = ::testing::TempDir() + "audio_out_" + std::to_string(::getpid()) + ".raw";
        std::remove(out_.c_str());
        // SDL looks at these variables when the audio device is opened, so both have to be set
        // before Open. The disk driver writes the mixed sound to the named file instead of a sound
        // card.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
        ASSERT_TRUE(plat::audio::Open(22050, 2));
        ASSERT_EQ(plat::audio::AllocateEffectChannels(16), 16);
        // The handler fills a plain vector without a lock. The tests rely on ends arriving inside
        // a pump or a halt call, both made on the test's own thread.
        plat::audio::SetEndHandler([this](int sample) { ended_.push_back(sample); });
        beep_ = ReadFixture("beep.wav");
        long_ = ReadFixture("long.wav");
        tune_ = ReadFixture("tune.mp3");
        ASSERT_FALSE(beep_.empty());
        ASSERT_FALSE(tune_.empty());
    }
    void TearDown() override {
        // The service is closed before its output file is deleted, so the driver is done with the
        // file by then.
        plat::audio::Close();
        std::remove(out_.c_str());
    }
    // Ties the shared wait loop to the message pump. The 30 seconds are a ceiling, not a delay: it
    // returns as soon as the condition holds.
    bool PumpUntil(const std::function<bool()>& done, int ms = 30000) {
        return media_test::PumpUntil(done, ms, [] { plat::PumpMessages(); });
    }

    std::string out_;
    std::vector<int> ended_;
    std::vector<std::uint8_t> beep_, long_, tune_;
};

TEST_F(Audio, EffectSoundsAndItsEndArrivesThroughThePump) {
    ASSERT_TRUE(plat::audio::PlayEffect(3, beep_.data(), beep_.size(), 127, 0.5f));
    EXPECT_EQ(plat::audio::EffectStatus(3), Status::Playing);
    // The mixer has finished long before this, but the channel stays busy until the owner
    // thread has seen the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(plat::audio::EffectStatus(3), Status::Playing);
    EXPECT_TRUE(ended_.empty());
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }));
    // An effect's end is reported by its channel number, here the 3 passed to PlayEffect.
    EXPECT_EQ(ended_, std::vector<int>{3});
    EXPECT_EQ(plat::audio::EffectStatus(3), Status::Done);
    // 16-bit samples reach 32767, so 8000 is about a quarter of full scale and cannot be mistaken
    // for silence.
    EXPECT_GT(PeakOf(out_), 8000);
}

TEST_F(Audio, NothingPlayedIsSilence) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PumpUntil([&] { return SizeOf(out_) > 4000; });
    // PeakOf also gives 0 for an empty file, so only together with a non-zero size does the zero
    // peak below mean silence.
    EXPECT_GT(SizeOf(out_), 0u);
    EXPECT_EQ(PeakOf(out_), 0);
}

TEST_F(Audio, BusyChannelRefusesAnotherEffectAndHaltEndsAtOnce) {
    for (int c = 0; c < 16; ++c) {
        // Fills channels 0 to 15 with the long sound, so that channel 5 is still busy when the
        // next effect asks for it.
        ASSERT_TRUE(plat::audio::PlayEffect(c, long_.data(), long_.size(), 64, 0.0f)) << c;
    }
    EXPECT_FALSE(plat::audio::PlayEffect(5, beep_.data(), beep_.size(), 64, 0.5f));
    // Channel 16 is one past the last of the 16 allocated.
    EXPECT_FALSE(plat::audio::PlayEffect(16, beep_.data(), beep_.size(), 64, 0.5f));
    plat::audio::HaltEffect(5);
    // There is no pump between the halt and this check: HaltEffect delivers the end before it
    // returns.
    EXPECT_EQ(ended_, std::vector<int>{5});
    EXPECT_EQ(plat::audio::EffectStatus(5), Status::Done);
    // The mixer's own late notice for the halted sample is not delivered a second time.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ended_, std::vector<int>{5});
    // Only the channel number is passed, so a halted channel has to keep its sound for a restart.
    EXPECT_TRUE(plat::audio::RestartEffect(5));
    EXPECT_EQ(plat::audio::EffectStatus(5), Status::Playing);
}

TEST_F(Audio, BrokenEffectDataIsRefused) {
    std::vector<std::uint8_t> junk(500, 0x41);
    EXPECT_FALSE(plat::audio::PlayEffect(0, junk.data(), junk.size(), 127, 0.5f));
    EXPECT_FALSE(plat::audio::PlayEffect(0, nullptr, 0, 127, 0.5f));
    // A refused effect must leave the channel free, not marked as playing.
    EXPECT_EQ(plat::audio::EffectStatus(0), Status::Done);
}

TEST_F(Audio, MusicPausesResumesAndEnds) {
    ASSERT_TRUE(plat::audio::LoadMusic(tune_.data(), tune_.size(), 127, 0.5f));
    // Loading alone starts nothing; the status changes only with StartMusic.
    EXPECT_EQ(plat::audio::MusicStatus(), Status::Done);
    ASSERT_TRUE(plat::audio::StartMusic());
    EXPECT_EQ(plat::audio::MusicStatus(), Status::Playing);
    plat::audio::PauseMusic();
    EXPECT_EQ(plat::audio::MusicStatus(), Status::Stopped);
    plat::audio::ResumeMusic();
    EXPECT_EQ(plat::audio::MusicStatus(), Status::Playing);
    ASSERT_TRUE(PumpUntil([&] { return !ended_.empty(); }));
    // Music shares the end handler with the effects and is told apart by kMusic in place of a
    // channel number.
    EXPECT_EQ(ended_, std::vector<int>{plat::audio::kMusic});
    EXPECT_GT(PeakOf(out_), 8000);
    // Played again after its end, then halted: the end is delivered at once.
    ASSERT_TRUE(plat::audio::StartMusic());
    plat::audio::HaltMusic();
    EXPECT_EQ(ended_, (std::vector<int>{plat::audio::kMusic, plat::audio::kMusic}));
    EXPECT_EQ(plat::audio::MusicStatus(), Status::Done);
}

// Uses no fixture, because the fixture's SetUp insists on an Open that succeeds.
TEST(AudioWithoutDevice, OpenFailsAndCallsDoNothing) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(plat::audio::Open(22050, 2));
    EXPECT_FALSE(plat::audio::IsOpen());
    EXPECT_EQ(plat::audio::AllocateEffectChannels(16), 0);
    std::uint8_t b[4] = {};
    EXPECT_FALSE(plat::audio::PlayEffect(0, b, sizeof b, 127, 0.5f));
    EXPECT_FALSE(plat::audio::StartMusic());
    EXPECT_EQ(plat::audio::MusicStatus(), Status::Done);
}

}  // namespace
