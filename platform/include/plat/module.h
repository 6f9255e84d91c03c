// Loaded modules (the program and its shared libraries): the one that holds a given address,
// and shared libraries loaded at run time.
//
// A library that starts a companion program finds it in its own installation folder, never in
// the current directory or the search path.
#pragma once

#include <string>

namespace plat {

// The folder (no trailing "/") of the file of the module that contains `address`; empty when
// the address belongs to no loaded module.
std::string ModuleFolderOf(const void* address);

// Loads a shared library (or finds it already loaded) and keeps it for the rest of the process.
// Null on failure, with the loader's reason in *error when error is not null.
void* LoadModule(const std::string& path, std::string* error = nullptr);
// An exported function or object of a loaded module; null when it has none of that name.
void* FindModuleSymbol(void* module, const char* name);

}  // namespace plat
