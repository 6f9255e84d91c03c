/*
 * Turns raw keyboard and mouse readings into key states, press records and an accelerated, bounded
 * mouse position. Init starts the platform input and takes both devices; Update does nothing
 * before that. Each Update reads the keyboard first, then the mouse, and passes keys and buttons
 * alike to UpdateKey, which moves each one through its up, pressed, held and released states.
 * Mouse buttons share the key arrays, so a keyboard reset clears them too.
 */
#include "client/foundation/input/MI2Input.h"

#include "plat/clock.h"
#include "plat/input.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// Keyboard scan code -> key code. Printable keys give the character they type without Shift.
constexpr std::array<std::uint8_t, 256> kScanToKey = [] {
    std::array<std::uint8_t, 256> t{};
    // Each key code may appear only once: two scan codes for one key would call UpdateKey twice in
    // a frame and upset its state. Codes with the high bit set are separate keys: 0x48 gives 170
    // (NUM 8), 0xC8 gives 136 (UP ARROW).
    const std::pair<int, int> rows[] = {
        {0x01, 27},  {0x02, 49},  {0x03, 50},  {0x04, 51},  {0x05, 52},  {0x06, 53},  {0x07, 54},
        {0x08, 55},  {0x09, 56},  {0x0A, 57},  {0x0B, 48},  {0x0C, 45},  {0x0D, 61},  {0x0E, 8},
        {0x0F, 9},   {0x10, 113}, {0x11, 119}, {0x12, 101}, {0x13, 114}, {0x14, 116}, {0x15, 121},
        {0x16, 117}, {0x17, 105}, {0x18, 111}, {0x19, 112}, {0x1A, 91},  {0x1B, 93},  {0x1C, 13},
        {0x1D, 130}, {0x1E, 97},  {0x1F, 115}, {0x20, 100}, {0x21, 102}, {0x22, 103}, {0x23, 104},
        {0x24, 106}, {0x25, 107}, {0x26, 108}, {0x27, 59},  {0x28, 39},  {0x29, 96},  {0x2A, 128},
        {0x2B, 92},  {0x2C, 122}, {0x2D, 120}, {0x2E, 99},  {0x2F, 118}, {0x30, 98},  {0x31, 110},
        {0x32, 109}, {0x33, 44},  {0x34, 46},  {0x35, 47},  {0x36, 129}, {0x37, 157}, {0x38, 132},
        {0x39, 32},  {0x3A, 173}, {0x3B, 138}, {0x3C, 139}, {0x3D, 140}, {0x3E, 141}, {0x3F, 142},
        {0x40, 143}, {0x41, 144}, {0x42, 145}, {0x43, 146}, {0x44, 147}, {0x45, 172}, {0x46, 174},
        {0x47, 169}, {0x48, 170}, {0x49, 171}, {0x4A, 158}, {0x4B, 166}, {0x4C, 167}, {0x4D, 168},
        {0x4E, 159}, {0x4F, 163}, {0x50, 164}, {0x51, 165}, {0x52, 162}, {0x53, 161}, {0x57, 148},
        {0x58, 149}, {0x9C, 160}, {0x9D, 131}, {0xB5, 156}, {0xB7, 175}, {0xB8, 133}, {0xC7, 152},
        {0xC8, 136}, {0xC9, 154}, {0xCB, 134}, {0xCD, 135}, {0xCF, 153}, {0xD0, 137}, {0xD1, 155},
        {0xD2, 150}, {0xD3, 151},
    };
    // Scan codes not listed keep 0, which Update skips.
    for (auto [scan, key] : rows) t[static_cast<std::size_t>(scan)] = static_cast<std::uint8_t>(key);
    return t;
}();

struct KeyNames {
    // Room for 11 characters and the terminator, which "RIGHT SHIFT" fills exactly; set cuts
    // anything longer. Codes without a name stay empty strings.
    char names[MI2Input::kKeyCount][12] = {};

    void set(int code, const char* name) { std::snprintf(names[code], sizeof names[code], "%s", name); }

