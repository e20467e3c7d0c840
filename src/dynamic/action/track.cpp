// Tracks, media bins, clip effects, transitions and keyframes, and the copy
// and paste dispatch by what the clipboard holds.

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "src/dynamic/action/action.h"
#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/timeline/track_edit.h"
#include "src/dynamic/translate.h"

namespace {

// Implements the bodies behind the track, bin, effect, transition, keyframe and copy/paste
// actions, which `action_bodies_track` installs in a table indexed by `Action_Type`. A body
// resolves its target from `Action_Params` or from the track cursor, the selection or the focused
// item, and returns without an edit when nothing valid is found. It then changes the timeline or
// project document, and most bodies close with one `action_checkpoint` for the whole edit. Handles
// and indices from a payload or the clipboard are checked before use, and clips on locked tracks
// are filtered out before effect, transition and keyframe edits. Paste bodies read the shared
// clipboard buffer inside a `Clipboard_Lock` scope.
constexpr int64_t TRANSITION_DEFAULT_NS = 1500000000;

Timeline_Document* _timeline(App_State* app) { return app->project.timeline; }

// The current section's list with its count, and the cursor's index in it.
struct Cursor_Place {
  // The pointers lead into the document and the editor state: writing `*index` moves the real
  // cursor, and `*count` already shows the new length after a track is inserted.
  Track_Handle* list;
  int64_t* count;
  int64_t* index;
  bool video;
};

// Section 0 is video and 1 is audio; any other stored value is reset to 0 in the editor state
// itself. Each section keeps its own index. The index is not checked against the count here, so
// callers must do that before using it on `list`.
Cursor_Place _cursor_place(App_State* app) {
  Timeline_Document* t = _timeline(app);
  Track_Cursor* c = &app->editor.track_cursor;
  if (c->section != 0 && c->section != 1) c->section = 0;
  bool video = c->section == 0;
  return {video ? t->video_tracks : t->audio_tracks, video ? &t->video_track_count : &t->audio_track_count,
          &c->index[c->section], video};
}

// Null when the cursor lies outside its list, which includes every index into an empty list.
Track* _cursor_track(App_State* app) {
  Cursor_Place p = _cursor_place(app);
  if (*p.index < 0 || *p.index >= *p.count) return nullptr;
  return track_get(_timeline(app), p.list[*p.index]);
}

// up: toward the top of the timeline (higher video index, lower audio index).
void _track_swizzle(App_State* app, bool up) {
  Cursor_Place p = _cursor_place(app);
  int64_t from = *p.index;
  // The two lists run in opposite directions on screen, so the step depends on both flags: video
  // up is +1, video down -1, audio up -1, audio down +1. With the cursor on video track 2, up
  // moves the track to index 3; on audio track 2 it moves to 1.
  int64_t to = from + ((up == p.video) ? 1 : -1);
  // A track already at the end of its list stays put, and no checkpoint is made. The cursor
  // follows only a move that was carried out.
  if (from < 0 || from >= *p.count || to < 0 || to >= *p.count) return;
  track_move(_timeline(app), p.video, from, to);
  *p.index = to;
  action_checkpoint(app, true, "Track reordered");
}

void _insert_track(App_State* app) {
  Timeline_Document* t = _timeline(app);
  Cursor_Place p = _cursor_place(app);
  // after the cursor's track in its list, or first in an empty list
  int64_t at = std::min(std::max(*p.index, (int64_t)0), std::max(*p.count - 1, (int64_t)0)) + 1;
  // The cursor index is first pulled into the list, then 1 is added. Index 2 of 5 gives 3, index 9
  // of 3 gives 3 (append), and -1 gives 1. An empty list gives 0 + 1 = 1, which this line brings
  // back to 0.
  at = std::min(at, *p.count);
  if (!track_insert(t, p.video, at)) return;
  *p.index = at;
  action_checkpoint(app, true, "Track inserted");
  action_status(app, tr("Track inserted"));
}

// Shared by the lock, mute and solo actions, which differ only in the flag bit. Without a track
// under the cursor nothing happens. No checkpoint is made here.
void _track_toggle_flag(App_State* app, uint32_t flag) {
  if (Track* track = _cursor_track(app)) track_flag_toggle(_timeline(app), track->handle, flag);
}

bool _listed(const Track_Handle* list, int64_t count, Track_Handle h) {
  return std::find(list, list + count, h) != list + count;
}

// Deletes an empty track at once, but for a track that holds clips only opens the confirmation
// popup. Locked tracks, handles in neither section list and the last track of a section are
// refused, so a section never drops to zero tracks through this path.
void _delete_track(App_State* app, const Action_Params& params) {
  if (params.tag != Action_Params_Tag::track) return;
  Timeline_Document* t = _timeline(app);
  Track_Handle h = params.track;
  Track* track = track_get(t, h);
  if (!track || (track->flags & track_locked)) return;
  bool video = _listed(t->video_tracks, t->video_track_count, h);
  bool audio = _listed(t->audio_tracks, t->audio_track_count, h);
  if (!video && !audio) return;
  if ((video ? t->video_track_count : t->audio_track_count) <= 1) return;
  // The emptiness test reads the clip time index, not the clips, so the index has to be brought up
  // to date first; a stale list could make a filled track look empty.
  clip_time_index_sync(t);
  Clip_Time_Index_Reader reader = clip_time_index_read_begin(&t->time_index);
  // The result is copied into a local because the reader's buffer may be used only between the
  // begin and end calls.
  bool empty = reader.buffer->lists[handle_index(h)].count == 0;
  clip_time_index_read_end(&t->time_index, reader);
  if (empty) {
    track_delete(t, h);
    return;
  }
  // The popup asks before the clips go with the track.
  app->open_popup = (int64_t)Popup_Kind::delete_track;
  // The popup gets its target through this handle, as the action's parameters do not outlive the
  // call.
  app->editor.popup_track = h;
}

// Bins.

void _bin_create_from_selection(App_State* app) {
  Project_Document* d = &app->project.document;
  Media_Selection* sel = &app->editor.media_selection;
  // The new bin sits where the first selected media file was.
  Bin_ID parent = 0;
  // Takes the first match in `active_media` order, not in the order of selection. If no active
  // media is selected, `parent` stays 0 and the bin is still created, just without contents.
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (!media_selection_has(sel, d->active_media[i].hash)) continue;
    parent = d->active_media[i].bin;
    break;
  }
  // The bin must exist before media are moved, since they store its ID. An ID of 0 means creation
  // failed, and then no media item has been touched.
  Bin_ID id = bin_create(d, parent, tr("Bin"));
  if (id == 0) return;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Active_Media& m = d->active_media[i];
    if (media_selection_has(sel, m.hash)) m.bin = id;
  }
  // Puts the new bin straight into renaming, so the placeholder title can be replaced.
  sel->bin_renaming = id;
  action_checkpoint(app, true, "Bin created");
}

