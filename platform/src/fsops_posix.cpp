// File-system operations for installers and updaters (see plat/fsops.h).
#include "plat/fsops.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace plat {

RandomAccessFile::~RandomAccessFile() { Close(); }

// The source gives up its descriptor; otherwise both destructors would close the same one.
RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : fd_(other.fd_), last_error_(other.last_error_) {
    other.fd_ = -1;
}

// Closes the descriptor held so far before taking the other, so it does not leak. Without the self
// check, an object assigned to itself would close its own file.
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        last_error_ = other.last_error_;
        other.fd_ = -1;
    }
    return *this;
}

// Closes a file that is still open, then returns 0 or the errno value, which is also kept in
// last_error_. New files get mode 0644 less the umask.
int RandomAccessFile::Open(const std::string& path, Mode mode) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::CreateOrOpen: flags |= O_RDWR | O_CREAT; break;
        case Mode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    do {
        fd_ = ::open(path.c_str(), flags, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return last_error_ = errno;
    struct stat st {};
    // A read-only open of a directory succeeds, so it is refused here.
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        Close();
        return last_error_ = EISDIR;
    }
    return last_error_ = 0;
}

// Setting fd_ to -1 makes a second Close do nothing, which the destructor, Open and the move
// assignment rely on.
void RandomAccessFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Does a single read at the current file position, so it may return less than asked before the end
// of the file. 0 means end of file (or an empty buffer), -1 an error kept in last_error_.
std::int64_t RandomAccessFile::Read(std::span<std::uint8_t> out) {
    for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        last_error_ = errno;
        return -1;
    }
}

// Unlike Read, this loops until the buffer is full or the file ends, so a short count means end of
// file: 100 bytes asked at offset 950 of a 1000-byte file return 50. pread leaves the position
// used by Read and Write alone.
std::int64_t RandomAccessFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            last_error_ = errno;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// Repeats short writes until all data is out. On an error, the part already written stays and the
// file position has moved past it.
int RandomAccessFile::Write(std::span<const std::uint8_t> data) {
    std::size_t put = 0;
    while (put < data.size()) {
        ssize_t n = ::write(fd_, data.data() + put, data.size() - put);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error_ = errno;
        }
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

// Like Write, but at a given offset and without moving the file position.
int RandomAccessFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    std::size_t put = 0;
    while (put < data.size()) {
        ssize_t n = ::pwrite(fd_, data.data() + put, data.size() - put, static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error_ = errno;
        }
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

// A position past the end is accepted; a later write there leaves a gap that reads as zeros.
int RandomAccessFile::Seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error_ = errno;
    return 0;
}

// Can also grow the file, with the new part reading as zeros. The file position does not move.
int RandomAccessFile::Truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return last_error_ = errno;
    return 0;
}

int RandomAccessFile::Sync() {
    if (::fsync(fd_) != 0) return last_error_ = errno;
    return 0;
}

// A failure here does not touch last_error_, as the method is const.
std::optional<std::uint64_t> RandomAccessFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return 0;
    // Saved first, since the stat inside DirectoryExists may change errno. A folder that is
    // already there counts as success, while a plain file of that name still gives EEXIST.
    int e = errno;
    if (e == EEXIST && DirectoryExists(path)) return 0;
    return e;
}

int RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int MakeWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (st.st_mode & S_IWUSR) return 0;
    // The mask drops the file type bits and keeps the permissions: mode 0100444 becomes 0444, then
    // 0644 with the owner's write bit.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : errno;
}

namespace {

// Syncs before returning, so that ReplaceFile renames a copy whose content has been flushed. The
// permissions of the source are not carried over.
int copy_file(const std::string& from, const std::string& to) {
    RandomAccessFile in, out;
    if (int e = in.Open(from, RandomAccessFile::Mode::Read)) return e;
    if (int e = out.Open(to, RandomAccessFile::Mode::CreateTruncate)) return e;
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        std::int64_t n = in.Read(buf);
        if (n < 0) return in.LastError();
        if (n == 0) break;
        if (int e = out.Write(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)))) return e;
    }
    return out.Sync();
}

}  // namespace

int ReplaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    int e = errno;
    if (e != EXDEV) return e;
    // Another file system: copy beside the target, then swap it in, so that the target is never
    // seen half written.
    std::string temp = to + ".part-replace";
    if (int c = copy_file(from, temp)) {
        ::unlink(temp.c_str());
        return c;
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        int r = errno;
        ::unlink(temp.c_str());
        return r;
    }
    ::unlink(from.c_str());
    // The target is already in place here, so failing to remove the source is not reported as an
    // error.
    return 0;
}

