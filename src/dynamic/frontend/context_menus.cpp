/*
 * Turns a right-click target into a list of rows and draws that list as a popup that fades out
 * when dismissed. Opening records the request, the mouse position and the window; the next update
 * in that window copies the request to the open state, rebuilds the rows from the live document,
 * measures them, places the popup and draws each row by its type. Closing clears just the request,
 * so the open kind and data remain for drawing until the opacity reaches zero. Since rows are
 * rebuilt on each drawn frame, labels and check marks follow the document while the menu is up.
 */
#include "src/dynamic/frontend/context_menus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "lib/ui/text.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float MENU_MIN_WIDTH = 200;
constexpr int32_t MENU_ROOT_ORDER = 50;

using Kind = Context_Menu_Kind;
using A = Action_Type;

// The rows of a menu; the helpers' names are keywords of the catalogue check.
struct Rows {
  // Push order is display order. Labels are stored already translated, so measuring and drawing
  // work on the same text.
  std::vector<Context_Menu_Entry> list;
  // The empty action and params are placeholders: a section is drawn from its label alone.
  void menu_section(const char* label) { list.push_back({Context_Menu_Row::section, tr(label), A{}, {}, false}); }
  void menu_button(const char* label, A action, const Action_Params& params = action_params_none()) {
    list.push_back({Context_Menu_Row::button, tr(label), action, params, false});
  }
  // For labels that are translated before they arrive, such as one with a count formatted into it;
  // passing those through `menu_button` would translate them twice.
  void button_text(std::string label, A action, const Action_Params& params) {
    list.push_back({Context_Menu_Row::button, std::move(label), action, params, false});
  }
  // `checked` is the state at the time of building; a change made while the menu is open shows
  // when the next frame rebuilds the rows.
  void menu_checkbox(const char* label, A action, bool checked) {
    list.push_back({Context_Menu_Row::checkbox, tr(label), action, action_params_none(), checked});
  }
};

Timeline_Document* _doc(App_State* app) { return app->project.timeline; }

// The tag tells the reader of the params which payload member is filled, so tag and member are set
// together here and in the two helpers below.
Action_Params _channel_params(const Keyframe_Channel_ID& id) {
  Action_Params p = {};
  p.tag = Action_Params_Tag::keyframe_channel;
  p.keyframe_channel = id;
  return p;
}

Action_Params _handle_params(const Keyframe_Handle_Ref& ref) {
  Action_Params p = {};
  p.tag = Action_Params_Tag::keyframe_handle;
  p.keyframe_handle = ref;
  return p;
}

Action_Params _targets_params(const Effect_Targets& targets) {
  Action_Params p = {};
  p.tag = Action_Params_Tag::effect_targets;
  p.effect_targets = targets;
  return p;
}

// The channel of a live effect and its schema field; null when either is gone.
Keyframe_Channel* _channel(App_State* app, Effect_Handle effect, int64_t channel_idx, const Effect_Field** field) {
  Effect* e = effect_get(_doc(app), effect);
  // The index may come from a menu opened some frames ago, so it is checked against the effect's
  // present channel count before it is used.
  if (!e || channel_idx < 0 || channel_idx >= effect_type_channel_count(e)) return nullptr;
  Keyframe_Channel* c = &e->channels[channel_idx];
  const Effect_Schema* schema = effect_schema((int64_t)e->params.kind);
  // `field` is written after this last check and stays untouched on failure, so callers must test
  // the returned channel before they read it.
  if (!schema || c->field_idx < 0 || c->field_idx >= schema->field_count) return nullptr;
  *field = &schema->fields[c->field_idx];
  return c;
}

// Selected keyframes over all selected clips, counting at most two.
int64_t _selected_keyframes(App_State* app) {
  // The result is exact for 0 and 1, which is what the "exactly one selected" test needs. The
  // cut-off is tested per clip, not per keyframe, so a first clip with five selected keyframes
  // returns 5.
  Timeline_Document* doc = _doc(app);
  int64_t n = 0;
  fixed_slot_map_each_live(&doc->clips, [&](int64_t slot) {
    const Clip& clip = doc->clips.records[slot];
    // The return leaves just this slot's callback; the walk goes on, and once the count exceeds
    // one the remaining clips are passed over cheaply.
    if (n > 1 || !clip_is_selected(doc, &clip)) return;
    // Bounded by the clip's own count and by the array's capacity, so a count above
    // CLIP_MAX_EFFECTS cannot read past the handles.
    for (int64_t e = 0; e < clip.effect_count && e < CLIP_MAX_EFFECTS; e++) {
      const Effect* effect = effect_get(doc, clip.effects[e]);
      if (!effect) continue;
      for (const Keyframe_Channel& ch : effect->channels) {
        for (int64_t k = 0; k < ch.keyframes.count; k++) n += ch.keyframes.data[k].selected ? 1 : 0;
      }
    }
  });
  return n;
}