// A payload naming a bin that no longer exists yields an empty list; it does not fall back to the
// selection, which could hit bins the caller did not mean.
std::vector<Bin_ID> _bin_targets(App_State* app, const Action_Params& params) {
  if (params.tag == Action_Params_Tag::bin) {
    if (bin_find(&app->project.document, params.bin)) return {params.bin};
    return {};
  }
  return action_bin_targets(app, params);
}

void _bin_rename(App_State* app, const Action_Params& params) {
  std::vector<Bin_ID> targets = _bin_targets(app, params);
  // Only one bin can be renamed at a time, so zero or several targets leave the renaming state as
  // it was.
  if (targets.size() == 1) app->editor.media_selection.bin_renaming = targets[0];
}

void _bin_dissolve(App_State* app, const Action_Params& params) {
  Project_Document* d = &app->project.document;
  Media_Selection* sel = &app->editor.media_selection;
  bool any = false;
  for (Bin_ID id : _bin_targets(app, params)) {
    const Media_Bin* bin = bin_find(d, id);
    if (!bin) continue;
    // Read before `bin_dissolve`, because `bin` must not be used once the bin is gone.
    Bin_ID parent = bin->parent;
    bin_dissolve(d, id);
    // The media panel must not keep pointing at a bin that is gone.
    std::erase(sel->bins, id);
    if (sel->bin_renaming == id) sel->bin_renaming = 0;
    // A panel showing the dissolved bin steps out to its parent. If that parent is a later target,
    // the same line moves the panel one level further up.
    if (sel->current_bin == id) sel->current_bin = parent;
    any = true;
  }
  if (any) action_checkpoint(app, true, "Bin dissolved");
}

// Effects.

std::vector<Clip*> _selected_clips(Timeline_Document* t) {
  std::vector<Clip*> out;
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip* c = &t->clips.records[i];
    if (clip_is_selected(t, c)) out.push_back(c);
  }
  return out;
}

// Clips on locked tracks are never edited: the live clip of `h`, or null.
Clip* _editable_clip(Timeline_Document* t, Clip_Handle h) {
  Clip* c = clip_get(t, h);
  return c && !clip_on_locked_track(t, c) ? c : nullptr;
}

// Whether `effect` is one of the clip's own: a payload may pair a clip with
// another clip's effect.
bool _owns(const Clip* clip, Effect_Handle effect) {
  return std::find(clip->effects, clip->effects + clip->effect_count, effect) != clip->effects + clip->effect_count;
}

std::vector<Clip*> _selected_editable_clips(Timeline_Document* t) {
  std::vector<Clip*> out = _selected_clips(t);
  std::erase_if(out, [t](const Clip* c) { return clip_on_locked_track(t, c); });
  return out;
}

// A payload that already names the targets is taken as it is; a count from
// outside (a script) is kept inside the list.
Effect_Targets _effect_targets(App_State* app, const Action_Params& params) {
  Effect_Targets targets = params.tag == Action_Params_Tag::effect_targets ? params.effect_targets
                                                                           : action_effect_targets(app, params);
  // The clamp keeps `effects + count` inside the fixed array for later searches and copies; a
  // negative count becomes 0, meaning no effects.
  targets.count = std::clamp(targets.count, (int64_t)0, ACTION_EFFECT_TARGETS_MAX);
  return targets;
}

