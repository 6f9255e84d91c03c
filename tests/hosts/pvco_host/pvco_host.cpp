// A host of the messenger client library, driven line by line from standard input, as a test
// script would drive a real host. Every window message the library posts is printed as
//   MSG <wParam> <lParam>
// and every command answers with one line "OK <command> ..." (or "ERR ...").
//
// Commands: init <mode> [domain] | register | pid | status | idcode | screenname | position |
//   login <account> <id> <password> <kind> <option> | logout | getdir | setdir <path> |
//   category <name> | friendlist | friendinfo <idcode> | idx <index> | notebox <box> <capacity> |
//   servermsg | chat <idcode> | wb <idcode> | session <id> | holdlock | bench <n> | terminate | exit |
//   friend <idcode> (status, screen name, login id, connection data) | friends (categories and login ids) |
//   servertext | addfriendmsg | addfriend <id> <category> <text> | renamecategory <old> <new> |
//   deletecategory <name> | sendnote <text> | notes <box> | regsession <id> | closesession <id> |
//   sessioninfo <id> | members <id> | chatsend <id> <sender> <text> | chatget <id> |
//   wbsend <id> <length> (bytes i*7) | wbget <id> <capacity> | upload <idcode> <path> |
//   uploadn <idcode> <count> <path prefix> |
//   sendfile <id> <path> | events <id> | getfile <id> <n> | cancelfile <id> <n> | dldir <id> [path]
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CSLock.h"
#include "plat/msg.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "pvco.h"

