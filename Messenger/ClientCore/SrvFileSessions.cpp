/*
 * Moves files between the two ends of a session, with one state table per side. The sender offers
 * a file and waits; the receiver's GetFile opens the target and asks for data from a start
 * position; the sender answers with up to two blocks, and an acknowledgement of one block releases
 * the block two places further on. Control messages carry a failure or a cancel to the other side,
 * which takes the code over as the file's state. Both sides report their whole table to the host,
 * and the receiver stamps files with the offered write time so that a partial file can be
 * recognised and resumed.
 */
#include "SrvFileSessions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "CPVClient.h"
#include "NetMessages.h"
#include "TextUtil.h"
#include "plat/clock.h"
#include "plat/filetime.h"
#include "plat/fs.h"
#include "plat/text.h"

namespace {

constexpr std::uint32_t kReportMs = 1000;

// Lowest byte first, whatever the machine's byte order: 0x0102 becomes 02 01 followed by six zero
// bytes. GetTime is the inverse.
void PutTime(std::vector<std::uint8_t>& blob, std::uint64_t t) {
    blob.resize(8);
    for (int i = 0; i < 8; ++i) blob[i] = static_cast<std::uint8_t>(t >> (8 * i));
}

// A blob of fewer than eight bytes gives the low bytes with the rest zero, an empty one gives 0,
// and bytes after the eighth are ignored. The widening to 64 bits must come before the shift,
// which reaches 56.
std::uint64_t GetTime(const std::vector<std::uint8_t>& blob) {
    std::uint64_t t = 0;
    for (std::size_t i = 0; i < blob.size() && i < 8; ++i) t |= std::uint64_t{blob[i]} << (8 * i);
    return t;
}

// The text is taken as a reference to the array, not as a pointer, so that sizeof gives 1024 here.
void Refuse(char (&text)[1024], const char* utf8) {
    SafeStrCopy(text, plat::Utf8ToCp949(utf8).c_str(), sizeof text);
}

// Reports a session's file table to the host, at most once a second: a report asked for sooner
// is marked due and sent by a later tick. `moved` gives a file's bytes sent or received.
template <class FileMap, class Moved>
void ReportFileTable(std::uint32_t session, const FileMap& files, Moved moved, std::uint32_t direction,
                     std::uint32_t notice, bool force, std::uint32_t& last_report, bool& report_due) {
    const std::uint32_t now = plat::TickCount();
    // The unsigned difference stays right when the tick counter wraps: with a last report at
    // 0xFFFFFF00 and now at 0x200 it is 0x300, or 768 ms, so this report is put off. A forced
    // report skips the wait and also clears a report that was due.
    if (!force && now - last_report < kReportMs) {
        report_due = true;
        return;
    }
    auto cb = std::make_unique<pvipc::CbFileEvents>();
    std::memset(cb.get(), 0, sizeof *cb);
    cb->dwSession = session;
    for (const auto& [n, f] : files) {
        // The map runs in file number order, so a table larger than the callback would lose its
        // highest numbers.
        if (cb->dwCount == pvipc::kMaxFileEvents) break;
        FileEvent& e = cb->events[cb->dwCount++];
        e.dwFileNumber = f.number;
        SafeStrCopy(e.szFileName, f.szName, sizeof e.szFileName);
        e.dwState = f.state;
        e.dwFileSize = f.size;
        e.dwTransferred = moved(f);
        e.dwDirection = direction;
    }
    last_report = now;
    report_due = false;
    GetPVClient()->QueueNotifyEvent(notice, cb.get(), sizeof *cb);
}

}  // namespace

// =============================================================================================
// Upload side.

SrvFileSendSession::SrvFileSendSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key)
    : SrvSession(id, peer, PVSESSION_UPLOAD, key) {}

SrvFileSendSession::~SrvFileSendSession() = default;

// A session that has no member yet passes too: files can be added before the other side has come,
// and ReportMembers offers them later.
bool SrvFileSendSession::Usable() const { return !IsGroup() && MemberCount() < 2; }

void SrvFileSendSession::ReportEvents(bool force) {
    ReportFileTable(m_dwId, m_Files, [](const File& f) { return f.sent; }, 1, pvipc::kCbUploadEvents, force, m_dwLastReport,
                    m_bReportDue);
}

