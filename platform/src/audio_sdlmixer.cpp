// Audio output on SDL2_mixer.
#include "plat/audio.h"

#include "plat/msg.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace plat::audio {
namespace {

// Posted to the owner window: wparam = sample id + 1 (0 for music), lparam = generation.
constexpr std::uint32_t kEndNotice = 0x0400 + 0x3A0;

// The chunk outlives the play it was loaded for, so RestartEffect can play it again without
// decoding. It is freed when PlayEffect replaces it, when the channels are reallocated or when the
// device is closed.
struct Channel {
    Mix_Chunk* chunk = nullptr;
    bool busy = false;            // playing or paused, end not yet delivered
    std::uint32_t generation = 0; // which play an end notice belongs to
};

struct State {
    bool open = false;
    WindowHandle owner = 0;
    std::vector<Channel> channels;
    Mix_Music* music = nullptr;
    SDL_RWops* music_rw = nullptr;
    bool music_busy = false;
    std::uint32_t music_generation = 0;
    std::function<void(int)> on_end;
};

State g;
// Read by the mixer thread's callbacks; written only while the device is being opened or closed.
std::atomic<WindowHandle> g_owner{0};
// Copies of the generation counters that the mixer thread can read without touching g.channels,
// which may be reallocated under it. The size of 256 is also the cap in AllocateEffectChannels.
std::atomic<std::uint32_t> g_channel_generation[256];
std::atomic<std::uint32_t> g_music_generation_atomic{0};

// Maps 0..127 onto the mixer's 0..128 with rounding, clamping values outside the range. For
// example 64 gives 64 * 128 / 127 + 0.5 = 65.004, so 65.
int to_mixer_volume(float volume) {
    float v = std::clamp(volume, 0.0f, 127.0f);
    return static_cast<int>(v * MIX_MAX_VOLUME / 127.0f + 0.5f);
}

void set_pan(int channel, float pan) {
    float p = std::clamp(pan, 0.0f, 1.0f);
    // The two sides add up to 254. A pan of 0 gives left 254 and right 0, and 0.5 gives 127 on
    // both.
    auto right = static_cast<Uint8>(p * 254.0f + 0.5f);
    Mix_SetPanning(channel, static_cast<Uint8>(254 - right), right);
}

void free_chunk(Channel& c) {
    if (c.chunk) {
        Mix_FreeChunk(c.chunk);
        c.chunk = nullptr;
    }
}

void free_music() {
    if (g.music) {
        Mix_FreeMusic(g.music);
        g.music = nullptr;
    }
    // The music was loaded without handing over its stream, so the stream is closed here. It must
    // go after the music, which reads from it.
    if (g.music_rw) {
        SDL_RWclose(g.music_rw);
        g.music_rw = nullptr;
    }
}

// Mixer thread: only posts.
void on_channel_finished(int channel) {
    if (channel < 0 || channel >= 256) return;
    PostMessage(g_owner.load(), kEndNotice, static_cast<WParam>(channel + 1),
                static_cast<LParam>(g_channel_generation[channel].load()));
}

void on_music_finished() {
    PostMessage(g_owner.load(), kEndNotice, 0, static_cast<LParam>(g_music_generation_atomic.load()));
}

void deliver(int sample) {
    if (g.on_end) {
        auto handler = g.on_end;  // the handler may replace itself
        handler(sample);
    }
}

// The flag and the generation change before the handler runs, so the handler can start a new play
// on this same channel. A second call for the same play finds busy cleared and delivers nothing.
void end_channel(int channel) {
    Channel& c = g.channels[static_cast<std::size_t>(channel)];
    if (!c.busy) return;
    c.busy = false;
    ++c.generation;
    g_channel_generation[channel] = c.generation;
    deliver(channel);
}

void end_music() {
    if (!g.music_busy) return;
    g.music_busy = false;
    ++g.music_generation;
    g_music_generation_atomic = g.music_generation;
    deliver(kMusic);
}

LResult owner_proc(WindowHandle, std::uint32_t message, WParam wparam, LParam lparam) {
    if (message != kEndNotice || !g.open) return 0;
    auto generation = static_cast<std::uint32_t>(lparam);
    if (wparam == 0) {
        if (generation == g.music_generation) end_music();
        return 0;
    }
    int channel = static_cast<int>(wparam) - 1;
    // A notice can still be queued when the channel count has shrunk, so the index is checked
    // against the current size. One with an outdated generation belongs to an earlier play and is
    // dropped.
    if (channel < static_cast<int>(g.channels.size()) &&
        generation == g.channels[static_cast<std::size_t>(channel)].generation) {
        end_channel(channel);
    }
    return 0;
}

}  // namespace

bool Open(int frequency, int channels) {
    // A second call succeeds without reopening, so its frequency and channel count have no effect.
    if (g.open) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(frequency, AUDIO_S16SYS, channels, 1024) != 0) {
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // The window must exist before the callbacks are hooked up, because they post to it.
    g.owner = CreateWindowHandle(owner_proc);
    g_owner = g.owner;
    // The mixer opens with channels of its own. Dropping them keeps it in step with g.channels,
    // which stays empty until AllocateEffectChannels.
    Mix_AllocateChannels(0);
    Mix_ChannelFinished(on_channel_finished);
    Mix_HookMusicFinished(on_music_finished);
    g.open = true;
    return true;
}

bool IsOpen() { return g.open; }

