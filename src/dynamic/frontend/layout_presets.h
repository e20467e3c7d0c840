#pragma once
// Layout presets: named snapshots of the panel arrangement (the tiling tree
// with its tab lists, the floating panel windows and every open panel with
// the view state media, monitor and timeline panels keep), stored as CBOR
// files "<name>.tarno-layout" in the layouts folder beside the settings.
//
// The selected preset's name is `App_Config::layout_preset`; its bytes as
// last saved or loaded are `App_State::layout_preset_saved_bytes`, which the
// modified check compares the live arrangement with. Application thread only.
//
// A load replaces the whole arrangement or nothing: every test that can
// refuse the file runs before the first change.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cbor/cbor.h"

struct App_State;

constexpr int64_t LAYOUT_PRESET_NAME_MAX = 256;
// Larger files are refused unread; real presets take a few KiB.
constexpr int64_t LAYOUT_PRESET_FILE_MAX = int64_t(16) << 20;
// CBOR nesting of a preset is 6 levels; deeper files are refused.
constexpr int LAYOUT_PRESET_DEPTH_MAX = 64;
constexpr std::string_view LAYOUT_PRESET_EXTENSION = ".tarno-layout";
// The characters a preset name may not hold (besides NUL and control
// characters, which are refused as well).
constexpr std::string_view LAYOUT_NAME_FORBIDDEN = "\\/:*?\"<>|";
// Node identifiers of a loaded tree count up from here.
constexpr int32_t LAYOUT_PRESET_ID_COUNTER = 500000;

// The title bar's layout combo: its list is scanned again at every opening.
struct Layout_Combo_State {
  bool open;
  bool naming;  // the "+ New layout" name field is shown
  std::vector<std::string> names;
};

struct Layout_Preset_Request {
  bool pending;
  int64_t name_length;
  char name[LAYOUT_PRESET_NAME_MAX];
};

// Asks the frame to load `name`; false (nothing asked) for a name over 256
// bytes, which is refused rather than cut to another preset's name.
bool layout_preset_request_set(Layout_Preset_Request* request, std::string_view name);

// Whether `name` can name a preset file: not empty, at most 256 bytes, and
// none of the forbidden characters, NUL or control characters, so that it
// stays one file name inside the layouts folder.
bool layout_preset_name_valid(std::string_view name);
// What a name typed into "+ New layout" gives: the text trimmed of white
// space at both ends.
std::string layout_preset_name_trim(std::string_view text);

// The layouts folder; false without a home folder.
bool layout_presets_dir(const App_State* app, std::string* out);
// The file of the preset; false when there is no folder or the name is not
// valid.
bool layout_preset_path(const App_State* app, std::string_view name, std::string* out);
// Makes `name` the selected preset (empty: none).
void layout_preset_select(App_State* app, std::string_view name);

// The current arrangement as the preset file's value, built in `arena`.
Cbor_Value layout_preset_gather(App_State* app, Arena* arena);
// The same, encoded; false when it could not be built or encoded.
bool layout_preset_encode(App_State* app, std::vector<uint8_t>* out);

// Writes the arrangement as the preset `name` (through a temporary file
// renamed over the target) and selects it; false with a status message when
// the file could not be written.
bool layout_preset_save(App_State* app, const std::string& name);
// Removes the preset's file; when it was the selected one, nothing is
// selected any more.
bool layout_preset_delete(App_State* app, const std::string& name);
// The preset names in the layouts folder, in byte order.
std::vector<std::string> layout_preset_scan(const App_State* app);

// Frame, request stage: loads the requested preset when one is pending.
void layout_preset_load(App_State* app);
// Frame, every 500 ms before the interface: whether the arrangement differs
// from the selected preset's bytes.
void layout_preset_process_modified(App_State* app);