void SrvFileSendSession::Tick() {
    SrvSession::Tick();
    if (m_bReportDue) ReportEvents(false);
}

// Sends name, size and times but no data, and leaves the state at kOffered until the receiver asks
// with a GetFile message. Offering the same number again is allowed: the receiver finds its entry
// and puts it back to offered.
void SrvFileSendSession::Offer(File& f) {
    NetMessageRef m(new FileOfferPacket);
    auto* p = static_cast<FileOfferPacket*>(m.get());
    p->dwFile = f.number;
    SafeStrCopy(p->szName, f.szName, sizeof p->szName);
    p->dwSize = f.size;
    PutTime(p->time1, f.created);
    PutTime(p->time2, f.written);
    Send(p);
}

// Returns the file's number, or 0 with the reason in m_szRefusal. Numbers start at 1, since the
// counter is raised before use, so 0 cannot be mistaken for a first file. The checks run before
// the counter is touched, so a refused file uses up no number.
std::uint32_t SrvFileSendSession::AddFile(const char* path) {
    if (!Usable()) {
        Refuse(m_szRefusal, "세션 설정이 잘못되어 있습니다.");
        return 0;
    }
    if (m_Files.size() >= kMaxFiles) {
        Refuse(m_szRefusal, "등록된 파일이 너무 많아 보낼 수 없습니다.");
        return 0;
    }
    const std::string full = plat::NormalizePath(path ? path : "");
    const std::size_t slash = full.find_last_of('/');
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    // The same file again is sent again; a file of the same name from another folder is a file
    // of its own (it used to be taken for the registered one and that one sent in its place).
    for (auto& [n, f] : m_Files)
        if (strcasecmp(f.szName, name.c_str()) == 0 && f.path == full) {
            SendFileAgain(n);
            return n;
        }
    // Asked before the open, because on POSIX systems opening a directory for reading can succeed.
    if (plat::IsDirectory(full)) {
        Refuse(m_szRefusal, "디렉토리는 보낼 수 없습니다.");
        return 0;
    }
    File f;
    if (const int error = f.file.Open(full, plat::RandomAccessFile::Mode::Read)) {
        char text[1024];
        std::snprintf(text, sizeof text, plat::Utf8ToCp949("파일(%s)을 여는데 실패하였습니다. Error Code = %d").c_str(),
                      full.c_str(), error);
        SafeStrCopy(m_szRefusal, text, sizeof m_szRefusal);
        return 0;
    }
    const std::uint64_t size = f.file.Size().value_or(0);
    // Sizes and positions travel as 32-bit values. A file of 4294967295 bytes gives 0 here and is
    // accepted; one byte more gives 1 and is refused.
    if (size >> 32) {
        Refuse(m_szRefusal, "파일 크기가 너무 커서 파일을 보낼 수 없습니다.");
        return 0;
    }
    f.number = ++m_dwCounter;
    f.path = full;
    SafeStrCopy(f.szName, name.c_str(), sizeof f.szName);
    f.size = static_cast<std::uint32_t>(size);
    // The write time serves for both times. The receiver compares it with the time of a file it
    // already has to decide whether to resume, and an unreadable time goes out as 0.
    f.written = f.created = plat::FileWriteTime(full).value_or(0);
    // Outside a session the file just stays in the table as kOffered, and the next ReportMembers
    // sends the offer.
    if (m_dwState == kInSession) Offer(f);
    const std::uint32_t number = f.number;
    m_Files.emplace(number, std::move(f));
    ReportEvents(true);
    return number;
}

void SrvFileSendSession::ReportMembers() {
    SrvSession::ReportMembers();
    // Runs each time the session reports its members, so files added while it was still connecting
    // are offered now. A transfer already under way is not in kOffered and is left alone.
    for (auto& [n, f] : m_Files)
        if (f.state == kOffered) Offer(f);
}

// The state doubles as the code on the wire, and the receiver stores it unchanged as its own state
// for the file. The session and the other files go on.
void SrvFileSendSession::Fail(File& f, std::uint32_t state) {
    // A failed read ends the transfer on both sides.
    f.state = state;
    f.file.Close();
    NetMessageRef m(new FileControlPacket);
    static_cast<FileControlPacket*>(m.get())->dwFile = f.number;
    static_cast<FileControlPacket*>(m.get())->dwCode = state;
    Send(m.get());
}