namespace {

constexpr unsigned kNoticeMessage = 0x8001;  // WM_APP + 1
// Tells the main loop that a command is waiting. The message carries no text; the line itself
// travels through g_commands.
constexpr unsigned kCommandMessage = 0x8002;

// Guards g_commands, which the reader thread fills and the main thread empties.
std::mutex g_lock;
std::deque<std::string> g_commands;

// Flushes after each line so that a script reading through a pipe gets the answer at once. It is
// called from the main thread only, so answers and MSG lines do not mix.
void Say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Writes two lowercase digits per byte, high half first: the bytes 0x4f 0x02 give "4f02".
std::string Hex(const unsigned char* p, std::size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

// Returns false when the host is to end.
bool Run(const std::string& line, plat::WindowHandle window) {
    // Each branch reads its arguments from this stream. An argument missing at the end of the line
    // leaves its variable at the initial value, so a plain "init" runs with mode 1.
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::ostringstream out;
    // The answer is started before the command runs, and the branches append their results to it.
    // It is printed once, at the end of Run or earlier by the branches that return or exit
    // themselves.
    out << "OK " << cmd;
    if (cmd == "init") {
        unsigned mode = 1;
        std::string domain;
        in >> mode >> domain;
        // Makes a writable copy with its own terminating zero.
        std::vector<char> d(domain.begin(), domain.end());
        d.push_back(0);
        // Without a domain the library gets a null pointer and not an empty string.
        PVCOInit(mode, domain.empty() ? nullptr : d.data());
    } else if (cmd == "register") {
        PVCORegisterCallbackMessage(window, kNoticeMessage);
    } else if (cmd == "pid") {
        out << ' ' << plat::CurrentProcessId();
    } else if (cmd == "status") {
        out << ' ' << PVCOGetMyStatus();
    } else if (cmd == "idcode") {
        out << ' ' << PVCOGetMyIdCode();
    } else if (cmd == "screenname" || cmd == "position") {
        // Zeroed first, so a call that writes nothing still prints as "[]". The other text buffers
        // here follow the same rule, except the one in bench, which is not printed.
        char buf[256] = {};
        const int r = cmd == "screenname" ? PVCOGetMyScreenName(buf) : PVCOGetMyPosition(buf);
        out << ' ' << r << " [" << buf << ']';
    } else if (cmd == "login") {
        std::string account, id, password;
        unsigned kind = 0;
        int option = 0;
        in >> account >> id >> password >> kind >> option;
        out << ' ' << PVCOLogin(account.c_str(), id.c_str(), password.c_str(), kind, option);
    } else if (cmd == "logout") {
        out << ' ' << PVCOLogout();
    } else if (cmd == "getdir") {
        char buf[256] = {};
        const int r = PVCOGetDownloadDir(buf);
        out << ' ' << r << " [" << buf << ']';
    } else if (cmd == "setdir") {
        std::string path;
        // Skips the blank after the command and takes the rest of the line, so the path may
        // contain spaces.
        std::getline(in >> std::ws, path);
        out << ' ' << PVCOSetDownloadDir(path.c_str());
    } else if (cmd == "category") {
        std::string name;
        in >> name;
        out << ' ' << PVCOAddNewCategory(name.c_str());
    } else if (cmd == "friendlist") {
        std::vector<unsigned char> buf(PVCO_FRIEND_LIST_BUFFER_SIZE);
        const int r = PVCOGetFriendList(buf.data());
        // Shows just the first four bytes, in memory order. They hold the category count, which
        // the friends command decodes together with the rest of the buffer.
        out << ' ' << r << ' ' << Hex(buf.data(), 4);
    } else if (cmd == "friendinfo") {
        std::uint64_t id = 0;
        in >> id;
        FriendInfo info{};
        const int r = PVCOGetFriendInfo(id, info);
        out << ' ' << r;
    } else if (cmd == "friend") {
        std::uint64_t id = 0;
        in >> id;
        FriendInfo info{};
        out << ' ' << PVCOGetFriendInfo(id, info);
        char status[16];
        // Fixed at eight hex digits, so a status of 0x1f prints as 0000001f.
        std::snprintf(status, sizeof status, "%08x", info.dwStatus);
        out << ' ' << status << " [" << info.szScreenName << "] [" << info.szLoginId << ']';
        out << " chat=" << info.dwChatSession << " port=" << info.wSessionPort << " accepted=" << info.bAccepted << " canconnect=" << info.bCanConnect
            << " type=" << info.uConnectType;
    } else if (cmd == "friends") {
        // The packed list: u32 category count, per category char[32] name, u32 friend count
        // and the FriendInfo records.
        std::vector<unsigned char> buf(PVCO_FRIEND_LIST_BUFFER_SIZE);
        out << ' ' << PVCOGetFriendList(buf.data());
        std::uint32_t categories = 0;
        std::memcpy(&categories, buf.data(), 4);
        // The offset of the next unread byte; it starts behind the four-byte category count.
        std::size_t at = 4;
        // 36 is the size of a category header, 32 bytes of name and 4 of friend count. The loop
        // stops when a whole header no longer fits, whatever count the list gives.
        for (std::uint32_t c = 0; c < categories && at + 36 <= buf.size(); ++c) {
            std::uint32_t n = 0;
            // Copied with memcpy because nothing in the packed list ensures alignment for a direct
            // read.
            std::memcpy(&n, buf.data() + at + 32, 4);
            out << ' ' << reinterpret_cast<const char*>(buf.data() + at) << ':';
            at += 36;
            // Moves the offset past each record, so after the last friend it stands on the next
            // header. With two friends in the first category, that header starts at 4 + 36 + 2 *
            // sizeof(FriendInfo).
            for (std::uint32_t k = 0; k < n && at + sizeof(FriendInfo) <= buf.size(); ++k, at += sizeof(FriendInfo)) {
                FriendInfo f;
                std::memcpy(&f, buf.data() + at, sizeof f);
                out << (k ? "," : "") << f.szLoginId;
            }
        }
    } else if (cmd == "addfriendmsg") {
        CustomAddFriendConfirmData m{};
        const int r = PVCOGetAddFriendConfirmMessage(&m);
        out << ' ' << r << " [" << m.szLoginId << "] [" << m.szMessage << ']';
    } else if (cmd == "addfriend" || cmd == "renamecategory" || cmd == "deletecategory") {
        // Three single words; those the line does not supply stay empty. The text of addfriend
        // therefore ends at its first blank, and deletecategory uses only the first word.
        std::string a, b, c;
        in >> a >> b >> c;
        if (cmd == "addfriend") out << ' ' << PVCOAddNewFriend(a.c_str(), b.c_str(), c.c_str());
        else if (cmd == "renamecategory") out << ' ' << PVCOChangeCategoryName(a.c_str(), b.c_str());
        else out << ' ' << PVCODeleteCategory(a.c_str());
    } else if (cmd == "sendnote") {
        std::string text;
        std::getline(in >> std::ws, text);
        NoteInfo note{};
        // snprintf cuts a long text to the size of the field and still ends it with a zero.
        std::snprintf(note.szText1, sizeof note.szText1, "%s", text.c_str());
        out << ' ' << PVCOSendNoteMsg(note);
    } else if (cmd == "notes") {
        unsigned box = 0;
        in >> box;
        std::vector<NoteInfo> notes(100);
        // Goes in as the room in the array and is printed afterwards as the call left it.
        unsigned count = 100;
        const int r = PVCOGetNoteBox(box, notes.data(), count, 0xFFFFFFFFu);
        out << ' ' << r << ' ' << count;
        // Bounded by the vector as well as by count, so a count above 100 cannot lead past the
        // records.
        for (unsigned i = 0; i < count && i < notes.size(); ++i) out << " [" << notes[i].szText1 << ']';
    } else if (cmd == "idx") {
        unsigned index = 0;
        in >> index;
        out << ' ' << PVCOGetIdCodeFromIdx(index);
    } else if (cmd == "notebox") {
        unsigned box = 0, capacity = 0;
        in >> box >> capacity;
        // One record more than the capacity, so that a capacity of 0 still passes a pointer to
        // real storage. The call is told the capacity as typed.
        std::vector<NoteInfo> notes(capacity + 1);
        unsigned count = capacity;
        const int r = PVCOGetNoteBox(box, notes.data(), count, 0xFFFFFFFFu);
        out << ' ' << r << ' ' << count;
    } else if (cmd == "servermsg") {
        CustomMessageData m{};
        out << ' ' << PVCOGetServerMessage(&m);
    } else if (cmd == "servertext") {
        CustomMessageData m{};
        // Relies on the C++17 rule that operands of << are evaluated from left to right: the call
        // fills m before its fields are read. The sessioninfo command depends on the same order.
        out << ' ' << PVCOGetServerMessage(&m) << ' ' << m.dwValue << " [" << m.szText << ']';
    } else if (cmd == "chat") {
        std::uint64_t id = 0;
        in >> id;
        out << ' ' << PVCOCreateChatSession(id);
    } else if (cmd == "wb") {
        std::uint64_t id = 0;
        in >> id;
        out << ' ' << PVCOCreateWBSession(id);
    } else if (cmd == "session") {
        unsigned id = 0, type = 0, state = 0;
        std::uint64_t peer = 0;
        in >> id;
        ChatMessage m{};
        // Starts at a value other than zero, so the printed count shows whether the call with a
        // null event array changed it.
        int count = 7;
        const int a = PVGSGetSessionInfo(id, type, state, peer);
        const int b = PVCSSendChatMessage(id, &m);
        const int c = PVFSGetUploadFileEvents(id, nullptr, count);
        out << ' ' << a << ' ' << b << ' ' << c << ' ' << count;
    } else if (cmd == "regsession") {
        unsigned id = 0;
        in >> id;
        // Session notices use the same window and message number as those of
        // PVCORegisterCallbackMessage, so both appear as MSG lines.
        PVGSRegisterCallbackMsg(id, window, kNoticeMessage);
    } else if (cmd == "closesession") {
        unsigned id = 0;
        in >> id;
        PVGSResetCallbackAndWantClose(id);
    } else if (cmd == "sessioninfo") {
        unsigned id = 0, type = 0, state = 0;
        std::uint64_t peer = 0;
        in >> id;
        out << ' ' << PVGSGetSessionInfo(id, type, state, peer) << ' ' << type << ' ' << state << ' ' << peer;
    } else if (cmd == "members") {
        unsigned id = 0;
        in >> id;
        std::vector<unsigned char> buf(PVGS_LIST_BUFFER_SIZE);
        const int r = PVGSGetMemberList(id, buf.data());
        std::uint32_t n = 0;
        std::memcpy(&n, buf.data(), 4);
        out << ' ' << r << ' ' << n;
        // Testing r keeps the loop from reading records after a failed call.
        for (std::uint32_t i = 0; i < n && r; ++i) {
            FriendInfo f;
            // Records follow the four-byte count without gaps, so number 2 starts at 4 + 2 *
            // sizeof f.
            std::memcpy(&f, buf.data() + 4 + i * sizeof f, sizeof f);
            out << ' ' << f.szLoginId;
        }
    } else if (cmd == "memberstates" || cmd == "candidates") {
        // "<result> <count> {login:status}..." of the members or of the invite candidates.
        unsigned id = 0;
        in >> id;
        std::vector<unsigned char> buf(PVGS_LIST_BUFFER_SIZE);
        // Both lists are read with one layout, a count followed by FriendInfo records.
        const int r = cmd == "candidates" ? PVGSGetInviteCandidateList(id, buf.data()) : PVGSGetMemberList(id, buf.data());
        std::uint32_t n = 0;
        std::memcpy(&n, buf.data(), 4);
        // A failed call reports 0 members whatever the buffer holds.
        out << ' ' << r << ' ' << (r ? n : 0);
        for (std::uint32_t i = 0; i < n && r; ++i) {
            FriendInfo f;
            std::memcpy(&f, buf.data() + 4 + i * sizeof f, sizeof f);
            out << ' ' << f.szLoginId << ':' << f.dwStatus;
        }
    } else if (cmd == "invite") {
        unsigned id = 0;
        std::uint64_t code = 0;
        in >> id >> code;
        out << ' ' << PVGSInviteUser(id, code);
    } else if (cmd == "chathex") {
        // The next line with sender and text in hex (system lines are not ASCII).
        unsigned id = 0;
        in >> id;
        ChatMessage m{};
        const int r = PVCSGetChatMessage(id, &m);
        auto hex = [&out](const char* text) {
            out << ' ';
            for (const char* p = text; *p; ++p) {
                char two[3];
                // The cast to unsigned char stops sign extension. Without it a byte 0xb0 could
                // become ffffffb0, which the three-character buffer would cut to "ff".
                std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
                out << two;
            }
            // The dot closes each field, so "Hi" prints as "4869." and an empty text as a lone
            // dot.
            out << '.';
        };
        out << ' ' << r;
        hex(m.szSender);
        hex(m.szText);
    } else if (cmd == "sendagain" || cmd == "cancelupload" || cmd == "removeupload" || cmd == "removedownload") {
        unsigned id = 0, number = 0;
        in >> id >> number;
        // These four calls add nothing to the answer, so OK says that the call was made and not
        // that it succeeded.
        if (cmd == "sendagain") PVFSSendFileAgain(id, number);
        else if (cmd == "cancelupload") PVFSCancelUploadFile(id, number);
        else if (cmd == "removeupload") PVFSRemoveUploadFile(id, number);
        else PVFSRemoveDownloadFile(id, number);
    } else if (cmd == "chatsend") {
        unsigned id = 0;
        std::string sender, text;
        in >> id >> sender;
        // The sender is one word; the message is the rest of the line, blanks included.
        std::getline(in >> std::ws, text);
        ChatMessage m{};
        std::snprintf(m.szSender, sizeof m.szSender, "%s", sender.c_str());
        std::snprintf(m.szText, sizeof m.szText, "%s", text.c_str());
        out << ' ' << PVCSSendChatMessage(id, &m);
    } else if (cmd == "chatget") {
        unsigned id = 0;
        in >> id;
        ChatMessage m{};
        const int r = PVCSGetChatMessage(id, &m);
        out << ' ' << r << " [" << m.szSender << "] [" << m.szSecond << "] [" << m.szText << ']';
    } else if (cmd == "wbsend") {
        unsigned id = 0;
        int length = 0;
        in >> id >> length;
        std::vector<unsigned char> data(length > 0 ? length : 0);
        // The cast wraps at 256, so byte 37 is 259 - 256 = 3. wbget checks against the same
        // formula, and the two must change together.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
        PVWSSendWhiteBoardMsg(id, data.data(), length);
    } else if (cmd == "wbget") {
        unsigned id = 0;
        int capacity = 0;
        in >> id >> capacity;
        std::vector<unsigned char> data(capacity > 0 ? capacity : 0);
        int length = capacity;
        const int r = PVWSGetWhiteBoardMsg(id, data.data(), length);
        // Starts true, so a message of length 0 is reported as "pattern".
        bool pattern = true;
        for (int i = 0; i < length; ++i) pattern = pattern && data[i] == static_cast<unsigned char>(i * 7);
        out << ' ' << r << ' ' << length << ' ' << (pattern ? "pattern" : "other");
    } else if (cmd == "upload") {
        std::uint64_t id = 0;
        std::string path;
        in >> id;
        std::getline(in >> std::ws, path);
        // A path list is made of 256-byte slots, each ended by a zero; here there is one slot.
        std::vector<char> paths(256, 0);
        std::snprintf(paths.data(), 256, "%s", path.c_str());
        out << ' ' << PVCOCreateFileUploadSession(id, 1, paths.data());
    } else if (cmd == "uploadn") {
        // uploadn <idcode> <count> <prefix>: the paths <prefix>000, <prefix>001, ...
        std::uint64_t id = 0;
        unsigned n = 0;
        std::string prefix;
        in >> id >> n >> prefix;
        // One slot more than there are paths, so a zeroed slot follows the last path and the
        // buffer is not empty when n is 0.
        std::vector<char> paths(256 * static_cast<std::size_t>(n + 1), 0);
        // Path i begins at byte 256 * i. With the prefix "/tmp/a" and a count of 2, the slots hold
        // "/tmp/a000" and "/tmp/a001".
        for (unsigned i = 0; i < n; ++i) std::snprintf(paths.data() + 256 * static_cast<std::size_t>(i), 256, "%s%03u", prefix.c_str(), i);
        out << ' ' << PVCOCreateFileUploadSession(id, n, paths.data());
    } else if (cmd == "sendfile") {
        unsigned id = 0;
        std::string path;
        in >> id;
        std::getline(in >> std::ws, path);
        out << ' ' << PVFSSendFile(id, path.c_str());
    } else if (cmd == "events") {
        // "<result> <count> {number:state:size:done:name}..." of an upload or a download session.
        unsigned id = 0, type = 0, state = 0;
        std::uint64_t peer = 0;
        in >> id;
        // Called for the type alone, which decides between the upload and the download query
        // below.
        PVGSGetSessionInfo(id, type, state, peer);
        std::vector<FileEvent> events(128);
        // The capacity on the way in, matching the size of events; afterwards it limits the print
        // loop.
        int count = 128;
        const int r = type == PVSESSION_UPLOAD ? PVFSGetUploadFileEvents(id, events.data(), count)
                                               : PVFSGetDownloadFileEvents(id, events.data(), count);
        out << ' ' << r << ' ' << count;
        for (int i = 0; i < count; ++i)
            out << ' ' << events[i].dwFileNumber << ':' << events[i].dwState << ':' << events[i].dwFileSize << ':'
                << events[i].dwTransferred << ':' << events[i].szFileName;
    } else if (cmd == "getfile" || cmd == "cancelfile") {
        unsigned id = 0, number = 0;
        in >> id >> number;
        if (cmd == "getfile") PVFSGetFile(id, number);
        else PVFSCancelDownloadFile(id, number);
    } else if (cmd == "dldir") {
        unsigned id = 0;
        std::string path;
        in >> id;
        std::getline(in >> std::ws, path);
        // The path is optional. With one, the directory is set and then read back, so the answer
        // shows what the library reports and not what was typed.
        if (!path.empty()) PVFSSetDownloadDir(id, path.c_str());
        char buf[256] = {};
        PVFSGetDownloadDir(id, buf);
        out << " [" << buf << ']';
    } else if (cmd == "holdlock") {
        // Takes the messenger's global lock and keeps it (the test then kills this process).
        static CSLock* lock = new CSLock("_PVCO_Global_Lock", CSLock::kDefaultSpinCount, false);
        // The lock is not released here, and the static pointer keeps the object alive after the
        // command returns. A later holdlock calls Lock on the same object again.
        out << ' ' << (lock->Lock() ? 1 : 0);
    } else if (cmd == "bench") {
        // Round trips of one request (get download directory), timed here in the host.
        int n = 0;
        in >> n;
        // Times are collected first and printed after the loop, so formatting is not part of a
        // measurement.
        std::vector<double> us;
        char buf[256];
        for (int i = 0; i < n; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            PVCOGetDownloadDir(buf);
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        for (double v : us) out << ' ' << v;
    } else if (cmd == "terminate") {
        // Shuts the library down but keeps the host reading commands; exit does the same and then
        // ends the loop in main.
        PVCOTerminate();
    } else if (cmd == "exit") {
        PVCOTerminate();
        Say(out.str());
        return false;
    } else if (cmd == "crash") {
        // Must be said first, because std::_Exit ends the process without destructors or exit
        // handlers, and PVCOTerminate is not called either.
        Say(out.str());
        std::_Exit(3);
    } else {
        // Returns before the common Say below, so an unknown command gets the ERR line and no OK
        // line.
        Say("ERR unknown " + cmd);
        return true;
    }
    Say(out.str());
    return true;
}

}  // namespace

int main() {
    // Created before the reader thread starts, since the thread posts to this window.
    const plat::WindowHandle window = plat::CreateWindowHandle();
    // Reading standard input blocks, so it has its own thread while the main thread waits for
    // window messages. The thread only queues lines; the commands themselves run on the main
    // thread.
    std::thread reader([window] {
        std::string line;
        while (std::getline(std::cin, line)) {
            {
                // The inner scope ends the lock before PostMessage, so the main thread can take
                // the line as soon as it wakes.
                std::lock_guard<std::mutex> g(g_lock);
                g_commands.push_back(line);
            }
            plat::PostMessage(window, kCommandMessage, 0, 0);
        }
        {
            std::lock_guard<std::mutex> g(g_lock);
            // The end of input becomes an ordinary exit command. It is queued behind the lines
            // already read, so those still run first.
            g_commands.push_back("exit");
        }
        plat::PostMessage(window, kCommandMessage, 0, 0);
    });
    // On an exit command the thread may still be blocked in getline, so it is not joined; the end
    // of the process stops it.
    reader.detach();
    Say("READY");
    for (;;) {
        plat::Message msg;
        if (!plat::GetMessage(msg, 0xFFFFFFFFu)) continue;
        if (msg.message == kNoticeMessage) {
            Say("MSG " + std::to_string(msg.wparam) + " " + std::to_string(msg.lparam));
        } else if (msg.message == kCommandMessage) {
            // Empties the queue on one message. If two lines were queued, the first message runs
            // both and the second finds the queue empty and does nothing. Notices posted meanwhile
            // are printed only after this loop ends.
            for (;;) {
                std::string line;
                {
                    // Held just long enough to take one line out. Run is called without the lock,
                    // so the reader can go on queuing during a slow command.
                    std::lock_guard<std::mutex> g(g_lock);
                    if (g_commands.empty()) break;
                    line = g_commands.front();
                    g_commands.pop_front();
                }
                // Only the exit command returns false, and it has already called PVCOTerminate by
                // then, so the window outlives the library's use of it.
                if (!Run(line, window)) {
                    plat::DestroyWindowHandle(window);
                    return 0;
                }
            }
        }
    }
}
