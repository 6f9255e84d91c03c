// ssi2 writer, reader and file form. Images are compared with an independent Python model
// (ssi2_model.py: its own generator and scrambler, Python's zlib and adler32) and with vectors
// written out by hand.
#include "SsiStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <protocol/ssi2.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ssi = proto::ssi2;

// Lower case, two digits to a byte and no separators, so an image can be compared as a string with
// the model's output and with literals: {0xEF, 0xBE} gives "efbe".
std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Inverse of Hex. A lone last digit is dropped and an empty string gives an empty vector; a pair
// that holds no hex number makes std::stoi throw, which fails the calling test.
Bytes FromHex(const std::string& s) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
    return b;
}

// Returns what the model prints on standard output, without its line end. The exit status is not
// looked at: a model that cannot run shows up as an empty or odd string that fails the caller's
// comparison.
std::string RunModel(const std::string& args) {
    // The command goes through the shell unquoted, so args must be made of plain words such as
    // "b=7"; ModelArg yields digits and hex only.
    const std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR
                            "/tests/Messenger/Shared/ssi2_model.py " + args;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A field as both sides write it.
struct Byte { std::uint8_t v; };
struct Word { std::uint16_t v; };
struct Dword { std::uint32_t v; };
// Written through c_str(), so the text must hold no zero character: the writer would stop there
// while ModelArg sends every unit.
struct Str { std::u16string v; };
struct Blob { Bytes v; };
// The model gets one argument for the whole run, which keeps the command line short even for 66001
// bytes; the writer and reader still handle n separate fields, each with its own type-check step.
struct Zeros { int n; };  // n byte fields of value 0
using Field = std::variant<Byte, Word, Dword, Str, Blob, Zeros>;

// The letter before '=' tells the model the field's kind. A kind added to Field needs a branch
// here and in WriteField and ReadField, since the last line takes whatever is left for Zeros and
// std::get throws if it is not.
std::string ModelArg(const Field& f) {
    if (auto* b = std::get_if<Byte>(&f)) return "b=" + std::to_string(b->v);
    if (auto* w = std::get_if<Word>(&f)) return "w=" + std::to_string(w->v);
    if (auto* d = std::get_if<Dword>(&f)) return "d=" + std::to_string(d->v);
    if (auto* s = std::get_if<Str>(&f)) {
        // Low byte first, as the body stores characters: u"AB" becomes 41004200 and U+AC00 becomes
        // 00ac.
        Bytes le;
        for (char16_t c : s->v) {
            le.push_back(c & 0xFF);
            le.push_back(c >> 8);
        }
        return "s=" + Hex(le);
    }
    if (auto* x = std::get_if<Blob>(&f)) return "x=" + Hex(x->v);
    return "B=" + std::to_string(std::get<Zeros>(f).n);
}

// by_ref: blobs are left where they lie (WriteBlobRef).
void WriteField(SsiWriter& w, const Field& f, bool by_ref = false) {
    // A pointer declared in one condition stays in scope in the branches after it, so bl is tested
    // twice: with by_ref the blob is only referred to, otherwise it drops to the WriteBlob branch.
    // The Zeros loop is reached when every get_if gave null. With by_ref the Field must outlive
    // the writer's use of its bytes.
    if (auto* b = std::get_if<Byte>(&f)) w.WriteByte(b->v);
    else if (auto* x = std::get_if<Word>(&f)) w.WriteWord(x->v);
    else if (auto* d = std::get_if<Dword>(&f)) w.WriteDword(d->v);
    else if (auto* s = std::get_if<Str>(&f)) w.WriteString(s->v.c_str());
    else if (auto* bl = std::get_if<Blob>(&f); bl && by_ref) w.WriteBlobRef(bl->v.data(), static_cast<std::uint32_t>(bl->v.size()));
    else if (bl) w.WriteBlob(bl->v.data(), static_cast<std::uint32_t>(bl->v.size()));
    else for (int i = 0; i < std::get<Zeros>(f).n; ++i) w.WriteByte(0);
}

// Reads the field back and says whether it matched.
bool ReadField(SsiReader& r, const Field& f) {
    // A read past the end also gives 0, so a match on a zero value does not prove that the field
    // was there; the callers check AtEnd after the last field.
    if (auto* b = std::get_if<Byte>(&f)) return r.ReadByte() == b->v;
    if (auto* x = std::get_if<Word>(&f)) return r.ReadWord() == x->v;
    if (auto* d = std::get_if<Dword>(&f)) return r.ReadDword() == d->v;
    if (auto* s = std::get_if<Str>(&f)) {
        // One slot more than the text, for the terminator. With that much room the reader sets cap
        // to the text's length, so a cut or shorter string fails the comparison on the way out.
        std::vector<char16_t> buf(s->v.size() + 1);
        std::uint32_t cap = static_cast<std::uint32_t>(buf.size());
        r.ReadString(buf.data(), cap);
        return cap == s->v.size() && std::u16string(buf.data()) == s->v;
    }
    if (auto* bl = std::get_if<Blob>(&f)) {
        // The extra byte keeps the buffer non-empty for an empty blob and leaves room for a longer
        // one to show. cap goes in as the capacity and comes back as the number of bytes read.
        Bytes buf(bl->v.size() + 1);
        std::uint32_t cap = static_cast<std::uint32_t>(buf.size());
        r.ReadBlob(buf.data(), cap);
        buf.resize(cap);
        return buf == bl->v;
    }
    for (int i = 0; i < std::get<Zeros>(f).n; ++i)
        if (r.ReadByte() != 0) return false;
    return true;
}

Bytes Text(std::size_t n) {
    Bytes b(n);
    // A 15-character phrase repeats and is shifted by 0, 1 or 2 every 97 bytes: byte 97 is phrase
    // character 7, 'e', plus 1, so 'f'. The repetition lets zlib shrink it well.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("messenger body "[i % 15] + (i / 97) % 3);
    return b;
}

// Bytes that zlib cannot shrink.
Bytes Noise(std::size_t n) {
    Bytes b(n);
    // State of a xorshift generator. It must not be zero, since shifts and xors of zero stay zero.
    // The start is fixed, so each call gives the same sequence and Noise(3000) is the beginning of
    // Noise(5000).
    std::uint32_t x = 2463534242u;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x);
    }
    return b;
}

