/*
 * Plays numbered effect sounds and one music track from pack entries, holding each entry's bytes
 * while the audio layer reads them. PlaySound and PlayMusic load a CData and hand it to a slot;
 * the end handler set in the constructor leads to OnSampleEnd, which restarts a looping sample or
 * releases its data. The music's data is held by both m_music.pData and m_pMusicData, so
 * ReleaseSampleData must run before m_pMusicData is deleted. If the audio device did not open,
 * m_fStarted stays false and the playing calls do nothing.
 */
#include "client/foundation/sound/CSoundMan.h"

#include "CData.h"
#include "plat/audio.h"

using plat::audio::Status;

// The index is the effect number, so PlaySound(3) loads Wave/ButtonDown_2 and the order must be
// kept. PlaySound returns 0 until SetSoundTable has supplied a table.
const char* const g_SoundTable[kSoundTableSize] = {
    "Wave/ScreenShot",    "Wave/ButtonDown_0", "Wave/ButtonDown_1",   "Wave/ButtonDown_2",
    "Wave/Close",         "Wave/Connect",      "Wave/MouseMove_0",    "Wave/MouseMove_1",
    "Wave/MouseMove_2",   "Wave/Win",          "Wave/Lose",           "Wave/GameStart",
    "Wave/Selection",     "Wave/SelectionCancel", "Wave/SelectionFail", "Wave/Swap",
    "Wave/MoveBall1",     "Wave/MoveBall2",    "Wave/Hit",            "Wave/Hit_Good",
    "Wave/Hit_Cool",      "Wave/Hit_Great",    "Wave/UpdateBB",       "Wave/BBPenalty",
    "Wave/Fetter",        "Wave/RemoveAllItem", "Wave/SendBalls",     "Wave/RemoveBalls",
    "Wave/HideBalls",     "Wave/Remove1Type",  "Wave/Bomb",           "Wave/ShiftLinesUp",
    "Wave/ShiftLinesDown", "Wave/Reverse",     "Wave/Reset",          "Wave/AddBalls",
    "Wave/SubBalls",      "Wave/Shield",       "Wave/Counter",        "Wave/AlarmPenalty",
};

namespace {
constexpr int kFrequency = 22050;
constexpr int kChannels = 2;
constexpr float kCentre = 0.5f;
}  // namespace

CSoundMan::CSoundMan(std::uint32_t fEffectsOn, std::uint32_t fMusicOn)
    : m_fEffectsOn(fEffectsOn), m_fMusicOn(fMusicOn) {
    s_pInstance = this;
    if (!plat::audio::Open(kFrequency, kChannels)) return;
    // The granted channel count bounds every loop over m_effects, and OnSampleEnd drops channel
    // numbers outside it.
    m_nEffects = plat::audio::AllocateEffectChannels(kMaxEffects);
    plat::audio::SetEndHandler([this](int nSample) { OnSampleEnd(nSample); });
    m_fStarted = true;
}

CSoundMan::~CSoundMan() {
    if (m_fStarted) {
        // The music goes first: StopMusic clears fStartMusicAfter, so the end of an effect halted
        // next cannot start a waiting track.
        StopMusic();
        StopAllEffects();
        for (int i = 0; i < m_nEffects; ++i) ReleaseSampleData(m_effects[i]);
        ReleaseSampleData(m_music);
        delete m_pMusicData;
        m_pMusicData = nullptr;
        plat::audio::SetEndHandler(nullptr);
        plat::audio::Close();
    }
    if (s_pInstance == this) s_pInstance = nullptr;
}

// The caller owns the result. A null or empty name, a failed load and an entry without bytes all
// give null.
CData* CSoundMan::LoadEntry(const char* szEntry) {
    if (!szEntry || !*szEntry) return nullptr;
    auto* pData = new CData();
    if (!pData->Load(szEntry) || pData->GetSize() <= 0 || !pData->GetBuffer()) {
        delete pData;
        return nullptr;
    }
    return pData;
}

void CSoundMan::ReleaseSampleData(Sample& s) {
    // The music's data is also held as the service's music data: release it once.
    if (s.pData && s.pData == m_pMusicData) m_pMusicData = nullptr;
    delete s.pData;
    s.pData = nullptr;
}

bool CSoundMan::SetSoundTable(const char* const* table, int count) {
    if (!m_fStarted) return false;
    m_pSoundTable = table;
    m_nSoundTableSize = table ? count : 0;
    return true;
}

void CSoundMan::SetEffectsOn(std::uint32_t fOn) {
    if (m_fStarted) m_fEffectsOn = fOn;
}

std::uint32_t CSoundMan::SetMusicOn(std::uint32_t fOn) {
    if (!m_fStarted) return fOn;
    Status status = plat::audio::MusicStatus();
    // Switching music off pauses the track and keeps it loaded, so switching it on can resume it.
    // Status::Stopped is the paused state.
    if (!fOn && status == Status::Playing) plat::audio::PauseMusic();
    if (fOn && status == Status::Stopped) plat::audio::ResumeMusic();
    m_fMusicOn = fOn;
    return m_fMusicOn;
}