// The keyframe the value row edits: the one at the menu's index while it is
// the selected one, else the channel's selected keyframe, since keyframes
// added or removed under an open menu move the indices; null for none.
Keyframe* _value_keyframe(App_State* app, const Keyframe_ID& id, Keyframe_Channel** channel,
                          const Effect_Field** field) {
  // Succeeds for number fields alone. `channel` is set before the keyframe search, so it can be
  // filled although null is returned; the returned pointer is the one to test.
  Keyframe_Channel* c = _channel(app, id.effect, id.channel_idx, field);
  if (!c || (*field)->kind != Effect_Field_Kind::number) return nullptr;
  *channel = c;
  // For example, the menu opened on selected keyframe 2 and another was then inserted before it:
  // index 2 is now an unselected keyframe, so the loop below finds the selected one at 3.
  if (id.keyframe_idx >= 0 && id.keyframe_idx < c->keyframes.count && c->keyframes.data[id.keyframe_idx].selected) {
    return &c->keyframes.data[id.keyframe_idx];
  }
  for (int64_t k = 0; k < c->keyframes.count; k++) {
    if (c->keyframes.data[k].selected) return &c->keyframes.data[k];
  }
  return nullptr;
}

// Two decimals serve 2 as well as any count not listed, including 0.
const char* _value_format(int64_t decimals) {
  switch (decimals) {
    case 1: return "%.1f";
    case 3: return "%.3f";
    case 4: return "%.4f";
    default: return "%.2f";
  }
}

// The keyframe's value as a number field. This row edits the document
// itself: a drag stores one undo step when it ends, a typed value one at once.
void _keyframe_value_row(App_State* app, const Keyframe_ID& id) {
  // The keyframe is looked up again on each frame from its ID, because a pointer kept from an
  // earlier frame could be stale after an edit of the document.
  Keyframe_Channel* channel = nullptr;
  const Effect_Field* field = nullptr;
  Keyframe* key = _value_keyframe(app, id, &channel, &field);
  if (!key) return;
  UI_Context* ui = &app->ui;
  UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, MENU_ITEM_ROW_HEIGHT),
                                  0, UI_Layout_Direction::horizontal, 0);
  row->layout.align[1] = UI_Align::center;
  row->layout.margin[0] = row->layout.margin[1] = MENU_ITEM_MARGIN;
  ui_parent_push(ui, row);
  // 15 is the byte length of the string and has to change with it. The ID is the same for any
  // keyframe, so one stored edit state serves this row.
  UI_ID memory_id = ui_id_from_string(ui, "ctxmnu_kf_value", 15);
  UI_Text_Edit_Context* edit = ui_text_edit_context_stored(&app->widgets, memory_id);
  // Without an edit state the row stays empty, but the parent pushed above is still popped at the
  // end.
  if (edit) {
    UI_Text_Edit_Args a = {};
    a.id = memory_id;
    a.kind = UI_Text_Field_Kind::real;
    a.style = ui_field_style_number_box;
    a.font = -1;
    a.font_size = 1.1f * 15;
    a.min = field->min;
    a.max = field->max;
    // The field's own step wins when it has one. Otherwise the range decides: 0..1 spans at most 2
    // and gives 0.1, 0..100 gives 1.
    a.drag_speed = field->step != 0 ? field->step : field->max - field->min <= 2 ? 0.1f : 1.0f;
    a.drag_format = _value_format(field->decimals);
    a.width = -1;
    a.height = MENU_ITEM_ROW_HEIGHT;
    float value = key->value;
    if (ui_number_field_f32(&app->widgets, edit, &value, a)) {
      // The value is stored and the handles are updated before the checkpoint, so the undo step
      // records the two together.
      key->value = value;
      keyframe_channel_update_handles(channel);
      // While a drag is active the value changes without a checkpoint; otherwise one drag would
      // leave an undo step for each frame that moved the value.
      if (!edit->drag_active) action_checkpoint(app, true, "Keyframe value changed");
    }
    // Tested outside the branch above because the frame that ends a drag may bring no new value,
    // and the drag still needs its undo step.
    if (edit->drag_release_checkpoint) action_checkpoint(app, true, "Keyframe value changed");
  }
  ui_parent_pop(ui);
}

