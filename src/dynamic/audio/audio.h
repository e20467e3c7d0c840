#pragma once
// The audio engine and the transport as the rest of the core sees them. The
// engine itself (devices, mixing, recording) is not built yet: recording
// never starts and device enumeration finds nothing.

#include <atomic>
#include <cstdint>

struct Pool_Task;

struct Audio_State {
  // Read by the audio callback, written by the application thread.
  std::atomic<bool> recording_active;
  std::atomic<bool> recording_stop_requested;
  bool capture_started;
  bool recording_ended_by_device;
  bool scrub_audio_request;  // play the audio under the playhead once
};

// The shuttle keys (state owned by the playback actions): held, they ramp
// the playback rate or repeat frame steps.
struct Shuttle_State {
  int64_t direction;  // +1, -1, 0 = none
  int64_t press_time;  // ns
  bool started;
  bool was_playing;
  float saved_rate;
  float ramp_base;  // the rate's magnitude when the ramp started
  bool frame_step;
  int64_t repeat_interval;  // ns
  int64_t next_repeat;      // ns
};

// Starts (true) or stops and places (false) a recording when the state differs.
void audio_recording_set_active(Audio_State* audio, bool active);
// Pool task queued once at start-up: finds the devices and opens the output.
void audio_devices_enumerate_callback(Pool_Task* task);
