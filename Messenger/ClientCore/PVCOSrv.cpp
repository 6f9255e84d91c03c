// PVCOSrv: the messenger core program. Windowless; started by the client library with
// "-domain:<name>", one per domain.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "CPVClient.h"
#include "plat/clock.h"
#include "plat/faultguard.h"

namespace {

// The local time's offset from UTC, taken at start-up: the fault handler may not ask the C
// library for it (that is not safe inside a signal handler).
long g_nUtcOffset = 0;

// "PV_yymmdd_hhmmss.dmp" for the local time, computed without the C library's time functions.
void ReportName(char* out, std::size_t size) {
    long long t = static_cast<long long>(std::time(nullptr)) + g_nUtcOffset;
    const long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const long secs = static_cast<long>(t - days * 86400);
    // Days since 1970-01-01 to the civil date (proleptic Gregorian).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2);
    const unsigned v[6] = {static_cast<unsigned>(year % 100), month, day, static_cast<unsigned>(secs / 3600),
                           static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60)};
    const char pattern[] = "PV_000000_000000.dmp";
    if (size < sizeof pattern) return;
    std::memcpy(out, pattern, sizeof pattern);
    const int at[6] = {3, 5, 7, 10, 12, 14};
    for (int i = 0; i < 6; ++i) {
        out[at[i]] = static_cast<char>('0' + v[i] / 10 % 10);
        out[at[i] + 1] = static_cast<char>('0' + v[i] % 10);
    }
}

// A crash leaves a report named after the time in the core's folder (where the outside dump
// tool used to put its dump; no outside program is started) and ends the process with 0.
void CrashFilter(const plat::FaultInfo& info) {
    char name[32];
    ReportName(name, sizeof name);
    plat::WriteFaultReport(name, info);
    plat::EndProcessNow(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::tm now{};
    const std::time_t t = std::time(nullptr);
    if (localtime_r(&t, &now)) g_nUtcOffset = now.tm_gmtoff;
    plat::InstallFaultHandler(&CrashFilter);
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
