#pragma once
// A media file probed on the test's thread, as a loader thread leaves it;
// a float WAV written from samples made in the test.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "src/dynamic/media/load.h"

// Interleaved stereo float at 48 kHz into a float WAV at `path` (through a
// raw file beside it and the ffmpeg CLI); false when ffmpeg failed.
inline bool media_fixture_write_wav(const std::vector<float>& stereo, const std::string& path) {
  std::string raw = path + ".f32";
  std::ofstream(raw, std::ios::binary)
      .write((const char*)stereo.data(), (std::streamsize)(stereo.size() * sizeof(float)));
  std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f f32le -ar 48000 -ac 2 -i '" + raw + "' -c:a pcm_f32le '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// False when the probe failed (logged through `logger`).
inline bool media_fixture_load(Media_File* media, const std::string& path, const Logger* logger) {
  media->full_path = path;
  media->load_state.store(Media_Load_State::working);
  Media_Load_Context context = {};
  context.logger = logger;
  return media_load_file(media, &context);
}