std::uint32_t CSoundMan::PlaySound(int nEffect, bool fNoDuplicate, bool fLoop) {
    if (!m_fStarted || !m_pSoundTable || !m_fEffectsOn) return 0;
    if (nEffect < 0 || nEffect >= m_nSoundTableSize) return 0;
    // A running play of the same effect is answered with its own serial, and nothing is loaded.
    if (fNoDuplicate) {
        for (int i = 0; i < m_nEffects; ++i) {
            if (m_effects[i].nEffect == nEffect &&
                plat::audio::EffectStatus(i) == Status::Playing) {
                return m_effects[i].nSerial;
            }
        }
    }
    CData* pData = LoadEntry(m_pSoundTable[nEffect]);
    if (!pData) return 0;
    int nFree = -1;
    for (int i = 0; i < m_nEffects; ++i) {
        if (plat::audio::EffectStatus(i) == Status::Done) {
            nFree = i;
            break;
        }
    }
    if (nFree < 0 ||
        !plat::audio::PlayEffect(nFree, pData->GetBuffer(), static_cast<std::size_t>(pData->GetSize()),
                                 m_fEffectVolume, kCentre)) {
        delete pData;
        return 0;
    }
    // The slot takes ownership only after the channel has accepted the buffer; on failure pData
    // was deleted above.
    Sample& s = m_effects[nFree];
    ReleaseSampleData(s);
    s.pData = pData;
    s.nKind = kEffect;
    s.nEffect = nEffect;
    // Counting up before use makes the first serial 1 and leaves 0 to mean that nothing started.
    s.nSerial = ++m_nPlaySerial;
    s.fLoop = fLoop;
    return s.nSerial;
}

bool CSoundMan::PlayMusic(const char* szEntry, bool fWaitForEffect) {
    if (!m_fStarted) return false;
    if (IsMusicPlaying()) StopMusic();
    // ReleaseSampleData deletes the shared data and nulls m_pMusicData, so the next delete cannot
    // free it twice. That delete matters for data that never reached m_music, as when the Done
    // test below fails.
    ReleaseSampleData(m_music);
    delete m_pMusicData;
    m_pMusicData = LoadEntry(szEntry);
    if (!m_pMusicData) return false;
    if (plat::audio::MusicStatus() != Status::Done) return false;
    if (!plat::audio::LoadMusic(m_pMusicData->GetBuffer(),
                                static_cast<std::size_t>(m_pMusicData->GetSize()),
                                m_fMusicVolume, kCentre)) {
        delete m_pMusicData;
        m_pMusicData = nullptr;
        return false;
    }
    m_music.pData = m_pMusicData;
    m_music.nKind = kMusic;
    m_music.nEffect = -1;
    m_music.fLoop = true;
    m_music.fStartMusicAfter = fWaitForEffect;
    // A waiting track is only loaded here; OnSampleEnd starts it when an effect ends.
    if (!fWaitForEffect) plat::audio::StartMusic();
    if (!m_fMusicOn) plat::audio::PauseMusic();
    return true;
}

void CSoundMan::StopMusic() {
    if (!m_fStarted) return;
    if (IsMusicPlaying()) {
        // Cleared before the halt, because the end arrives inside HaltMusic and OnSampleEnd would
        // start a looping track again.
        m_music.fLoop = false;
        plat::audio::HaltMusic();  // delivers the end at once
    }
    // Music loaded to wait for an effect never started: it has no end to deliver.
    m_music.fStartMusicAfter = false;
    ReleaseSampleData(m_music);
    delete m_pMusicData;
    m_pMusicData = nullptr;
}

void CSoundMan::PauseMusic() {
    if (m_fStarted && plat::audio::MusicStatus() == Status::Playing) plat::audio::PauseMusic();
}

void CSoundMan::ResumeMusic() {
    if (m_fStarted && plat::audio::MusicStatus() == Status::Stopped) plat::audio::ResumeMusic();
}

bool CSoundMan::IsMusicPlaying() const {
    if (!m_fStarted) return false;
    Status status = plat::audio::MusicStatus();
    return status == Status::Playing || status == Status::Stopped;
}

void CSoundMan::StopAllEffects() {
    if (!m_fStarted) return;
    for (int i = 0; i < m_nEffects; ++i) {
        if (plat::audio::EffectStatus(i) == Status::Playing) {
            m_effects[i].fLoop = false;
            plat::audio::HaltEffect(i);
        }
    }
}

void CSoundMan::OnSampleEnd(int nSample) {
    if (nSample != plat::audio::kMusic && (nSample < 0 || nSample >= m_nEffects)) return;
    Sample& s = nSample == plat::audio::kMusic ? m_music : m_effects[nSample];
    if (s.fLoop) {
        if (nSample == plat::audio::kMusic) {
            plat::audio::StartMusic();
            if (!m_fMusicOn) plat::audio::PauseMusic();
        } else {
            plat::audio::RestartEffect(nSample);
        }
        return;
    }
    std::int32_t nKind = s.nKind;
    // The stream reads from the data about to be released: unload it first.
    if (nKind == kMusic) plat::audio::HaltMusic();
    ReleaseSampleData(s);
    s.nEffect = -1;
    s.nSerial = 0;
    // The end of whichever effect comes first starts the waiting track; a looping effect has
    // already returned above.
    if (nKind == kEffect && m_music.fStartMusicAfter) {
        m_music.fStartMusicAfter = false;
        plat::audio::StartMusic();
        if (!m_fMusicOn) plat::audio::PauseMusic();
    }
}