// Payloads without a buffer number mean buffer 0. The number is returned unchecked, so `_copy` and
// `_paste` test its range before use.
int64_t _buffer_index(const Action_Params& params) {
  return params.tag == Action_Params_Tag::clipboard_buffer ? params.clipboard_buffer : 0;
}

// Buffer 0 is shared with the system pasteboard's provider.
struct Clipboard_Lock {
  Timeline_Document* t;
  // The lock hook is optional: without one, construction and destruction do nothing. Because the
  // destructor releases, an early return inside the scope cannot leave the clipboard locked.
  explicit Clipboard_Lock(Timeline_Document* doc) : t(doc) {
    if (t->services.clipboard_lock) t->services.clipboard_lock(t->services.user, true);
  }
  ~Clipboard_Lock() {
    if (t->services.clipboard_lock) t->services.clipboard_lock(t->services.user, false);
  }
};

void _copy_effects(App_State* app, const Action_Params& params, Clipboard_Kind kind) {
  Timeline_Document* t = _timeline(app);
  Clipboard_Buffer* buffer = clipboard_buffer_get(app, 0);
  if (!buffer) return;
  Effect_Targets targets = _effect_targets(app, params);
  Clip* clip = targets.count > 0 ? clip_get(t, targets.clip) : nullptr;
  // Copying whole effects has a fallback when no effect is named: the payload's clip, or else the
  // first selected clip in slot order, with all its effects up to the target limit. Copying
  // parameters has none and ends at the null check below.
  if (!clip && kind == Clipboard_Kind::effects) {
    if (params.tag == Action_Params_Tag::clip) {
      clip = clip_get(t, params.clip);
    } else {
      std::vector<Clip*> selected = _selected_clips(t);
      clip = selected.empty() ? nullptr : selected[0];
    }
    if (!clip) return;
    targets.count = std::min(clip->effect_count, ACTION_EFFECT_TARGETS_MAX);
    std::copy(clip->effects, clip->effects + targets.count, targets.effects);
  }
  if (!clip) return;
  effects_copy_to_clipboard(t, clip, targets.effects, targets.count, buffer, 0, kind);
}

// Keyframe focus refers to its effect by handle. Once that handle no longer resolves, the focus is
// cleared so that nothing later follows it to a missing effect.
void _focus_drop_dead_keyframe(Timeline_Document* t) {
  if (t->focused.tag == Selected_Item_Tag::keyframe && !effect_get(t, t->focused.keyframe.effect)) {
    t->focused = {};
  }
}

void _paste_effects(App_State* app, const Action_Params& params, bool with_keyframes) {
  Timeline_Document* t = _timeline(app);
  Clipboard_Buffer* buffer = clipboard_buffer_get(app, 0);
  if (!buffer) return;
  std::vector<Clip*> clips;
  // An effect-target payload restricts the paste to that one clip. If the clip is dead or on a
  // locked track the list stays empty; the selection is not used in its place.
  bool one = params.tag == Action_Params_Tag::effect_targets;
  if (one) {
    if (Clip* c = _editable_clip(t, params.effect_targets.clip)) clips.push_back(c);
  } else {
    clips = _selected_editable_clips(t);
  }
  int64_t pasted = 0;
  bool limited = false;
  {
    // One lock spans the whole loop, so every clip receives the same clipboard contents even if
    // another thread wants to refill the buffer.
    Clipboard_Lock lock(t);
    for (Clip* c : clips) {
      Effects_Paste_Result r = effects_paste_from_clipboard(t, c, buffer, with_keyframes);
      pasted += r.pasted;
      limited |= r.limited;
    }
  }
  // Checked before the checkpoint, so a paste that added nothing leaves no undo step.
  if (pasted == 0) return;
  _focus_drop_dead_keyframe(t);
  action_checkpoint(app, true, "Effects pasted");
  // A limit message of the paste stays visible.
  if (limited) return;
  if (one) action_status(app, tr("Effects pasted"));
  else action_status(app, tr_format("Effects pasted to %v clip(s)", pasted).c_str());
}

