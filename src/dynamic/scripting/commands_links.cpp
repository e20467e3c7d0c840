// Link and sync commands: link chains tie clips that are edited together,
// sync groups record that their sources are aligned in time.

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/translate.h"

namespace {

// The sync group's number, or "not_allowed" when the clip has none.
Script_Error _sync_group_check(const Clip* clip) {
  if (clip->sync_group == 0) return script_error("not_allowed", "The clip is not in a sync group");
  return {};
}

Script_Error _sync_offset(const Timeline_Document* doc, const Clip* clip, Sync_Offset* out) {
  *out = clip_sync_offset(doc, clip);
  if (!out->ok) {
    return script_error("not_allowed",
                        "The clip has no sync partner with the same speed and direction");
  }
  return {};
}

// One more than the largest group in use; when that would overflow, the
// lowest number no clip uses (there are fewer clips than numbers).
int32_t _new_sync_group(const Timeline_Document* doc) {
  int32_t largest = 0;
  std::vector<int32_t> used;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    int32_t g = doc->clips.records[i].sync_group;
    largest = std::max(largest, g);
    if (g > 0) used.push_back(g);
  }
  if (largest < std::numeric_limits<int32_t>::max()) return largest + 1;
  std::sort(used.begin(), used.end());
  int32_t fresh = 1;
  for (int32_t g : used) {
    if (g == fresh) fresh++;
    else if (g > fresh) break;
  }
  return fresh;
}

}  // namespace

Script_Error script_clips_link_set(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out, bool link) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  std::vector<Clip_Handle> clips;
  if ((e = script_clips_from_json(ctx, *params.find("clips"), &clips)).failed) return e;
  for (Clip_Handle h : clips) {
    Clip* c = clip_get(doc, h);
    if (!c->prev && !c->next) continue;
    if (Clip* prev = clip_get(doc, c->prev)) prev->next = c->next;
    if (Clip* next = clip_get(doc, c->next)) next->prev = c->prev;
    c->prev = c->next = 0;
  }
  if (link) {
    for (size_t i = 0; i + 1 < clips.size(); i++) {
      clip_get(doc, clips[i])->next = clips[i + 1];
      clip_get(doc, clips[i + 1])->prev = clips[i];
    }
  }
  std::string message = tr_format("%v clips %slinked", (int64_t)clips.size());
  size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, link ? "" : "un");
  script_checkpoint_text(ctx, message);
  out->append("true");
  return {};
}

Script_Error script_cmd_clips_link(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  return script_clips_link_set(ctx, params, out, true);
}

Script_Error script_cmd_clips_unlink(Script_Context* ctx, const Script_Params& params,
                                     Script_Text* out) {
  return script_clips_link_set(ctx, params, out, false);
}

Script_Error script_cmd_clips_set_synced(Script_Context* ctx, const Script_Params& params,
                                         Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  std::vector<Clip_Handle> clips;
  if ((e = script_clips_from_json(ctx, *params.find("clips"), &clips)).failed) return e;
  if (clips.size() < 2) return script_error("bad_params", "A sync group needs two clips or more");
  for (Clip_Handle h : clips) {
    if (clip_on_locked_track(doc, clip_get(doc, h))) {
      return script_error("not_allowed", "The track of a clip is locked");
    }
  }
  int32_t group = _new_sync_group(doc);
  int64_t count = 0, reference = 0;
  for (Clip_Handle h : clips) {
    Clip* c = clip_get(doc, h);
    if (c->reversed) continue;
    double into_source = std::clamp((double)c->track_begin_ts / clip_speed(c), -9.2e18, 9.2e18);
    int64_t clock = c->timeline_start - (int64_t)into_source;
    if (count == 0) reference = clock;
    c->sync_group = group;
    c->sync_clock_offset_ns = clock - reference;
    count++;
  }
  script_checkpoint_text(ctx, tr_format("%v clips set as synced", count));
  out->append("true");
  return {};
}

Script_Error script_cmd_clip_clear_sync(Script_Context* ctx, const Script_Params& params,
                                        Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = _sync_group_check(clip)).failed) return e;
  clip->sync_group = 0;
  clip->sync_clock_offset_ns = 0;
  script_checkpoint(ctx, "Clip sync cleared");
  out->append("true");
  return {};
}

Script_Error script_cmd_clip_move_into_sync(Script_Context* ctx, const Script_Params& params,
                                            Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  if ((e = _sync_group_check(clip)).failed) return e;
  Sync_Offset offset;
  if ((e = _sync_offset(doc, clip, &offset)).failed) return e;
  if (offset.shift != 0) {
    int64_t start = clip->timeline_start;
    int64_t target;
    if (__builtin_add_overflow(start, offset.shift, &target)) target = offset.shift > 0 ? SCRIPT_TIME_MAX : 0;
    clip->timeline_start = std::clamp<int64_t>(target, 0, std::max(SCRIPT_TIME_MAX, start));
    clip_resolve_overlaps(doc, clip->track, clip->timeline_start, script_clip_end(clip),
                          clip->handle);
    script_checkpoint(ctx, "Clip moved into sync");
  }
  script_write_clip(out, doc, clip);
  return {};
}

Script_Error script_cmd_clip_slip_into_sync(Script_Context* ctx, const Script_Params& params,
                                            Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if (clip->type != Clip_Type::video && clip->type != Clip_Type::audio) {
    return script_error("not_allowed", "Only a video or audio clip can slip");
  }
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  if ((e = _sync_group_check(clip)).failed) return e;
  Sync_Offset offset;
  if ((e = _sync_offset(doc, clip, &offset)).failed) return e;
  if (clip_slip_into_sync(doc, clip)) script_checkpoint(ctx, "Clip slipped into sync");
  script_write_clip(out, doc, clip);
  return {};
}
