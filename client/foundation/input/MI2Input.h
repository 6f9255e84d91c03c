// Keyboard and mouse state that the board controllers poll once per game frame.
#pragma once

#include "Common/TSingleton.h"

#include <cstdint>

class MI2Input : public D2Singleton<MI2Input> {
public:
    // Key codes 0..269; see the name table in MI2Input.cpp.
    static constexpr int kKeyCount = 270;
    static constexpr int kMouseLeft = 256;
    static constexpr int kMouseRight = 257;
    static constexpr int kMouseMiddle = 258;

    // Key states.
    static constexpr std::uint8_t kUp = 0;
    static constexpr std::uint8_t kReleased = 1;
    static constexpr std::uint8_t kPressed = 2;
    static constexpr std::uint8_t kHeld = 3;

    MI2Input();
    ~MI2Input() override;

    // Starts following the keyboard and mouse of the window. Returns 0 on success.
    std::int32_t Init(void* hInstance, std::uint32_t hWnd);

    void AcquireMouse();
    void AcquireKeyboard();
    void UnacquireMouse();
    void UnacquireKeyboard();

    void Update();
    void UpdateKey(int nKey, bool fDown);
    std::uint8_t GetKeyState(int nKey) const;
    void GetCursorPos(std::int32_t& x, std::int32_t& y) const;
    void ResetKeyStates();

    // The key code of a keyboard scan code (0 when it has none), and the name of a key code.
    static std::uint8_t KeyCodeOfScanCode(std::uint8_t scan);
    static const char* GetKeyName(int nKey);

    std::uint32_t GetPressTime(int nKey) const;
    void GetPressPos(int nKey, std::int32_t& x, std::int32_t& y) const;

    std::int32_t m_nMouseX = 0, m_nMouseY = 0;      // bounded position
    std::int32_t m_nAccumX = 0, m_nAccumY = 0;      // sum of all scaled deltas
    std::int32_t m_nLastDX = 0, m_nLastDY = 0;
    std::int32_t m_nMinX, m_nMinY, m_nMaxX, m_nMaxY;
    float m_fSpeed = 1.0f;
    std::int32_t m_nThreshold1 = 6, m_nThreshold2 = 2;
    double m_dFactor1 = 2.0, m_dFactor2 = 1.5;
    std::uint8_t m_bWheelUp = 0, m_bWheelDown = 0;
    std::uint8_t m_nWheelUpNotches = 0, m_nWheelDownNotches = 0;

    // Mouse delta after acceleration and speed, as Update applies it.
    std::int32_t ScaleDelta(std::int32_t d) const;

private:
    bool m_fInputStarted = false;
    bool m_fKeyboardAcquired = false;
    bool m_fMouseAcquired = false;
    std::uint32_t m_hWnd = 0;
    std::uint8_t m_keyStates[kKeyCount];
    std::uint32_t m_pressTime[kKeyCount];
    std::int32_t m_pressX[kKeyCount];
    std::int32_t m_pressY[kKeyCount];
    std::uint8_t m_keyboard[256];
};
