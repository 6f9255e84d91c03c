// Modal dialogs in an SDL window of their own, drawn in software into a 32-bit picture; text
// through FreeType with a font fontconfig finds for the template's face (Korean preferred).
#include "plat/dialog.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "key_char.h"
#include "plat/text.h"
#include "taken_return.h"

namespace plat::dialog {
namespace {

constexpr std::uint32_t kFace = 0xF0F0F0;
constexpr std::uint32_t kText = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kLight = 0xFFFFFF;
constexpr std::uint32_t kShadow = 0xA0A0A0;
constexpr std::uint32_t kDark = 0x696969;
constexpr std::uint32_t kFrame = 0xD0D0D0;
// The longest wait for an event in one turn of Run. An idle dialog still redraws and calls the
// pass hook about 20 times a second.
constexpr std::uint32_t kWaitMs = 50;

PassHook& Hook() {
    static PassHook hook;
    return hook;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    // The right and bottom edges are outside: x = 10 and w = 5 cover 10 to 14. A rectangle without
    // width or height has no points.
    bool Has(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// One code point of UTF-8 text at i (advanced past it); 0xFFFD for a broken sequence.
char32_t NextCodePoint(const std::string& s, std::size_t& i) {
    // At least this one byte is consumed whatever it holds, so loops over a text come to an end.
    // The caller makes sure that i is below the size.
    const auto b = static_cast<unsigned char>(s[i++]);
    // The lead byte gives the number of bytes that follow. For EA B0 80, more is 2 and the start
    // value 0x0A; the two steps below make it 0x2B0 and then 0xAC00, a Korean syllable.
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (b >= 0x80 && more == 0) return 0xFFFD;
    char32_t cp = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
    for (; more > 0; --more) {
        // The byte that breaks the sequence is not consumed: it is read again as the start of the
        // next character.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

std::size_t CountChars(const std::string& utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++n) NextCodePoint(utf8, i);
    return n;
}

std::string FirstChars(const std::string& utf8, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_chars && i < utf8.size(); ++n) NextCodePoint(utf8, i);
    return utf8.substr(0, i);
}

void DropLastChar(std::string& utf8) {
    if (utf8.empty()) return;
    // Steps back over the continuation bytes (10xxxxxx) to the lead byte, so a three-byte Korean
    // syllable goes as a whole and no broken tail stays.
    std::size_t i = utf8.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) --i;
    utf8.resize(i);
}

// The character a "&" marks in a control's text (0 when none), lower-cased.
char Mnemonic(const std::string& utf8) {
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        if (utf8[i] != '&') continue;
        // A doubled "&" stands for the sign itself and marks nothing: "A && &Quit" gives 'q'. Both
        // signs are skipped, or the second would be taken for a mark.
        if (utf8[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(utf8[i + 1])));
    }
    return 0;
}

class Font {
public:
    ~Font() {
        // The face goes before its library, since FT_Done_FreeType also destroys the faces still
        // open in it.
        if (face_) FT_Done_Face(face_);
        if (lib_) FT_Done_FreeType(lib_);
        // The dialogs are fontconfig's only users in the program: its set-up goes with them.
        if (fontconfig_) FcFini();
    }