// Shared by the channel and the curve area menus. Without keyframes on the clipboard it adds
// nothing, not even the heading.
void _keyframe_paste_tail(App_State* app, Rows* r) {
  if (!clipboard_holds_keyframes(app, 0)) return;
  r->menu_section("Edit");
  r->menu_button("Paste keyframe(s)", A::paste);
}

// A range on an unlocked track that some clip overlaps.
bool _range_covers_clip(App_State* app) {
  // Decides whether the range menu offers copy, cut and delete; the outer loop ends at the first
  // range that qualifies.
  const Timeline_Document* doc = _doc(app);
  bool found = false;
  for (int64_t i = 0; i < doc->selected_range_count && !found; i++) {
    const Time_Range& range = doc->selected_ranges[i];
    const Track* track = track_get(doc, range.track);
    // A range whose track no longer resolves is treated like one on a locked track: it does not
    // count.
    if (!track || (track->flags & track_locked)) continue;
    fixed_slot_map_each_live(&doc->clips, [&](int64_t slot) {
      const Clip& c = doc->clips.records[slot];
      // Both comparisons are strict, so touching ends do not overlap: a clip ending at 20 is not
      // covered by the range 20..30, while one ending at 21 is.
      if (c.track == range.track && c.timeline_start < range.end && clip_end(&c) > range.start) found = true;
    });
  }
  return found;
}

void _clip_rows(App_State* app, Rows* r, Clip_Handle clip) {
  // May be null when the clip was deleted under an open menu. The rows are still built: "Reverse"
  // is then unchecked and the transitions are the fades.
  const Clip* c = clip_get(_doc(app), clip);
  r->menu_section("Info");
  r->menu_button("Inspect clip", A::inspect_clip);
  r->menu_button("Inspect source media", A::inspect_media);
  r->menu_section("Edit");
  r->menu_button("Delete clip(s)", A::delete_);
  r->menu_button("Split at playhead", A::cut_clips);
  r->menu_button("Copy clip(s)", A::copy);
  r->menu_button("Cut clip(s)", A::cut);
  r->menu_button("Ripple cut clip(s)", A::ripple_cut);
  r->menu_section("Effects");
  r->menu_button("Edit effects", A::edit_effects);
  // Rows that concern the clicked clip itself carry its handle; the rows without params leave the
  // choice of target to their action.
  r->menu_button("Copy this clip's effects", A::copy_effects, action_params_clip(clip));
  r->menu_button("Paste effects", A::paste_effects);
  r->menu_button("Paste without keyframes", A::paste_effects_static);
  r->menu_section("Speed");
  r->menu_button("Reset clip speed", A::reset_clip_speed);
  r->menu_checkbox("Reverse", A::toggle_clip_reverse, c && c->reversed);
  r->menu_section("Transform");
  r->menu_button("Flip horizontal", A::flip_clip_horizontal);
  r->menu_button("Flip vertical", A::flip_clip_vertical);
  r->menu_section("Link");
  // Both labels queue the same toggle; the text merely tells which way it will go for the present
  // selection.
  r->menu_button(selection_has_linked_clip(app) ? "Unlink clips" : "Link clips", A::toggle_link);
  r->menu_section("Sync");
  r->menu_button("Set as synced", A::set_clips_synced);
  r->menu_button("Move into sync", A::move_clip_into_sync, action_params_clip(clip));
  r->menu_button("Slip into sync", A::slip_clip_into_sync, action_params_clip(clip));
  r->menu_button("Clear sync", A::clear_clip_sync, action_params_clip(clip));
  r->menu_section("Transitions");
  // Audio clips get ramps, any other type gets fades. The null test comes first because `c` may
  // not have resolved.
  if (c && c->type == Clip_Type::audio) {
    r->menu_button("Add ramp in", A::add_transition, action_params_transition(clip, Transition_Kind::ramp_in));
    r->menu_button("Add ramp out", A::add_transition, action_params_transition(clip, Transition_Kind::ramp_out));
  } else {
    r->menu_button("Add fade in", A::add_transition, action_params_transition(clip, Transition_Kind::fade_in));
    r->menu_button("Add fade out", A::add_transition, action_params_transition(clip, Transition_Kind::fade_out));
  }
}

