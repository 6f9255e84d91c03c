#include "CLUMAgent.h"

#include <zlib.h>
#ifdef VY_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <array>
#include <cstdio>
#include <iterator>
#include <memory>
#include <span>
#include <cstring>
#include <protocol/packs.h>
#include <string_view>

#include "Common/Utility.h"
#include "plat/clock.h"
#include "plat/fs.h"
#include "plat/fsops.h"
#include "plat/module.h"
#include "plat/msg.h"

namespace {

constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kPartHeaderSize = 8;
constexpr int kPriorityNow = 0;

const LUMExports* g_pOverride = nullptr;
// Why the library cannot be used; empty once it loaded with every export.
std::string g_strLibraryProblem;

// Without the library every call fails the way the agent fails: nothing is fetched and every
// request ends at once as not obtained.
const LUMExports kNoAgent = {
    [](int, int) { return 0; },
    [](const char*) { return 0; },
    [](std::uint32_t, std::uint32_t) {},
    [] { return 0; },
    [](const char*, int) { return 0; },
    [] { return 0; },
};

template <class F>
bool Resolve(void* module, const char* pszName, F& out) {
    out = reinterpret_cast<F>(plat::FindModuleSymbol(module, pszName));
    if (!out) TraceError("download agent: %s missing", pszName);
    return out != nullptr;
}

// libLUM.so from the folder of the program (the installation folder), loaded once per process and
// kept: the agent's threads are gone after LUMTerminate, but a later driver may start it again.
const LUMExports* LibraryExports() {
    static const LUMExports* pLoaded = [] {
        static LUMExports exports{};
        const std::string strFolder = plat::ModuleFolderOf(reinterpret_cast<const void*>(&LibraryExports));
        const std::string strPath = (strFolder.empty() ? std::string(".") : strFolder) + "/" + CLUMAgent::kLibraryName;
        std::string strError;
        void* module = plat::LoadModule(strPath, &strError);
        if (!module) {
            TraceError("download agent: %s", strError.c_str());
            g_strLibraryProblem = std::string(CLUMAgent::kLibraryName) + " cannot be loaded: " + strError;
            return &kNoAgent;
        }
        // Every missing export is named in the trace, not only the first.
        int nMissing = 0;
        nMissing += !Resolve(module, "LUMInitialize", exports.Initialize);
        nMissing += !Resolve(module, "LUMAddServer", exports.AddServer);
        nMissing += !Resolve(module, "LUMRegisterCallbackMessage", exports.RegisterCallbackMessage);
        nMissing += !Resolve(module, "LUMStart", exports.Start);
        nMissing += !Resolve(module, "LUMRequestFile", exports.RequestFile);
        nMissing += !Resolve(module, "LUMTerminate", exports.Terminate);
        if (nMissing != 0) g_strLibraryProblem = strPath + " lacks " + std::to_string(nMissing) + " of its functions";
        return nMissing == 0 ? static_cast<const LUMExports*>(&exports) : &kNoAgent;
    }();
    return pLoaded;
}

std::string Lower(const std::string& str) {
    std::string out(str.size() + 1, '\0');
    StrLowerDBCS(out.data(), str.c_str());
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool SameName(const std::string& a, const std::string& b) { return a.size() == b.size() && Lower(a) == Lower(b); }

std::uint32_t ReadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string PathOf(const std::string& strName, const char* pszExtension) {
    return plat::ResolvePath(strName + pszExtension);
}

bool ReadExactly(plat::RandomAccessFile& file, std::uint64_t offset, std::uint8_t* pOut, std::size_t n) {
    return file.ReadAt(offset, std::span<std::uint8_t>(pOut, n)) == static_cast<std::int64_t>(n);
}

bool HasMagic(plat::RandomAccessFile& file) {
    std::array<std::uint8_t, kMagicSize> magic{};
    const std::string_view expected = proto::packs::CONTAINER_MAGIC;
    return expected.size() == kMagicSize && ReadExactly(file, 0, magic.data(), magic.size()) &&
           std::memcmp(magic.data(), expected.data(), kMagicSize) == 0;
}

// One part of a container, inflated.
struct Part {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t dwSize = 0;
};

// The announced size is exact: a stream that inflates to fewer or more bytes fails.
bool Inflate(const std::uint8_t* pPacked, std::uint32_t dwPacked, std::uint8_t* pOut, std::uint32_t dwSize,
             int& nError) {
#ifdef VY_HAVE_LIBDEFLATE
    // One pass over the whole stream into the whole buffer: several times zlib's inflate.
    struct Free {
        void operator()(libdeflate_decompressor* p) const { libdeflate_free_decompressor(p); }
    };
    const std::unique_ptr<libdeflate_decompressor, Free> inflater(libdeflate_alloc_decompressor());
    if (!inflater) {
        nError = -1;
        return false;
    }
    nError = libdeflate_zlib_decompress(inflater.get(), pPacked, dwPacked, pOut, dwSize, nullptr);
    return nError == LIBDEFLATE_SUCCESS;
#else
    uLongf nOut = dwSize;
    nError = uncompress(pOut, &nOut, pPacked, dwPacked);
    return nError == Z_OK && nOut == dwSize;
#endif
}

// Reads and inflates the part at `offset` of an open container; moves offset past it.
bool InflatePart(plat::RandomAccessFile& pak, std::uint64_t nFileSize, std::uint64_t& offset, const std::string& strPath,
                 Part& part) {
    std::array<std::uint8_t, kPartHeaderSize> header{};
    if (!ReadExactly(pak, offset, header.data(), header.size())) {
        TraceError("pack container: part header missing for %s", strPath.c_str());
        return false;
    }
    offset += kPartHeaderSize;
    const std::uint32_t dwPacked = ReadU32(header.data());
    const std::uint32_t dwSize = ReadU32(header.data() + 4);
    // Both sizes come from the file: nothing is allocated before they are checked against what
    // the file holds and what zlib can produce from it.
    if (dwPacked > nFileSize - offset || dwSize > CLUMAgent::kMaxPartSize ||
        dwSize > std::uint64_t(dwPacked) * CLUMAgent::kMaxInflateRatio) {
        TraceError("pack container: impossible part sizes %u/%u for %s", dwPacked, dwSize, strPath.c_str());
        return false;
    }
    // Neither buffer is cleared first: the read and the inflate fill every byte or fail.
    const auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(dwPacked);
    if (!ReadExactly(pak, offset, packed.get(), dwPacked)) return false;
    offset += dwPacked;
    // One byte more than the part so that an empty part still has a buffer (zlib refuses null).
    part.data = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(dwSize) + 1);
    part.dwSize = dwSize;
    int nError = 0;
    // A part shorter than its header says would be unpacked again on every request and never
    // match: it is as damaged as one that does not inflate.
    if (!Inflate(packed.get(), dwPacked, part.data.get(), dwSize, nError)) {
        TraceError("pack container: part of %s does not inflate to %u bytes (%d)", strPath.c_str(), dwSize, nError);
        return false;
    }
    return true;
}

bool WritePart(const std::string& strPath, const Part& part) {
    // A new file, not the old one emptied: emptying a file whose pages are still on their way to
    // the disk waits for them, which took longer than the whole inflate.
    plat::RemoveFile(strPath);
    plat::RandomAccessFile out;
    if (out.Open(strPath, plat::RandomAccessFile::Mode::CreateTruncate) != 0) {
        TraceError("pack container: cannot create %s", strPath.c_str());
        return false;
    }
    if (out.Write(std::span<const std::uint8_t>(part.data.get(), part.dwSize)) != 0) {
        TraceError("pack container: cannot write %s", strPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::uint64_t GetFileSizeOf(const std::string& strFile) {
    return plat::FileSize(plat::ResolvePath(strFile)).value_or(0);
}

std::string CLUMAgent::CheckLibrary() {
    LibraryExports();
    return g_strLibraryProblem;
}

void CLUMAgent::UseExports(const LUMExports* pExports) { g_pOverride = pExports; }

CLUMAgent::CLUMAgent(int nApplicationId, int nApplicationVersion)
    : m_pExports(g_pOverride ? g_pOverride : LibraryExports()) {
    m_pExports->Initialize(nApplicationId, nApplicationVersion);
}

CLUMAgent::~CLUMAgent() {
    if (m_nPumpHook != 0) plat::RemovePumpHook(m_nPumpHook);
    m_pExports->Terminate();
}

int CLUMAgent::AddServer(std::uint32_t dwAddress) {
    char szAddress[16];
    std::snprintf(szAddress, sizeof szAddress, "%u.%u.%u.%u", dwAddress >> 24, (dwAddress >> 16) & 0xFF,
                  (dwAddress >> 8) & 0xFF, dwAddress & 0xFF);
    return m_pExports->AddServer(szAddress);
}

int CLUMAgent::Start(std::uint32_t hWnd) {
    if (m_hOwner != 0) return 0;
    m_pExports->RegisterCallbackMessage(hWnd, kMsgAgentResult);
    m_hOwner = hWnd;
    m_pExports->Start();
    // Retries that wait out their delay start from the main loop's turns.
    m_nPumpHook = plat::AddPumpHook([this] { OnPump(); });
    return 1;
}

bool CLUMAgent::IsAcceptableName(const std::string& strName) {
    if (strName.empty() || strName.front() == '/' || strName.front() == '\\') return false;
    if (strName.find(':') != std::string::npos) return false;
    std::size_t begin = 0;
    while (begin <= strName.size()) {
        std::size_t end = strName.find_first_of("/\\", begin);
        if (end == std::string::npos) end = strName.size();
        if (std::string_view(strName).substr(begin, end - begin) == "..") return false;
        begin = end + 1;
    }
    return true;
}

int CLUMAgent::RequestFile(const std::string& strName, int fForce) {
    if (m_hOwner == 0) return 0;
    // The driver deletes "<name>.pak", ".idx" and ".idd" when the container is damaged: a name
    // must not reach outside the installation folder.
    if (!IsAcceptableName(strName)) {
        TraceError("download agent: refused pack name \"%s\"", strName.c_str());
        return 0;
    }
    std::unique_lock lock(m_lock);
    if (m_fBusy && SameName(m_current.strName, strName)) return 1;

    if (fForce == 0) {
        std::uint32_t dwIndexSize = 0, dwDataSize = 0;
        if (ReadPackHeader(strName, dwIndexSize, dwDataSize)) {
            bool fReady = GetFileSizeOf(strName + ".idx") == dwIndexSize && GetFileSizeOf(strName + ".idd") == dwDataSize;
            if (!fReady) fReady = GetFileSizeOf(strName + ".pak") != 0 && UnpackPack(strName);
            if (fReady) {
                lock.unlock();
                LUMRequest ready{kKindPack, strName, 0};
                plat::SendMessage(m_hOwner, kMsgRequestDone, reinterpret_cast<plat::WParam>(&ready), 1);
                return 1;
            }
            TraceError("download agent: damaged container %s.pak removed", strName.c_str());
            plat::DeleteFile(PathOf(strName, ".pak"));
            plat::DeleteFile(PathOf(strName, ".idx"));
            plat::DeleteFile(PathOf(strName, ".idd"));
        }
    }

    Queue(LUMRequest{kKindPack, strName, static_cast<std::uint32_t>(fForce)});
    if (!m_fBusy) StartNext();
    return 1;
}

void CLUMAgent::Queue(const LUMRequest& request) {
    for (auto it = m_vecQueue.begin(); it != m_vecQueue.end(); ++it) {
        if (it->request.dwKind == request.dwKind && SameName(it->request.strName, request.strName)) {
            m_vecQueue.erase(it);
            break;
        }
    }
    Entry entry{request, 0, false};
    auto failed = m_mapFailures.find(Lower(request.strName));
    if (failed != m_mapFailures.end()) {
        // No server had it: after kMaxAttempts the pack is not asked for again in this run, and
        // before that each new attempt waits out its delay.
        if (failed->second.nCount >= kMaxAttempts) return;
        entry.fWait = true;
        entry.dwNotBefore = failed->second.dwRetryAt;
    }
    m_vecQueue.push_back(entry);
}

void CLUMAgent::StartNext() {
    const std::uint32_t dwNow = plat::TickCount();
    while (!m_fBusy) {
        // Last in, first out, passing over retries whose delay has not run out.
        auto it = m_vecQueue.end();
        for (auto r = m_vecQueue.rbegin(); r != m_vecQueue.rend(); ++r) {
            if (!r->fWait || static_cast<std::int32_t>(dwNow - r->dwNotBefore) >= 0) {
                it = std::prev(r.base());
                break;
            }
        }
        if (it == m_vecQueue.end()) return;
        m_current = it->request;
        m_vecQueue.erase(it);
        m_fBusy = 1;
        m_nJobId = m_pExports->RequestFile((m_current.strName + ".pak").c_str(), kPriorityNow);
        if (m_nJobId != 0) return;
        // The agent took no job, so no 0x848 will ever come for it: the request ends here.
        TraceError("download agent: no job for %s.pak", m_current.strName.c_str());
        m_fBusy = 0;
        Report(m_current, false);
    }
}

void CLUMAgent::OnAgentMessage(int nJobId, int nResult) {
    std::lock_guard lock(m_lock);
    if (!m_fBusy || nJobId != m_nJobId) return;
    const bool fReady = nResult == 0 && UnpackPack(m_current.strName);
    if (nResult == 0 && !fReady) {
        // The agent keeps a container that is already there instead of fetching it again: a
        // damaged one left in place would come back on every later attempt.
        TraceError("download agent: downloaded container %s.pak does not unpack, removed", m_current.strName.c_str());
        plat::DeleteFile(PathOf(m_current.strName, ".pak"));
    }
    m_fBusy = 0;
    m_nJobId = 0;
    Report(m_current, fReady);
    // The owner's answer may already have started a request (a pack asked for again from its
    // handler); starting another one here would replace it and lose its result.
    if (!m_fBusy) StartNext();
}

// Sends 0x847 with a copy: a request started from the owner's handler replaces m_current.
void CLUMAgent::Report(LUMRequest request, bool fReady) {
    NoteOutcome(request.strName, fReady);
    plat::SendMessage(m_hOwner, kMsgRequestDone, reinterpret_cast<plat::WParam>(&request), fReady ? 1 : 0);
}

void CLUMAgent::NoteOutcome(const std::string& strName, bool fReady) {
    const std::string strKey = Lower(strName);
    if (fReady) {
        m_mapFailures.erase(strKey);
        return;
    }
    Failures& f = m_mapFailures[strKey];
    ++f.nCount;
    if (f.nCount >= kMaxAttempts) {
        TraceError("download agent: %s.pak not obtained after %d attempts, not requested again", strName.c_str(),
                   f.nCount);
        return;
    }
    const std::uint32_t dwDelay = kRetryDelayMs << (f.nCount - 1);
    f.dwRetryAt = plat::TickCount() + dwDelay;
    TraceError("download agent: %s.pak not obtained (attempt %d), next attempt in %u ms", strName.c_str(), f.nCount,
               dwDelay);
}

void CLUMAgent::OnPump() {
    std::lock_guard lock(m_lock);
    if (!m_fBusy && !m_vecQueue.empty()) StartNext();
}

bool CLUMAgent::ReadPackHeader(const std::string& strName, std::uint32_t& dwIndexSize, std::uint32_t& dwDataSize) {
    plat::RandomAccessFile pak;
    if (pak.Open(PathOf(strName, ".pak"), plat::RandomAccessFile::Mode::Read) != 0 || !HasMagic(pak)) return false;
    std::array<std::uint8_t, kPartHeaderSize> header{};
    if (!ReadExactly(pak, kMagicSize, header.data(), header.size())) return false;
    const std::uint32_t dwIndexPacked = ReadU32(header.data());
    dwIndexSize = ReadU32(header.data() + 4);
    const std::uint64_t nSecond = kMagicSize + kPartHeaderSize + std::uint64_t(dwIndexPacked);
    if (!ReadExactly(pak, nSecond, header.data(), header.size())) return false;
    dwDataSize = ReadU32(header.data() + 4);
    return true;
}

bool CLUMAgent::UnpackPack(const std::string& strName) {
    plat::RandomAccessFile pak;
    if (pak.Open(PathOf(strName, ".pak"), plat::RandomAccessFile::Mode::Read) != 0 || !HasMagic(pak)) return false;
    const std::uint64_t nSize = pak.Size().value_or(0);
    std::uint64_t offset = kMagicSize;
    const std::string strIndex = PathOf(strName, ".idx");
    const std::string strData = PathOf(strName, ".idd");
    // Both parts are checked whole before either file is touched.
    Part index, data;
    if (!InflatePart(pak, nSize, offset, strIndex, index) || !InflatePart(pak, nSize, offset, strData, data)) return false;
    if (WritePart(strIndex, index) && WritePart(strData, data)) return true;
    // Half a pack (a new index and an old or cut data file) would open as a wrong pack.
    plat::DeleteFile(strIndex);
    plat::DeleteFile(strData);
    return false;
}