    // The best font for the face name that has Korean; false when none at all is found.
    bool Open(const std::string& face_utf8, int pixels) {
        if (!FcInit()) return false;
        fontconfig_ = true;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face_utf8.c_str()));
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ko"));
        // Both substitutions have to be made before the match: they add the configured aliases and
        // the default values to the pattern.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        std::string file;
        int index = 0;
        if (match) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
                // Copied, because the path belongs to the match and goes when that is destroyed
                // below.
                file = reinterpret_cast<const char*>(path);
            }
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcPatternDestroy(match);
        }
        if (file.empty() || FT_Init_FreeType(&lib_) != 0) return false;
        if (FT_New_Face(lib_, file.c_str(), index, &face_) != 0) {
            face_ = nullptr;
            return false;
        }
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
        // FreeType gives these in 1/64 of a pixel, so the shift by 6 makes whole pixels: 832
        // becomes 13.
        ascent_ = static_cast<int>(face_->size->metrics.ascender >> 6);
        height_ = static_cast<int>(face_->size->metrics.height >> 6);
        return true;
    }

    bool IsOpen() const { return face_ != nullptr; }
    // Without a font the layout goes on with lines of 12 pixels and, in Width and Draw, 6 pixels a
    // character.
    int Height() const { return face_ ? height_ : 12; }

    // Width of the text in pixels ("&" marks skipped when mnemonics is set).
    int Width(const std::string& utf8, bool mnemonics = false) {
        // The advances here must stay the same as in Draw: centred button texts, the gap in a
        // group box's frame and the scrolling of an edit are all worked out from this width.
        int w = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            if (mnemonics && utf8[i] == '&') ++i;
            if (i >= utf8.size()) break;
            const char32_t cp = NextCodePoint(utf8, i);
            if (face_ && FT_Load_Char(face_, cp, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face_->glyph->advance.x >> 6);
            else w += 6;
        }
        return w;
    }

    // Draws the text with its top-left at (x, y), clipped to clip; returns the x after it.
    int Draw(std::vector<std::uint32_t>& px, int stride, const Rect& clip, int x, int y, const std::string& utf8,
             std::uint32_t colour, bool mnemonics = false) {
        for (std::size_t i = 0; i < utf8.size();) {
            bool underline = false;
            if (mnemonics && utf8[i] == '&') {
                ++i;
                if (i >= utf8.size()) break;
                // The "&" itself is passed over and the next character drawn. After a doubled sign
                // that is a plain "&" without the underline; a lone "&" at the end draws nothing.
                underline = utf8[i] != '&';
            }
            const char32_t cp = NextCodePoint(utf8, i);
            if (!face_ || FT_Load_Char(face_, cp, FT_LOAD_RENDER) != 0) {
                x += 6;
                continue;
            }
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap& bm = g->bitmap;
            // y is the top of the line, while bitmap_top counts upwards from the baseline: the
            // baseline lies at y + ascent_, and the glyph starts bitmap_top above it.
            const int gx = x + g->bitmap_left, gy = y + ascent_ - g->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                for (unsigned c = 0; c < bm.width; ++c) {
                    const int X = gx + static_cast<int>(c), Y = gy + static_cast<int>(r);
                    // This test is what bounds the pixel index below, so the clip passed in has to
                    // lie within the picture.
                    if (!clip.Has(X, Y)) continue;
                    const unsigned a = bm.buffer[r * static_cast<unsigned>(bm.pitch) + c];
                    std::uint32_t& d = px[static_cast<std::size_t>(Y) * stride + X];
                    // Blends one colour channel by the glyph's coverage a, from 0 to 255. Black
                    // over white at 128 gives (0 * 128 + 255 * 127) / 255 = 127.
                    const auto mix = [a](std::uint32_t back, std::uint32_t fore, int shift) {
                        const unsigned b = back >> shift & 0xFF, f = fore >> shift & 0xFF;
                        return static_cast<std::uint32_t>((f * a + b * (255 - a)) / 255) << shift;
                    };
                    d = mix(d, colour, 16) | mix(d, colour, 8) | mix(d, colour, 0);
                }
            }
            const int advance = static_cast<int>(g->advance.x >> 6);
            if (underline) {
                const int uy = y + ascent_ + 1;
                for (int ux = x; ux < x + advance; ++ux) {
                    if (clip.Has(ux, uy)) px[static_cast<std::size_t>(uy) * stride + ux] = colour;
                }
            }
            x += advance;
        }
        return x;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    bool fontconfig_ = false;
    int ascent_ = 10;
    int height_ = 12;
};

// A control with its live state. Typing and SetItemText change utf8, while c stays as the template
// gave it; r is in pixels, not in the template's units.
struct Item {
    Control c;
    std::string utf8;  // the text, UTF-8
    Rect r;
    bool pressed = false;
    // What the control shows: a password edit, a star a character.
    std::string Shown() const {
        // The stars follow the characters, not the bytes, so the width shown does not depend on
        // how a character is encoded.
        if (c.kind == Kind::Edit && (c.style & ES_PASSWORD)) return std::string(CountChars(utf8), '*');
        return utf8;
    }
    // Also decides what the mouse can hit: labels and group boxes are passed over for clicks.
    bool TakesFocus() const { return c.kind == Kind::Edit || c.kind == Kind::PushButton || c.kind == Kind::DefPushButton; }
    bool IsPassword() const { return c.kind == Kind::Edit && (c.style & ES_PASSWORD); }
    bool IsButton() const { return c.kind == Kind::PushButton || c.kind == Kind::DefPushButton; }
};

