// The loaded module (program or shared library) that holds a given address.
//
// A library that starts a companion program finds it in its own installation folder, never in
// the current directory or the search path.
#pragma once

#include <string>

namespace plat {

// The folder (no trailing "/") of the file of the module that contains `address`; empty when
// the address belongs to no loaded module.
std::string ModuleFolderOf(const void* address);

}  // namespace plat
