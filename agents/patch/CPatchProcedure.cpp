/*
 * Carries one patch run from the Patch\Info record to the start of the finished program. Run
 * resumes the saved script or downloads a new one, checks the disk space, executes the actions in
 * order and then removes the patch files. Each stage adds its own line to an Error passing
 * through, stores it as the last error and rethrows it, so RunOnce needs only to know that the run
 * failed. Scripts are handed to the patch object, which owns them while the progress display reads
 * them.
 */
#include "CPatchProcedure.h"

#include "CGetAction.h"
#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "CSelectServerAction.h"
#include "CommandLine.h"
#include "Errors.h"
#include "FileOps.h"

#include <plat/fsops.h>
#include <plat/process.h>

namespace {

const char kLineInfo[] = "Cannot Load PatchInfo";
const char kLineServer[] = "while choosing a server";
const char kLineScript[] = "while getting the patch script if necessary";
const char kLineSpace[] = "while checking hard disk space";
const char kLineActions[] = "while doing actions";
const char kScriptDownload[] = "Patch\\Script.download";
const char kLineCleanUp[] = "while removing path info and patch script from file system";

}  // namespace

void CPatchProcedure::Run() {
    CPatchInfo info;
    try {
        info.Load(m_patch);
    } catch (Error& e) {
        e.AddText(kLineInfo);
        m_patch.SetLastError(e);
        throw;
    }

    auto resume = std::make_unique<CPatchScript>(&m_patch);
    // A script that cannot be loaded counts as none, which leads to the download below.
    if (!resume->Load()) resume.reset();

    try {
        // Needed for a resumed script too: the chosen URL is not part of Patch\Info, and loading
        // the record clears it.
        ChooseServer(info);
    } catch (Error& e) {
        e.AddText(kLineServer);
        m_patch.SetLastError(e);
        throw;
    }

    std::unique_ptr<CPatchScript> script = std::move(resume);
    if (!script) {
        try {
            script = DownloadScript(info);
        } catch (Error& e) {
            e.AddText(kLineScript);
            m_patch.SetLastError(e);
            throw;
        }
    }

    // Ownership passes to the patch object; the raw pointer stays valid until the next SetScript
    // or the end of RunOnce.
    CPatchScript* run = m_patch.SetScript(std::move(script));
    try {
        CheckDiskSpace(*run);
    } catch (Error& e) {
        e.AddText(kLineSpace);
        m_patch.SetLastError(e);
        throw;
    }

    try {
        DoActions(info, *run);
    } catch (Error& e) {
        e.AddText(kLineActions);
        m_patch.SetLastError(e);
        throw;
    }

    try {
        RemovePatchFiles();
        StartProgram(info);
    } catch (Error& e) {
        e.AddText(kLineCleanUp);
        m_patch.SetLastError(e);
        throw;
    }
}

void CPatchProcedure::RemovePatchFiles() {
    DeleteFileIfPresent(m_patch.GetFullPath("Patch\\Info"));
    DeleteFileIfPresent(m_patch.GetFullPath("Patch\\Script"));
    DeleteFileIfPresent(m_patch.GetFullPath("Patch\\Script.new"));
    DeleteFileIfPresent(m_patch.GetFullPath(kScriptDownload));
    // The directory comes last, after the files in it.
    plat::RemoveDirectory(m_patch.GetFullPath("Patch"));
}

void CPatchProcedure::ChooseServer(CPatchInfo& info) {
    if (info.m_vServerUrls.empty()) {
        RemovePatchFiles();
        throw PatcherError(PatcherError::kNoServer, 0);
    }
    if (info.m_vServerUrls.size() == 1) {
        // With a single server there is nothing to compare, so no selection action runs.
        info.m_sChosenUrl = info.m_vServerUrls[0];
        return;
    }
    auto script = std::make_unique<CPatchScript>(&m_patch);
    auto action = std::make_unique<CSelectServerAction>();
    // Kept before the move, because the script owns the action from then on; it is read again
    // below, while the patch object still holds that script.
    CSelectServerAction* select = action.get();
    script->AddAction(std::move(action));
    CPatchScript* shown = m_patch.SetScript(std::move(script));
    // Must follow SetScript, which clears the current action.
    m_patch.SetCurrentAction(0, select);
    try {
        select->Execute(&info, shown);
    } catch (Win32Error& e) {
        // The Win32 code and description are carried over into the error that the caller sees.
        PatcherError pe(PatcherError::kScriptDownload, e.Code());
        pe.AddText(e.DescribeText());
        throw pe;
    }
    info.m_sChosenUrl = select->ChosenUrl();
}

