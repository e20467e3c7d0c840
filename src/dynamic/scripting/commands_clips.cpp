// Clip query and edit commands, and what every command that replies with
// clips shares: the reply records, the clip and lock checks, the frame
// snapping of positions and the minimum clip length.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "src/dynamic/common.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/trim.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/translate.h"

namespace {

// Answers the script commands that list, read, split, delete, move, trim and change clips, and
// writes clips as JSON replies. A command on one clip runs in stages: script_timeline finds the
// open document, script_clip_param resolves the handle, script_clip_lock_check refuses a locked
// track before an edit, and only then does the clip change. Edits that alter the place of a clip
// on the timeline store the new range first and resolve overlaps second, because that step reads
// the range back from the clip. Each edit stores one history checkpoint before it writes its
// reply. The constant tables tell script_write_value which members a reply record has and where
// they lie.
const char* const CLIP_TYPE_NAMES[] = {"video", "audio", "image", "text", "color"};

// Serves as the starting value for a search for the earliest start, and as the ceiling for a media
// duration that would overflow when turned into nanoseconds.
constexpr int64_t UNLIMITED = std::numeric_limits<int64_t>::max();
// The document keeps rates within 1..240; a damaged value must not make the
// snapping overflow.
constexpr int64_t RATE_MAX = 1000;

}  // namespace

// The end is exclusive: a clip that starts at 2 s and is 3 s long ends at 5 s, where the next clip
// may begin. The saturating sum keeps a damaged start or length from wrapping to a negative end.
int64_t script_clip_end(const Clip* clip) {
  return i64_add_saturating(clip->timeline_start, clip_length(clip));
}

namespace {

int64_t _clamp_position(int64_t t) { return std::clamp<int64_t>(t, 0, SCRIPT_TIME_MAX); }

// Only the upper side is capped. A rate of 0 or less passes through, and script_snap_position and
// script_min_clip_length treat it as having no frame grid.
int64_t _rate(const Timeline_Document* doc) { return std::min(doc->sequence_timebase, RATE_MAX); }

// The result of find is used without a check, so the parameter has to be present. Optional
// parameters go through _has_integer first.
int64_t _param_int(const Script_Params& params, const char* name) {
  return params.find(name)->get<int64_t>();
}

// A parameter of another type, null included, counts as absent here.
bool _has_integer(const Script_Params& params, const char* name) {
  auto it = params.find(name);
  return it != params.end() && it->is_number_integer();
}

// Tells whether the track belongs to the audio or the video list. A handle can resolve with
// track_get and still be of the wrong kind, so the move commands need both checks.
bool _track_in_list(const Timeline_Document* doc, Track_Handle track, bool audio) {
  const Track_Handle* list = audio ? doc->audio_tracks : doc->video_tracks;
  // The clamp keeps a damaged track count from sending the search below 0 or past TRACK_POOL_SIZE
  // entries.
  int64_t count = std::clamp<int64_t>(audio ? doc->audio_track_count : doc->video_track_count, 0,
                                      TRACK_POOL_SIZE);
  return std::find(list, list + count, track) != list + count;
}

// The optional `track` parameter of the move commands: the track, or an error
// when it does not resolve or is locked. 0 when the parameter is absent.
Track_Handle _new_track(const Timeline_Document* doc, const Script_Params& params,
                        Script_Error* error) {
  auto it = params.find("track");
  // An absent track and a refused one both give 0. Callers have to look at error->failed to tell
  // "keep the present track" from a failure.
  if (it == params.end()) return 0;
  Track_Handle handle = script_handle_from_json(*it);
  const Track* track = track_get(doc, handle);
  if (!track) {
    *error = script_error("not_found", "The track does not exist");
    return 0;
  }
  if (track->flags & track_locked) {
    *error = script_error("not_allowed", "The new track is locked");
    return 0;
  }
  return handle;
}

// Call this after the clip has its final track, start and length, since all of them are read from
// the clip here. Its own handle goes along so that the operation can tell it from the clips it
// overlaps.
void _resolve_overlaps_of(Timeline_Document* doc, const Clip* clip) {
  clip_resolve_overlaps(doc, clip->track, clip->timeline_start, script_clip_end(clip),
                        clip->handle);
}

void _write_clip_list(Script_Text* out, const Timeline_Document* doc,
                      const std::vector<Clip_Handle>& clips) {
  out->push_back('[');
  bool first = true;
  for (Clip_Handle h : clips) {
    const Clip* c = clip_get(doc, h);
    // A handle may have stopped resolving since the list was made, for example after overlaps were
    // resolved. It is left out, and `first` follows what was written and not the loop position:
    // for A, a dead handle and C the reply is [A,C] without a stray comma.
    if (!c) continue;
    if (!first) out->push_back(',');
    first = false;
    script_write_clip(out, doc, c);
  }
  out->push_back(']');
}

}  // namespace