// One image to build: its fields in order and the options of Finish. The options stand in the
// order in which both Finish and the model's command line take them.
struct ImageCase {
    const char* name;
    std::vector<Field> fields;
    bool checksum, compress, scramble;
    std::uint32_t seed;
};

// The order of the rows matters: the two rows with seed 9 must stay neighbours, shorter first, so
// that anything kept for a seed is asked for more than it held. The sizes sit on edges: bodies of
// 1400 and 1401 bytes lie on either side of the compression limit, and the 32 KB row has 4 + 4 +
// 32769 = 32777 bytes, 8194 whole words and one byte.
std::vector<ImageCase> ImageCases() {
    return {
        {"empty, all options", {}, true, true, true, 0x12345678},
        {"each kind, plain", {Byte{7}, Word{0x1234}, Dword{0xA1B2C3D4}, Str{u"AB"}, Blob{{1, 2, 3}}}, false, false, false, 1},
        {"each kind, scrambled with checksum", {Byte{7}, Word{0x1234}, Str{u"\xAC00\xB098"}, Blob{{1, 2, 3}}, Dword{0xFFFFFFFF}}, true, false, true, 0x1234},
        {"seven bytes scrambled", {Zeros{7}}, false, false, true, 0xCAFEBABE},
        {"1400 bytes: never compressed", {Zeros{1400}}, false, true, false, 2},
        {"1401 zero bytes: compressed", {Zeros{1401}}, true, true, false, 3},
        {"large text compressed and scrambled", {Str{u"title"}, Blob{Text(5000)}, Dword{42}}, true, true, true, 0x80000001},
        {"compress asked, not worth it", {Blob{Noise(3000)}}, false, true, true, 9},
        // Seeds repeat (a sender draws them from the clock): a longer image after a shorter one.
        {"the seed of the shorter image before it", {Blob{Noise(5000)}}, true, false, true, 9},
        {"a file data block: 32 KB scrambled, odd tail", {Dword{1}, Blob{Noise(32769)}}, true, false, true, 0x7FFF0001},
        {"longer than any frame, scrambled", {Blob{Noise(2100)}, Zeros{66001}}, true, false, true, 11},
    };
}

TEST(SsiImage, MatchesTheIndependentModel) {
    for (const auto& c : ImageCases()) {
        SsiWriter w;
        // Checksum, compress, scramble, then the seed in decimal; the fields follow in the order
        // they are written.
        std::string args = std::string("image ") + (c.checksum ? "1 " : "0 ") + (c.compress ? "1 " : "0 ") +
                           (c.scramble ? "1 " : "0 ") + std::to_string(c.seed);
        for (const auto& f : c.fields) {
            WriteField(w, f);
            args += " " + ModelArg(f);
        }
        ASSERT_TRUE(w.Finish(c.checksum, c.compress, c.scramble, c.seed)) << c.name;
        // The whole image is compared, header included, so a wrong flag, length or type-check
        // shows as well as a wrong body.
        EXPECT_EQ(Hex(w.ImageData(), w.ImageSize()), RunModel(args)) << c.name;
    }
}

TEST(SsiImage, ModelImagesReadBackWithMatchingTypeCheck) {
    for (const auto& c : ImageCases()) {
        std::string args = std::string("image ") + (c.checksum ? "1 " : "0 ") + (c.compress ? "1 " : "0 ") +
                           (c.scramble ? "1 " : "0 ") + std::to_string(c.seed);
        for (const auto& f : c.fields) args += " " + ModelArg(f);
        // The image comes from the model, not from SsiWriter, so an error made alike in the writer
        // and the reader cannot cancel out here.
        const Bytes image = FromHex(RunModel(args));
        SsiReader r;
        // A value that none of these images has as its size, so Attach has to set it.
        std::uint32_t consumed = 99;
        ASSERT_TRUE(r.Attach(image.data(), image.size(), &consumed, 0)) << c.name;
        EXPECT_EQ(consumed, image.size());
        for (const auto& f : c.fields) EXPECT_TRUE(ReadField(r, f)) << c.name;
        // AtEnd shows that the fields used up the body exactly; the type-check then shows that
        // they were read as the kinds the image was written with, in that order.
        EXPECT_TRUE(r.AtEnd()) << c.name;
        EXPECT_TRUE(r.TypeCheckOk()) << c.name;
    }
}

