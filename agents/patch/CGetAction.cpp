/*
 * Downloads one file of a patch and accepts it only after checking its size and CRC. Execute is a
 * small state machine over new, downloaded, wrong and done: Download fetches or completes the
 * local file, CrcMatches judges it, and a wrong file is deleted and fetched once more before the
 * action fails. Download hands two callbacks to the HTTP session and learns from the flags they
 * set why a transfer ended. The count of bytes done is shared between them: it drives the
 * progress, limits the writing and decides whether the size is right.
 */
#include "CGetAction.h"

#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "CTokenizer.h"
#include "Crc16.h"
#include "Errors.h"
#include "FileOps.h"

#include <plat/fsops.h>
#include <plat/fs.h>
#include <plat/http.h>

namespace {

// Replaced text is not scanned again, so turning "//" into "/" makes "a///b" into "a//b". The
// search text must not be empty, or the position would never advance.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = s.find(from, pos);
        if (at == std::string::npos) break;
        out.append(s, pos, at - pos);
        out += to;
        pos = at + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

constexpr std::size_t kReadBlock = 4096;

}  // namespace

CGetAction::CGetAction(const std::string& remotePath, const std::string& localPath, std::int64_t size,
                       std::uint32_t crc, bool saveScript)
    : m_sRemotePath(remotePath), m_sLocalPath(localPath), m_nSize(size), m_nCrc(crc) {
    m_bSaveScript = saveScript;
    SetTotal(m_nSize);
}

// Size, CRC and state are optional from the right, and a missing one keeps the value the action
// already has. A size of -1 stands for unknown. After a false return some members may already be
// changed.
bool CGetAction::Parse(const std::string& line) {
    std::vector<std::string> t;
    if (!TokenizeScriptLine(line, t) || t.size() < 3 || t.size() > 6) return false;
    m_sRemotePath = t[1];
    m_sLocalPath = t[2];
    if (m_sRemotePath.empty() || m_sLocalPath.empty()) return false;
    if (t.size() > 3) {
        std::int64_t v = 0;
        if (!ParseInt(t[3], v) || v < -1) return false;
        m_nSize = v;
    }
    if (t.size() > 4) {
        std::int64_t v = 0;
        if (!ParseInt(t[4], v) || v < 0 || v > 0xFFFFFFFFLL) return false;
        m_nCrc = static_cast<std::uint32_t>(v);
    }
    if (t.size() > 5 && !ParseState(t[5], m_nState)) return false;
    SetTotal(m_nSize);
    return true;
}

void CGetAction::Format(std::string& out) const {
    out = StrPrintf("Get !%s! !%s! %lld %u", m_sRemotePath.c_str(), m_sLocalPath.c_str(),
                    static_cast<long long>(m_nSize), m_nCrc) +
          StateSuffix(GetState()) + "\n";
}

// Only a file still to be fetched has weight; an unknown size counts as 0 because there is nothing
// to add up. SpaceNeed uses the same number for both of its results, as the download is written
// straight to its final place with no second copy.
std::int64_t CGetAction::Weight() const {
    int s = GetState();
    return (s == kStateNew || s == kStateWrong) && m_nSize > 0 ? m_nSize : 0;
}

void CGetAction::SpaceNeed(std::int64_t& lasting, std::int64_t& peak) const {
    lasting = peak = Weight();
}

void CGetAction::ErrorText(std::string& out) const {
    if (GetState() == kStateNew) out = StrPrintf("File %s Download Failed!", m_sRemotePath.c_str());
    else out = StrPrintf("File %s is corrupted!", m_sLocalPath.c_str());
}

std::string CGetAction::MakeUrl(const std::string& server, const std::string& remotePath) {
    std::string url = server + "/" + remotePath;
    url = ReplaceAll(url, "//", "/");
    return ReplaceAll(url, ":/", "://");
}

// With an unknown CRC the file only has to exist.
bool CGetAction::CrcMatches(const std::string& localPath) const {
    if (m_nCrc == kUnknownCrc) return plat::FileExists(localPath);
    return Crc16File(localPath) == m_nCrc;
}

