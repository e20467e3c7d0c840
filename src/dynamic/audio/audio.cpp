#include "src/dynamic/audio/audio.h"

void audio_recording_set_active(Audio_State* audio, bool active) {
  // Without an audio engine no recording can start; a stop always succeeds.
  if (!active) {
    audio->recording_active.store(false, std::memory_order_release);
    audio->recording_stop_requested.store(false, std::memory_order_release);
  }
}
