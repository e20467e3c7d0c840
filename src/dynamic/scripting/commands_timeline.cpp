// Commands on the timeline's markers and tracks, the playhead and the
// playback speed, and the selection of clips and time ranges.

#include <cmath>
#include <cstring>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/selection.h"
#include "src/dynamic/timeline/ranges.h"
#include "src/dynamic/timeline/track_edit.h"
#include "src/dynamic/scripting/commands_common.h"

namespace {

// Editing commands take the same path: read the parameters, refuse before anything changes, edit
// the project or timeline, store a checkpoint and write a reply through a descriptor table. The
// deletes leave the checkpoint to the function they call, and the playhead and speed commands
// store none. Tracks and clips are named by 64-bit handles with the slot in the low half and a
// generation in the high half, while markers are named by their position in a list sorted by time,
// which shifts with edits. Selection and ranges are replaced as a whole: the new set is checked
// first, then the old one is cleared.
const Script_Field MARKER_FIELDS[] = {
    {"index", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Marker, index)},
    {"ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Marker, ns)},
    {"text", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Marker, text)},
};

// kind is not a property of the track itself; it follows from the list that holds the handle. The
// height that script_cmd_track_set accepts is not part of this reply.
const Script_Field TRACK_FIELDS[] = {
    {"handle", nullptr, &SCRIPT_TYPE_HANDLE, offsetof(Script_Reply_Track, handle)},
    {"kind", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Track, kind)},
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Track, name)},
    {"active", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Track, active)},
    {"solo", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Track, solo)},
    {"locked", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Track, locked)},
};

const Script_Field PLAYHEAD_FIELDS[] = {
    {"position_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Playhead, position_ns)},
    {"playing", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Playhead, playing)},
};

