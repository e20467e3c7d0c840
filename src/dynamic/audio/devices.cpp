#include "src/dynamic/audio/devices.h"

#include <SDL2/SDL.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "lib/platform/pool.h"

namespace {

// Frames SDL asks for per callback: about 10 ms at 48 kHz.
constexpr uint16_t DEVICE_BUFFER_FRAMES = 512;
// The ring is dropped in pieces of this many frames on a flush.
constexpr int64_t FLUSH_DROP_FRAMES = 4096;

const Logger* _log(const Audio_State* a) { return a->services.logger; }

bool _quitting(const Audio_State* a) {
  return a->services.quitting && a->services.quitting(a->services.user);
}

// The rate the system prefers for its default output; the dummy and disk
// drivers (and older servers) cannot say.
int32_t _preferred_rate() {
  char* name = nullptr;
  SDL_AudioSpec spec{};
  int32_t rate = AUDIO_FALLBACK_RATE;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && spec.freq > 0) rate = spec.freq;
  SDL_free(name);
  return rate;
}

void _sdl_callback(void* user, Uint8* stream, int length) {
  audio_output_fill((Audio_State*)user, (float*)stream,
                    length / (int)(sizeof(float) * AUDIO_OUTPUT_CHANNELS));
}

uint32_t _open(Audio_State* a, const char* name, SDL_AudioSpec* have) {
  SDL_AudioSpec want{};
  want.freq = _preferred_rate();
  want.format = AUDIO_F32SYS;
  want.channels = AUDIO_OUTPUT_CHANNELS;
  want.samples = DEVICE_BUFFER_FRAMES;
  want.callback = _sdl_callback;
  want.userdata = a;
  // Only the rate may differ from what we ask; SDL converts anything else.
  return SDL_OpenAudioDevice(name, 0, &want, have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
}

// Frames of the flush fade: linear over at most 15 ms.
void _flush(Audio_State* a, float* out, int64_t frames, int32_t rate) {
  Audio_Ring* ring = &a->output_ring;
  int64_t fade = std::min<int64_t>((int64_t)rate * 15 / 1000, frames);
  int64_t copied = 0;
  while (copied < fade) {
    const float* span = nullptr;
    int64_t got = audio_ring_read_acquire(ring, fade - copied, &span);
    if (got <= 0) break;
    for (int64_t i = 0; i < got; i++) {
      float gain = 1.0f - (float)(copied + i) / (float)fade;
      out[(copied + i) * 2] = span[i * 2] * gain;
      out[(copied + i) * 2 + 1] = span[i * 2 + 1] * gain;
    }
    audio_ring_read_commit(ring, got);
    copied += got;
  }
  // Only what is queued now: the mixer writes nothing while the flush is pending.
  int64_t queued = audio_ring_frames(ring);
  while (queued > 0) {
    const float* span = nullptr;
    int64_t got = audio_ring_read_acquire(ring, std::min(queued, FLUSH_DROP_FRAMES), &span);
    if (got <= 0) break;
    audio_ring_read_commit(ring, got);
    queued -= got;
  }
  std::memset(out + copied * 2, 0, (size_t)(frames - copied) * 2 * sizeof(float));
  a->frames_played.fetch_add(copied, std::memory_order_relaxed);
  a->tail_frames = 0;
  a->last_left = a->last_right = 0;
  a->recover_fade_frames = rate * 2 / 1000;
  a->flush_request.store(false, std::memory_order_release);
}

void _devices_of(bool capture, std::vector<Audio_Device_Entry>* out) {
  out->clear();
  int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
  for (int i = 0; i < count; i++) {
    const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0);
    if (name) out->push_back({name});
  }
}

// Exact bytes: names differing only in case or spacing are other devices.
bool _listed(const std::vector<Audio_Device_Entry>& list, const std::string& name) {
  if (name.empty()) return false;
  return std::any_of(list.begin(), list.end(), [&](const Audio_Device_Entry& e) { return e.name == name; });
}

// SDL keeps per-thread error state that it frees only for threads it made
// itself; the workers and the update thread are ours.
void _sdl_thread_state_release() { SDL_TLSCleanup(); }

}  // namespace

void audio_devices_list(std::vector<Audio_Device_Entry>* playback, std::vector<Audio_Device_Entry>* capture) {
  playback->clear();
  capture->clear();
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
  _devices_of(false, playback);
  _devices_of(true, capture);
}