FreeSpaceResult FreeDiskSpace(const std::string& path) {
    FreeSpaceResult r;
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        r.os_error = errno;
        return r;
    }
    // Both factors are widened before multiplying: 1048576 blocks of 4096 bytes make 4294967296,
    // which no longer fits 32 bits. f_bavail leaves out blocks reserved for privileged users.
    r.bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return r;
}

// Returns an empty string on failure. The error pointer may be null; otherwise it is written in
// both cases, with 0 on success.
std::string CurrentDirectory(int* error) {
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) {
        if (error) *error = errno;
        return {};
    }
    if (error) *error = 0;
    return buf.data();
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and the choice falls to HOME, then to /tmp.
    if (xdg && *xdg == '/') return AbsoluteDirectory(xdg);
    const char* home = std::getenv("HOME");
    return AbsoluteDirectory(std::string(home && *home ? home : "/tmp") + "/.config");
}

namespace {

// Both separators split and empty parts vanish: `a//b\c/` gives a, b, c.
std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

bool exists_nofollow(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring ASCII letter case, if exactly one does.
std::optional<std::string> find_case_insensitive(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    int matches = 0;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            ++matches;
        }
    }
    ::closedir(d);
    // Two entries that differ just in case are ambiguous, so neither is picked and ConfinePath
    // keeps the name as given.
    if (matches != 1) return std::nullopt;
    return found;
}

// The separator check matters: `/opt/app2` begins with `/opt/app` but is not inside it. Apart from
// "/", base must have no trailing slash.
bool inside(const std::string& path, const std::string& base) {
    if (base == "/") return true;
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            path[base.size()] == '/');
}

}  // namespace

// Works on the text alone: the folder need not exist and links are not resolved. `/a/./b/../c`
// gives `/a/c`, and a `..` at the root is dropped.
std::string AbsoluteDirectory(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    if (p.empty() || p[0] != '/') p = CurrentDirectory() + "/" + p;
    std::vector<std::string> out;
    for (auto& part : split_components(p)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    std::string r;
    for (auto& part : out) r += "/" + part;
    return r.empty() ? "/" : r;
}

// Turns a relative name into a path below base, or nullopt. The name is first checked as text,
// then matched to the case on disk, and last the existing part is resolved through its links and
// compared with the resolved base.
std::optional<std::string> ConfinePath(const std::string& base, const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    if (name.find(':') != std::string::npos) return std::nullopt;
    // System calls stop at a null byte, so the name checked would differ from the name used.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    auto parts = split_components(name);
    if (parts.empty()) return std::nullopt;
    for (auto& part : parts) {
        // Refused even where it would stay inside, as in `a/../b`.
        if (part == "..") return std::nullopt;
    }
    std::string root = AbsoluteDirectory(base);
    // The root folder is held as an empty string so that joining does not produce `//`.
    std::string path = root == "/" ? "" : root;
    for (auto& part : parts) {
        if (part == ".") continue;
        std::string next = path + "/" + part;
        if (!exists_nofollow(next)) {
            if (auto alt = find_case_insensitive(path.empty() ? "/" : path, part)) next = path + "/" + *alt;
        }
        path = next;
    }
    if (path.empty()) path = "/";
    // Symbolic links may not lead out of the base: resolve the longest existing prefix.
    char real_root[PATH_MAX];
    // realpath needs an existing path, so a base that is not there yet gives nullopt.
    if (!::realpath(root.c_str(), real_root)) return std::nullopt;
    std::string probe = path;
    std::string rest;
    // With base `/opt/app`, name `data/new/x.bin` and only `data` present, probe shrinks to
    // `/opt/app/data`. The missing parts cannot be links, so resolving what remains is enough.
    while (!probe.empty() && !exists_nofollow(probe)) {
        auto slash = probe.rfind('/');
        if (slash == std::string::npos) break;
        rest = probe.substr(slash) + rest;
        probe = probe.substr(0, slash);
    }
    char real_probe[PATH_MAX];
    if (probe.empty()) probe = "/";
    if (!::realpath(probe.c_str(), real_probe)) {
        // A dangling link: where it points cannot be checked, so it is refused.
        return std::nullopt;
    }
    // Both sides are resolved, so a base that is itself reached through a link still matches.
    if (!inside(real_probe, real_root)) return std::nullopt;
    char last = name.back();
    if (last == '/' || last == '\\') path += "/";
    return path;
}

}  // namespace plat