// One modal dialog. Open makes the SDL window, Run takes turns of painting and events until End is
// called, and Close puts the SDL state back. The items are filled in by the constructor and not
// added to or removed later, so pointers to them stay good across calls of the dialog procedure.
class Window final : public Dialog {
public:
    explicit Window(const Template& t) {
        // The template's order is kept and has a meaning: it is the Tab order and the drawing
        // order, so a later control is painted over an earlier one.
        for (const Control& c : t.controls) {
            Item it;
            it.c = c;
            it.utf8 = Cp949ToUtf8(c.text);
            it.r = {Px(c.x), Px(c.y), Px(c.cx), Px(c.cy)};
            items_.push_back(std::move(it));
        }
        width_ = Px(t.cx);
        height_ = Px(t.cy);
        // Rows follow each other without padding, so pixel (x, y) is at y * width_ + x. Each holds
        // 0xRRGGBB.
        pixels_.assign(static_cast<std::size_t>(width_) * height_, kFace);
    }

    ~Window() override {
        if (window_) SDL_DestroyWindow(window_);
    }

    bool Open(const Template& t) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error_ = SDL_GetError();
            return false;
        }
        // SDL counts the starts of a subsystem. This notes that one is ours, for Close to give
        // back even when the window cannot be made.
        video_ = true;
        const std::string caption = Cp949ToUtf8(t.caption);
        window_ = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_,
                                   SDL_WINDOW_SHOWN);
        if (!window_) {
            error_ = SDL_GetError();
            return false;
        }
        // 9 points at 96 dots per inch.
        if (!font_.Open(Cp949ToUtf8(t.font), t.points * 4 / 3)) {
            // A missing font does not stop the dialog: its frames, buttons and keys still work.
            std::fprintf(stderr, "%s: no font found; the texts are left out\n", caption.c_str());
        }
        // The window system's own key events: the only sign of a Return an input method took.
        syswm_was_ = SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        // Noted before it is changed, as the event state above, for Close to restore.
        text_input_was_ = SDL_IsTextInputActive();
        SDL_StartTextInput();
        return true;
    }

    void Close() {
        // The window goes first, so that the events its end causes are already there for the pump
        // and the flushes below.
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        if (video_) {
            // The input method and the window system's key events as the program had them.
            if (text_input_was_) SDL_StartTextInput();
            else SDL_StopTextInput();
            SDL_EventState(SDL_SYSWMEVENT, syswm_was_);
            // The window's own events (its close included) are not the next window's.
            SDL_PumpEvents();
            SDL_FlushEvent(SDL_QUIT);
            // The range takes in the window, key, text and mouse events; SDL_QUIT lies below it
            // and is flushed on its own. Keys left over would otherwise type into the next dialog.
            SDL_FlushEvents(SDL_WINDOWEVENT, SDL_MOUSEWHEEL);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        // With this and window_ cleared, a second Close does nothing, and the destructor finds no
        // window to destroy.
        video_ = false;
    }

    const std::string& Error() const { return error_; }

    int Run(const Proc& proc) {
        proc_ = &proc;
        // Called before the first paint, so texts and focus set by the procedure are in the first
        // picture. There is no control behind this message, hence the id -1.
        proc(*this, WM_INITDIALOG, -1);
        while (!ended_) {
            Paint();
            if (Hook()) Hook()(*this);
            // The hook gets the dialog and may have ended it; waiting for an event then would only
            // delay the return.
            if (ended_) break;
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, kWaitMs) != 0) {
                // Takes all waiting events before the next paint, so a burst of keys costs one
                // redraw. An event that ends the dialog leaves the rest in the queue.
                do {
                    OnEvent(e);
                } while (!ended_ && SDL_PollEvent(&e));
            }
            if (ended_) break;
            // A Return press that nothing followed in this turn: the input method took its key.
            taken_return_.OnPumpEnd();
            GiveTakenReturn();
        }
        return result_;
    }

    // --- Dialog ------------------------------------------------------------------------------
    std::string GetItemText(int id, std::size_t max_chars) const override {
        // The limit counts characters and is applied before the conversion. A Korean syllable
        // counts as one but takes two bytes in code page 949, so the result may be longer in bytes
        // than max_chars.
        const Item* it = Find(id);
        return it ? Utf8ToCp949(FirstChars(it->utf8, max_chars)) : std::string();
    }
    void SetItemText(int id, std::string_view text) override {
        if (Item* it = Find(id)) it->utf8 = Cp949ToUtf8(text);
    }
    std::string ShownText(int id) const override {
        const Item* it = Find(id);
        return it ? Utf8ToCp949(it->Shown()) : std::string();
    }
    void SetFocus(int id) override {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            // An id that belongs to a label or a group box leaves the focus where it is.
            if (items_[i].c.id == id && items_[i].TakesFocus()) Focus(static_cast<int>(i));
        }
    }
    int GetFocus() const override { return focus_ >= 0 ? items_[static_cast<std::size_t>(focus_)].c.id : -1; }
    void End(int result) override {
        result_ = result;
        // Only a mark: the window stays until Run sees it and returns, so the procedure may still
        // read texts after calling End.
        ended_ = true;
    }

    bool Pixels(int& w, int& h, std::vector<std::uint32_t>& rgb) const {
        w = width_;
        h = height_;
        // A copy of the last painted picture. Changes made since then appear in it only after the
        // next Paint.
        rgb = pixels_;
        return true;
    }

