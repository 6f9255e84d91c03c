// The browser window over the helper program (see plat/webview.h and tools/webhelper).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "plat/module.h"
#include "plat/webview.h"

// Runs a browser window in a separate helper process and talks to it in lines of text over a
// socket pair. Open starts the helper with one end of the pair and keeps the other, non-blocking,
// in the WebView. Commands leave through Send; Poll gathers what has arrived in inbox_ and hands
// out one event a call, and Wait sleeps until a Poll may be worthwhile. When the stream ends,
// ended_ stops further traffic and Poll reports the end once. The destructor sees to it that the
// helper process is ended and reaped.
extern char** environ;

namespace plat {

namespace {

constexpr int kHelperFd = 3;               // the socket's number inside the helper
constexpr std::uint32_t kQuitGraceMs = 2000;  // how long a helper may take to end after "quit"

std::mutex& path_mutex() {
    static std::mutex m;
    return m;
}
std::string& path_override() {
    static std::string p;
    return p;
}

std::string helper_path() {
    {
        std::lock_guard lock(path_mutex());
        if (!path_override().empty()) return path_override();
    }
    // Only from the installation folder, never from the search path or the working directory.
    return ModuleFolderOf(reinterpret_cast<const void*>(&SetWebHelperPathForTesting)) + "/webhelper";
}

// Waits for the helper to end, up to timeout_ms; true when it was reaped.
bool reap(ProcessId pid, std::uint32_t timeout_ms) {
    // A pidfd becomes readable when the process ends: no polling loop.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        do {
            // A timeout of 0xFFFFFFFF becomes -1 here, which makes poll wait without limit.
            r = ::poll(&p, 1, static_cast<int>(timeout_ms));
        } while (r < 0 && errno == EINTR);
        ::close(pidfd);
        if (r <= 0) return false;
    }
    int status = 0;
    pid_t r;
    do {
        // With a pidfd the process is already known to have ended, so WNOHANG does not lose it.
        r = ::waitpid(pid, &status, pidfd >= 0 ? WNOHANG : 0);
    } while (r < 0 && errno == EINTR);
    return r == pid;
}

WebEvent parse(const std::string& line) {
    const std::string verb = line.substr(0, line.find(' '));
    // "title My page" gives the verb "title" and the text "My page". A line without a space is all
    // verb and has an empty text.
    const std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
    WebEvent e;
    e.text = arg;
    if (verb == "ready") e.kind = WebEventKind::kReady;
    else if (verb == "loading") e.kind = WebEventKind::kLoading;
    else if (verb == "loaded") e.kind = WebEventKind::kLoaded;
    else if (verb == "complete") e.kind = WebEventKind::kComplete;
    else if (verb == "title") e.kind = WebEventKind::kTitle;
    else if (verb == "invoke") e.kind = WebEventKind::kInvoke;
    else if (verb == "close") e.kind = WebEventKind::kCloseRequest;
    else if (verb == "error") e.kind = WebEventKind::kLoadFailed;
    else if (verb == "blocked") e.kind = arg == "download" ? WebEventKind::kBlockedDownload : WebEventKind::kBlockedWindow;
    else if (verb == "fatal") e.kind = WebEventKind::kUnavailable;
    else e.kind = WebEventKind::kTitle;  // unknown lines change nothing that matters
    return e;
}

std::string geometry_of(const WebViewRect& rect) {
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + "," + std::to_string(rect.width) + "," +
           std::to_string(rect.height);
}

}  // namespace

void SetWebHelperPathForTesting(const std::string& path) {
    std::lock_guard lock(path_mutex());
    path_override() = path;
}

std::unique_ptr<WebView> WebView::Open(const WebViewRect& rect, const std::string& title, int* os_error) {
    WebViewSetup setup;
    setup.rect = rect;
    setup.title = title;
    setup.caption = title;
    return Open(setup, os_error);
}