    KeyNames() {
        set(0, "NULL");
        set(8, "BACKSPACE");
        set(9, "TAB");
        set(13, "ENTER");
        set(27, "ESC");
        set(32, "SPACE");
        set(127, "DELETE");
        char one[2] = {0, 0};
        for (int c = '0'; c <= '9'; ++c) {
            one[0] = static_cast<char>(c);
            set(c, one);
        }
        // Both cases share the capital as their name, though the scan table yields only the
        // lower-case codes.
        for (int c = 'a'; c <= 'z'; ++c) {
            one[0] = static_cast<char>(c - 'a' + 'A');
            set(c, one);
            set(c - 'a' + 'A', one);
        }
        // Unshifted punctuation, then the shifted characters named after their key.
        const std::pair<int, const char*> punct[] = {
            {39, "APOSTROPHE"}, {44, "COMMA"},     {45, "MINUS"},     {46, "PERIOD"},
            {47, "SLASH"},      {59, "SEMICOLON"}, {61, "EQUALS"},    {91, "LBRACKET"},
            {92, "BACKSLASH"},  {93, "RBRACKET"},  {96, "GRAVE"},     {33, "1"},
            {64, "2"},          {35, "3"},         {36, "4"},         {37, "5"},
            {94, "6"},          {38, "7"},         {42, "8"},         {40, "9"},
            {41, "0"},          {34, "APOSTROPHE"}, {95, "UNDERSCORE"}, {43, "EQUALS"},
            {58, "SEMICOLON"},  {60, "COMMA"},     {62, "PERIOD"},    {63, "SLASH"},
            {123, "LBRACKET"},  {124, "BACKSLASH"}, {125, "RBRACKET"}, {126, "GRAVE"},
        };
        for (auto [code, name] : punct) set(code, name);
        const char* special[] = {"LEFT SHIFT", "RIGHT SHIFT", "LEFT CTRL", "RIGHT CTRL", "LEFT ALT",
                                 "RIGHT ALT", "LEFT ARROW", "RIGHT ARROW", "UP ARROW", "DOWN ARROW"};
        // These runs rely on array order matching the code order of kScanToKey: 128 is LEFT SHIFT
        // and 137 DOWN ARROW.
        for (int i = 0; i < 10; ++i) set(128 + i, special[i]);
        char buf[12];
        // F1 lands on 138 and F12 on 149, the codes the scan table gives for 0x3B and 0x58.
        for (int i = 1; i <= 12; ++i) {
            std::snprintf(buf, sizeof buf, "F%d", i);
            set(137 + i, buf);
        }
        const char* more[] = {"INSERT",    "DEL",        "HOME",     "END",      "PAGE UP",
                              "PAGE DOWN", "NUM SLASH",  "NUM STAR", "NUM MINUS", "NUM PLUS",
                              "NUM ENTER", "NUM PERIOD"};
        for (int i = 0; i < 12; ++i) set(150 + i, more[i]);
        for (int i = 0; i <= 9; ++i) {
            std::snprintf(buf, sizeof buf, "NUM %d", i);
            set(162 + i, buf);
        }
        set(172, "NUM LOCK");
        set(173, "CAPS LOCK");
        set(174, "SCROLL LOCK");
        set(175, "PRINT SCRN");
        set(176, "PAUSE");
        set(256, "MOUSE LEFT");
        set(257, "MOUSE RIGHT");
        set(258, "MOUSE MIDLE");
        set(259, "MOUSE BUTN4");
        // Fills 260..269, the last codes below kKeyCount.
        for (int i = 0; i <= 9; ++i) {
            std::snprintf(buf, sizeof buf, "JOY BUTN %d", i);
            set(260 + i, buf);
        }
    }
};

// Built on first use and kept until the program ends, so the pointers GetKeyName hands out stay
// valid.
const KeyNames& key_names() {
    static const KeyNames names;
    return names;
}

}  // namespace

// The widest bounds leave the position practically free until the owner narrows them.
MI2Input::MI2Input()
    : m_nMinX(INT32_MIN), m_nMinY(INT32_MIN), m_nMaxX(INT32_MAX), m_nMaxY(INT32_MAX) {
    std::memset(m_keyboard, 0, sizeof m_keyboard);
    ResetKeyStates();
}

MI2Input::~MI2Input() {
    UnacquireKeyboard();
    UnacquireMouse();
    if (m_fInputStarted) plat::input::Stop();
}

