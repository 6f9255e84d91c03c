// "Patch\Script": the ordered actions of a patch run, parsed from and saved to the script file
// after every change of an action's state, so that an interrupted run resumes.
#pragma once

#include "CPatchAction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPatch;

class CPatchScript {
public:
    static constexpr std::size_t kMaxLineLength = 1023;

    explicit CPatchScript(CPatch* patch) : m_pPatch(patch) {}

    // Reads and parses "Patch\Script"; true when the file could be read and every line parsed.
    bool Load();
    // True when every line parsed; the actions of the lines before a bad one stay.
    bool Parse(const char* text, std::size_t length);
    bool Parse(const std::string& text) { return Parse(text.data(), text.size()); }
    // Rewrites "Patch\Script" from the actions under the patch mutex; true when written.
    bool Save();
    // The script text as Save writes it.
    std::string FormatAll() const;
    // Bytes of free disk space the script needs.
    std::int64_t SpaceNeed() const;

    void AddAction(std::unique_ptr<CPatchAction> action) {
        action->SetPatch(m_pPatch);
        m_vActions.push_back(std::move(action));
    }
    CPatchAction* GetAction(std::size_t index) const {
        return index < m_vActions.size() ? m_vActions[index].get() : nullptr;
    }
    std::size_t GetCount() const { return m_vActions.size(); }
    CPatch* Patch() const { return m_pPatch; }

private:
    bool ParseLine(const std::string& line);

    CPatch* m_pPatch;
    std::vector<std::unique_ptr<CPatchAction>> m_vActions;
};
