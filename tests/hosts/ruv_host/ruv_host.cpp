// A host of the patch agent, as an installer or launcher would be: places "Patch/Info", loads
// libRUV.so, sets the working directory, registers its window for the end notice, starts a
// patch run, shows the progress and acts on the end notice.
//
//   ruv_host INSTALL_DIR [--info FILE] [--lib PATH] [--timeout SECONDS]
//
// Output lines: "progress COUNT CURRENT KIND TOTAL DONE" whenever the record changes, then
// "notice CODE" and, after a failure, "error" followed by the last error text.
// Exit codes: 0 success, 1 failure, 3 the updater was started (the host must end now),
// 2 usage or loading errors, 4 time-out.
#include <plat/msg.h>
#include <plat/winmsg.h>

#include "RUV.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr std::uint32_t kPatchNotice = plat::WM_USER + 0x20;

struct RuvApi {
    decltype(&RUVInitilize) initialize;
    decltype(&RUVRegisterCallback) registerCallback;
    decltype(&RUVSetWorkingDirectory) setWorkingDirectory;
    decltype(&RUVStartPatch) startPatch;
    decltype(&RUVStopPatch) stopPatch;
    decltype(&RUVRetrieveProgressInfo) retrieveProgress;
    decltype(&RUVGetLastError) getLastError;
};

template <class F>
bool Find(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out) std::fprintf(stderr, "ruv_host: %s missing in the library\n", name);
    return out != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ruv_host INSTALL_DIR [--info FILE] [--lib PATH] [--timeout SECONDS]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::string install = argv[1];
    std::string info;
    // The library sits beside the program, as in an installation.
    std::error_code selfError;
    fs::path self = fs::read_symlink("/proc/self/exe", selfError);
    std::string lib = ((selfError ? fs::path(argv[0]) : self).parent_path() / "libRUV.so").string();
    int timeout = 60;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--info") info = argv[i + 1];
        else if (opt == "--lib") lib = argv[i + 1];
        else if (opt == "--timeout") timeout = std::atoi(argv[i + 1]);
    }

    if (!info.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(install) / "Patch", ec);
        fs::copy_file(info, fs::path(install) / "Patch" / "Info", fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "ruv_host: cannot place Patch/Info: %s\n", ec.message().c_str());
            return 2;
        }
    }

    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "ruv_host: %s\n", dlerror());
        return 2;
    }
    RuvApi api{};
    if (!Find(handle, "RUVInitilize", api.initialize) || !Find(handle, "RUVRegisterCallback", api.registerCallback) ||
        !Find(handle, "RUVSetWorkingDirectory", api.setWorkingDirectory) ||
        !Find(handle, "RUVStartPatch", api.startPatch) || !Find(handle, "RUVStopPatch", api.stopPatch) ||
        !Find(handle, "RUVRetrieveProgressInfo", api.retrieveProgress) ||
        !Find(handle, "RUVGetLastError", api.getLastError))
        return 2;

    if (!api.initialize()) return 2;
    plat::WindowHandle window = plat::CreateWindowHandle();
    api.setWorkingDirectory(install.c_str());
    api.registerCallback(window, kPatchNotice);
    if (!api.startPatch()) {
        std::fprintf(stderr, "ruv_host: the patch run did not start\n");
        return 2;
    }

    RUVProgressInfo last{-1, -1, -1, -1, -1};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        RUVProgressInfo p{};
        api.retrieveProgress(&p);
        if (std::memcmp(&p, &last, sizeof p) != 0) {
            std::printf("progress %d %d %d %d %d\n", p.nActionCount, p.nCurrentAction, p.nKind, p.nTotal, p.nDone);
            std::fflush(stdout);
            last = p;
        }
        plat::Message m;
        if (!plat::GetMessage(m, 20, window)) continue;
        if (m.message != kPatchNotice) continue;
        int code = static_cast<int>(m.wparam);
        std::printf("notice %d\n", code);
        if (code == 99) {
            // The updater is working on the installation: leave at once.
            std::fflush(stdout);
            return 3;
        }
        api.stopPatch();
        if (code == 1) {
            std::fflush(stdout);
            return 0;
        }
        char text[1024];
        api.getLastError(text);
        std::printf("error\n%s\n", text);
        std::fflush(stdout);
        return 1;
    }
    std::printf("timeout\n");
    return 4;
}
