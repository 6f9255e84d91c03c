// The game's sound links on the real sound service (SDL's disk audio driver, sounds from a pack):
// an effect by number starts on the service and names itself in the debug output, never twice
// at once; the music
// that a board in play asks for resumes only when the player has music on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CConfig.h"
#include "CPackSysMan.h"
#include "CSoundMan.h"
#include "GameLinks.h"
#include "VyGameLink.h"
#include "plat/audio.h"
#include "plat/debug.h"
#include "plat/settings.h"

namespace {

const char* const kTable[] = {"Wave/Hit", "Wave/Bomb", "Wave/Swap", "Wave/Nothing"};

class GameSoundLinks : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/game-links-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        out_ = dir_ + "/audio.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
        plat::settings::CreateKey(CConfig::kFamilyKey);
        config_ = std::make_unique<CConfig>();
        config_->Load();
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open(VY_SOUND_PACK, CPackSysMan::GetIndexKey(EPackMount::Foundation));
        sound_ = std::make_unique<CSoundMan>(1, 1);
        ASSERT_TRUE(sound_->IsStarted());
        ASSERT_TRUE(sound_->SetSoundTable(kTable, 4));
        plat::SetDebugSink([this](std::string_view t) {
            if (t.starts_with("sound ")) sounds_.emplace_back(t);
        });
        InstallGameLinks();
    }
    void TearDown() override {
        ResetVyGameLink();
        plat::SetDebugSink({});
        sound_.reset();
        packs_.reset();
        config_.reset();
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string dir_, out_;
    std::unique_ptr<CConfig> config_;
    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CSoundMan> sound_;
    std::vector<std::string> sounds_;  // the debug output's sound lines
};

}  // namespace

TEST_F(GameSoundLinks, AnEffectStartsOnTheSoundServiceAndIsNamedOnlyWhenItPlays) {
    GetVyGameLink().PlaySound(1);
    EXPECT_EQ(plat::audio::EffectStatus(0), plat::audio::Status::Playing);
    GetVyGameLink().PlaySound(3);   // no such entry: nothing plays
    GetVyGameLink().PlaySound(2);   // not a sound
    GetVyGameLink().PlaySound(40);  // outside the table
    EXPECT_EQ(sounds_, std::vector<std::string>{"sound 1\n"});
}

TEST_F(GameSoundLinks, ASoundStillPlayingIsNotStartedAgain) {
    // A board asks for the same sound many times in a row (every falling ball): one copy plays
    // and the other effect channels stay free; each request is still named as heard.
    for (int i = 0; i < 4; ++i) GetVyGameLink().PlaySound(1);
    EXPECT_EQ(plat::audio::EffectStatus(0), plat::audio::Status::Playing);
    for (int channel = 1; channel < 4; ++channel) {
        EXPECT_EQ(plat::audio::EffectStatus(channel), plat::audio::Status::Done) << "channel " << channel;
    }
    EXPECT_EQ(sounds_.size(), 4u);
}

TEST_F(GameSoundLinks, TheMusicResumesOnlyWithMusicSwitchedOn) {
    ASSERT_TRUE(sound_->PlayMusic("Music/Tune"));
    sound_->PauseMusic();
    ASSERT_EQ(plat::audio::MusicStatus(), plat::audio::Status::Stopped);
    config_->SetBgmOn(false);
    GetVyGameLink().ResumeMusic();
    EXPECT_EQ(plat::audio::MusicStatus(), plat::audio::Status::Stopped);
    config_->SetBgmOn(true);
    GetVyGameLink().ResumeMusic();
    EXPECT_EQ(plat::audio::MusicStatus(), plat::audio::Status::Playing);
    sound_->StopMusic();
}