// Blobs left where they lie give the model's images as well: built into a frame straight from
// where they lie (behind whole words of body) or copied together first (behind a body of odd
// length), copied in by a field written behind them, by compression, by Finish and by BodyData.
TEST(SsiImage, BlobsLeftWhereTheyLieMatchTheIndependentModel) {
    auto cases = ImageCases();
    // One byte plus the blob's four length bytes put the blob at body offset 5, off the word grid
    // on which scrambling works.
    cases.push_back({"a blob behind an odd body, scrambled", {Byte{9}, Blob{Noise(101)}}, true, false, true, 77});
    // Dword and blob length make 8 bytes, so the blob starts on a word boundary: its 37 bytes are
    // nine whole words and one byte that stays as it is.
    cases.push_back({"a blob behind two words: nine words scrambled", {Dword{5}, Blob{Noise(37)}}, false, false, true, 78});
    // The blob adds its length field but no bytes, so there is a reference of size zero to deal
    // with at the end of the body.
    cases.push_back({"an empty blob last, scrambled", {Dword{5}, Blob{{}}}, false, false, true, 79});
    for (const auto& c : cases) {
        SsiWriter w;
        std::string args = std::string("image ") + (c.checksum ? "1 " : "0 ") + (c.compress ? "1 " : "0 ") +
                           (c.scramble ? "1 " : "0 ") + std::to_string(c.seed);
        for (const auto& f : c.fields) {
            WriteField(w, f, true);
            args += " " + ModelArg(f);
        }
        const std::string expected = RunModel(args);
        // Three marker bytes stand for what a caller has already put in the frame. FinishInto is
        // given 3 as the place for the image and must leave the bytes before it alone.
        SsiBytes frame(3, 0xEE);
        ASSERT_TRUE(w.FinishInto(frame, 3, c.checksum, c.compress, c.scramble, c.seed)) << c.name;
        EXPECT_EQ(Hex(frame.data(), 3), "eeeeee") << c.name;
        EXPECT_EQ(Hex(frame.data() + 3, frame.size() - 3), expected) << c.name;
        // Finishing the same writer a second time checks that FinishInto left the body and the
        // outlying blob usable.
        ASSERT_TRUE(w.Finish(c.checksum, c.compress, c.scramble, c.seed)) << c.name;
        EXPECT_EQ(Hex(w.ImageData(), w.ImageSize()), expected) << c.name;
        // The same fields with each blob copied in at once; both ways must end with the same
        // checksum.
        SsiWriter copied;
        for (const auto& f : c.fields) WriteField(copied, f);
        ASSERT_TRUE(copied.Finish(c.checksum, c.compress, c.scramble, c.seed)) << c.name;
        EXPECT_EQ(w.Checksum(), copied.Checksum()) << c.name;
        // A reader made from a writer whose last blob still lies outside it reads that blob too.
        SsiWriter pending;
        // This writer is never finished, so the reader has to take in the blob's bytes itself.
        for (const auto& f : c.fields) WriteField(pending, f, true);
        SsiReader back(pending);
        for (const auto& f : c.fields) EXPECT_TRUE(ReadField(back, f)) << c.name;
        EXPECT_TRUE(back.AtEnd()) << c.name;
    }
}