// A repeated call does not start the platform input again, but takes the devices and reads the
// cursor position anew. Only a failed start returns -1; a device that could not be taken still
// gives 0.
std::int32_t MI2Input::Init(void* /*hInstance*/, std::uint32_t hWnd) {
    m_hWnd = hWnd;
    if (!m_fInputStarted) {
        if (!plat::input::Start()) return -1;
        m_fInputStarted = true;
    }
    AcquireMouse();
    plat::input::GetCursorPos(m_nMouseX, m_nMouseY);
    AcquireKeyboard();
    return 0;
}

// Taking the devices back cannot be refused here (no other program holds them exclusively),
// so the repeated tries of an exclusive device layer reduce to one.
void MI2Input::AcquireMouse() {
    m_fMouseAcquired = plat::input::AcquireMouse();
}

void MI2Input::AcquireKeyboard() {
    m_fKeyboardAcquired = plat::input::AcquireKeyboard();
    // States from before the loss would be stale. A key still down afterwards counts as a new
    // press on the next Update, with a new press time.
    if (m_fKeyboardAcquired) ResetKeyStates();
}

// Only stops Update from reading the mouse; the position and sums stay as they are.
void MI2Input::UnacquireMouse() { m_fMouseAcquired = false; }

void MI2Input::UnacquireKeyboard() {
    m_fKeyboardAcquired = false;
    ResetKeyStates();
}

// The larger threshold is tested first, so m_nThreshold1 should exceed m_nThreshold2 or the middle
// band is never reached. With the defaults, 7 becomes 14, 5 becomes 7 (7.5 cut toward zero), -5
// becomes -7, and 2 stays 2. The speed factor applies in every band.
std::int32_t MI2Input::ScaleDelta(std::int32_t d) const {
    std::int32_t scaled = d;
    if (std::abs(d) > m_nThreshold1) {
        scaled = static_cast<std::int32_t>(d * m_dFactor1);
    } else if (std::abs(d) > m_nThreshold2) {
        scaled = static_cast<std::int32_t>(d * m_dFactor2);
    }
    return static_cast<std::int32_t>(static_cast<float>(scaled) * m_fSpeed);
}

