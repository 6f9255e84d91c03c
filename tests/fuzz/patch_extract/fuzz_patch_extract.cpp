// The patch agent's extract action on a downloaded archive: the script's Extract lines run in an
// installation folder of their own, each inflating its file (raw deflate) into "<file>.ext" and
// putting that in the file's place. Whatever the script and the archive hold, the action may
// refuse, but everything it writes stays inside the installation folder (the agent's own
// settings folder aside), a replacement put off to the next start names files inside it only,
// and a file outside it is never touched. An extraction of the archive that ends leaves what
// the stream inflates to in its place.
// Input: byte 0 ignored (kept for later forms); then the script text up to the first zero byte;
// then the archive, written as "Data/pack.z" of the installation before the script runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "CExtractAction.h"
#include "CPatch.h"
#include "CPatchAction.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "Errors.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void MakeRoot() {
    g_root = fs::temp_directory_path() / ("vy_fuzz_patch_extract_" + std::to_string(::getpid()));
    fs::create_directories(g_root / "config");
    std::ofstream(g_root / "outside") << "outside";
    ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
}

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A raw deflate stream inflated up to its end (or up to `limit` bytes); what follows the end is
// not read.
std::string Inflated(const std::uint8_t* in, std::size_t n, std::size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) __builtin_trap();
    std::string out(limit, '\0');
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(limit);
    inflate(&z, Z_FINISH);
    out.resize(limit - z.avail_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool made = (MakeRoot(), true);
    (void)made;
    if (size < 1 || size > 8192) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::size_t textSize = 0;
    while (1 + textSize < size && text[textSize] != 0) ++textSize;
    const std::size_t archiveAt = std::min(size, 1 + textSize + 1);

    const fs::path inst = g_root / "inst";
    std::error_code ec;
    fs::remove_all(inst, ec);
    fs::create_directories(inst / "Data");
    fs::create_directories(inst / "Patch");
    std::ofstream(inst / "Data" / "pack.z", std::ios::binary)
        .write(reinterpret_cast<const char*>(data + archiveAt), static_cast<std::streamsize>(size - archiveAt));

    CPatch patch;
    patch.SetWorkingDirectory(inst.string());
    CPatchInfo info;
    CPatchScript script(&patch);
    const fs::path archive = inst / "Data" / "pack.z";
    bool archiveInflated = false;
    if (script.Parse(text, textSize)) {
        for (std::size_t i = 0; i < script.GetCount(); ++i) {
            CPatchAction* a = script.GetAction(i);
            if (!a || a->Kind() != kActionExtract) continue;
            const bool fresh = a->GetState() == CPatchAction::kStateNew;
            try {
                a->Execute(&info, &script);
            } catch (const Win32Error&) {
            }
            // The first extraction of the archive that ends leaves in its place exactly what the
            // stream inflates to (zlib's own inflate, up to the end of the stream), of the size
            // the line names.
            if (!fresh || archiveInflated || a->GetState() != CPatchAction::kStateDone) continue;
            const auto* x = static_cast<const CExtractAction*>(a);
            std::error_code same;
            if (!fs::equivalent(patch.GetFullPath(x->File()), archive, same)) continue;
            archiveInflated = true;
            const std::string got = ReadAll(archive);
            if (got.size() != static_cast<std::size_t>(x->Size()) ||
                got != Inflated(data + archiveAt, size - archiveAt, got.size() + 1))
                __builtin_trap();
        }
    }
    // Nothing appeared beside the installation, and the file outside it is as it was.
    for (const fs::directory_entry& e : fs::directory_iterator(g_root)) {
        const std::string name = e.path().filename().string();
        if (name != "inst" && name != "config" && name != "outside") __builtin_trap();
    }
    if (ReadAll(g_root / "outside") != "outside") __builtin_trap();
    // A replacement put off to the next start names files of the installation only.
    const fs::path deferred = g_root / "config" / "HollowFair" / "WinInit.ini";
    if (fs::exists(deferred)) {
        std::ifstream f(deferred);
        const std::string prefix = inst.string() + "/";
        for (std::string line; std::getline(f, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t eq = line.find('=');
            if (line.empty() || line[0] == '[' || eq == std::string::npos) continue;
            const std::string target = line.substr(0, eq), existing = line.substr(eq + 1);
            if ((target != "NUL" && target.rfind(prefix, 0) != 0) || existing.rfind(prefix, 0) != 0) __builtin_trap();
        }
        fs::remove(deferred, ec);
    }
    return 0;
}
