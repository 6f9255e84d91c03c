// Update (kind 13): rebuilds a file from its old version and a delta file (see DeltaDecoder.h)
// into "<target>.new", deletes the delta and replaces the target, each step saved.
// States: new, 10 the new file is complete, 20 the delta is deleted, done.
#pragma once

#include "CPatchAction.h"

class CUpdateAction : public CPatchAction {
public:
    static constexpr int kStateNewFileWritten = 10;
    static constexpr int kStateDeltaDeleted = 20;

    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionUpdate; }
    void ErrorText(std::string& out) const override;

    const std::string& Target() const { return m_sTarget; }
    const std::string& DeltaFile() const { return m_sDelta; }
    std::int64_t NewSize() const { return m_nNewSize; }

    // Space need of one state from the current sizes (0 for a missing file).
    static void SpaceNeedFor(int state, std::int64_t newSize, std::int64_t targetSize, std::int64_t deltaSize,
                             std::int64_t& lasting, std::int64_t& peak);

private:
    void Rebuild(const std::string& target, const std::string& delta, const std::string& newFile);

    std::string m_sTarget;  // as the script names it ("#EXE", "#DAT" or a path)
    std::string m_sDelta;
    std::int64_t m_nNewSize = 0;
};
