/*
 * Carries out the single-step script actions: starting a program, deleting a file, moving a file
 * and handing over to the updater. A script line is split by ParseTexts into its texts and an
 * optional state, and Format writes the same line back so that a saved script can be read again.
 * Execute turns script names into installation paths when it runs, does its one step and records
 * the result through SetState, which a resumed run relies on to tell finished actions from open
 * ones. Errors leave as Win32Error.
 */
#include "CSimpleActions.h"

#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "CTokenizer.h"
#include "CommandLine.h"
#include "Errors.h"
#include "FileOps.h"

#include <plat/process.h>

#include <chrono>
#include <thread>

namespace {

// Fields of a line: the keyword, `count` texts, and an optional state.
bool ParseTexts(CPatchAction&, const std::string& line, std::size_t count, std::vector<std::string>& texts,
                std::string& state) {
    std::vector<std::string> t;
    // With a count of 1, two tokens are a line without a state and three are a line with one; one
    // or four tokens are refused. The keyword in t[0] is not compared here, since the script has
    // already picked the action by it.
    if (!TokenizeScriptLine(line, t) || t.size() < 1 + count || t.size() > 2 + count) return false;
    texts.assign(t.begin() + 1, t.begin() + 1 + static_cast<std::ptrdiff_t>(count));
    state = t.size() > 1 + count ? t.back() : std::string();
    return true;
}

// The search goes on behind the inserted text, so a replacement that itself holds the searched
// text is not expanded again and the loop ends. The searched text must not be empty, because an
// empty one is found at every position.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

}  // namespace

// ---- Execute -------------------------------------------------------------------------------

bool CExecuteAction::Parse(const std::string& line) {
    std::vector<std::string> texts;
    std::string state;
    if (!ParseTexts(*this, line, 1, texts, state)) return false;
    m_sCommandLine = texts[0];
    if (m_sCommandLine.empty()) return false;
    // Without a state the action keeps the one it was constructed with. A state that ParseState
    // knows but that belongs to a multi-step action, such as kStateDeltaDeleted, is refused as
    // well.
    if (!state.empty() && (!ParseState(state, m_nState) || (GetState() != kStateNew && GetState() != kStateDone)))
        return false;
    return true;
}

void CExecuteAction::Format(std::string& out) const {
    // The quotes keep blanks inside the command line together as one token when it is read back.
    // The line feed is needed because FormatAll joins the lines without adding a separator.
    out = StrPrintf("Execute !%s!", m_sCommandLine.c_str()) + StateSuffix(GetState()) + "\n";
}

std::vector<std::string> CExecuteAction::BuildArgv(const CPatchInfo& info, const CPatch& patch,
                                                   std::string& program) const {
    // Split first, then put the paths in, so that a program path with blanks stays one argument.
    std::vector<std::string> argv = SplitCommandLine(m_sCommandLine);
    // Must come before argv[0] is used below: Parse only refuses an empty text, not one that
    // splits into no arguments.
    if (argv.empty()) throw Win32Error(ENOENT, "Empty command line.");
    for (auto& a : argv) a = ReplaceAll(ReplaceAll(a, "#EXE", info.m_sProgramPath), "#DAT", info.m_sDataPath);
    // Only the program itself becomes a full path; arguments that happen to hold its name stay.
    program = patch.GetFullPath(argv[0]);
    // The started program sees the same full path as its argv[0] that is used to launch it.
    argv[0] = program;
    return argv;
}

void CExecuteAction::Execute(CPatchInfo* info, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!info) throw Win32Error(0, "Pointer for CPatchInfo  is NULL.");
    if (!patch) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    std::string program;
    std::vector<std::string> argv = BuildArgv(*info, *patch, program);
    plat::SpawnResult r = plat::SpawnDetached(program, argv, patch->WorkingDirectory());
    // Getting a process id is all that counts as success. The program's exit code is not looked
    // at, so the next action may run while it is still working.
    if (!r.pid) {
        m_nLastError = r.os_error;
        throw Win32Error(r.os_error, StrPrintf("File Name: %s", program.c_str()));
    }
    SetDone(1);
    // Stored only after the start has succeeded, so a failed start leaves the action new and a
    // later run tries it again.
    SetState(kStateDone, script);
}

// ---- Erase ---------------------------------------------------------------------------------