const Script_Field RANGE_FIELDS[] = {
    {"track", nullptr, &SCRIPT_TYPE_HANDLE, offsetof(Script_Reply_Range, track)},
    {"in_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Range, in_ns)},
    {"out_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Range, out_ns)},
};
const Script_Type RANGE_TYPE{.kind = Script_Type_Kind::record,
                             .name = "Script_Reply_Range",
                             .fields = RANGE_FIELDS,
                             .field_count = 3};
// A list descriptor points to the descriptor of its elements, and its template argument must be
// the exact vector type of the reply member it describes.
const Script_Type HANDLE_LIST = script_list_type<std::vector<uint64_t>>(&SCRIPT_TYPE_HANDLE);
const Script_Type RANGE_LIST = script_list_type<std::vector<Script_Reply_Range>>(&RANGE_TYPE);
const Script_Field SELECTION_FIELDS[] = {
    {"clips", nullptr, &HANDLE_LIST, offsetof(Script_Reply_Selection, clips)},
    {"primary_clip", nullptr, &SCRIPT_TYPE_HANDLE, offsetof(Script_Reply_Selection, primary_clip)},
    {"ranges", nullptr, &RANGE_LIST, offsetof(Script_Reply_Selection, ranges)},
};

}  // namespace

const Script_Type SCRIPT_TYPE_MARKER{.kind = Script_Type_Kind::record,
                                     .name = "Script_Reply_Marker",
                                     .fields = MARKER_FIELDS,
                                     .field_count = 3};
const Script_Type SCRIPT_TYPE_TRACK{.kind = Script_Type_Kind::record,
                                    .name = "Script_Reply_Track",
                                    .fields = TRACK_FIELDS,
                                    .field_count = 6};
const Script_Type SCRIPT_TYPE_PLAYHEAD{.kind = Script_Type_Kind::record,
                                       .name = "Script_Reply_Playhead",
                                       .fields = PLAYHEAD_FIELDS,
                                       .field_count = 2};
const Script_Type SCRIPT_TYPE_SELECTION{.kind = Script_Type_Kind::record,
                                        .name = "Script_Reply_Selection",
                                        .fields = SELECTION_FIELDS,
                                        .field_count = 3};

namespace {

const Script_Type MARKER_LIST =
    script_list_type<std::vector<Script_Reply_Marker>>(&SCRIPT_TYPE_MARKER);
const Script_Type TRACK_LIST =
    script_list_type<std::vector<Script_Reply_Track>>(&SCRIPT_TYPE_TRACK);

// Bytes, not characters: in UTF-8, 64 bytes hold 64 ASCII letters but only 32 letters of two bytes
// each.
constexpr int64_t TEXT_MAX = 64;  // marker comments and track names, in bytes

// Does not check the index; callers keep it from 0 to marker_count - 1. The text is built from the
// stored length, so it does not depend on a closing zero byte.
Script_Reply_Marker _marker_reply(const Project_Document* d, int64_t index) {
  const Marker& m = d->markers[index];
  return {index, m.time, std::string((const char*)m.comment, (size_t)m.comment_length)};
}

Script_Error _text_too_long(const char* what) {
  return script_error("bad_params", std::string("The ") + what + " must not be longer than " +
                                        std::to_string(TEXT_MAX) + " bytes");
}

Script_Error _no_marker() { return script_error("not_found", "No marker has this index"); }
Script_Error _no_track() { return script_error("not_found", "The track does not exist"); }

bool _in_list(const Track_Handle* list, int64_t count, Track_Handle h) {
  for (int64_t i = 0; i < count; i++) {
    if (list[i] == h) return true;
  }
  return false;
}

// Callers treat a false result as audio, so it is meant for handles of tracks that are known to
// exist.
bool _is_video_track(const Timeline_Document* t, Track_Handle h) {
  return _in_list(t->video_tracks, t->video_track_count, h);
}

// Needs a track that is not null, and takes the kind from the caller, who knows which list the
// handle came from.
Script_Reply_Track _track_reply(const Track* track, const char* kind) {
  return {track->handle,
          kind,
          std::string(track_name(track)),
          (track->flags & track_active) != 0,
          (track->flags & track_solo) != 0,
          (track->flags & track_locked) != 0};
}

// The live track a `handle` parameter names; null for a zero index, a free
// slot or an old generation.
Track* _track_param(Timeline_Document* t, const Script_Params& params) {
  uint64_t h = script_handle_from_json(params["track"]);
  // Looks at the low half only. A handle such as 0x500000000 has generation 5 but slot 0, so it is
  // turned away although the whole number is not zero.
  if ((uint32_t)h == 0) return nullptr;
  return track_get(t, h);
}

}  // namespace

// ---------------------------------------------------------------------------
// Markers

Script_Error script_cmd_markers_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Project_Document* d = &ctx->app->project.document;
  std::vector<Script_Reply_Marker> list;
  // The index in each reply is the present position in the array. A script should read the list
  // again after adding, moving or deleting a marker, since later positions may shift.
  for (int64_t i = 0; i < d->marker_count; i++) list.push_back(_marker_reply(d, i));
  script_write_value(out, &MARKER_LIST, &list);
  return {};
}

Script_Error script_cmd_marker_add(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Project_State* project = &ctx->app->project;
  // Dereferenced without a test, so at_ns must already be known to be present and an integer when
  // the command runs.
  int64_t at = *script_param_int(params, "at_ns");
  // A marker without text is allowed and gets an empty comment.
  std::string text = script_param_string(params, "text").value_or("");
  if (at < 0) return script_error("bad_params", "at_ns must not be negative");
  if ((int64_t)text.size() > TEXT_MAX) return _text_too_long("text");
  Marker_Add_Result added =
      marker_add(project, at, (const uint8_t*)text.data(), (int64_t)text.size());
  // marker_add gives no reason, so it is worked out here. The full list is tested first: when the
  // list is full and the time is taken as well, the script is told about the space.
  if (!added.added) {
    if (project->document.marker_count >= MARKERS_MAX) {
      return script_error("not_allowed",
                          "Tarno has space for " + std::to_string(MARKERS_MAX) + " markers");
    }
    return script_error("not_allowed", "A marker is already at this time");
  }
  script_checkpoint(ctx, true, "Add marker");
  // The index comes from the result because the place of the new marker depends on its time; it
  // need not be the last one.
  Script_Reply_Marker reply = _marker_reply(&project->document, added.index);
  script_write_value(out, &SCRIPT_TYPE_MARKER, &reply);
  return {};
}

