#pragma once
// The transport: playing or stopped, speed and direction, seeks, return to
// start, and the freeze that holds the playhead while the frames at a new
// position are decoded. The application thread starts, stops and seeks; the
// timeline update thread runs the clock. Fields both threads touch are
// atomics; the clock's own fields belong to the update thread alone, so a
// start reaches the clock as a seek to where the playhead stands.

#include <atomic>
#include <cstdint>

// A stop the clock asks of the application thread at a timeline end.
enum class Transport_Stop : int32_t {
  none,
  at_start,  // playing backwards reached 0: stopped as the user stops
  at_end,    // playing forwards passed the end: rates and meters stay
};

struct Playback_Transport {
  std::atomic<bool> playing;
  std::atomic<float> rate;         // negative plays backwards
  std::atomic<float> target_rate;  // `rate` eases toward it
  std::atomic<int64_t> seek_target_ns;
  std::atomic<bool> seek_pending;      // taken by the update thread
  std::atomic<int64_t> play_start_ns;  // where playback started or the last seek went
  std::atomic<Transport_Stop> stop_request;
  // the application thread's own
  bool scrubbing;           // the playhead is dragged in the ruler
  bool resume_after_scrub;  // play once the drag ends
  bool return_to_start;
  bool follow_playhead_request;  // the timeline view brings the playhead into view
  // the update thread's own
  bool clock_running;          // `playing` as the clock last saw it
  int64_t clock_base_pos_ns;   // unsnapped position at the last clock update
  int64_t clock_base_time_ns;  // monotonic time of the last clock update
  bool frozen;
  int64_t freeze_time_ns;  // time spent at the slowest eased rate while frames lag
};

// What one wake of the update thread knows when the clock runs.
struct Transport_Clock_Input {
  int64_t now_ns;
  int64_t fps;           // the sequence's; < 1: no frame grid
  int64_t timeline_end;  // ns
  bool shown;            // the frame at the requested time was ready
  bool ahead_ready;      // and the next frames in the playing direction
};

// Frames lagging this long at the slowest eased rate freeze the clock.
constexpr int64_t TRANSPORT_LAG_FREEZE_NS = 300'000'000;
// Time constants of the rate easing: frames shown, frames lagging.
constexpr double TRANSPORT_EASE_SHOWN_NS = 3e8;
constexpr double TRANSPORT_EASE_LAGGING_NS = 1.2e8;
// The rate a lagging clock eases down to (or the target when lower).
constexpr float TRANSPORT_SLOW_RATE = 0.5f;

// The update thread, once a wake after its frame requests: takes a pending
// seek (which freezes a playing clock), unfreezes once the frames are
// ready, eases the rate and moves `playhead` on the frame grid; at either
// end of the timeline it leaves a stop request for the application thread.
void transport_clock_update(Playback_Transport* tr, std::atomic<int64_t>* playhead, const Transport_Clock_Input& in);

// The update thread's wait while something plays: one sequence frame
// (16.7 ms without a frame rate), shorter at rates above 1.
int64_t transport_wait_ns(const Playback_Transport* tr, int64_t fps);
