// Settings store: the registry stand-in kept in one text file.
//
// File format (bytes; anything of 0x80 and above is written as it is, i.e. CP949):
//   [KEY\PATH]              a key
//   name="text"             a string value: the bytes of text followed by a NUL
//   name=raw:"bytes"        a value of exactly these bytes
// Control bytes, '%', '"', '=', '[' and ']' inside keys, names and values are written %XX.
// Lines starting with '#' and lines that parse as nothing are ignored.
#include "plat/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace plat::settings {
namespace {

constexpr const char kFileName[] = "registry.txt";
constexpr const char kLockName[] = "registry.lock";

struct Value {
    std::string name;
    // Holds the terminating NUL too when there is one; Format picks the quoted or the raw form
    // from that last byte.
    std::string bytes;
};

struct Key {
    std::string path;
    std::vector<Value> values;
};

using Store = std::vector<Key>;

// Folds ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), and bytes of 0x80 and
// above stay as they are.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// "a\\b" is `key` itself or one of its subkeys.
bool IsSameOrBelow(std::string_view path, std::string_view key) {
    if (path.size() < key.size()) return false;
    if (!SameText(path.substr(0, key.size()), key)) return false;
    // The byte after the prefix must be a separator, otherwise "a\bc" would count as lying below
    // "a\b".
    return path.size() == key.size() || path[key.size()] == '\\';
}

// Trims separators at both ends; refuses empty paths and empty components.
std::optional<std::string> NormalKey(std::string_view key) {
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    // Outer separators are gone by now, so two in a row can only mean an empty component in the
    // middle.
    if (key.empty() || key.find("\\\\") != std::string_view::npos) return std::nullopt;
    return std::string(key);
}

// The set covers the bytes that give a line its structure, so an escaped name cannot end its line
// or be split at a '='. The parameter is unsigned because with a signed char the bytes from 0x80
// up would be negative and pass the < 0x20 test.
bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '=' || c == '[' || c == ']';
}

std::string Escape(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Going through unsigned char keeps c >> 4 within 0 to 15 as a table index. '=' is 0x3D, so it
    // comes out as "%3D".
    for (unsigned char c : s) {
        if (NeedsEscape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two more characters after the '%'. A cut-off or non-hex one is kept
        // literally: "%3D" gives '=', while "%3" and "%zz" stay as written.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::optional<std::string> Quoted(std::string_view s) {
    // The length test comes first so that a lone quote is not taken as both the opening and the
    // closing one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
    return Unescape(s.substr(1, s.size() - 2));
}

// Reads line by line, and each value goes to the key added last. A damaged line is skipped rather
// than failing the whole load, so the result may be empty but there is no error to report.
Store Parse(const std::string& text) {
    Store store;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Accepts files saved with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // The two brackets differ, so a line passing this test has at least two characters and the
        // substr length below cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            auto key = NormalKey(Unescape(line.substr(1, line.size() - 2)));
            if (key) store.push_back(Key{*key, {}});
            continue;
        }
        // The first '=' is the separator, since Escape writes one inside a name as %3D. A value
        // line before the first key has no owner and is dropped.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || store.empty()) continue;
        std::string name = Unescape(line.substr(0, eq));
        std::string_view rest = line.substr(eq + 1);
        std::optional<std::string> bytes;
        if (rest.substr(0, 4) == "raw:") {
            bytes = Quoted(rest.substr(4));
        } else if ((bytes = Quoted(rest))) {
            // Puts back the terminator that Format leaves out of the quoted form.
            bytes->push_back('\0');
        }
        if (bytes) store.back().values.push_back(Value{std::move(name), std::move(*bytes)});
    }
    return store;
}

std::string Format(const Store& store) {
    // Starts with '#', so Parse skips it when the file is read back.
    std::string out = "# Settings of the HollowFair client (registry stand-in). name=\"text\" is a "
                      "terminated string, name=raw:\"...\" exact bytes, %XX an escaped byte.\n";
    for (const Key& key : store) {
        out += '[' + Escape(key.path) + "]\n";
        for (const Value& v : key.values) {
            out += Escape(v.name) + '=';
            const std::string& b = v.bytes;
            // Only the last NUL is implied by the quoted form; earlier ones are written as %00.
            // The bytes "ab" plus NUL become "ab" in quotes, "ab" without a NUL becomes raw:"ab",
            // and an empty value becomes raw:"".
            if (!b.empty() && b.back() == '\0') {
                out += '"' + Escape(std::string_view(b).substr(0, b.size() - 1)) + "\"\n";
            } else {
                out += "raw:\"" + Escape(b) + "\"\n";
            }
        }
    }
    return out;
}

std::string DirPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as it would move the store with the working
    // directory. The fallback is .config under HOME, or under the current directory when HOME is
    // unset or empty.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/HollowFair";
}

