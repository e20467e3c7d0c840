#pragma once
// The export as the frame sees it. The encoder is not built yet: no export
// ever runs.

#include <cstdint>

struct Pool_Task;

enum class Script_Render_State : uint8_t { idle, video, audio, muxing, done, failed };

struct Export_State {
  Script_Render_State state;  // idle: no export runs
  uint32_t frame_counter;
};

inline bool export_running(const Export_State* e) {
  return e->state == Script_Render_State::video || e->state == Script_Render_State::audio ||
         e->state == Script_Render_State::muxing;
}

// Pool task queued at start-up: finds which encoders this machine has.
void encoder_thread_probe_support(Pool_Task* task);