void _monitor_area_rows(Rows* r) {
  r->menu_section("View");
  r->menu_button("Reset zoom", A::reset_monitor_zoom);
  r->menu_section("Add");
  r->menu_button("Add text clip", A::add_text_clip);
  r->menu_button("Add color clip", A::add_color_clip);
}

// The "Edit" rows at the end are added whatever the tag and even if the channel is gone; the value
// and preset rows need a live channel.
void _keyframe_rows(App_State* app, Rows* r, const Context_Menu_Data& data) {
  if (data.tag == Context_Menu_Data_Tag::keyframe) {
    const Keyframe_ID& k = data.keyframe;
    const Effect_Field* field = nullptr;
    Keyframe_Channel* c = _channel(app, k.effect, k.channel_idx, &field);
    Keyframe_Channel* value_channel = nullptr;
    const Effect_Field* value_field = nullptr;
    // Two conditions work together: one keyframe is selected over all selected clips, and the
    // lookup finds a selected one on this channel. With two selected, an edit of the value would
    // leave open which of them it means. The two output pointers are not needed here.
    if (c && _selected_keyframes(app) == 1 && _value_keyframe(app, k, &value_channel, &value_field)) {
      // The row carries the keyframe's ID and no pointer, since `_keyframe_value_row` resolves it
      // again when it draws. Its label is empty, so it adds little to the menu's width.
      Context_Menu_Entry value{Context_Menu_Row::keyframe_value, "", A{}, {}, false};
      value.params.tag = Action_Params_Tag::keyframe;
      value.params.keyframe = k;
      r->menu_section("Value");
      r->list.push_back(value);
    }
    // `field` is valid only when `c` is not null, so the channel test has to stay first. Toggle
    // fields get no presets.
    if (c && k.keyframe_idx >= 0 && k.keyframe_idx < c->keyframes.count && field->kind != Effect_Field_Kind::toggle) {
      // The labels are marked here and translated in `menu_button`, which receives them through a
      // variable and not as literals.
      static const struct {
        const char* label;
        Keyframe_Preset preset;
      } presets[] = {{TR_NOOP("Linear"), Keyframe_Preset::linear},   {TR_NOOP("Hold"), Keyframe_Preset::hold},
                     {TR_NOOP("Ease in"), Keyframe_Preset::ease_in}, {TR_NOOP("Ease out"), Keyframe_Preset::ease_out},
                     {TR_NOOP("Easy ease"), Keyframe_Preset::easy_ease}, {TR_NOOP("Swish"), Keyframe_Preset::swish}};
      r->menu_section("Preset");
      for (const auto& p : presets) {
        r->menu_button(p.label, A::keyframe_set_preset, action_params_keyframe_preset(p.preset));
      }
    }
  }
  r->menu_section("Edit");
  r->menu_button("Delete", A::delete_);
  r->menu_button("Copy", A::copy);
}

void _keyframe_channel_rows(App_State* app, Rows* r, const Context_Menu_Data& data) {
  if (data.tag == Context_Menu_Data_Tag::keyframe_channel) {
    const Keyframe_Channel_ID& id = data.keyframe_channel;
    const Effect_Field* field = nullptr;
    Keyframe_Channel* c = _channel(app, id.effect, id.channel_idx, &field);
    // A field with a single component has nothing to couple, so the section is left out. Otherwise
    // just the row that changes the present state is shown.
    if (c && field->components > 1) {
      r->menu_section("Components");
      if (c->coupled) {
        r->menu_button("Decouple", A::keyframe_decouple_components, _channel_params(id));
      } else {
        r->menu_button("Couple", A::keyframe_couple_components, _channel_params(id));
      }
    }
  }
  // Pasting does not depend on the clicked channel, so it is offered even when the lookup above
  // failed.
  _keyframe_paste_tail(app, r);
}

