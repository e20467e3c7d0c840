#pragma once
// Copying effects of a clip into a clipboard buffer (static values taken at
// the playhead, keyframes relative to the clip) and pasting them onto other
// clips, plus deleting the chosen effects of a clip.

#include <cstdint>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/document.h"

enum class Clipboard_Kind : uint8_t { none, clips, keyframes, effects, effect_parameters };

constexpr int64_t CLIPBOARD_MAX_EFFECTS = 32;
constexpr int64_t CLIPBOARD_MAX_CLIPS = 256;
constexpr int64_t CLIPBOARD_MAX_KEYFRAMES = 1024;
constexpr int64_t CLIPBOARD_MAX_ASSETS = 256;
constexpr int64_t CLIPBOARD_TEXT_MAX = 65535;

struct Clipboard_Transition {
  Transition_Kind kind;
  int64_t duration_ns;
};

// One copied clip, or the copied part of one. The effect clones and the text
// are heap blocks that belong to the buffer; clipboard_clear frees them.
struct Clipboard_Clip {
  Clip_Type type;
  Asset_Hash src;  // a text clip's font file
  int32_t stream_index;
  int64_t track_index;  // position in its section's track list
  int64_t timeline_offset;
  int64_t track_begin_ts, track_end_ts;
  float speed;
  bool reversed;
  int32_t time_base_num, time_base_den;
  Effect_Clone* effects;
  int64_t effect_count;
  Clipboard_Transition transitions[CLIP_MAX_TRANSITIONS];
  int64_t transition_count;
  Clip_Handle original_handle, original_prev, original_next;
  uint32_t sync_group;
  int64_t sync_clock_offset_ns;
  uint8_t* text;
  int64_t text_length;
  Asset_Hash font_src;
  int32_t font_stream_index;
  uint8_t text_align, text_vertical_align, text_direction, text_box_mode, content_type;
  int64_t timer_start_ns;
  bool timer_count_down;
  uint8_t timer_largest_unit, timer_fraction, timer_frame_rate;
};

// One copied keyframe; times relative to the earliest copied keyframe.
struct Clipboard_Keyframe {
  int64_t effect_kind;  // the effect kind - 1
  int64_t effect_ordinal;  // effects of that kind before it on its clip
  int64_t field_idx, component_idx;
  int64_t clip_ordinal;
  int64_t time_offset;
  float value;
  int64_t in_dt;
  float in_dv;
  int64_t out_dt;
  float out_dv;
  Keyframe_Preset preset;
  bool broken;
};

struct Clipboard_Asset {
  Asset_Hash hash;
  char* path;  // malloc'd, owned by the buffer
};

// One of the six clipboard buffers. Buffer 0 is shared with the system
// pasteboard and read by its provider thread: every access to it holds the
// clipboard lock.
struct Clipboard_Buffer {
  Clipboard_Kind kind;
  Effect_Clone effects[CLIPBOARD_MAX_EFFECTS];
  int64_t effect_count;
  Clipboard_Clip clips[CLIPBOARD_MAX_CLIPS];
  int64_t clip_count;
  Clipboard_Keyframe keyframes[CLIPBOARD_MAX_KEYFRAMES];
  int64_t keyframe_count;
  Clipboard_Asset assets[CLIPBOARD_MAX_ASSETS];
  int64_t asset_count;
};

// Frees everything the buffer holds (clip effects, texts, effect clones'
// keyframe arrays, asset paths), empties its lists and sets the kind to none.
void clipboard_clear(Clipboard_Buffer* buffer);
void clipboard_assets_clear(Clipboard_Buffer* buffer);

void effects_copy_to_clipboard(Timeline_Document* doc, const Clip* clip, const Effect_Handle* chosen,
                               int64_t chosen_count, Clipboard_Buffer* buffer, int64_t buffer_index,
                               Clipboard_Kind kind);
int64_t clipboard_effects_count_accepted(const Clip* clip, const Clipboard_Buffer* buffer);
void effect_overwrite_from_clipboard(Effect* effect, const Effect_Clone* clone, const Clip* target,
                                     bool with_keyframes);
struct Effects_Paste_Result {
  bool pasted;
  bool limited;
};
Effects_Paste_Result effects_paste_from_clipboard(Timeline_Document* doc, Clip* clip, const Clipboard_Buffer* buffer,
                                                  bool with_keyframes);
int64_t effects_delete_selected(Timeline_Document* doc, Clip* clip, const Effect_Handle* chosen,
                                int64_t chosen_count);