// Both parameters are optional, and what is missing stays as it is. All tests come before the
// first write, so a text that is too long does not leave a marker with only its time changed.
Script_Error script_cmd_marker_set(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Project_Document* d = &ctx->app->project.document;
  int64_t index = *script_param_int(params, "index");
  if (index < 0 || index >= d->marker_count) return _no_marker();
  std::optional<int64_t> at = script_param_int(params, "at_ns");
  std::optional<std::string> text = script_param_string(params, "text");
  if (at && *at < 0) return script_error("bad_params", "at_ns must not be negative");
  if (text && (int64_t)text->size() > TEXT_MAX) return _text_too_long("text");
  if (at) {
    for (int64_t i = 0; i < d->marker_count; i++) {
      // Leaves out the marker itself, so sending its present time again is accepted. Keeping times
      // unique is also what makes the search by time further down find the right marker.
      if (i != index && d->markers[i].time == *at) {
        return script_error("not_allowed", "Another marker is already at this time");
      }
    }
  }
  Marker* m = &d->markers[index];
  if (at) m->time = *at;
  if (text) {
    // Clears the whole buffer so that no bytes of a longer old comment remain behind a shorter new
    // one. The length test above limits the copy to TEXT_MAX bytes.
    std::memset(m->comment, 0, sizeof m->comment);
    std::memcpy(m->comment, text->data(), text->size());
    m->comment_length = (int64_t)text->size();
  }
  // Saved before sorting, because m points to a place in the array that may hold another marker
  // afterwards.
  int64_t time = m->time;
  markers_sort_by_time(d);
  // Finds the new position by the unique time. With markers at 10, 20 and 30, moving index 0 to 25
  // gives 20, 25, 30, and the reply carries index 1.
  for (int64_t i = 0; i < d->marker_count; i++) {
    if (d->markers[i].time == time) index = i;
  }
  script_checkpoint(ctx, true, "Edit marker");
  Script_Reply_Marker reply = _marker_reply(d, index);
  script_write_value(out, &SCRIPT_TYPE_MARKER, &reply);
  return {};
}

Script_Error script_cmd_marker_delete(Script_Context* ctx, const Script_Params& params,
                                      Script_Text* out) {
  Project_State* project = &ctx->app->project;
  int64_t index = *script_param_int(params, "index");
  // Guards the call, and an empty list refuses every index, since no index is below a count of 0.
  if (index < 0 || index >= project->document.marker_count) return _no_marker();
  marker_delete(project, index);  // stores "Delete marker"
  out->append("true");
  return {};
}

// ---------------------------------------------------------------------------
// Tracks

Script_Error script_cmd_tracks_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Timeline_Document* t = ctx->app->project.timeline;
  std::vector<Script_Reply_Track> list;
  // Video tracks come first, then audio tracks, each in the order of its list. That position
  // within its own kind is the index script_cmd_track_move takes.
  for (int64_t i = 0; i < t->video_track_count; i++) {
    // A handle that no longer leads to a live track is left out, so the reply can be shorter than
    // the two counts together.
    if (const Track* track = track_get(t, t->video_tracks[i])) {
      list.push_back(_track_reply(track, "video"));
    }
  }
  for (int64_t i = 0; i < t->audio_track_count; i++) {
    if (const Track* track = track_get(t, t->audio_tracks[i])) {
      list.push_back(_track_reply(track, "audio"));
    }
  }
  script_write_value(out, &TRACK_LIST, &list);
  return {};
}

Script_Error script_cmd_track_add(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out) {
  Timeline_Document* t = ctx->app->project.timeline;
  // get_ref throws when the value is not a string, so the type must be settled before this point.
  // The reference points into params and is used only during this call.
  const std::string& kind = params["kind"].get_ref<const std::string&>();
  if (kind != "video" && kind != "audio") {
    return script_error("bad_params", "The parameter \"kind\" must be \"video\" or \"audio\"");
  }
  Track_Handle h = track_create(t, kind == "video");
  // A zero handle means that no track was made, so this returns before a checkpoint is stored for
  // an edit that did not happen.
  if (!h) return script_error("failed", "The project has no space for one more track");
  script_checkpoint(ctx, true, "Track inserted");
  Script_Reply_Track reply = _track_reply(track_get(t, h), kind.c_str());
  script_write_value(out, &SCRIPT_TYPE_TRACK, &reply);
  return {};
}