bool MakeDirs(const std::string& path) {
    // Creates each prefix in turn, parents first: "/a/b" makes "/a" and then "/a/b". Starting at 1
    // avoids a mkdir on the empty string before a leading slash.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Holds the store's lock file for one read or one read-modify-write.
class Lock {
public:
    // With create false nothing is made on disk, so a read before the first write leaves no
    // traces; fd_ then stays -1 and held() is false.
    Lock(bool exclusive, bool create) {
        std::string dir = DirPath();
        if (create && !MakeDirs(dir)) return;
        // The lock is on a file of its own because Save replaces the data file by rename; a flock
        // on the data file would stay with the replaced one and no longer exclude newcomers.
        fd_ = ::open((dir + "/" + kLockName).c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~Lock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

Store Load() {
    std::string text;
    int fd = ::open((DirPath() + "/" + kFileName).c_str(), O_RDONLY | O_CLOEXEC);
    // A store that does not exist yet reads as an empty one.
    if (fd < 0) return {};
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return Parse(text);
}

// Writes a temporary file beside the store and renames it over the old one, so a reader finds
// either the old content or the new, never half of it. Being in the same directory keeps the
// rename within one file system.
bool Save(const Store& store) {
    std::string path = DirPath() + "/" + kFileName;
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = Format(store);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // write may take fewer bytes than offered; the loop carries on from where it stopped.
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that the new name does not point to content that
    // has not reached the disk.
    bool ok = done == text.size() && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even when the write has already failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

// A key also exists when only a subkey is listed: with "a\b\c" in the store, "a\b" exists although
// Find gives null for it.
bool Exists(const Store& store, std::string_view key) {
    for (const Key& k : store) {
        if (IsSameOrBelow(k.path, key)) return true;
    }
    return false;
}

// The pointer goes into the store's vector, so adding or erasing keys makes it invalid.
Key* Find(Store& store, std::string_view key) {
    for (Key& k : store) {
        if (SameText(k.path, key)) return &k;
    }
    return nullptr;
}

// Runs `change` on the store under the exclusive lock and saves when it reports a change.
template <typename F>
bool Modify(F change) {
    // Taken before Load and held until after Save, so that two processes cannot both read the old
    // store and then overwrite each other's change.
    Lock lock(true, true);
    if (!lock.held()) return false;
    Store store = Load();
    bool changed = false;
    bool result = change(store, changed);
    // Without a change the file is left untouched. A failed save overrides whatever result the
    // change reported.
    if (changed && !Save(store)) return false;
    return result;
}

}  // namespace

std::string ConfigDirectory() { return DirPath(); }

std::string StorePath() { return DirPath() + "/" + kFileName; }

bool KeyExists(std::string_view key) {
    auto k = NormalKey(key);
    if (!k) return false;
    // Shared, so readers do not block one another but do wait for a writer in Modify.
    Lock lock(false, false);
    return Exists(Load(), *k);
}

bool CreateKey(std::string_view key) {
    auto k = NormalKey(key);
    if (!k) return false;
    return Modify([&](Store& store, bool& changed) {
        // Looks for the key's own entry, not Exists, so a key known only through its subkeys gets
        // a line of its own. An existing key counts as success without a save.
        if (!Find(store, *k)) {
            store.push_back(Key{*k, {}});
            changed = true;
        }
        return true;
    });
}

bool DeleteKey(std::string_view key) {
    auto k = NormalKey(key);
    if (!k) return false;
    return Modify([&](Store& store, bool& changed) {
        size_t before = store.size();
        // Takes the subkeys along; a listed one left behind would keep the deleted key alive for
        // Exists.
        std::erase_if(store, [&](const Key& x) { return IsSameOrBelow(x.path, *k); });
        changed = store.size() != before;
        return changed;
    });
}

std::optional<std::string> ReadValue(std::string_view key, std::string_view name) {
    auto k = NormalKey(key);
    if (!k) return std::nullopt;
    Lock lock(false, false);
    Store store = Load();
    Key* found = Find(store, *k);
    if (!found) return std::nullopt;
    for (Value& v : found->values) {
        // Moving the bytes out is fine because the store is a local copy that ends with this call.
        if (SameText(v.name, name)) return std::move(v.bytes);
    }
    return std::nullopt;
}

bool WriteValue(std::string_view key, std::string_view name, std::string_view bytes) {
    auto k = NormalKey(key);
    if (!k) return false;
    return Modify([&](Store& store, bool& changed) {
        // Writing does not create a new key: the key must be listed or have a listed subkey,
        // otherwise the call fails.
        if (!Exists(store, *k)) return false;
        Key* found = Find(store, *k);
        if (!found) {
            store.push_back(Key{*k, {}});
            // Fetched after push_back, which may have moved the vector's elements.
            found = &store.back();
        }
        changed = true;
        for (Value& v : found->values) {
            if (SameText(v.name, name)) {
                // Replaces the bytes only; the name keeps the spelling it was first stored with.
                v.bytes.assign(bytes);
                return true;
            }
        }
        found->values.push_back(Value{std::string(name), std::string(bytes)});
        return true;
    });
}

bool DeleteValue(std::string_view key, std::string_view name) {
    auto k = NormalKey(key);
    if (!k) return false;
    return Modify([&](Store& store, bool& changed) {
        Key* found = Find(store, *k);
        if (!found) return false;
        // Erases every value whose name matches without regard to case, including duplicates from
        // a file edited by hand.
        changed = std::erase_if(found->values, [&](const Value& v) { return SameText(v.name, name); }) > 0;
        return changed;
    });
}

std::optional<std::string> ReadString(std::string_view key, std::string_view name) {
    auto bytes = ReadValue(key, name);
    if (bytes) {
        // Cuts at the first NUL, so text after an embedded one is not returned; a value without a
        // NUL comes back whole.
        size_t nul = bytes->find('\0');
        if (nul != std::string::npos) bytes->resize(nul);
    }
    return bytes;
}

bool WriteString(std::string_view key, std::string_view name, std::string_view text) {
    std::string bytes(text);
    // The terminator makes Format store the value in the readable quoted form.
    bytes.push_back('\0');
    return WriteValue(key, name, bytes);
}

}  // namespace plat::settings
