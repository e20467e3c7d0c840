#pragma once
// The audio engine as the rest of the core sees it: the output device with
// its ring, the pause handshake with the timeline update thread, and the
// request flags the transport and the mixer exchange (the mixer is in
// mixer.h), and the recording from an input device (recording.h).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "src/dynamic/audio/ring.h"

struct Logger;
struct Pool_Task;
struct Audio_Recording_Result;
typedef struct sf_private_tag SNDFILE;
struct Worker_Pool;

// SDL names devices and has no other stable id, so the name is the id.
struct Audio_Device_Entry {
  std::string name;
};

enum class Audio_Devices_Refresh : int64_t { idle, requested, working, done };

// What the engine needs from the core.
struct Audio_Services {
  void* user;
  const Logger* logger;  // may be null: nothing logged
  Worker_Pool* pool;     // runs the device list refresh; may be null: no refresh
  // True once the shell quits or its workers stop: a pause stops waiting.
  // May be null.
  bool (*quitting)(void* user);
  // Whether the timeline update thread runs; nothing needs pausing when it
  // does not. May be null: not running.
  bool (*update_thread_running)(void* user);
  void (*wake_update_thread)(void* user);  // may be null
  bool (*transport_playing)(void* user);   // may be null: stopped

  // What a recording asks of the editor; a start is refused while any of
  // these is null. All run on the application thread but `recording_write`.
  // The track to record onto (a track handle) and where the recording
  // begins; false with the English refusal when no recording may start.
  bool (*recording_target)(void* user, uint64_t* track, int64_t* start_ns, const char** refusal);
  // The folder the "Recordings" folder goes in (empty: none can be had)
  // and the date-time stem of the file names.
  void (*recording_place_name)(void* user, std::string* folder, std::string* stem);
  // Plays the timeline from `start_ns` (true) or stops it (false).
  void (*recording_playback)(void* user, bool start, int64_t start_ns);
  // The finished recording: its clip placed (or a message why not).
  void (*recording_place)(void* user, const Audio_Recording_Result* result);
  // Shows the translated `english` (a format with at most one %s: `argument`).
  void (*message)(void* user, const char* english, const char* argument);
  // The writer thread's file write: the frames written, fewer on a failure.
  int64_t (*recording_write)(void* user, SNDFILE* file, const float* frames, int64_t count);
};

// The output is interleaved stereo float at the device's own rate.
constexpr int32_t AUDIO_OUTPUT_CHANNELS = 2;
// Rate asked for when the system does not say which it prefers.
constexpr int32_t AUDIO_FALLBACK_RATE = 48000;
// The ring's size in frames when no device opened (half a second otherwise).
constexpr int64_t AUDIO_RING_FRAMES_WITHOUT_DEVICE = 24000;
constexpr int64_t AUDIO_DEVICE_CHECK_NS = 1'000'000'000;

// The recording under way; zeroed at each start. The capture callback is
// the ring's producer and the writer thread its consumer; the rest belongs to
// the application thread (`file_frames` read only after the writer joined).
struct Audio_Recording {
  std::atomic<bool> writer_quit;   // the writer ends once the ring is empty
  std::atomic<bool> interrupted;   // ended abnormally: overflow, failed write, lost device
  std::atomic<int64_t> frames_captured;
  std::atomic<float> input_peak;   // largest magnitude of the last capture buffer
  uint32_t capture_device;         // SDL device id, 0 = none
  Audio_Ring capture_ring;         // mono, 5 seconds
  SNDFILE* file;
  int fd;                          // the file's descriptor; -1 = none
  uint64_t writer_thread;
  bool writer_started;
  int32_t capture_rate;            // the output's rate at the start
  int64_t file_frames;
  int64_t start_ns;                // timeline position the recording begins at
  uint64_t track;                  // track handle recorded onto
  std::string path;
};

struct Audio_State {
  // Read by the audio callback, written by the application thread.
  std::atomic<bool> recording_active;
  std::atomic<bool> recording_stop_requested;
  bool recording_ended_by_device;  // the input stopped by itself: the stop counts as interrupted
  Audio_Recording recording;
  std::atomic<bool> scrub_audio_request;  // play the audio under the playhead once (taken by the mixer)

  Audio_Services services;

  // Devices found at start-up by the enumeration task, read after it
  // published `output_ready`.
  std::vector<Audio_Device_Entry> playback_devices;
  std::vector<Audio_Device_Entry> capture_devices;
  // A refresh asked for by the settings: the lists below are written by the
  // refresh task and read once the state is `done`.
  std::atomic<Audio_Devices_Refresh> refresh_state;
  std::vector<Audio_Device_Entry> refreshed_playback_devices;
  std::vector<Audio_Device_Entry> refreshed_capture_devices;
  // The devices chosen in the settings; written only with the engine paused.
  std::string playback_device_name;
  std::string capture_device_name;
  std::atomic<bool> playback_device_found;  // else the system default plays
  bool capture_device_found;

  // The output path. Opened by the enumeration task, then reopened only by
  // the update thread with `output_ready` cleared.
  uint32_t playback_device;           // SDL device id, 0 = none open
  std::atomic<int32_t> sample_rate;   // of the open device; 0 = no audio output
  int32_t channels;
  Audio_Ring output_ring;
  std::atomic<int64_t> frames_played;  // taken from the ring by the callback
  // The callback's own fade state.
  float last_left, last_right;  // last frame handed to the device
  int32_t tail_frames;          // left of the decay of that frame after an underrun
  int32_t recover_fade_frames;  // left of the fade-in after an underrun or a flush
  std::atomic<bool> output_ready;       // the path exists (also when the device failed)
  std::atomic<bool> restart_requested;  // reopen the device at the next check
  // The update thread's once-a-second device check.
  int64_t last_device_check_ns;
  bool restart_pending;
  bool restart_failing;  // the last reopen failed; its retries are not logged again
  bool context_ok;       // SDL's audio subsystem started
  std::atomic<bool> device_check_busy;  // a device list refresh runs

  // The pause handshake: whoever holds `engine_lock` with the update thread's
  // acknowledgement may change what that thread reads.
  std::mutex engine_lock;
  std::atomic<bool> pause_request;
  std::atomic<bool> pause_ack;

  std::atomic<bool> resync_request;  // the update thread restarts the mix
  std::atomic<bool> flush_request;   // the callback fades out and drops the ring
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

// Pool task queued once at start-up with the Audio_State as its data (the
// chosen device names already stored): finds the devices and opens the output.
void audio_devices_enumerate_callback(Pool_Task* task);

// Starts (true) or stops and places (false) a recording, on the application
// thread; recording.h has the rest.
void audio_recording_set_active(Audio_State* audio, bool active);