TEST(SsiImage, HandWrittenPlainImage) {
    SsiWriter w;
    w.WriteByte(0x7F);
    w.WriteWord(0x1234);
    w.WriteDword(0xA1B2C3D4);
    // The result is the size of the text in bytes, 2 characters * 2, without the length word in
    // front of it.
    EXPECT_EQ(w.WriteString(u"AB"), 4u);
    const std::uint8_t blob[] = {1, 2, 3};
    EXPECT_EQ(w.WriteBlob(blob, 3), 3u);
    ASSERT_TRUE(w.Finish(false, false, false, 0x01020304));

    // Each field shifts the running type-check and xors in a constant for its kind, so the value
    // depends on the order of the fields as well as on their kinds.
    auto step = [](std::uint32_t v, std::uint32_t s, std::uint32_t k) { return (v << s) ^ k; };
    std::uint32_t tc = 0;
    tc = step(tc, ssi::TYPECHECK_BYTE_SHIFT, ssi::TYPECHECK_BYTE_CONST);
    tc = step(tc, ssi::TYPECHECK_WORD_SHIFT, ssi::TYPECHECK_WORD_CONST);
    tc = step(tc, ssi::TYPECHECK_DWORD_SHIFT, ssi::TYPECHECK_DWORD_CONST);
    // A string counts as two steps: the word that holds its length, then the string itself with
    // its length added in characters, 2 and not 4. A blob likewise counts as a dword and then a
    // blob step with its 3 bytes added.
    tc = step(tc, ssi::TYPECHECK_WORD_SHIFT, ssi::TYPECHECK_WORD_CONST);
    tc = step(tc, ssi::TYPECHECK_STRING_SHIFT, ssi::TYPECHECK_STRING_CONST) + 2;
    tc = step(tc, ssi::TYPECHECK_DWORD_SHIFT, ssi::TYPECHECK_DWORD_CONST);
    tc = step(tc, ssi::TYPECHECK_BLOB_SHIFT, ssi::TYPECHECK_BLOB_CONST) + 3;
    EXPECT_EQ(w.TypeCheck(), tc);

    // The header is big-endian and the body little-endian. L counts what follows the first four
    // bytes: 12 more header bytes and the body of 1 + 2 + 4 + (2 + 4) + (4 + 3) = 20, which gives
    // 32 or 0x20. The seed is stored even though nothing is scrambled.
    const Bytes expected = {
        0x18, 0x00, 0x00, 0x20,                          // mark, L = 12 + 20
        0x00, 0x00, 0x00, 0x14,                          // flags, plain length 20
        0x01, 0x02, 0x03, 0x04,                          // seed
        Bytes::value_type(tc >> 24), Bytes::value_type(tc >> 16), Bytes::value_type(tc >> 8), Bytes::value_type(tc),
        0x7F,                                            // byte
        0x34, 0x12,                                      // word
        0xD4, 0xC3, 0xB2, 0xA1,                          // dword
        0x02, 0x00, 0x41, 0x00, 0x42, 0x00,              // string "AB"
        0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,        // blob
    };
    EXPECT_EQ(Hex(w.ImageData(), w.ImageSize()), Hex(expected));

    // The empty image with every option, as the format defines it.
    SsiWriter empty;
    // Compression is asked for but not applied, as the body is below its limit; a compressed image
    // with plain length 0 would be refused by Attach. The header is complete, with L = 12 and a
    // type-check of 0 because no field was written.
    ASSERT_TRUE(empty.Finish(true, true, true, 0xA0B0C0D0));
    EXPECT_EQ(Hex(empty.ImageData(), empty.ImageSize()), "1800000c06000000a0b0c0d000000000");
    SsiReader r(empty.ImageData(), empty.ImageSize());
    EXPECT_TRUE(r.AtEnd());
    EXPECT_TRUE(r.TypeCheckOk());
    EXPECT_EQ(r.BodyChecksum(), 0u);
}

TEST(SsiImage, ScramblingDependsOnTheSeedAndLeavesTheTailAlone) {
    const std::uint8_t body[] = {1, 2, 3, 4, 5, 6, 7};
    SsiWriter a, b;
    a.WriteBlob(body, 7);  // 11 bytes: two whole words and three trailing bytes
    b.WriteBlob(body, 7);
    ASSERT_TRUE(a.Finish(false, false, true, 1));
    ASSERT_TRUE(b.Finish(false, false, true, 2));
    // The body starts at byte 16, behind the header. Its first eight bytes are the length word and
    // 1, 2, 3, 4, which are scrambled; 5, 6, 7 do not fill a word.
    EXPECT_NE(Hex(a.ImageData() + 16, 8), Hex(b.ImageData() + 16, 8));
    EXPECT_EQ(Hex(a.ImageData() + 24, 3), "050607");
    EXPECT_EQ(Hex(b.ImageData() + 24, 3), "050607");
    SsiReader r(a.ImageData(), a.ImageSize());
    // BodyData gives the unscrambled body, with the blob's length in front of its seven bytes.
    EXPECT_EQ(Hex(r.BodyData(), r.BodySize()), "0700000001020304050607");
}

