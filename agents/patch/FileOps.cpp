/*
 * Moves and deletes files, and records what cannot be done now as requests in the [Rename] section
 * of WinInit.ini. MoveFileOrDefer tries the operation at once and stores a request when that
 * fails. RunDeferredFileOperations reads the requests back, performs them and keeps those that
 * fail again. The ini file is the only link between the two, so both must agree on its line
 * format: target, '=', existing file.
 */
#include "FileOps.h"

#include "Errors.h"

#include <plat/fsops.h>

#include <cerrno>
#include <vector>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

const char kRenameHeader[] = "[Rename]\r\n";

// Returns an empty text for an empty file and for a failure alike, so callers must look at error.
// A read that fails halfway drops what was already read.
std::string ReadWhole(const std::string& path, int& error) {
    plat::RandomAccessFile f;
    error = f.Open(path, plat::RandomAccessFile::Mode::Read);
    if (error) return {};
    std::string out;
    std::vector<std::uint8_t> buf(1 << 14);
    for (;;) {
        std::int64_t n = f.Read(buf);
        if (n < 0) {
            error = f.LastError();
            return {};
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
    return out;
}

// Writes beside the file and renames over it, so that a crash leaves the old or the new text.
int WriteWhole(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    plat::RandomAccessFile f;
    if (int e = f.Open(temp, plat::RandomAccessFile::Mode::CreateTruncate)) return e;
    if (int e = f.Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        return e;
    // Synced before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    if (int e = f.Sync()) return e;
    f.Close();
    return plat::ReplaceFile(temp, path);
}

// A request may be carried out by a later run with another current directory, so relative names
// are made absolute when it is recorded.
std::string MakeFull(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    int error = 0;
    std::string cwd = plat::CurrentDirectory(&error);
    if (error) throw Win32Error(error, "while getting current directory");
    return cwd + "/" + name;
}

}  // namespace

void CreateDirectoryPath(const std::string& name) {
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::size_t start = 0;
    std::size_t colon = path.find(':');
    // Skips the root, which cannot be created: in c:/x/y the scan starts at index 3, so the first
    // folder tried is c:/x.
    if (colon != std::string::npos) start = colon + 2;
    else if (!path.empty() && IsSeparator(path[0])) start = 1;
    for (std::size_t i = start; i < path.size(); ++i) {
        if (!IsSeparator(path[i])) continue;
        std::string folder = path.substr(0, i);
        if (folder.empty() || plat::DirectoryExists(folder)) continue;
        if (int e = plat::MakeDirectory(folder))
            throw Win32Error(e, StrPrintf("Cannot Create Directory \"%s\" in \"%s\"", folder.c_str(), path.c_str()));
    }
}

// A missing file counts as success, so true means that nothing is left at the path.
bool DeleteFileIfPresent(const std::string& path) {
    if (!plat::FileExists(path)) return true;
    plat::MakeWritable(path);
    return plat::RemoveFile(path) == 0;
}

// Returns false when the work was done now and true when it was put off. An empty target asks for
// existing to be deleted.
bool MoveFileOrDefer(const std::string& existing, const std::string& target) {
    if (!target.empty()) {
        // Nothing to move is an error now, not a request for the next start.
        if (!plat::FileExists(existing)) throw Win32Error(ENOENT, StrPrintf("File Name: %s", existing.c_str()));
        plat::MakeWritable(target);
        CreateDirectoryPath(target);
        if (plat::ReplaceFile(existing, target) == 0) return false;
        // Second try with the old target out of the way.
        if (DeleteFileIfPresent(target) && plat::ReplaceFile(existing, target) == 0) return false;
    } else if (DeleteFileIfPresent(existing)) {
        return false;
    }
    // No delayed-move facility exists here, so the request goes into WinInit.ini directly.
    RememberDeferredOperation(MakeFull(existing), target.empty() ? std::string() : MakeFull(target));
    return true;
}

std::string DeferredOperationsDirectory() { return plat::ConfigHome() + "/HollowFair"; }

void RememberDeferredOperation(const std::string& existing, const std::string& target) {
    std::string dir = DeferredOperationsDirectory();
    CreateDirectoryPath(dir + "/");
    std::string path = dir + "/WinInit.ini";
    std::string line = (target.empty() ? std::string("NUL") : target) + "=" + existing + "\r\n";
    int error = 0;
    std::string text = ReadWhole(path, error);
    // A missing file is just an empty list. Other errors must stop here, because the write below
    // would replace requests that could not be read.
    if (error && error != ENOENT) throw Win32Error(error, StrPrintf("File Name: %s", path.c_str()));
    std::size_t at = text.find(kRenameHeader);
    if (at != std::string::npos) {
        // The new line goes directly under the header, so the latest request runs first: with
        // NUL=/a stored, adding /b gives NUL=/b and then NUL=/a. The - 1 leaves out the array's
        // terminating zero.
        text.insert(at + sizeof kRenameHeader - 1, line);
    } else {
        text += kRenameHeader;
        text += line;
    }
    if (int e = WriteWhole(path, text)) throw Win32Error(e, StrPrintf("File Name: %s", path.c_str()));
}

// Returns the text without the requests that succeeded. Failed ones keep their order, lines
// without '=' are dropped, other sections stay as they are, and the header goes too when no
// request is kept.
std::string RunDeferredRequests(const std::string& text, const DeferredAction& perform, int& done) {
    done = 0;
    std::size_t at = text.find(kRenameHeader);
    if (at == std::string::npos) return text;
    std::size_t body = at + sizeof kRenameHeader - 1;
    // The section ends where the next one starts: at the first line that begins with '[', which
    // may be the very line after the header (the search starts at the header's own line end).
    std::size_t end = text.find("\r\n[", body - 2);
    // Steps over the line end to the '['. For "[Rename]\r\n[X]" body is 10 and the search from 8
    // matches at 8, so end is 10 and the loop does not run.
    end = end == std::string::npos ? text.size() : end + 2;

    std::string kept;
    std::size_t pos = body;
    while (pos < end) {
        std::size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos || eol > end) eol = end;
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 2;
        // Split at the first '=', so the existing file's name may contain one but the target's may
        // not.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (perform(line.substr(0, eq), line.substr(eq + 1))) ++done;
        else kept += line + "\r\n";
    }
    std::string rest = text.substr(0, at);
    if (!kept.empty()) rest += kRenameHeader + kept;
    rest += text.substr(end < text.size() ? end : text.size());
    return rest;
}

// The count includes requests whose source file is gone. The list is rewritten only after the
// requests were performed, so after an interruption they are read again, and a file already moved
// then counts as done.
int RunDeferredFileOperations() {
    std::string path = DeferredOperationsDirectory() + "/WinInit.ini";
    int error = 0;
    std::string text = ReadWhole(path, error);
    if (error) return 0;
    if (text.find(kRenameHeader) == std::string::npos) return 0;
    int done = 0;
    std::string rest = RunDeferredRequests(text, [](const std::string& target, const std::string& existing) {
        if (!plat::FileExists(existing)) return true;  // nothing left to do
        if (target == "NUL") return DeleteFileIfPresent(existing);
        plat::MakeWritable(target);
        return plat::ReplaceFile(existing, target) == 0;
    }, done);
    // Nothing is left in any section, so the file itself can go.
    if (rest.empty()) plat::RemoveFile(path);
    else WriteWhole(path, rest);
    return done;
}
