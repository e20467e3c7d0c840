// Link and sync commands: link chains tie clips that are edited together,
// sync groups record that their sources are aligned in time.

#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/translate.h"

namespace {

// "not_allowed" when the clip is in no sync group.
Script_Error _sync_group_check(const Clip* clip) {
  // Group number 0 stands for no group.
  if (clip->sync_group == 0) return script_error("not_allowed", "The clip is not in a sync group");
  return {};
}

// "not_allowed" when the clip has no shift to reach its group.
Script_Error _sync_partner_check(const Timeline_Document* doc, const Clip* clip) {
  // The offset is computed only for its ok flag. The move and slip calls receive the document and
  // clip, not the offset, so this is purely a test that gives the client a reason.
  if (!clip_sync_offset(doc, clip).ok) {
    return script_error("not_allowed",
                        "The clip has no sync partner with the same speed and direction");
  }
  return {};
}

}  // namespace

// Linking and unlinking share this body, and the flag picks only the edit and the checkpoint text.
// The whole clip list is resolved before the edit, so an entry that fails to resolve leaves all
// links untouched.
Script_Error script_clips_link_set(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out, bool link) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  std::vector<Clip_Handle> clips;
  // The "clips" entry is dereferenced without a test for its absence, so it must be present in the
  // params before this runs.
  if ((e = script_clips_from_json(ctx, *params.find("clips"), &clips)).failed) return e;
  if (link) clips_link(doc, clips.data(), (int64_t)clips.size());
  else clips_unlink(doc, clips.data(), (int64_t)clips.size());
  // The number in the message is the number of handles given, not a count of links that changed.
  script_checkpoint_text(ctx, clips_link_message((int64_t)clips.size(), link));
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
  // Every clip is checked before the group is made, so one locked track refuses the whole request
  // instead of syncing part of the list.
  for (Clip_Handle h : clips) {
    if (clip_on_locked_track(doc, clip_get(doc, h))) {
      return script_error("not_allowed", "The track of a clip is locked");
    }
  }
  // The returned count, not the size of the request, goes into the checkpoint text. The client
  // gets only "true".
  int64_t count = clips_set_synced(doc, clips.data(), (int64_t)clips.size());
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
  // A clip in no group is refused here, so no checkpoint is recorded for a clear that would change
  // nothing.
  if ((e = _sync_group_check(clip)).failed) return e;
  clip_sync_clear(doc, clip);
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
  // The group check comes before the partner check, so a clip in no group gets that message and
  // not the one about speed and direction.
  if ((e = _sync_group_check(clip)).failed) return e;
  if ((e = _sync_partner_check(doc, clip)).failed) return e;
  // A checkpoint is recorded only when the call returns true. The clip is written in both cases,
  // so a client reads its resulting state either way.
  if (clip_move_into_sync(doc, clip)) script_checkpoint(ctx, "Clip moved into sync");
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
  // The type is tested first, so a clip of another type gets this answer even when its track is
  // locked or it has no group.
  if (clip->type != Clip_Type::video && clip->type != Clip_Type::audio) {
    return script_error("not_allowed", "Only a video or audio clip can slip");
  }
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  if ((e = _sync_group_check(clip)).failed) return e;
  if ((e = _sync_partner_check(doc, clip)).failed) return e;
  // As with the move, a false result is not an error: it skips the checkpoint and the reply still
  // describes the clip.
  if (clip_slip_into_sync(doc, clip)) script_checkpoint(ctx, "Clip slipped into sync");
  script_write_clip(out, doc, clip);
  return {};
}