void CGetAction::Execute(CPatchInfo* info, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!patch || !info) throw Win32Error(0, "Pointer for CPatchInfo  is NULL.");
    std::string local = patch->GetFullPath(m_sLocalPath);
    SetTotal(m_nSize);

    // The blocks below fall through from one state to the next, so one round can go from wrong to
    // done. The second round exists for a file that fails its check: it is deleted and fetched
    // from nothing, where a resumed download would keep the bad bytes.
    for (int round = 0; round < 2; ++round) {
        if (GetState() == kStateWrong) {
            DeleteFileIfPresent(local);
            m_nState = kStateNew;
        }
        // The file was fetched before this call. An error while reading it counts as a mismatch
        // here, since a new download can still repair that.
        if (GetState() == kStateDownloaded) {
            bool match = false;
            try {
                match = CrcMatches(local);
            } catch (Error&) {
                match = false;
            }
            if (match) {
                SetDone(m_nSize < 0 ? m_nBytesDone : m_nSize);
                SetState(kStateDone, script);
                return;
            }
            // The file is not deleted yet. If it has the full size, Download returns at once
            // without a transfer, the check below fails again, and the second round deletes it.
            m_nState = kStateNew;
        }
        if (GetState() == kStateNew) {
            if (!Download(info, script, local)) {
                // Going on without the file would let the run end as a success with the file
                // missing, so a download that never started fails the action.
                Win32Error e(m_nLastError, StrPrintf("Cannot start the download of %s", m_sRemotePath.c_str()));
                std::string text;
                ErrorText(text);
                e.AddText(text);
                throw e;
            }
            // A transfer can end normally and still be short: with a size of 1000 and 600 bytes
            // received the file is wrong, and the CRC is not even computed. With an unknown size
            // the CRC alone decides.
            m_nState = (m_nSize < 0 || m_nBytesDone == m_nSize) ? kStateDownloaded : kStateWrong;
        }
        if (GetState() == kStateDownloaded) {
            bool match;
            try {
                match = CrcMatches(local);
            } catch (Error& e) {
                e.AddText("while checking crc...");
                throw;
            }
            m_nState = match ? kStateDone : kStateWrong;
        }
        // After the first round a wrong file goes round again. After the second the wrong state is
        // kept before the throw, so that a later Execute starts by deleting the file.
        if (GetState() == kStateDone || round == 1) {
            SetState(GetState(), script);
            if (GetState() != kStateWrong) return;
            throw Win32Error(0, "Corrupt file!");
        }
    }
}

