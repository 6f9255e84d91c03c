/*
 * Turns operator bonus events between three forms: the slash command text, the event object and
 * the packet bytes. On the way out ParseOperatorEvent builds an object from typed text and WriteTo
 * appends its bytes; on the way in ReadOperatorEvent builds one from received bytes and ToString
 * gives the command text back. Both builders return a new object or null. CGameEventList keeps
 * plain pointers to the living objects behind a lock and does not delete them; the base
 * constructor and destructor enter and remove them, so the builders check their input before they
 * create anything.
 */
#include "CGameEvent.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "CReceivedPacketBase.h"
#include "PacketReader.h"
#include "CSendPacket.h"
#include "ChatText.h"
#include "Common/Utility.h"

// --- the events --------------------------------------------------------------------------------

CGameEvent::CGameEvent() { CGameEventList::Get().Add(this); }

// The base destructor runs after those of the derived classes, so the list still holds the pointer
// while the event's own fields are already gone. The list functions here compare addresses only
// and do not call into an event.
CGameEvent::~CGameEvent() { CGameEventList::Get().Remove(this); }

// The kind byte goes first because ReadOperatorEvent chooses the field layout by it.
void CGameEvent::WriteTo(CSendPacketBase& packet) const {
    packet.AddByte(GetKind());
    WriteFields(packet);
}

bool CGameEvent::IsValid(std::string_view /*target*/) const { return true; }

// With the pattern "ab?c" the '?' is at 2, so the target is compared with "ab" alone and the "c"
// is ignored.
bool MatchEventTarget(std::string_view pattern, std::string_view target) {
    const std::size_t p = pattern.find('?');
    if (p == std::string_view::npos) return ChatEqualsNoCase(pattern, target);
    return ChatStartsWithNoCase(target, pattern.substr(0, p));
}

CItemEvent::CItemEvent(std::string strName, std::int32_t nCount, std::string strTarget)
    : m_strName(std::move(strName)), m_nCount(nCount), m_strTarget(std::move(strTarget)) {}

void CItemEvent::ToString(std::string& strOut) const {
    StrFormat(strOut, "/item %s %d %s", m_strName.c_str(), m_nCount, m_strTarget.c_str());
}

void CItemEvent::WriteFields(CSendPacketBase& packet) const {
    packet.AddString(m_strName);
    // Only the low 16 bits travel: a count of 65537 is sent as 1 and -1 as 65535, though ToString
    // on this object still prints the full number.
    packet.AddWord(static_cast<std::uint16_t>(m_nCount));
    packet.AddString(m_strTarget);
}

void CAmountEvent::WriteFields(CSendPacketBase& packet) const {
    packet.AddWord(static_cast<std::uint16_t>(m_nAmount));
    packet.AddString(m_strTarget);
}

void CPellEvent::ToString(std::string& strOut) const { StrFormat(strOut, "/pell %d %s", m_nAmount, m_strTarget.c_str()); }

void CExpEvent::ToString(std::string& strOut) const { StrFormat(strOut, "/exp %d %s", m_nAmount, m_strTarget.c_str()); }

CSuperCharacterEvent::CSuperCharacterEvent(std::int32_t nFirst, std::int32_t nSecond, std::string strTarget)
    : m_nFirst(nFirst), m_nSecond(nSecond), m_strTarget(std::move(strTarget)) {}

void CSuperCharacterEvent::ToString(std::string& strOut) const {
    StrFormat(strOut, "/superch %d %d %s", m_nFirst, m_nSecond, m_strTarget.c_str());
}

void CSuperCharacterEvent::WriteFields(CSendPacketBase& packet) const {
    packet.AddByte(static_cast<std::uint8_t>(m_nFirst));
    packet.AddWord(static_cast<std::uint16_t>(m_nSecond));
    packet.AddString(m_strTarget);
}

// The sub-kind must sit between the kind and the fields, since the reader needs it to tell the
// kind 4 forms apart; the base version has no place for it and is replaced as a whole.
void CNiceKillEvent::WriteTo(CSendPacketBase& packet) const {
    packet.AddByte(GetKind());
    packet.AddByte(GetSubKind());
    WriteFields(packet);
}

