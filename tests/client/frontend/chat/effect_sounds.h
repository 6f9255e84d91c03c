// The sound service on SDL's disk audio driver, with one short effect from the sound test pack:
// a player hears an effect when the service starts it. For F7 of the stages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "CPackSysMan.h"
#include "CSoundMan.h"

namespace chat_test {

class EffectSounds {
public:
    // Starts the service with effects on or off; false when it could not start.
    bool Start(bool fEffectsOn) {
        m_out = ::testing::TempDir() + "effects_" + std::to_string(::getpid()) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", m_out.c_str(), 1);
        m_packs = std::make_unique<CPackSysMan>();
        m_packs->Open(VY_SOUND_PACK, CPackSysMan::GetIndexKey(EPackMount::Foundation));
        m_sound = std::make_unique<CSoundMan>(fEffectsOn ? 1 : 0, 1);
        return m_packs->HasEntry("Wave/Hit") && m_sound->IsStarted() && m_sound->SetSoundTable(kTable, 1);
    }
    ~EffectSounds() {
        m_sound.reset();
        m_packs.reset();
        if (!m_out.empty()) std::remove(m_out.c_str());
    }
    // Whether a game effect played now is heard.
    bool Heard() { return m_sound->PlaySound(0) != 0; }

private:
    static constexpr const char* kTable[] = {"Wave/Hit"};
    std::string m_out;
    std::unique_ptr<CPackSysMan> m_packs;
    std::unique_ptr<CSoundMan> m_sound;
};

}  // namespace chat_test
