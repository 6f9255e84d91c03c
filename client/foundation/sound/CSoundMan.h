// Effect sounds by number and one looping music track, played from pack entries.
#pragma once

#include "Common/CObject.h"

#include <cstdint>

class CData;

// The application's effect table: effect number -> pack entry name.
inline constexpr int kSoundTableSize = 40;
extern const char* const g_SoundTable[kSoundTableSize];

class CSoundMan : public CObject {
public:
    static constexpr int kMaxEffects = 16;

    CSoundMan(std::uint32_t fEffectsOn, std::uint32_t fMusicOn);
    ~CSoundMan() override;

    static CSoundMan* Instance() { return s_pInstance; }
    static bool HasInstance() { return s_pInstance != nullptr; }

    std::uint32_t IsStarted() const { return m_fStarted; }
    // `count` bounds the effect numbers the table answers for.
    bool SetSoundTable(const char* const* table, int count = kSoundTableSize);
    void SetEffectsOn(std::uint32_t fOn);
    std::uint32_t SetMusicOn(std::uint32_t fOn);

    // Returns the play serial, or 0 when nothing was started.
    std::uint32_t PlaySound(int nEffect, bool fNoDuplicate = false, bool fLoop = false);
    bool PlayMusic(const char* szEntry, bool fWaitForEffect = false);
    void StopMusic();
    void PauseMusic();
    void ResumeMusic();
    bool IsMusicPlaying() const;
    void StopAllEffects();

    int GetEffectSampleCount() const { return m_nEffects; }

    // The end of a sample (channel number, or -1 for the music), on the main thread.
    void OnSampleEnd(int nSample);

private:
    enum Kind : std::int32_t { kNone = 0, kEffect = 1, kMusic = 2 };

    // The user slots kept with every sample.
    struct Sample {
        std::int32_t nKind = kNone;     // 1
        CData* pData = nullptr;         // 2, owned until the sample ends
        std::int32_t nEffect = -1;      // 3
        std::uint32_t nSerial = 0;      // 4
        bool fLoop = false;             // 5
        bool fStartMusicAfter = false;  // 6, music only
    };

    void ReleaseSampleData(Sample& s);
    static CData* LoadEntry(const char* szEntry);

    static inline CSoundMan* s_pInstance = nullptr;

    bool m_fStarted = false;
    int m_nEffects = 0;
    Sample m_effects[kMaxEffects];
    Sample m_music;
    CData* m_pMusicData = nullptr;
    const char* const* m_pSoundTable = nullptr;
    int m_nSoundTableSize = 0;
    std::uint32_t m_nPlaySerial = 0;
    std::uint32_t m_fEffectsOn;
    std::uint32_t m_fMusicOn;
    float m_fMusicVolume = 127.0f;
    float m_fEffectVolume = 127.0f;
};
