/*
 * Records an input device into a mono float WAV file and hands the finished take to the host
 * through the service callbacks. A start takes device, ring, file and writer thread in turn, and
 * any failure after the pause goes through one refusal path that gives back what was taken. While
 * recording, the device callback copies input into the ring and the writer thread moves it on to
 * the file, so disk delays stay out of the callback. Trouble in either thread raises atomic flags;
 * closing the device, joining the writer and reporting the result belong to the stop.
 */
#include "src/dynamic/audio/recording.h"

#include <SDL2/SDL.h>
#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/platform/folders.h"
#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "src/dynamic/audio/devices.h"
#include "src/dynamic/translate.h"

namespace {

const Logger* _recording_log(const Audio_State* a) { return a->services.logger; }

void _message(const Audio_State* a, const char* english, const char* argument = nullptr) {
  if (a->services.message) a->services.message(a->services.user, english, argument);
}

void _recording_clear(Audio_Recording* r) {
  r->writer_quit.store(false, std::memory_order_relaxed);
  r->interrupted.store(false, std::memory_order_relaxed);
  r->frames_captured.store(0, std::memory_order_relaxed);
  r->input_peak.store(0, std::memory_order_relaxed);
  r->capture_device = 0;
  audio_ring_fini(&r->capture_ring);  // a no-op on a ring never made
  r->file = nullptr;
  // 0 is a valid descriptor, so -1 marks none; _release closes whatever is 0 or above.
  r->fd = -1;
  r->writer_thread = 0;
  r->writer_started = false;
  r->capture_rate = 0;
  r->file_frames = 0;
  r->start_ns = 0;
  r->track = 0;
  r->path.clear();
}

// Everything a start took, in reverse; the input first so the callback no
// longer feeds the ring, the writer next so it drains it into the file.
void _release(Audio_State* a, bool delete_file) {
  // Each step tests its own handle and then resets it, so this can undo a start that failed at any
  // point: what was never taken is skipped.
  Audio_Recording* r = &a->recording;
  if (r->capture_device) SDL_CloseAudioDevice(r->capture_device);
  r->capture_device = 0;
  if (r->writer_started) {
    r->writer_quit.store(true, std::memory_order_release);
    pthread_join((pthread_t)r->writer_thread, nullptr);
    r->writer_started = false;
  }
  // Before the descriptor is closed, because libsndfile still finishes the WAV header through it.
  if (r->file) sf_close(r->file);
  r->file = nullptr;
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (delete_file && !r->path.empty()) unlink(r->path.c_str());
  audio_ring_fini(&r->capture_ring);
}

// Ends a failed start: reports the reason, releases everything with the file deleted, and undoes
// the pause taken by _start. The log gets the filled-in text, while the message service gets the
// English pattern and its argument separately.
void _refuse(Audio_State* a, const char* english, const char* argument = nullptr) {
  std::string text = argument ? text_fill(english, argument) : english;
  LOG_ERRORF(_recording_log(a), "audio recording: %s", text.c_str());
  _message(a, english, argument);
  _release(a, true);
  a->recording.path.clear();
  audio_resume(a);
}

// The folder and any missing folders above it (the program's documents
// folder may not exist yet).
bool _folder_make(const std::string& folder) {
  // A folder without a slash, or directly under the root, has no parent to make.
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !platform_make_folders(folder.substr(0, slash))) return false;
  return mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// The message service is left out because _message does without it.
bool _services_complete(const Audio_Services& s) {
  return s.recording_target && s.recording_place_name && s.recording_playback && s.recording_place &&
         s.recording_write;
}

void _start(Audio_State* a) {
  const Audio_Services& s = a->services;
  Audio_Recording* r = &a->recording;
  LOG_INFOF(_recording_log(a), "audio recording: start requested");
  if (!audio_pause_and_wait(a)) return;
  // Only once the pause has succeeded. The previous take's device and writer are already gone by
  // then, so relaxed stores are enough.
  _recording_clear(r);
  uint64_t track = 0;
  int64_t start_ns = 0;
  // Stands when a service is missing; recording_target may replace it with its own reason.
  const char* refusal = TR_NOOP("No audio output device is available.");
  if (!_services_complete(s) || !s.recording_target(s.user, &track, &start_ns, &refusal)) {
    _refuse(a, refusal);
    return;
  }
  // The input is opened at the output's rate, so a start needs a running output with a known rate.
  int32_t rate = a->sample_rate.load(std::memory_order_acquire);
  if (!a->output_ready.load(std::memory_order_acquire) || !audio_output_running(a) || rate <= 0) {
    _refuse(a, TR_NOOP("No audio output device is available."));
    return;
  }
  r->track = track;
  r->capture_rate = rate;
  r->start_ns = std::max<int64_t>(start_ns, 0);

  LOG_INFOF(_recording_log(a), "audio recording: opening input at %d Hz", rate);
  SDL_AudioSpec want = {};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = audio_recording_capture_callback;
  want.userdata = a;
  SDL_AudioSpec have = {};
  const char* name = a->capture_device_found && !a->capture_device_name.empty() ? a->capture_device_name.c_str() : nullptr;
  // A null name asks SDL for the default input. With no allowed changes SDL converts to the wanted
  // format, so the callback can rely on mono float at this rate. The device opens paused, which is
  // why the ring may be made after it.
  r->capture_device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  if (!r->capture_device) {
    LOG_ERRORF(_recording_log(a), "audio recording: input device initialization failed: %s", SDL_GetError());
    _refuse(a, TR_NOOP("Could not open the recording input. Check microphone access and device settings."));
    return;
  }
  if (!audio_ring_init(&r->capture_ring, (int64_t)rate * RECORDING_RING_SECONDS, 1)) {
    _refuse(a, TR_NOOP("Could not allocate the recording buffer."));
    return;
  }

  std::string folder, stem;
  s.recording_place_name(s.user, &folder, &stem);
  if (folder.empty()) {
    _refuse(a, TR_NOOP("Save the project before recording."));
    return;
  }
  folder += "/Recordings";
  if (!_folder_make(folder)) {
    _refuse(a, TR_NOOP("Could not create the recording folder: %s"), folder.c_str());
    return;
  }
  std::string path;
  // r->path is still empty here, so a refusal for a failed create deletes nothing, even if the
  // last name tried belongs to an earlier recording.
  r->fd = audio_recording_file_create(folder, stem, &path);
  if (r->fd < 0) {
    LOG_ERRORF(_recording_log(a), "audio recording: could not create %s: %s", path.c_str(), std::strerror(errno));
    _refuse(a, TR_NOOP("Could not create the recording file: %s"), path.c_str());
    return;
  }
  r->path = path;  // from here a refusal deletes it
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // SF_FALSE leaves the descriptor ours: sf_close does not close it, _release does.
  r->file = sf_open_fd(r->fd, SFM_WRITE, &info, SF_FALSE);
  if (!r->file) {
    LOG_ERRORF(_recording_log(a), "audio recording: WAV encoder initialization failed: %s", sf_strerror(nullptr));
    _refuse(a, TR_NOOP("Could not create the recording file: %s"), path.c_str());
    return;
  }
  if (!platform_thread_start(&r->writer_thread, audio_recording_writer_thread, a, "recording")) {
    _refuse(a, TR_NOOP("Could not start the recording writer."));
    return;
  }
  // Set only once the thread exists, since _release joins on this flag.
  r->writer_started = true;

  s.recording_playback(s.user, true, r->start_ns);
  a->recording_ended_by_device = false;
  // Cleared before the device is let go: capture drops its input while a stop request stands, so a
  // stale one would silence the whole take.
  a->recording_stop_requested.store(false, std::memory_order_release);
  a->recording_active.store(true, std::memory_order_release);
  SDL_PauseAudioDevice(r->capture_device, 0);
  // SDL_PauseAudioDevice returns nothing, so the status is the way to see that the input really
  // runs. A failure takes back the active flag and the playback before refusing.
  if (SDL_GetAudioDeviceStatus(r->capture_device) != SDL_AUDIO_PLAYING) {
    LOG_ERRORF(_recording_log(a), "audio recording: input device start failed: %s", SDL_GetError());
    a->recording_active.store(false, std::memory_order_release);
    s.recording_playback(s.user, false, 0);
    _refuse(a, TR_NOOP("Could not start audio recording."));
    return;
  }
  LOG_INFOF(_recording_log(a), "audio recording: started at %d Hz, writing %s", rate, r->path.c_str());
  _message(a, TR_NOOP("Recording audio. Press Stop or Space to finish."));
  audio_resume(a);
}

// Releases first and reads the results after: once the writer is joined, its frame count and
// interrupted flag are final. The stop request is cleared after that too, as the writer may raise
// it up to its end.
void _stop(Audio_State* a) {
  const Audio_Services& s = a->services;
  Audio_Recording* r = &a->recording;
  // Even when the pause gives up (quitting) the recording is finished and
  // placed: it touches only its own state and the document.
  bool paused = audio_pause_and_wait(a);
  _release(a, false);
  bool interrupted = r->interrupted.load(std::memory_order_acquire) || a->recording_ended_by_device;
  a->recording_ended_by_device = false;
  a->recording_active.store(false, std::memory_order_release);
  a->recording_stop_requested.store(false, std::memory_order_release);
  if (s.recording_playback) s.recording_playback(s.user, false, 0);

  if (r->file_frames == 0) {
    if (!r->path.empty()) unlink(r->path.c_str());
    LOG_INFOF(_recording_log(a), "audio recording: nothing captured, %s removed", r->path.c_str());
    _message(a, TR_NOOP("No audio was recorded."));
  } else {
    Audio_Recording_Result result = {};
    result.path = r->path;
    result.track = r->track;
    result.start_ns = r->start_ns;
    // Taken from the frames that reached the file, not those captured: 72000 frames at 48000 Hz
    // give 1,500,000,000 ns.
    result.duration_ns = (int64_t)((double)r->file_frames * 1e9 / r->capture_rate);
    result.interrupted = interrupted;
    LOG_INFOF(_recording_log(a), "audio recording: stopped, %lld frames in %s%s", (long long)r->file_frames,
              r->path.c_str(), interrupted ? " (interrupted)" : "");
    if (s.recording_place) s.recording_place(s.user, &result);
  }
  r->path.clear();
  // A pause that gave up is not matched with a resume.
  if (paused) audio_resume(a);
}

}  // namespace

