// Clip creation, text, font and transition commands: clips from media, text
// and colour clips, the text and font of a text clip, the font list, and a
// clip's fades and ramps. Each edit goes through the same timeline
// operations the editor's actions use and stores one undo step.

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "lib/asset/asset.h"
#include "lib/hash/hash.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/scripting/commands_common.h"
#include "src/dynamic/scripting/commands_media.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/view.h"
#include "src/dynamic/translate.h"

namespace {

// Creates clips from media streams, text or colour, reads and edits the text and font of a text
// clip, lists and imports fonts, and sets or removes transitions. Clip creation from media plans
// every clip before it places one, and the text edit reads all its choices before it writes any,
// so a refused parameter leaves the document as it was. The name tables of the text settings serve
// both ways: enum_type describes them for replies, and script_enum_param looks parameters up in
// them. The font list has its own lock, so entries are copied out and used after the lock is
// released.
constexpr int64_t NEW_CLIP_LENGTH = 5'000'000'000;
// Used when a script gives no duration. script_cmd_transition_set still shortens it to the length
// of the clip.
constexpr int64_t DEFAULT_TRANSITION_NS = 1'500'000'000;

// In this and the following tables the position of a name is the value that is stored:
// script_cmd_text_set casts the found index straight to the enum or byte. Reordering a table would
// change the meaning of existing values.
const char* const CONTENT_NAMES[] = {"text", "timer"};
const char* const ALIGN_NAMES[] = {"start", "center", "end", "justify"};
const char* const VERTICAL_ALIGN_NAMES[] = {"start", "center", "end"};
const char* const DIRECTION_NAMES[] = {"automatic", "left_to_right", "right_to_left"};
const char* const BOX_MODE_NAMES[] = {"width_only", "width_and_height"};
const char* const TIMER_UNIT_NAMES[] = {"hours", "minutes", "seconds"};
const char* const TIMER_FRACTION_NAMES[] = {"none", "one_digit", "two_digits", "three_digits"};
// Has to follow the order of Transition_Kind, because _transition_params casts the index to that
// enum.
const char* const TRANSITION_NAMES[] = {"fade_in", "fade_out", "ramp_in", "ramp_out"};

// Builds the description of an enumeration from its name table. The count comes from the array
// type, so adding a name needs no second edit.
template <size_t N>
constexpr Script_Type enum_type(const char* name, const char* const (&values)[N]) {
  Script_Type t{};
  t.kind = Script_Type_Kind::enumeration;
  t.name = name;
  // Fixed at one byte, so these descriptions fit only members that are one byte wide.
  t.width = 1;
  t.values = values;
  t.value_count = (int64_t)N;
  return t;
}

const Script_Type CONTENT_TYPE = enum_type("Text_Content_Type", CONTENT_NAMES);
const Script_Type ALIGN_TYPE = enum_type("Align", ALIGN_NAMES);
const Script_Type VERTICAL_ALIGN_TYPE = enum_type("Vertical_Align", VERTICAL_ALIGN_NAMES);
const Script_Type DIRECTION_TYPE = enum_type("Direction", DIRECTION_NAMES);
const Script_Type BOX_MODE_TYPE = enum_type("Box_Mode", BOX_MODE_NAMES);
const Script_Type TIMER_UNIT_TYPE = enum_type("Timer_Unit", TIMER_UNIT_NAMES);
const Script_Type TIMER_FRACTION_TYPE = enum_type("Timer_Fraction", TIMER_FRACTION_NAMES);

// Describes the two floats that text_clip_measure fills in as the size of the text.
const Script_Type SIZE_TYPE{.kind = Script_Type_Kind::fixed_array,
                            .element = &SCRIPT_TYPE_F32,
                            .count = 2,
                            .element_size = sizeof(float)};

#define TEXT_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Text, name)}
// Thirteen entries, a number that SCRIPT_TYPE_TEXT repeats by hand. An entry added here stays out
// of the replies until that count is raised.
const Script_Field TEXT_FIELDS[] = {
    TEXT_FIELD(text, &SCRIPT_TYPE_STRING),
    TEXT_FIELD(content, &CONTENT_TYPE),
    TEXT_FIELD(align, &ALIGN_TYPE),
    TEXT_FIELD(vertical_align, &VERTICAL_ALIGN_TYPE),
    TEXT_FIELD(direction, &DIRECTION_TYPE),
    TEXT_FIELD(box_mode, &BOX_MODE_TYPE),
    TEXT_FIELD(font, &SCRIPT_TYPE_STRING),
    TEXT_FIELD(font_face, &SCRIPT_TYPE_STRING),
    TEXT_FIELD(timer_start_ns, &SCRIPT_TYPE_I64),
    TEXT_FIELD(timer_count_down, &SCRIPT_TYPE_BOOL),
    TEXT_FIELD(timer_largest_unit, &TIMER_UNIT_TYPE),
    TEXT_FIELD(timer_fraction, &TIMER_FRACTION_TYPE),
    TEXT_FIELD(size, &SIZE_TYPE),
};
#undef TEXT_FIELD

const Script_Field FONT_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Font, name)},
    {"faces", nullptr, &SCRIPT_TYPE_STRING_LIST, offsetof(Script_Reply_Font, faces)},
    {"imported", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Font, imported)},
};

}  // namespace

