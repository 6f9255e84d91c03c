// File-system operations for installers and updaters: open files with positions, free space,
// folders, attribute changes, replacement of files, and confinement of outside names to a base
// folder.
//
// Paths here are native ("/"-separated). Functions return 0 or an errno value, or an optional,
// and never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plat {

class RandomAccessFile {
public:
    enum class Mode {
        Read,           // existing file, read only
        ReadWrite,      // existing file, read and write
        CreateOrOpen,   // read and write; created when missing, kept when present
        CreateTruncate  // read and write; created when missing, emptied when present
    };

    RandomAccessFile() = default;
    ~RandomAccessFile();
    RandomAccessFile(RandomAccessFile&& other) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // 0 or errno.
    int Open(const std::string& path, Mode mode);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Bytes read (0 at the end), or -1 with LastError() set.
    std::int64_t Read(std::span<std::uint8_t> out);
    // Reads at an absolute offset without moving the position.
    std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);
    // Writes everything or fails; 0 or errno.
    int Write(std::span<const std::uint8_t> data);
    // Writes everything at an absolute offset without moving the position; 0 or errno.
    int WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Sets the last write (and access) time of the open file (FILETIME units); 0 or errno.
    int SetWriteTime(std::uint64_t fileTime);
    int Seek(std::uint64_t offset);
    int Truncate(std::uint64_t size);
    int Sync();
    std::optional<std::uint64_t> Size() const;
    int LastError() const { return last_error_; }

private:
    int fd_ = -1;
    int last_error_ = 0;
};

bool FileExists(const std::string& path);       // a regular file
bool DirectoryExists(const std::string& path);

// 0 when the folder exists afterwards (created now or before), else errno.
int MakeDirectory(const std::string& path);
// 0 or errno; an empty folder only.
int RemoveDirectory(const std::string& path);
// 0 or errno (ENOENT when there was nothing to remove).
int RemoveFile(const std::string& path);
// Gives the owner write permission (the "read-only" attribute cleared). 0 or errno.
int MakeWritable(const std::string& path);

// Replaces `to` with `from` in one step where the file system allows it (rename); across file
// systems the data is copied next to the target first and renamed over it. A target that is in
// use by a running program is replaced all the same (it keeps its old contents open). 0 or errno.
int ReplaceFile(const std::string& from, const std::string& to);

// Bytes that the calling user may still write on the file system that holds `path`.
struct FreeSpaceResult {
    std::optional<std::uint64_t> bytes;
    int os_error = 0;
};
FreeSpaceResult FreeDiskSpace(const std::string& path);

// The process's current directory ("" with errno in *error when it cannot be had).
std::string CurrentDirectory(int* error = nullptr);

// The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config), without a final "/".
std::string ConfigHome();

// Joins `name`, a relative name from outside (a script, a list, a peer; "\\" or "/" separated),
// to `base` (an absolute folder). Refuses (nullopt) an absolute name, a drive ("C:"), any ".."
// component and a name that reaches outside `base` through a symbolic link. Where a component is
// missing in exactly that case but present in another letter case, the existing one is used.
// A name that ends with a separator keeps its final "/".
std::optional<std::string> ConfinePath(const std::string& base, const std::string& name);

// Lexically normalised absolute form of a directory: "." and ".." resolved, "\\" made "/",
// no final "/". A relative input is taken against the current directory.
std::string AbsoluteDirectory(const std::string& path);

}  // namespace plat