void _paste_effect_parameters(App_State* app, const Action_Params& params, Action_Type type,
                              bool with_keyframes) {
  // The exact action type is passed in, so availability is judged for the variant being run, with
  // or without keyframes.
  if (!action_is_available(app, type, params)) return;
  Timeline_Document* t = _timeline(app);
  Clipboard_Buffer* buffer = clipboard_buffer_get(app, 0);
  Effect_Targets targets = _effect_targets(app, params);
  Clip* clip = _editable_clip(t, targets.clip);
  Effect* effect = nullptr;
  // Only the first target receives the parameters, and only if it belongs to the named clip.
  // Otherwise the overwrite would combine one clip with another clip's effect.
  if (clip && targets.count > 0 && _owns(clip, targets.effects[0])) effect = effect_get(t, targets.effects[0]);
  if (!buffer || !clip || !effect) return;
  {
    Clipboard_Lock lock(t);
    // Parameters of one kind only fit an effect of that kind.
    if (buffer->kind != Clipboard_Kind::effect_parameters || buffer->effect_count < 1 ||
        buffer->effects[0].params.kind != effect->params.kind) {
      return;
    }
    effect_overwrite_from_clipboard(effect, &buffer->effects[0], clip, with_keyframes);
  }
  // The overwrite may replace the effect's keyframes, so a focused keyframe index might name a
  // different one or none. Focus falls back to the clip that owns the effect.
  if (t->focused.tag == Selected_Item_Tag::keyframe && t->focused.keyframe.effect == effect->handle) {
    t->focused = {};
    t->focused.tag = Selected_Item_Tag::clip;
    t->focused.clip = clip->handle;
  }
  action_checkpoint(app, true, "Effect parameters pasted");
  action_status(app, tr("Effect parameters pasted"));
}

bool _targeted(const Effect_Targets& targets, Effect_Handle h) {
  return std::find(targets.effects, targets.effects + targets.count, h) != targets.effects + targets.count;
}

void _duplicate_effects(App_State* app, const Action_Params& params) {
  Timeline_Document* t = _timeline(app);
  Effect_Targets targets = _effect_targets(app, params);
  Clip* clip = _editable_clip(t, targets.clip);
  if (!clip) return;
  int64_t duplicated = 0;
  // Runs from the back so that an inserted copy shifts only entries already visited, and no copy
  // gets duplicated itself. With [A, B, C] and targets A and C, the list becomes [A, B, C, C'] and
  // then [A, A', B, C, C'].
  for (int64_t i = clip->effect_count - 1; i >= 0; i--) {
    const Effect* e = effect_get(t, clip->effects[i]);
    if (!e || !_targeted(targets, e->handle)) continue;
    const Effect_Schema* s = effect_schema(e->params.kind);
    // Kinds flagged singular are passed over, as are kinds without a schema; other targets are
    // still duplicated.
    if (!s || (s->flags & effect_schema_singular)) continue;
    // Reaching either limit stops the loop but does not undo earlier copies; the checkpoint after
    // the loop still covers those.
    if (clip->effect_count >= CLIP_MAX_EFFECTS) {
      action_status(app, tr_format("Effect limit reached (%v per clip)", CLIP_MAX_EFFECTS).c_str());
      break;
    }
    if (!effect_copy_to_clip(t, e, clip)) {
      action_status(app, tr_format("Effect limit reached (%v total)", EFFECT_POOL_SIZE).c_str());
      break;
    }
    // The copy was appended; it belongs right after its original.
    std::rotate(clip->effects + i + 1, clip->effects + clip->effect_count - 1, clip->effects + clip->effect_count);
    duplicated++;
  }
  if (duplicated == 1) action_checkpoint(app, true, "Effect duplicated");
  else if (duplicated > 1) action_checkpoint(app, true, "Effects duplicated");
}

void _delete_effects(App_State* app, const Action_Params& params) {
  Timeline_Document* t = _timeline(app);
  Effect_Targets targets = _effect_targets(app, params);
  if (Clip* clip = _editable_clip(t, targets.clip)) {
    // No checkpoint is made in this body, unlike in the duplicate action.
    effects_delete_selected(t, clip, targets.effects, targets.count);
  }
}

// Transitions.

void _add_transition(App_State* app, const Action_Params& params) {
  if (params.tag != Action_Params_Tag::transition) return;
  Timeline_Document* t = _timeline(app);
  Transition_Kind asked = params.transition.kind;
  // Only the direction, in or out, is taken from the requested kind. Each clip then gets the
  // variant for its own type, so a `fade_in` request on a mixed selection gives `ramp_in` to audio
  // clips and `fade_in` to the rest.
  bool in = asked == Transition_Kind::fade_in || asked == Transition_Kind::ramp_in;
  std::vector<Clip*> clips = _selected_editable_clips(t);
  for (Clip* c : clips) {
    bool audio = c->type == Clip_Type::audio;
    Transition_Kind kind = in ? (audio ? Transition_Kind::ramp_in : Transition_Kind::fade_in)
                              : (audio ? Transition_Kind::ramp_out : Transition_Kind::fade_out);
    transition_add(t, c, kind, TRANSITION_DEFAULT_NS, false);
  }
  if (!clips.empty()) action_checkpoint(app, true, "Transition added");
}

void _delete_transition(App_State* app, const Action_Params& params) {
  if (params.tag != Action_Params_Tag::transition) return;
  Timeline_Document* t = _timeline(app);
  if (Clip* c = _editable_clip(t, params.transition.clip)) transition_remove(t, c, params.transition.kind, true);
}

// Keyframes.