void CNiceKillPellEvent::ToString(std::string& strOut) const {
    // An amount above 2147483647 prints as a negative number, and the parser turns it back into
    // the same 32 bits: 4294967295 prints as -1, and -1 is read as 4294967295.
    StrFormat(strOut, "/nkbonus pell %d", static_cast<std::int32_t>(m_dwAmount));
}

void CNiceKillPellEvent::WriteFields(CSendPacketBase& packet) const { packet.AddDWord(m_dwAmount); }

void CNiceKillExpEvent::ToString(std::string& strOut) const { StrFormat(strOut, "/nkbonus exp %d", m_nAmount); }

void CNiceKillExpEvent::WriteFields(CSendPacketBase& packet) const {
    packet.AddWord(static_cast<std::uint16_t>(m_nAmount));
}

void CNiceKillWinEvent::ToString(std::string& strOut) const { strOut = "/nkbonus win"; }

namespace {

// Command prefixes of the switch-off event's target kinds.
constexpr const char* kOffPrefixes[] = {"/item ",    "/pell ", "/exp ",   "/superch ", "/nkbonus ",
                                        "/all ",     "/jwpell ", "/jwexp ", "/jwtheme "};
// The position of a word is the category byte sent in the packet. The parser and ToString both use
// this table, so a new order would change the meaning of the bytes.
constexpr const char* kCategoryWords[] = {"star", "movie", "comic"};

}  // namespace

void COffEvent::ToString(std::string& strOut) const {
    // A kind from the server outside the table prints with no prefix rather than off the table.
    const char* pszPrefix = m_byTargetKind < std::size(kOffPrefixes) ? kOffPrefixes[m_byTargetKind] : "";
    // Value 0 stands for no value and is left out: target kind 1 prints "/pell off" with 0 and
    // "/pell off 7" with 7. ParseOff gives 0 for a command without a number, so both directions
    // agree.
    if (m_dwValue == 0)
        StrFormat(strOut, "%soff", pszPrefix);
    else
        StrFormat(strOut, "%soff %d", pszPrefix, static_cast<std::int32_t>(m_dwValue));
}

void COffEvent::WriteFields(CSendPacketBase& packet) const {
    packet.AddByte(m_byTargetKind);
    packet.AddDWord(m_dwValue);
}

void CJWPellEvent::ToString(std::string& strOut) const { StrFormat(strOut, "/jwpell %d %d", m_nFirst, m_nSecond); }

void CJWPellEvent::WriteFields(CSendPacketBase& packet) const {
    packet.AddWord(static_cast<std::uint16_t>(m_nFirst));
    packet.AddWord(static_cast<std::uint16_t>(m_nSecond));
}

void CJWExpEvent::ToString(std::string& strOut) const { StrFormat(strOut, "/jwexp %d", m_nAmount); }

void CJWExpEvent::WriteFields(CSendPacketBase& packet) const { packet.AddWord(static_cast<std::uint16_t>(m_nAmount)); }

// Each copy ends at the smaller of size and maximum, so a short list is not read past its end and
// the counts sent later fit their word and byte fields.
CJWThemeEvent::CJWThemeEvent(const std::vector<std::uint32_t>& themes, const std::vector<std::uint8_t>& categories)
    : m_themes(themes.begin(), themes.begin() + static_cast<long>(std::min(themes.size(), kMaxThemes))),
      m_categories(categories.begin(),
                   categories.begin() + static_cast<long>(std::min(categories.size(), kMaxCategories))) {}

void CJWThemeEvent::ToString(std::string& strOut) const {
    strOut = "/jwtheme";
    for (std::uint32_t theme : m_themes) strOut += StrFormat(" %d", static_cast<std::int32_t>(theme));
    // Themes come before categories however they were typed: "/jwtheme 12 movie 7" prints as
    // "/jwtheme 12 7 movie". A category byte of 3 or more has no word and is skipped here, but
    // WriteFields still sends it.
    for (std::uint8_t category : m_categories) {
        if (category < std::size(kCategoryWords)) {
            strOut += ' ';
            strOut += kCategoryWords[category];
        }
    }
}

void CJWThemeEvent::WriteFields(CSendPacketBase& packet) const {
    // Each list is preceded by its own count, which tells the reader where the themes stop and the
    // categories begin.
    packet.AddWord(static_cast<std::uint16_t>(m_themes.size()));
    for (std::uint32_t theme : m_themes) packet.AddDWord(theme);
    packet.AddByte(static_cast<std::uint8_t>(m_categories.size()));
    for (std::uint8_t category : m_categories) packet.AddByte(category);
}

