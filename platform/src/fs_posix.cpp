/*
 * Reads, writes and queries whole files by path, accepting backslashes and wrong letter case. The
 * public calls that take a path send it through ResolvePath, which cleans the separators and, if
 * that exact name is absent, looks up the components on disk ignoring case; the result goes to the
 * system call. Nothing is cached, so a name is resolved afresh on each call. The read and write
 * paths save errno around close, so that the caller sees the error that stopped the work.
 */
#include "plat/fs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace plat {
namespace {

bool PathExists(const std::string& path) {
    // lstat does not follow links, so a dangling symbolic link counts as present and keeps its
    // name.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Finds `name` in folder `dir` ignoring ASCII case; the lexically smallest match wins so that the
// choice never depends on directory order.
bool FindCaseInsensitive(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
        // With `Readme` and `README` in the folder, a search for `readme` ends with `README`,
        // since 'E' sorts before 'e'.
        if (!any || found > e->d_name) found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

// write may accept fewer bytes than offered, so the loop advances by what was taken. After an
// error, the bytes already written stay in the file.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteWithFlags(std::string_view path, std::span<const std::uint8_t> data, int flags) {
    const std::string real = ResolvePath(path);
    const int fd = ::open(real.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, data.data(), data.size());
    const int saved = errno;
    // Some file systems report a delayed write error at close, so a failed close fails the whole
    // write. If WriteAll had already failed, its errno is restored instead.
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// `a\b//c` becomes `a/b/c`; a trailing slash stays.
std::string NormalizePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

// With `data/maps` on disk, `Data/Maps/new.txt` becomes `data/maps/new.txt`: the folders take
// their real names and the missing last part stays as given, so a new file lands in the existing
// folder.
std::string ResolvePath(std::string_view path) {
    const std::string norm = NormalizePath(path);
    if (norm.empty() || PathExists(norm)) return norm;

    std::string out;
    std::size_t pos = 0;
    if (norm[0] == '/') {
        out = "/";
        pos = 1;
    }
    bool matching = true;  // once a component is missing, the rest is kept as given
    // For a path with a trailing slash, pos reaches norm.size() once more; that empty component is
    // skipped.
    while (pos <= norm.size()) {
        std::size_t next = norm.find('/', pos);
        if (next == std::string::npos) next = norm.size();
        const std::string comp = norm.substr(pos, next - pos);
        const bool last = next == norm.size();
        if (!comp.empty()) {
            std::string candidate = out + comp;
            if (matching && comp != "." && comp != ".." && !PathExists(candidate)) {
                std::string found;
                const std::string dir = out.empty() ? "." : out;
                if (FindCaseInsensitive(dir, comp, found))
                    candidate = out + found;
                else
                    matching = false;
            }
            out = candidate;
            if (!last) out += '/';
        }
        pos = next + 1;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view path) {
    const std::string real = ResolvePath(path);
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = saved;
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    // The size is only a hint: reading goes on until end of file, which also covers files that
    // report size zero.
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    ::close(fd);
    return data;
}

std::optional<std::string> ReadTextFile(std::string_view path) {
    auto data = ReadFile(path);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

bool WriteFile(std::string_view path, std::span<const std::uint8_t> data) {
    return WriteWithFlags(path, data, O_TRUNC);
}

bool WriteFile(std::string_view path, std::string_view data) { return WriteFile(path, AsBytes(data)); }

bool AppendFile(std::string_view path, std::span<const std::uint8_t> data) {
    return WriteWithFlags(path, data, O_APPEND);
}

bool AppendFile(std::string_view path, std::string_view data) { return AppendFile(path, AsBytes(data)); }

bool Exists(std::string_view path) {
    struct stat st {};
    return stat(ResolvePath(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
    struct stat st {};
    return stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
    struct stat st {};
    if (stat(ResolvePath(path).c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool DeleteFile(std::string_view path) {
    const std::string real = ResolvePath(path);
    struct stat st {};
    // A symbolic link to a folder is not a folder to lstat, so the link itself is removed.
    if (lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(real.c_str()) == 0;
}

}  // namespace plat
