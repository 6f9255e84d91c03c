#include "plat/text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace plat {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// One conversion descriptor per thread and direction: iconv_t is not safe to share.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns 0 when all input was used, else EILSEQ or EINVAL with
    // `in`/`left` near the offending input (at it, or already past it: callers must not step on
    // from there on trust). Output is appended to `out`.
    int Run(const char*& in, std::size_t& left, std::string& out) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buf[1024];
        while (left > 0) {
            char* inp = const_cast<char*>(in);
            char* outp = buf;
            std::size_t room = sizeof buf;
            const std::size_t r = iconv(m_cd, &inp, &left, &outp, &room);
            out.append(buf, static_cast<std::size_t>(outp - buf));
            in = inp;
            if (r != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            return errno;
        }
        // Flush any shift state (none for these encodings, but cheap).
        char* outp = buf;
        std::size_t room = sizeof buf;
        iconv(m_cd, nullptr, nullptr, &outp, &room);
        out.append(buf, static_cast<std::size_t>(outp - buf));
        return 0;
    }

private:
    iconv_t m_cd;
};

Converter& ToUtf16() {
    thread_local Converter c("UTF-16LE", "CP949");
    return c;
}

Converter& ToCp949() {
    thread_local Converter c("CP949", "UTF-16LE");
    return c;
}

std::u16string BytesToU16(const std::string& bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string U16ToBytes(std::u16string_view text) {
    std::string out(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

void AppendUnit(std::string& bytes, char16_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
}

// One character of CP949 (one byte, or a lead byte and the byte after it) into `bytes`; false
// when the code page does not define it.
bool DecodeCharacter(Converter& c, const char* p, std::size_t n, std::string& bytes) {
    std::string one;
    std::size_t left = n;
    if (c.Run(p, left, one) != 0 || one.empty()) return false;
    bytes += one;
    return true;
}

bool Decode(std::string_view cp949, bool lenient, std::u16string& result) {
    Converter& c = ToUtf16();
    if (!c.Valid()) return false;
    std::string bytes;
    const char* in = cp949.data();
    std::size_t left = cp949.size();
    if (c.Run(in, left, bytes) != 0) {
        if (!lenient) return false;
        // Where the converter stops on a bad sequence is its own business (it may already have
        // stepped past it, up to the end of the input), so the lenient decode walks the text one
        // character at a time and decides the step itself: a bad byte becomes U+FFFD and the
        // byte after a bad lead byte is looked at again on its own.
        bytes.clear();
        const std::size_t n = cp949.size();
        for (std::size_t i = 0; i < n;) {
            const bool pair = IsLeadByte(static_cast<std::uint8_t>(cp949[i])) && i + 1 < n;
            if (pair && DecodeCharacter(c, cp949.data() + i, 2, bytes)) {
                i += 2;
                continue;
            }
            if (pair || !DecodeCharacter(c, cp949.data() + i, 1, bytes)) AppendUnit(bytes, kReplacement);
            ++i;
        }
    }
    result = BytesToU16(bytes);
    return true;
}

bool Encode(std::u16string_view utf16, bool lenient, std::string& result) {
    Converter& c = ToCp949();
    if (!c.Valid()) return false;
    const std::string bytes = U16ToBytes(utf16);
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    result.clear();
    while (true) {
        const int err = c.Run(in, left, result);
        if (err == 0) break;
        if (!lenient) return false;
        result.push_back('?');
        if (err == EINVAL || left < 2) break;
        // A surrogate pair is one character: skip both units.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                    (static_cast<unsigned char>(in[1]) << 8));
        std::size_t skip = 2;
        if (unit >= 0xD800 && unit < 0xDC00 && left >= 4) {
            const char16_t next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                                        (static_cast<unsigned char>(in[3]) << 8));
            if (next >= 0xDC00 && next < 0xE000) skip = 4;
        }
        in += skip;
        left -= skip;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= utf8.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(utf8[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)))
            ok = false;
        if (!ok) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace

bool IsLeadByte(std::uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

std::optional<std::u16string> Cp949ToUtf16(std::string_view cp949) {
    std::u16string out;
    if (!Decode(cp949, false, out)) return std::nullopt;
    return out;
}

std::u16string Cp949ToUtf16Lenient(std::string_view cp949) {
    std::u16string out;
    Decode(cp949, true, out);
    return out;
}

std::optional<std::string> Utf16ToCp949(std::u16string_view utf16) {
    std::string out;
    if (!Encode(utf16, false, out)) return std::nullopt;
    return out;
}

std::string Utf16ToCp949Lenient(std::u16string_view utf16) {
    std::string out;
    Encode(utf16, true, out);
    return out;
}

std::string Utf8ToCp949(std::string_view utf8) { return Utf16ToCp949Lenient(Utf8ToUtf16(utf8)); }

std::string Cp949ToUtf8(std::string_view cp949) { return Utf16ToUtf8(Cp949ToUtf16Lenient(cp949)); }

}  // namespace plat