void audio_recording_set_active(Audio_State* a, bool active) {
  bool running = a->recording_active.load(std::memory_order_acquire);
  if (active && running) {
    LOG_INFOF(_recording_log(a), "audio recording: already active");
    _message(a, TR_NOOP("Audio recording is already active. Press Space to finish."));
  } else if (active) {
    _start(a);
  } else if (running) {
    _stop(a);
  } else {
    // Nothing is running, so a leftover stop request is simply dropped.
    a->recording_stop_requested.store(false, std::memory_order_release);
  }
}

// Runs on SDL's audio thread when it comes from the callback. Frames equal floats here because the
// input is mono.
void audio_recording_capture(Audio_State* a, const float* input, int64_t frames) {
  Audio_Recording* r = &a->recording;
  if (a->recording_stop_requested.load(std::memory_order_acquire)) return;
  // Marks the take as cut short and asks for a stop; later calls then return at once. The device
  // stays open until _stop closes it.
  auto interrupt = [&] {
    r->interrupted.store(true, std::memory_order_release);
    a->recording_stop_requested.store(true, std::memory_order_release);
  };
  // A block that would reach the cap is dropped whole, so the captured count stays below it.
  if (r->frames_captured.load(std::memory_order_relaxed) + frames >= RECORDING_FRAME_CAP) {
    interrupt();
    return;
  }
  float peak = 0;
  int64_t done = 0;
  while (done < frames) {
    float* span = nullptr;
    // The ring may hand out less than asked. If it gives 300 of 1024 frames, the next turn asks
    // for 724 and reads from input + 300.
    int64_t got = audio_ring_write_acquire(&r->capture_ring, frames - done, &span);
    if (got <= 0) {
      interrupt();  // the writer fell 5 seconds behind
      break;
    }
    if (input) {
      std::memcpy(span, input + done, (size_t)got * sizeof(float));
      for (int64_t i = 0; i < got; i++) peak = std::max(peak, std::fabs(span[i]));
    } else {
      // Null input is recorded as silence, which keeps the length of the take right; the peak
      // stays 0.
      std::memset(span, 0, (size_t)got * sizeof(float));
    }
    // Committed only after the span is filled, since the writer may read it from here on.
    audio_ring_write_commit(&r->capture_ring, got);
    r->frames_captured.fetch_add(got, std::memory_order_release);
    done += got;
  }
  // The peak of this block alone, replacing the last one.
  r->input_peak.store(peak, std::memory_order_relaxed);
}

