// The game client's entry: prepares the process, then runs the application's three phases.
//
// usage: VyClient [game server address]
//   Started by the portal's launcher (which hands the server over the launcher channel) or, for
//   development, with the game server's dotted IPv4 address as its one argument. Any other
//   argument is refused with a message and exit code 1.
//
// Exit code 0 after a normal end; 1 when the start failed or a fatal error ended the run, with
// the reason on standard error. A processor fault of the main thread writes the crash report
// "HF_Crash_info.nfo" into the settings folder, says "! Process crashed." and ends with 1.
#include <cstdint>
#include <cstdio>
#include <string>

#include "CVyApp.h"
#include "CVyWin32Exception.h"
#include "Common/CException.h"
#include "plat/fs.h"
#include "plat/text.h"

namespace {

constexpr int kFailureExitCode = 1;

// What the patch agent leaves behind after an update of this client or of the portal.
constexpr const char* kPatchLeftovers[] = {"Patch\\Info", "Patch\\Script", "..\\Patch\\Info", "..\\Patch\\Script"};

void Report(const std::string& strCp949) {
    std::fprintf(stderr, "%s\n", plat::Cp949ToUtf8(strCp949).c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // First, so that a fault anywhere in the run, start-up included, leaves its report.
    InstallCrashReport();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    // Without the launcher the one argument is the login server's address; anything else would
    // quietly mean address 0, this machine.
    std::uint32_t dwAddress = 0;
    if (!commandLine.empty() && !ParseDottedAddress(commandLine.c_str(), dwAddress)) {
        std::fprintf(stderr,
                     "VyClient: \"%s\" is not a dotted IPv4 address\n"
                     "usage: VyClient [login server address, e.g. 127.0.0.1]\n",
                     commandLine.c_str());
        return kFailureExitCode;
    }
    SetCommandLine(commandLine);
    for (const char* leftover : kPatchLeftovers) plat::DeleteFile(leftover);

    int exitCode = 0;
    CVyApp* app = nullptr;
    try {
        app = new CVyApp(nullptr);
        app->Init();
        app->Run();
        if (!app->GetStartFailure().empty()) {
            Report(app->GetStartFailure());
            exitCode = kFailureExitCode;
        }
        app->Exit();
        delete app;
    } catch (const CException& e) {
        // The reason first, then everything that was created goes in order, and the launcher
        // hears that the run ended.
        Report(e.GetMessage());
        try {
            if (app != nullptr) {
                app->Exit();
                delete app;
            }
        } catch (const CException& again) {
            again.Terminate();
        }
        exitCode = kFailureExitCode;
    }
    return exitCode;
}