std::unique_ptr<CPatchScript> CPatchProcedure::DownloadScript(CPatchInfo& info) {
    // Folders 7 and 12 give "007/012/Script"; numbers above 999 simply take more digits.
    std::string remote = StrPrintf("%03d/%03d/Script", info.m_nFirstFolder, info.m_nSecondFolder);
    auto oneAction = std::make_unique<CPatchScript>(&m_patch);
    // Fetched under another name and moved into place when complete: a script cut short by a
    // failure or a kill must never be taken for a script to resume.
    DeleteFileIfPresent(m_patch.GetFullPath(kScriptDownload));
    // Nothing states the size or CRC of the script beforehand, so both are passed as unknown. The
    // final false keeps state changes from being saved to Patch\Script, where this one-action
    // script could be mistaken for one to resume.
    auto action = std::make_unique<CGetAction>(remote, kScriptDownload, CGetAction::kUnknownSize,
                                               CGetAction::kUnknownCrc, false);
    CGetAction* get = action.get();
    oneAction->AddAction(std::move(action));
    CPatchScript* shown = m_patch.SetScript(std::move(oneAction));
    m_patch.SetCurrentAction(0, get);
    try {
        get->Execute(&info, shown);
    } catch (Win32Error& e) {
        DeleteFileIfPresent(m_patch.GetFullPath(kScriptDownload));
        PatcherError pe(PatcherError::kScriptDownload, e.Code());
        pe.AddText(e.DescribeText());
        throw pe;
    }
    MoveFileOrDefer(m_patch.GetFullPath(kScriptDownload), m_patch.GetFullPath("Patch\\Script"));

    auto script = std::make_unique<CPatchScript>(&m_patch);
    if (!script->Load()) {
        // Removed so that the next run does not find the unusable script.
        DeleteFileIfPresent(m_patch.GetFullPath("Patch\\Script"));
        throw PatcherError(PatcherError::kScriptCorrupt, 0);
    }
    return script;
}

void CPatchProcedure::CheckDiskSpace(CPatchScript& script) {
    std::int64_t need = script.SpaceNeed();
    // Measured where the run writes: the working directory, not the process's current one.
    plat::FreeSpaceResult free = m_patch.FreeSpace(m_patch.WorkingDirectory());
    if (!free.bytes) throw Win32Error(free.os_error);
    // Equality is refused as well: a need of 1000 bytes with exactly 1000 free fails.
    if (static_cast<std::uint64_t>(need) >= *free.bytes) {
        // Patch\Info stays, so that the run can be tried again once space has been made.
        throw PatcherError(PatcherError::kDiskSpace, 0);
    }
}

void CPatchProcedure::DoActions(CPatchInfo& info, CPatchScript& script) {
    for (std::size_t i = 0; i < script.GetCount(); ++i) {
        CPatchAction* action = script.GetAction(i);
        // Set before the check for finished actions, so the progress number also moves past those
        // that a resumed run skips.
        m_patch.SetCurrentAction(i, action);
        // In a resumed script with states -1, 10 and new, the first action is skipped, the second
        // executes again with its state 10, and the third starts afresh.
        if (action->GetState() == CPatchAction::kStateDone) continue;
        try {
            action->Execute(&info, &script);
        } catch (Win32Error& e) {
            std::string text;
            action->ErrorText(text);
            // The step number counts from 1, as in the progress record, so a failure at index 2 is
            // reported as step 3.
            PatcherError pe(PatcherError::kStepFailed, action->GetWin32Error(), StrPrintf("%d", static_cast<int>(i + 1)), text);
            pe.AddText(e.DescribeText());
            throw pe;
        }
    }
}

void CPatchProcedure::StartProgram(const CPatchInfo& info) {
    // Without a program path there is nothing to start, and the run still counts as successful.
    if (info.m_sProgramPath.empty()) return;
    std::string program;
    try {
        // The program path obeys the same rule as the script's names: one that leaves the working
        // directory is refused.
        program = m_patch.GetFullPath(info.m_sProgramPath);
    } catch (Win32Error& e) {
        e.AddText(StrPrintf("while creating process %s %s.", info.m_sProgramPath.c_str(), info.m_sCommandLine.c_str()));
        throw;
    }
    std::vector<std::string> argv = SplitCommandLine(info.m_sCommandLine);
    // The first word of the command line serves as argv[0]; when there are no words, the program's
    // full path takes that place.
    if (argv.empty()) argv.push_back(program);
    plat::SpawnResult r = plat::SpawnDetached(program, argv, m_patch.WorkingDirectory());
    // A missing pid means that the process was not started, and os_error then holds the reason.
    if (!r.pid) {
        Win32Error e(r.os_error, info.m_sProgramPath + " " + info.m_sCommandLine);
        e.AddText(StrPrintf("while creating process %s %s.", info.m_sProgramPath.c_str(), info.m_sCommandLine.c_str()));
        throw e;
    }
}
