// A text log whose lines carry a time stamp "[MM/DD hh:mm:ss] ". A dated log writes to
// "<name>.YYYY.MM.DD.log" and starts a new file when the day changes; an undated one writes to
// "<name>.log". Every line goes to standard output as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CSLock.h"

class DatedLog {
public:
    static constexpr std::size_t kLineBufferSize = 1048576;

    DatedLog(const char* name, bool truncate, bool dated);
    ~DatedLog();
    DatedLog(const DatedLog&) = delete;
    DatedLog& operator=(const DatedLog&) = delete;

    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteRaw(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Close();

    bool IsOpen() const { return m_pFile != nullptr; }
    // The path of the file currently written.
    const std::string& FileName() const { return m_FileName; }

private:
    void Open(const char* mode, int year, int month, int day);
    void Emit(const char* text);

    CSLock m_Lock;
    std::FILE* m_pFile = nullptr;
    std::string m_Name;
    std::string m_FileName;
    std::vector<char> m_Line;
    bool m_bDated;
    int m_nDay = 0;
};
