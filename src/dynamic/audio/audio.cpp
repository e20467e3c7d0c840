#include "src/dynamic/audio/audio.h"

#include "src/dynamic/main.h"

void audio_recording_set_active(App_State* app, bool active) {
  // Without an audio engine no recording can start; a stop always succeeds.
  if (!active) {
    app->audio.recording_active.store(false, std::memory_order_release);
    app->audio.recording_stop_requested.store(false, std::memory_order_release);
  }
}

void audio_devices_enumerate_callback(Pool_Task*) {}
