/*
 * Saves the primary surface as a BMP file under a dated, numbered name that is not yet taken.
 * Shoot enforces a pause between shots, picks the name, converts the pixels while the surface is
 * locked and writes the file after unlocking. The number is kept from shot to shot, so the search
 * for a free one runs only when the expected name exists.
 */
#include "CScreenShooter.h"

#include "CGraph.h"
#include "Common/CTimeStamp.h"
#include "Common/Utility.h"
#include "PixelConvert.h"
#include "plat/clock.h"
#include "plat/fs.h"

namespace {

constexpr std::uint32_t kMinShotGapMs = 500;
constexpr std::uint32_t kHeaderSize = 54;
constexpr std::uint32_t kPixelsPerMetre = 7198;

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = static_cast<std::uint8_t>(x);
    v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}

bool file_exists(const std::string& name) { return plat::Exists(name); }

}  // namespace

CScreenShooter::CScreenShooter() = default;

CScreenShooter::~CScreenShooter() = default;

std::string CScreenShooter::MakeFileName(int nCounter) const {
    const CTimeStamp now;
    return StrFormat("HF%04d%02d%02d%03d.bmp", now.m_time.wYear, now.m_time.wMonth, now.m_time.wDay, nCounter);
}

void CScreenShooter::FindFreeIndex() {
    // Probe 0, 1, 3, 7, 15, ... then search between the last two probes; the day's files are
    // taken to form an unbroken run from 0.
    int k = 0;
    while (k < 30 && file_exists(MakeFileName((1 << k) - 1))) ++k;
    // low is one past the last probe that existed, and high is the first that did not. With files
    // 0 to 4, probes 0, 1 and 3 exist and 7 does not, so the range is 4 to 7; the search then
    // tries 5, 4 and 5 and settles on 5.
    int low = k == 0 ? 0 : 1 << (k - 1);
    int high = (1 << k) - 1;
    for (;;) {
        const int m = (low + high) / 2;
        if (file_exists(MakeFileName(m))) {
            low = m + 1;
        } else if (low == high) {
            m_nCounter = m;
            return;
        } else {
            high = m;
        }
        if (low > high) {
            // Every probe of the range exists after all (files appeared meanwhile).
            m_nCounter = high + 1;
            return;
        }
    }
}

std::string CScreenShooter::NextFileName() {
    std::string name = MakeFileName(m_nCounter);
    while (file_exists(name)) {
        const int before = m_nCounter;
        FindFreeIndex();
        // If the search returns the number that was just found taken, stepping by one keeps the
        // loop moving.
        if (m_nCounter == before) ++m_nCounter;
        name = MakeFileName(m_nCounter);
    }
    return name;
}

std::vector<std::uint8_t> CScreenShooter::BuildBmp(const std::uint16_t* pPixels, int nPitch, int nWidth, int nHeight,
                                                   int nPixelFormat) {
    // Rows are padded to 4 bytes as the format requires (none is needed at 800 pixels).
    const std::uint32_t row_bytes = (static_cast<std::uint32_t>(nWidth) * 3 + 3) & ~3u;
    const std::uint32_t file_size = kHeaderSize + row_bytes * static_cast<std::uint32_t>(nHeight);
    // Starts zeroed, so header fields not set below and the row padding are zero.
    std::vector<std::uint8_t> bmp(file_size, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 2, file_size);
    put32(bmp, 10, kHeaderSize);
    put32(bmp, 14, 40);
    put32(bmp, 18, static_cast<std::uint32_t>(nWidth));
    put32(bmp, 22, static_cast<std::uint32_t>(nHeight));
    put16(bmp, 26, 1);
    put16(bmp, 28, 24);
    put32(bmp, 38, kPixelsPerMetre);
    put32(bmp, 42, kPixelsPerMetre);
    std::size_t at = kHeaderSize;
    // The height is stored as a positive number, which in a BMP means the bottom row comes first.
    for (int y = nHeight - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(pPixels) +
                                                                 static_cast<std::ptrdiff_t>(y) * nPitch);
        for (int x = 0; x < nWidth; ++x) {
            std::uint8_t r, g, b;
            Widen16(nPixelFormat, row[x], r, g, b);
            bmp[at + 3 * x] = b;
            bmp[at + 3 * x + 1] = g;
            bmp[at + 3 * x + 2] = r;
        }
        // Steps over the padding as well: a row of 5 pixels has 15 bytes but takes 16.
        at += row_bytes;
    }
    return bmp;
}

bool CScreenShooter::Shoot() {
    const std::uint32_t now = plat::TickCount();
    // Zero means no shot yet. The unsigned difference stays right when the tick counter wraps
    // around.
    if (s_dwLastShot != 0 && now - s_dwLastShot < kMinShotGapMs) return false;
    // Sounds before the picture is taken, so a shot that fails later is heard too.
    if (s_pfnShotSound) s_pfnShotSound();
    const std::string name = NextFileName();

    CGraph* graph = CGraph::Instance();
    GraphSurface* primary = graph ? graph->GetPrimarySurface() : nullptr;
    std::uint16_t* bits;
    int pitch;
    if (!primary || !primary->Lock(bits, pitch)) return false;
    const std::vector<std::uint8_t> bmp =
        BuildBmp(bits, pitch, primary->Width(), primary->Height(), graph->GetPixelFormat());
    primary->Unlock();

    if (!plat::WriteFile(name, bmp)) return false;
    // The number and the time move on only after a successful write, so a failed shot can be
    // repeated at once.
    ++m_nCounter;
    // A tick count of 0 is stored as 1, since 0 would read as no shot yet.
    s_dwLastShot = now == 0 ? 1 : now;
    return true;
}