bool SrvFileSendSession::SendBlock(File& f, std::uint32_t offset) {
    NetMessageRef m(new FileDataPacket);
    auto* p = static_cast<FileDataPacket*>(m.get());
    // The inner min keeps the subtraction from going below zero when the offset lies past the end.
    // For a file of 70000 bytes, offset 65536 gives 4464 and offset 70000 gives 0. An empty block
    // is valid: it is what completes an empty file, or one the receiver already holds in full.
    const std::uint32_t length = std::min<std::uint32_t>(kBlock, f.size - std::min(offset, f.size));
    p->data.resize(length);
    const std::int64_t got = length ? f.file.ReadAt(offset, p->data) : 0;
    // A short read counts as a failure too, for instance when the file has shrunk since it was
    // offered; the block is then not sent.
    if (got != static_cast<std::int64_t>(length)) {
        CoreLog("ReadFile Error (%s) Error Code = %d", f.path.c_str(), f.file.LastError());
        Fail(f, kReadFailed);
        return false;
    }
    p->dwFile = f.number;
    p->dwPosition = offset;
    Send(p);
    f.sent = offset + length;
    return true;
}

void SrvFileSendSession::OnMessage(NetMessage* message) {
    switch (message->Type()) {
    case kMsgGetFile: {
        const auto* m = static_cast<const GetFilePacket*>(message);
        auto it = m_Files.find(m->dwFile);
        if (it == m_Files.end() || it->second.state != kOffered) return;
        File& f = it->second;
        // A start equal to the size is accepted. It comes from a receiver that already has the
        // whole file, and is answered with one empty block.
        if (m->dwStart > f.size) {
            CoreLog("SetFilePointer Error (%s)", f.path.c_str());
            Fail(f, kReadFailed);
            ReportEvents(true);
            return;
        }
        f.state = kSending;
        std::uint32_t offset = m->dwStart;
        // Opens the window with two blocks; from then on an acknowledgement releases at most one
        // more. For 100000 bytes from 0 these are the blocks at 0 and 32768. The loop stops after
        // one when that reaches the end, or when a read fails and Fail has already changed the
        // state.
        for (int i = 0; i < 2; ++i) {
            if (!SendBlock(f, offset)) break;
            offset = f.sent;
            if (offset >= f.size) break;
        }
        ReportEvents(true);
        return;
    }
    case kMsgFileAck: {
        const auto* m = static_cast<const FileAckPacket*>(message);
        auto it = m_Files.find(m->dwFile);
        if (it == m_Files.end() || it->second.state != kSending) return;
        File& f = it->second;
        // The acknowledgement names the start of a block, and the block after it is already on its
        // way, so the next one lies two blocks on. With 100000 bytes, 0 releases 65536 and 32768
        // releases 98304; 65536 releases nothing, as the last block is still out, and 98304
        // finishes the file. The sum is made in 64 bits because near 4 GB it would wrap and start
        // over at a low offset.
        const std::uint64_t next = std::uint64_t{m->dwValue} + 2 * kBlock;
        if (next < f.size) {
            if (SendBlock(f, static_cast<std::uint32_t>(next))) ReportEvents(false);
            else ReportEvents(true);
        } else if (std::uint64_t{m->dwValue} + kBlock >= f.size) {
            f.state = kDone;
            f.sent = f.size;
            f.file.Close();
            ReportEvents(true);
        }
        return;
    }
    // The other side has ended this file. No control message is sent back, otherwise the two sides
    // would answer each other without end.
    case kMsgFileControl: {
        const auto* m = static_cast<const FileControlPacket*>(message);
        auto it = m_Files.find(m->dwFile);
        if (it == m_Files.end()) return;
        it->second.file.Close();
        it->second.state = m->dwCode;
        ReportEvents(true);
        return;
    }
    default: SrvSession::OnMessage(message); return;
    }
}

