// Small helpers shared by the whole game client.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// printf-style formatting into a string, replacing its contents. Formats are the standard
// library's (64-bit values take "ll": "%012llX"); the compiler checks them against the arguments.
void StrFormat(std::string& out, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void StrFormatV(std::string& out, const char* pszFormat, va_list args);
// The same, returning the string.
std::string StrFormat(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// "%u:%s" of the calling thread's last error code and the system's text for it.
void GetLastErrorText(std::string& out);

// Converts CP949 text to UTF-16 and returns the number of units written, without the terminator.
// A byte count of 0 writes an empty string; a positive count terminates the result; -1 converts
// up to and including the text's terminator. Output beyond the capacity is cut.
int MbToWide(char16_t* pWide, int nWideCapacity, const char* pszText, int nBytes);

// Copies a text turning "A" to "Z" into lower case; both bytes of a double-byte character are
// copied unchanged. The destination must hold the source's length plus one.
void StrLowerDBCS(char* pszDest, const char* pszSrc);

// 4 to 12 bytes of ASCII letters, digits and Hangul syllables "가" to "힝" (two bytes each).
bool IsValidUserId(const char* pszId);

// Copies the text before the first of ", :\t\n" into a 13-byte buffer. False (and an empty
// buffer) when there is no separator or the part before it is longer than 12 bytes.
bool ParseLeadingId(char (&szOut)[13], const char* pszText);

// Trace lines: "%-8d * " (information) or "%-8d ! " (error) of the thread id, the message, CR LF.
// They go to the debugger output (plat/debug.h).
void TraceInfo(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void TraceError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Appends at most 511 formatted bytes to "SimpleFileOut.txt" in the working folder; nothing
// happens when the file cannot be opened. A file that would grow past kSimpleFileOutLimit bytes
// is started afresh with the new text.
inline constexpr std::uint64_t kSimpleFileOutLimit = 1024 * 1024;
void SimpleFileOut(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The rights word AND the mask of an action code (see the table in the source); a negative rights
// word tests the single bit of the code instead.
std::int32_t HasRight(std::int32_t nAction, std::int32_t nRights);

struct CRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// Replaces rc by its intersection with other, or by all zeros when they do not overlap.
void RectIntersect(CRect& rc, const CRect& other);