void _effects_rows(App_State* app, Rows* r, const Effect_Targets& t) {
  Action_Params p = _targets_params(t);
  // The clamped count picks rows and singular or plural labels; the payload keeps the targets as
  // they were handed over. With n == 0, as when no effect was clicked, just the two paste rows
  // remain.
  int64_t n = std::clamp<int64_t>(t.count, 0, ACTION_EFFECT_TARGETS_MAX);
  r->menu_section("Clipboard");
  if (n > 0) {
    r->menu_button(n == 1 ? "Copy effect" : TR_NOOP("Copy effects"), A::copy_effects, p);
    r->menu_button("Copy parameters", A::copy_effect_parameters, p);
  }
  int64_t accepted = 0;
  // A clip that no longer resolves leaves the count at 0, and the paste rows then show their label
  // without a number.
  if (const Clip* clip = clip_get(_doc(app), t.clip)) {
    // The clipboard is read under its lock, which is released at the end of this block, before any
    // label is built.
    std::lock_guard hold(app->clipboard.lock);
    accepted = clipboard_effects_count_accepted(clip, &app->clipboard.buffers[0]);
  }
  // The count appears in the text: 3 accepted effects give "Paste 3 effects" here and "Paste 3
  // effects without keyframes" in the next row.
  r->button_text(paste_effects_label(accepted, true), A::paste_effects, p);
  r->button_text(paste_effects_label(accepted, false), A::paste_effects_static, p);
  if (n > 0) {
    r->menu_button("Paste parameters", A::paste_effect_parameters, p);
    r->menu_button("Paste parameters without keyframes", A::paste_effect_parameters_static, p);
    r->menu_section("Edit");
    r->menu_button(n == 1 ? "Duplicate effect" : "Duplicate effects", A::duplicate_effects, p);
    r->menu_button(n == 1 ? "Delete effect" : "Delete effects", A::delete_effects, p);
  }
}

void _media_rows(App_State* app, Rows* r, const Selected_Media& m) {
  r->menu_section("Info");
  r->menu_button("Inspect media", A::inspect_media);
  r->menu_section("File");
  r->menu_button("Relocate media", A::relocate_media);
  r->menu_button("Show in file explorer", A::reveal_media);
  // The gather payload points into the frame's memory.
  const std::vector<Asset_Hash>& selected = app->editor.media_selection.media;
  // At least one element is requested, so an empty selection does not turn into a request for zero
  // bytes.
  Asset_Hash* hashes = arena_push_array<Asset_Hash>(&app->frame_arena, std::max<size_t>(selected.size(), 1));
  Action_Params gather = {};
  gather.tag = Action_Params_Tag::gather;
  // If the arena returned null, the payload keeps its tag with the zeroed contents from the
  // initialisation above.
  if (hashes) {
    std::copy(selected.begin(), selected.end(), hashes);
    gather.gather = {hashes, (int64_t)selected.size()};
  }
  r->menu_button("Gather media", A::copy_media_to_project, gather);
  r->menu_section("Edit");
  // This row and "Link proxy..." carry the clicked media and its stream; gathering carries the
  // whole selection.
  r->menu_button("Set render parameters from media", A::set_render_params_from_media,
            action_params_selected_media(m.media, m.stream_idx));
  r->menu_button("New bin from selection", A::bin_create_from_selection);
  r->menu_button("Remove media", A::remove_media);
  r->menu_section("Proxies");
  r->menu_button("Mark as source", A::proxy_set_source);
  r->menu_button("Mark as proxy", A::proxy_set_proxy);
  r->menu_button("Link as proxy pair", A::proxy_link_pair);
  r->menu_button("Link proxies by name", A::proxy_link_by_name);
  r->menu_button("Link proxy...", A::proxy_link_external, action_params_selected_media(m.media, m.stream_idx));
  r->menu_button("Unlink proxy", A::proxy_unlink);
  r->menu_button("Swap source and proxy", A::proxy_swap_roles);
  r->menu_button("Use proxy", A::proxy_use_proxy);
  r->menu_button("Use source", A::proxy_use_source);
  r->menu_button("Generate proxies", A::proxy_generate);
}

// The width a row needs: its fixed children and twice its margin.
float _row_width(App_State* app, const Context_Menu_Entry& e) {
  // Measures the label in the regular font and adds what the row draws beside it. The menu takes
  // the widest result, so a row that gains a fixed child needs its width added here.
  float size[2] = {};
  ui_text_width(&app->ui, app->ui_style->fonts[(int)UI_Font_Style::regular], e.label.data(),
                (int64_t)e.label.size(), MENU_ITEM_TEXT_SIZE, size);
  // A measured height of 0 falls back to the text size, which keeps the checkbox width below
  // sensible.
  float height = size[1] > 0 ? size[1] : MENU_ITEM_TEXT_SIZE;
  float w = size[0] + 2 * MENU_ITEM_MARGIN;
  if (e.row == Context_Menu_Row::section) w += 15 + 5 + 5;
  // The box scales with the text: a height of 16 adds 0.75 * 16 + 8 = 20.
  if (e.row == Context_Menu_Row::checkbox) w += 0.75f * height + 8;
  if (e.params.tag == Action_Params_Tag::keyframe_preset) w += 16 + 8;
  return w;
}

