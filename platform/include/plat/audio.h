// Audio output: effect channels and one music stream, played from bytes held in memory.
//
// The mixer runs on its own thread. Its "a sample ended" notices never run the caller's code
// there: they are posted to a window owned by the thread that opened the device and reach the
// end handler when that thread pumps its messages (plat::PumpMessages). A sample therefore
// counts as busy until its end has been delivered, so a channel is never reused while the
// owner still has to clean up after the sample it played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat::audio {

enum class Status {
    Done,     // free: nothing loaded, or its end has been delivered
    Playing,
    Stopped,  // paused
};

inline constexpr int kMusic = -1;  // the sample id of the music stream in end notices

// Opens the output device (16-bit, the given rate and channel count). False without a device.
bool Open(int frequency, int channels);
bool IsOpen();
// Halts everything (without end notices) and closes the device.
void Close();

// Effect channels 0..n-1. Returns how many could be had (at most `count`).
int AllocateEffectChannels(int count);

// The handler called on the opening thread with the sample id (channel, or kMusic) whose sound
// ended by itself or was halted.
void SetEndHandler(std::function<void(int sample)> handler);

// Volume 0..127 (the mixer's scale is mapped), pan 0.0 (left) .. 1.0 (right).
// `wav` is decoded at once; the caller may release it when the call returns.
bool PlayEffect(int channel, const void* wav, std::size_t size, float volume, float pan);
// Plays the channel's last effect again from its start (a looping effect restarts this way).
bool RestartEffect(int channel);
Status EffectStatus(int channel);
// Halts the channel; the end handler runs before this returns.
void HaltEffect(int channel);

// `mp3` must stay valid until the music's end has been delivered (it is streamed from memory).
bool LoadMusic(const void* mp3, std::size_t size, float volume, float pan);
bool StartMusic();   // plays the loaded music once from its start (again after it ended)
void PauseMusic();
void ResumeMusic();
// Halts the music; the end handler runs before this returns when something was loaded.
void HaltMusic();
Status MusicStatus();

}  // namespace plat::audio