// --- the live-event list -----------------------------------------------------------------------

CGameEventList& CGameEventList::Get() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the first event may be created on any thread.
    static CGameEventList list;
    return list;
}

void CGameEventList::Add(CGameEvent* pEvent) {
    CSafeLock lock(&m_lock);
    // A pointer is entered at most once, so Count gives the number of objects.
    if (std::find(m_events.begin(), m_events.end(), pEvent) == m_events.end()) m_events.push_back(pEvent);
}

void CGameEventList::Remove(CGameEvent* pEvent) {
    CSafeLock lock(&m_lock);
    // A pointer that is not in the list leaves an empty range to erase, which does nothing; the
    // other entries keep their order.
    m_events.erase(std::remove(m_events.begin(), m_events.end(), pEvent), m_events.end());
}

std::size_t CGameEventList::Count() {
    CSafeLock lock(&m_lock);
    return m_events.size();
}

// Looks for the address without following the pointer. The answer holds for the moment of the lock
// only, as other threads may change the list right after.
bool CGameEventList::Contains(const CGameEvent* pEvent) {
    CSafeLock lock(&m_lock);
    return std::find(m_events.begin(), m_events.end(), pEvent) != m_events.end();
}

// --- the command parser ------------------------------------------------------------------------

namespace {

// A decimal integer from the start of the text: blanks skipped, an optional sign, the leading
// digits; no digits give 0. Wraps like 32-bit arithmetic instead of overflowing.
std::int32_t ReadNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Unsigned arithmetic wraps where signed overflow would be undefined: "4294967297" gives 1.
    // Reading stops at the first character that is no digit, so "12ab" gives 12.
    std::uint32_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + static_cast<std::uint32_t>(s[i++] - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// A number argument is refused when it reads as 0 without being exactly "0".
bool IsRefusedNumber(std::string_view s) { return ReadNumber(s) == 0 && s != "0"; }

// Splits off the text before the next space; false when there is no space.
bool TakeArg(std::string_view& rest, std::string_view& arg) {
    // Two spaces in a row give an empty argument, which the parsers refuse. Without a space both
    // outputs stay as they were.
    const std::size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) return false;
    arg = rest.substr(0, sp);
    rest = rest.substr(sp + 1);
    return true;
}

// The text after a command word, when the text begins with it (letter case ignored).
bool After(std::string_view text, std::string_view command, std::string_view& rest) {
    if (!ChatStartsWithNoCase(text, command)) return false;
    // The view still points into the caller's text and may be used only while that text lives; the
    // parsers copy targets and names into strings for the event.
    rest = text.substr(command.size());
    return true;
}

bool HasSpace(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// The parts are cut off from left to right: "/item sword 2 ab?" gives the name sword, the count 2
// and ab? as the target. Null tells ParseOperatorEvent to try the next form.
CGameEvent* ParseItem(std::string_view text) {
    std::string_view rest, name, count;
    if (!After(text, "/item ", rest) || !TakeArg(rest, name) || !TakeArg(rest, count)) return nullptr;
    // The target is the last argument, so a space in it means extra words and refuses the command.
    // A count of "0" passes, while "00" or "x" reads as 0 and is refused.
    if (name.empty() || count.empty() || rest.empty() || IsRefusedNumber(count) || HasSpace(rest)) return nullptr;
    return new CItemEvent(std::string(name), ReadNumber(count), std::string(rest));
}

// Event is CPellEvent or CExpEvent, which inherit the same constructor. The command passed in must
// end with a space, so that the amount starts right after it.
template <class Event>
CGameEvent* ParseAmount(std::string_view text, std::string_view command) {
    std::string_view rest, amount;
    if (!After(text, command, rest) || !TakeArg(rest, amount)) return nullptr;
    // Refusing a word as the amount also matters for "/pell off 5": "off" reads as 0, so this
    // returns null and ParseOff gets the text.
    if (amount.empty() || rest.empty() || IsRefusedNumber(amount) || HasSpace(rest)) return nullptr;
    return new Event(ReadNumber(amount), std::string(rest));
}

CGameEvent* ParseSuperCharacter(std::string_view text) {
    std::string_view rest, first, second;
    if (!After(text, "/superch ", rest) || !TakeArg(rest, first) || !TakeArg(rest, second)) return nullptr;
    if (first.empty() || second.empty() || rest.empty() || HasSpace(rest)) return nullptr;
    // The first number may not be 0 in any spelling, whereas the second may be a plain "0".
    if (ReadNumber(first) == 0 || IsRefusedNumber(second)) return nullptr;
    return new CSuperCharacterEvent(ReadNumber(first), ReadNumber(second), std::string(rest));
}

// The rest of the text as one non-zero number: not empty, no space.
bool SingleAmount(std::string_view text, std::string_view command, std::int32_t& nAmount) {
    std::string_view rest;
    if (!After(text, command, rest) || rest.empty() || HasSpace(rest)) return false;
    // The number is stored even when it is 0 and the result is false, so callers may use it only
    // after true.
    nAmount = ReadNumber(rest);
    return nAmount != 0;
}

CGameEvent* ParseNiceKill(std::string_view text) {
    std::int32_t n = 0;
    if (SingleAmount(text, "/nkbonus exp ", n)) return new CNiceKillExpEvent(n);
    if (SingleAmount(text, "/nkbonus pell ", n)) return new CNiceKillPellEvent(static_cast<std::uint32_t>(n));
    std::string_view rest;
    if (After(text, "/nkbonus win", rest) && !HasSpace(rest)) return new CNiceKillWinEvent();
    return nullptr;
}

// The target kind is the position in kCommands, which must follow the order of kOffPrefixes so
// that ToString names the same kind. For example "/exp off 5" matches at position 2 and gives
// target kind 2 with value 5.
CGameEvent* ParseOff(std::string_view text) {
    static constexpr const char* kCommands[] = {"/item off", "/pell off",    "/exp off", "/superch off",
                                                "/nkbonus off", "/all off", "/jwpell off", "/jwexp off"};
    for (std::size_t kind = 0; kind < std::size(kCommands); ++kind) {
        std::string_view rest;
        if (!After(text, kCommands[kind], rest)) continue;
        std::uint32_t value = 0;
        const std::size_t sp = rest.find(' ');
        if (sp != std::string_view::npos) {
            const std::string_view arg = rest.substr(sp + 1);
            // At most one value may follow. A further space refuses the command at once, without
            // trying the remaining kinds.
            if (HasSpace(arg)) return nullptr;
            value = static_cast<std::uint32_t>(ReadNumber(arg));
        }
        return new COffEvent(static_cast<std::uint8_t>(kind), value);
    }
    return nullptr;
}

CGameEvent* ParseJWPell(std::string_view text) {
    std::string_view rest, first;
    if (!After(text, "/jwpell ", rest) || !TakeArg(rest, first)) return nullptr;
    if (first.empty() || rest.empty() || HasSpace(rest) || IsRefusedNumber(first) || IsRefusedNumber(rest))
        return nullptr;
    return new CJWPellEvent(ReadNumber(first), ReadNumber(rest));
}

// Takes one piece per round and sorts it by what it is: "/jwtheme 12 movie 7" fills themes with 12
// and 7 and categories with 1.
CGameEvent* ParseJWTheme(std::string_view text) {
    std::string_view rest;
    if (!After(text, "/jwtheme ", rest)) return nullptr;
    std::vector<std::uint32_t> themes;
    std::vector<std::uint8_t> categories;
    for (;;) {
        const std::size_t sp = rest.find(' ');
        const std::string_view arg = rest.substr(0, sp);
        // An empty piece comes from a doubled or trailing space, or from a command with nothing
        // after it.
        if (arg.empty()) return nullptr;
        bool word = false;
        for (std::uint8_t c = 0; c < std::size(kCategoryWords); ++c) {
            // Category words must match in letter case too, unlike the command word before them.
            if (arg == kCategoryWords[c]) {
                categories.push_back(c);
                word = true;
            }
        }
        if (!word) {
            if (IsRefusedNumber(arg)) return nullptr;
            themes.push_back(static_cast<std::uint32_t>(ReadNumber(arg)));
        }
        // The event holds no more than this; a longer command is refused rather than cut.
        if (themes.size() > CJWThemeEvent::kMaxThemes || categories.size() > CJWThemeEvent::kMaxCategories)
            return nullptr;
        if (sp == std::string_view::npos) break;
        rest = rest.substr(sp + 1);
    }
    return new CJWThemeEvent(themes, categories);
}

}  // namespace

// The first form that accepts the text wins. Each parser tests its own command words, so a text
// meant for another form falls through without an event being built.
CGameEvent* ParseOperatorEvent(std::string_view text) {
    if (CGameEvent* p = ParseItem(text)) return p;
    if (CGameEvent* p = ParseAmount<CPellEvent>(text, "/pell ")) return p;
    if (CGameEvent* p = ParseAmount<CExpEvent>(text, "/exp ")) return p;
    if (CGameEvent* p = ParseSuperCharacter(text)) return p;
    if (CGameEvent* p = ParseNiceKill(text)) return p;
    if (CGameEvent* p = ParseOff(text)) return p;
    if (CGameEvent* p = ParseJWPell(text)) return p;
    std::int32_t n = 0;
    if (SingleAmount(text, "/jwexp ", n)) return new CJWExpEvent(n);
    return ParseJWTheme(text);
}

CGameEvent* ReadOperatorEvent(CReceivedPacketBase& packet) {
    PacketReader r{packet};
    const std::uint8_t kind = r.U8();
    // Tested before the switch, so that the result of a failed read is not taken for a kind.
    if (!r.ok) return nullptr;
    switch (kind) {
    case 0: {
        // Each field is read in a statement of its own, because the evaluation order of
        // constructor arguments is not fixed and the fields must come off the packet in wire
        // order. The ok flag is tested after the last read and before an event is built.
        std::string name = r.Str();
        const std::uint16_t count = r.U16();
        std::string target = r.Str();
        return r.ok ? new CItemEvent(std::move(name), count, std::move(target)) : nullptr;
    }
    case 1:
    case 2: {
        // Kinds 1 and 2 share one layout; the kind only decides which class is built.
        const std::uint16_t amount = r.U16();
        std::string target = r.Str();
        if (!r.ok) return nullptr;
        if (kind == 1) return new CPellEvent(amount, std::move(target));
        return new CExpEvent(amount, std::move(target));
    }
    case 3: {
        const std::uint8_t first = r.U8();
        const std::uint16_t second = r.U16();
        std::string target = r.Str();
        return r.ok ? new CSuperCharacterEvent(first, second, std::move(target)) : nullptr;
    }
    case 4: {
        const std::uint8_t sub = r.U8();
        if (!r.ok) return nullptr;
        if (sub == 0) {
            const std::uint32_t amount = r.U32();
            return r.ok && amount != 0 ? new CNiceKillPellEvent(amount) : nullptr;
        }
        if (sub == 1) {
            const std::uint16_t amount = r.U16();
            return r.ok && amount != 0 ? new CNiceKillExpEvent(amount) : nullptr;
        }
        if (sub == 2) return new CNiceKillWinEvent();
        return nullptr;
    }
    case 5: {
        const std::uint8_t target = r.U8();
        const std::uint32_t value = r.U32();
        return r.ok ? new COffEvent(target, value) : nullptr;
    }
    case 6: {
        const std::uint16_t first = r.U16();
        const std::uint16_t second = r.U16();
        return r.ok ? new CJWPellEvent(first, second) : nullptr;
    }
    case 7: {
        const std::uint16_t amount = r.U16();
        return r.ok ? new CJWExpEvent(amount) : nullptr;
    }
    case 8: {
        // Counts come from the server: every entry is read (to stay in step with the packet),
        // the event keeps the first ones it can hold.
        const std::uint16_t nThemes = r.U16();
        std::vector<std::uint32_t> themes;
        // The ok test ends the loop when the packet runs out, so a large count in a short packet
        // does not cost that many rounds. Of 60 themes sent, 50 are kept and 10 are read and
        // dropped.
        for (std::uint16_t i = 0; i < nThemes && r.ok; ++i) {
            const std::uint32_t t = r.U32();
            if (themes.size() < CJWThemeEvent::kMaxThemes) themes.push_back(t);
        }
        const std::uint8_t nCategories = r.U8();
        std::vector<std::uint8_t> categories;
        for (std::uint8_t i = 0; i < nCategories && r.ok; ++i) {
            const std::uint8_t c = r.U8();
            if (categories.size() < CJWThemeEvent::kMaxCategories) categories.push_back(c);
        }
        return r.ok ? new CJWThemeEvent(themes, categories) : nullptr;
    }
    default:
        return nullptr;
    }
}