namespace {

// Adds without wrapping, then keeps min <= v < max.
std::int32_t move_within(std::int32_t v, std::int32_t d, std::int32_t lo, std::int32_t hi) {
    std::int64_t r = static_cast<std::int64_t>(v) + d;
    if (r < lo) r = lo;
    // The upper bound is exclusive: from 790, a move of 20 with hi = 800 ends at 799. It is
    // applied last, so it wins if the bounds cross.
    if (r >= hi) r = static_cast<std::int64_t>(hi) - 1;
    return static_cast<std::int32_t>(r);
}

// The sums have no bounds of their own, and signed overflow would be undefined, so they stop at
// the ends of the range.
std::int32_t add_saturated(std::int32_t v, std::int32_t d) {
    std::int64_t r = static_cast<std::int64_t>(v) + d;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

}  // namespace

void MI2Input::Update() {
    if (!m_fInputStarted) return;
    // A failed keyboard read ends the whole update, so the mouse is not read in that frame either.
    if (!plat::input::ReadKeyboard(m_keyboard)) {
        AcquireKeyboard();
        return;
    }
    for (int scan = 0; scan < 256; ++scan) {
        std::uint8_t key = kScanToKey[static_cast<std::size_t>(scan)];
        // Unmapped scan codes all name key 0; letting them drive it would make its state noise.
        if (key != 0) UpdateKey(key, (m_keyboard[scan] & 0x80) != 0);
    }
    // Once the mouse is given up or could not be retaken, it stays unread until AcquireMouse
    // succeeds.
    if (!m_fMouseAcquired) return;
    plat::input::MouseState mouse;
    if (!plat::input::ReadMouse(mouse)) {
        AcquireMouse();
        return;
    }
    m_nLastDX = ScaleDelta(mouse.dx);
    m_nLastDY = ScaleDelta(mouse.dy);
    m_nMouseX = move_within(m_nMouseX, m_nLastDX, m_nMinX, m_nMaxX);
    m_nMouseY = move_within(m_nMouseY, m_nLastDY, m_nMinY, m_nMaxY);
    // The sums ignore the bounds, so movement still counts when the position is stopped at an
    // edge.
    m_nAccumX = add_saturated(m_nAccumX, m_nLastDX);
    m_nAccumY = add_saturated(m_nAccumY, m_nLastDY);
    // Buttons come after the sums, so a click records a position that includes this frame's
    // movement; keyboard presses, handled earlier, record the sum before it.
    UpdateKey(kMouseLeft, (mouse.buttons[0] & 0x80) != 0);
    UpdateKey(kMouseRight, (mouse.buttons[1] & 0x80) != 0);
    UpdateKey(kMouseMiddle, (mouse.buttons[2] & 0x80) != 0);
    // The direction flags last until the next mouse reading, but the notch counts keep their old
    // value, so read a count only while its flag is set. A wheel notch is 120 units: 240 gives 2,
    // while 60 sets the flag with 0 notches.
    if (mouse.dz == 0) {
        m_bWheelUp = m_bWheelDown = 0;
    } else if (mouse.dz > 0) {
        m_bWheelUp = 1;
        m_nWheelUpNotches = static_cast<std::uint8_t>(mouse.dz / 120);
        m_bWheelDown = 0;
    } else {
        m_bWheelDown = 1;
        m_nWheelDownNotches = static_cast<std::uint8_t>(-mouse.dz / 120);
        m_bWheelUp = 0;
    }
}

// Meant to run once per key and frame, since every call advances the state. From kUp, the readings
// down, down, up, up give kPressed, kHeld, kReleased, kUp.
void MI2Input::UpdateKey(int nKey, bool fDown) {
    if (nKey < 0 || nKey >= kKeyCount) return;
    std::uint8_t& s = m_keyStates[nKey];
    if (fDown) {
        // A key that goes down again right after kReleased is a new press. Time and position are
        // taken only here, so holding the key keeps those of its start.
        if (s == kUp || s == kReleased) {
            s = kPressed;
            m_pressTime[nKey] = plat::TickCount();
            m_pressX[nKey] = m_nAccumX;
            m_pressY[nKey] = m_nAccumY;
        } else {
            s = kHeld;
        }
    } else {
        if (s == kPressed || s == kHeld) {
            s = kReleased;
        } else {
            s = kUp;
        }
    }
}

// A code out of range reads as kUp.
std::uint8_t MI2Input::GetKeyState(int nKey) const {
    if (nKey < 0 || nKey >= kKeyCount) return 0;
    return m_keyStates[nKey];
}

// Asks the platform for the cursor, which can differ from the scaled and bounded m_nMouseX and
// m_nMouseY.
void MI2Input::GetCursorPos(std::int32_t& x, std::int32_t& y) const {
    plat::input::GetCursorPos(x, y);
}

// The constructor needs this too, as the arrays have no initial values. Zero is kUp; the mouse
// position and sums are left alone.
void MI2Input::ResetKeyStates() {
    std::memset(m_keyStates, 0, sizeof m_keyStates);
    std::memset(m_pressTime, 0, sizeof m_pressTime);
    std::memset(m_pressX, 0, sizeof m_pressX);
    std::memset(m_pressY, 0, sizeof m_pressY);
}

std::uint8_t MI2Input::KeyCodeOfScanCode(std::uint8_t scan) { return kScanToKey[scan]; }

const char* MI2Input::GetKeyName(int nKey) {
    if (nKey < 0 || nKey >= kKeyCount) return "";
    return key_names().names[nKey];
}

// The time outlives the release, until the next press or reset. 0 also stands for a key not
// pressed since the reset.
std::uint32_t MI2Input::GetPressTime(int nKey) const {
    return (nKey >= 0 && nKey < kKeyCount) ? m_pressTime[nKey] : 0;
}

// These are values of the movement sums, not screen coordinates. Subtract them from m_nAccumX and
// m_nAccumY for the distance since the press: 100 then and 130 now means 30.
void MI2Input::GetPressPos(int nKey, std::int32_t& x, std::int32_t& y) const {
    x = (nKey >= 0 && nKey < kKeyCount) ? m_pressX[nKey] : 0;
    y = (nKey >= 0 && nKey < kKeyCount) ? m_pressY[nKey] : 0;
}
