#pragma once
// The playback device and its lifecycle: device lists, opening the output
// through SDL, the device callback's fades, the once-a-second device check
// that reopens a lost device, and the pause handshake with the timeline
// update thread.
//
// Threads: the enumeration and refresh tasks run on the worker pool; the
// callback runs on SDL's device thread and touches only the ring (as its
// consumer), `frames_played`, the fade fields and `flush_request`; the
// check and every reopen run on the update thread, which is also the ring's
// producer.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/audio/audio.h"

// Starts SDL's audio, lists the devices, picks the chosen ones by exact name
// (an unknown or empty name leaves the system default) and opens the output.
// `now_ns` stamps the first device check.
void audio_devices_enumerate(Audio_State* audio, int64_t now_ns);
// Pool task of the settings' Refresh: fills the refreshed lists, then
// `refresh_state` = done and `device_check_busy` cleared.
void audio_devices_store_callback(Pool_Task* task);
// The settings' Refresh button: marks the request and, when the device lists
// can be had and no refresh runs, queues the refresh task. False when none
// was queued.
bool audio_devices_refresh_start(Audio_State* audio);
// Both lists in one pass; two empty lists when SDL cannot say.
void audio_devices_list(std::vector<Audio_Device_Entry>* playback, std::vector<Audio_Device_Entry>* capture);

// (Re)creates the output path: the device by name (the default when none is
// chosen or the chosen one cannot open), the ring of half a second, the start.
// A device that cannot open or start leaves a rate of 0 and a ring of
// AUDIO_RING_FRAMES_WITHOUT_DEVICE frames. Sets `output_ready`.
void audio_output_init(Audio_State* audio);
// Closes the device (waiting out its callback) and frees the ring.
void audio_output_release(Audio_State* audio);
// At shutdown, after the update thread and the workers ended: the output
// and SDL's audio.
void audio_engine_release(Audio_State* audio);
// True while the device is open and playing.
bool audio_output_running(const Audio_State* audio);

// The device callback's work on `frames` stereo frames of `out`: the ring's
// frames with a fade-out of at most 15 ms on a flush, a 2 ms decay of the
// last frame when the ring runs dry, a 2 ms fade-in when sound returns.
void audio_output_fill(Audio_State* audio, float* out, int64_t frames);

// The update thread, each wake: at most once a second (`now_ns` monotonic)
// finds a device that stopped or was asked to restart and reopens it one
// check later. Does nothing while the output path is not ready.
void aux_update(Audio_State* audio, int64_t now_ns);

// Returns true with `engine_lock` held once the update thread acknowledged
// the pause (or does not run); the caller then changes what that thread
// reads and calls audio_resume. Returns false, holding nothing, when it
// gave up because the program is quitting: the update thread may still run,
// so the caller must leave shared state alone.
bool audio_pause_and_wait(Audio_State* audio);
void audio_resume(Audio_State* audio);
// The update thread, at the top of each wake: true when a pause is asked
// for (now acknowledged); that wake must then do no work.
bool audio_pause_point(Audio_State* audio);

// The settings' device choice: with the engine paused, stores the name and
// asks for a reopen. An empty name is the system default. False (nothing
// changed) when the pause gave up.
bool audio_playback_device_set(Audio_State* audio, const std::string& name);
