// ssi1 blobs and files, checked against Python's zlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "CSmartStream.h"
#include "Common/CException.h"
#include "test_support.h"

namespace {

// A blob made by Python: stored or zlib-compressed at the given level.
Bytes PythonBlob(const std::string& data_expr, bool compress) {
    // The blob is the byte 0x18, a little-endian u32 payload length P, then P payload bytes that
    // start with a method byte. Method 0 is followed by the raw data, method 1 by a u32 raw length
    // and a zlib stream. Stored 01 02 03 becomes 18 04000000 00 010203. data_expr is pasted into
    // the script as source, so it must be a Python expression that yields bytes.
    return FromHex(RunPython(
        "import struct, zlib\n"
        "data = " + data_expr + "\n" +
        (compress ? "c = zlib.compress(data, 9)\npayload = b'\\x01' + struct.pack('<I', len(data)) + c\n"
                  : "payload = b'\\x00' + data\n") +
        "print((b'\\x18' + struct.pack('<I', len(payload)) + payload).hex())\n"));
}

// Returns the message so that a test can compare the exact text. If f returns normally, the
// placeholder fails that comparison. An exception of another type is not caught here and fails the
// test through gtest.
std::string ExpectThrow(const std::function<void()>& f) {
    try {
        f();
    } catch (const CAppException& e) {
        return e.GetMessage();
    }
    return "(nothing thrown)";
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal. It returns that same array, which dir copies before tmpl goes out of
        // scope.
        char tmpl[] = "/tmp/ssi1-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

TEST(SmartStream, ReadsBlobsMadeByPythonZlib) {
    // 772 bytes that begin 00 01 02 03 04 05 06. The three reads below take 1, 2 and 4 of them in
    // turn, which gives 0, 0x0201 and 0x06050403.
    const std::string expr = "bytes(range(256)) * 3 + b'tail'";
    for (bool compress : {false, true}) {
        Bytes blob = PythonBlob(expr, compress);
        CISmartStream s;
        std::uint32_t used = 0;
        ASSERT_TRUE(s.SetBuffer(blob.data(), std::uint32_t(blob.size()), &used)) << compress;
        // The count of bytes used includes the 5 bytes of magic and length: 5 + 1 + 772 = 778 for
        // the stored blob.
        EXPECT_EQ(used, blob.size());
        ASSERT_EQ(s.GetLength(), 256u * 3 + 4);
        EXPECT_EQ(s.DecodeByte(), 0);
        EXPECT_EQ(s.DecodeWord(), 0x0201);
        EXPECT_EQ(s.DecodeDWord(), 0x06050403u);
        // The checksum is adler-32 with start value 0 over the payload.
        std::string want = RunPython("import zlib\nprint('%08x' % zlib.adler32(bytes.fromhex(sys.argv[1])[5:], 0))\n", {ToHex(blob)});
        // Eight hex digits and the terminating NUL. The slice [5:] in the script drops magic and
        // length, so the sum covers the method byte and, in the compressed round, the packed bytes
        // rather than the data they unpack to.
        char got[9];
        std::snprintf(got, sizeof got, "%08x", s.GetChecksum());
        EXPECT_EQ(got, want);
    }
}

TEST(SmartStream, DecodersAreLittleEndianAndStringsHaveU32Lengths) {
    // u32 length 3, "abc", then a word.
    Bytes blob = PythonBlob("bytes.fromhex('03000000616263' + '3412')", false);
    CISmartStream s;
    ASSERT_TRUE(s.SetBuffer(blob.data(), std::uint32_t(blob.size())));
    std::string str;
    s.DecodeStr(str);
    EXPECT_EQ(str, "abc");
    // This word is right only if DecodeStr consumed exactly 4 + 3 bytes.
    EXPECT_EQ(s.DecodeWord(), 0x1234);
}

TEST(SmartStream, ShortReadsThrowAndKeepThePosition) {
    Bytes blob = PythonBlob("b'\\x01\\x02\\x03'", false);
    CISmartStream s;
    ASSERT_TRUE(s.SetBuffer(blob.data(), std::uint32_t(blob.size())));
    // Four bytes are wanted and three are left. The read must fail as a whole, so the DecodeByte
    // below still gets the first byte.
    EXPECT_EQ(ExpectThrow([&] { s.DecodeDWord(); }), "[CISmartStream::DecodeBuffer] not enough decode buffer");
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(s.DecodeByte(), 1);

    Bytes lie = PythonBlob("bytes.fromhex('09000000616263')", false);  // claims 9, has 3
    CISmartStream t;
    ASSERT_TRUE(t.SetBuffer(lie.data(), std::uint32_t(lie.size())));
    std::string str;
    // The length 9 can be read, but only 3 bytes follow it. The position must return to 0, in
    // front of the length field, and not stay at 4 behind it.
    EXPECT_EQ(ExpectThrow([&] { t.DecodeStr(str); }), "[CISmartStream::DecodeStr] not enough decode buffer");
    EXPECT_EQ(t.GetPosition(), 0u);
}

TEST(SmartStream, MalformedBlobs) {
    struct Case {
        const char* name;
        const char* hex;
        bool ok;
        std::uint32_t length;
    };
    // In the method 1 rows P counts 1 method byte, 4 length bytes and the stream: 0x0a is 1 + 4 +
    // 5 and 0x0f is 1 + 4 + 10. The row with P = 3 has room for only two of the four length bytes.
    // An unknown method counts as success with no data, so a true result does not mean that there
    // is something to decode.
    const Case cases[] = {
        {"empty blob (P = 0)", "1800000000", true, 0},
        {"stored, no data", "180100000000", true, 0},
        {"unknown method leaves it empty", "18030000000701 02", true, 0},
        {"P beyond the bytes present", "18ffffffff00", false, 0},
        {"method 1 shorter than its length field", "1803000000010000", false, 0},
        {"method 1 claiming 4 GiB from 5 bytes", "180a00000001ffffffff789c030000", false, 0},
        {"method 1 that does not inflate", "180a0000000164000000789c0000ff", false, 0},
        {"method 1 inflating to fewer bytes than claimed", "180f0000000105000000789c6360000000020001", false, 0},
    };
    for (const Case& c : cases) {
        std::string hex;
        // Spaces in the table only aid reading and are dropped before the conversion.
        for (const char* p = c.hex; *p; ++p) if (*p != ' ') hex += *p;
        Bytes b = FromHex(hex);
        CISmartStream s;
        EXPECT_EQ(s.SetBuffer(b.data(), std::uint32_t(b.size())), c.ok) << c.name;
        EXPECT_EQ(s.GetLength(), c.length) << c.name;
    }
    // Apart from its first byte this is the empty blob that the table accepts. A wrong magic
    // throws, while the damaged blobs above make SetBuffer return false, so callers have to handle
    // both.
    const Bytes wrong = {0x19, 0, 0, 0, 0};
    CISmartStream s;
    EXPECT_EQ(ExpectThrow([&] { s.SetBuffer(wrong.data(), 5); }), "[CISmartStream::SetBuffer(LPCBYTE)] wrong magic number");
}

TEST(SmartStream, EncoderPicksTheMethodAndPythonReadsIt) {
    struct Case {
        const char* name;
        const char* data_expr;
        int method;
    };
    // Ten distinct bytes take 1 + 10 payload bytes when stored. Method 1 would add 4 length bytes
    // and zlib's own 6 bytes of header and checksum to data that does not shrink.
    const Case cases[] = {
        {"100 zeros compress", "bytes(100)", 1},
        {"10 distinct bytes stay stored", "bytes(range(10))", 0},
        {"text compresses", "b'hello world ' * 50", 1},
    };
    for (const Case& c : cases) {
        // The encoder takes its data from an input stream, so the raw bytes go in through a stored
        // blob, which needs no inflating.
        Bytes stored = PythonBlob(c.data_expr, false);
        CISmartStream in;
        ASSERT_TRUE(in.SetBuffer(stored.data(), std::uint32_t(stored.size())));
        COSmartStream out(in);
        Bytes blob(out.GetBlob(), out.GetBlob() + out.GetBlobLength());
        // Offset 5 is the method byte, after the magic and the u32 length.
        EXPECT_EQ(blob[5], c.method) << c.name;
        // A failed assert ends the script before it prints, so the verdict is then not "same"
        // either.
        std::string verdict = RunPython(
            "import struct, zlib\n"
            "b = bytes.fromhex(sys.argv[1]); data = " + std::string(c.data_expr) + "\n"
            "assert b[0] == 0x18 and struct.unpack('<I', b[1:5])[0] == len(b) - 5\n"
            "if b[5] == 0: got = b[6:]\n"
            "else:\n"
            "    assert struct.unpack('<I', b[6:10])[0] == len(data)\n"
            "    got = zlib.decompress(b[10:])\n"
            "print('same' if got == data else 'differs')\n",
            {ToHex(blob)});
        EXPECT_EQ(verdict, "same") << c.name;
    }
    // A stream that was never filled still encodes to a method byte with P = 1, not to the P = 0
    // form that the reader also accepts.
    CISmartStream empty;
    COSmartStream out(empty);
    EXPECT_EQ(ToHex(out.GetBlob(), out.GetBlobLength()), "180100000000");
}

TEST_F(TempDir, FilesRoundTripAndPythonAgrees) {
    Bytes stored = PythonBlob("b'channel cache ' * 20", false);
    CISmartStream in;
    ASSERT_TRUE(in.SetBuffer(stored.data(), std::uint32_t(stored.size())));
    COSmartStream out(in);
    const std::string path = dir + "/channel2_001x.ssd";
    ASSERT_TRUE(SaveSmartStreamFile(path.c_str(), out));
    // A file is "ssi1", a little-endian u32 checksum, then the blob. This checksum runs from
    // offset 8 and so includes the blob's magic and length, unlike GetChecksum, which starts at
    // the payload.
    EXPECT_EQ(RunPython("import struct, zlib\n"
                        "f = open(sys.argv[1], 'rb').read()\n"
                        "ok = f[:4] == b'ssi1' and struct.unpack('<I', f[4:8])[0] == zlib.adler32(f[8:], 0)\n"
                        "print('good' if ok else 'bad')\n",
                        {path}),
              "good");
    CISmartStream back;
    ASSERT_TRUE(LoadSmartStreamFile(path.c_str(), back));
    // Compares the decoded data, since the blob that was saved may be compressed while the source
    // blob was stored.
    EXPECT_EQ(Bytes(back.GetData(), back.GetData() + back.GetLength()), Bytes(in.GetData(), in.GetData() + in.GetLength()));
}

TEST_F(TempDir, FilesMadeByPython) {
    // Each file: (name, python expression of its bytes, loads?)
    const std::string blob = "(lambda d: b'\\x18' + struct.pack('<I', len(d) + 5) + b'\\x01' + struct.pack('<I', 300) + d)(zlib.compress(b'x' * 300))";
    struct Case {
        const char* name;
        std::string expr;
        bool loads;
    };
    // B is the blob built above, with P = len(d) + 5 for the method byte and the raw length.
    // Python's adler32 starts at 1 by default, which must not match. The cut blob gets a checksum
    // of its own shortened bytes, so it passes that test and is refused only because P exceeds
    // what is left.
    const Case cases[] = {
        {"good", "b'ssi1' + struct.pack('<I', zlib.adler32(B, 0)) + B", true},
        {"checksum with start 1", "b'ssi1' + struct.pack('<I', zlib.adler32(B)) + B", false},
        {"wrong magic", "b'ssi2' + struct.pack('<I', zlib.adler32(B, 0)) + B", false},
        {"short", "b'ssi1\\x00'", false},
        {"blob cut short, checksum right", "b'ssi1' + struct.pack('<I', zlib.adler32(B[:-3], 0)) + B[:-3]", false},
    };
    for (const Case& c : cases) {
        // All cases share one path; mode 'wb' truncates the previous file.
        const std::string path = dir + "/f.ssd";
        RunPython("import struct, zlib\nB = " + blob + "\nopen(sys.argv[1], 'wb').write(" + c.expr + ")\n", {path});
        CISmartStream s;
        EXPECT_EQ(LoadSmartStreamFile(path.c_str(), s), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(s.GetLength(), 300u);
        }
    }
    CISmartStream s;
    EXPECT_FALSE(LoadSmartStreamFile((dir + "/missing.ssd").c_str(), s));
}

TEST_F(TempDir, FileWithRightChecksumAndWrongBlobMagicThrows) {
    const std::string path = dir + "/m.ssd";
    RunPython("import struct, zlib\nB = b'\\x19\\x01\\x00\\x00\\x00\\x00'\n"
              "open(sys.argv[1], 'wb').write(b'ssi1' + struct.pack('<I', zlib.adler32(B, 0)) + B)\n",
              {path});
    CISmartStream s;
    // The checksum matches, so the blob gets as far as SetBuffer, whose exception passes through
    // LoadSmartStreamFile. A wrong file magic, by contrast, only returns false.
    EXPECT_EQ(ExpectThrow([&] { LoadSmartStreamFile(path.c_str(), s); }), "[CISmartStream::SetBuffer(LPCBYTE)] wrong magic number");
}

}  // namespace
