#pragma once
// A media file probed on the test's thread, as a loader thread leaves it.

#include <string>

#include "src/dynamic/media/load.h"

// False when the probe failed (logged through `logger`).
inline bool media_fixture_load(Media_File* media, const std::string& path, const Logger* logger) {
  media->full_path = path;
  media->load_state.store(Media_Load_State::working);
  Media_Load_Context context = {};
  context.logger = logger;
  return media_load_file(media, &context);
}