void audio_devices_enumerate(Audio_State* a, int64_t now_ns) {
  a->restart_pending = false;
  a->last_device_check_ns = now_ns;
  a->context_ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!a->context_ok) {
    LOG_ERRORF(_log(a), "[audio] no audio driver could start: %s", SDL_GetError());
  } else {
    LOG_INFOF(_log(a), "[audio] driver %s", SDL_GetCurrentAudioDriver());
    audio_devices_list(&a->playback_devices, &a->capture_devices);
  }
  bool playback = _listed(a->playback_devices, a->playback_device_name);
  a->playback_device_found.store(playback, std::memory_order_release);
  a->capture_device_found = _listed(a->capture_devices, a->capture_device_name);
  if (!playback && !a->playback_device_name.empty()) {
    LOG_WARNF(_log(a), "[audio] playback device \"%s\" not found, the default plays",
              a->playback_device_name.c_str());
  }
  audio_output_init(a);
}

void audio_devices_enumerate_callback(Pool_Task* task) {
  auto* a = (Audio_State*)task->data;
  if (a) audio_devices_enumerate(a, clock_monotonic_ns());
  _sdl_thread_state_release();
}

void audio_devices_store_callback(Pool_Task* task) {
  auto* a = (Audio_State*)task->data;
  audio_devices_list(&a->refreshed_playback_devices, &a->refreshed_capture_devices);
  a->refresh_state.store(Audio_Devices_Refresh::done, std::memory_order_release);
  a->device_check_busy.store(false, std::memory_order_release);
  _sdl_thread_state_release();
}

bool audio_devices_refresh_start(Audio_State* a) {
  a->refresh_state.store(Audio_Devices_Refresh::requested, std::memory_order_release);
  if (!a->context_ok || !a->services.pool) return false;
  bool idle = false;
  if (!a->device_check_busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return false;
  a->refresh_state.store(Audio_Devices_Refresh::working, std::memory_order_release);
  pool_add_task(a->services.pool, nullptr, audio_devices_store_callback, a, 0);
  return true;
}

void audio_output_init(Audio_State* a) {
  a->last_left = a->last_right = 0;
  a->tail_frames = 0;
  a->recover_fade_frames = 0;
  a->channels = AUDIO_OUTPUT_CHANNELS;
  uint32_t device = 0;
  SDL_AudioSpec have{};
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
    bool chosen = a->playback_device_found.load(std::memory_order_acquire) && !a->playback_device_name.empty();
    if (chosen) {
      device = _open(a, a->playback_device_name.c_str(), &have);
      if (!device && !a->restart_failing) {
        LOG_WARNF(_log(a), "[audio] playback device \"%s\" cannot open (%s), the default plays",
                  a->playback_device_name.c_str(), SDL_GetError());
      }
    }
    if (!device) device = _open(a, nullptr, &have);
    if (!device && !a->restart_failing) LOG_ERRORF(_log(a), "[audio] no output device opens: %s", SDL_GetError());
  }
  if (device && have.freq <= 0) {
    SDL_CloseAudioDevice(device);
    device = 0;
  }
  int32_t rate = device ? have.freq : 0;
  // The device is still paused, so its callback cannot see the ring being made.
  int64_t ring_frames = device ? std::max<int64_t>(rate / 2, 1) : AUDIO_RING_FRAMES_WITHOUT_DEVICE;
  if (!audio_ring_init(&a->output_ring, ring_frames, AUDIO_OUTPUT_CHANNELS)) {
    LOG_ERRORF(_log(a), "[audio] the output ring could not be allocated");
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    rate = 0;
  }
  // Starting cannot fail in SDL; a device lost at once shows as stopped to
  // the next device check, which reopens it.
  if (device) SDL_PauseAudioDevice(device, 0);
  a->playback_device = device;
  a->sample_rate.store(rate, std::memory_order_release);
  a->restart_failing = device == 0;
  a->restart_requested.store(false, std::memory_order_release);
  a->flush_request.store(false, std::memory_order_release);
  a->output_ready.store(true, std::memory_order_release);
}

void audio_output_release(Audio_State* a) {
  a->output_ready.store(false, std::memory_order_release);
  if (a->playback_device) SDL_CloseAudioDevice(a->playback_device);
  a->playback_device = 0;
  a->sample_rate.store(0, std::memory_order_release);
  audio_ring_fini(&a->output_ring);
}

