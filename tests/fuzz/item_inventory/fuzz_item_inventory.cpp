// The item inventory's three shop files ("nrstock.ini", "stringtable.ini", "packagemap.ini"),
// read by the inventory from the working folder as ssi1 files. Input: byte 0 (bit 0 set: the
// harness writes each file's "ssi1" head and Adler-32 itself, so that the blob behind the
// check varies; clear: the bytes are the whole files), two u16 lengths of the first two files,
// then the three files' bytes one after the other.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CItemInventoryMan.h"
#include "Common/CException.h"

namespace {

std::filesystem::path g_scratch;

void WriteFile(const char* name, bool head, const std::uint8_t* p, std::size_t n) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) __builtin_trap();
    if (head) {
        const std::uint32_t sum = static_cast<std::uint32_t>(adler32(0, p, static_cast<uInt>(n)));
        const std::uint8_t h[8] = {'s', 's', 'i', '1', std::uint8_t(sum), std::uint8_t(sum >> 8),
                                   std::uint8_t(sum >> 16), std::uint8_t(sum >> 24)};
        std::fwrite(h, 1, 8, f);
    }
    if (n) std::fwrite(p, 1, n, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The inventory reads its files from the working folder: a scratch one, removed at the end.
    static CItemInventoryMan* inventory = [] {
        g_scratch = std::filesystem::temp_directory_path() / ("vy_fuzz_inventory_" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_scratch);
        std::filesystem::current_path(g_scratch);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_scratch, ec);
        });
        return new CItemInventoryMan();
    }();
    if (size < 5) return 0;
    const bool head = data[0] & 1;
    std::size_t a = data[1] | data[2] << 8, b = data[3] | data[4] << 8;
    std::size_t pos = 5;
    a = std::min(a, size - pos);
    b = std::min(b, size - pos - a);
    WriteFile("nrstock.ini", head, data + pos, a);
    WriteFile("stringtable.ini", head, data + pos + a, b);
    WriteFile("packagemap.ini", head, data + pos + a + b, size - pos - a - b);
    try {
        if (inventory->Load() != 1) __builtin_trap();
    } catch (const CAppException&) {
        // A blob with a wrong magic byte behind a right checksum: passed on to the caller.
    }
    return 0;
}