// Both sums start from 0, where Adler-32 usually starts the low one at 1. For "abc" the low sum is
// 97 + 98 + 99 = 294 (0x126) and the high one 97 + 195 + 294 = 586 (0x24a).
TEST(SsiImage, ChecksumIsAdlerFromZero) {
    // Python: zlib.adler32(b'abc', 0) == 0x024a0126
    EXPECT_EQ(SsiAdler32(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0x024a0126u);
    SsiWriter w;
    w.WriteBlob("abc", 3);
    // The sum covers the blob's length field too: low 3 + 294 = 297 (0x129), high 3 * 4 + 100 +
    // 198 + 297 = 607 (0x25f).
    ASSERT_TRUE(w.Finish(true, false, false, 5));
    // Python: zlib.adler32(b'\x03\x00\x00\x00abc', 0)
    EXPECT_EQ(w.Checksum(), 0x025f0129u);
    SsiReader r(w.ImageData(), w.ImageSize());
    EXPECT_EQ(r.BodyChecksum(), w.Checksum());
    // The checksum belongs to the latest Finish, so one without the option sets it back to 0.
    ASSERT_TRUE(w.Finish(false, false, false, 5));
    EXPECT_EQ(w.Checksum(), 0u);
}

// The body checksum is worked out when it is first asked for: it is always that of the image
// attached last (kept by a failed attach), 0 when that image asked for none, and a copy of the
// reader has its own.
TEST(SsiImage, BodyChecksumIsOfTheImageLastAttached) {
    SsiWriter abc, xyz, plain;
    abc.WriteBlob("abc", 3);
    xyz.WriteBlob("xyz", 3);
    plain.WriteBlob("abc", 3);
    ASSERT_TRUE(abc.Finish(true, false, true, 5));
    ASSERT_TRUE(xyz.Finish(true, false, true, 6));
    ASSERT_TRUE(plain.Finish(false, false, true, 7));
    const std::uint32_t sum_abc = 0x025f0129u;  // Python: zlib.adler32(b'\x03\x00\x00\x00abc', 0)
    const std::uint32_t sum_xyz = 0x02e9016eu;  // Python: zlib.adler32(b'\x03\x00\x00\x00xyz', 0)

    SsiReader r(abc.ImageData(), abc.ImageSize());
    // Copied before either reader was asked for its sum, so the copy must later work it out from
    // its own body and not from what r has attached since.
    const SsiReader copy = r;
    // No sum was asked for while "abc" was attached; the first request must see the new body.
    ASSERT_TRUE(r.Attach(xyz.ImageData(), xyz.ImageSize()));
    EXPECT_EQ(r.BodyChecksum(), sum_xyz);
    EXPECT_EQ(copy.BodyChecksum(), sum_abc);
    // An image of length 0 that would be accepted but for its first byte, which should be 0x18.
    const std::uint8_t wrong_mark[] = {0x19, 0, 0, 0};
    EXPECT_FALSE(r.Attach(wrong_mark, sizeof wrong_mark));
    EXPECT_EQ(r.BodyChecksum(), sum_xyz);
    // The body equals that of abc, so the 0 expected next can come only from the checksum option
    // being off.
    ASSERT_TRUE(r.Attach(plain.ImageData(), plain.ImageSize()));
    EXPECT_EQ(r.BodyChecksum(), 0u);
    ASSERT_TRUE(r.Attach(abc.ImageData(), abc.ImageSize()));
    EXPECT_EQ(r.BodyChecksum(), sum_abc);
}

// Bodies long enough for the sixteen-bytes-at-a-time sums: lengths around their blocks and the
// longest run without a modulo, bytes that make the sums largest, beside Python's zlib.
TEST(SsiImage, ChecksumOfLongBodiesMatchesPythonZlib) {
    // 5552 bytes is the well-known longest run for which Adler's 32-bit sums need no modulo, even
    // when every byte is 0xFF. 70000 bytes make twelve such runs and 3376 bytes more, so the sums
    // must be carried from one run to the next.
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"31 bytes", Noise(31)},          {"32 bytes", Noise(32)},
        {"33 bytes", Noise(33)},          {"5552 bytes of 0xFF", Bytes(5552, 0xFF)},
        {"70000 bytes of 0xFF", Bytes(70000, 0xFF)}, {"a 32 KB block and a tail", Noise(32768 + 13)},
    };
    // The process id keeps test processes running side by side from overwriting each other's
    // input.
    const std::string path = (std::filesystem::temp_directory_path() / ("ssi_adler_" + std::to_string(getpid()))).string();
    for (const auto& c : cases) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(c.data.data(), 1, c.data.size(), f);
        // Closing flushes the last bytes; Python, a separate process, would otherwise read a
        // shorter file.
        std::fclose(f);
        // The second argument of adler32 is the starting value, 0 here to match SsiAdler32.
        const std::string cmd = std::string(VY_PYTHON) +
                                " -c \"import sys, zlib; print('%08x' % zlib.adler32(open(sys.argv[1], 'rb').read(), 0))\" " + path;
        unsigned expected = 0;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        // If Python fails to run there is no number to read and the test stops here, not at a
        // misleading mismatch with 0.
        ASSERT_EQ(std::fscanf(p, "%x", &expected), 1);
        pclose(p);
        EXPECT_EQ(SsiAdler32(c.data.data(), c.data.size()), expected) << c.name;
    }
    std::remove(path.c_str());
}

TEST(SsiImage, TooLongForTheHeaderIsRefused) {
    SsiWriter w;
    // One byte more than fits. L has 24 bits and counts 12 header bytes, the blob's 4 length bytes
    // and its content: 12 + 4 + 16777200 = 0x1000000.
    Bytes big(0xFFFFFF - 12 - 4 + 1);
    w.WriteBlob(big.data(), static_cast<std::uint32_t>(big.size()));
    EXPECT_FALSE(w.Finish(false, false, false, 1));
    // A refused Finish leaves no image behind, so a caller that ignores the result has nothing to
    // send.
    EXPECT_EQ(w.ImageSize(), 0u);
    EXPECT_EQ(w.ImageData(), nullptr);
}

TEST(SsiWriter, FinishStateAndSlots) {
    SsiWriter w;
    EXPECT_EQ(w.ImageSize(), 0u);
    // A slot marks a place in the body to be filled in later, such as a count known only after the
    // items. Its kind enters the type-check when it is reserved, so Set must not change the check
    // again.
    SsiSlot count = w.ReserveWord();
    SsiSlot flag = w.ReserveByte();
    SsiSlot total = w.ReserveDword();
    const std::uint32_t tc = w.TypeCheck();
    count.Set(0xBEEF);
    flag.Set(0x1FF);  // only the slot's own width is stored
    total.Set(0x01020304);
    EXPECT_EQ(w.TypeCheck(), tc);
    ASSERT_TRUE(w.FinishOnce(false, false, false, 1));
    const std::string first = Hex(w.ImageData(), w.ImageSize());
    // The 16 header bytes are 32 hex digits; behind them the slots lie in the order of
    // reservation, each low byte first.
    EXPECT_EQ(first.substr(32), "efbeff04030201");
    EXPECT_TRUE(w.FinishOnce(true, false, true, 2));  // already finished: unchanged
    EXPECT_EQ(Hex(w.ImageData(), w.ImageSize()), first);
    w.WriteByte(1);  // any write clears the finished state
    EXPECT_EQ(w.ImageSize(), 0u);

    SsiWriter copy(w);
    EXPECT_EQ(copy.TypeCheck(), w.TypeCheck());
    EXPECT_EQ(copy.BodySize(), w.BodySize());
}