// Restarts a file whose transfer failed or was cancelled; a file that is waiting, running or done
// is left as it is. The number is kept, so the new offer reaches the receiver's old entry, and the
// file is opened anew because the paths that end a transfer close it.
void SrvFileSendSession::SendFileAgain(std::uint32_t number) {
    if (m_dwState != kInSession || !Usable()) {
        Refuse(m_szRefusal, "세션 설정이 잘못되어 있습니다.");
        return;
    }
    auto it = m_Files.find(number);
    if (it == m_Files.end()) return;
    File& f = it->second;
    if (f.state == kOffered || f.state == kSending || f.state == kDone) return;
    f.file.Close();
    f.state = kOffered;
    f.sent = 0;
    if (f.file.Open(f.path, plat::RandomAccessFile::Mode::Read) != 0) {
        f.state = kCannotOpen;
        return;
    }
    Offer(f);
    ReportEvents(true);
}

// The file is closed and marked in any session state, but the other side is told only while in
// session.
void SrvFileSendSession::CancelFile(std::uint32_t number) {
    auto it = m_Files.find(number);
    if (it == m_Files.end()) return;
    it->second.file.Close();
    it->second.state = kCancelled;
    if (m_dwState == kInSession) {
        NetMessageRef m(new FileControlPacket);
        static_cast<FileControlPacket*>(m.get())->dwFile = number;
        static_cast<FileControlPacket*>(m.get())->dwCode = kCancelled;
        Send(m.get());
    }
    ReportEvents(true);
}

void SrvFileSendSession::RemoveFile(std::uint32_t number) {
    auto it = m_Files.find(number);
    if (it == m_Files.end()) return;
    const std::uint32_t s = it->second.state;
    // 0 and 1 are this side's offered and sending, 3 and 4 the receiving side's offered and
    // receiving. An entry in one of these states stays in the table, so a running file must be
    // cancelled before it can be removed.
    if (s == 0 || s == 1 || s == 3 || s == 4) return;
    m_Files.erase(it);
    ReportEvents(true);
}

// =============================================================================================
// Download side.

SrvFileRecvSession::SrvFileRecvSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key, const char* directory)
    : SrvSession(id, peer, PVSESSION_DOWNLOAD, key) {
    SafeStrCopy(m_szDir, directory ? directory : ".", sizeof m_szDir);
}

SrvFileRecvSession::~SrvFileRecvSession() {
    // Closing through CloseFile gives unfinished files the offered write time, without which a
    // later session would not resume them.
    for (auto& [n, f] : m_Files) CloseFile(f);
}

// The path is cut before the tests, so "a/.." is judged by its last part and refused, "x\y.txt"
// becomes "y.txt" and "dir/" becomes empty. Both kinds of slash count as separators. The bytes are
// read as unsigned because with a signed char the bytes of Korean text would be negative and look
// like control characters.
std::string SrvFileRecvSession::SafeName(const char* offered) {
    std::string name = offered ? offered : "";
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return "";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "";
    return name;
}

std::string SrvFileRecvSession::PathOf(const File& f) const { return std::string(m_szDir) + "/" + f.szName; }

// Call this before moving a file to a failed or cancelled state: the write time is set only while
// the state is still kReceiving or kDone. It is set after the close, so that no later write
// through the handle changes it again. Calling it for a file that is not open just clears timeDue.
void SrvFileRecvSession::CloseFile(File& f) {
    f.timeDue = false;
    if (!f.file.IsOpen()) return;
    f.file.Close();
    if (f.state == kReceiving || f.state == kDone) plat::SetFileWriteTime(PathOf(f), f.written);
}

void SrvFileRecvSession::SendControl(std::uint32_t number, std::uint32_t state) {
    NetMessageRef m(new FileControlPacket);
    static_cast<FileControlPacket*>(m.get())->dwFile = number;
    static_cast<FileControlPacket*>(m.get())->dwCode = state;
    Send(m.get());
}

void SrvFileRecvSession::ReportEvents(bool force) {
    ReportFileTable(m_dwId, m_Files, [](const File& f) { return f.done; }, 0, pvipc::kCbDownloadEvents, force, m_dwLastReport,
                    m_bReportDue);
}

void SrvFileRecvSession::Tick() {
    SrvSession::Tick();
    if (m_bReportDue) ReportEvents(false);
}

