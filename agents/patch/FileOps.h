// Folder creation, file deletion and file replacement for the patch agent.
//
// Paths are full native paths (as GetFullPath gives them). A replacement that the file system
// refuses now is remembered in the "[Rename]" section of "WinInit.ini" in the configuration
// folder and carried out by RunDeferredFileOperations at the start of the next patch run.
#pragma once

#include <functional>
#include <string>

// Creates every missing folder of the path: the text before each separator names a folder, so
// a path that ends with a separator also gets its last folder. Throws Win32Error.
void CreateDirectoryPath(const std::string& path);

// True when no file of the name exists or it was deleted.
bool DeleteFileIfPresent(const std::string& path);

// Moves `existing` to `target`, replacing it, or deletes `existing` when `target` is empty.
// False when done at once, true when deferred. Throws Win32Error.
bool MoveFileOrDefer(const std::string& existing, const std::string& target);

// Folder that holds "WinInit.ini" (stands in for the Windows directory).
std::string DeferredOperationsDirectory();

// Adds one deferred request ("NUL" as target for a deletion) to "WinInit.ini": the line goes
// right after the "[Rename]" header, which is appended when missing. Throws Win32Error.
void RememberDeferredOperation(const std::string& existing, const std::string& target);

// Carries out the remembered requests in file order; requests that still cannot be done stay
// for the next time. Returns the number done.
int RunDeferredFileOperations();

// One remembered request (target, "NUL" for a deletion; existing file): true when it is done
// or nothing is left to do.
using DeferredAction = std::function<bool(const std::string& target, const std::string& existing)>;
// The reading of "WinInit.ini" behind RunDeferredFileOperations: runs `perform` on each request
// of the text's "[Rename]" section in file order and gives the text the file keeps afterwards
// (empty: the file goes); `done` receives the number done.
std::string RunDeferredRequests(const std::string& text, const DeferredAction& perform, int& done);
