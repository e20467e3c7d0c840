#include "lib/audio_stretch/stretch.h"

#include <rubberband/RubberBandStretcher.h>
#include <sonic.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

using RubberBand::RubberBandStretcher;

// Input goes to Rubber Band in pieces no larger than it was told to expect,
// so that it never reallocates while playing.
constexpr int64_t PROCESS_FRAMES = 1024;

// Ratios far outside what a transport or a clip asks for are clamped; a
// ratio that is not a positive number plays at 1.
double _ratio(double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return 1.0;
  return std::clamp(ratio, 1.0 / 32, 32.0);
}

// Output frames the engine keeps made ahead of the caller: Rubber Band hands
// out whole hops, so without them a request between two hops would come up
// short and be filled with silence.
int64_t _reserve_frames(int32_t rate) { return rate / 25; }

void _set_ratio(Lib_Context* c, double ratio) {
  ratio = _ratio(ratio);
  if (ratio == c->time_ratio) return;
  c->time_ratio = ratio;
  c->handle->setTimeRatio(1.0 / ratio);
}

void _latencies(Lib_Context* c) {
  c->input_latency_frames = (int64_t)c->handle->getPreferredStartPad();
  c->output_latency_frames = (int64_t)c->handle->getStartDelay();
}

// Moves what the engine has made into `output`, dropping its start delay.
void _collect(Lib_Context* c) {
  for (;;) {
    int available = c->handle->available();
    if (available <= 0) return;
    int64_t n = std::min<int64_t>(available, PROCESS_FRAMES);
    for (auto& p : c->planar) p.resize((size_t)n);
    float* planes[2] = {c->planar[0].data(), c->planar[1].data()};
    n = (int64_t)c->handle->retrieve(planes, (size_t)n);
    if (n <= 0) return;
    int64_t skip = std::min(n, c->discard_frames);
    c->discard_frames -= skip;
    if (c->output_head > 0 && c->output_head * 2 >= (int64_t)c->output.size()) {
      c->output.erase(c->output.begin(), c->output.begin() + c->output_head);
      c->output_head = 0;
    }
    for (int64_t i = skip; i < n; i++) {
      c->output.push_back(c->planar[0][(size_t)i]);
      c->output.push_back(c->planar[1][(size_t)i]);
    }
  }
}

// Hands `frames` interleaved frames (null: silence) to the engine.
void _engine_process(Lib_Context* c, const float* frames, int64_t count) {
  for (int64_t done = 0; done < count;) {
    int64_t n = std::min(count - done, PROCESS_FRAMES);
    for (auto& p : c->planar) p.resize((size_t)n);
    for (int64_t i = 0; i < n; i++) {
      c->planar[0][(size_t)i] = frames ? frames[2 * (done + i)] : 0.0f;
      c->planar[1][(size_t)i] = frames ? frames[2 * (done + i) + 1] : 0.0f;
    }
    const float* planes[2] = {c->planar[0].data(), c->planar[1].data()};
    c->handle->process(planes, (size_t)n, false);
    done += n;
    _collect(c);
  }
}

void _engine_take_fifo(Lib_Context* c) {
  _engine_process(c, c->source_fifo.data(), (int64_t)c->source_fifo.size() / 2);
  c->source_fifo.clear();
}

void _destroy_sonic(Lib_Context* c) {
  if (c->speech.stream) sonicDestroyStream(c->speech.stream);
  if (c->speech.right) sonicDestroyStream(c->speech.right);
  c->speech.stream = c->speech.right = nullptr;
}

// Splits interleaved frames into `planar` and writes each channel to its stream.
void _varispeed_write(Lib_Context* c, const float* frames, int64_t count) {
  for (int64_t done = 0; done < count;) {
    int64_t n = std::min(count - done, PROCESS_FRAMES);
    for (auto& p : c->planar) p.resize((size_t)n);
    for (int64_t i = 0; i < n; i++) {
      c->planar[0][(size_t)i] = frames[2 * (done + i)];
      c->planar[1][(size_t)i] = frames[2 * (done + i) + 1];
    }
    sonicWriteFloatToStream(c->speech.stream, c->planar[0].data(), (int)n);
    sonicWriteFloatToStream(c->speech.right, c->planar[1].data(), (int)n);
    done += n;
  }
}

int64_t _varispeed_read(Lib_Context* c, float* out, int64_t frames) {
  int64_t done = 0;
  while (done < frames) {
    int64_t n = std::min(frames - done, PROCESS_FRAMES);
    for (auto& p : c->planar) p.resize((size_t)n);
    int left = sonicReadFloatFromStream(c->speech.stream, c->planar[0].data(), (int)n);
    int right = sonicReadFloatFromStream(c->speech.right, c->planar[1].data(), (int)n);
    // Both streams get the same input at the same rate, so the same count.
    int64_t got = std::min(left, right);
    for (int64_t i = 0; i < got; i++) {
      out[2 * (done + i)] = c->planar[0][(size_t)i];
      out[2 * (done + i) + 1] = c->planar[1][(size_t)i];
    }
    done += got;
    if (got < n) break;
  }
  return done;
}

}  // namespace

Playback_Stretch_Mode stretch_mode_valid(Playback_Stretch_Mode mode) {
  return (uint8_t)mode <= (uint8_t)Playback_Stretch_Mode::varispeed ? mode : Playback_Stretch_Mode::spectral;
}

