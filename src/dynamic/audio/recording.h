#pragma once
// Recording from an input device onto a track: SDL's capture callback fills
// a mono ring, a writer thread moves the ring into a float WAV file, and the
// stop hands the file to the editor to place as a clip.
//
// Threads: start and stop on the application thread with the update thread
// paused; the capture callback on SDL's device thread (the ring's producer);
// the writer thread (its consumer). They meet only through the ring and the
// atomics of Audio_Recording and Audio_State.

#include <cstdint>
#include <string>

#include "src/dynamic/audio/audio.h"

// The ring holds this many seconds of input.
constexpr int32_t RECORDING_RING_SECONDS = 5;
// A recording ends (interrupted) before it reaches this many frames.
constexpr int64_t RECORDING_FRAME_CAP = (int64_t{1} << 30) - 1024;
// The writer's largest piece and its nap when the ring is empty.
constexpr int64_t RECORDING_WRITE_FRAMES = 4096;
constexpr int64_t RECORDING_WRITER_SLEEP_NS = 2'000'000;
// Numbers tried for one stem before the folder counts as unusable.
constexpr int32_t RECORDING_NAME_TRIES = 10000;

// What the editor gets at a stop that captured something.
struct Audio_Recording_Result {
  std::string path;
  uint64_t track;
  int64_t start_ns;
  int64_t duration_ns;
  bool interrupted;
};

// SDL's capture callback: `user` is the Audio_State.
void audio_recording_capture_callback(void* user, uint8_t* stream, int bytes);
// The capture work on `frames` mono frames (null: silence).
void audio_recording_capture(Audio_State* audio, const float* input, int64_t frames);
// Thread procedure; `data` is the Audio_State.
void* audio_recording_writer_thread(void* data);
// The shipped file write: the frames, then the header brought up to date so
// a killed editor leaves a readable file.
int64_t audio_recording_file_write(void* user, SNDFILE* file, const float* frames, int64_t count);
// False when a recording runs but its input device stopped by itself.
bool audio_recording_capture_running(const Audio_State* audio);

// "<folder>/Recording-<stem>-<n>.wav" created new (never an existing file or
// link) for the first free n from 1; the open descriptor, or -1 with the
// path tried last and errno.
int audio_recording_file_create(const std::string& folder, const std::string& stem, std::string* path);
