#pragma once
// The export's health while its video pass runs: where each frame's time
// goes (logged every 120 frames), and the free space of the output folder.

#include <cstdint>

struct Render_Job;

struct Render_Timing_Sums {
  int64_t total, readback, convert, encode, peak;
  int64_t frames;
};

struct Render_Timing {
  Render_Timing_Sums window, pass;
  int64_t window_start_ns, pass_start_ns;
  int64_t last_frame_end_ns;  // end of the previous frame (or the pass start)
};

void render_timing_start(Render_Timing* t, int64_t now);
// One frame encoded: its readback, convert and encode times; its total
// runs from the end of the previous frame to `now`.
void render_timing_add(Render_Timing* t, int64_t now, int64_t readback, int64_t convert, int64_t encode);
// Logs the progress line for `done` of `total` frames and starts a new window.
void render_progress_log(Render_Job* job, Render_Timing* t, uint32_t done, uint32_t total, int64_t now);

// Reads the free space of the target's folder: the disk fields, and once
// it falls below twice the estimated output, a warning and the note.
void encoder_check_disk_space(Render_Job* job, int64_t video_bit_rate);

// The one summary of a finished export (after its result is recorded).
void render_summary_log(const Render_Job* job, const Render_Timing* t);
