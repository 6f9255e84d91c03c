// Operator events: server-wide bonus events that operators switch on and off with slash commands
// typed into a chat line. A command becomes an event object whose wire form goes to the server
// in packet 33; the server's list of running events (also packet 33) is read back into event
// objects to print their command texts. Whether a player may use the commands is the server's
// decision.
//
// Wire form (big-endian, strings u16 length + bytes): u8 kind, for kind 4 a u8 sub-kind, then
// the fields of the kind:
//   0 item        string name, u16 count, string target
//   1 pell        u16 amount, string target
//   2 exp         u16 amount, string target
//   3 superch     u8 first, u16 second, string target
//   4/0 nk pell   u32 amount          4/1 nk exp   u16 amount          4/2 nk win   -
//   5 off         u8 target kind, u32 value
//   6 jwpell      u16 first, u16 second
//   7 jwexp       u16 amount
//   8 jwtheme     u16 theme count, that many u32, u8 category count, that many u8
// Numbers are held as 32 bits; a narrower field carries the low bits.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CObject.h"
#include "Common/CSyncObject.h"
#include "Common/TSingleton.h"

class CReceivedPacketBase;
class CSendPacketBase;

class CGameEvent : public CObject {
public:
    CGameEvent();
    ~CGameEvent() override;
    CGameEvent(const CGameEvent&) = delete;
    CGameEvent& operator=(const CGameEvent&) = delete;

    virtual std::uint8_t GetKind() const = 0;
    // The command text that would create this event.
    virtual void ToString(std::string& strOut) const = 0;
    // Appends the wire form.
    virtual void WriteTo(CSendPacketBase& packet) const;
    // Kinds 0 to 3: whether the event's target pattern covers the target; others: true.
    virtual bool IsValid(std::string_view target) const;

protected:
    virtual void WriteFields(CSendPacketBase& packet) const = 0;
};

// The target pattern: without '?', the whole target must equal it; else the target must begin
// with what stands before the first '?'. Letter case is ignored.
bool MatchEventTarget(std::string_view pattern, std::string_view target);

class CItemEvent : public CGameEvent {
public:
    CItemEvent(std::string strName, std::int32_t nCount, std::string strTarget);
    std::uint8_t GetKind() const override { return 0; }
    void ToString(std::string& strOut) const override;
    bool IsValid(std::string_view target) const override { return MatchEventTarget(m_strTarget, target); }
    std::string m_strName;
    std::int32_t m_nCount;
    std::string m_strTarget;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

// Currency (kind 1) and experience (kind 2) bonuses share their form.
class CAmountEvent : public CGameEvent {
public:
    CAmountEvent(std::int32_t nAmount, std::string strTarget) : m_nAmount(nAmount), m_strTarget(std::move(strTarget)) {}
    bool IsValid(std::string_view target) const override { return MatchEventTarget(m_strTarget, target); }
    std::int32_t m_nAmount;
    std::string m_strTarget;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CPellEvent : public CAmountEvent {
public:
    using CAmountEvent::CAmountEvent;
    std::uint8_t GetKind() const override { return 1; }
    void ToString(std::string& strOut) const override;
};

class CExpEvent : public CAmountEvent {
public:
    using CAmountEvent::CAmountEvent;
    std::uint8_t GetKind() const override { return 2; }
    void ToString(std::string& strOut) const override;
};

class CSuperCharacterEvent : public CGameEvent {
public:
    CSuperCharacterEvent(std::int32_t nFirst, std::int32_t nSecond, std::string strTarget);
    std::uint8_t GetKind() const override { return 3; }
    void ToString(std::string& strOut) const override;
    bool IsValid(std::string_view target) const override { return MatchEventTarget(m_strTarget, target); }
    std::int32_t m_nFirst;
    std::int32_t m_nSecond;
    std::string m_strTarget;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CNiceKillEvent : public CGameEvent {
public:
    std::uint8_t GetKind() const override { return 4; }
    virtual std::uint8_t GetSubKind() const = 0;
    void WriteTo(CSendPacketBase& packet) const override;
};

class CNiceKillPellEvent : public CNiceKillEvent {
public:
    explicit CNiceKillPellEvent(std::uint32_t dwAmount) : m_dwAmount(dwAmount) {}
    std::uint8_t GetSubKind() const override { return 0; }
    void ToString(std::string& strOut) const override;
    std::uint32_t m_dwAmount;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CNiceKillExpEvent : public CNiceKillEvent {
public:
    explicit CNiceKillExpEvent(std::int32_t nAmount) : m_nAmount(nAmount) {}
    std::uint8_t GetSubKind() const override { return 1; }
    void ToString(std::string& strOut) const override;
    std::int32_t m_nAmount;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CNiceKillWinEvent : public CNiceKillEvent {
public:
    std::uint8_t GetSubKind() const override { return 2; }
    void ToString(std::string& strOut) const override;

protected:
    void WriteFields(CSendPacketBase& /*packet*/) const override {}
};

class COffEvent : public CGameEvent {
public:
    COffEvent(std::uint8_t byTargetKind, std::uint32_t dwValue) : m_byTargetKind(byTargetKind), m_dwValue(dwValue) {}
    std::uint8_t GetKind() const override { return 5; }
    void ToString(std::string& strOut) const override;
    std::uint8_t m_byTargetKind;
    std::uint32_t m_dwValue;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CJWPellEvent : public CGameEvent {
public:
    CJWPellEvent(std::int32_t nFirst, std::int32_t nSecond) : m_nFirst(nFirst), m_nSecond(nSecond) {}
    std::uint8_t GetKind() const override { return 6; }
    void ToString(std::string& strOut) const override;
    std::int32_t m_nFirst;
    std::int32_t m_nSecond;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CJWExpEvent : public CGameEvent {
public:
    explicit CJWExpEvent(std::int32_t nAmount) : m_nAmount(nAmount) {}
    std::uint8_t GetKind() const override { return 7; }
    void ToString(std::string& strOut) const override;
    std::int32_t m_nAmount;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

class CJWThemeEvent : public CGameEvent {
public:
    static constexpr std::size_t kMaxThemes = 50;
    static constexpr std::size_t kMaxCategories = 3;
    // Themes and categories beyond the maxima are not kept.
    CJWThemeEvent(const std::vector<std::uint32_t>& themes, const std::vector<std::uint8_t>& categories);
    std::uint8_t GetKind() const override { return 8; }
    void ToString(std::string& strOut) const override;
    std::vector<std::uint32_t> m_themes;
    std::vector<std::uint8_t> m_categories;

protected:
    void WriteFields(CSendPacketBase& packet) const override;
};

// Every living event, entered by its constructor and removed by its destructor.
class CGameEventList : public TSingleton<CGameEventList> {
public:
    // The one list; made on first use.
    static CGameEventList& Get();
    void Add(CGameEvent* pEvent);
    void Remove(CGameEvent* pEvent);
    std::size_t Count();
    bool Contains(const CGameEvent* pEvent);

private:
    CCriticalSection m_lock;
    std::vector<CGameEvent*> m_events;
};

// A new event for a valid operator command, or null.
CGameEvent* ParseOperatorEvent(std::string_view text);
// Reads one wire form (kind byte first); null for an unknown kind or sub-kind, a nice-kill
// amount of 0, or a form cut short by the end of the packet.
CGameEvent* ReadOperatorEvent(CReceivedPacketBase& packet);