// Returns 1 on success and 0 otherwise, in which case the old directory stays. An empty or null
// path means the current directory. The limit of 255 leaves room for the closing zero in m_szDir.
int SrvFileRecvSession::SetDownloadDir(const char* path) {
    char copy[256];
    SafeStrCopy(copy, path ? path : "", sizeof copy);
    const std::string full = plat::AbsoluteDirectory(copy[0] ? copy : ".");
    if (full.size() > 255 || !plat::DirectoryExists(full)) return 0;
    SafeStrCopy(m_szDir, full.c_str(), sizeof m_szDir);
    return 1;
}

// The caller's buffer must hold 256 bytes.
void SrvFileRecvSession::GetDownloadDir(char* out) const { SafeStrCopy(out, m_szDir, 256); }

void SrvFileRecvSession::OnMessage(NetMessage* message) {
    switch (message->Type()) {
    case kMsgFileOffer: {
        const auto* m = static_cast<const FileOfferPacket*>(message);
        auto it = m_Files.find(m->dwFile);
        if (it == m_Files.end()) {
            if (m_Files.size() >= kMaxFiles) {
                // The sender is told but no entry is made, so the table cannot grow past its limit
                // through offers.
                SendControl(m->dwFile, kTooMany);
                return;
            }
            File f;
            f.number = m->dwFile;
            const std::string name = SafeName(m->szName);
            // The placeholder is for the host's list alone: the entry gets the state kCannotCreate
            // below, and GetFile opens nothing that is not in kOffered.
            SafeStrCopy(f.szName, name.empty() ? "?" : name.c_str(), sizeof f.szName);
            f.size = m->dwSize;
            f.created = GetTime(m->time1);
            f.written = GetTime(m->time2);
            // A name that would leave the download directory (or is none at all) is refused.
            if (name.empty()) {
                CoreLog("File offer with a refused name");
                f.state = kCannotCreate;
                SendControl(f.number, kCannotCreate);
            }
            m_Files.emplace(f.number, std::move(f));
        } else {
            // A known number is being offered again. The close comes before the state change, so
            // what has been received keeps the write time it needs for a resume.
            CloseFile(it->second);
            it->second.state = kOffered;
        }
        ReportEvents(true);
        return;
    }
    case kMsgFileData: {
        const auto* m = static_cast<const FileDataPacket*>(message);
        auto it = m_Files.find(m->dwFile);
        if (it == m_Files.end() || it->second.state != kReceiving) return;
        File& f = it->second;
        // Added in 64 bits, since a position near 4 GB plus a block would wrap in 32 bits and pass
        // the size check.
        const std::uint64_t end = std::uint64_t{m->dwPosition} + m->data.size();
        // Data must continue what was written and stay within the offered size.
        int error = 0;
        // A gap is refused because done also serves as the resume position and must mean that the
        // bytes before it are there. With 32768 bytes done, a block at 32768 is accepted and one
        // at 65536 is not. A position below done just writes over that part again.
        if (m->dwPosition > f.done || end > f.size) {
            CoreLog("File data outside the offered file refused");
            error = -1;
        } else {
            error = f.file.WriteAt(m->dwPosition, m->data);
        }
        if (error) {
            CoreLog("WriteFile Error! (%s) Error Code = %d", f.szName, error);
            CloseFile(f);
            f.state = kWriteFailed;
            SendControl(f.number, kWriteFailed);
            ReportEvents(true);
            return;
        }
        // Sent after the write has succeeded, and it returns the block's start, not its end,
        // because the sender works out the next offset from the start.
        NetMessageRef ack(new FileAckPacket);
        static_cast<FileAckPacket*>(ack.get())->dwFile = f.number;
        static_cast<FileAckPacket*>(ack.get())->dwValue = m->dwPosition;
        Send(ack.get());
        f.done = static_cast<std::uint32_t>(end);
        if (f.done < f.size) {
            // The partial file carries the offered write time whenever the core is quiet (once
            // for the blocks that came together), so a transfer cut by the end of either core
            // resumes where it stopped.
            f.timeDue = true;
            GetPVClient()->WantIdleWork();
            ReportEvents(false);
            return;
        }
        CoreLog("File (%s) Recv Complete!", f.szName);
        f.state = kDone;
        // The state is kDone already, which CloseFile accepts for setting the write time.
        CloseFile(f);
        ReportEvents(true);
        return;
    }
    case kMsgFileControl: {
        const auto* m = static_cast<const FileControlPacket*>(message);
        auto it = m_Files.find(m->dwFile);
        if (it == m_Files.end()) return;
        CloseFile(it->second);
        it->second.state = m->dwCode;
        ReportEvents(true);
        return;
    }
    default: SrvSession::OnMessage(message); return;
    }
}

