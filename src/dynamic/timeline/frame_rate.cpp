/*
 * Converts between nanosecond times and frame numbers at an integer rate, changes the sequence's
 * rate and prints times. Frame to time rounds up while time to frame rounds down, and the pair
 * depends on this to return the same frame. A rate change carries the encode range and the
 * playhead over to the new grid by way of these conversions.
 */
#include "src/dynamic/timeline/frame_rate.h"

#include <cstdio>

#include "src/dynamic/translate.h"

namespace {

constexpr int64_t NS = 1'000'000'000;

uint32_t _saturate(__int128 v) {
  if (v < 0) return 0;
  if (v > (__int128)UINT32_MAX) return UINT32_MAX;
  return (uint32_t)v;
}

}  // namespace

// 128-bit products: t * rate overflows int64_t beyond ~445 days at 240 fps.
uint32_t time_to_frame(int64_t t, int64_t rate) {
  if (rate < 1) return 0;
  return _saturate((__int128)t * rate / NS);
}

int64_t frame_to_time(uint32_t frame, int64_t rate) {
  if (rate < 1) return 0;
  // Adding rate - 1 before the division rounds up. Frame 1 at 30 fps gives 33333334 ns, which
  // `time_to_frame` turns back into 1; rounded down, 33333333 * 30 stays below 1e9 and would give
  // frame 0.
  return (int64_t)(((__int128)rate + (__int128)frame * NS - 1) / rate);
}

uint32_t time_nearest_frame(int64_t t, int64_t rate) {
  if (rate < 1) return 0;
  return _saturate(((__int128)t * rate + NS / 2) / NS);
}

int64_t time_round_to_frame(int64_t t, int64_t rate) {
  if (rate < 1) return t < 0 ? 0 : t;
  if (t < 1) return 0;
  return frame_to_time(time_nearest_frame(t, rate), rate);
}

bool timeline_set_frame_rate(Timeline_Document* doc, int64_t rate, bool checkpoint) {
  if (doc->services.export_running && doc->services.export_running(doc->services.user)) return false;
  if (rate < 2) rate = 1;
  if (rate > 240) rate = 240;
  int64_t old = doc->sequence_timebase;
  if (rate == old) return false;
  // Goes through time, so the marks keep their moment and not their number: frame 30 at 30 fps is
  // 1 s, which becomes frame 24 at 24 fps.
  auto rescale = [&](uint32_t frame) -> uint32_t {
    if (old < 1) return 0;
    int64_t t = frame_to_time(frame, old);
    if (t < 1) return 0;
    return time_nearest_frame(t, rate);
  };
  if (doc->has_encode_begin) doc->encode_begin = rescale(doc->encode_begin);
  if (doc->has_encode_end) doc->encode_end = rescale(doc->encode_end);
  if (doc->has_encode_begin && doc->has_encode_end && doc->encode_end < doc->encode_begin) {
    doc->encode_end = doc->encode_begin;
  }
  // Stored after the marks are rescaled with the old rate and before the seek, so that the seek
  // service already finds the new one.
  doc->sequence_timebase = rate;
  int64_t playhead = doc->playhead.load();
  uint32_t frame = playhead < 1 ? 0 : time_nearest_frame(playhead, rate);
  int64_t snapped = frame_to_time(frame, rate);
  if (doc->services.seek) doc->services.seek(doc->services.user, snapped);
  else doc->playhead.store(snapped);
  if (checkpoint) timeline_checkpoint(doc, true, tr("Sequence frame rate changed"));
  return true;
}

std::string timeline_format_time(const Timeline_Document* doc, int64_t t, Timecode_Format format) {
  int64_t r = doc->sequence_timebase;
  uint32_t f = (t < 1 || r < 1) ? 0 : time_to_frame(t, r);
  char buf[64];
  switch (format) {
    case Timecode_Format::timecode: {
      // A rate below 1 would divide by zero. At 30 fps, frame 3725 is 124 s and 5 frames, printed
      // as 00:02:04:05; from 100 fps on the frame field takes three digits.
      int64_t rr = r < 1 ? 1 : r;
      int64_t s = f / rr;
      int64_t frames = f - rr * s;
      std::snprintf(buf, sizeof buf, r > 99 ? "%02lld:%02lld:%02lld:%03lld" : "%02lld:%02lld:%02lld:%02lld",
                    (long long)(s / 3600), (long long)(s / 60 % 60), (long long)(s % 60), (long long)frames);
      break;
    }
    case Timecode_Format::timecode_ms:
      // Taken from the time itself, not from the frame, so it can show moments between two frames.
      std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", (long long)(t / 3'600'000'000'000),
                    (long long)(t / 60'000'000'000 % 60), (long long)(t / NS % 60), (long long)(t / 1'000'000 % 1000));
      break;
    case Timecode_Format::frames:
      std::snprintf(buf, sizeof buf, "%u", f);
      break;
    case Timecode_Format::seconds:
      std::snprintf(buf, sizeof buf, "%.2f", (double)t / 1e9);
      break;
  }
  return buf;
}
