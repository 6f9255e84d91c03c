// Extract (kind 12): inflates a raw deflate stream into "<file>.ext" and then replaces the file
// with it. States: new, 10 extracted, done.
#pragma once

#include "CPatchAction.h"

#include <functional>

class CExtractAction : public CPatchAction {
public:
    static constexpr int kStateExtracted = 10;

    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionExtract; }
    void ErrorText(std::string& out) const override;

    const std::string& File() const { return m_sFile; }
    std::int64_t Size() const { return m_nSize; }

    // Inflates `from` (raw deflate, no header) into `to`; `progress` is told the percentage of
    // the input read. Throws Win32Error.
    static std::uint64_t Inflate(const std::string& from, const std::string& to, const std::function<void(int)>& progress);

private:
    std::string m_sFile;
    std::int64_t m_nSize = 0;
};
