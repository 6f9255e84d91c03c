// PVCOSrv: the messenger core program. Windowless; started by the client library with
// "-domain:<name>", one per domain.
#include <cstdio>
#include <string>

#include "CPVClient.h"
#include "plat/clock.h"

int main(int argc, char** argv) {
    // The core outlives the host that started it: it keeps none of the host's input or output
    // open (diagnostics still go to the error stream when switched on).
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout)) return 0;
    // The program's own path stays out of the text searched for the switch, so a long
    // installation path can never push the switch out of the first 255 characters.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    const std::string domain = ParseDomainArg(commandLine.c_str());
    if (!pvipc::IsValidDomain(domain)) {
        CoreLog("Refused domain \"%s\"", domain.c_str());
        return 0;
    }
    CoreLog("Log pvcosrv_%s.log opened", domain.c_str());
    g_bProcessRunning = true;
    if (!GetPVClient()->Init(domain.c_str())) {
        g_bProcessRunning = false;
    } else {
        while (g_bProcessRunning) plat::Sleep(1000);
        GetPVClient()->Join();
    }
    CoreLog("Log pvcosrv_%s.log closed", domain.c_str());
    return 0;
}