TEST(SsiReader, ReadsPastTheEndGiveZeroWithoutMoving) {
    SsiWriter w;
    w.WriteWord(0x0201);
    w.WriteByte(0x03);
    ASSERT_TRUE(w.Finish(false, false, false, 1));
    SsiReader r(w.ImageData(), w.ImageSize());
    // The body is 01 02 03. A dword needs four bytes, so nothing is taken and the next word still
    // starts at 01.
    EXPECT_EQ(r.ReadDword(), 0u);  // three bytes left
    const std::uint32_t tc = r.TypeCheck();
    EXPECT_EQ(r.ReadWord(), 0x0201);
    EXPECT_NE(r.TypeCheck(), tc);
    EXPECT_EQ(r.ReadWord(), 0u);
    EXPECT_EQ(r.ReadByte(), 3);
    EXPECT_TRUE(r.AtEnd());
    // Holds although two reads failed, because a short read does not enter the type-check.
    EXPECT_TRUE(r.TypeCheckOk());
}

// A loop over a count from the body runs while More(): a field that ran past the end stops it
// even where bytes remain (the short read does not move the position).
TEST(SsiReader, AShortFieldEndsMoreUntilTheNextAttach) {
    SsiWriter w;
    w.WriteWord(0x0201);
    w.WriteByte(0x03);
    ASSERT_TRUE(w.Finish(false, false, false, 1));
    SsiReader r(w.ImageData(), w.ImageSize());
    EXPECT_TRUE(r.More());
    EXPECT_EQ(r.ReadDword(), 0u);
    // A loop that tested AtEnd alone would go on for ever here: the position stays put while each
    // dword read gives 0.
    EXPECT_FALSE(r.AtEnd());
    EXPECT_TRUE(r.Short());
    EXPECT_FALSE(r.More());
    EXPECT_EQ(r.ReadWord(), 0x0201);  // what is there can still be read
    EXPECT_FALSE(r.More());
    // Attaching again, even the same image, clears the short mark and goes back to the first
    // field.
    ASSERT_TRUE(r.Attach(w.ImageData(), w.ImageSize()));
    EXPECT_FALSE(r.Short());
    EXPECT_TRUE(r.More());
    EXPECT_EQ(r.ReadWord(), 0x0201);
    EXPECT_EQ(r.ReadByte(), 3);
    EXPECT_FALSE(r.More());  // at the end
    EXPECT_FALSE(r.Short());
}

// The plain length of a compressed body sizes the buffer it is inflated into: one that no zlib
// stream of the stored size could fill is refused before anything is set aside for it.
TEST(SsiReader, APlainLengthTheStoredBodyCannotHoldIsRefused) {
    SsiWriter w;
    // 4096 zero bytes are above the compression limit and shrink to very little, so the stored
    // body can be given a plain length far beyond its means.
    for (int i = 0; i < 1024; ++i) w.WriteDword(0);
    ASSERT_TRUE(w.Finish(false, true, false, 1));
    Bytes image(w.ImageData(), w.ImageData() + w.ImageSize());
    ASSERT_EQ(image[4] & ssi::FLAG_COMPRESSED, ssi::FLAG_COMPRESSED);
    const std::size_t stored = image.size() - 16;
    SsiReader r;
    ASSERT_TRUE(r.Attach(image.data(), image.size()));
    EXPECT_EQ(r.BodySize(), 4096u);
    // Deflate reaches at most 1032 to 1, and the limit itself is still accepted. The stream goes
    // on inflating to 4096 bytes, so a plain length larger than the real one is no error in
    // itself. The last value is the largest that the 24-bit field holds.
    for (std::size_t plain : {stored * 1032, stored * 1032 + 1, std::size_t{0xFFFFFF}}) {
        image[5] = static_cast<std::uint8_t>(plain >> 16);
        image[6] = static_cast<std::uint8_t>(plain >> 8);
        image[7] = static_cast<std::uint8_t>(plain);
        EXPECT_EQ(r.Attach(image.data(), image.size()), plain <= stored * 1032) << plain;
    }
}

TEST(SsiReader, WrongKindFailsTheTypeCheck) {
    SsiWriter w;
    w.WriteByte(1);
    w.WriteByte(2);
    ASSERT_TRUE(w.Finish(false, false, false, 1));
    SsiReader r(w.ImageData(), w.ImageSize());
    // One word covers the same two bytes, so the position alone looks right; one word step in
    // place of two byte steps gives it away.
    r.ReadWord();
    EXPECT_TRUE(r.AtEnd());
    EXPECT_FALSE(r.TypeCheckOk());
}

