// The patch agent's error family. Its `Describe` text is what the host reads as the last error.
//
// Errors are thrown by value and caught by reference (`catch (Error& e)`); a phase that adds its
// line to an error and passes it on uses `throw;`, so the most derived type survives.
#pragma once

#include <cstdint>
#include <string>

// printf-style formatting into a std::string.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an error code; empty when it has none.
std::string SystemMessage(std::int32_t code);

class Error {
public:
    virtual ~Error() = default;
    virtual void Describe(std::string& out) const = 0;
    std::string DescribeText() const {
        std::string s;
        Describe(s);
        return s;
    }

    // Appends a line to the detail: trailing blanks and line ends cut, "\r\n" added.
    void AddText(const std::string& line);
    const std::string& Detail() const { return m_sDetail; }

protected:
    std::string m_sDetail;
};

class Win32Error : public Error {
public:
    explicit Win32Error(std::int32_t code) : m_nCode(code) {}
    Win32Error(std::int32_t code, const std::string& firstLine) : m_nCode(code) { AddText(firstLine); }

    void Describe(std::string& out) const override;
    std::int32_t Code() const { return m_nCode; }

private:
    std::int32_t m_nCode;
};

class PatcherError : public Error {
public:
    enum Kind {
        kCannotConnect = 1,
        kNoServer = 2,
        kScriptDownload = 3,
        kScriptCorrupt = 4,
        kDiskSpace = 5,
        kStepFailed = 6,
    };

    PatcherError(int kind, std::int32_t code, const std::string& stepNumber = {}, const std::string& stepText = {});

    void Describe(std::string& out) const override;
    int Kind() const { return m_nKind; }
    std::int32_t Code() const { return m_nCode; }

private:
    int m_nKind;
    std::int32_t m_nCode;
    std::string m_sStepNumber;
    std::string m_sStepText;
};

// Cuts trailing blanks, tabs and line ends.
std::string TrimRight(const std::string& s);