const Script_Type SCRIPT_TYPE_TEXT{.kind = Script_Type_Kind::record,
                                   .name = "Script_Reply_Text",
                                   .fields = TEXT_FIELDS,
                                   .field_count = 13};
const Script_Type SCRIPT_TYPE_FONT{.kind = Script_Type_Kind::record,
                                   .name = "Script_Reply_Font",
                                   .fields = FONT_FIELDS,
                                   .field_count = 3};
const Script_Type SCRIPT_TYPE_FONT_LIST =
    script_list_type<std::vector<Script_Reply_Font>>(&SCRIPT_TYPE_FONT);

namespace {

// Finds the track in the list of its kind. The index is stored through `position` only on success,
// and callers that need just the yes or no pass null.
bool _track_listed(const Timeline_Document* doc, Track_Handle track, bool video, int64_t* position) {
  const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
  int64_t count = std::clamp<int64_t>(video ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
  for (int64_t i = 0; i < count; i++) {
    if (list[i] != track) continue;
    if (position) *position = i;
    return true;
  }
  return false;
}

// A handle that does not resolve counts as not locked. _track_for_new_clip relies on this when it
// passes on a 0 from the track search.
bool _locked(const Timeline_Document* doc, Track_Handle track) {
  const Track* t = track_get(doc, track);
  return t && (t->flags & track_locked);
}

// Looks only at presence, whatever the type of the value.
bool _has_param(const Script_Params& params, const char* name) { return params.find(name) != params.end(); }

// One clip that script_cmd_clip_add intends to make. The whole list is built and checked before
// the document changes.
struct Planned_Clip {
  Clip_Type type;
  int32_t stream_index;
  bool video;
  int64_t position;  // in the video or audio track list
};

// The track of a new text or colour clip of NEW_CLIP_LENGTH at `start`.
Track_Handle _track_for_new_clip(Timeline_Document* doc, const Script_Params& params, int64_t start,
                                 Script_Error* error) {
  auto it = params.find("track");
  // A track that the script names is used or refused, never replaced by another one. Only without
  // the parameter does the search below choose a track.
  if (it != params.end()) {
    Track_Handle track = script_handle_from_json(*it);
    if (!track_get(doc, track)) {
      *error = script_error("not_found", "The track does not exist");
    } else if (!_track_listed(doc, track, true, nullptr)) {
      *error = script_error("not_allowed", "This clip needs a video track");
    } else if (_locked(doc, track)) {
      *error = script_error("not_allowed", "The track is locked");
    } else {
      return track;
    }
    return 0;
  }
  // A full clip pool is known before a track is made for nothing.
  if (doc->clips.free_count < 1) {
    *error = script_error("failed", "The project has no space for one more clip");
    return 0;
  }
  Track_Handle track = video_track_for_range(doc, start, NEW_CLIP_LENGTH);
  // A locked top track takes no clip: it counts as occupied, as for the action.
  if (_locked(doc, track)) track = track_create(doc, true);
  // Reached with 0 when no track was found or a new one could not be made. The last track of the
  // list is then the fallback if it is not locked, even though it may be occupied; _add_generated
  // resolves the overlap.
  if (!track && doc->video_track_count > 0) {
    Track_Handle top = doc->video_tracks[doc->video_track_count - 1];
    if (!_locked(doc, top)) track = top;
  }
  if (!track) *error = script_error("failed", "The project has no space for one more track");
  return track;
}

// Shared by the text and the colour command, which differ only in how the clip is set up and in
// the name of the undo step.
Script_Error _add_generated(Script_Context* ctx, const Script_Params& params, Script_Text* out, bool text) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  // A missing position means the start of the timeline. The rate needs no cap here, because
  // script_snap_position applies its own.
  int64_t start = script_snap_position(script_param_int(params, "at_ns").value_or(0), doc->sequence_timebase);
  Track_Handle track = _track_for_new_clip(doc, params, start, &e);
  if (!track) return e;
  // A text clip gets half of the master video size as its coordinates, so 960 and 540 for a 1920
  // by 1080 project.
  Clip* clip = text ? media_init_text_clip(doc, track, start, (float)doc->master_video_size_x * 0.5f,
                                           (float)doc->master_video_size_y * 0.5f)
                    : media_init_color_clip(doc, track, start);
  if (!clip) return script_error("failed", "The project has no space for one more clip");
  if (text) {
    // Without the parameter the clip keeps the text that its setup gave it.
    if (std::optional<std::string> s = script_param_string(params, "text")) clip_text_set(doc, clip, *s);
  }
  // Needed because a named track or the fallback track can have clips in this range already. The
  // new clip's own handle is passed along with its range.
  clip_resolve_overlaps(doc, track, clip->timeline_start, script_clip_end(clip), clip->handle);
  script_checkpoint(ctx, text ? "Add text clip" : TR_NOOP("Add color clip"));
  script_write_clip(out, doc, clip);
  return {};
}

// Null always comes with an error, either from the lookup or because the clip is of another type.
Clip* _text_clip_param(Timeline_Document* doc, const Script_Params& params, Script_Error* error) {
  Clip* clip = script_clip_param(doc, params, "clip", error);
  if (clip && clip->type != Clip_Type::text) {
    *error = script_error("not_allowed", "The clip is not a text clip");
    return nullptr;
  }
  return clip;
}

// A copy of the font list entry that `match` picks (the last one); false when none.
template <typename Match>
bool _font_entry(Script_Context* ctx, Match match, Font_List_Entry* out) {
  Font_List* list = &ctx->app->font_list;
  // Held for the whole search, so `match` must not take this lock itself. The entry is copied
  // because a pointer into the list could become invalid once the lock is gone.
  std::lock_guard<std::mutex> hold(list->lock);
  bool found = false;
  for (const Font_List_Entry& entry : list->entries) {
    if (!match(entry)) continue;
    *out = entry;
    found = true;
  }
  return found;
}

}  // namespace