TEST(SsiReader, StringCapacityCases) {
    SsiWriter w;
    w.WriteString(u"0123456789");
    w.WriteByte(0xAB);
    ASSERT_TRUE(w.Finish(false, false, false, 1));
    // Capacities count characters and include the terminator. Afterwards the value is the text's
    // length if all of it fitted, else the capacity as passed: 10 and 11 both end as 10, but with
    // 10 the last digit is cut.
    struct Case {
        std::uint32_t capacity;
        std::u16string text;
        std::uint32_t capacity_after;
    } cases[] = {
        {4, u"012", 4},  // cut: the last slot holds the terminator
        {10, u"012345678", 10},
        {11, u"0123456789", 10},
        {64, u"0123456789", 10},
        {1, u"", 1},
    };
    for (const auto& c : cases) {
        SsiReader r(w.ImageData(), w.ImageSize());
        char16_t buf[64];
        std::uint32_t cap = c.capacity;
        r.ReadString(buf, cap);
        EXPECT_EQ(std::u16string(buf), c.text) << c.capacity;
        EXPECT_EQ(cap, c.capacity_after) << c.capacity;
        EXPECT_EQ(r.ReadByte(), 0xAB) << "reader stands behind all ten characters";
        EXPECT_TRUE(r.TypeCheckOk());
    }
}

TEST(SsiReader, ContentThatIsNotThereGivesAnEmptyResult) {
    // A string that claims 100 characters and a blob that claims 1000 bytes, both cut short.
    const Bytes str_body = {0x64, 0x00, 0x41, 0x00};
    const Bytes blob_body = {0xE8, 0x03, 0x00, 0x00, 1, 2};
    for (const Bytes* body : {&str_body, &blob_body}) {
        // A plain image built by hand: zero flags and type-check, L = 12 + body (16 and 18), plain
        // length and seed 1.
        Bytes image(16 + body->size(), 0);
        image[0] = 0x18;
        image[3] = static_cast<std::uint8_t>(12 + body->size());
        image[7] = static_cast<std::uint8_t>(body->size());
        image[11] = 1;
        std::copy(body->begin(), body->end(), image.begin() + 16);
        SsiReader r(image.data(), image.size());
        std::uint8_t buf[16];
        // The pattern shows whether the reader wrote anything; on failure not even a terminator is
        // stored.
        std::memset(buf, 0x55, sizeof buf);
        // Eight characters for the string fill the 16-byte buffer exactly; for the blob it means
        // eight bytes.
        std::uint32_t cap = 8;
        if (body == &str_body) r.ReadString(reinterpret_cast<char16_t*>(buf), cap);
        else r.ReadBlob(buf, cap);
        EXPECT_EQ(cap, 0u);
        EXPECT_EQ(buf[0], 0x55);
        EXPECT_FALSE(r.AtEnd());
    }
}

TEST(SsiReader, BadImagesAreRefusedAndKeepThePreviousBody) {
    SsiWriter good;
    good.WriteDword(0x11223344);
    ASSERT_TRUE(good.Finish(true, false, true, 77));
    const Bytes ok(good.ImageData(), good.ImageData() + good.ImageSize());

    Bytes compressed_zero_plain = ok;
    compressed_zero_plain[4] = ssi::FLAG_COMPRESSED;
    compressed_zero_plain[5] = compressed_zero_plain[6] = compressed_zero_plain[7] = 0;
    Bytes bad_zlib = ok;
    // The flags now claim compression over four scrambled bytes, while the plain length stays 4,
    // so the refusal has to come from inflating.
    bad_zlib[4] = ssi::FLAG_COMPRESSED;
    // L = 5 is neither 0 nor at least the 12 bytes the rest of the header takes.
    Bytes short_len = {0x18, 0, 0, 5, 0, 0, 0, 0, 0};
    Bytes wrong_mark = ok;
    wrong_mark[0] = 0x19;
    Bytes huge_len = ok;
    huge_len[1] = huge_len[2] = huge_len[3] = 0xFF;

    struct Case {
        const char* name;
        Bytes image;
        // Kept apart from the vector's size so that a case can offer fewer bytes than it holds.
        std::size_t size;
    } cases[] = {
        {"truncated by one byte", ok, ok.size() - 1},
        {"length beyond the input", huge_len, huge_len.size()},
        {"length below the header", short_len, short_len.size()},
        {"wrong mark", wrong_mark, wrong_mark.size()},
        {"compressed with no plain length", compressed_zero_plain, compressed_zero_plain.size()},
        {"not a zlib stream", bad_zlib, bad_zlib.size()},
        {"three bytes", ok, 3},
    };
    for (const auto& c : cases) {
        // The reader starts with a valid body; reading its dword after the failed attach shows
        // that neither body nor position was touched.
        SsiReader r(good);
        std::uint32_t consumed = 1234;
        EXPECT_FALSE(r.Attach(c.image.data(), c.size, &consumed, 0)) << c.name;
        EXPECT_EQ(consumed, 0u) << c.name;
        EXPECT_EQ(r.ReadDword(), 0x11223344u) << c.name;
    }
    SsiReader r;
    EXPECT_FALSE(r.Attach(nullptr, 100));

    // Bytes after the image are not part of it.
    Bytes trailing = ok;
    trailing.insert(trailing.end(), {9, 9, 9});
    std::uint32_t consumed = 0;
    ASSERT_TRUE(r.Attach(trailing.data(), trailing.size(), &consumed, 0));
    // consumed tells a caller with several images in one buffer where the next one starts.
    EXPECT_EQ(consumed, ok.size());
    // An empty image of four bytes.
    const Bytes empty = {0x18, 0, 0, 0};
    // L = 0 stands for an image without the other 12 header bytes. AtEnd then shows that the body
    // attached before was replaced.
    ASSERT_TRUE(r.Attach(empty.data(), empty.size(), &consumed, 0));
    EXPECT_EQ(consumed, 4u);
    EXPECT_TRUE(r.AtEnd());
}

