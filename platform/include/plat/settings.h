// Settings: the stand-in for the registry.
//
// One key/value file, <config dir>/registry.txt, where the config dir is
// $XDG_CONFIG_HOME/HollowFair (or ~/.config/HollowFair). Keys are paths with "\\" separators
// ("SOFTWARE\\Wendmoor\\HollowFair\\Vy"); keys and value names compare without regard to ASCII
// case and keep the spelling they were created with, as the registry does. A key exists once it
// (or one of its subkeys) was created, whether or not it holds values.
//
// A value is a byte string. A string value (the registry's REG_SZ) is stored with its
// terminating NUL as its last byte, so a reader can tell a terminated value from one that is
// not, as registry callers do. Every call reads the file afresh and every change rewrites it
// atomically under a lock, so several processes may share it and a value survives a restart.
// Nothing here throws; failures are false / std::nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat::settings {

// The configuration directory (created on first write) and the file inside it.
std::string ConfigDirectory();
std::string StorePath();

bool KeyExists(std::string_view key);
// Creates the key and, implicitly, its parents. True when the key exists afterwards.
bool CreateKey(std::string_view key);
// Removes the key, its subkeys and their values. True when something was removed.
bool DeleteKey(std::string_view key);

// Raw bytes of a value; nullopt when the key or the value does not exist.
std::optional<std::string> ReadValue(std::string_view key, std::string_view name);
// Fails (false) when the key does not exist: writing needs an open key.
bool WriteValue(std::string_view key, std::string_view name, std::string_view bytes);
bool DeleteValue(std::string_view key, std::string_view name);

// String values: written with a terminating NUL; read up to the first NUL (a value without one
// is returned whole).
std::optional<std::string> ReadString(std::string_view key, std::string_view name);
bool WriteString(std::string_view key, std::string_view name, std::string_view text);

}  // namespace plat::settings
