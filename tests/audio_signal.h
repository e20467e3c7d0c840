#pragma once
// Measuring stretched audio in tests: interleaved stereo float in, the left
// channel read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Frequency of a tone from its rising zero crossings over frames [from, to).
inline double signal_frequency(const std::vector<float>& s, int64_t from, int64_t to, int32_t rate) {
  int64_t first = -1, last = -1, crossings = 0;
  for (int64_t i = from + 1; i < to && 2 * i < (int64_t)s.size(); i++) {
    if (s[(size_t)(2 * (i - 1))] < 0 && s[(size_t)(2 * i)] >= 0) {
      if (first < 0) first = i;
      last = i;
      crossings++;
    }
  }
  if (crossings < 2) return 0;
  return (double)(crossings - 1) * rate / (double)(last - first);
}

// First frame whose level reaches `level`; -1 when none does.
inline int64_t signal_onset(const std::vector<float>& s, float level) {
  for (size_t i = 0; 2 * i < s.size(); i++) {
    if (std::fabs(s[2 * i]) >= level) return (int64_t)i;
  }
  return -1;
}

// Longest run of exact zeros (both channels) within frames [from, to).
inline int64_t signal_longest_zero_run(const std::vector<float>& s, int64_t from, int64_t to) {
  int64_t best = 0, run = 0;
  for (int64_t i = from; i < to && 2 * i + 1 < (int64_t)s.size(); i++) {
    run = s[(size_t)(2 * i)] == 0.0f && s[(size_t)(2 * i + 1)] == 0.0f ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Amplitude of the `hz` component of channel `channel` of interleaved
// `samples` (`channels` a frame) over frames [from, to), by Goertzel.
inline double signal_tone_level(const std::vector<float>& s, int32_t channels, int32_t channel, int64_t from,
                                int64_t to, int32_t rate, double hz) {
  double k = 2 * std::cos(2 * M_PI * hz / rate), s1 = 0, s2 = 0;
  int64_t n = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < to && (i + 1) * channels <= (int64_t)s.size(); i++, n++) {
    double s0 = s[(size_t)(i * channels + channel)] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return n > 0 ? 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / (double)n : 0;
}
