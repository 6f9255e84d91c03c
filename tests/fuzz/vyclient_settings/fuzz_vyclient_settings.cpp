// What the game client reads from its own machine before it talks to anyone, on arbitrary bytes:
// its command line, "filesetting.txt", the developer login's "selfdebug.txt" and the settings
// store that stands in for the registry. Input: byte 0 picks the reader, the rest is the text.
//   0  "filesetting.txt" (the fullscreen switch)
//   1  "selfdebug.txt" (the developer login's accounts)
//   2  the settings store's file, read by the user settings (switches and chat macros); their
//      write of the day-check value rewrites the file, whose second reading must give the same
//      settings
//   3  the command line (the login server's dotted address)
// The files live in a scratch folder of the memory file system, removed when the run ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CConfig.h"
#include "CVyApp.h"
#include "DevLogin.h"
#include "plat/settings.h"

namespace {

std::filesystem::path g_scratch;

void EnterScratchFolder() {
    g_scratch = std::filesystem::path("/dev/shm") / ("vy_fuzz_settings_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_scratch);
    setenv("XDG_CONFIG_HOME", g_scratch.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_scratch, ec);
    });
}

void WriteText(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) __builtin_trap();
    if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
}

struct UserSettings {
    bool effect, bgm, softwareRender, muteWhisper;
    std::string macros[CConfig::kMacroCount];
    bool operator==(const UserSettings&) const = default;
};

UserSettings ReadUserSettings() {
    CConfig config;
    config.Load();
    UserSettings s{config.IsEffectOn(), config.IsBgmOn(), config.IsSoftwareRender(), config.IsMuteWhisper(), {}};
    for (int i = 0; i < CConfig::kMacroCount; ++i) s.macros[i] = config.GetMacro(i);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool entered = (EnterScratchFolder(), true);
    (void)entered;
    if (size < 1 || size > 100000) return 0;
    const std::uint8_t* text = data + 1;
    const std::size_t n = size - 1;
    switch (data[0] % 4) {
    case 0: {
        const std::string path = (g_scratch / "filesetting.txt").string();
        WriteText(path, text, n);
        std::uint8_t fullscreen = 7;
        CVyApp::ReadFileSettings(path.c_str(), fullscreen);
        if (fullscreen != 7 && fullscreen > 1) __builtin_trap();
        break;
    }
    case 1: {
        const std::string path = (g_scratch / "selfdebug.txt").string();
        WriteText(path, text, n);
        DevAccountTable table;
        const bool any = ReadDevAccounts(path.c_str(), table);
        if (any != (table.nRecords > 0) || table.nRecords > DevAccountTable::kMaxRecords) __builtin_trap();
        for (int i = 0; i < table.nRecords; ++i)
            for (const DevAccount& a : table.aRecords[i])
                if (a.strId.size() > DevAccountTable::kMaxId || a.strPassword.size() > DevAccountTable::kMaxPassword)
                    __builtin_trap();
        break;
    }
    case 2: {
        const std::string dir = plat::settings::ConfigDirectory();
        std::filesystem::create_directories(dir);
        WriteText(plat::settings::StorePath(), text, n);
        const UserSettings first = ReadUserSettings();
        if (!(ReadUserSettings() == first)) __builtin_trap();
        break;
    }
    default: {
        const std::string commandLine(reinterpret_cast<const char*>(text), n);
        std::uint32_t address = 0;
        if (!ParseDottedAddress(commandLine.c_str(), address)) break;
        // What start-up keeps of an accepted command line names the same address.
        SetCommandLine(commandLine);
        std::uint32_t again = 0;
        if (!ParseDottedAddress(g_szCommandLine, again) || again != address) __builtin_trap();
        break;
    }
    }
    return 0;
}