void audio_recording_capture_callback(void* user, uint8_t* stream, int bytes) {
  audio_recording_capture((Audio_State*)user, (const float*)stream, bytes / (int64_t)sizeof(float));
}

// Moves frames from ring to file until told to quit or a write falls short. After a failure the
// thread ends by itself but stays joinable for _release, and the frames already written still
// count.
void* audio_recording_writer_thread(void* data) {
  Audio_State* a = (Audio_State*)data;
  Audio_Recording* r = &a->recording;
  const Audio_Services& s = a->services;
  bool failed = false;
  for (;;) {
    const float* span = nullptr;
    int64_t got = audio_ring_read_acquire(&r->capture_ring, RECORDING_WRITE_FRAMES, &span);
    if (got > 0) {
      int64_t written = s.recording_write(s.user, r->file, span, got);
      if (written > 0) {
        r->file_frames += written;
        // Only what was written is given back to the ring. Any short write, even a partial one,
        // ends the loop as a failure.
        audio_ring_read_commit(&r->capture_ring, written);
      }
      if (written != got) {
        failed = true;
        break;
      }
      continue;
    }
    // Looked at only after a read that got nothing; while the ring yields frames, writing goes on
    // whatever the flag says.
    if (r->writer_quit.load(std::memory_order_acquire)) break;
    timespec nap = {0, RECORDING_WRITER_SLEEP_NS};
    // A signal cuts the sleep short and leaves the rest in nap, so the loop sleeps only the
    // remainder.
    while (nanosleep(&nap, &nap) != 0 && errno == EINTR) {
    }
  }
  if (failed) {
    LOG_ERRORF(_recording_log(a), "audio recording: writing %s failed: %s", r->path.c_str(), sf_strerror(r->file));
    r->interrupted.store(true, std::memory_order_release);
    a->recording_stop_requested.store(true, std::memory_order_release);
  }
  return nullptr;
}

int64_t audio_recording_file_write(void*, SNDFILE* file, const float* frames, int64_t count) {
  sf_count_t written = sf_writef_float(file, frames, count);
  // Rewrites the header after each write, so the file on disk describes the frames so far even if
  // the program dies mid-recording.
  sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return written;
}

// Also true when no recording is active; false means a recording is on but its input device is
// missing or no longer playing.
bool audio_recording_capture_running(const Audio_State* a) {
  if (!a->recording_active.load(std::memory_order_acquire)) return true;
  uint32_t device = a->recording.capture_device;
  return device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING;
}

// Returns a descriptor for the first free number: with 1 and 2 taken, the file ends in -3.wav. On
// failure it returns -1 with errno set, and path holds the last name tried, which the caller
// shows.
int audio_recording_file_create(const std::string& folder, const std::string& stem, std::string* path) {
  for (int32_t n = 1; n <= RECORDING_NAME_TRIES; n++) {
    *path = folder + "/Recording-" + stem + "-" + std::to_string(n) + ".wav";
    // O_EXCL makes the check and the creation one step, so an existing recording is never opened
    // or overwritten.
    int fd = open(path->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return fd;
    // Only a taken name is worth another number; other errors would most likely repeat.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}