// Collects the text settings of a clip. The time `t` matters only for the measured size; all other
// members come from the clip as it is stored.
Script_Reply_Text script_reply_text_make(Script_Context* ctx, Timeline_Document* doc, const Clip* clip, int64_t t) {
  Script_Reply_Text r{};
  r.text = clip_text_get(doc, clip);
  r.content = clip->content_type;
  r.align = clip->text_align;
  r.vertical_align = clip->text_vertical_align;
  r.direction = clip->text_direction;
  r.box_mode = clip->text_box_mode;
  Font_List_Entry entry;
  // In a text clip `src` holds the hash of the font. If the list has no such font, both the font
  // and the face stay empty in the reply.
  if (_font_entry(ctx, [&](const Font_List_Entry& e) { return e.hash == clip->src; }, &entry)) {
    r.font = entry.name;
    // In a text clip stream_index is the place of the face in the font's list. A value of -1 means
    // that no face was chosen, and the upper test covers a font whose list is shorter than the
    // stored index.
    if (clip->stream_index >= 0 && (size_t)clip->stream_index < entry.faces.size()) {
      r.font_face = entry.faces[(size_t)clip->stream_index];
    }
  }
  r.timer_start_ns = clip->timer_start_ns;
  r.timer_count_down = clip->timer_count_down;
  r.timer_largest_unit = clip->timer_largest_unit;
  r.timer_fraction = clip->timer_fraction;
  // Kept in a named variable because the measuring context gets its address.
  Document_View view = document_view(doc);
  text_clip_measure(app_text_clip_context(ctx->app, &view), clip, t, r.size);
  return r;
}

