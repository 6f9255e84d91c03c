// The patch agent's local texts, on arbitrary bytes: the "[Rename]" section of "WinInit.ini",
// where replacements the file system refused wait for the next run, and the command lines that
// the patch information and the script name programs with. Input: byte 0 picks the reader, the
// rest is the text.
//   0  "WinInit.ini": its requests are carried out by a stand-in that touches no file (whether
//      one is done follows from its text). Only the lines of the "[Rename]" section are
//      requests, the rest of the file stays as it was, and the requests not done stay for the
//      next run, in order.
//   1  a command line: split into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "FileOps.h"

namespace {

using Request = std::pair<std::string, std::string>;

// The stand-in's verdict: a request is done when its target's length is even.
bool Done(const Request& r) { return r.first.size() % 2 == 0; }

// The requests of the section as the file form defines them: the lines after the "[Rename]"
// header up to the next section's header or the end, each "target=existing" at its first '='.
std::vector<Request> SectionRequests(const std::string& text) {
    std::vector<Request> out;
    std::size_t at = text.find("[Rename]\r\n");
    if (at == std::string::npos) return out;
    std::size_t pos = at + 10;
    while (pos < text.size()) {
        std::size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line[0] == '[') break;
        if (eol == text.size() && line.empty()) break;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        pos = eol + 2;
    }
    return out;
}

std::vector<Request> Run(const std::string& text, std::string& rest, int& done, bool (*verdict)(const Request&)) {
    std::vector<Request> seen;
    rest = RunDeferredRequests(text, [&](const std::string& target, const std::string& existing) {
        seen.emplace_back(target, existing);
        return verdict(seen.back());
    }, done);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 100000) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 1) {
        std::size_t total = 0;
        for (const std::string& arg : SplitCommandLine(text)) total += arg.size();
        // Quotes and backslash pairs only ever shrink the text.
        if (total > text.size()) __builtin_trap();
        return 0;
    }
    std::string rest;
    int done = 0;
    const std::vector<Request> seen = Run(text, rest, done, Done);
    const std::vector<Request> expected = SectionRequests(text);
    if (seen != expected) __builtin_trap();
    int doneExpected = 0;
    std::vector<Request> left;
    for (const Request& r : expected) {
        if (Done(r)) ++doneExpected;
        else left.push_back(r);
    }
    if (done != doneExpected) __builtin_trap();
    // What is left is asked again next time, and nothing else; a run that does nothing keeps
    // the file as it is. (With nothing left the section goes, and a later one may follow.)
    std::string again;
    int doneAgain = 0;
    const std::vector<Request> next = Run(rest, again, doneAgain, [](const Request&) { return false; });
    if (!left.empty() && (next != left || again != rest)) __builtin_trap();
    // The text in front of the section stays.
    const std::size_t at = text.find("[Rename]\r\n");
    if (at != std::string::npos && rest.compare(0, at, text, 0, at) != 0) __builtin_trap();
    return 0;
}
