// webhelper: the browser window of the game client, in a process of its own.
//
// The client starts it with posix_spawn and talks to it over one stream socket (--fd). Lines
// in both directions, "<verb>[ <argument>]\n":
//   client -> helper:  navigate <url> | show | hide | place <x>,<y>,<w>,<h> | scrollbars <0|1> | quit
//   helper -> client:  ready | loading <url> | loaded | complete | invoke <url> | close |
//                      error <text> | blocked window | blocked download | fatal <reason>
// With --parent <X11 window> the browser's window is made a child of that window (the game's),
// so that it moves with it; the places are then in the parent's coordinates, else on the screen.
// The helper ends on "quit", when the socket closes (the client ended or crashed) and when its
// parent dies. A crash of the browser engine ends only this process.
//
// Pages talk back through navigations: an "invoke:" address is reported, not followed;
// window.close() (also from "javascript:close();" links) is reported as a close request. New
// windows and downloads are refused. Load failures, and answers of the server with an error
// status (400 and above) for the page itself, are reported instead of showing an error page.
// The page's message boxes (alert, confirm) carry the caption given with --caption.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <sys/prctl.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_fd = -1;
GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;
std::string g_inbox;
std::string g_caption = "HollowFair";
bool g_scroll_bars = true;
bool g_embedded = false;  // the browser's window is a child of the game's
WebKitUserContentManager* g_content = nullptr;
WebKitUserStyleSheet* g_no_scroll_bars = nullptr;

void Send(const char* verb, const char* arg = nullptr) {
    std::string line = verb;
    if (arg) {
        line += ' ';
        // One event a line: line breaks inside an argument are escaped as in a URL.
        for (const char* p = arg; *p; ++p) {
            if (*p == '\n') line += "%0A";
            else if (*p == '\r') line += "%0D";
            else line += *p;
        }
    }
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = send(g_fd, data, left, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the client is gone; the socket watch ends the helper
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!uri) uri = "";
            if (StartsWith(uri, "invoke:")) {
                webkit_policy_decision_ignore(decision);
                Send("invoke", uri);
                return TRUE;
            }
            if (StartsWith(uri, "javascript:")) return FALSE;
            if (webkit_navigation_action_get_frame_name(action) == nullptr) Send("loading", uri);
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            Send("blocked", "window");
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // An error answer for the page itself is a failed navigation, not a page to show.
            const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response));
            if (status >= 400 && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                webkit_policy_decision_ignore(decision);
                Send("error", ("HTTP " + std::to_string(status)).c_str());
                return TRUE;
            }
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                Send("blocked", "download");
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    Send("blocked", "window");
    return nullptr;  // no new windows
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
    Send("blocked", "download");
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) Send("loaded");
    if (event == WEBKIT_LOAD_FINISHED) Send("complete");
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
    // A navigation this helper refused (an "invoke:" address, a download) or one that another
    // navigation replaced is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE))
        return TRUE;
    Send("error", error ? error->message : "load failed");
    return TRUE;  // no error page of the engine's own
}

void OnTitle(GObject*, GParamSpec*, gpointer) { Send("title"); }

void OnClose(WebKitWebView*, gpointer) { Send("close"); }

void OnCloseMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { Send("close"); }

gboolean OnWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    Send("error", "the page's process ended");
    return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer) {
    Send("close");
    return TRUE;  // the client decides; the window stays until it says quit
}

// The scroll-bar flag: without scroll bars the page's document does not scroll (as a frame
// without them); a user style sheet outranks the page's own rules.
void ApplyScrollBars() {
    if (!g_no_scroll_bars)
        g_no_scroll_bars = webkit_user_style_sheet_new("html, body { overflow: hidden !important; }",
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_remove_all_style_sheets(g_content);
    if (!g_scroll_bars) webkit_user_content_manager_add_style_sheet(g_content, g_no_scroll_bars);
}

void Place(const std::string& geometry) {
    int x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(geometry.c_str(), "%d,%d,%d,%d", &x, &y, &width, &height) != 4 || width <= 0 || height <= 0) return;
    gtk_widget_set_size_request(GTK_WIDGET(g_view), width, height);
    gtk_window_resize(GTK_WINDOW(g_window), width, height);
    GdkWindow* w = gtk_widget_get_window(g_window);
    if (g_embedded && w) gdk_window_move_resize(w, x, y, width, height);
    else gtk_window_move(GTK_WINDOW(g_window), x, y);
}

// The page's alert and confirm boxes, with the client's caption; the page waits for the answer.
void OnMessageResponse(GtkDialog* box, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(g_window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                            "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), g_caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    g_signal_connect(box, "response", G_CALLBACK(OnMessageResponse), webkit_script_dialog_ref(dialog));
    gtk_widget_show_all(box);
    return TRUE;
}

#ifdef GDK_WINDOWING_X11
// Makes the browser's window a child of the game's X11 window; false where that cannot be.
bool Embed(unsigned long parent, int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!parent || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, parent);
    if (!foreign) return false;
    gtk_widget_realize(g_window);
    gdk_window_reparent(gtk_widget_get_window(g_window), foreign, x, y);
    g_embedded = true;
    return true;
}