Script_Error script_cmd_clip_add(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Asset_Hash hash = 0;
  if (!script_media_from_params(ctx, params, "media", &hash, &e)) return e;
  const Media_File* media = script_media_get(ctx, hash);
  // The state is read before any stream data. Acquire order, paired with a release store on the
  // loading side, makes sure that the stream data is visible once the state says loaded.
  Media_Load_State state = media->load_state.load(std::memory_order_acquire);
  if (state != Media_Load_State::success && state != Media_Load_State::done) {
    return script_error("not_ready", "The media is not loaded. media.get returns the load state");
  }
  std::optional<int64_t> stream_index = script_param_int(params, "stream_index");
  bool has_track = _has_param(params, "track");
  // One track can take only one kind of stream, so the script has to say which stream is meant.
  if (has_track && !stream_index) {
    return script_error("bad_params", "The parameter \"track\" needs the parameter \"stream_index\"");
  }
  Track_Handle given = has_track ? script_handle_from_json(*params.find("track")) : 0;

  std::vector<Planned_Clip> plan;
  // Count the rows used so far, one counter for each kind. A file with one video and two audio
  // streams gets video row 0 and audio rows 0 and 1.
  int64_t counters[2] = {0, 0};  // video, audio
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& s = media->streams[i];
    // Compares the stream's own index and not its place in the array, as the two may differ.
    if (stream_index && s.index != *stream_index) continue;
    Clip_Type type;
    // Streams that have no matching clip type are passed over and take up no row.
    if (!media_stream_clip_type(s.kind, &type)) continue;
    bool video = type != Clip_Type::audio;
    int64_t position = counters[video ? 0 : 1];
    if (has_track) {
      if (!track_get(doc, given)) return script_error("not_found", "The track does not exist");
      // Besides checking the kind, this replaces the counted row with the row of the given track.
      if (!_track_listed(doc, given, video, &position)) {
        return script_error("not_allowed",
                            "An audio stream needs an audio track, all other streams need a video track");
      }
    }
    const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
    int64_t count = video ? doc->video_track_count : doc->audio_track_count;
    // A row beyond the present tracks has no lock to check. A lock on any row that exists refuses
    // the whole command, so the streams of one file are not placed in part.
    if (position < count && _locked(doc, list[position])) {
      return script_error("not_allowed", "The track is locked");
    }
    counters[video ? 0 : 1]++;
    plan.push_back({type, s.index, video, position});
  }
  if (plan.empty()) return script_error("not_found", "The media has no stream with this index");

  // The position is limited to the valid range but not snapped to a frame here.
  int64_t start = std::clamp<int64_t>(script_param_int(params, "at_ns").value_or(0), 0, SCRIPT_TIME_MAX);
  std::vector<Media_Place_Stream> streams;
  for (const Planned_Clip& p : plan) streams.push_back({p.type, p.stream_index});
  // Without a track the rows start at the top of each list; a track names
  // the row of the one stream.
  int64_t row = plan[0].position;
  std::vector<Clip_Handle> made =
      media_place_streams(doc, hash, streams.data(), (int64_t)streams.size(), row, row, start);
  if (made.empty()) return script_error("failed", "The project has no space for the clip");
  script_checkpoint(ctx, "Media placed");
  out->push_back('[');
  for (size_t i = 0; i < made.size(); i++) {
    if (i) out->push_back(',');
    script_write_clip(out, doc, clip_get(doc, made[i]));
  }
  out->push_back(']');
  return {};
}