void Close() {
    if (!g.open) return;
    // The callbacks are unhooked first so that the halts below post nothing to a window about to
    // be destroyed. Sounds cut off here get no end delivered.
    Mix_ChannelFinished(nullptr);
    Mix_HookMusicFinished(nullptr);
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    for (auto& c : g.channels) free_chunk(c);
    g.channels.clear();
    free_music();
    g.music_busy = false;
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    DestroyWindowHandle(g.owner);
    g.owner = 0;
    g_owner = 0;
    // The handler does not survive a close and must be set again after the next Open.
    g.on_end = nullptr;
    g.open = false;
}

// Replaces the whole set of channels. Chunks are freed and busy flags reset, with no end delivered
// for sounds cut off. A request for 300 is capped to 256, and a closed device or negative count
// returns 0.
int AllocateEffectChannels(int count) {
    if (!g.open || count < 0) return 0;
    count = std::min(count, 256);
    for (auto& c : g.channels) free_chunk(c);
    int got = Mix_AllocateChannels(count);
    g.channels.assign(static_cast<std::size_t>(std::max(got, 0)), Channel{});
    for (int i = 0; i < got; ++i) g_channel_generation[i] = 0;
    return got;
}

void SetEndHandler(std::function<void(int)> handler) { g.on_end = std::move(handler); }

bool PlayEffect(int channel, const void* wav, std::size_t size, float volume, float pan) {
    if (!g.open || channel < 0 || channel >= static_cast<int>(g.channels.size())) return false;
    if (!wav || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return false;
    Channel& c = g.channels[static_cast<std::size_t>(channel)];
    // Busy lasts until the end has been delivered, not just until the mixer falls silent, so a
    // channel whose notice is still queued is refused.
    if (c.busy) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(wav, static_cast<int>(size));
    if (!rw) return false;
    // Closed here rather than by the loader, which forgets it when the data is no sound.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 0);
    SDL_RWclose(rw);
    if (!chunk) return false;
    // The old chunk goes only once the new one has decoded, so a failed load leaves the previous
    // sound available to RestartEffect.
    free_chunk(c);
    c.chunk = chunk;
    Mix_Volume(channel, to_mixer_volume(volume));
    set_pan(channel, pan);
    if (Mix_PlayChannel(channel, chunk, 0) < 0) {
        free_chunk(c);
        return false;
    }
    c.busy = true;
    return true;
}

// Follows the busy flag, so a sound that has just run out still reads as Playing until owner_proc
// has handled its notice.
Status EffectStatus(int channel) {
    if (!g.open || channel < 0 || channel >= static_cast<int>(g.channels.size())) return Status::Done;
    const Channel& c = g.channels[static_cast<std::size_t>(channel)];
    if (!c.busy) return Status::Done;
    return Mix_Paused(channel) ? Status::Stopped : Status::Playing;
}

bool RestartEffect(int channel) {
    if (!g.open || channel < 0 || channel >= static_cast<int>(g.channels.size())) return false;
    Channel& c = g.channels[static_cast<std::size_t>(channel)];
    if (c.busy || !c.chunk) return false;
    if (Mix_PlayChannel(channel, c.chunk, 0) < 0) return false;
    c.busy = true;
    return true;
}

void HaltEffect(int channel) {
    if (!g.open || channel < 0 || channel >= static_cast<int>(g.channels.size())) return;
    // The halt makes the mixer post a notice with the current generation. end_channel then raises
    // the generation and delivers at once, so that notice no longer matches when it arrives.
    Mix_HaltChannel(channel);
    end_channel(channel);
}

bool LoadMusic(const void* mp3, std::size_t size, float volume, float pan) {
    if (!g.open || g.music_busy) return false;
    if (!mp3 || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return false;
    free_music();
    // The stream refers to the caller's bytes without copying them and the MP3 is decoded during
    // playback, so the buffer must stay valid until the music is freed.
    g.music_rw = SDL_RWFromConstMem(mp3, static_cast<int>(size));
    if (!g.music_rw) return false;
    g.music = Mix_LoadMUS_RW(g.music_rw, 0);
    if (!g.music) {
        free_music();
        return false;
    }
    Mix_VolumeMusic(to_mixer_volume(volume));
    (void)pan;  // the music stream is centred; the mixer offers no pan for it
    return true;
}

// The music stays loaded after a natural end, so it can be started again without another
// LoadMusic.
bool StartMusic() {
    if (!g.open || !g.music || g.music_busy) return false;
    if (Mix_PlayMusic(g.music, 0) != 0) return false;
    g.music_busy = true;
    return true;
}

void PauseMusic() {
    if (g.open && g.music_busy) Mix_PauseMusic();
}

void ResumeMusic() {
    if (g.open && g.music_busy) Mix_ResumeMusic();
}

void HaltMusic() {
    if (!g.open) return;
    bool was_busy = g.music_busy;
    // Ignore the mixer's own notice for this halt: it is delivered here, synchronously.
    g.music_busy = false;
    ++g.music_generation;
    g_music_generation_atomic = g.music_generation;
    Mix_HaltMusic();
    free_music();
    // Delivered last, with the old music freed, so the handler can load and start the next track.
    // Freeing after the call would destroy that new track.
    if (was_busy) deliver(kMusic);
}

Status MusicStatus() {
    if (!g.open || !g.music_busy) return Status::Done;
    return Mix_PausedMusic() ? Status::Stopped : Status::Playing;
}

}  // namespace plat::audio
