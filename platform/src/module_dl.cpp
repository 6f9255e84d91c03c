// Module lookup with dladdr, loading with dlopen (see plat/module.h).
#include "plat/module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace plat {

std::string ModuleFolderOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::string path = info.dli_fname;
    // A program's own name may come back relative to the directory it was started from.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void* LoadModule(const std::string& path, std::string* error) {
    dlerror();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        const char* why = dlerror();
        *error = why ? why : "cannot load " + path;
    }
    return module;
}

void* FindModuleSymbol(void* module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

}  // namespace plat