Script_Error script_cmd_clip_add_text(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  return _add_generated(ctx, params, out, true);
}

Script_Error script_cmd_clip_add_color(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  return _add_generated(ctx, params, out, false);
}

// Only reads, so a locked track is no obstacle.
Script_Error script_cmd_text_get(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = _text_clip_param(doc, params, &e);
  if (!clip) return e;
  // The time defaults to the start of the clip. It is limited to the valid timeline range but may
  // lie outside the clip.
  int64_t t = script_param_int(params, "at_ns").value_or(clip->timeline_start);
  Script_Reply_Text r = script_reply_text_make(ctx, doc, clip, std::clamp<int64_t>(t, 0, SCRIPT_TIME_MAX));
  script_write_value(out, &SCRIPT_TYPE_TEXT, &r);
  return {};
}

// Works in two halves. The first resolves every choice and the font into local variables and can
// fail; the second writes to the clip and has no error return, so an unknown name never leaves a
// half-changed clip.
Script_Error script_cmd_text_set(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = _text_clip_param(doc, params, &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;

  // The clip's present value goes in as the fallback, so an absent parameter changes nothing. The
  // returned number alone does not show a failure, hence the test of `e` after each call.
  int64_t align = script_enum_param(params, "align", ALIGN_NAMES, clip->text_align, &e);
  if (e.failed) return e;
  int64_t vertical = script_enum_param(params, "vertical_align", VERTICAL_ALIGN_NAMES, clip->text_vertical_align, &e);
  if (e.failed) return e;
  int64_t direction = script_enum_param(params, "direction", DIRECTION_NAMES, clip->text_direction, &e);
  if (e.failed) return e;
  int64_t box = script_enum_param(params, "box_mode", BOX_MODE_NAMES, clip->text_box_mode, &e);
  if (e.failed) return e;
  int64_t content = script_enum_param(params, "content", CONTENT_NAMES, (int64_t)clip->content_type, &e);
  if (e.failed) return e;
  int64_t unit = script_enum_param(params, "timer_largest_unit", TIMER_UNIT_NAMES, (int64_t)clip->timer_largest_unit, &e);
  if (e.failed) return e;
  int64_t fraction = script_enum_param(params, "timer_fraction", TIMER_FRACTION_NAMES, (int64_t)clip->timer_fraction, &e);
  if (e.failed) return e;

  std::optional<std::string> font = script_param_string(params, "font");
  Font_List_Entry entry;
  bool has_entry = false;
  // Starts from the present face, which stays if the script gives neither a font nor a face.
  int32_t face = clip->stream_index;
  if (font) {
    has_entry = _font_entry(ctx, [&](const Font_List_Entry& f) { return f.name == *font; }, &entry);
    if (!has_entry) {
      Script_Text message = "No font has the name ";
      script_append_quoted(&message, *font);
      message.append(". fonts.list returns the names");
      return script_error("not_found", std::move(message));
    }
    // The old index belongs to the face list of the old font, so a new font starts without a
    // chosen face.
    face = -1;
  } else {
    // The font stays, but its entry is still needed to look up a face name given on its own.
    has_entry = _font_entry(ctx, [&](const Font_List_Entry& f) { return f.hash == clip->src; }, &entry);
  }
  if (std::optional<std::string> name = script_param_string(params, "font_face")) {
    if (name->empty()) {
      // An empty name clears the choice of a face.
      face = -1;
    } else {
      // Without an entry there are no faces to search, and the test below reports the name as
      // unknown.
      auto it = has_entry ? std::find(entry.faces.begin(), entry.faces.end(), *name) : entry.faces.end();
      if (!has_entry || it == entry.faces.end()) {
        Script_Text message = "The font has no face with the name ";
        script_append_quoted(&message, *name);
        return script_error("not_found", std::move(message));
      }
      // The index in the face list is stored, and script_reply_text_make uses the same list to
      // turn it back into the name.
      face = (int32_t)(it - entry.faces.begin());
    }
  }

  if (font) {
    // A font the registry holds already is not loaded a second time.
    Asset_Cache* registry = ctx->app->asset_registry;
    // Either way `src` ends up as a registry hash: the entry's own one if it is registered, or the
    // one that loading returns.
    clip->src = asset_is_font(registry, entry.hash) ? entry.hash
                                                    : asset_load_with_hash(registry, entry.path, {}, false);
  }
  clip->stream_index = face;
  clip->text_align = (uint8_t)align;
  clip->text_vertical_align = (uint8_t)vertical;
  clip->text_direction = (uint8_t)direction;
  clip->text_box_mode = (uint8_t)box;
  // Runs once font, face, alignment, direction and box mode are in the clip, so it sees the new
  // values. Content, timer and text are set afterwards and are not yet updated at this point.
  text_style_capture_from_clip(doc, clip);
  clip->content_type = (Text_Content_Type)content;
  clip->timer_largest_unit = (Timer_Unit)unit;
  clip->timer_fraction = (Timer_Fraction)fraction;
  if (std::optional<std::string> text = script_param_string(params, "text")) clip_text_set(doc, clip, *text);
  if (std::optional<int64_t> t = script_param_int(params, "timer_start_ns")) {
    clip->timer_start_ns = std::clamp<int64_t>(*t, 0, SCRIPT_TIME_MAX);
  }
  if (std::optional<bool> down = script_param_bool(params, "timer_count_down")) clip->timer_count_down = *down;
  // One undo step covers all the settings of the call.
  script_checkpoint(ctx, "Edit text clip");
  // Built from the clip after the edit and measured at its start, so the script sees the resulting
  // size.
  Script_Reply_Text r = script_reply_text_make(ctx, doc, clip, clip->timeline_start);
  script_write_value(out, &SCRIPT_TYPE_TEXT, &r);
  return {};
}

// Copies the names under the lock and writes the reply after the inner block has released it, so
// other users of the list do not wait for the writing.
Script_Error script_cmd_fonts_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  std::vector<Script_Reply_Font> fonts;
  {
    Font_List* list = &ctx->app->font_list;
    std::lock_guard<std::mutex> hold(list->lock);
    for (const Font_List_Entry& entry : list->entries) fonts.push_back({entry.name, entry.faces, entry.imported});
  }
  script_write_value(out, &SCRIPT_TYPE_FONT_LIST, &fonts);
  return {};
}