Script_Error script_cmd_track_set(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out) {
  App_State* app = ctx->app;
  Timeline_Document* t = app->project.timeline;
  Track* track = _track_param(t, params);
  if (!track) return _no_track();
  std::optional<std::string> name = script_param_string(params, "name");
  // Comes before the flags and the height are touched, so a name that is too long leaves the track
  // as it was.
  if (name && (int64_t)name->size() > TEXT_MAX) return _text_too_long("name");
  const struct {
    const char* name;
    uint32_t bit;
  } flags[] = {{"active", track_active}, {"solo", track_solo}, {"locked", track_locked}};
  // Each flag is optional and is set by itself: {"solo": true} leaves active and locked alone. A
  // locked track is accepted here, which is how a script unlocks it.
  for (const auto& flag : flags) {
    std::optional<bool> on = script_param_bool(params, flag.name);
    if (on) track_flag_set(t, track->handle, flag.bit, *on);
  }
  if (std::optional<int64_t> height = script_param_int(params, "height")) {
    // The height is kept in the application state under the track's handle, not in the timeline.
    // Only the lower limit is enforced.
    app->track_heights[track->handle] = std::max(*height, TRACK_HEIGHT_MIN);
  }
  if (name) {
    track_rename(t, track->handle, *name);
    // Within this function only a rename stores a checkpoint.
    script_checkpoint(ctx, true, "Rename track");
  }
  Script_Reply_Track reply =
      _track_reply(track, _is_video_track(t, track->handle) ? "video" : "audio");
  script_write_value(out, &SCRIPT_TYPE_TRACK, &reply);
  return {};
}

// Looks for the handle among the video tracks, then among the audio tracks, and moves it within
// the list where it was found. A track cannot change its kind this way.
Script_Error script_cmd_track_move(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Timeline_Document* t = ctx->app->project.timeline;
  uint64_t h = script_handle_from_json(params["track"]);
  Track_Handle* list = t->video_tracks;
  int64_t n = t->video_track_count;
  int64_t from = -1;
  for (int64_t i = 0; i < n && from < 0; i++) {
    if (list[i] == h) from = i;
  }
  if (from < 0) {
    list = t->audio_tracks;
    n = t->audio_track_count;
    for (int64_t i = 0; i < n && from < 0; i++) {
      if (list[i] == h) from = i;
    }
  }
  // A zero handle stands for no track, so it is refused even if a list entry were to hold it.
  if (from < 0 || h == 0) return _no_track();
  // A found track means n is at least 1, so the limits of the clamp are in order. In a list of
  // three, index 99 becomes 2 and -4 becomes 0.
  int64_t to = std::clamp<int64_t>(*script_param_int(params, "index"), 0, n - 1);
  // list still points to the array that was searched last, so comparing the pointers tells which
  // kind was found.
  track_move(t, list == t->video_tracks, from, to);
  script_checkpoint(ctx, true, "Track reordered");
  out->append("true");
  return {};
}

Script_Error script_cmd_track_delete(Script_Context* ctx, const Script_Params& params,
                                     Script_Text* out) {
  Timeline_Document* t = ctx->app->project.timeline;
  Track* track = _track_param(t, params);
  if (!track) return _no_track();
  Track_Handle h = track->handle;
  bool video = _in_list(t->video_tracks, t->video_track_count, h);
  bool audio = !video && _in_list(t->audio_tracks, t->audio_track_count, h);
  // Counts the tracks of the same kind, so the last video track is kept even when several audio
  // tracks remain. A track in neither list counts as 0 and is refused by the test below.
  int64_t of_kind = video ? t->video_track_count : audio ? t->audio_track_count : 0;
  if ((track->flags & track_locked) || of_kind <= 1) {
    return script_error("not_allowed", "The track is locked, or it is the last track of its kind");
  }
  track_delete(t, h);  // stores "Track deleted" or "Track and %v clip(s) deleted"
  out->append("true");
  return {};
}