Keyframe_Channel* _channel(Timeline_Document* t, Clip_Handle clip, Effect_Handle effect, int64_t channel_idx) {
  // Null unless the effect is live, the clip is editable, the effect belongs to that clip and the
  // index is in range. `channel_idx` counts across all channels of the effect, not within one
  // field.
  Effect* e = effect_get(t, effect);
  const Clip* c = _editable_clip(t, clip);
  if (!e || !c || !_owns(c, effect) || channel_idx < 0 || channel_idx >= EFFECT_CHANNEL_COUNT) return nullptr;
  return &e->channels[channel_idx];
}

// The optional `channel` output is written only on success, so callers must test the returned
// keyframe before using it.
Keyframe* _keyframe(Timeline_Document* t, const Keyframe_ID& id, Keyframe_Channel** channel = nullptr) {
  Keyframe_Channel* ch = _channel(t, id.clip, id.effect, id.channel_idx);
  if (!ch || id.keyframe_idx < 0 || id.keyframe_idx >= ch->keyframes.count) return nullptr;
  if (channel) *channel = ch;
  return &ch->keyframes.data[id.keyframe_idx];
}

void _keyframe_set_preset(App_State* app, const Action_Params& params) {
  if (params.tag != Action_Params_Tag::keyframe_preset) return;
  // The value may come from outside the enumeration; `custom` is the highest one accepted.
  if ((uint8_t)params.keyframe_preset > (uint8_t)Keyframe_Preset::custom) return;
  Timeline_Document* t = _timeline(app);
  bool changed = false;
  for (Clip* c : _selected_editable_clips(t)) {
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* e = effect_get(t, c->effects[i]);
      const Effect_Schema* s = e ? effect_schema(e->params.kind) : nullptr;
      if (!s) continue;
      for (int64_t f = 0; f < s->field_count; f++) {
        const Effect_Field& F = s->fields[f];
        if (!F.keyframable) continue;
        // A field occupies consecutive channels starting at `F.channel`. The second condition
        // stops at the end of the effect's channel array even if the schema's component count
        // would run past it.
        for (int64_t j = 0; j < F.components && F.channel + j < EFFECT_CHANNEL_COUNT; j++) {
          Keyframe_Channel* ch = &e->channels[F.channel + j];
          for (int64_t k = 0; k < ch->keyframes.count; k++) {
            if (!ch->keyframes.data[k].selected) continue;
            // A byte copy from before the change lets the comparison below detect a real
            // difference. Applying a preset that the selected keyframes already have thus makes no
            // checkpoint.
            Keyframe before = ch->keyframes.data[k];
            keyframe_set_preset(ch, k, params.keyframe_preset);
            changed |= std::memcmp(&before, &ch->keyframes.data[k], sizeof before) != 0;
          }
        }
      }
    }
  }
  if (changed) action_checkpoint(app, true, "Keyframe preset changed");
}

void _keyframe_mirror_handle(App_State* app, const Action_Params& params) {
  if (params.tag != Action_Params_Tag::keyframe_handle) return;
  Keyframe* k = _keyframe(_timeline(app), params.keyframe_handle.id);
  if (!k) return;
  // `is_out` names the handle that is kept; the opposite one is overwritten with its negation. An
  // out handle of (10, 2) gives an in handle of (-10, -2).
  if (params.keyframe_handle.is_out) {
    k->in_dt = -k->out_dt;
    k->in_dv = -k->out_dv;
  } else {
    k->out_dt = -k->in_dt;
    k->out_dv = -k->in_dv;
  }
  // The mirrored handles no longer follow from a preset, so the keyframe becomes `custom`; and
  // since they now form one straight line, it is no longer broken.
  k->preset = Keyframe_Preset::custom;
  k->broken = false;
  action_checkpoint(app, true, "Keyframe handle mirrored");
}

void _keyframe_remove_handle(App_State* app, const Action_Params& params) {
  if (params.tag != Action_Params_Tag::keyframe_handle) return;
  const Keyframe_ID& id = params.keyframe_handle.id;
  bool out = params.keyframe_handle.is_out;
  Keyframe_Channel* ch = nullptr;
  Keyframe* k = _keyframe(_timeline(app), id, &ch);
  if (!k) return;
  switch (k->preset) {
    // The single eases turn linear whichever side was asked for, with both handles zeroed.
    case Keyframe_Preset::ease_in:
    case Keyframe_Preset::ease_out:
      k->preset = Keyframe_Preset::linear;
      k->in_dt = k->out_dt = 0;
      k->in_dv = k->out_dv = 0;
      break;
    case Keyframe_Preset::easy_ease:
      // Removing one side of an easy ease leaves the other side's ease: dropping the out handle
      // gives `ease_in`, dropping the in handle gives `ease_out`.
      keyframe_set_preset(ch, id.keyframe_idx, out ? Keyframe_Preset::ease_in : Keyframe_Preset::ease_out);
      break;
    default:
      if (out) {
        k->out_dt = 0;
        k->out_dv = 0;
      } else {
        k->in_dt = 0;
        k->in_dv = 0;
      }
      // After one side is zeroed, the preset depends on what remains. With in (-5, 0) and out (8,
      // 1), removing out leaves `custom`; removing in as well leaves all four values at 0 and
      // gives `linear`.
      bool flat = k->in_dt == 0 && k->in_dv == 0 && k->out_dt == 0 && k->out_dv == 0;
      k->preset = flat ? Keyframe_Preset::linear : Keyframe_Preset::custom;
      break;
  }
  action_checkpoint(app, true, "Keyframe handle removed");
}