// True means that the transfer ended or was not needed, not that the file is right; Execute checks
// that. False means that it never got going, with the code in m_nLastError. A refused request or a
// broken transfer throws, and the bytes already written stay for a later run to resume.
bool CGetAction::Download(CPatchInfo* info, CPatchScript* script, const std::string& local) {
    CPatch* patch = script->Patch();
    CreateDirectoryPath(local);
    std::string url = MakeUrl(info->m_sChosenUrl, m_sRemotePath);
    const bool resumable = plat::UrlSupportsRange(url);

    // The local file is opened (or created) once the server has answered well, so that a
    // refused request leaves no empty file behind.
    plat::RandomAccessFile file;
    std::uint64_t offset = 0;
    bool truncate = false;
    auto existing = plat::FileSize(local);
    if (existing) {
        std::uint64_t have = *existing;
        if (m_nSize >= 0 && have == static_cast<std::uint64_t>(m_nSize)) {
            // Complete from an earlier run: only the check is left.
            m_nBytesDone = static_cast<std::int64_t>(have);
            SetDone(m_nBytesDone);
            return true;
        }
        if (!resumable && m_nSize >= 0) {
            // Without byte ranges an existing file is kept as it is and only checked.
            m_nBytesDone = static_cast<std::int64_t>(have);
            SetDone(m_nBytesDone);
            return true;
        }
        // With a size of 1000, a file of 400 bytes is continued from offset 400, while one of 1200
        // is started over.
        if (resumable && m_nSize >= 0 && have < static_cast<std::uint64_t>(m_nSize)) offset = have;
        else truncate = true;  // unknown size, or longer than it should be: start from nothing
    }
    m_nBytesDone = static_cast<std::int64_t>(offset);
    SetDone(m_nBytesDone);
    bool openFailed = false;
    // bodyOffset is where the server's data really begins. If 400 was asked for and the answer
    // starts at 0, the old bytes are cut off first, or the new body would be mixed with them.
    auto openLocal = [&](std::uint64_t bodyOffset) {
        int e = file.Open(local, plat::RandomAccessFile::Mode::CreateOrOpen);
        if (!e && (truncate || bodyOffset == 0)) e = file.Truncate(0);
        if (!e) e = file.Seek(bodyOffset);
        if (e) {
            m_nLastError = e;
            openFailed = true;
            return false;
        }
        return true;
    };

    std::string failure;   // what went wrong on our side while the transfer ran
    int failureCode = 0;
    bool stoppedAtSize = false;
    long badStatus = 0;
    // The callbacks can only answer go on or stop, so the reason for a stop is left in the flags
    // declared above and read after Get returns. The status is judged only for URLs that support
    // ranges.
    auto onStart = [&](long status, std::uint64_t bodyOffset) {
        if (resumable && (status < 200 || status > 299)) {
            badStatus = status;
            return false;
        }
        if (!openLocal(bodyOffset)) return false;
        if (bodyOffset != offset) {
            // The server sent the whole file instead of the rest.
            m_nBytesDone = 0;
            SetDone(0);
        }
        return true;
    };
    auto onData = [&](std::span<const std::uint8_t> data) {
        while (!data.empty()) {
            // More data than the known size ends the transfer but counts as success. At 998 of
            // 1000 bytes a block of 5 is cut to 2, and the next pass stops with 3 bytes unread.
            if (m_nSize >= 0 && m_nBytesDone >= m_nSize) {
                stoppedAtSize = true;
                return false;
            }
            std::size_t n = std::min(data.size(), kReadBlock);
            if (m_nSize >= 0) n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), m_nSize - m_nBytesDone));
            if (int e = file.Write(data.first(n))) {
                failureCode = e;
                failure = "cannot write the local file";
                return false;
            }
            m_nBytesDone += static_cast<std::int64_t>(n);
            SetDone(m_nBytesDone);
            data = data.subspan(n);
        }
        return true;
    };

    plat::HttpGetRequest request;
    request.url = url;
    request.offset = offset;
    plat::HttpResult r = patch->InternetSession().Get(request, onStart, onData);
    // Closed before any result is looked at, because Execute goes on to read the file for its CRC
    // or to delete it.
    file.Close();

    if (badStatus != 0) {
        std::string detail;
        if (badStatus == 404) detail = StrPrintf("Request URL Error! URL = %s", url.c_str());
        else if (badStatus == 503) detail = StrPrintf("Remote URL Capacity Error! URL = %s", url.c_str());
        else detail = StrPrintf("Request General Error! Error Code = %ld", badStatus);
        throw Win32Error(m_nLastError, detail);
    }
    // Our own reasons for stopping are tested before the session's result, since a transfer
    // stopped by a callback must not be reported as a network failure.
    if (openFailed) return false;
    if (r.completed || stoppedAtSize) return true;
    if (r.not_started && failure.empty()) {
        m_nLastError = r.os_error;
        patch->ResetInternetSession();
        return false;
    }
    // A failed local write is the real cause of the stop, so its code goes before the session's.
    m_nLastError = failureCode ? failureCode : r.os_error;
    patch->ResetInternetSession();
    std::string text;
    ErrorText(text);
    Win32Error e(m_nLastError, StrPrintf("%s(%s)", (failure.empty() ? r.message : failure).c_str(), local.c_str()));
    e.AddText(text);
    throw e;
}
