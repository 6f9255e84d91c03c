/*
 * Builds the texts of the agent's errors. Context lines gather in the detail while an error passes
 * up through its callers, and Describe later joins the class name, a reason and that detail.
 * Win32Error takes the reason from the system code, PatcherError from its kind or the failed step.
 */
#include "Errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

std::string StrPrintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The text is formatted twice, first for its length and then into the buffer. vsnprintf uses
    // up its va_list, so the first pass needs a copy. A formatting error gives an empty string.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap);
        out.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(ap);
    return out;
}

std::string SystemMessage(std::int32_t code) {
    // Without this the system's text for success would appear as an error reason.
    if (code == 0) return {};
    char buf[512] = {0};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return msg ? msg : "";
}

std::string TrimRight(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0) {
        char c = s[end - 1];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        --end;
    }
    return s.substr(0, end);
}

void Error::AddText(const std::string& line) {
    m_sDetail += TrimRight(line);
    m_sDetail += "\r\n";
}

void Win32Error::Describe(std::string& out) const {
    // Code 0 stands for failures without a system error, such as a CRC mismatch, and gets a fixed
    // reason.
    std::string reason = m_nCode == 0 ? std::string("Cannot find the reason of error.") : SystemMessage(m_nCode);
    if (reason.empty()) reason = StrPrintf("Unknown error %d", m_nCode);
    out = "Win32Error:\r\n" + TrimRight(reason) + "\r\n" + TrimRight(m_sDetail);
}

namespace {

const char* KindText(int kind) {
    switch (kind) {
        case PatcherError::kCannotConnect: return "Cannot connecto to the update server!";
        case PatcherError::kNoServer: return "Cannot determine the update server!";
        case PatcherError::kScriptDownload: return "Failed downloading the patch script!";
        case PatcherError::kScriptCorrupt: return "The patch script is corrupted!";
        case PatcherError::kDiskSpace: return "Insufficient Hard disk Space!";
        // kStepFailed has no text here because Describe builds it from the step number and step
        // text.
        default: return "";
    }
}

std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

}  // namespace

PatcherError::PatcherError(int kind, std::int32_t code, const std::string& stepNumber, const std::string& stepText)
    : m_nKind(kind), m_nCode(code), m_sStepNumber(Cut255(stepNumber)), m_sStepText(Cut255(stepText)) {
    // The system text becomes the first detail line, ahead of lines added later; code 0 adds none.
    std::string msg = SystemMessage(code);
    if (!msg.empty()) AddText(msg);
}

void PatcherError::Describe(std::string& out) const {
    std::string text = m_nKind == kStepFailed
                           ? StrPrintf("Error on step %s / %s", m_sStepNumber.c_str(), m_sStepText.c_str())
                           : std::string(KindText(m_nKind));
    out = "PatcherError:\r\n" + TrimRight(text) + "\r\n" + TrimRight(m_sDetail);
}
