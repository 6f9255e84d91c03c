// One patch run: patch information, resume or server choice and script download, disk space,
// the actions, clean-up and the final program. Every phase adds its line to an error and stores
// the description as the patch object's last error before passing it on.
#pragma once

#include <memory>
#include <string>

class CPatch;
class CPatchInfo;
class CPatchScript;

class CPatchProcedure {
public:
    explicit CPatchProcedure(CPatch& patch) : m_patch(patch) {}

    // Throws an Error when the run fails (its description is already the last error).
    void Run();

    // Deletes "Patch\Info" and "Patch\Script" and removes the "Patch" folder.
    void RemovePatchFiles();

private:
    void ChooseServer(CPatchInfo& info);
    std::unique_ptr<CPatchScript> DownloadScript(CPatchInfo& info);
    void CheckDiskSpace(CPatchScript& script);
    void DoActions(CPatchInfo& info, CPatchScript& script);
    void StartProgram(const CPatchInfo& info);

    CPatch& m_patch;
};