// Changes the request and its mirror flag together. The flag follows the request and not the
// picture: it is false as soon as the menu is dismissed, while the popup is still fading.
void _set_requested(App_State* app, Kind kind) {
  app->editor.context_menu.requested_kind = kind;
  app->editor.context_menu_open = kind != Kind::none;
}

}  // namespace

std::string paste_effects_label(int64_t count, bool keep_keyframes) {
  // One is tested before the test for zero or less, so the last line sees just counts from 2
  // upwards. Negative counts read like zero.
  if (count == 1) return tr(keep_keyframes ? "Paste 1 effect" : TR_NOOP("Paste 1 effect without keyframes"));
  if (count <= 0) return tr(keep_keyframes ? "Paste effects" : TR_NOOP("Paste effects without keyframes"));
  return tr_format(keep_keyframes ? "Paste %v effects" : TR_NOOP("Paste %v effects without keyframes"), count);
}

std::vector<Context_Menu_Entry> context_menu_entries(App_State* app, Context_Menu_Kind kind,
                                                     const Context_Menu_Data& data) {
  using Tag = Context_Menu_Data_Tag;
  // Kinds that need a payload check the tag first, because reading another member of the union
  // would be meaningless; a mismatch yields an empty list. Kinds that work on the selection or the
  // playhead ignore `data`.
  Rows r;
  switch (kind) {
    case Kind::clip:
      if (data.tag == Tag::clip) _clip_rows(app, &r, data.clip);
      break;
    case Kind::timeline_area:
      r.menu_section("Edit");
      r.menu_button("Paste clip(s)", A::paste);
      r.menu_section("Add");
      r.menu_button("Add color clip", A::add_color_clip);
      r.menu_button("Insert marker at playhead", A::insert_marker_at_playhead);
      break;
    case Kind::timeline_range:
      r.menu_section("Edit");
      // Copy, cut and delete need a clip under a range on an unlocked track; the ripple delete
      // below is offered in either case.
      if (_range_covers_clip(app)) {
        r.menu_button("Copy range(s)", A::copy);
        r.menu_button("Cut range(s)", A::cut);
        r.menu_button("Ripple cut range(s)", A::ripple_cut);
        r.menu_button("Delete range(s)", A::delete_);
      }
      r.menu_button("Ripple delete range(s)", A::ripple_delete);
      break;
    case Kind::monitor_area: _monitor_area_rows(&r); break;
    case Kind::monitor_clip:
      r.menu_section("Info");
      r.menu_button("Inspect", A::inspect_clip);
      r.menu_button("Inspect media", A::inspect_media);
      r.menu_section("Edit");
      r.menu_button("Delete", A::delete_);
      r.menu_button("Center", A::center_in_frame);
      r.menu_button("Flip horizontal", A::flip_clip_horizontal);
      r.menu_button("Flip vertical", A::flip_clip_vertical);
      r.menu_button("Edit properties & Effects", A::edit_effects);
      // The view and add rows of the empty monitor area follow the clip's own rows, so a change
      // there shows in both menus.
      _monitor_area_rows(&r);
      break;
    case Kind::keyframe: _keyframe_rows(app, &r, data); break;
    case Kind::keyframe_channel: _keyframe_channel_rows(app, &r, data); break;
    case Kind::keyframe_handle:
      if (data.tag == Tag::keyframe_handle) {
        r.menu_section("Handle");
        r.menu_button("Mirror", A::keyframe_mirror_handle, _handle_params(data.keyframe_handle));
        r.menu_button("Remove", A::keyframe_remove_handle, _handle_params(data.keyframe_handle));
      }
      break;
    case Kind::curve_area:
      r.menu_section("View");
      r.menu_button("Fit view", A::curve_fit_view);
      _keyframe_paste_tail(app, &r);
      break;
    case Kind::transition:
      if (data.tag == Tag::transition) {
        Action_Params p = action_params_transition(data.transition.clip, data.transition.kind);
        r.menu_section("Edit");
        r.menu_button("Delete transition", A::delete_transition, p);
      }
      break;
    case Kind::media:
      if (data.tag == Tag::selected_media) _media_rows(app, &r, data.selected_media);
      break;
    case Kind::media_area:
      r.menu_section("Edit");
      // Passes bin 0 explicitly, unlike the "New bin from selection" rows, which send no payload
      // to the same action.
      r.menu_button("New bin", A::bin_create_from_selection, action_params_bin(0));
      r.menu_section("Proxies");
      r.menu_button("Link proxies by name", A::proxy_link_by_name);
      r.menu_button("Use proxies", A::proxy_use_proxy);
      r.menu_button("Use sources", A::proxy_use_source);
      break;
    case Kind::bin:
      if (data.tag == Tag::bin) {
        r.menu_section("Bin");
        r.menu_button("Rename bin", A::bin_rename, action_params_bin(data.bin));
        r.menu_button("New bin from selection", A::bin_create_from_selection);
        r.menu_button("Dissolve bin", A::bin_dissolve, action_params_bin(data.bin));
        r.menu_button("Remove bin and contents", A::bin_remove, action_params_bin(data.bin));
      }
      break;
    // No tag check here: none of these rows reads the payload.
    case Kind::font:
      r.menu_section("File");
      r.menu_button("Relocate media", A::relocate_media);
      r.menu_section("Edit");
      r.menu_button("New bin from selection", A::bin_create_from_selection);
      r.menu_button("Remove font", A::remove_font);
      r.menu_button("Remove font and clips", A::remove_font_and_clips);
      break;
    case Kind::track:
      if (data.tag == Tag::track) {
        r.menu_section("Edit");
        r.menu_button("Delete track", A::delete_track, action_params_track(data.track));
      }
      break;
    case Kind::marker:
      if (data.tag == Tag::marker) {
        r.menu_section("Marker");
        r.menu_button("Edit marker", A::edit_marker, action_params_marker(data.marker.index));
        r.menu_button("Delete marker", A::delete_marker, action_params_marker(data.marker.index));
      }
      break;
    case Kind::effects:
      if (data.tag == Tag::effect_targets) _effects_rows(app, &r, data.effect_targets);
      break;
    case Kind::none: break;
  }
  // The list is a member of a local, which a plain return would copy, so the move is written out.
  return std::move(r.list);
}