const Effect_Field* _field(const Effect* e, int64_t field_idx) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_idx < 0 || field_idx >= s->field_count) return nullptr;
  return &s->fields[field_idx];
}

void _keyframe_couple(App_State* app, const Action_Params& params, bool couple) {
  if (params.tag != Action_Params_Tag::keyframe_channel) return;
  Timeline_Document* t = _timeline(app);
  const Keyframe_Channel_ID& id = params.keyframe_channel;
  Keyframe_Channel* ch = _channel(t, id.clip, id.effect, id.channel_idx);
  Effect* e = effect_get(t, id.effect);
  // The channel only serves to find its field; coupling then applies to all components of that
  // field. A non-null `ch` also means that `e` resolved, so it can be passed on here.
  const Effect_Field* F = ch ? _field(e, ch->field_idx) : nullptr;
  if (!F) return;
  if (couple) {
    keyframe_field_rekey_all(t, e, ch->field_idx);
  } else {
    // Decoupling only clears the flags and leaves the keyframes where they are, while coupling
    // rekeys the field.
    for (int64_t j = 0; j < F->components && F->channel + j < EFFECT_CHANNEL_COUNT; j++) {
      e->channels[F->channel + j].coupled = false;
    }
  }
  action_checkpoint(app, true, couple ? "Components coupled" : TR_NOOP("Components decoupled"));
  // Points the curve editor at the field's first component, whichever component the action was
  // called on.
  app->editor.curve_editor.channel = {id.clip, id.effect, F->channel};
}

// Keys every component of a field at each keyframe time of any component,
// and gives the components one animated flag.
void _field_key_all_components(Timeline_Document* t, Effect* e, const Effect_Field* F, int64_t field_idx) {
  // Times are gathered before anything is keyed, since keying adds to the very lists being read.
  // If x has keys at 0 and 100 and y at 100 and 200, the sorted, unique list is 0, 100, 200, and
  // both components are keyed at all three.
  std::vector<int64_t> times;
  bool animated = false;
  for (int64_t j = 0; j < F->components && F->channel + j < EFFECT_CHANNEL_COUNT; j++) {
    const Keyframe_Channel& ch = e->channels[F->channel + j];
    animated |= ch.enabled;
    for (int64_t k = 0; k < ch.keyframes.count; k++) times.push_back(ch.keyframes.data[k].time_ns);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  for (int64_t time : times) keyframe_field_key_current_value(t, e, field_idx, time);
  for (int64_t j = 0; j < F->components && F->channel + j < EFFECT_CHANNEL_COUNT; j++) {
    e->channels[F->channel + j].enabled = animated;
  }
}

Effect* _nth_effect_of_kind(Timeline_Document* t, const Clip* clip, int64_t kind, int64_t n) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    Effect* e = effect_get(t, clip->effects[i]);
    // `n` is decremented only on an effect of the right kind, so 0 picks the first such effect and
    // 1 the second, whatever lies between them.
    if (e && e->params.kind == kind && n-- == 0) return e;
  }
  return nullptr;
}

// Builds the list that a copied `clip_ordinal` indexes: the focused clip, then those after it in
// the collected order. With [A, B, C, D] and focus on B the targets are [B, C, D], so ordinal 2
// lands on D. A focused clip outside the collected list is the sole target.
std::vector<Clip_Handle> _keyframe_paste_targets(App_State* app) {
  Timeline_Document* t = _timeline(app);
  Clip_Handle focused = 0;
  if (t->focused.tag == Selected_Item_Tag::clip) focused = t->focused.clip;
  if (t->focused.tag == Selected_Item_Tag::keyframe) focused = t->focused.keyframe.clip;
  if (!clip_get(t, focused)) return {};
  std::vector<Clip_Handle> ordered = timeline_effects_clips_collect(app);
  auto at = std::find(ordered.begin(), ordered.end(), focused);
  if (at == ordered.end()) return {focused};
  return std::vector<Clip_Handle>(at, ordered.end());
}

void _copy(App_State* app, const Action_Params& params) {
  int64_t b = _buffer_index(params);
  if (b < 0 || b >= CLIPBOARD_BUFFER_COUNT) return;
  Tab_Panel* panel = focused_panel_get(app);
  if (panel && panel->type == Panel_Type::effects) {
    // With the effects panel focused, this only leaves a request and the buffer number for the
    // panel; nothing is copied in this call.
    app->editor.panel_requests.effects_copy = true;
    app->editor.panel_requests.effects_buffer_index = b;
    return;
  }
  Timeline_Document* t = _timeline(app);
  for (Clip* c : _selected_clips(t)) {
    // Selected keyframes take precedence: one selected clip that has any is enough to copy
    // keyframes in place of clips.
    if (keyframes_count_selected(t, c) > 0) {
      clipboard_copy_keyframes(app, b);
      return;
    }
  }
  clipboard_copy_clips(app, b);
}