void stretch_init(Lib_Context* c, int32_t rate, Playback_Stretch_Mode engine) {
  engine = stretch_mode_valid(engine);
  c->engine = engine;
  if (engine == Playback_Stretch_Mode::spectral) {
    if (c->handle && c->sample_rate == rate) {
      c->handle->reset();
    } else {
      delete c->handle;
      c->handle = nullptr;
      if (rate > 0) {
        // The library's own failures (out of memory) are its exceptions;
        // they leave this context without an engine, which plays silence.
        try {
          c->handle = new RubberBandStretcher((size_t)rate, 2,
                                              RubberBandStretcher::OptionProcessRealTime |
                                                  RubberBandStretcher::OptionEngineFiner);
          c->handle->setMaxProcessSize(PROCESS_FRAMES);
          c->handles_created++;
        } catch (...) {
          c->handle = nullptr;
        }
      }
    }
    c->time_ratio = 1.0;
    if (c->handle) {
      c->handle->setTimeRatio(1.0);
      _latencies(c);
    } else {
      c->input_latency_frames = c->output_latency_frames = 0;
    }
  } else {
    _destroy_sonic(c);
    bool mono = engine == Playback_Stretch_Mode::varispeed;
    if (rate > 0) {
      c->speech.stream = sonicCreateStream(rate, mono ? 1 : 2);
      if (mono) c->speech.right = sonicCreateStream(rate, 1);
      if (mono && !c->speech.right) _destroy_sonic(c);
    }
    c->speech.sample_rate = rate;
  }
  c->sample_rate = rate;
  c->source_fifo.clear();
  c->output.clear();
  c->output_head = 0;
  c->discard_frames = 0;
  c->active = false;
  c->primed = false;
}

void stretch_destroy(Lib_Context* c) {
  delete c->handle;
  c->handle = nullptr;
  _destroy_sonic(c);
  c->source_fifo = {};
  c->output = {};
  for (auto& p : c->planar) p = {};
  c->output_head = 0;
  c->active = c->primed = false;
}

void stretch_push_source(Lib_Context* c, const float* frames, int64_t float_count) {
  if (float_count < 2) return;
  if (c->engine == Playback_Stretch_Mode::spectral) {
    c->source_fifo.insert(c->source_fifo.end(), frames, frames + (float_count & ~int64_t(1)));
  } else if (c->engine == Playback_Stretch_Mode::varispeed) {
    if (c->speech.stream) _varispeed_write(c, frames, float_count / 2);
  } else if (c->speech.stream) {
    sonicWriteFloatToStream(c->speech.stream, const_cast<float*>(frames), (int)(float_count / 2));
  }
}

int64_t stretch_preroll_frames(const Lib_Context* c, double ratio) {
  if (c->engine != Playback_Stretch_Mode::spectral) return 0;
  ratio = _ratio(ratio);
  return c->input_latency_frames + (int64_t)std::ceil(ratio * (double)c->output_latency_frames) +
         (int64_t)std::ceil(ratio * (double)_reserve_frames(c->sample_rate));
}

void stretch_output_seek(Lib_Context* c, double ratio) {
  if (c->engine == Playback_Stretch_Mode::spectral && c->handle) {
    // The engine starts on silence of its preferred pad, so that its output,
    // once the start delay is dropped, begins at the first queued frame.
    _set_ratio(c, ratio);
    _latencies(c);
    c->output.clear();
    c->output_head = 0;
    c->discard_frames = c->output_latency_frames;
    _engine_process(c, nullptr, c->input_latency_frames);
    _engine_take_fifo(c);
  } else if (c->speech.stream && c->engine == Playback_Stretch_Mode::varispeed) {
    // Sonic applies its speed to input as it comes: it must know it first.
    sonicSetRate(c->speech.stream, (float)_ratio(ratio));
    sonicSetRate(c->speech.right, (float)_ratio(ratio));
  } else if (c->speech.stream) {
    sonicSetSpeed(c->speech.stream, (float)_ratio(ratio));
  }
  c->primed = true;
}

int64_t stretch_drain(Lib_Context* c, float* out, int64_t float_count, double ratio) {
  if (float_count < 2 || !c->primed) return 0;
  if (c->engine != Playback_Stretch_Mode::spectral) return stretch_process(c, out, float_count, ratio);
  if (!c->handle) return 0;
  _set_ratio(c, ratio);
  _engine_take_fifo(c);
  int64_t have = ((int64_t)c->output.size() - c->output_head) / 2;
  int64_t n = std::min(have, float_count / 2);
  std::copy_n(c->output.data() + c->output_head, n * 2, out);
  c->output_head += n * 2;
  return n;
}

int64_t stretch_process(Lib_Context* c, float* out, int64_t float_count, double ratio) {
  if (float_count < 2 || !c->primed) return 0;
  int64_t frames = float_count / 2;
  if (c->engine == Playback_Stretch_Mode::spectral) {
    if (!c->handle) return 0;
    int64_t n = stretch_drain(c, out, float_count, ratio);
    std::fill(out + n * 2, out + frames * 2, 0.0f);
    return frames;
  }
  if (!c->speech.stream) return 0;
  if (c->engine == Playback_Stretch_Mode::varispeed) {
    sonicSetRate(c->speech.stream, (float)_ratio(ratio));
    sonicSetRate(c->speech.right, (float)_ratio(ratio));
    return _varispeed_read(c, out, frames);
  }
  sonicSetSpeed(c->speech.stream, (float)_ratio(ratio));
  int got = sonicReadFloatFromStream(c->speech.stream, out, (int)std::min<int64_t>(frames, INT32_MAX));
  return got > 0 ? got : 0;
}

int64_t stretch_held_frames(const Lib_Context* c) {
  if (c->engine == Playback_Stretch_Mode::spectral) return (int64_t)c->source_fifo.size() / 2;
  return c->speech.stream ? sonicSamplesAvailable(c->speech.stream) : 0;
}