void context_menu_open(App_State* app, Context_Menu_Kind kind, const Context_Menu_Data& data) {
  Context_Menu_State* s = &app->editor.context_menu;
  // Without a current window the menu is assigned to the main window at position 0,0 with scale 1.
  const UI_Window* w = ui_window_current(&app->ui);
  s->window_id = w ? w->id : MAIN_WINDOW_UI_ID;
  s->open_mouse[0] = w ? w->mouse_logical[0] : 0;
  s->open_mouse[1] = w ? w->mouse_logical[1] : 0;
  // A scale of 0 or less becomes 1, since the update divides the window size by it.
  s->open_dpi_scale = w && w->dpi_scale > 0 ? w->dpi_scale : 1;
  s->open_window_size[0] = w ? w->size[0] : 0;
  s->open_window_size[1] = w ? w->size[1] : 0;
  s->requested_data = data;
  // Restarts the opening even when this call replaces a menu that is already shown. The opacity
  // needs no reset here: the update sets it to 1 while a request stands.
  s->grow = 0;
  _set_requested(app, kind);
}

void context_menu_close(App_State* app) { _set_requested(app, Kind::none); }

int32_t context_menu_root_id(App_State* app) {
  // Hashes the raw bytes of the opening position and mixes in the window. The identity thus stays
  // the same from frame to frame, while a menu opened at another spot gets a block of its own.
  const Context_Menu_State* s = &app->editor.context_menu;
  uint32_t h = ui_id_hash((const char*)s->open_mouse, sizeof s->open_mouse, UI_ID_SEED);
  return ui_id_mix(h, s->window_id);
}