void _paste(App_State* app, const Action_Params& params) {
  int64_t b = _buffer_index(params);
  if (b < 0 || b >= CLIPBOARD_BUFFER_COUNT) return;
  Clipboard_Buffer* buffer = clipboard_buffer_get(app, b);
  Clipboard_Kind kind;
  {
    Clipboard_Lock lock(_timeline(app));
    // Only the kind is read here and the lock is then released, so the buffer may change before a
    // case runs. The keyframe case therefore checks the kind again under its own lock.
    kind = buffer ? buffer->kind : Clipboard_Kind::none;
  }
  switch (kind) {
    // An empty buffer takes the clip path too, leaving the outcome to the clip paste.
    case Clipboard_Kind::none:
    case Clipboard_Kind::clips:
      clipboard_paste_clips_at_playhead(app, b, TR_NOOP("Clip(s) pasted"));
      break;
    case Clipboard_Kind::keyframes: {
      // Copied out under the lock: the pasteboard thread may refill the buffer.
      std::vector<Keyframe_Paste_Item> items;
      {
        Clipboard_Lock lock(_timeline(app));
        if (buffer && buffer->kind == Clipboard_Kind::keyframes) {
          // The count is clamped to the buffer's capacity before it sizes the vector and bounds
          // the loop.
          int64_t n = std::clamp<int64_t>(buffer->keyframe_count, 0, CLIPBOARD_MAX_KEYFRAMES);
          items.reserve((size_t)n);
          for (int64_t i = 0; i < n; i++) {
            const Clipboard_Keyframe& k = buffer->keyframes[i];
            Keyframe key{};
            // The clipboard stores an offset, not a timeline position; `action_keyframes_paste`
            // adds the playhead to it.
            key.time_ns = k.time_offset;
            key.value = k.value;
            key.in_dt = k.in_dt;
            key.in_dv = k.in_dv;
            key.out_dt = k.out_dt;
            key.out_dv = k.out_dv;
            key.preset = k.preset;
            key.broken = k.broken;
            items.push_back({k.effect_kind, k.effect_ordinal, k.field_idx, k.component_idx, k.clip_ordinal, key});
          }
        }
      }
      // Called after the lock is released, on private copies. If the buffer changed kind in the
      // meantime, `items` is empty and nothing is pasted.
      action_keyframes_paste(app, items.data(), (int64_t)items.size());
      break;
    }
    case Clipboard_Kind::effects:
      app->editor.panel_requests.effects_paste = true;
      app->editor.panel_requests.effects_buffer_index = b;
      break;
    // A plain paste ignores copied parameters; they are applied by the separate parameter paste
    // actions, which need a target effect.
    case Clipboard_Kind::effect_parameters:
      break;
  }
}

}  // namespace

