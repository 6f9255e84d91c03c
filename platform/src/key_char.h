// The characters of keys when no input method makes them: what a key types on a US keyboard.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstring>

namespace plat::detail {

// The ASCII character of a key on a US keyboard, 0 for none.
inline char KeyChar(SDL_Keycode sym, std::uint16_t mod) {
    const bool shift = (mod & KMOD_SHIFT) != 0;
    if (sym >= SDLK_a && sym <= SDLK_z) {
        const bool upper = shift != ((mod & KMOD_CAPS) != 0);
        return static_cast<char>((upper ? 'A' : 'a') + (sym - SDLK_a));
    }
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return (mod & KMOD_NUM) ? static_cast<char>('1' + (sym - SDLK_KP_1)) : 0;
    if (sym == SDLK_KP_0) return (mod & KMOD_NUM) ? '0' : 0;
    static const char* const plain = "0123456789-=[]\\;',./`";
    static const char* const shifted = ")!@#$%^&*(_+{}|:\"<>?~";
    const char* p = sym < 128 ? std::strchr(plain, static_cast<int>(sym)) : nullptr;
    if (sym != 0 && p) return shift ? shifted[p - plain] : *p;
    if (sym == SDLK_SPACE) return ' ';
    return 0;
}

}  // namespace plat::detail
