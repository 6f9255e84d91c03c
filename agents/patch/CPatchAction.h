// The base of every action of a patch script, and the table that makes an action from the
// first word of its script line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPatch;
class CPatchInfo;
class CPatchScript;

// Action kinds (the progress record reports them).
enum PatchActionKind {
    kActionSelectServer = 10,
    kActionGet = 11,
    kActionExtract = 12,
    kActionUpdate = 13,
    kActionExecute = 14,
    kActionCheck = 15,
    kActionErase = 16,
    kActionMove = 17,
    kActionRestart = 18,
};

class CPatchAction {
public:
    static constexpr int kStateNew = -2;
    static constexpr int kStateDone = -1;

    virtual ~CPatchAction() = default;

    // Reads the fields of the action's script line; false when the line is malformed.
    virtual bool Parse(const std::string& line) = 0;
    // Writes the script line back, with the state when it is not new, ended by LF.
    virtual void Format(std::string& out) const = 0;
    virtual std::int64_t Weight() const { return 0; }
    // Disk space: the change that stays after the action, and the most it needs while it runs.
    virtual void SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const {
        lasting = 0;
        peak = 0;
    }
    // Carries the action out; a failure throws Win32Error.
    virtual void Execute(CPatchInfo* info, CPatchScript* script) = 0;
    virtual int Kind() const = 0;
    virtual void ErrorText(std::string& out) const = 0;

    void GetProgress(std::int32_t& total, std::int32_t& done) const {
        total = m_nTotal.load();
        done = m_nDone.load();
    }
    int GetState() const { return m_nState.load(); }
    std::int32_t GetWin32Error() const { return m_nLastError; }

    // The patch object whose working directory the action's names are relative to.
    void SetPatch(CPatch* patch) { m_pPatch = patch; }

    // Whether state changes are saved to "Patch\Script" (actions made from script lines).
    void SetSaveScript(bool save) { m_bSaveScript = save; }
    bool SavesScript() const { return m_bSaveScript; }

protected:
    // Sets the state and, for an action of the script file, saves the script.
    void SetState(int state, CPatchScript* script);
    void SetTotal(std::int64_t total);
    void SetDone(std::int64_t done);

    // Shared parsing helpers: tokens of the line; a whole decimal number.
    static bool ParseInt(const std::string& token, std::int64_t& out);
    static bool ParseState(const std::string& token, std::atomic<int>& state);
    static std::string StateSuffix(int state);

    std::atomic<int> m_nState{kStateNew};
    std::atomic<std::int32_t> m_nTotal{0};
    std::atomic<std::int32_t> m_nDone{0};
    std::int32_t m_nLastError = 0;
    bool m_bSaveScript = true;
    CPatch* m_pPatch = nullptr;

    // The size of a file as the script names it (0 when missing or refused).
    std::int64_t SizeAsNamed(const std::string& name) const;
};

// Makes the action that a script keyword names (letter case counts); nullptr for an unknown one.
std::unique_ptr<CPatchAction> CreatePatchAction(const std::string& keyword);