// Pastes in two passes and returns the number of keyframes placed. The first adds each valid item
// to its own channel and notes the field touched; the second fills in the other components of
// those fields. Invalid items are skipped one by one, so the rest still go in.
int64_t action_keyframes_paste(App_State* app, const Keyframe_Paste_Item* items, int64_t count) {
  Timeline_Document* t = _timeline(app);
  std::vector<Clip_Handle> targets = _keyframe_paste_targets(app);
  if (targets.empty()) return 0;
  struct Keyed_Field {
    Effect_Handle effect;
    int64_t field_idx;
  };
  std::vector<Keyed_Field> fields;
  int64_t playhead = t->playhead.load(std::memory_order_acquire);
  int64_t pasted = 0;
  for (int64_t i = 0; i < count; i++) {
    const Keyframe_Paste_Item& item = items[i];
    // Happens when more clips were copied from than follow the focused one; their keyframes are
    // left out, not squeezed onto the last clip.
    if (item.clip_ordinal < 0 || item.clip_ordinal >= (int64_t)targets.size()) continue;
    // Copied keyframes may come from another instance's pasteboard.
    int64_t time;
    // The kind is tested before 1 is added to it below, and the playhead sum is overflow-checked,
    // so an extreme offset drops the item.
    if (item.effect_kind < 0 || item.effect_kind >= EFFECT_KIND_COUNT || item.effect_ordinal < 0 ||
        (uint8_t)item.key.preset > (uint8_t)Keyframe_Preset::custom ||
        __builtin_add_overflow(playhead, item.key.time_ns, &time)) {
      continue;
    }
    Clip* clip = _editable_clip(t, targets[(size_t)item.clip_ordinal]);
    if (!clip) continue;
    // Items number effect kinds from 0 while `params.kind` is matched from 1, hence the + 1. The
    // ordinal picks among several effects of one kind on the clip.
    Effect* e = _nth_effect_of_kind(t, clip, item.effect_kind + 1, item.effect_ordinal);
    const Effect_Field* F = e ? _field(e, item.field_idx) : nullptr;
    if (!F || !F->keyframable || item.component_idx < 0 || item.component_idx >= F->components ||
        F->channel + item.component_idx >= EFFECT_CHANNEL_COUNT) {
      continue;
    }
    Keyframe_Channel* ch = &e->channels[F->channel + item.component_idx];
    ch->enabled = true;
    // `time` is a timeline position, while channels are keyed in the clip's source time. A
    // playhead at 2 s and an offset of 0.5 s give 2.5 s on the timeline, which is then converted
    // for this clip.
    int64_t at = clip_source_time_at(clip, time);
    int64_t k = keyframe_channel_add(t, ch, at, item.key.preset, item.key.value);
    if (k < 0) continue;
    Keyframe& key = ch->keyframes.data[k];
    // The copied handles are written over whatever the add call set up, and must be in place
    // before `keyframe_channel_update_handles` runs on the channel.
    key.in_dt = item.key.in_dt;
    key.in_dv = item.key.in_dv;
    key.out_dt = item.key.out_dt;
    key.out_dv = item.key.out_dv;
    key.preset = item.key.preset;
    key.broken = item.key.broken;
    keyframe_channel_update_handles(ch);
    pasted++;
    // Each effect and field pair is listed once, however many of its keyframes were pasted, so the
    // second pass handles it once.
    bool known = std::any_of(fields.begin(), fields.end(), [&](const Keyed_Field& f) {
      return f.effect == e->handle && f.field_idx == item.field_idx;
    });
    if (!known) fields.push_back({e->handle, item.field_idx});
  }
  if (pasted == 0) return 0;
  // Runs only after all items are in, so the key times of a field are gathered from its complete
  // set of pasted components. Effects are looked up again by handle.
  for (const Keyed_Field& f : fields) {
    Effect* e = effect_get(t, f.effect);
    if (const Effect_Field* F = e ? _field(e, f.field_idx) : nullptr) _field_key_all_components(t, e, F, f.field_idx);
  }
  action_checkpoint(app, true, "Keyframe(s) pasted");
  action_status(app, tr_format("%v keyframe(s) pasted", pasted).c_str());
  return pasted;
}

// Writes only the rows named here and leaves the table's other entries alone. The lambdas adapt
// helpers that take no parameters or need a fixed extra argument; the other helpers already have
// the body signature.
void action_bodies_track(Action_Body_Table table) {
  auto row = [&](Action_Type type, Action_Body body) { table[(int)type] = body; };
  using A = Action_Type;
  using P = const Action_Params&;

  row(A::track_swizzle_up, [](App_State* app, P) { _track_swizzle(app, true); });
  row(A::track_swizzle_down, [](App_State* app, P) { _track_swizzle(app, false); });
  row(A::insert_track, [](App_State* app, P) { _insert_track(app); });
  row(A::track_toggle_lock, [](App_State* app, P) { _track_toggle_flag(app, track_locked); });
  // Mute flips `track_active`, not a separate mute bit.
  row(A::track_toggle_mute, [](App_State* app, P) { _track_toggle_flag(app, track_active); });
  row(A::track_toggle_solo, [](App_State* app, P) { _track_toggle_flag(app, track_solo); });
  row(A::delete_track, _delete_track);

  row(A::bin_create_from_selection, [](App_State* app, P) { _bin_create_from_selection(app); });
  row(A::bin_rename, _bin_rename);
  row(A::bin_dissolve, _bin_dissolve);

  row(A::edit_effects, [](App_State* app, P) { panel_open(app, Panel_Type::effects); });
  row(A::copy_effects, [](App_State* app, P p) { _copy_effects(app, p, Clipboard_Kind::effects); });
  row(A::copy_effect_parameters,
      [](App_State* app, P p) { _copy_effects(app, p, Clipboard_Kind::effect_parameters); });
  row(A::paste_effects, [](App_State* app, P p) { _paste_effects(app, p, true); });
  row(A::paste_effects_static, [](App_State* app, P p) { _paste_effects(app, p, false); });
  row(A::paste_effect_parameters,
      [](App_State* app, P p) { _paste_effect_parameters(app, p, A::paste_effect_parameters, true); });
  row(A::paste_effect_parameters_static,
      [](App_State* app, P p) { _paste_effect_parameters(app, p, A::paste_effect_parameters_static, false); });
  row(A::duplicate_effects, _duplicate_effects);
  row(A::delete_effects, _delete_effects);

  row(A::add_transition, _add_transition);
  row(A::delete_transition, _delete_transition);

  row(A::keyframe_set_preset, _keyframe_set_preset);
  row(A::keyframe_mirror_handle, _keyframe_mirror_handle);
  row(A::keyframe_remove_handle, _keyframe_remove_handle);
  row(A::keyframe_couple_components, [](App_State* app, P p) { _keyframe_couple(app, p, true); });
  row(A::keyframe_decouple_components, [](App_State* app, P p) { _keyframe_couple(app, p, false); });

  row(A::copy, _copy);
  row(A::paste, _paste);
}
