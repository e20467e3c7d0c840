#pragma once
// The video side of the timeline update thread: each wake it asks for the
// frames at the playhead and the next few, and while playing for the first
// frames of clips about to start, so that decode workers stay ahead of
// playback. The application thread then looks up what is ready at the time
// this side chose (timeline_update_prepare_frame).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "src/dynamic/playback/frame_request.h"

// What the two threads share. The application thread writes the inputs
// before each wake; the update thread writes the times.
struct Timeline_Update {
  Frame_Requests requests;  // queued by the update thread only
  std::atomic<int64_t> playhead;
  std::atomic<bool> playing;
  std::atomic<bool> skip_frames;
  std::atomic<float> rate;
  std::atomic<uint64_t> frame_counter;
  std::atomic<int64_t> requested_time;  // the sequence frame the application thread shows
  std::atomic<int64_t> ready_time;      // the last requested time whose frames were all there
  std::atomic<bool> ahead_ready;        // the next frames in the playing direction are decoded
};

// Clips starting within this time after the playhead get their first frames
// decoded while playing.
constexpr int64_t UPDATE_PREFETCH_NS = 2'000'000'000;
// A clip read backwards gets the frame before a keyframe decoded once the
// playhead is this many frames or fewer after that keyframe.
constexpr int64_t UPDATE_REVERSE_PREFETCH_FRAMES = 8;

// One wake's video work over the revision `view`.
void timeline_update_video(Timeline_Update* update, const Document_View* view);