bool CEraseAction::Parse(const std::string& line) {
    std::vector<std::string> texts;
    std::string state;
    if (!ParseTexts(*this, line, 1, texts, state)) return false;
    m_sFile = texts[0];
    if (m_sFile.empty()) return false;
    if (!state.empty() && (!ParseState(state, m_nState) || (GetState() != kStateNew && GetState() != kStateDone)))
        return false;
    return true;
}

void CEraseAction::Format(std::string& out) const {
    out = StrPrintf("Erase !%s!", m_sFile.c_str()) + StateSuffix(GetState()) + "\n";
}

void CEraseAction::ErrorText(std::string& out) const { out = StrPrintf("Cannot Delete file %s", m_sFile.c_str()); }

void CEraseAction::Execute(CPatchInfo*, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!patch) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    MoveFileOrDefer(patch->GetFullPath(m_sFile), "");
    // Reached only when the call above has not thrown; otherwise the action stays new and is
    // repeated by the next run.
    SetState(kStateDone, script);
    SetDone(1);
}

// ---- Move ----------------------------------------------------------------------------------

bool CMoveAction::Parse(const std::string& line) {
    std::vector<std::string> texts;
    std::string state;
    if (!ParseTexts(*this, line, 2, texts, state)) return false;
    m_sFrom = texts[0];
    m_sTo = texts[1];
    // Empty names are not refused here, so a line such as Move !! !b! still loads; Execute rejects
    // it.
    if (!state.empty() && (!ParseState(state, m_nState) || (GetState() != kStateNew && GetState() != kStateDone)))
        return false;
    return true;
}

void CMoveAction::Format(std::string& out) const {
    out = StrPrintf("Move !%s! !%s!", m_sFrom.c_str(), m_sTo.c_str()) + StateSuffix(GetState()) + "\n";
}

void CMoveAction::ErrorText(std::string& out) const {
    out = StrPrintf("Cannot Move file %s to %s", m_sFrom.c_str(), m_sTo.c_str());
}

void CMoveAction::Execute(CPatchInfo* info, CPatchScript* script) {
    if (!info) throw Win32Error(0, "Pointer for CPatchInfo  is NULL.");
    if (!script || !script->Patch()) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    // Both names are checked before either path is built, so an incomplete line fails before a
    // file is touched.
    if (m_sFrom.empty()) throw Win32Error(0, "sFrom in Move is empty.");
    if (m_sTo.empty()) throw Win32Error(0, "sTo in Move is empty.");
    CPatch* patch = script->Patch();
    MoveFileOrDefer(patch->GetFullPath(m_sFrom), patch->GetFullPath(m_sTo));
    SetState(kStateDone, script);
    SetDone(1);
}

// ---- Restart -------------------------------------------------------------------------------

bool CRestartAction::Parse(const std::string& line) {
    std::vector<std::string> texts;
    std::string state;
    // A count of 0 allows the keyword alone or the keyword and a state.
    if (!ParseTexts(*this, line, 0, texts, state)) return false;
    if (!state.empty() && (!ParseState(state, m_nState) || (GetState() != kStateNew && GetState() != kStateDone)))
        return false;
    return true;
}

void CRestartAction::Format(std::string& out) const { out = "Restart" + StateSuffix(GetState()) + "\n"; }

// Ends this run on success: the call does not return, so actions later in the script are left to
// the run that follows. Only a failure comes back to the caller, as an exception.
void CRestartAction::Execute(CPatchInfo*, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!patch) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    // Saved as done first, so that the next run does not restart again...
    SetState(kStateDone, script);
    // The updater only ever from the installation, never from the current directory.
    std::string updater = patch->GetFullPath(kUpdater);
    plat::SpawnResult r = plat::SpawnDetached(updater, {updater, "-update"}, patch->WorkingDirectory());
    if (!r.pid) {
        // ...but a restart that never happened is not done.
        m_nLastError = r.os_error;
        // Takes back the state saved above, so the script on disk asks for the restart again.
        SetState(kStateNew, script);
        throw Win32Error(r.os_error, StrPrintf("File Name: %s", updater.c_str()));
    }
    SetDone(1);
    // Posted only once the updater is running, and before the endless wait, since nothing after
    // that loop would be reached.
    patch->PostNotice(CPatch::kNoticeRestart);
    // The host ends so that the updater can work; this run never returns.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(10));
}