TEST(SsiReader, CopiesBetweenReaderAndWriter) {
    SsiWriter w;
    w.WriteDword(5);
    w.WriteString(u"hi");
    ASSERT_TRUE(w.Finish(true, false, false, 3));
    SsiReader from_writer(w);
    EXPECT_EQ(from_writer.BodyChecksum(), w.Checksum());
    EXPECT_EQ(from_writer.ReadDword(), 5u);
    // The copy takes over the position and the running type-check, so it goes on at the string.
    // The two are independent from here: the original still lacks the string and its check fails.
    SsiReader copy = from_writer;
    char16_t buf[8];
    std::uint32_t cap = 8;
    copy.ReadString(buf, cap);
    EXPECT_TRUE(copy.TypeCheckOk());
    EXPECT_FALSE(from_writer.TypeCheckOk());

    SsiWriter again(copy);  // body and running type-check carry over
    EXPECT_EQ(again.BodySize(), w.BodySize());
    EXPECT_EQ(again.TypeCheck(), w.TypeCheck());
    // An image is not carried over; the new writer must be finished first.
    EXPECT_EQ(again.ImageSize(), 0u);
}

// Gives each test a folder of its own process, removed with its contents afterwards.
class SsiFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("ssi2_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) { return (dir_ / name).string(); }
    static Bytes Slurp(const std::string& path) {
        Bytes b;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            // An int, because a char could not tell the byte 0xFF from EOF.
            int c;
            while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<std::uint8_t>(c));
            std::fclose(f);
        }
        return b;
    }
    static void Spit(const std::string& path, const Bytes& b) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    std::filesystem::path dir_;
};

TEST_F(SsiFile, SavedFileMatchesTheModelAndLoadsBack) {
    SsiWriter w;
    w.WriteDword(0xDEADBEEF);
    w.WriteString(u"Server");
    // The temporary vector lives only to the end of this statement, so the blob must be copied in;
    // WriteBlobRef would be left pointing at freed memory.
    w.WriteBlob(Text(3000).data(), 3000);
    ASSERT_TRUE(w.Finish(true, true, true, 0x5EED));
    const std::string path = Path("Server.cfg");
    ASSERT_TRUE(SaveSsiFile(path, w));
    const Bytes text = Text(3000);
    // The hex is "Server" as UTF-16, low byte first. The model's file command takes the same
    // options and fields as its image command.
    EXPECT_EQ(Hex(Slurp(path)), RunModel("file 1 1 1 " + std::to_string(0x5EED) + " d=" +
                                         std::to_string(0xDEADBEEFu) + " s=530065007200760065007200 x=" + Hex(text)));
    SsiReader r;
    ASSERT_TRUE(LoadSsiFile(path, r));
    EXPECT_EQ(r.ReadDword(), 0xDEADBEEFu);
    char16_t name[16];
    std::uint32_t cap = 16;
    r.ReadString(name, cap);
    EXPECT_EQ(std::u16string(name), u"Server");

    FILE* f = std::fopen(path.c_str(), "rb");
    // Eight bytes of the file form stand before the image. The handle constructor reads an image
    // from the current position, so they are skipped first.
    std::fseek(f, 8, SEEK_SET);
    SsiReader from_handle(f);
    // The reader holds its own body by now and does not need the handle for the reads below.
    std::fclose(f);
    EXPECT_EQ(from_handle.ReadDword(), 0xDEADBEEFu);
    EXPECT_EQ(from_handle.BodyChecksum(), w.Checksum());
}

TEST_F(SsiFile, DamagedFilesFailToLoad) {
    SsiWriter w;
    w.WriteDword(1);
    ASSERT_TRUE(w.Finish(false, false, false, 1));
    const std::string path = Path("data.dat");
    ASSERT_TRUE(SaveSsiFile(path, w));
    const Bytes good = Slurp(path);

    // The image was finished without a checksum, so it carries nothing against which its body
    // could be checked; the file form must catch the flip.
    Bytes flipped = good;
    flipped.back() ^= 1;
    Bytes bad_sig = good;
    bad_sig[0] = 'S';
    // One byte short of what stands before the image.
    Bytes truncated(good.begin(), good.begin() + 7);
    for (const Bytes* b : {&flipped, &bad_sig, &truncated}) {
        Spit(path, *b);
        SsiReader r;
        EXPECT_FALSE(LoadSsiFile(path, r));
    }
    SsiReader r;
    EXPECT_FALSE(LoadSsiFile(Path("missing.dat"), r));
    SsiWriter unfinished;
    EXPECT_FALSE(SaveSsiFile(Path("x.dat"), unfinished));
    // The cast picks the constructor that takes a file handle. A null handle gives an empty
    // reader.
    SsiReader none(static_cast<FILE*>(nullptr));
    EXPECT_TRUE(none.AtEnd());
}

}  // namespace
