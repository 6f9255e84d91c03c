// Return under an input method, shared by the game window's message translation and the
// dialogs. A Hangul method in Hangul mode may take Return's press to commit the syllable it
// shows, and SDL then gives neither the press nor the release; another method commits and
// passes the key on, its key event coming before or after the commit, in the same pump or a
// later one. The window system's own key event (SDL_SYSWMEVENT) always comes first and shows
// every press: from it and what follows, one Enter is given per press, in every order.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(VY_HAVE_X11)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace plat::detail {

// What a test puts into SDL's queue for the window system's Return press (SDL copies the
// message, so its contents, not its address, mark it).
constexpr int kTestReturnPress = 0x52657475;

inline bool IsRawReturnPress(const SDL_Event& e) {
    if (e.type != SDL_SYSWMEVENT || !e.syswm.msg) return false;
    if (e.syswm.msg->subsystem == SDL_SYSWM_UNKNOWN) return e.syswm.msg->msg.dummy == kTestReturnPress;
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VY_HAVE_X11)
    if (e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
    XEvent& x = e.syswm.msg->msg.x11.event;
    if (x.type != KeyPress || !x.xkey.display) return false;
    const KeySym sym = XLookupKeysym(&x.xkey, 0);
    return sym == XK_Return || sym == XK_KP_Enter;
#else
    return false;
#endif
}

inline bool IsReturnKey(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
    const SDL_Scancode sc = e.key.keysym.scancode;
    return sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER;
}

// The state of the last Return press. Every event goes through OnEvent before it is handled;
// the end of a pump through OnPumpEnd; after each, TakeEnter says whether the Enter of a press
// whose key the method took is due now (once nothing is being composed).
class TakenReturn {
public:
    // The window system saw Return pressed (an event that is not handled further).
    void OnRawPress() {
        Settle();
        raw_ = true;
        given_ = false;  // a new press: its own key event is its Enter
    }

    // False when the event is the key of a press whose Enter was given already (drop it).
    bool OnEvent(const SDL_Event& e) {
        if (IsReturnKey(e)) {
            if (e.type == SDL_KEYDOWN) {
                if (raw_) {  // the press's own key: it is the Enter
                    raw_ = false;
                    return true;
                }
                if (held_) {  // the key came after all, before its Enter was given: it is the Enter
                    held_ = false;
                    return true;
                }
                return !given_;
            }
            if (given_) {  // the release of a press whose Enter (down and up) was given
                given_ = false;
                return false;
            }
            return true;
        }
        Settle();
        return true;
    }

    void OnPumpEnd() { Settle(); }

    // True once when an Enter is to be given now (and from then on its key is dropped).
    bool TakeEnter(bool composing) {
        if (!held_ || composing) return false;
        held_ = false;
        given_ = true;
        return true;
    }

    // Whether Return presses are taken by an input method (without one SDL gives every key).
    void SetMethodOn(bool on) { method_on_ = on; }

    void Reset() { raw_ = held_ = given_ = false; }

private:
    // Something other than the press's own key followed the press: the method took the key.
    void Settle() {
        if (!raw_) return;
        raw_ = false;
        if (method_on_) held_ = true;
    }

    bool method_on_ = true;
    bool raw_ = false;    // the window system saw Return pressed; its key event may follow
    bool held_ = false;   // an Enter whose key the method took waits for the commit
    bool given_ = false;  // an Enter was given for the last press: its own key, if it comes, is not
};

}  // namespace plat::detail