// Inside another program's window no window manager gives the page the keyboard: a click does.
gboolean OnPress(GtkWidget* widget, GdkEvent* event, gpointer) {
    GdkWindow* w = gtk_widget_get_window(widget);
    if (w && GDK_IS_X11_WINDOW(w))
        XSetInputFocus(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), RevertToParent, gdk_event_get_time(event));
    return FALSE;
}
#endif

void Handle(const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
    if (verb == "navigate") {
        webkit_web_view_load_uri(g_view, arg.c_str());
    } else if (verb == "show") {
        gtk_widget_show_all(g_window);
        gtk_window_present(GTK_WINDOW(g_window));
    } else if (verb == "hide") {
        gtk_widget_hide(g_window);
    } else if (verb == "place") {
        Place(arg);
    } else if (verb == "scrollbars") {
        g_scroll_bars = arg != "0";
        ApplyScrollBars();
    } else if (verb == "quit") {
        gtk_main_quit();
    }
}

gboolean OnSocket(GIOChannel*, GIOCondition condition, gpointer) {
    char buf[4096];
    ssize_t n = recv(g_fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TRUE;
    if (n <= 0 || (condition & (G_IO_HUP | G_IO_ERR))) {
        if (n > 0) g_inbox.append(buf, static_cast<std::size_t>(n));
        gtk_main_quit();
        return FALSE;
    }
    g_inbox.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = g_inbox.find('\n')) != std::string::npos) {
        std::string line = g_inbox.substr(0, nl);
        g_inbox.erase(0, nl + 1);
        Handle(line);
    }
    return TRUE;
}

// window.close() and the "javascript:close();" links both end here; the page cannot close the
// window itself.
const char kCloseScript[] =
    "(function(){var c=function(){window.webkit.messageHandlers.vyclose.postMessage('');};"
    "try{Object.defineProperty(window,'close',{value:c,configurable:false,writable:false});}"
    "catch(e){window.close=c;}})();";

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int x = 0, y = 0, width = 800, height = 564;
    const char* title = "HF";
    unsigned long parent = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--fd")) g_fd = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--geometry")) std::sscanf(argv[i + 1], "%d,%d,%d,%d", &x, &y, &width, &height);
        else if (!std::strcmp(argv[i], "--title")) title = argv[i + 1];
        else if (!std::strcmp(argv[i], "--caption")) g_caption = argv[i + 1];
        else if (!std::strcmp(argv[i], "--parent")) parent = std::strtoul(argv[i + 1], nullptr, 0);
        else if (!std::strcmp(argv[i], "--scrollbars")) g_scroll_bars = std::strcmp(argv[i + 1], "0") != 0;
    }
    if (g_fd < 0) {
        std::fprintf(stderr, "webhelper: --fd missing\n");
        return 2;
    }
    // A child of an X11 window must itself be an X11 window, also where Wayland is there too.
    if (parent != 0) gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        Send("fatal", "no display");
        return 3;
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_content = content;
    webkit_user_content_manager_register_script_message_handler(content, "vyclose");
    g_signal_connect(content, "script-message-received::vyclose", G_CALLBACK(OnCloseMessage), nullptr);
    WebKitUserScript* script = webkit_user_script_new(kCloseScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(g_view);
    // Every window a page asks for reaches the refusal below, also without a click.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(g_view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
    g_signal_connect(g_view, "create", G_CALLBACK(OnCreate), nullptr);
    g_signal_connect(g_view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    g_signal_connect(g_view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
    g_signal_connect(g_view, "notify::title", G_CALLBACK(OnTitle), nullptr);
    g_signal_connect(g_view, "close", G_CALLBACK(OnClose), nullptr);
    g_signal_connect(g_view, "web-process-terminated", G_CALLBACK(OnWebProcessGone), nullptr);
    g_signal_connect(g_view, "script-dialog", G_CALLBACK(OnScriptDialog), nullptr);
    ApplyScrollBars();
    g_signal_connect(webkit_web_view_get_context(g_view), "download-started", G_CALLBACK(OnDownloadStarted), nullptr);

    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), title);
    gtk_window_set_default_size(GTK_WINDOW(g_window), width, height);
    gtk_widget_set_size_request(GTK_WIDGET(g_view), width, height);
    gtk_window_move(GTK_WINDOW(g_window), x, y);
    gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(g_window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(g_window), TRUE);
    g_signal_connect(g_window, "delete-event", G_CALLBACK(OnDelete), nullptr);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
#ifdef GDK_WINDOWING_X11
    if (Embed(parent, x, y)) {
        gtk_widget_add_events(g_window, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(g_window, "button-press-event", G_CALLBACK(OnPress), nullptr);
    }
#else
    (void)parent;
#endif

    GIOChannel* channel = g_io_channel_unix_new(g_fd);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocket, nullptr);

    Send("ready");
    gtk_main();
    return 0;
}
