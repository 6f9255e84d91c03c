/*
 * Replaces an installed file by a new version built from the old file and a delta. Execute builds
 * the new file beside the target, deletes the delta and then moves the new file over the target,
 * storing a state after each step. A resumed run enters at the stored state and goes on from
 * there, so the order of steps and states must stay matched. SpaceNeed uses the same states to
 * work out what disk space the remaining steps take or free.
 */
#include "CUpdateAction.h"

#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "CTokenizer.h"
#include "Errors.h"
#include "FileOps.h"
#include "FileStreams.h"

#include <plat/fs.h>

bool CUpdateAction::Parse(const std::string& line) {
    std::vector<std::string> t;
    // Update !target! with !delta! size [state]; the word "with" is not checked.
    if (!TokenizeScriptLine(line, t) || t.size() < 5 || t.size() > 6) return false;
    m_sTarget = t[1];
    m_sDelta = t[3];
    if (m_sTarget.empty() || m_sDelta.empty()) return false;
    std::int64_t v = 0;
    // The size must fit a signed 32-bit value: 2147483647 is accepted, 2147483648 refuses the
    // line.
    if (!ParseInt(t[4], v) || v < 0 || v > INT32_MAX) return false;
    m_nNewSize = v;
    // Unlike the one-step actions, the states between new and done are accepted here, because
    // Execute can resume from them.
    if (t.size() > 5 && !ParseState(t[5], m_nState)) return false;
    SetTotal(m_nNewSize);
    return true;
}

void CUpdateAction::Format(std::string& out) const {
    out = StrPrintf("Update !%s! with !%s! %lld", m_sTarget.c_str(), m_sDelta.c_str(), static_cast<long long>(m_nNewSize)) +
          StateSuffix(GetState()) + "\n";
}

void CUpdateAction::ErrorText(std::string& out) const { out = StrPrintf("Cannot Update File %s", m_sTarget.c_str()); }

// Lasting is the change left when the action is finished, negative when space is freed; peak is
// the extra space needed on the way. With a new size of 100, a target of 80 and a delta of 30, a
// new action gives lasting -10 and peak 100, since all three files exist together for a time. Once
// the new file is written its space is already taken, so lasting is -110 and peak 0; after the
// delta is gone, lasting is -80.
void CUpdateAction::SpaceNeedFor(int state, std::int64_t newSize, std::int64_t targetSize, std::int64_t deltaSize,
                                 std::int64_t& lasting, std::int64_t& peak) {
    switch (state) {
        case kStateNew:
            lasting = newSize - targetSize - deltaSize;
            peak = newSize;
            break;
        case kStateNewFileWritten:
            lasting = -(targetSize + deltaSize);
            peak = 0;
            break;
        case kStateDeltaDeleted:
            lasting = -targetSize;
            peak = 0;
            break;
        default:
            lasting = peak = 0;
    }
}

void CUpdateAction::SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const {
    SpaceNeedFor(GetState(), m_nNewSize, SizeAsNamed(m_sTarget), SizeAsNamed(m_sDelta), lasting, peak);
}

void CUpdateAction::Rebuild(const std::string& target, const std::string& delta, const std::string& newFile) {
    FileDeltaInput deltaIn, oldIn;
    // Both inputs are opened before the output is created, so a missing delta or target fails
    // without leaving a new file behind.
    if (int e = deltaIn.Open(delta)) throw Win32Error(e, StrPrintf("File Name : %s", delta.c_str()));
    if (int e = oldIn.Open(target)) throw Win32Error(e, StrPrintf("File Name : %s", target.c_str()));
    BufferedFileOutput out;
    if (int e = out.Create(newFile)) throw Win32Error(e, StrPrintf("File Name : %s", newFile.c_str()));
    std::uint64_t written = 0;
    DeltaStatus status = ApplyDelta(deltaIn, oldIn, out, written, [this](std::uint64_t n) { SetDone(static_cast<std::int64_t>(n)); });
    // Closed before the status is looked at, so that discard removes a file no longer open here.
    // The close error is kept and reported only if applying the delta succeeded.
    int closeError = out.Close();
    // The target stays untouched until the new file is whole and of the promised size.
    auto discard = [&] { plat::RemoveFile(newFile); };
    switch (status) {
        case DeltaStatus::Complete: break;
        case DeltaStatus::ReadError:
            discard();
            // Either input can have failed; the delta's error code is taken first and the old
            // file's when the delta has none.
            throw Win32Error(deltaIn.LastError() ? deltaIn.LastError() : oldIn.LastError(),
                             StrPrintf("File Name : %s", delta.c_str()));
        case DeltaStatus::WriteError:
            discard();
            throw Win32Error(out.LastError(), StrPrintf("File Name : %s", newFile.c_str()));
        default:
            discard();
            throw Win32Error(0, StrPrintf("Corrupt delta (%s): %s", DeltaStatusText(status), delta.c_str()));
    }
    if (closeError) {
        discard();
        throw Win32Error(closeError, StrPrintf("File Name : %s", newFile.c_str()));
    }
    // A delta can apply without error and still give the wrong length: 4990 bytes for a promised
    // 5000 are discarded, and the state stays new.
    if (written != static_cast<std::uint64_t>(m_nNewSize)) {
        discard();
        throw Win32Error(0, StrPrintf("New file has %llu bytes instead of %lld: %s", static_cast<unsigned long long>(written),
                                      static_cast<long long>(m_nNewSize), newFile.c_str()));
    }
}

void CUpdateAction::Execute(CPatchInfo* info, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!info) throw Win32Error(0, "Pointer for CPatchInfo  is NULL.");
    if (!patch) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    // The placeholders count only as the whole target name, whereas an Execute line replaces them
    // inside its arguments too.
    std::string named = m_sTarget == "#EXE" ? info->m_sProgramPath : m_sTarget == "#DAT" ? info->m_sDataPath : m_sTarget;
    std::string target = patch->GetFullPath(named);
    std::string newFile = target + ".new";
    std::string delta = patch->GetFullPath(m_sDelta);
    SetTotal(m_nNewSize);

    // Separate tests rather than an else chain: each step sets the state the next one tests, so a
    // new action runs through all three, and a done one through none.
    if (GetState() == kStateNew) {
        Rebuild(target, delta, newFile);
        SetState(kStateNewFileWritten, script);
    }
    if (GetState() == kStateNewFileWritten) {
        // The delta may go only now that the state above is stored, because rebuilding from the
        // start would need it. It may already be missing if a run stopped between deleting it and
        // saving.
        DeleteFileIfPresent(delta);
        SetState(kStateDeltaDeleted, script);
    }
    if (GetState() == kStateDeltaDeleted) {
        // The move is skipped only if the target exists as well; with both files missing it is
        // still attempted.
        if (!plat::FileExists(newFile) && plat::FileExists(target)) {
            // Replaced by a run that stopped before saving the last state.
        } else {
            MoveFileOrDefer(newFile, target);
        }
        // A resumed run may have skipped Rebuild, which reports the progress, so the full size is
        // set here.
        SetDone(m_nNewSize);
        SetState(kStateDone, script);
    }
}
