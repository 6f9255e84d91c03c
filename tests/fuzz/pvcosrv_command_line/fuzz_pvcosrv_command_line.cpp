// The messenger core's command line, on arbitrary bytes: the arguments (the input split at NUL
// bytes) are joined as the core's entry joins them and the domain is taken from the text. A
// domain the core accepts names itself again when the client library passes it on, and none can
// be longer than the part of the command line that is read. The text is also taken as the
// domain a host names: when the client library accepts it, the core it starts reads it whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CPVClient.h"
#include "IpcBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 10000) return 0;
    std::string commandLine;
    for (std::size_t i = 0; i < size; ++i) commandLine += data[i] ? static_cast<char>(data[i]) : ' ';
    const std::string domain = ParseDomainArg(commandLine.c_str());
    if (domain.size() > 255) __builtin_trap();
    if (pvipc::IsValidDomain(domain) && ParseDomainArg(("-domain:" + domain).c_str()) != domain) __builtin_trap();
    // The same text as the domain a host gives the client library: one the library accepts
    // reaches the core it starts whole.
    if (pvipc::IsValidDomain(commandLine) && ParseDomainArg(("-domain:" + commandLine).c_str()) != commandLine)
        __builtin_trap();
    return 0;
}