void audio_engine_release(Audio_State* a) {
  audio_output_release(a);
  if (a->context_ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  a->context_ok = false;
}

bool audio_output_running(const Audio_State* a) {
  return a->playback_device && SDL_GetAudioDeviceStatus(a->playback_device) == SDL_AUDIO_PLAYING;
}

void audio_output_fill(Audio_State* a, float* out, int64_t frames) {
  if (frames <= 0) return;
  int32_t rate = a->sample_rate.load(std::memory_order_relaxed);
  if (a->flush_request.load(std::memory_order_acquire)) {
    _flush(a, out, frames, rate);
    return;
  }
  Audio_Ring* ring = &a->output_ring;
  int64_t copied = 0;
  while (copied < frames) {
    const float* span = nullptr;
    int64_t got = audio_ring_read_acquire(ring, frames - copied, &span);
    if (got <= 0) break;
    std::memcpy(out + copied * 2, span, (size_t)got * 2 * sizeof(float));
    audio_ring_read_commit(ring, got);
    a->frames_played.fetch_add(got, std::memory_order_relaxed);
    copied += got;
  }
  const int32_t d = std::max(1, rate / 500);  // 2 ms
  if (copied > 0) {
    // Sound returning after silence fades in, crossed with what is left of
    // the decay of the frame heard last.
    for (int64_t j = 0; j < copied && a->recover_fade_frames > 0; j++) {
      float gain = 1.0f - (float)a->recover_fade_frames / (float)d;
      out[j * 2] *= gain;
      out[j * 2 + 1] *= gain;
      if (a->tail_frames > 0) {
        float tail = (float)(a->tail_frames - 1) / (float)d;
        out[j * 2] += tail * a->last_left;
        out[j * 2 + 1] += tail * a->last_right;
        a->tail_frames--;
      }
      a->recover_fade_frames--;
    }
    a->last_left = out[(copied - 1) * 2];
    a->last_right = out[(copied - 1) * 2 + 1];
    a->tail_frames = d;
  }
  if (copied < frames) {
    // An underrun: the last frame decays over 2 ms instead of stopping dead.
    for (int64_t j = copied; j < frames; j++) {
      float tail = 0;
      if (a->tail_frames > 0) {
        tail = (float)(a->tail_frames - 1) / (float)d;
        a->tail_frames--;
      }
      out[j * 2] = tail * a->last_left;
      out[j * 2 + 1] = tail * a->last_right;
    }
    a->recover_fade_frames = d;
  }
}

void aux_update(Audio_State* a, int64_t now_ns) {
  if (!a->output_ready.load(std::memory_order_acquire)) return;
  if (now_ns - a->last_device_check_ns < AUDIO_DEVICE_CHECK_NS) return;
  a->last_device_check_ns = now_ns;
  if (!a->restart_pending) {
    // A request or a device that stopped reopens at the next check, so a
    // device SDL just lost gets a second to settle.
    bool requested = a->restart_requested.exchange(false, std::memory_order_acq_rel);
    a->restart_pending = audio_output_running(a) ? requested : true;
    return;
  }
  if (a->recording_active.load(std::memory_order_acquire)) {
    // The capture would lose its clock under it: the recording ends first,
    // cut short.
    a->recording.interrupted.store(true, std::memory_order_release);
    a->recording_stop_requested.store(true, std::memory_order_release);
    return;
  }
  a->restart_pending = false;
  if (!a->restart_failing) LOG_WARNF(_log(a), "audio: restarting output device");
  audio_output_release(a);
  audio_output_init(a);
  _sdl_thread_state_release();
  if (audio_output_running(a)) {
    LOG_INFOF(_log(a), "audio: device restarted at %d Hz", a->sample_rate.load(std::memory_order_relaxed));
    if (a->services.transport_playing && a->services.transport_playing(a->services.user)) {
      a->resync_request.store(true, std::memory_order_release);
    }
  }
}

// The pauser clears the acknowledgement before it asks, so only an answer to
// this request lets it go on. Sequentially consistent on both sides: each
// side stores, then loads what the other stores.
bool audio_pause_and_wait(Audio_State* a) {
  a->engine_lock.lock();
  a->pause_ack.store(false, std::memory_order_seq_cst);
  a->pause_request.store(true, std::memory_order_seq_cst);
  const Audio_Services& s = a->services;
  for (;;) {
    if (a->pause_ack.load(std::memory_order_seq_cst)) return true;
    if (!s.update_thread_running || !s.update_thread_running(s.user)) return true;
    if (_quitting(a)) {
      a->pause_request.store(false, std::memory_order_seq_cst);
      a->engine_lock.unlock();
      return false;
    }
    if (s.wake_update_thread) s.wake_update_thread(s.user);
    sched_yield();
  }
}

void audio_resume(Audio_State* a) {
  a->pause_request.store(false, std::memory_order_seq_cst);
  a->engine_lock.unlock();
}

bool audio_pause_point(Audio_State* a) {
  if (!a->pause_request.load(std::memory_order_seq_cst)) return false;
  a->pause_ack.store(true, std::memory_order_seq_cst);
  return true;
}

bool audio_playback_device_set(Audio_State* a, const std::string& name) {
  if (!audio_pause_and_wait(a)) return false;
  a->playback_device_name = name;
  a->playback_device_found.store(!name.empty(), std::memory_order_release);
  a->restart_requested.store(true, std::memory_order_release);
  audio_resume(a);
  return true;
}