// ---------------------------------------------------------------------------
// Playhead and speed

Script_Error script_cmd_playhead_get(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  App_State* app = ctx->app;
  // The playhead is atomic and is loaded with acquire; the playing flag is a plain member read
  // right after it, so the two are not one snapshot.
  Script_Reply_Playhead reply{app->project.timeline->playhead.load(std::memory_order_acquire),
                              app->transport.playing};
  script_write_value(out, &SCRIPT_TYPE_PLAYHEAD, &reply);
  return {};
}

Script_Error script_cmd_playhead_set(Script_Context* ctx, const Script_Params& params,
                                     Script_Text* out) {
  // The position goes on as given, without a range test here, and no checkpoint is stored, since
  // moving the playhead is not an edit.
  playhead_seek(ctx->app, *script_param_int(params, "position_ns"));
  out->append("true");
  return {};
}

Script_Error script_cmd_playhead_get_speed(Script_Context* ctx, const Script_Params&,
                                           Script_Text* out) {
  // Reports the speed asked for, which the setter below stores together with the current rate.
  script_write_f32(out, ctx->app->transport.target_rate);
  return {};
}

Script_Error script_cmd_playhead_set_speed(Script_Context* ctx, const Script_Params& params,
                                           Script_Text* out) {
  App_State* app = ctx->app;
  float speed = (float)params["speed"].get<double>();
  float magnitude = std::fabs(speed);
  // Written as a negated range test so that NaN is refused as well, since both comparisons are
  // false for it. The sign is ignored: -2 has magnitude 2 and passes as reverse playback, while 0
  // is below the minimum, so this command cannot stop playback.
  if (!(magnitude >= SHUTTLE_RATE_MIN && magnitude <= SHUTTLE_RATE_MAX)) {
    return script_error("bad_params",
                        "The parameter \"speed\" must be from 0.125 to 32, or from -0.125 to -32");
  }
  if (app->audio.recording_active.load(std::memory_order_acquire)) {
    return script_error("not_allowed",
                        "The playback speed cannot change during an audio recording");
  }
  // Both values are set, so the new speed applies at once without a difference between the current
  // and the wanted rate.
  app->transport.rate = app->transport.target_rate = speed;
  out->append("true");
  return {};
}

// ---------------------------------------------------------------------------
// Selection and ranges

Script_Error script_cmd_selection_get(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Timeline_Document* t = ctx->app->project.timeline;
  const Clip_Selection& s = t->clip_selection;
  Script_Reply_Selection reply{};
  for (int64_t word = 0; word < CLIP_POOL_SIZE / 64; word++) {
    // Visits only the set bits: bits & (bits - 1) clears the lowest one, and the loop ends when
    // none is left. A word of 0b101 at index 1 gives slots 64 and 66. The clips therefore come in
    // slot order, not in the order they were selected.
    for (uint64_t bits = s.bits[word]; bits; bits &= bits - 1) {
      int64_t slot = word * 64 + __builtin_ctzll(bits);
      // Rebuilds the handle from its halves: generation 3 and slot 66 give 0x300000042. The cast
      // to 64 bits must come before the shift, or the generation would be lost.
      reply.clips.push_back((uint64_t)s.generation[slot] << 32 | (uint64_t)slot);
    }
  }
  // primary_clip stays 0 when nothing or something other than a clip has the focus.
  if (t->focused.tag == Selected_Item_Tag::clip) reply.primary_clip = t->focused.clip;
  for (int64_t i = 0; i < t->selected_range_count; i++) {
    const Time_Range& r = t->selected_ranges[i];
    reply.ranges.push_back({r.track, r.start, r.end});
  }
  script_write_value(out, &SCRIPT_TYPE_SELECTION, &reply);
  return {};
}

