// A host of the download agent that does what the game client does: loads libLUM.so at run
// time, initialises it, adds the file servers, registers its window for the result message,
// starts it, requests files and reads the results from its message queue, then terminates it.
//
//   lum_host [--lib PATH] [--dir DIR] [--server ADDR]... [--wait-ms N] [--check-exports] FILE...
//
// --check-exports first drives the job exports on a job queued before the start (kind,
// name, priority, cancel) and prints "exports ok" when they answer as documented.
//
// Prints one line per result ("result <id> <0|1> <name>", name "?" for jobs it did not ask
// for, such as the list file's) and "done" when every requested file had its result. Exit
// status 0 then, 1 on a time-out, 2 on a usage or loading error.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LUM.h"
#include "plat/msg.h"

namespace {

constexpr std::uint32_t kResultMessage = 0x848;  // the game client's download-agent message
constexpr int kApplicationId = 90;
constexpr int kApplicationVersion = 1;

struct Lum {
    LUMInitializeFn initialize;
    LUMAddServerFn addServer;
    LUMRegisterCallbackMessageFn registerCallbackMessage;
    LUMStartFn start;
    LUMRequestFileFn requestFile;
    LUMRequestFileFn replaceFile;
    LUMRequestFileFn updateFile;
    LUMEnumJobFromJobIDFn enumJobFromJobId;
    LUMGetJobPriorityFn getJobPriority;
    LUMSetJobPriorityFn setJobPriority;
    LUMCancelJobFn cancelJob;
    LUMTerminateFn terminate;
};

template <class F>
bool Resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out) std::fprintf(stderr, "lum_host: %s missing\n", name);
    return out != nullptr;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: lum_host [--lib PATH] [--dir DIR] [--server ADDR]... [--wait-ms N] [--check-exports] "
                 "FILE...\n");
    return 2;
}

bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "lum_host: %s\n", what);
    return ok;
}

// Before LUMStart jobs only wait, so every answer is fixed.
bool CheckExports(const Lum& lum, plat::WindowHandle window) {
    const int update = lum.updateFile("u.pak", 5);
    const int replace = lum.replaceFile("r.pak", 1);
    char name[8] = "#######";
    bool ok = Check(update > 1 && replace > update, "ids");
    ok &= Check(lum.enumJobFromJobId(update, name, 1) == 2 && name[0] == '#', "enum with a 1-byte buffer");
    ok &= Check(lum.enumJobFromJobId(update, name, 3) == 2 && std::strcmp(name, "u.") == 0, "enum cut short");
    ok &= Check(lum.enumJobFromJobId(replace, name, sizeof name) == 1 && std::strcmp(name, "r.pak") == 0, "enum");
    ok &= Check(lum.enumJobFromJobId(99999, name, sizeof name) == 255, "enum of an unknown id");
    ok &= Check(lum.getJobPriority(update) == 5, "priority");
    ok &= Check(lum.setJobPriority(update, 6) == 0 && lum.getJobPriority(update) == 5, "priority 6 refused");
    ok &= Check(lum.setJobPriority(99999, 1) == 1, "priority of an unknown id");
    ok &= Check(lum.setJobPriority(update, 2) == 1 && lum.getJobPriority(update) == 2, "priority moved");
    ok &= Check(lum.requestFile("x", 6) == 0 && lum.requestFile("c:\\x", 0) == 0, "bad requests refused");
    ok &= Check(lum.cancelJob(update) == 1 && lum.cancelJob(replace) == 1 && lum.cancelJob(update) == 0, "cancel");
    ok &= Check(lum.getJobPriority(update) == -1, "priority of a cancelled job");
    int cancelled = 0;
    plat::Message m;
    while (plat::PeekMessage(m, window))
        if (m.message == kResultMessage && m.lparam == 1 &&
            (m.wparam == static_cast<plat::WParam>(update) || m.wparam == static_cast<plat::WParam>(replace)))
            ++cancelled;
    ok &= Check(cancelled == 2, "cancel results posted at once");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string libPath = std::string(VY_BIN_DIR) + "/libLUM.so";
    std::vector<std::string> servers, files;
    long waitMs = 30000;
    bool checkExports = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--lib" || a == "--dir" || a == "--server" || a == "--wait-ms") {
            const char* v = value();
            if (!v) return Usage();
            if (a == "--lib") libPath = v;
            else if (a == "--dir") std::filesystem::current_path(v);
            else if (a == "--server") servers.push_back(v);
            else waitMs = std::strtol(v, nullptr, 10);
        } else if (a == "--check-exports") {
            checkExports = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            files.push_back(a);
        }
    }

    void* lib = dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "lum_host: %s\n", dlerror());
        return 2;
    }
    Lum lum{};
    bool ok = Resolve(lib, "LUMInitialize", lum.initialize) & Resolve(lib, "LUMAddServer", lum.addServer) &
              Resolve(lib, "LUMRegisterCallbackMessage", lum.registerCallbackMessage) &
              Resolve(lib, "LUMStart", lum.start) & Resolve(lib, "LUMRequestFile", lum.requestFile) &
              Resolve(lib, "LUMReplaceFile", lum.replaceFile) & Resolve(lib, "LUMUpdateFile", lum.updateFile) &
              Resolve(lib, "LUMEnumJobFromJobID", lum.enumJobFromJobId) &
              Resolve(lib, "LUMGetJobPriority", lum.getJobPriority) &
              Resolve(lib, "LUMSetJobPriority", lum.setJobPriority) & Resolve(lib, "LUMCancelJob", lum.cancelJob) &
              Resolve(lib, "LUMTerminate", lum.terminate);
    if (!ok) return 2;

    // Before the first initialisation the library does nothing.
    if (lum.requestFile("early.pak", 0) != 0 || lum.enumJobFromJobId(2, nullptr, 0) != 255 || lum.start() != 0 ||
        lum.terminate() != 0) {
        std::fprintf(stderr, "lum_host: the library answered before it was initialised\n");
        return 2;
    }

    plat::WindowHandle window = plat::CreateWindowHandle();
    if (lum.initialize(kApplicationId, kApplicationVersion) != 1) {
        std::fprintf(stderr, "lum_host: LUMInitialize failed\n");
        return 2;
    }
    for (const std::string& s : servers) lum.addServer(s.c_str());
    lum.registerCallbackMessage(window, kResultMessage);
    if (checkExports) {
        if (!CheckExports(lum, window)) return 1;
        std::printf("exports ok\n");
    }
    if (lum.start() != 1) {
        std::fprintf(stderr, "lum_host: LUMStart failed\n");
        return 2;
    }

    std::map<int, std::string> pending;
    for (const std::string& f : files) {
        const int id = lum.requestFile(f.c_str(), 0);
        std::printf("request %d %s\n", id, f.c_str());
        if (id != 0) pending[id] = f;
    }
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        plat::Message m;
        if (!plat::GetMessage(m, 100, window)) continue;
        if (m.message != kResultMessage) continue;
        const int id = static_cast<int>(m.wparam);
        auto it = pending.find(id);
        std::printf("result %d %ld %s\n", id, static_cast<long>(m.lparam), it == pending.end() ? "?" : it->second.c_str());
        std::fflush(stdout);
        if (it != pending.end()) pending.erase(it);
    }
    lum.terminate();
    plat::DestroyWindowHandle(window);
    if (!pending.empty()) {
        std::printf("timeout\n");
        return 1;
    }
    std::printf("done\n");
    return 0;
}
