#pragma once
// Screenshots of the timeline picture or of a monitor player, as PNG files:
// a timeline request is served by a copy of the frame's viewport
// composition drawn into a scratch texture, a player's by its own
// composition; the picture is read back over the next frames and written
// after a frame's render.
// Application thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/graphics/composite.h"

enum Screenshot_Stage : int64_t {
  screenshot_idle = 0,
  screenshot_requested = 1,
  screenshot_reading_back = 2,
  screenshot_writing = 3,
};

struct Screenshot_Capture {
  int64_t stage = screenshot_idle;
  uint32_t source_player = 0;  // 0 the timeline picture; else the monitor panel of a player
  int32_t width = 0, height = 0;
  GFX_Texture_Readback_Request readback = {};
  GFX_Texture scratch = GFX_TEXTURE_NONE;
  std::string path;
  std::vector<uint8_t> pixels;
  std::vector<std::string> paths;  // written so far, oldest first
  // The copy of the viewport composition the request draws.
  std::vector<GFX_Composite_Layer> layers;
  std::vector<GFX_Composite_Effect> effects;
};

// "<folder>/<stem>_HH-MM-SS-FF.png" for the frame at `time_ns`; frames
// count at `fps` (1 when below 2).
std::string screenshot_path_make(const std::string& folder, const std::string& stem, int64_t time_ns, int64_t fps);

// A requested timeline screenshot becomes a composite request: the
// viewport's layers with a scratch texture of w x h as the target, encoded
// for display, and the readback. False while it has to wait (another
// source, a readback pending, no scratch texture).
bool screenshot_viewport_request(Screenshot_Capture* s, GFX_Context* gfx, const GFX_Composite_Request& viewport,
                                 int32_t w, int32_t h, const std::string& path, GFX_Composite_Request* out);

// A requested screenshot of monitor player `player` reads back the
// player's own composition `request` (w x h, encoded for display). False
// when the request is for another source or a readback is pending.
bool screenshot_player_request(Screenshot_Capture* s, uint32_t player, int32_t w, int32_t h, const std::string& path,
                               GFX_Composite_Request* request);

// Before a frame takes new requests: takes the pixels once the readback is
// ready (a failed take tries again next frame); a readback the last frame
// could not prepare puts the request back.
void screenshot_readback_poll(Screenshot_Capture* s, GFX_Context* gfx);

// Writes the taken pixels, releases the scratch texture and goes idle;
// returns the path written, empty when nothing was (or the write failed).
std::string screenshot_write(Screenshot_Capture* s, GFX_Context* gfx);

// Releases the scratch texture (the program ends).
void screenshot_release(Screenshot_Capture* s, GFX_Context* gfx);