// Sets the time through the open handle, so the transfer can go on. The next block changes the
// file's time again and marks the file anew. CloseFile clears the mark, so a closed file is not
// touched here.
void SrvFileRecvSession::OnIdle() {
    for (auto& [n, f] : m_Files)
        if (f.timeDue) {
            f.timeDue = false;
            f.file.SetWriteTime(f.written);
        }
}

void SrvFileRecvSession::GetFile(std::uint32_t number) {
    if (m_dwState != kInSession || IsGroup() || MemberCount() >= 2) {
        Refuse(m_szRefusal, "세션 설정이 잘못되어 있습니다.");
        return;
    }
    auto it = m_Files.find(number);
    if (it == m_Files.end() || it->second.state != kOffered) return;
    File& f = it->second;
    const std::string path = PathOf(f);
    // Existence, size and time must be read before the open, which creates a missing file and
    // would make a new file look like an old one.
    const bool existed = plat::FileExists(path);
    const std::uint64_t oldSize = existed ? plat::FileSize(path).value_or(0) : 0;
    const std::uint64_t oldTime = existed ? plat::FileWriteTime(path).value_or(0) : 0;
    if (const int error = f.file.Open(path, plat::RandomAccessFile::Mode::CreateOrOpen)) {
        CoreLog("Cannot Create File in GetFile! (%s) Error Code = %d", path.c_str(), error);
        char text[1024];
        std::snprintf(text, sizeof text, plat::Utf8ToCp949("파일(%s)을 만드는데 실패하였습니다. Error Code = %d").c_str(),
                      path.c_str(), error);
        SafeStrCopy(m_szRefusal, text, sizeof m_szRefusal);
        f.state = kCannotCreate;
        SendControl(number, kCannotCreate);
        ReportEvents(true);
        return;
    }
    // Resume a partial file of the same write time; otherwise start again with an empty file,
    // so a longer old file leaves no tail behind. A file that is empty already is left as it is:
    // emptying it makes the file system write the whole file out when it is closed.
    if (existed && oldSize <= f.size && oldTime == f.written) {
        // With 65536 of 100000 bytes on disk and the same write time, the request starts at 65536.
        // A file that is already complete asks from its own size, and the sender's empty block
        // then finishes it.
        f.done = static_cast<std::uint32_t>(oldSize);
    } else {
        f.done = 0;
        // A size that cannot be read counts as not empty, so the file is emptied rather than left
        // with old content.
        if (f.file.Size().value_or(1) != 0) f.file.Truncate(0);
    }
    f.state = kReceiving;
    NetMessageRef m(new GetFilePacket);
    static_cast<GetFilePacket*>(m.get())->dwFile = number;
    static_cast<GetFilePacket*>(m.get())->dwStart = f.done;
    Send(m.get());
    ReportEvents(true);
}

void SrvFileRecvSession::CancelFile(std::uint32_t number) {
    auto it = m_Files.find(number);
    if (it == m_Files.end()) return;
    // Closed while still in kReceiving, so the part received keeps the offered time and can be
    // resumed after a new offer.
    CloseFile(it->second);
    it->second.state = kCancelled;
    if (m_dwState == kInSession) SendControl(number, kCancelled);
    ReportEvents(true);
}

void SrvFileRecvSession::RemoveFile(std::uint32_t number) {
    auto it = m_Files.find(number);
    if (it == m_Files.end()) return;
    const std::uint32_t s = it->second.state;
    // As on the upload side, entries offered or in transfer on either side's numbering stay in the
    // table.
    if (s == 0 || s == 1 || s == kOffered || s == kReceiving) return;
    CloseFile(it->second);
    m_Files.erase(it);
    ReportEvents(true);
}
