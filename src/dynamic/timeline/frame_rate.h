#pragma once
// The sequence's integer frame rate, conversions between times and frames on
// its grid, and the display of a timeline time in the four formats.

#include <cstdint>
#include <string>

#include "src/dynamic/timeline/document.h"
#include "src/dynamic/settings/settings.h"  // Timecode_Format is a user setting

// floor(t * rate / 1e9), saturated to the uint32_t range (0 below 0).
uint32_t time_to_frame(int64_t t, int64_t rate);
// ceil(frame * 1e9 / rate).
int64_t frame_to_time(uint32_t frame, int64_t rate);
// (t * rate + 5e8) / 1e9, saturated.
uint32_t time_nearest_frame(int64_t t, int64_t rate);
// The start of the frame nearest to `t`: 0 for t < 1, `t` itself when the
// rate is below 1 (no grid), never below 0.
int64_t time_round_to_frame(int64_t t, int64_t rate);

bool timeline_set_frame_rate(Timeline_Document* doc, int64_t rate, bool checkpoint);
std::string timeline_format_time(const Timeline_Document* doc, int64_t t, Timecode_Format format);