private:
    // Template units to pixels, the same for both axes and rounded towards zero: 50 becomes 75 and
    // 7 becomes 10.
    static int Px(int units) { return units * 3 / 2; }

    Item* Find(int id) {
        for (Item& it : items_) {
            // The id -1 means "no id" and is not found, even when controls carry it; Command drops
            // it as well.
            if (it.c.id == id && id != -1) return &it;
        }
        return nullptr;
    }
    const Item* Find(int id) const { return const_cast<Window*>(this)->Find(id); }

    void Focus(int index) {
        const Item& it = items_[static_cast<std::size_t>(index)];
        // A password edit has no input method: its keys type ASCII and nothing is composed or
        // shown but stars. Every other control has the input method on. Switching the method
        // off ends its composition (its own commit is then not delivered): the syllable shown
        // stays in the edit it was typed in.
        if (it.IsPassword() && !composing_.empty()) {
            if (Item* f = Focused(); f && f->c.kind == Kind::Edit && !f->IsPassword()) f->utf8 += composing_;
        }
        focus_ = index;
        composing_.clear();
        if (it.IsPassword()) {
            SDL_StopTextInput();
        } else {
            if (!SDL_IsTextInputActive()) SDL_StartTextInput();
            // Tells the input method where the edit is, so that its own windows can open beside
            // it.
            SDL_Rect r{it.r.x, it.r.y, it.r.w, it.r.h};
            SDL_SetTextInputRect(&r);
        }
    }

    void MoveFocus(int step) {
        const int n = static_cast<int>(items_.size());
        // Without a focus the start is chosen so that the first step lands on an end: item 0 going
        // forward, item n - 1 going back.
        const int start = focus_ >= 0 ? focus_ : (step > 0 ? n - 1 : 0);
        for (int k = 1; k <= n; ++k) {
            // Adding 2 * n keeps the dividend from going negative. With 4 items, start 0 and step
            // -1 the first try is (0 - 1 + 8) % 4 = 3. The last try, k = n, is the start itself,
            // so a sole control keeps the focus.
            const int i = (start + step * k + 2 * n) % n;
            if (items_[static_cast<std::size_t>(i)].TakesFocus()) {
                Focus(i);
                return;
            }
        }
    }

    void Command(int id) {
        if (proc_ && id != -1) (*proc_)(*this, WM_COMMAND, id);
    }

    int DefaultButton() const {
        for (const Item& it : items_) {
            if (it.c.kind == Kind::DefPushButton) return it.c.id;
        }
        // A template without a default button still answers Return, with IDOK.
        return IDOK;
    }

    Item* Focused() { return focus_ >= 0 ? &items_[static_cast<std::size_t>(focus_)] : nullptr; }

    // Return: the focused button, or the default one.
    void PressReturn() {
        Item* f = Focused();
        Command(f && f->IsButton() ? f->c.id : DefaultButton());
    }

    // The Enter of a Return whose key the input method took, once its syllable is in the edit.
    void GiveTakenReturn() {
        if (taken_return_.TakeEnter(!composing_.empty())) PressReturn();
    }

    void OnKey(const SDL_KeyboardEvent& k) {
        const SDL_Keycode sym = k.keysym.sym;
        if (k.keysym.mod & KMOD_ALT) {
            // The character typed with Alt is a mnemonic, never text.
            swallow_text_ = true;
            // Keycodes outside ASCII cannot match a mnemonic and would not fit the char. Zero is
            // left out too, since Mnemonic gives 0 for a text without a mark.
            if (sym > 0 && sym < 128) {
                const char c = static_cast<char>(std::tolower(static_cast<int>(sym)));
                for (const Item& it : items_) {
                    if (it.IsButton() && Mnemonic(it.utf8) == c) {
                        Command(it.c.id);
                        return;
                    }
                }
            }
            return;
        }
        // An Alt key that produced no text leaves the flag set; cleared here, it cannot swallow
        // the character of the next plain key.
        swallow_text_ = false;
        // The control that had the focus when the key came. It stays the target below even if Tab
        // or a command moves the focus.
        Item* f = Focused();
        switch (sym) {
            case SDLK_TAB: MoveFocus(k.keysym.mod & KMOD_SHIFT ? -1 : 1); break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: PressReturn(); break;
            case SDLK_ESCAPE: Command(IDCANCEL); break;
            case SDLK_SPACE:
                if (f && f->IsButton()) Command(f->c.id);
                break;
            case SDLK_BACKSPACE:
                // While a syllable is being composed, Backspace belongs to the input method;
                // acting on it here would also remove a finished character.
                if (f && f->c.kind == Kind::Edit && composing_.empty()) DropLastChar(f->utf8);
                break;
            default: break;
        }
        // Without the input method the keys themselves type the characters.
        if (f && f->IsPassword() && !(k.keysym.mod & KMOD_CTRL)) {
            if (const char c = detail::KeyChar(sym, k.keysym.mod)) f->utf8 += c;
        }
    }

    void OnEvent(const SDL_Event& e) {
        // The raw press is only noted. It is acted on later, and only if the ordinary key event
        // does not turn up.
        if (detail::IsRawReturnPress(e)) {
            taken_return_.OnRawPress();
            return;
        }
        const Item* f = Focused();
        // Set anew for each event, because the one before may have moved the focus into or out of
        // a password edit.
        taken_return_.SetMethodOn(!(f && f->IsPassword()));
        if (!taken_return_.OnEvent(e)) return;  // the key of a Return already given
        Handle(e);
        // The handler may have called End, and an ended dialog must not get another command.
        if (ended_) return;
        // Text events may be followed by more of the same commit: the Enter waits for the rest.
        if (e.type != SDL_TEXTINPUT && e.type != SDL_TEXTEDITING) GiveTakenReturn();
    }

    void Handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: Command(IDCANCEL); break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) Command(IDCANCEL);
                break;
            case SDL_KEYDOWN: OnKey(e.key); break;
            case SDL_TEXTINPUT: {
                if (swallow_text_) {
                    swallow_text_ = false;
                    break;
                }
                // The committed text takes the place of the composition; left standing, the
                // syllable would be shown twice.
                composing_.clear();
                Item* f = Focused();
                // A password edit takes its characters from the keys only.
                if (f && f->c.kind == Kind::Edit && !f->IsPassword()) f->utf8 += e.text.text;
                break;
            }
            case SDL_TEXTEDITING: {
                const Item* f = Focused();
                // Replaced, not appended: each event brings the composition as it now stands, and
                // an empty one clears it.
                if (!(f && f->IsPassword())) composing_ = e.edit.text;
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                if (e.button.button != SDL_BUTTON_LEFT) break;
                for (std::size_t i = 0; i < items_.size(); ++i) {
                    Item& it = items_[i];
                    // Passing over what takes no focus lets a click reach the controls inside a
                    // group box, although the box covers the same point.
                    if (!it.TakesFocus() || !it.r.Has(e.button.x, e.button.y)) continue;
                    if (e.type == SDL_MOUSEBUTTONDOWN) {
                        Focus(static_cast<int>(i));
                        // The press only arms the button. The command comes with a release over
                        // the same button; a release elsewhere disarms it in the loop below, so a
                        // click can be called off by dragging away.
                        it.pressed = it.IsButton();
                    } else if (it.pressed) {
                        it.pressed = false;
                        Command(it.c.id);
                    }
                    break;
                }
                if (e.type == SDL_MOUSEBUTTONUP) {
                    for (Item& it : items_) it.pressed = false;
                }
                break;
            }
            default: break;
        }
    }

    // --- drawing -----------------------------------------------------------------------------
    void FillRect(const Rect& r, std::uint32_t colour) {
        // Cut to the picture, so callers may pass rectangles that reach outside it. A width or
        // height of zero or less draws nothing, which the insets of small controls rely on.
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, height_); ++y) {
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, width_); ++x) {
                pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
            }
        }
    }

    void Edge(const Rect& r, std::uint32_t top_left, std::uint32_t bottom_right) {
        FillRect({r.x, r.y, r.w, 1}, top_left);
        FillRect({r.x, r.y, 1, r.h}, top_left);
        // Drawn after the light sides, so the top-right and bottom-left corners take the second
        // colour.
        FillRect({r.x, r.y + r.h - 1, r.w, 1}, bottom_right);
        FillRect({r.x + r.w - 1, r.y, 1, r.h}, bottom_right);
    }

    void DottedFrame(const Rect& r) {
        for (int x = r.x; x < r.x + r.w; x += 2) {
            FillRect({x, r.y, 1, 1}, kText);
            FillRect({x, r.y + r.h - 1, 1, 1}, kText);
        }
        for (int y = r.y; y < r.y + r.h; y += 2) {
            FillRect({r.x, y, 1, 1}, kText);
            FillRect({r.x + r.w - 1, y, 1, 1}, kText);
        }
    }

    void PaintItem(const Item& it, bool focused) {
        const Rect& r = it.r;
        const Rect all{0, 0, width_, height_};
        const int th = font_.Height();
        switch (it.c.kind) {
            case Kind::Label: font_.Draw(pixels_, width_, r, r.x, r.y, it.utf8, kText, true); break;
            case Kind::GroupBox: {
                const int line = r.y + th / 2;
                // The frame starts half a text line down, so it runs through the middle of the
                // caption, and the height shrinks by as much to keep the bottom in place: with th
                // = 12 the line is 6 lower and the box 6 shorter.
                Edge({r.x, line, r.w, r.h - (line - r.y)}, kFrame, kFrame);
                const int tw = font_.Width(it.utf8, true);
                // Wipes the frame behind the caption with 2 pixels to spare on each side: the gap
                // starts at 5, the text at 7.
                FillRect({r.x + 5, r.y, tw + 4, th}, kFace);
                font_.Draw(pixels_, width_, all, r.x + 7, r.y, it.utf8, kText, true);
                break;
            }
            case Kind::PushButton:
            case Kind::DefPushButton: {
                FillRect(r, kFace);
                Rect b = r;
                if (it.c.kind == Kind::DefPushButton || focused) {
                    Edge(b, kText, kText);
                    // The bevel moves inside the black outline: 60 by 20 becomes 58 by 18.
                    b = {b.x + 1, b.y + 1, b.w - 2, b.h - 2};
                }
                if (it.pressed) Edge(b, kDark, kDark);
                else Edge(b, kLight, kDark);
                const int tw = font_.Width(it.utf8, true);
                // A pressed button's text moves one pixel right and down.
                const int off = it.pressed ? 1 : 0;
                font_.Draw(pixels_, width_, b, r.x + (r.w - tw) / 2 + off, r.y + (r.h - th) / 2 + off, it.utf8, kText,
                           true);
                if (focused) DottedFrame({r.x + 3, r.y + 3, r.w - 6, r.h - 6});
                break;
            }
            case Kind::Edit: {
                FillRect(r, kWhite);
                Edge(r, kShadow, kLight);
                const Rect inner{r.x + 2, r.y + 1, r.w - 4, r.h - 2};
                const std::string shown = it.Shown();
                const std::string comp = focused ? composing_ : std::string();
                const int tw = font_.Width(shown + comp);
                int x = inner.x + 1;
                if ((it.c.style & ES_AUTOHSCROLL) || (it.c.style & ES_PASSWORD)) {
                    // Text too wide is moved left until its end, where typing goes on, is in view.
                    // With inner.w = 100 and tw = 150 it starts 52 left of inner.x, and the clip
                    // cuts the front off.
                    if (tw + 2 > inner.w) x = inner.x + inner.w - 2 - tw;
                }
                const int y = r.y + (r.h - th) / 2;
                x = font_.Draw(pixels_, width_, inner, x, y, shown, kText);
                if (!comp.empty()) {
                    const int end = font_.Draw(pixels_, width_, inner, x, y, comp, kText);
                    // The underline marks the part still being composed. The caret goes after it.
                    FillRect({x, y + th, end - x, 1}, kText);
                    x = end;
                }
                // In an edit that does not scroll, the text may end beyond the right side; the
                // caret then stays in the last inner column.
                if (focused) FillRect({std::min(x, inner.x + inner.w - 1), y, 1, th}, kText);
                break;
            }
        }
    }

    void Paint() {
        std::fill(pixels_.begin(), pixels_.end(), kFace);
        for (std::size_t i = 0; i < items_.size(); ++i) PaintItem(items_[i], static_cast<int>(i) == focus_);
        // Asked for at each paint, since SDL makes the old surface invalid when the window changes
        // size.
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (!target) return;
        // The surface borrows pixels_ without copying, so it is freed before the picture changes
        // again. The blit converts to whatever format the window has.
        SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), width_, height_, 32, width_ * 4,
                                                                  SDL_PIXELFORMAT_RGB888);
        if (picture) {
            SDL_BlitSurface(picture, nullptr, target, nullptr);
            SDL_FreeSurface(picture);
            SDL_UpdateWindowSurface(window_);
        }
    }

    std::vector<Item> items_;
    std::vector<std::uint32_t> pixels_;
    Font font_;
    SDL_Window* window_ = nullptr;
    bool video_ = false;
    std::string error_;
    // What the input method is composing: shown in the focused edit, but not part of its text, so
    // GetItemText does not return it.
    std::string composing_;
    // Borrowed from the caller of Run, which has to keep it alive until Run returns.
    const Proc* proc_ = nullptr;
    int width_ = 0, height_ = 0;
    int focus_ = -1;
    int result_ = 0;
    bool ended_ = false;
    bool swallow_text_ = false;
    bool text_input_was_ = false;
    Uint8 syswm_was_ = SDL_DISABLE;
    detail::TakenReturn taken_return_;
};

}  // namespace

int RunModal(const Template& t, const Proc& proc) {
    Window window(t);
    if (!window.Open(t)) {
        // Needed after a failed Open too, as the video subsystem may already be started. The
        // message is kept in the window's own string, so the SDL calls here do not change it.
        window.Close();
        std::fprintf(stderr, "%s: no window can be opened (%s)\n", Cp949ToUtf8(t.caption).c_str(),
                     window.Error().c_str());
        return kNoDisplay;
    }
    const int result = window.Run(proc);
    window.Close();
    return result;
}

void SetPassHook(PassHook hook) { Hook() = std::move(hook); }

bool ReadDialogPixels(const Dialog& dialog, int& width, int& height, std::vector<std::uint32_t>& rgb) {
    const auto* w = dynamic_cast<const Window*>(&dialog);
    // For a dialog of another class the answer is false and the outputs are left as they were.
    return w != nullptr && w->Pixels(width, height, rgb);
}

}  // namespace plat::dialog
