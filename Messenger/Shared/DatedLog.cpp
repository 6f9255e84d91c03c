/*
 * Formats printf-style text into one shared buffer and sends it to a file and to standard output.
 * The constructor opens the file; Write may switch to a new one before formatting, while WriteRaw
 * adds neither stamp nor newline and never switches. The lock guards file and buffer, and Close
 * empties the buffer, which turns later writes into no-ops.
 */
#include "DatedLog.h"

#include <cstdarg>

#include "plat/clock.h"

namespace {
constexpr std::size_t kMaxName = 255;
}

DatedLog::DatedLog(const char* name, bool truncate, bool dated)
    : m_Lock(CSLock::kDefaultSpinCount, false),
      m_Name(std::string(name ? name : "").substr(0, kMaxName)),
      m_bDated(dated) {
    const plat::LocalTime now = plat::GetLocalTime();
    Open(truncate ? "w" : "a+", now.year, now.month, now.day);
    m_Line.resize(kLineBufferSize);
}

DatedLog::~DatedLog() { Close(); }

void DatedLog::Open(const char* mode, int year, int month, int day) {
    // With a four-digit year the suffix, as in ".2025.03.07.log", takes 15 characters, so 255 + 15
    // and the terminator fit in 287.
    char path[kMaxName + 32];
    if (m_bDated) {
        std::snprintf(path, sizeof path, "%s.%04d.%02d.%02d.log", m_Name.c_str(), year, month, day);
        m_nDay = day;
    } else {
        std::snprintf(path, sizeof path, "%s.log", m_Name.c_str());
        m_nDay = 0;
    }
    m_FileName = path;
    m_pFile = std::fopen(path, mode);
}

void DatedLog::Emit(const char* text) {
    // After a failed open the text still reaches standard output.
    if (m_pFile) {
        std::fputs(text, m_pFile);
        std::fflush(m_pFile);
    }
    std::fputs(text, stdout);
}

void DatedLog::Write(const char* format, ...) {
    for (CSLockScope scope(m_Lock); scope.Active(); scope.Done()) {
        // Keeps a dated log from opening a new file after Close.
        if (m_Line.empty()) return;
        const plat::LocalTime now = plat::GetLocalTime();
        if (m_bDated && now.day != m_nDay) {
            if (m_pFile) std::fclose(m_pFile);
            // Mode "w" discards what that day's file already holds, even if the constructor was
            // told to append.
            Open("w", now.year, now.month, now.day);
        }
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_Line.data(), m_Line.size(), format, args);
        va_end(args);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "[%02d/%02d %02d:%02d:%02d] ", now.month, now.day,
                      now.hour, now.minute, now.second);
        std::string line = stamp;
        line += m_Line.data();
        line += '\n';
        Emit(line.c_str());
    }
}

void DatedLog::WriteRaw(const char* format, ...) {
    for (CSLockScope scope(m_Lock); scope.Active(); scope.Done()) {
        if (m_Line.empty()) return;
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_Line.data(), m_Line.size(), format, args);
        va_end(args);
        Emit(m_Line.data());
    }
}

void DatedLog::Close() {
    for (CSLockScope scope(m_Lock); scope.Active(); scope.Done()) {
        if (m_pFile) std::fclose(m_pFile);
        m_pFile = nullptr;
        m_Line.clear();
        m_Line.shrink_to_fit();
    }
}