Script_Error script_cmd_font_import(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  std::string path = script_param_string(params, "path").value_or("");
  char resolved[PATH_MAX];
  struct stat st{};
  // realpath follows links and gives one absolute path for every spelling of the same file. It
  // fails for a missing file, and the regular-file test refuses folders and devices. An absent
  // parameter becomes an empty path and ends here as well.
  if (path.empty() || !realpath(path.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
    return script_error("not_found", "The file does not exist");
  }
  // Judges the resolved path, so a link is measured by the file it leads to.
  if (!asset_is_font_path(resolved)) return script_error("not_allowed", "The file is not a font");
  Asset_Cache* registry = ctx->app->asset_registry;
  // A font the registry holds already is listed, not loaded a second time.
  Asset_Hash hash = hash_fnv1a64(resolved);
  // The hash is taken from the resolved path, so importing the same file through another spelling
  // finds the font that is registered already.
  if (!asset_is_font(registry, hash)) hash = asset_load_with_hash(registry, resolved, {}, false);
  if (!hash) return script_error("failed", "Tarno cannot use this file as a font");
  // An undo step is stored only if media_list_add reports a change. The reply is true in both
  // cases, so a script may repeat an import.
  if (media_list_add(&ctx->app->project.document, hash, 0)) script_checkpoint(ctx, "Media imported");
  out->append("true");
  return {};
}

namespace {

// The checks that setting and deleting a transition share. A returned clip also proves that a
// project is open, so the callers read ctx->project->timeline without another test.
Clip* _transition_params(Script_Context* ctx, const Script_Params& params, Transition_Kind* kind, Script_Error* e) {
  Timeline_Document* doc = script_timeline(ctx, e);
  if (!doc) return nullptr;
  Clip* clip = script_clip_param(doc, params, "clip", e);
  if (!clip) return nullptr;
  if ((*e = script_clip_lock_check(doc, clip)).failed) return nullptr;
  // No current value: the kind is required, so an absent one cannot pass.
  *kind = (Transition_Kind)script_enum_param(params, "kind", TRANSITION_NAMES, 0, e);
  if (e->failed) return nullptr;
  bool ramp = *kind == Transition_Kind::ramp_in || *kind == Transition_Kind::ramp_out;
  // Refuses when exactly one side is about audio. A fade_in on an audio clip gives false against
  // true and fails; a ramp_in on the same clip gives true on both sides and passes.
  if (ramp != (clip->type == Clip_Type::audio)) {
    *e = script_error("not_allowed",
                      "An audio clip has \"ramp_in\" and \"ramp_out\". All other clips have \"fade_in\" and "
                      "\"fade_out\"");
    return nullptr;
  }
  return clip;
}

// Setting uses this after the change to learn whether it worked, deleting uses it before the
// change to report a missing transition.
bool _has_transition(const Timeline_Document* doc, const Clip* clip, Transition_Kind kind) {
  int64_t n = std::clamp<int64_t>(clip->transition_count, 0, CLIP_MAX_TRANSITIONS);
  for (int64_t i = 0; i < n; i++) {
    const Transition* t = transition_get(doc, clip->transitions[i]);
    // Handles that no longer resolve are skipped, so a stale entry does not count as a transition.
    if (t && t->kind == kind) return true;
  }
  return false;
}

}  // namespace

Script_Error script_cmd_transition_set(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Transition_Kind kind{};
  Clip* clip = _transition_params(ctx, params, &kind, &e);
  if (!clip) return e;
  Timeline_Document* doc = ctx->project->timeline;
  int64_t duration = script_param_int(params, "duration_ns").value_or(DEFAULT_TRANSITION_NS);
  // A transition cannot be longer than its clip: the default of 1.5 s on a clip of 1 s becomes 1
  // s. The inner maximum keeps the upper bound from falling below 0, which std::clamp does not
  // allow.
  duration = std::clamp<int64_t>(duration, 0, std::max<int64_t>(clip_length(clip), 0));
  transition_add(doc, clip, kind, duration, true);
  // The outcome is judged by looking at the clip, not by a result of the call. If no transition of
  // this kind is there now, none could be added.
  if (!_has_transition(doc, clip, kind)) {
    return script_error("failed", "The project has no space for one more transition");
  }
  script_write_clip(out, doc, clip);
  return {};
}

Script_Error script_cmd_transition_delete(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Transition_Kind kind{};
  Clip* clip = _transition_params(ctx, params, &kind, &e);
  if (!clip) return e;
  Timeline_Document* doc = ctx->project->timeline;
  // Checked first so that the script gets an error when there is nothing to remove.
  if (!_has_transition(doc, clip, kind)) return script_error("not_found", "The clip has no transition of this kind");
  transition_remove(doc, clip, kind, true);
  script_write_clip(out, doc, clip);
  return {};
}