void frontend_context_menu_update(App_State* app) {
  Context_Menu_State* s = &app->editor.context_menu;
  UI_Context* ui = &app->ui;
  if (s->requested_kind == Kind::none && s->open_kind == Kind::none) return;
  const UI_Window* window = ui_window_current(ui);
  // The function is called for each window, but just the one the menu was opened in goes on, so
  // the fade and the opening advance once per frame.
  if (!window || window->id != s->window_id) return;

  const UI_Widget_Theme& t = *app->ui_style;
  // A half-life of 0 stands for "no animation": the steps below then use a factor of 1 and reach
  // their end at once.
  float half_life = app->animations_enabled ? 0.6f * t.animation_half_lives[2] : 0.0f;
  // Copied on each frame while the request stands, so new data takes effect without a close in
  // between, and a menu requested again during its fade is back at full opacity.
  if (s->requested_kind != Kind::none) {
    s->open_kind = s->requested_kind;
    s->open_data = s->requested_data;
    s->opacity = 1;
  } else {
    // Each frame removes a share of what is left: with a factor of 0.5 the opacity goes 1, 0.5,
    // 0.25 and so on.
    s->opacity -= s->opacity * (half_life > 0 ? ui_animation_factor(ui->dt, half_life) : 1.0f);
    // Such a decay would take very long to reach zero by itself. The snap ends it: at a factor of
    // 0.5 the seventh step gives 0.0078, which becomes 0 and hides the menu.
    if (std::abs(s->opacity) <= 0.01f) s->opacity = 0;
    if (s->opacity == 0) {
      s->open_kind = Kind::none;
      return;
    }
  }
  // The same kind of step towards 1, snapped within 0.001 of the end.
  s->grow += (1 - s->grow) * (half_life > 0 ? ui_animation_factor(ui->dt, half_life) : 1.0f);
  if (std::abs(1 - s->grow) <= 0.001f) s->grow = 1;

  // Built after the state above is settled, from the open kind and data, so a fading menu keeps
  // its rows although the request is gone.
  std::vector<Context_Menu_Entry> entries = context_menu_entries(app, s->open_kind, s->open_data);
  float width = MENU_MIN_WIDTH;
  for (const Context_Menu_Entry& e : entries) width = std::max(width, _row_width(app, e) + 2);

  // Inside the window: a menu opened near an edge opens towards the inside.
  UI_ID root_id = context_menu_root_id(app);
  // The height depends on the layout of the rows, so it is read from the block already known under
  // this identity. Both arrays start at zero, which leaves the height at 0 when there is none yet.
  float previous[2] = {}, previous_size[2] = {};
  ui_block_logical_rect(ui, root_id, previous, previous_size);
  // In logical units: a window 1000 pixels wide at scale 2 is 500, so a menu 200 wide opened at
  // 450 moves from 453 to 300. The outer maximum wins when the menu is wider than the window and
  // keeps its left edge visible.
  float x = std::max(0.0f, std::min(s->open_mouse[0] + 3, window->size[0] / s->open_dpi_scale - width));
  float y = std::max(0.0f, std::min(s->open_mouse[1] + 3, window->size[1] / s->open_dpi_scale - previous_size[1]));

  UI_Block* root = menu_popup_block(app, root_id, width, x, y, MENU_ROOT_ORDER);
  root->opacity = s->opacity;

  // Closing: a press elsewhere, Escape, or a resized window.
  bool over = ui_mouse_over(ui, root_id);
  // Tested just while the request stands; a menu that is already fading must not swallow an Escape
  // meant for something else.
  if (s->requested_kind != Kind::none) {
    bool escape = ui_key_went_down(&app->widgets, Key::esc);
    // Consumed so that the same key press does not also act on whatever lies behind the menu.
    if (escape) ui_key_consume(&app->widgets, Key::esc);
    // A press on the menu itself does not close it here. The window size is compared with the one
    // at opening because the stored position was clicked in that layout.
    if ((ui->mouse_buttons.left_pressed && !over) || escape || window->size[0] != s->open_window_size[0] ||
        window->size[1] != s->open_window_size[1]) {
      // Clears the request only; the rest of this frame still draws the menu in full, and the fade
      // starts with the next update.
      context_menu_close(app);
    }
  }
  if (over) {
    // With the left button held and a resize cursor showing, a resize is under way and keeps its
    // cursor while the mouse crosses the menu.
    bool resizing = ui->mouse_buttons.left_down &&
                    (ui->cursor_shown == UI_Cursor::size_we || ui->cursor_shown == UI_Cursor::size_ns ||
                     ui->cursor_shown == UI_Cursor::size_nwse || ui->cursor_shown == UI_Cursor::size_nesw);
    if (!resizing) ui_request_cursor(ui, UI_Cursor::arrow);
  }

  ui_parent_push(ui, root);
  // Rows are drawn in list order inside the root, and the pop after the loop must balance the push
  // before it.
  for (const Context_Menu_Entry& e : entries) {
    switch (e.row) {
      case Context_Menu_Row::section: item_section_label(app, e.label.c_str()); break;
      case Context_Menu_Row::button: item_button(app, e.label.c_str(), e.action, e.params); break;
      case Context_Menu_Row::checkbox: item_checkbox(app, e.label.c_str(), e.action, e.params, e.checked); break;
      // The one row that takes no label or action: it edits the keyframe named in its params
      // directly.
      case Context_Menu_Row::keyframe_value: _keyframe_value_row(app, e.params.keyframe); break;
    }
  }
  ui_parent_pop(ui);
}