Script_Error script_cmd_selection_set(Script_Context* ctx, const Script_Params& params,
                                      Script_Text* out) {
  Timeline_Document* t = ctx->app->project.timeline;
  // Repeats are allowed here, so the shared clip-list reader (which refuses
  // them) is not used.
  std::vector<const Clip*> clips;
  // Looks up each handle before the old selection is cleared, so one unknown clip refuses the
  // whole call and keeps the selection as it was.
  for (const nlohmann::json& element : params["clips"]) {
    uint64_t h = script_handle_from_json(element);
    const Clip* clip = (uint32_t)h ? clip_get(t, h) : nullptr;
    if (!clip) return script_error("not_found", "The clip does not exist");
    clips.push_back(clip);
  }
  // Taken before the clear and compared after the new selection is complete. Selecting the same
  // clips again then stores no checkpoint, although the selection was emptied in between.
  Selection_Mark before;
  selection_mark_take(t, &before);
  selection_clear(ctx->app);
  // An empty list is valid and simply clears the selection.
  if (!clips.empty()) {
    selection_add_clip(ctx->app, clips[0]->handle, false);
    keyframes_deselect_all(t);
    // The first clip of the list gets the focus, so its order matters to the script:
    // script_cmd_selection_get reports that clip as primary_clip. The reset first removes what an
    // item of another kind may have left.
    t->focused = Selected_Item{};
    t->focused.tag = Selected_Item_Tag::clip;
    t->focused.clip = clips[0]->handle;
    for (size_t i = 1; i < clips.size(); i++) selection_add_clip(ctx->app, clips[i]->handle, false);
  }
  bool changed = selection_mark_changed(t, before);
  // Selection changes pass false here, where marker, track and encoder edits pass true.
  if (changed) script_checkpoint(ctx, false, "Select clip");
  out->append("true");
  return {};
}

Script_Error script_cmd_ranges_set(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Timeline_Document* t = ctx->app->project.timeline;
  const nlohmann::json& given = params["ranges"];
  // This limit also keeps the local array below within its bounds, as the loop adds at most one
  // range for each element.
  if ((int64_t)given.size() > SELECTED_RANGES_MAX) {
    return script_error("bad_params",
                        "Tarno has space for " + std::to_string(SELECTED_RANGES_MAX) + " ranges");
  }
  static const nlohmann::json empty = nlohmann::json::object();
  Time_Range ranges[SELECTED_RANGES_MAX] = {};
  int64_t count = 0;
  for (const nlohmann::json& element : given) {
    // An element that is not an object is read as one without keys, so it fails the shape test and
    // gets the same message as an incomplete range.
    const nlohmann::json& e = element.is_object() ? element : empty;
    auto in = e.find("in_ns"), end = e.find("out_ns"), track = e.find("track");
    // The order of the tests matters: each iterator is compared with the end before it is used,
    // and track must be an array of two before its elements are read.
    bool shape = in != e.end() && in->is_number_integer() && end != e.end() &&
                 end->is_number_integer() && track != e.end() && track->is_array() &&
                 track->size() == 2 && (*track)[0].is_number_integer() &&
                 (*track)[1].is_number_integer();
    // A negative start is moved to 0 before the comparison. So -50 to 100 becomes 0 to 100, while
    // -50 to -10 is refused because its end is not after 0.
    int64_t start = shape ? std::max<int64_t>(in->get<int64_t>(), 0) : 0;
    if (!shape || start >= end->get<int64_t>()) {
      return script_error("bad_params",
                          "A range must be {\"track\": handle, \"in_ns\": ..., \"out_ns\": ...}, "
                          "with the end after the start");
    }
    uint64_t h = script_handle_from_json(*track);
    if ((uint32_t)h == 0 || !track_get(t, h)) return _no_track();
    ranges[count++] = {h, start, end->get<int64_t>(), _is_video_track(t, h) ? 1 : 0};
  }
  selection_clear(ctx->app);
  // Reached only when each range has passed, so a refused call keeps the old ranges. The whole
  // array is copied, which also sets the unused entries to zero; both arrays must have the same
  // size.
  std::memcpy(t->selected_ranges, ranges, sizeof ranges);
  t->selected_range_count = count;
  // Gets only the timeline, so the ranges and their count must be stored first.
  ranges_merge(t);
  script_checkpoint(ctx, false, "Range select column");
  out->append("true");
  return {};
}