// The names stand in the order of the Clip_Type values. A new clip type needs its name at the
// matching place in CLIP_TYPE_NAMES and a higher value_count.
const Script_Type SCRIPT_TYPE_CLIP_TYPE{.kind = Script_Type_Kind::enumeration,
                                        .name = "Clip_Type",
                                        .width = sizeof(Clip_Type),
                                        .values = CLIP_TYPE_NAMES,
                                        .value_count = 5};
const Script_Type SCRIPT_TYPE_TRANSITION_KIND{.kind = Script_Type_Kind::enumeration,
                                              .name = "Transition_Kind",
                                              .width = sizeof(Transition_Kind),
                                              .values = SCRIPT_TRANSITION_KIND_NAMES,
                                              .value_count = 4};

namespace {

// Each entry pairs the name in the reply with the type of the member and its byte offset in the
// record. The type has to match the real member, because the writer gets the record only as an
// untyped address.
const Script_Field TRANSITION_FIELDS[] = {
    {"kind", nullptr, &SCRIPT_TYPE_TRANSITION_KIND, offsetof(Script_Reply_Transition, kind)},
    {"duration_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Transition, duration_ns)},
};

}  // namespace

const Script_Type SCRIPT_TYPE_TRANSITION{.kind = Script_Type_Kind::record,
                                         .name = "Script_Reply_Transition",
                                         .fields = TRANSITION_FIELDS,
                                         .field_count = 2};

namespace {

// Has to stand before CLIP_FIELDS, which takes its address for the `transitions` member.
const Script_Type TRANSITION_LIST =
    script_list_type<std::vector<Script_Reply_Transition>>(&SCRIPT_TYPE_TRANSITION);

// Uses one token for both the reply name and the member, so the two cannot drift apart. Renaming a
// member of Script_Reply_Clip therefore renames it for scripts as well.
#define CLIP_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Clip, name)}
// The order here is independent of the order of the members in the struct, since every entry
// carries its own offset. An added entry also needs field_count raised in SCRIPT_TYPE_CLIP, now
// 20.
const Script_Field CLIP_FIELDS[] = {
    CLIP_FIELD(handle, &SCRIPT_TYPE_HANDLE),
    CLIP_FIELD(type, &SCRIPT_TYPE_CLIP_TYPE),
    CLIP_FIELD(track, &SCRIPT_TYPE_HANDLE),
    CLIP_FIELD(media, &SCRIPT_TYPE_STRING),
    CLIP_FIELD(stream_index, &SCRIPT_TYPE_I32),
    CLIP_FIELD(timeline_start_ns, &SCRIPT_TYPE_I64),
    CLIP_FIELD(timeline_end_ns, &SCRIPT_TYPE_I64),
    CLIP_FIELD(source_begin_ns, &SCRIPT_TYPE_I64),
    CLIP_FIELD(source_end_ns, &SCRIPT_TYPE_I64),
    CLIP_FIELD(speed, &SCRIPT_TYPE_F64),
    CLIP_FIELD(reversed, &SCRIPT_TYPE_BOOL),
    CLIP_FIELD(selected, &SCRIPT_TYPE_BOOL),
    CLIP_FIELD(linked_previous, &SCRIPT_TYPE_HANDLE),
    CLIP_FIELD(linked_next, &SCRIPT_TYPE_HANDLE),
    CLIP_FIELD(sync_group, &SCRIPT_TYPE_I32),
    CLIP_FIELD(sync_clock_offset_ns, &SCRIPT_TYPE_I64),
    CLIP_FIELD(sync_shift_ns, &SCRIPT_TYPE_I64),
    CLIP_FIELD(in_sync, &SCRIPT_TYPE_BOOL),
    CLIP_FIELD(text, &SCRIPT_TYPE_STRING),
    CLIP_FIELD(transitions, &TRANSITION_LIST),
};
#undef CLIP_FIELD

#define BRIEF_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Clip_Brief, name)}
// A subset of the full record under the same names, so a script can read these five from either
// form. The count is repeated by hand in SCRIPT_TYPE_CLIP_BRIEF.
const Script_Field CLIP_BRIEF_FIELDS[] = {
    BRIEF_FIELD(handle, &SCRIPT_TYPE_HANDLE),
    BRIEF_FIELD(type, &SCRIPT_TYPE_CLIP_TYPE),
    BRIEF_FIELD(track, &SCRIPT_TYPE_HANDLE),
    BRIEF_FIELD(timeline_start_ns, &SCRIPT_TYPE_I64),
    BRIEF_FIELD(timeline_end_ns, &SCRIPT_TYPE_I64),
};
#undef BRIEF_FIELD

}  // namespace

const Script_Type SCRIPT_TYPE_CLIP{.kind = Script_Type_Kind::record,
                                   .name = "Script_Reply_Clip",
                                   .fields = CLIP_FIELDS,
                                   .field_count = 20};
const Script_Type SCRIPT_TYPE_CLIP_BRIEF{.kind = Script_Type_Kind::record,
                                         .name = "Script_Reply_Clip_Brief",
                                         .fields = CLIP_BRIEF_FIELDS,
                                         .field_count = 5};

namespace {
const Script_Field CLIP_SPLIT_FIELDS[] = {
    {"left", nullptr, &SCRIPT_TYPE_CLIP, offsetof(Script_Reply_Clip_Split, left)},
    {"right", nullptr, &SCRIPT_TYPE_CLIP, offsetof(Script_Reply_Clip_Split, right)},
};
}  // namespace

const Script_Type SCRIPT_TYPE_CLIP_SPLIT{.kind = Script_Type_Kind::record,
                                         .name = "Script_Reply_Clip_Split",
                                         .fields = CLIP_SPLIT_FIELDS,
                                         .field_count = 2};
const Script_Type SCRIPT_TYPE_CLIP_LIST =
    script_list_type<std::vector<Script_Reply_Clip>>(&SCRIPT_TYPE_CLIP);

// Copies the clip into a record that owns its strings and lists. The record starts zeroed, so
// `in_sync` is false and `transitions` is empty unless the code below finds otherwise.
Script_Reply_Clip script_reply_clip_make(const Timeline_Document* doc, const Clip* clip) {
  Script_Reply_Clip r{};
  // Limits a damaged count to the size of the handle array. Handles that no longer resolve are
  // skipped in the loop, so the reply can hold fewer entries than the count says.
  int64_t transition_count = std::clamp<int64_t>(clip->transition_count, 0, CLIP_MAX_TRANSITIONS);
  for (int64_t i = 0; i < transition_count; i++) {
    if (const Transition* t = transition_get(doc, clip->transitions[i])) {
      r.transitions.push_back({t->kind, t->duration_ns});
    }
  }
  Sync_Offset offset = clip_sync_offset(doc, clip);
  r.sync_shift_ns = offset.ok ? offset.shift : 0;
  // Only a clip in a group and not reversed can be in sync. Its speed and its anchor both have to
  // equal what the group agrees on, and without an agreement `in_sync` stays false.
  if (clip->sync_group != 0 && !clip->reversed) {
    Sync_Consensus c = clip_sync_consensus(doc, clip->sync_group, 0);
    r.in_sync = c.ok && c.speed == clip_speed(clip) && c.anchor == clip_sync_anchor(clip);
  }
  // Sixteen hex digits with leading zeros and the terminator take 17 of the 20 bytes. Text also
  // keeps all 64 bits for script languages that read JSON numbers as doubles.
  char media[20];
  std::snprintf(media, sizeof media, "%016" PRIx64, clip->src);
  r.handle = clip->handle;
  r.type = clip->type;
  r.track = clip->track;
  r.media = media;
  r.stream_index = clip->stream_index;
  r.timeline_start_ns = clip->timeline_start;
  r.timeline_end_ns = script_clip_end(clip);
  r.source_begin_ns = clip->track_begin_ts;
  // The source end is derived and not read from track_end_ts, which script_cmd_clip_set keeps at
  // the begin plus the timeline length. With a source begin of 1 s, a length of 4 s and speed 2,
  // the clip uses 8 s of source and ends at 9 s.
  r.source_end_ns = i64_add_saturating(clip->track_begin_ts,
                                    i64_from_double(clip_speed(clip) * (double)clip_length(clip)));
  r.speed = clip_speed(clip);
  r.reversed = clip->reversed;
  r.selected = clip_is_selected(doc, clip);
  r.linked_previous = clip->prev;
  r.linked_next = clip->next;
  r.sync_group = clip->sync_group;
  r.sync_clock_offset_ns = clip->sync_clock_offset_ns;
  r.text = clip_text_get(doc, clip);
  return r;
}

void script_write_clip(Script_Text* out, const Timeline_Document* doc, const Clip* clip) {
  Script_Reply_Clip r = script_reply_clip_make(doc, clip);
  script_write_value(out, &SCRIPT_TYPE_CLIP, &r);
}

// Every command that needs the document starts here. On null the error is filled in, and the
// caller returns it at once.
Timeline_Document* script_timeline(Script_Context* ctx, Script_Error* error) {
  if (!ctx->project || !ctx->project->timeline) {
    *error = script_error("not_ready", "No project is open");
    return nullptr;
  }
  return ctx->project->timeline;
}

// Resolves a required handle parameter. The parameter itself has to be present, as find is
// dereferenced unchecked; a handle that names no live clip gives null and a not_found error.
Clip* script_clip_param(Timeline_Document* doc, const Script_Params& params, const char* name,
                        Script_Error* error) {
  Clip* clip = clip_get(doc, script_handle_from_json(*params.find(name)));
  if (!clip) *error = script_error("not_found", "The clip does not exist");
  return clip;
}

// A default Script_Error means success, so callers test `.failed`. Commands that only read a clip
// do not need this check.
Script_Error script_clip_lock_check(const Timeline_Document* doc, const Clip* clip) {
  if (clip_on_locked_track(doc, clip)) {
    return script_error("not_allowed", "The track of the clip is locked");
  }
  return {};
}

// Moves a time to the nearest frame start and rounds that start up to a whole nanosecond. At rate
// 30, 40,000,000 gives frame 1 and the result 33,333,334. Rounded down it would be 33,333,333,
// which still lies inside frame 0. Snapping a result again gives the same value.
int64_t script_snap_position(int64_t t, int64_t rate) {
  int64_t t1 = _clamp_position(t);
  // Without a usable rate there is no grid, and this also keeps the division below from dividing
  // by zero. The time is still clamped.
  if (rate < 1) return t1;
  if (t < 1) return 0;
  rate = std::min(rate, RATE_MAX);
  // Adding half a second's worth before the division rounds to the nearest frame. The cap on the
  // frame number holds the next product near 4.3e18, below the int64 limit of about 9.2e18.
  int64_t frame = std::min<int64_t>((rate * t1 + 500'000'000) / 1'000'000'000, 4'294'967'295);
  return (frame * 1'000'000'000 + rate - 1) / rate;
}

// One frame, rounded up, but at least one millisecond. Rate 30 gives 33,333,334 ns. Rates of 1000
// and above give exactly 1,000,000, and so does a rate below 1, where the frame counts as 0.
int64_t script_min_clip_length(int64_t rate) {
  int64_t frame = rate >= 1 ? (1'000'000'000 + std::min(rate, RATE_MAX) - 1) / std::min(rate, RATE_MAX) : 0;
  return std::max<int64_t>(frame, 1'000'000);
}

// Takes text that is translated already. The host may leave the callback unset, and then the edit
// simply stores no undo step.
void script_checkpoint_text(Script_Context* ctx, const std::string& translated) {
  if (ctx->procs.history_checkpoint) {
    ctx->procs.history_checkpoint(ctx->user, true, translated.c_str());
  }
}

// Takes the English message and translates it before storing the step. The edit has to be complete
// by then, so commands call this after their last change.
void script_checkpoint(Script_Context* ctx, const char* message) {
  script_checkpoint_text(ctx, tr(message));
}

Script_Error script_cmd_clips_list(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  auto track_it = params.find("track");
  Track_Handle track = 0;
  if (track_it != params.end()) {
    track = script_handle_from_json(*track_it);
    // A track that does not resolve is an error and not an empty list, so a script can tell a
    // stale handle from an empty track.
    if (!track_get(doc, track)) return script_error("not_found", "The track does not exist");
  }
  auto brief_it = params.find("brief");
  bool brief = brief_it != params.end() && brief_it->is_boolean() && brief_it->get<bool>();
  // Each bound works alone. A missing one drops its test completely, which is why the flags are
  // kept apart from the values, where 0 is a valid bound.
  bool has_from = _has_integer(params, "from_ns"), has_to = _has_integer(params, "to_ns");
  int64_t from = has_from ? _param_int(params, "from_ns") : 0;
  int64_t to = has_to ? _param_int(params, "to_ns") : 0;

  out->push_back('[');
  bool first = true;
  // Slots are numbered from 1 and highest_index is included; freed slots in between are skipped.
  // The reply is therefore in slot order, not in timeline order.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (track_it != params.end() && c->track != track) continue;
    // Both tests are strict, so touching is not overlapping. A clip from 2 s to 5 s is left out
    // for from_ns 5 s and for to_ns 2 s, but listed for from_ns 4 s.
    if (has_from && !(from < script_clip_end(c))) continue;
    if (has_to && !(to > c->timeline_start)) continue;
    if (!first) out->push_back(',');
    first = false;
    if (brief) {
      // Filled by position, so the values have to follow the member order of
      // Script_Reply_Clip_Brief. This path skips the sync, text and transition lookups of the full
      // record.
      Script_Reply_Clip_Brief b{c->handle, c->type, c->track, c->timeline_start,
                                script_clip_end(c)};
      script_write_value(out, &SCRIPT_TYPE_CLIP_BRIEF, &b);
    } else {
      script_write_clip(out, doc, c);
    }
  }
  out->push_back(']');
  return {};
}

Script_Error script_cmd_clip_get(Script_Context* ctx, const Script_Params& params,
                                 Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  script_write_clip(out, doc, clip);
  return {};
}

// Cuts one clip in two and replies with both parts. The position has to lie strictly inside, since
// a cut at the start or the end would leave one part with no length.
Script_Error script_cmd_clip_split(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  int64_t at = _param_int(params, "at_ns");
  // Judged here first: the split's own arithmetic assumes a time near the clip.
  bool inside = clip->timeline_start < at && at < script_clip_end(clip);
  Clip_Handle handle = clip->handle;
  // A position outside never reaches the split. The empty result then takes the same error path as
  // a split that was tried and made nothing.
  Clips_Split_Result cut = inside ? clips_split_at(doc, &handle, 1, at) : Clips_Split_Result{};
  Clip* right = cut.split ? clip_get(doc, cut.last) : nullptr;
  if (!right) {
    return script_error("bad_params",
                        "The parameter \"at_ns\" must be a position inside the clip");
  }
  script_checkpoint(ctx, "Clip(s) splitted");
  // The clip that was passed in is now the left part, and cut.last names the right one. Both
  // records are made after the cut, so they show the new lengths.
  Script_Reply_Clip_Split split{script_reply_clip_make(doc, clip),
                                script_reply_clip_make(doc, right)};
  script_write_value(out, &SCRIPT_TYPE_CLIP_SPLIT, &split);
  return {};
}

Script_Error script_cmd_clip_delete(Script_Context* ctx, const Script_Params& params,
                                    Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  // The clip pointer must not be used after this call. That is why the reply is a plain true and
  // not the clip.
  clip_delete(doc, clip->handle);
  script_checkpoint(ctx, "Clip(s) deleted");
  out->append("true");
  return {};
}

Script_Error script_cmd_clip_move(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  bool audio = clip->type == Clip_Type::audio;
  Track_Handle track = _new_track(doc, params, &e);
  // This has to be tested apart from the handle, because a 0 without an error means that the clip
  // stays on its track.
  if (e.failed) return e;
  if (track && !_track_in_list(doc, track, audio)) {
    return script_error("not_allowed",
                        "An audio clip needs an audio track, all other clips need a video track");
  }
  int64_t start = _clamp_position(_param_int(params, "to_ns"));
  // Audio may start between frames; everything else is placed on a frame start.
  if (!audio) start = script_snap_position(start, _rate(doc));
  // All refusals lie above this line, so a failed command leaves the clip where it was. Start and
  // track are both stored before overlaps are resolved, so that room is made at the new place.
  clip->timeline_start = start;
  if (track) clip->track = track;
  _resolve_overlaps_of(doc, clip);
  script_checkpoint(ctx, "Clip move");
  script_write_clip(out, doc, clip);
  return {};
}

// Moves several clips by one common shift, so the distances between them stay the same. The first
// loop checks all clips and measures the group without changing anything; a single locked or
// unsuitable clip refuses the whole move.
Script_Error script_cmd_clips_move(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  std::vector<Clip_Handle> clips;
  if ((e = script_clips_from_json(ctx, *params.find("clips"), &clips)).failed) return e;
  if (clips.empty()) return script_error("bad_params", "Give one clip or more");
  Track_Handle track = _new_track(doc, params, &e);
  if (e.failed) return e;

  // The limits are safe to use after the loop because an empty list was refused above, so
  // `earliest` has been replaced by a real start.
  int64_t earliest = UNLIMITED, latest = 0;
  const Clip* anchor = nullptr;
  for (Clip_Handle h : clips) {
    const Clip* c = clip_get(doc, h);
    if (clip_on_locked_track(doc, c)) {
      return script_error("not_allowed", "The track of a clip is locked");
    }
    bool audio = c->type == Clip_Type::audio;
    if (track && !_track_in_list(doc, track, audio)) {
      return script_error("not_allowed",
                          "Audio clips need an audio track, all other clips need a video track");
    }
    earliest = std::min(earliest, c->timeline_start);
    latest = std::max(latest, c->timeline_start);
    // The earliest clip that is not audio decides how the group snaps. A group of audio clips only
    // has no anchor and keeps the shift as given.
    if (!audio && (!anchor || c->timeline_start < anchor->timeline_start)) anchor = c;
  }

  // Bounded first so that no start plus shift can overflow.
  int64_t shift = std::clamp<int64_t>(_param_int(params, "shift_ns"), -2 * SCRIPT_TIME_MAX,
                                      2 * SCRIPT_TIME_MAX);
  if (anchor) {
    int64_t a = anchor->timeline_start;
    // Snaps the anchor's target and takes the difference as the shift for all. At rate 25, an
    // anchor at 50 ms with a shift of 100 ms aims at 150 ms, snaps to 160 ms, and the group moves
    // by 110 ms.
    shift = script_snap_position(i64_add_saturating(a, shift), _rate(doc)) - a;
  }
  // Keeps the last start within SCRIPT_TIME_MAX. The inner maximum matters when a clip already
  // starts beyond it: the forward move then becomes 0 and does not turn into a backward one.
  if (shift > 0) shift = std::min(shift, std::max<int64_t>(0, SCRIPT_TIME_MAX - latest));
  // Stops the whole group when its first clip reaches 0. With the earliest start at 2 s, a shift
  // of -5 s becomes -2 s.
  shift = std::max(shift, -earliest);

  // Every clip moves before any overlap is resolved. Otherwise a clip could be cut against a
  // neighbour in the group that has yet to leave its old place.
  for (Clip_Handle h : clips) {
    Clip* c = clip_get(doc, h);
    c->timeline_start += shift;
    if (track) c->track = track;
  }
  for (Clip_Handle h : clips) {
    // Looks each handle up again and skips dead ones, since resolving one clip may have affected
    // another in the list.
    if (const Clip* c = clip_get(doc, h)) _resolve_overlaps_of(doc, c);
  }
  script_checkpoint(ctx, "Clip move");
  _write_clip_list(out, doc, clips);
  return {};
}

// Moves the start, the end or both. Targets out of reach are not refused but limited, so scripts
// have to read the times that were really reached from the reply.
Script_Error script_cmd_clip_trim(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  bool has_start = _has_integer(params, "start_ns"), has_end = _has_integer(params, "end_ns");
  if (!has_start && !has_end) {
    return script_error("bad_params", "Give \"start_ns\", \"end_ns\", or both");
  }
  int64_t rate = _rate(doc);
  int64_t m = script_min_clip_length(rate);
  Trim_Room room = clip_trim_limits(doc, clip);
  bool audio = clip->type == Clip_Type::audio;

  if (has_start) {
    int64_t target = _clamp_position(_param_int(params, "start_ns"));
    if (!audio) target = script_snap_position(target, rate);
    int64_t start = clip->timeline_start, length = clip_length(clip);
    // A positive `d` shortens the clip from the front, a negative one extends it to the left.
    int64_t d = target - start;
    // Extending stops at time 0 or when the room before the clip is used up, whichever comes
    // first.
    d = std::max(d, -std::min(start, room.start_room));
    // Leaves at least the minimum length. For a clip at 10 s that is 4 s long, at rate 25, a
    // target of 20 s asks for 10 s but gets 3.96 s, which leaves one frame of 40 ms.
    d = std::min(d, length - m);
    // A clip already shorter than the minimum must not go before 0.
    d = std::max(d, -start);
    clip_trim_start_by(clip, d);
  }
  if (has_end) {
    int64_t target = _clamp_position(_param_int(params, "end_ns"));
    if (!audio) target = script_snap_position(target, rate);
    // Read again, because the start trim above may have changed both values.
    int64_t start = clip->timeline_start, length = clip_length(clip);
    int64_t wanted = std::max(target - start, m);
    // The room counts from the present length. With a length of 4 s, 1 s of room and a wanted
    // length of 6 s, the clip gets 5 s. An unlimited room is handled apart, so the wanted length
    // is taken as it is.
    int64_t fresh = room.end_room == TRIM_UNLIMITED ? wanted
                                                   : std::min(wanted, i64_add_saturating(length, room.end_room));
    // The sign is opposite to the growth: a positive amount shortens the end, and a length of 4 s
    // that becomes 5 s passes -1 s.
    clip_trim_end_by(clip, length - fresh);
  }
  _resolve_overlaps_of(doc, clip);
  script_checkpoint(ctx, "Clip trim");
  script_write_clip(out, doc, clip);
  return {};
}

Script_Error script_cmd_clip_set(Script_Context* ctx, const Script_Params& params,
                                 Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  bool audio = clip->type == Clip_Type::audio;
  if (!audio && clip->type != Clip_Type::video) {
    return script_error("not_allowed",
                        "Only a video clip or an audio clip has a speed, a direction, and a "
                        "source position");
  }
  auto speed_it = params.find("speed");
  auto reversed_it = params.find("reversed");
  bool has_speed = speed_it != params.end();
  bool has_reversed = reversed_it != params.end() && reversed_it->is_boolean();
  bool has_source = _has_integer(params, "source_begin_ns");
  if (!has_speed && !has_reversed && !has_source) {
    return script_error("bad_params", "Give \"speed\", \"reversed\", or \"source_begin_ns\"");
  }
  double speed = has_speed ? speed_it->get<double>() : 1.0;
  // Written as a negated comparison so that a NaN is refused too.
  if (!(speed > 0)) return script_error("bad_params", "The parameter \"speed\" must be more than 0");
  if (speed < SCRIPT_SPEED_MIN) {
    return script_error("bad_params", "The parameter \"speed\" must be 0.01 or more");
  }

  int64_t length = clip_length(clip);
  // The source time that the clip covers now. It has to be taken before the changes below, because
  // both the limit for the source begin and the new length are derived from it.
  double span = clip_speed(clip) * (double)length;
  if (has_source) {
    int64_t highest = SCRIPT_TIME_MAX;
    Media_Info info;
    if (doc->services.media_info && doc->services.media_info(doc->services.user, clip->src, &info)) {
      // The ceiling is applied before the multiplication from microseconds to nanoseconds, which
      // could overflow otherwise.
      int64_t duration = info.duration_us > UNLIMITED / 1000 ? UNLIMITED : info.duration_us * 1000;
      // The latest begin that keeps the covered span inside the media. With 10 s of media and a
      // span of 4 s it is 6 s; a span longer than the media gives 0. Without media information
      // only SCRIPT_TIME_MAX limits the begin.
      highest = std::clamp<int64_t>(i64_from_double((double)duration - span), 0, SCRIPT_TIME_MAX);
    }
    clip->track_begin_ts = std::clamp<int64_t>(_param_int(params, "source_begin_ns"), 0, highest);
    // Both ends shift together, so the clip keeps its length and its place on the timeline.
    clip->track_end_ts = clip->track_begin_ts + length;
  }
  if (has_speed) {
    int64_t rate = _rate(doc);
    // The source span stays fixed and the length follows the speed: 4 s of source at speed 2 take
    // 2 s on the timeline.
    int64_t n = i64_from_double(std::min(span / speed, (double)SCRIPT_TIME_MAX));
    int64_t start = clip->timeline_start;
    // Snaps the end and not the length, because a clip may start off the frame grid and its end
    // should still fall on a frame.
    if (!audio && rate >= 1) n = script_snap_position(i64_add_saturating(start, n), rate) - start;
    int64_t fresh = std::max(n, script_min_clip_length(rate));
    clip->track_end_ts = clip->track_begin_ts + fresh;
    // The speed is worked out again from the final length, so the clip still covers the same
    // source. A span of 1 s from start 0 at speed 3 and rate 25 gives 333 ms, snaps to 320 ms and
    // is stored as 3.125.
    double stored = span / (double)fresh;
    // Rounding can leave a value a hair away from normal speed. It is set to exactly 1 so that
    // comparisons with 1 hold.
    clip->speed = std::fabs(stored - 1.0) < 0.000001 ? 1.0f : (float)stored;
    // Only a new speed changes the timeline range. Slipping and reversing keep it, so they need no
    // overlap step.
    _resolve_overlaps_of(doc, clip);
  }
  if (has_reversed) clip->reversed = reversed_it->get<bool>();
  // One step covers all the changes of the call, named after the first that applies: speed, then
  // direction, then source position.
  script_checkpoint(ctx, has_speed      ? "Clip stretch"
                         : has_reversed ? TR_NOOP("Clip reverse toggled")
                                        : TR_NOOP("Clip slip"));
  script_write_clip(out, doc, clip);
  return {};
}