// Returns null on failure, with the error number in os_error if the caller passed one. A returned
// WebView only means the process was started; whether it could make a browser comes later through
// Poll.
std::unique_ptr<WebView> WebView::Open(const WebViewSetup& setup, int* os_error) {
    if (os_error) *os_error = 0;
    const std::string program = helper_path();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        if (os_error) *os_error = errno;
        return nullptr;
    }
    std::vector<std::string> args = {program, "--fd", std::to_string(kHelperFd), "--geometry", geometry_of(setup.rect),
                                     "--title", setup.title, "--caption", setup.caption,
                                     "--scrollbars", setup.scroll_bars ? "1" : "0"};
    if (setup.parent != 0) {
        args.push_back("--parent");
        args.push_back(std::to_string(setup.parent));
    }
    // These pointers lead into the strings of `args`, which must not be changed or go away before
    // the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy; the original stays closed in the helper.
    posix_spawn_file_actions_adddup2(&fa, sv[1], kHelperFd);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    // The parent's copy of sv[1] is closed next, whether or not the spawn worked. If it stayed
    // open, the helper's end would not show up as an end of stream on sv[0].
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    // posix_spawn returns its error number directly, so errno is not consulted here.
    if (rc != 0) {
        ::close(sv[0]);
        if (os_error) *os_error = rc;
        return nullptr;
    }
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<WebView>(new WebView(sv[0], pid));
}

// Asks first, then closes the socket, gives the helper kQuitGraceMs to end, and kills it only
// after that. The second reap has no time limit and collects the killed process so that no zombie
// remains.
WebView::~WebView() {
    if (!ended_) Send("quit");
    ::close(fd_);
    if (!reap(pid_, kQuitGraceMs)) {
        ::kill(pid_, SIGKILL);
        reap(pid_, 0xFFFFFFFFu);
    }
}

bool WebView::Send(const std::string& line) {
    if (ended_) return false;
    std::string data = line;
    // One command a line: a line break inside an address would start a second command.
    for (char& c : data)
        if (c == '\n' || c == '\r') c = ' ';
    data += '\n';
    const char* p = data.data();
    std::size_t left = data.size();
    // send may take only part of the data, so the loop carries on from where it stopped. When the
    // socket buffer is full it waits for room in steps of up to a second. MSG_NOSIGNAL turns a
    // write to a gone helper into an error instead of a SIGPIPE.
    while (left > 0) {
        ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd w{fd_, POLLOUT, 0};
            ::poll(&w, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WebView::Navigate(const std::string& url) { return Send("navigate " + url); }

bool WebView::Show(bool visible) { return Send(visible ? "show" : "hide"); }

bool WebView::Place(const WebViewRect& rect) { return Send("place " + geometry_of(rect)); }

bool WebView::SetScrollBars(bool on) { return Send(on ? "scrollbars 1" : "scrollbars 0"); }

// Reads until the socket has nothing more. A line may arrive in pieces, and an unfinished one
// stays in inbox_ until its line break comes.
void WebView::ReadAvailable() {
    if (ended_) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            inbox_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        ended_ = true;  // end of stream or a broken socket: the helper is gone
        return;
    }
}

// Lines already received are delivered before the end is reported, because ended_ is looked at
// only when no whole line is left. A "fatal" line counts as the report, so kUnavailable is not
// followed by a second end event.
std::optional<WebEvent> WebView::Poll() {
    ReadAvailable();
    const std::size_t nl = inbox_.find('\n');
    if (nl != std::string::npos) {
        WebEvent e = parse(inbox_.substr(0, nl));
        inbox_.erase(0, nl + 1);
        if (e.kind == WebEventKind::kReady) ready_ = true;
        if (e.kind == WebEventKind::kUnavailable) end_reported_ = true;
        return e;
    }
    if (ended_ && !end_reported_) {
        end_reported_ = true;
        WebEvent e;
        // A helper that ends before its window exists could make no browser.
        e.kind = ready_ ? WebEventKind::kEnded : WebEventKind::kUnavailable;
        if (!ready_) e.text = "the browser helper ended";
        return e;
    }
    return std::nullopt;
}

// Looks at inbox_ first, since poll knows nothing of bytes that were already read. True may also
// mean that only part of a line has come, so Poll can still return nothing. After the end has been
// reported it returns false at once.
bool WebView::Wait(std::uint32_t timeout_ms) {
    if (inbox_.find('\n') != std::string::npos || (ended_ && !end_reported_)) return true;
    if (ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout_ms));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace plat
