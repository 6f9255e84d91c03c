/*
 * Unpacks a compressed file in place, as one step of a patch script. Parse takes the file name,
 * the unpacked size and an optional state from a script line, and Format writes them back. Execute
 * goes through the states in order: it inflates into a side file, checks the length, then moves
 * the result over the original, so an action that starts in a later state skips the work before
 * it. SpaceNeed reads the same state to tell what disk space is still to be taken.
 */
#include "CExtractAction.h"

#include "CPatch.h"
#include "CPatchScript.h"
#include "CTokenizer.h"
#include "Errors.h"
#include "FileOps.h"

#include <plat/fsops.h>

#include <zlib.h>

#include <functional>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 4096;
const char kDecompressFailed[] = "Decompressor->Decompress Failed.";

}  // namespace

// Members are filled while the tokens are checked, so after a false return the action may hold
// part of the line and must not be run. Without a fourth token the state stays as it was.
bool CExtractAction::Parse(const std::string& line) {
    std::vector<std::string> t;
    if (!TokenizeScriptLine(line, t) || t.size() < 3 || t.size() > 4) return false;
    m_sFile = t[1];
    if (m_sFile.empty()) return false;
    std::int64_t v = 0;
    if (!ParseInt(t[2], v) || v < 0 || v > INT32_MAX) return false;
    m_nSize = v;
    if (t.size() > 3 && !ParseState(t[3], m_nState)) return false;
    if (GetState() == 20) return false;  // not a state of this action
    SetTotal(m_nSize);
    return true;
}

void CExtractAction::Format(std::string& out) const {
    out = StrPrintf("Extract !%s! %lld", m_sFile.c_str(), static_cast<long long>(m_nSize)) + StateSuffix(GetState()) + "\n";
}

void CExtractAction::ErrorText(std::string& out) const { out = StrPrintf("Cannot Extract file %s", m_sFile.c_str()); }

// In the new state the original and the unpacked copy exist side by side until the move. A file of
// 300 bytes that unpacks to 1000 gives a peak of 1000 and a lasting need of 700. Once extracted,
// the copy is already on the disk, so only the 300 bytes given back by the move are left to count.
void CExtractAction::SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const {
    std::int64_t current = SizeAsNamed(m_sFile);
    switch (GetState()) {
        case kStateNew:
            lasting = m_nSize - current;
            peak = m_nSize;
            break;
        case kStateExtracted:
            lasting = -current;
            peak = 0;
            break;
        default:
            lasting = peak = 0;
    }
}

std::uint64_t CExtractAction::Inflate(const std::string& from, const std::string& to,
                                      const std::function<void(int)>& progress) {
    plat::RandomAccessFile in, out;
    if (int e = in.Open(from, plat::RandomAccessFile::Mode::Read)) throw Win32Error(e, StrPrintf("File Name: %s", from.c_str()));
    if (int e = out.Open(to, plat::RandomAccessFile::Mode::CreateTruncate))
        throw Win32Error(e, StrPrintf("File Name: %s", to.c_str()));
    const std::uint64_t inSize = in.Size().value_or(0);

    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data; a positive value would make it
    // look for a zlib header and reject the stream.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Win32Error(0, kDecompressFailed);
    std::vector<std::uint8_t> inBuf(kBuffer), outBuf(kBuffer);
    std::uint64_t read = 0, written = 0;
    int rc = Z_OK;
    bool inputDone = false;
    try {
        while (rc != Z_STREAM_END) {
            // Input is refilled only when used up, because one block of 4096 bytes may unpack to
            // many output blocks, each taken on its own pass.
            if (z.avail_in == 0 && !inputDone) {
                std::int64_t n = in.Read(inBuf);
                if (n < 0) throw Win32Error(in.LastError(), StrPrintf("File Name: %s", from.c_str()));
                if (n == 0) inputDone = true;
                read += static_cast<std::uint64_t>(n);
                z.next_in = inBuf.data();
                z.avail_in = static_cast<uInt>(n);
                if (progress && inSize > 0) progress(static_cast<int>(read * 100 / inSize));
            }
            z.next_out = outBuf.data();
            z.avail_out = static_cast<uInt>(outBuf.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that this call could make no progress. It is tolerated while
            // the file may still give more bytes and is fatal after its end.
            if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && !inputDone))
                throw Win32Error(0, kDecompressFailed);
            std::size_t produced = outBuf.size() - z.avail_out;
            if (produced) {
                if (int e = out.Write(std::span<const std::uint8_t>(outBuf.data(), produced)))
                    throw Win32Error(e, StrPrintf("File Name: %s", to.c_str()));
                written += produced;
            }
            // Input used up without the end of the stream: the file is cut short.
            if (inputDone && z.avail_in == 0 && rc != Z_STREAM_END && produced == 0) throw Win32Error(0, kDecompressFailed);
        }
    } catch (...) {
        // A partly written target must not stay behind, as Execute takes an existing side file for
        // a finished one. It is closed before it is removed.
        inflateEnd(&z);
        out.Close();
        plat::RemoveFile(to);
        throw;
    }
    inflateEnd(&z);
    return written;
}

void CExtractAction::Execute(CPatchInfo*, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!patch) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    std::string file = patch->GetFullPath(m_sFile);
    std::string ext = file + ".ext";
    SetTotal(m_nSize);
    if (GetState() == kStateNew) {
        // The percentage counts input read, while the action's total is the unpacked size, hence
        // the scaling: 50 percent of 1000 bytes reports 500.
        std::uint64_t written = Inflate(file, ext, [this](int percent) { SetDone(percent * m_nSize / 100); });
        if (written != static_cast<std::uint64_t>(m_nSize)) {
            plat::RemoveFile(ext);
            throw Win32Error(0, StrPrintf("%s Size after extraction %llu, expected %lld.", kDecompressFailed,
                                          static_cast<unsigned long long>(written), static_cast<long long>(m_nSize)));
        }
        SetState(kStateExtracted, script);
    }
    if (GetState() == kStateExtracted) {
        // A missing side file in this state is taken as a move that was already made, so a
        // repeated run still reaches the done state.
        if (plat::FileExists(ext)) MoveFileOrDefer(ext, file);
        SetDone(m_nSize);
        SetState(kStateDone, script);
    }
}
