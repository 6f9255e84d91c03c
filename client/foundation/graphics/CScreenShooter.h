// Screen shots: what the screen shows, as a 24-bit BMP named by the date and a counter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CScreenShooter {
public:
    CScreenShooter();
    virtual ~CScreenShooter();

    // True when a file was written.
    bool Shoot();
    std::string MakeFileName(int nCounter) const;
    void FindFreeIndex();
    std::string NextFileName();
    int GetCounter() const { return m_nCounter; }

    // The shot sound (effect 0 of the sound service). The application routes it to its sound
    // service; without one a shot is silent.
    using SoundHook = void (*)();
    static void SetShotSound(SoundHook pfnHook) { s_pfnShotSound = pfnHook; }
    // Forgets the time of the last shot (a new run).
    static void ResetShotTime() { s_dwLastShot = 0; }

    // The BMP image of a 16-bit picture (rows pitch bytes apart), bottom row first.
    static std::vector<std::uint8_t> BuildBmp(const std::uint16_t* pPixels, int nPitch, int nWidth, int nHeight,
                                              int nPixelFormat);

private:
    int m_nCounter = 0;
    static inline std::uint32_t s_dwLastShot = 0;
    static inline SoundHook s_pfnShotSound = nullptr;
};
