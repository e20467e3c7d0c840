/*
 * Draws the effects of one clip as a column of blocks and applies the edits made there to the
 * timeline document. Each frame panel_effects takes the keyboard requests, opens the scroll view,
 * finds the target clip and hands it to clip_effects_ui, which draws paste buttons, effect blocks
 * and the add list. The panel state carries the selection, the drag, the tab position and the
 * text-edit contexts from frame to frame. Presses are read by block id while the blocks are being
 * built, and changes to the list wait until the blocks are drawn, because the display list holds
 * positions into the clip's effect array. Value edits bump the document's revision at once and
 * store an undo step only when they are final.
 */
#include "src/dynamic/frontend_panels/effects_panel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ui/text.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/drag_value.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_panels/inspector.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float SCROLLBAR_THICKNESS = 8;
// Title height unit: 0.9 * 16 = 14.4 px. The title row is 1.2 units high (17.28 px) and the delete
// button is one unit square.
constexpr float TITLE_UNIT = 0.9f * EFFECT_TEXT_NORMAL;


// Gaps are empty blocks with id 0, so they take up layout space without a hit-test flag or an
// identity of their own.
void _vgap(App_State* app, float height) {
  ui_widget_block(&app->ui, 0, effects_px(1), effects_px(height), 0, UI_Layout_Direction::vertical, 0);
}
void _hgap(App_State* app, float width) {
  ui_widget_block(&app->ui, 0, effects_px(width), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
}

UI_Block* _text(App_State* app, UI_Font_Style font, UI_Color color, const std::string& text, float size) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Text_Options options;
  return ui_text(&app->ui, th.fonts[(int)font], color, text.data(), (int64_t)text.size(), size, options);
}

// Measures with the regular font at the given size; only the horizontal extent is returned.
// Callers add their own padding, such as 24 px for the paste buttons.
float _label_width(App_State* app, const char* text, float size) {
  float out[2] = {0, 0};
  ui_text_width(&app->ui, app->ui_style->fonts[(int)UI_Font_Style::regular], text, (int64_t)std::strlen(text), size,
                out);
  return out[0];
}

// The store is created on first use and owned by the panel state; effects_panel_store_free is its
// counterpart. Going through this function spares callers a null check.
Effects_Panel_Store* _store(Panel_State_Effects* state) {
  if (!state->store) state->store = new Effects_Panel_Store();
  return state->store;
}

// Linear search, which is enough for a list capped at EFFECT_SELECTION_MAX. The selection is
// unordered, so callers must not take an index in it for a place in the clip.
bool _selected(const Panel_State_Effects* s, Effect_Handle h) {
  for (int64_t i = 0; i < s->effect_selection_count; i++) {
    if (s->effect_selection[i] == h) return true;
  }
  return false;
}

// A left press on a block: Shift extends from the anchor, Ctrl toggles,
// a plain press selects the block alone.
bool effect_selection_contains(App_State* app, Panel_State_Effects* s, const Effect_Display_List& list,
                               const Clip* clip, Effect_Handle h, bool pressed) {
  // Without a press this is a plain query, so the block loop can call it for every block in every
  // frame.
  if (!pressed) return _selected(s, h);
  const UI_Widget_Input& in = app->widgets.input;
  auto index_of = [&](Effect_Handle e) -> int64_t {
    for (int64_t i = 0; i < list.count; i++) {
      if (clip->effects[list.positions[i]] == e) return i;
    }
    return -1;
  };
  // The anchor may belong to an effect that is no longer displayed. It then resolves to -1 and a
  // Shift press falls through to the Ctrl or plain branch.
  int64_t anchor = s->effect_selection_anchor ? index_of(s->effect_selection_anchor) : -1;
  int64_t at = index_of(h);
  if (in.shift && anchor >= 0 && at >= 0) {
    // Shift alone replaces the selection with the range, while Ctrl+Shift adds the range to it.
    // With the anchor at display index 1 and a press at 3, entries 1, 2 and 3 are selected. The
    // anchor stays where it was, so a later Shift press spans from the same block.
    if (!in.ctrl) s->effect_selection_count = 0;
    for (int64_t i = std::min(anchor, at); i <= std::max(anchor, at); i++) {
      Effect_Handle e = clip->effects[list.positions[i]];
      if (!_selected(s, e) && s->effect_selection_count < EFFECT_SELECTION_MAX) {
        s->effect_selection[s->effect_selection_count++] = e;
      }
    }
  } else if (in.ctrl) {
    bool removed = false;
    for (int64_t i = 0; i < s->effect_selection_count; i++) {
      if (s->effect_selection[i] != h) continue;
      // Removal moves the last entry into the hole, which does not keep the order. That is allowed
      // because code needing list order walks the clip's effects instead.
      s->effect_selection[i] = s->effect_selection[--s->effect_selection_count];
      removed = true;
      break;
    }
    // Adds the effect only when the toggle did not just remove it. A full selection is left as it
    // is, though the anchor still moves to the pressed block.
    if (!removed && s->effect_selection_count < EFFECT_SELECTION_MAX) s->effect_selection[s->effect_selection_count++] = h;
    s->effect_selection_anchor = h;
  } else {
    s->effect_selection[0] = h;
    s->effect_selection_count = 1;
    s->effect_selection_anchor = h;
  }
  // Asked again after the change, since a Ctrl press may have just deselected the block or the
  // selection may have been full.
  return _selected(s, h);
}

// A right press on a block: an unselected block becomes the selection, then
// the effect-targets menu opens for the clip's selected effects in list order
// (none for a press on the background).
void effect_selection_click(App_State* app, Panel_State_Effects* s, UI_ID panel, const Clip* clip, Effect_Handle h) {
  // A right press inside an existing multiple selection keeps it, so the menu acts on all of the
  // selected effects.
  if (h && !_selected(s, h)) {
    s->effect_selection[0] = h;
    s->effect_selection_count = 1;
    s->effect_selection_anchor = h;
  }
  if (!h) {
    s->effect_selection_count = 0;
    s->effect_selection_anchor = 0;
  }
  app->editor.focused_panel = (Panel_Handle)panel;
  Context_Menu_Data data = {};
  data.tag = Context_Menu_Data_Tag::effect_targets;
  data.effect_targets.clip = clip->handle;
  for (int64_t i = 0; i < clip->effect_count && data.effect_targets.count < ACTION_EFFECT_TARGETS_MAX; i++) {
    // Walking the clip's own array gives the targets in list order whatever the order of
    // selection, and leaves out handles the clip does not hold. The count stops at the size of the
    // target array.
    if (_selected(s, clip->effects[i])) data.effect_targets.effects[data.effect_targets.count++] = clip->effects[i];
  }
  context_menu_open(app, Context_Menu_Kind::effects, data);
}

// Describes one choice row: which effect kind shows it, which record byte it edits (found through
// combo_id) and the undo step name. The labels and step names are stored untranslated and pass
// through tr when used.
struct Option_Row {
  Effect_Kind kind;
  const char* label;
  const char* combo_id;
  const char* const* items;
  int64_t count;
  bool live;       // hovered items are shown at once
  bool translate;  // items are translated
  const char* step;
};

// In these item lists the index of an entry is the byte stored in the effect record. Reordering or
// inserting entries would change the meaning of values already stored; each length must also agree
// with the count in the option table.
const char* const FILL_ITEMS[] = {TR_NOOP("Solid"), TR_NOOP("Gradient")};
const char* const GRADIENT_ITEMS[] = {TR_NOOP("Horizontal"), TR_NOOP("Vertical"), TR_NOOP("Radial")};
const char* const TRANSFER_ITEMS[] = {"Auto", "sRGB / Rec.709", "Linear", "HLG", "S-Log3", "V-Log", "S-Log2",
                                      "Arri LogC3", "Arri LogC4", "Canon C-Log2", "Canon C-Log3", "BMD Film Gen5",
                                      "RED Log3G10", "F-Log", "F-Log2", "N-Log", "D-Log", "Apple Log"};
const char* const GAMUT_ITEMS[] = {"Auto", "Rec.709 / sRGB", "Rec.2020", "P3-D65", "S-Gamut3", "S-Gamut3.Cine",
                                   "V-Gamut", "Rec.601 (NTSC)", "Rec.601 (PAL)", "Arri Wide Gamut 3",
                                   "Arri Wide Gamut 4", "Cinema Gamut", "BMD Wide Gamut", "REDWideGamut", "D-Gamut"};
const char* const REVEAL_ITEMS[] = {TR_NOOP("Characters"), TR_NOOP("Words"), TR_NOOP("Lines")};
const char* const OPERATOR_ITEMS[] = {"Reinhard", "Clip"};
const char* const CONTRAST_ITEMS[] = {TR_NOOP("S-Curve"), TR_NOOP("Linear")};
const char* const BASE_SCALE_ITEMS[] = {TR_NOOP("Source"), TR_NOOP("Fit"), TR_NOOP("Fill"), TR_NOOP("Stretch")};

// The byte of the record each option row edits.
uint8_t* _option_member(Effect* e, const char* combo_id) {
  // The caller must have checked the effect's kind first, because the parameters read here belong
  // to that kind. The casts treat each choice as a single byte, so its type has to stay one byte
  // wide.
  Effect_Variant& p = e->params;
  if (!std::strcmp(combo_id, "fx_fill_type")) return (uint8_t*)&p.intrinsic_color.fill;
  if (!std::strcmp(combo_id, "fx_fill_gradient")) return (uint8_t*)&p.intrinsic_color.gradient;
  if (!std::strcmp(combo_id, "fx_color_transfer")) return (uint8_t*)&p.color_space.transfer;
  if (!std::strcmp(combo_id, "fx_color_gamut")) return (uint8_t*)&p.color_space.gamut;
  if (!std::strcmp(combo_id, "fx_text_reveal_unit")) return (uint8_t*)&p.text_reveal.unit;
  if (!std::strcmp(combo_id, "fx_tone_map_operator")) return (uint8_t*)&p.tone_map.operator_;
  if (!std::strcmp(combo_id, "fx_contrast_type")) return (uint8_t*)&p.contrast.contrast_type;
  if (!std::strcmp(combo_id, "fx_base_scale")) return (uint8_t*)&p.transform.base_scale;
  // An unknown combo_id gives null, which makes _option_row draw nothing. A new row therefore
  // needs an entry here as well as in the table.
  return nullptr;
}

// Rows are drawn in table order. The fill type has to come before the gradient row, because the
// block loop decides whether to show the gradient from the fill value just edited.
const Option_Row OPTION_ROWS[] = {
    {effect_intrinsic_color, TR_NOOP("Type"), "fx_fill_type", FILL_ITEMS, 2, false, true, TR_NOOP("Color clip type")},
    {effect_intrinsic_color, TR_NOOP("Gradient"), "fx_fill_gradient", GRADIENT_ITEMS, 3, false, true, TR_NOOP("Color clip gradient")},
    {effect_color_space, TR_NOOP("Transfer"), "fx_color_transfer", TRANSFER_ITEMS, 18, true, false, TR_NOOP("Input Transfer changed")},
    {effect_color_space, TR_NOOP("Gamut"), "fx_color_gamut", GAMUT_ITEMS, 15, true, false, TR_NOOP("Input Gamut changed")},
    {effect_text_reveal, TR_NOOP("Reveal by"), "fx_text_reveal_unit", REVEAL_ITEMS, 3, true, true, TR_NOOP("Text reveal unit changed")},
    {effect_tone_map, TR_NOOP("Operator"), "fx_tone_map_operator", OPERATOR_ITEMS, 2, false, false, TR_NOOP("Tone map operator changed")},
    {effect_contrast, TR_NOOP("Contrast Type"), "fx_contrast_type", CONTRAST_ITEMS, 2, false, true, TR_NOOP("Contrast type changed")},
};
// Kept out of the table because it is drawn between field rows, directly after zoom_target, and
// not for text clips.
const Option_Row BASE_SCALE_ROW = {effect_transform, TR_NOOP("Base Scale"), "fx_base_scale", BASE_SCALE_ITEMS, 4, true, true,
                                   TR_NOOP("Effect Base Scale changed")};

// One choice row of an effect: previews apply at once and are put back when
// the list closes without a choice; a commit of a new value is one step.
void _option_row(App_State* app, Panel_State_Effects* s, UI_ID seed, const Effect_Row_Layout& layout, Effect* e,
                 const Option_Row& row) {
  uint8_t* member = _option_member(e, row.combo_id);
  if (!member) return;
  // Holds the translated pointers for this frame. The longest list has 18 entries; a row with more
  // than 32 would write past the end.
  const char* items[32];
  for (int64_t i = 0; i < row.count; i++) items[i] = row.translate ? tr(row.items[i]) : row.items[i];
  UI_ID id = effects_choice_id(seed, row.combo_id);
  // Two integers kept between frames under the row's id: [0] is the value before any preview, [1]
  // is set while a preview is applied. They are needed because the record itself is overwritten by
  // previews.
  auto* opened = (int32_t*)ui_memory_get(&app->widgets, ui_combine_id(id, 0x6f726967u), sizeof(int32_t) * 2);
  Effects_Choice_Result r = effects_value_row_end(app, &s->tab_navigation, seed, layout, tr(row.label), row.combo_id,
                                                  items, row.count, *member);
  Timeline_Document* doc = app->project.timeline;
  // Refreshed each frame until a preview starts, then frozen. With a stored 3 and the pointer on
  // item 5, the pair is {3, 1} while the record holds 5; closing the list puts 3 back.
  if (opened && !opened[1]) {
    opened[0] = *member;  // the value the list opened with
  }
  if (r.committed) {
    // The record may already hold the previewed value, so comparing against it would find no
    // change and lose the undo step. In the example above, choosing 5 compares 5 with 3 and stores
    // one step.
    uint8_t before = opened && opened[1] ? (uint8_t)opened[0] : *member;
    *member = (uint8_t)r.index;
    if (opened) opened[1] = 0;
    // Choosing the original value again stores no step, but the revision still moves because a
    // preview may have shown something else in between.
    if (*member != before) timeline_checkpoint(doc, true, tr(row.step));
    else doc->timeline_revision++;
  } else if (r.store && row.live) {
    // Marks the preview before the record is overwritten, so the saved original is not refreshed
    // with the previewed value next frame. Rows that are not live never get here and change only
    // on a commit.
    if (opened && !opened[1]) opened[1] = 1;
    *member = (uint8_t)r.index;
    doc->timeline_revision++;
  } else if (r.closed && opened && opened[1]) {
    *member = (uint8_t)opened[0];
    // Clearing the flag ends the preview, and the next frame saves the current value as the
    // original again.
    opened[1] = 0;
    doc->timeline_revision++;
  }
}

void _white_point_row(App_State* app, Panel_State_Effects* s, Effects_Panel_Store* store, UI_ID seed,
                      const Effect_Row_Layout& layout, Effect* e) {
  effects_value_row(app, tr("White Point"), layout, 0);
  UI_ID id = ui_combine_id(seed, 0x77707400u);
  // The widget edits a local copy; the record is written only when a change is reported, and then
  // clamped to the same 1 to 6 range.
  float v = e->params.tone_map.white_stops;
  UI_Value_Args args = {};
  args.edit = effect_field_context_get(&store->field_contexts, id);
  args.id = id;
  args.value = &v;
  args.format = "%.1f";
  args.suffix = tr(" stops");
  args.width = layout.value_width;
  args.height = 0.85f * EFFECT_ROW_HEIGHT;
  args.font_size = EFFECT_TEXT_SMALL;
  args.min = 1;
  args.max = 6;
  args.step = 0.1;
  for (float& c : args.corners) c = -1;
  args.tab_navigation = &s->tab_navigation;
  uint32_t r = ui_effect_value_widget(&app->widgets, args);
  Timeline_Document* doc = app->project.timeline;
  // A change still in progress only bumps the revision, so the result follows the drag without an
  // undo step for every movement. The step is stored by a change that is already final, or by the
  // end of the edit.
  if (r & ui_value_changed) {
    e->params.tone_map.white_stops = std::clamp(v, 1.0f, 6.0f);
    doc->timeline_revision++;
    if (!(r & ui_value_in_progress)) timeline_checkpoint(doc, true, tr("Tone map white point changed"));
  }
  if (r & ui_value_ended) timeline_checkpoint(doc, true, tr("Tone map white point changed"));
  effects_value_row_close(app);
}

}  // namespace

void effects_panel_store_free(Panel_State_Effects* state) {
  if (!state->store) return;
  // The text contexts hold resources of their own and must be destroyed before the store that
  // contains them is deleted. The pointer is then cleared, so a second call does nothing and
  // _store can create a new store.
  effect_field_contexts_clear(&state->store->field_contexts);
  ui_text_edit_context_destroy(&state->store->txt_text_ctx);
  for (UI_Text_Edit_Context& c : state->store->txt_timer_ctx) ui_text_edit_context_destroy(&c);
  delete state->store;
  state->store = nullptr;
}

// Chooses how a field is split into rows: only component 0 when the limit is 1, one row for the
// whole field when effect_field_one_row says so, otherwise one row per component.
void effects_field_rows(App_State* app, Panel_State_Effects* s, UI_ID panel, Clip* clip, Effect* e, int64_t position,
                        const Effect_Row_Layout& layout, int64_t field_index, int64_t component_limit) {
  const Effect_Schema* schema = effect_schema(e->params.kind);
  const Effect_Field& f = schema->fields[field_index];
  // A field without components has no value to edit, so it gets no row.
  if (f.components < 1) return;
  Effect_Channel_Args a = {};
  a.panel = panel;
  a.clip = clip;
  a.effect = e;
  a.effect_position = position;
  a.field_index = field_index;
  a.contexts = &_store(s)->field_contexts;
  a.tab = &s->tab_navigation;
  a.layout = 0;
  a.row = &layout;
  a.component_limit = component_limit;
  if (component_limit == 1 && f.components > 1) {
    a.component = 0;
    a.component_limit = 1;
    effect_channel_controls(app, a);
    return;
  }
  if (effect_field_one_row(e, field_index)) {
    // Component -1 means the whole field, so a single row carries all the value boxes and one
    // keyframe column.
    a.component = -1;
    effect_channel_controls(app, a);
    return;
  }
  for (int64_t c = 0; c < f.components; c++) {
    a.component = c;
    effect_channel_controls(app, a);
  }
}

// Derived from the effect's handle and not from its position, so a block keeps its id when the
// list is reordered. The delete button and the drag handle build on it, which lets a drag follow
// its effect.
UI_ID effects_block_id(UI_ID panel, Effect_Handle effect) {
  return ui_combine_id(panel, 0x62000000u + handle_index(effect));
}
UI_ID effects_delete_button_id(UI_ID panel, Effect_Handle effect) {
  return ui_combine_id(effects_block_id(panel, effect), 0x64656c);
}
UI_ID effects_drag_handle_id(UI_ID panel, Effect_Handle effect) {
  return ui_combine_id(effects_block_id(panel, effect), 0x647267);
}
UI_ID effects_add_combo_id(UI_ID panel) { return ui_combine_id(panel, 0x61646466u); }

// Returns how many midpoints lie above y. For midpoints 50, 120 and 200 a pointer at 130 gives
// slot 2, before the third block. A pointer exactly on a midpoint still counts as above that
// block, and an empty list gives 0.
int64_t effects_drop_slot(const float* midpoints, int64_t count, float y) {
  int64_t slot = 0;
  for (int64_t i = 0; i < count; i++) {
    if (midpoints[i] < y) slot++;
  }
  return slot;
}

// The order of steps matters: stale handles are dropped first, then paste runs, then the display
// list is taken. Delete and reorder come after the blocks, and the add list is last so that it
// sees the result.
void clip_effects_ui(App_State* app, Panel_State_Effects* s, UI_ID panel, Clip* clip, int64_t selected_count,
                     bool copy, bool paste, bool del, float width) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  Effects_Panel_Store* store = _store(s);

  UI_Block* root = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::vertical, 0);
  root->layout.margin[0] = root->layout.margin[1] = EFFECT_MARGIN;
  root->layout.align[0] = UI_Align::begin;
  ui_parent_push(ui, root);

  // Label column and row geometry.
  float widest = 0;
  // The widest label over all effects of the clip sets one label column, so the value boxes line
  // up across blocks. Effects that cannot be resolved are skipped through the null schema.
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    const Effect_Schema* schema = e ? effect_schema(e->params.kind) : nullptr;
    for (int64_t f = 0; schema && f < schema->field_count; f++) {
      float with_link = 0;
      effect_field_label_width(app, e, f, effect_field_one_row(e, f), &with_link);
      widest = std::max(widest, with_link);
    }
  }
  // Width left after margins, scrollbar and frame. With a panel width of 400 and a 1 px frame: 400
  // - 12 - 8 - 1 - 16 - 12 = 351.
  float B = width - 12 * EFFECT_SPACING - SCROLLBAR_THICKNESS - (float)th.frame_thickness_default -
            2 * EFFECT_MARGIN - 12;
  const float R = EFFECT_ROW_HEIGHT;
  // Value columns range from 70 to 90 px by the factors 3.5 and 4.5, and the preferred width is at
  // least 90; for a width of 351 it is 165.5. The time step is a fixed 1/60 s, so the keyframe
  // column moves about 6.7 px per call.
  Effect_Row_Layout layout = effect_row_layout(true, &s->keyframe_column_width, B - 45, widest, 4.5f * R, 3.5f * R,
                                               std::max((B - 20) / 2, 4.5f * R), R, 1.0f / 60);
  // Replaces the row width computed by effect_row_layout, so rows in this panel span the block
  // regardless of the column widths.
  layout.row_width = B - 20;

  if (selected_count >= 2) {
    _text(app, UI_Font_Style::regular, th.text_dimmed[2], tr_format("%d clips selected", selected_count),
          EFFECT_TEXT_SMALL);
    _vgap(app, EFFECT_MARGIN / 2);
  }
  {
    // Without an asset registry or a media file the header still shows the clip kind and just
    // omits the file name.
    const Media_File* media = app->asset_registry ? asset_get_media(app->asset_registry, clip->src) : nullptr;
    UI_Block* header = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::horizontal, 0);
    ui_parent_push(ui, header);
    _text(app, UI_Font_Style::regular, th.text_dimmed[3], inspector_clip_kind_text(*clip, media), EFFECT_TEXT_SMALL);
    if (media && clip->type != Clip_Type::text) {
      _text(app, UI_Font_Style::regular, th.text_dimmed[2], media->file_name, EFFECT_TEXT_SMALL);
    }
    ui_parent_pop(ui);
  }

  // Selection upkeep.
  if (clip->handle != s->effect_selection_clip) {
    // The selection, its anchor and the drag refer to effects of one clip, so all of them are
    // dropped when the panel shows another clip.
    s->effect_selection_clip = clip->handle;
    s->effect_selection_count = 0;
    s->effect_selection_anchor = 0;
    s->effect_drag = 0;
  }
  // Runs backwards because removal fills the hole with the last entry. That entry has already been
  // checked, so no handle is skipped.
  for (int64_t i = s->effect_selection_count - 1; i >= 0; i--) {
    if (!effect_get(doc, s->effect_selection[i])) s->effect_selection[i] = s->effect_selection[--s->effect_selection_count];
  }
  if (s->effect_drag && !effect_get(doc, s->effect_drag)) s->effect_drag = 0;

  // Copy and paste.
  int64_t request_buffer = app->editor.panel_requests.effects_buffer_index;
  if (copy) {
    Clipboard_Buffer* buffer = clipboard_buffer_get(app, request_buffer);
    if (buffer) {
      // With nothing selected, copying takes every effect of the clip.
      const Effect_Handle* chosen = s->effect_selection_count > 0 ? s->effect_selection : clip->effects;
      int64_t n = s->effect_selection_count > 0 ? s->effect_selection_count : clip->effect_count;
      effects_copy_to_clipboard(doc, clip, chosen, n, buffer, request_buffer, Clipboard_Kind::effects);
    }
  }
  _vgap(app, EFFECT_MARGIN);
  int64_t accepted = 0;
  {
    // The inner scope releases the clipboard lock before the buttons are drawn; the paste further
    // down takes the same lock again.
    std::lock_guard hold(app->clipboard.lock);
    const Clipboard_Buffer* b0 = &app->clipboard.buffers[0];
    if (b0->kind == Clipboard_Kind::effects) accepted = clipboard_effects_count_accepted(clip, b0);
  }
  bool paste_keep = false, paste_static = false;
  {
    UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::horizontal, 0);
    ui_parent_push(ui, row);
    // This string must stay alive until the first button is drawn, since b.label points into it.
    std::string first = paste_effects_label(accepted, true);
    UI_Button_Args b = {};
    b.label = first.c_str();
    b.id = ui_combine_id(panel, 0x70737431u);
    b.disabled = accepted == 0;
    b.width = _label_width(app, b.label, EFFECT_TEXT_SMALL) + 24;
    b.height = R;
    b.font_size = EFFECT_TEXT_SMALL;
    for (float& c : b.corners) c = -1;
    b.tab_navigation = &s->tab_navigation;
    paste_keep = ui_button_standard(&app->widgets, b);
    _hgap(app, EFFECT_MARGIN);
    // The argument struct is reused, so the second button keeps the disabled state, height and tab
    // context of the first; only label, id and width change.
    b.label = tr("Paste without keyframes");
    b.id = ui_combine_id(panel, 0x70737432u);
    b.width = _label_width(app, b.label, EFFECT_TEXT_SMALL) + 24;
    paste_static = ui_button_standard(&app->widgets, b);
    ui_parent_pop(ui);
  }
  // -1 means no paste this frame. A keyboard or menu request names its own buffer and keeps
  // keyframes, while the two buttons use buffer 0, the one the accepted count was taken from.
  int64_t paste_buffer = -1;
  bool keep_keyframes = true;
  if (paste) {
    paste_buffer = request_buffer;
  } else if (paste_keep || paste_static) {
    paste_buffer = 0;
    keep_keyframes = paste_keep;
  }
  if (paste_buffer >= 0) {
    Effects_Paste_Result r = {};
    {
      Clipboard_Buffer* buffer = clipboard_buffer_get(app, paste_buffer);
      std::lock_guard hold(app->clipboard.lock);
      // The kind is checked under the lock held for the paste itself, since the requested buffer
      // may be missing or hold something other than effects.
      if (buffer && buffer->kind == Clipboard_Kind::effects) {
        r = effects_paste_from_clipboard(doc, clip, buffer, keep_keyframes);
      }
    }
    if (r.pasted) {
      // A focused keyframe is given up for the clip before the undo step is stored, so that the
      // step records a focus that does not depend on the keyframes before the paste.
      if (doc->focused.tag == Selected_Item_Tag::keyframe) {
        keyframes_deselect_all(doc);
        doc->focused = {};
        doc->focused.tag = Selected_Item_Tag::clip;
        doc->focused.clip = clip->handle;
      }
      // Field rows are identified by effect position, so after the list changes a kept context
      // could attach its half-typed text to another effect's box.
      effect_field_contexts_clear(&store->field_contexts);
      timeline_checkpoint(doc, true, tr("Effects pasted"));
      // The general message is withheld when the paste was limited.
      if (!r.limited) status_message_set(app, tr("Effects pasted"));
    }
  }

  // Taken after the paste, so pasted effects appear in this frame. Each entry is a position in
  // clip->effects; the array must not change while the list is in use.
  Effect_Display_List list = effect_display_list(doc, clip);
  // Only the focused panel consumes the request, so another effects panel leaves it pending. The
  // selection is rebuilt in display order up to its capacity.
  if (app->editor.panel_requests.effects_select_all && app->editor.focused_panel == (Panel_Handle)panel) {
    app->editor.panel_requests.effects_select_all = false;
    s->effect_selection_count = 0;
    for (int64_t i = 0; i < list.count && s->effect_selection_count < EFFECT_SELECTION_MAX; i++) {
      s->effect_selection[s->effect_selection_count++] = clip->effects[list.positions[i]];
    }
  }

  int64_t start = 0;
  // The text effect, when it comes first, is drawn by its own settings section and skipped by the
  // block loop below.
  if (list.text_first) {
    Effect* text = effect_get(doc, clip->effects[list.positions[0]]);
    if (text) text_clip_settings_ui(app, s, panel, clip, text, list.positions[0], layout);
    start = 1;
  }

  // Reorder drag: the drop slot among the other blocks of the range.
  const UI_Mouse_Buttons& mb = ui->mouse_buttons;
  int64_t range_count = list.range_end - list.range_begin;
  // Counted from the start of the reorderable range, as the drop slot is, so the two can be
  // compared directly.
  int64_t drag_from = -1;
  for (int64_t i = list.range_begin; i < list.range_end; i++) {
    if (clip->effects[list.positions[i]] == s->effect_drag) drag_from = i - list.range_begin;
  }
  if (s->effect_drag) {
    bool escape = ui_key_went_down(&app->widgets, Key::esc);
    // The release frame counts as live even though the handle may no longer be held; otherwise the
    // drag would be cancelled before the drop near the end of this function.
    bool handle_live = ui_held(ui, effects_drag_handle_id(panel, s->effect_drag)) || mb.left_released;
    // The drag ends on Escape, when its effect leaves the reorderable range, when there is nothing
    // to swap with, or when the button is up without a release this frame.
    if (escape || drag_from < 0 || range_count < 2 || !handle_live || (!mb.left_down && !mb.left_released)) {
      s->effect_drag = 0;
      drag_from = -1;
    }
  }
  int64_t drop_slot = -1;
  float indicator[3] = {0, 0, 0};  // x, y of the line's centre, width
  if (s->effect_drag) {
    std::vector<float> mids, tops, bottoms;
    for (int64_t i = list.range_begin; i < list.range_end; i++) {
      Effect_Handle h = clip->effects[list.positions[i]];
      // Slots are counted among the other blocks. Dragging B out of A, B, C leaves A and C; a
      // pointer between their midpoints gives slot 1, which equals B's own index and means no
      // move, while slot 2 puts it after C.
      if (h == s->effect_drag) continue;
      float p[2], size[2];
      // This frame's blocks do not exist yet, so the rectangles come from the previous layout.
      ui_block_logical_rect(ui, effects_block_id(panel, h), p, size);
      mids.push_back(p[1] + size[1] / 2);
      tops.push_back(p[1]);
      bottoms.push_back(p[1] + size[1]);
      indicator[0] = p[0];
      indicator[2] = std::max(indicator[2], size[0]);
    }
    drop_slot = effects_drop_slot(mids.data(), (int64_t)mids.size(), ui_mouse_logical(ui, 1));
    if (!mids.empty()) {
      // Blocks are 8 px apart, so the line is centred 4 px above the block at the slot, or 4 px
      // below the last block when the slot is past the end.
      indicator[1] = drop_slot < (int64_t)mids.size() ? tops[(size_t)drop_slot] - EFFECT_MARGIN / 2
                                                      : bottoms.back() + EFFECT_MARGIN / 2;
    }
    if (mb.left_down) ui_request_cursor(ui, UI_Cursor::closed_hand);
  }

  // Effect blocks.
  int64_t delete_position = -1;
  for (int64_t d = start; d < list.count; d++) {
    int64_t position = list.positions[d];
    Effect_Handle h = clip->effects[position];
    Effect* e = effect_get(doc, h);
    if (!e) continue;
    const Effect_Schema* schema = effect_schema(e->params.kind);
    _vgap(app, EFFECT_MARGIN);
    UI_ID block_id = effects_block_id(panel, h);
    UI_ID handle_id = effects_drag_handle_id(panel, h);
    // The grip is a hit-test block of its own inside the effect block, so a press on either one
    // has to select the effect.
    bool pressed = ui_pressed(ui, block_id) || ui_pressed(ui, handle_id);
    bool selected = effect_selection_contains(app, s, list, clip, h, pressed);
    if (ui_pressed_right(ui, block_id) || ui_pressed_right(ui, handle_id)) {
      effect_selection_click(app, s, panel, clip, h);
      selected = true;
    }
    bool dragged = s->effect_drag == h;
    UI_Color fill = th.background_tints[1];
    if (dragged) fill = color_mul_rgba8(fill, (th.palette.color_accent & 0xFFFFFF00u) | 31u);
    UI_Block* block = ui_widget_block(ui, block_id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), ui_block_hittest,
                                      UI_Layout_Direction::vertical, fill);
    block->layout.margin[0] = 6;
    block->layout.margin[1] = 8;
    for (int c = 0; c < 4; c++) block->style.corner_roundness[c] = 6;
    block->style.colors[(int)UI_Color_Type::frame] =
        dragged ? th.palette.color_accent : (selected ? th.palette.color_frame_highlight : fill);
    block->style.frame_thickness = th.frame_thickness_default;
    // Since the block id follows the effect, a reordered block can slide to its new place instead
    // of jumping.
    block->style.animation_flags = ui_animate_frame_color | ui_animate_position_y;
    ui_widget_half_lives(&app->widgets);  // all 0 while animations are off
    block->style.animation_alphas[ui_alpha_frame_color] = app->widgets.theme.animation_half_lives[2];
    block->style.animation_alphas[ui_alpha_position_y] = app->widgets.theme.animation_half_lives[2];
    ui_parent_push(ui, block);

    // Title row.
    UI_Block* title = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1.2f * TITLE_UNIT), 0, UI_Layout_Direction::horizontal, 0);
    title->layout.margin[0] = 5 * EFFECT_SPACING;
    title->layout.margin[1] = 2 * EFFECT_SPACING;
    title->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, title);
    // Effects whose schema is immutable get no delete button, nor do effects without a known
    // schema.
    if (schema && !(schema->flags & effect_schema_immutable)) {
      UI_Button_Args b = {};
      b.id = effects_delete_button_id(panel, h);
      b.label = "";
      b.width = TITLE_UNIT;
      b.height = TITLE_UNIT;
      b.font_size = 14;
      b.flat = true;
      for (float& c : b.corners) c = -1;
      b.glyph = UI_Button_Glyph::cross;
      if (ui_button_standard(&app->widgets, b)) delete_position = position;
      _hgap(app, 5);
    }
    _text(app, UI_Font_Style::regular_semibold, th.palette.color_text_0,
          schema ? tr(schema->name) : tr("Unknown"), 1.1f * EFFECT_TEXT_SMALL);
    // Grips appear only on effects in the reorderable range, and only when it holds at least two,
    // since otherwise there is no other slot to drop on.
    bool in_range = d >= list.range_begin && d < list.range_end;
    if (in_range && range_count >= 2) {
      // This filler and the one after the grip share the free width, which puts the grip midway
      // between the title and the right edge.
      ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
      UI_Block* grip = ui_widget_block(ui, handle_id, effects_px(2.6f * TITLE_UNIT), effects_px(1.2f * TITLE_UNIT), ui_block_hittest,
                                       UI_Layout_Direction::vertical, 0);
      grip->layout.align[0] = grip->layout.align[1] = UI_Align::center;
      ui_parent_push(ui, grip);
      bool lit = ui_hovered(ui, handle_id) || dragged;
      for (int bar = 0; bar < 3; bar++) {
        if (bar) _vgap(app, 2);
        UI_Block* line = ui_widget_block(ui, 0, effects_px(1.8f * TITLE_UNIT), effects_px(2), 0, UI_Layout_Direction::horizontal,
                                         lit ? th.text_dimmed[0] : th.text_dimmed[3]);
        for (int c = 0; c < 4; c++) line->style.corner_roundness[c] = 1;
      }
      ui_parent_pop(ui);
      if (!s->effect_drag && ui_hovered(ui, handle_id)) {
        ui_request_cursor(ui, UI_Cursor::open_hand);
        ui_widget_hover(&app->widgets, handle_id, tr("Drag to reorder effect"));
      }
      // The drag starts after the slot computation above, so drop_slot is still -1 in this frame
      // and no indicator or ghost is drawn until the next.
      if (ui_pressed(ui, handle_id)) s->effect_drag = h;
      ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
    }
    ui_parent_pop(ui);
    _vgap(app, 10);

    // Option rows and field rows.
    UI_ID seed = ui_combine_id(panel, 0x6f707400u + (uint32_t)position);
    for (const Option_Row& row : OPTION_ROWS) {
      if (row.kind != e->params.kind) continue;
      // The fill row has already run in this loop, so committing Gradient there shows this row in
      // the same frame.
      if (!std::strcmp(row.combo_id, "fx_fill_gradient") && e->params.intrinsic_color.fill != Color_Clip_Fill::gradient) {
        continue;
      }
      _option_row(app, s, seed, layout, e, row);
    }
    // Only the Reinhard operator gets a white point row; the stored value is kept while another
    // operator is chosen.
    if (e->params.kind == effect_tone_map && e->params.tone_map.operator_ == Tone_Map_Operator::reinhard) {
      _white_point_row(app, s, store, seed, layout, e);
    }
    for (int64_t f = 0; schema && f < schema->field_count; f++) {
      effects_field_rows(app, s, panel, clip, e, position, layout, f, 0);
      // Places the base scale choice under the zoom field by comparing the field's name, so
      // renaming that field in the schema would make the row disappear.
      if (e->params.kind == effect_transform && clip->type != Clip_Type::text &&
          !std::strcmp(schema->fields[f].name, "zoom_target")) {
        _option_row(app, s, seed, layout, e, BASE_SCALE_ROW);
      }
    }
    ui_parent_pop(ui);
  }

  // Drop indicator and ghost.
  if (s->effect_drag && drop_slot >= 0 && drop_slot != drag_from && mb.left_down && indicator[2] > 0 &&
      ui_mouse_over(ui, ui_combine_id(panel, 0x626f6479u))) {
    UI_Block* line = ui_widget_block(ui, 0, effects_px(indicator[2]), effects_px(3), 0,
                                     UI_Layout_Direction::horizontal, th.palette.color_accent);
    line->layout.position[0] = {UI_Position_Type::absolute, indicator[0], false};
    // The indicator stores the centre of the line, so half of its 3 px thickness is subtracted.
    line->layout.position[1] = {UI_Position_Type::absolute, indicator[1] - 1.5f, false};
    for (int c = 0; c < 4; c++) line->style.corner_roundness[c] = 1.5f;
  }
  if (s->effect_drag && drop_slot >= 0 && drop_slot != drag_from && mb.left_down) {
    Effect* e = effect_get(doc, s->effect_drag);
    const Effect_Schema* schema = e ? effect_schema(e->params.kind) : nullptr;
    UI_Block* ghost = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::horizontal,
                                      th.background_tints[1]);
    // The name tag follows the pointer 12 px to the right and 16 px below. Unlike the line it does
    // not depend on the pointer being over the body.
    ghost->layout.position[0] = {UI_Position_Type::absolute, ui_mouse_logical(ui, 0) + 12, false};
    ghost->layout.position[1] = {UI_Position_Type::absolute, ui_mouse_logical(ui, 1) + 16, false};
    ghost->layout.margin[0] = 10;
    ghost->layout.margin[1] = 6;
    ghost->style.colors[(int)UI_Color_Type::frame] = th.palette.color_accent;
    ghost->style.frame_thickness = 1;
    for (int c = 0; c < 4; c++) ghost->style.corner_roundness[c] = 6;
    ui_parent_push(ui, ghost);
    _text(app, UI_Font_Style::regular_semibold, th.palette.color_text_0, schema ? tr(schema->name) : "",
          1.1f * EFFECT_TEXT_SMALL);
    ui_parent_pop(ui);
  }

  // The background: a right press off every block opens the menu for the
  // clip with no effects.
  UI_ID filler = ui_combine_id(panel, 0x66696c6cu);
  ui_widget_block(ui, filler, ui_size(UI_Size_Type::fill, 1), effects_px(4), ui_block_hittest,
                  UI_Layout_Direction::vertical, 0);
  // The filler is only 4 px high, so the body is tested too for presses in the empty area below.
  // Handle 0 clears the selection before the menu opens.
  if (ui_pressed_right(ui, filler) || ui_pressed_right(ui, ui_combine_id(panel, 0x626f6479u))) {
    effect_selection_click(app, s, panel, clip, 0);
  }

  // Delete, else the drop.
  bool deleted = false;
  // At most one of the two deletions runs per frame. The requested deletion comes first, because
  // the position remembered from a button would no longer be valid after it.
  if (del) {
    if (effects_delete_selected(doc, clip, s->effect_selection, s->effect_selection_count) > 0) {
      effect_field_contexts_clear(&store->field_contexts);
      deleted = true;
    }
  } else if (delete_position >= 0) {
    effect_delete(doc, clip, delete_position, true);
    effect_field_contexts_clear(&store->field_contexts);
    deleted = true;
  }
  // A press on a delete button cancels a drag, so the same release is not also taken as a drop.
  if (delete_position >= 0) s->effect_drag = 0;
  // A drop is skipped after a deletion because its slot was computed for the old list. Dropping on
  // the effect's own slot changes nothing and stores nothing.
  if (!deleted && s->effect_drag && mb.left_released) {
    if (drop_slot >= 0 && drop_slot != drag_from && effect_reorder(doc, clip, s->effect_drag, drop_slot)) {
      effect_field_contexts_clear(&store->field_contexts);
      // Tab indices are numbered by the widgets drawn in a frame, so after a reorder the
      // remembered index could point at a different row.
      s->tab_navigation.is_in_tab_navigation_mode = false;
    }
    s->effect_drag = 0;
  }
  // Any release ends the drag, including one whose drop was skipped.
  if (mb.left_released) s->effect_drag = 0;

  // "Add effect".
  _vgap(app, EFFECT_SPACING);
  // Asked for after the delete and the drop, so the offer matches the list as it now stands.
  Effect_Add_Offer offer = effect_add_offer(doc, clip);
  // One slot more than the number of kinds, for the Color Adjustment entry that is not a kind of
  // its own.
  const char* items[EFFECT_KIND_COUNT + 1];
  Effect_Kind kinds[EFFECT_KIND_COUNT + 1];
  int64_t n = 0;
  if (offer.color_adjustment) {
    // effect_none serves as the marker for Color Adjustment in the parallel kinds array and
    // selects the separate add function below.
    kinds[n] = effect_none;
    items[n++] = tr("Color Adjustment");
  }
  for (int64_t i = 0; i < offer.count; i++) {
    kinds[n] = offer.kinds[i];
    items[n++] = tr(effect_schema(offer.kinds[i])->name);
  }
  UI_Block* add_row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1.5f * R), 0, UI_Layout_Direction::horizontal, 0);
  add_row->layout.align[0] = add_row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, add_row);
  UI_Combo_Args combo = {};
  combo.id = effects_add_combo_id(panel);
  combo.label = tr("Add effect");
  combo.items = items;
  combo.item_count = n;
  // The list works as a menu, so no item is ever the current one.
  combo.current = -1;
  combo.tab_navigation = &s->tab_navigation;
  float widest_item = _label_width(app, combo.label, EFFECT_TEXT_NORMAL);
  // The box is sized for its label and its widest translated item, plus 48 px.
  for (int64_t i = 0; i < n; i++) widest_item = std::max(widest_item, _label_width(app, items[i], EFFECT_TEXT_NORMAL));
  combo.width = widest_item + 48;
  combo.height = 1.2f * R;
  combo.font_size = EFFECT_TEXT_NORMAL;
  combo.max_list_height = 10 * R;
  combo.flags = ui_combo_no_filter;
  UI_Combo_Result chosen = ui_combo(&app->widgets, combo);
  ui_parent_pop(ui);
  if (chosen.chosen_now && chosen.chosen >= 0 && chosen.chosen < n) {
    if (kinds[chosen.chosen] == effect_none) effect_add_color_adjustment(doc, clip);
    else effect_add_kind(doc, clip, kinds[chosen.chosen]);
  }
  ui_parent_pop(ui);
}

// Draws the panel frame around clip_effects_ui and runs the tab navigation. The tab counters have
// to be reset before any widget is drawn and read back after the last one.
void panel_effects(App_State* app, UI_ID panel, Panel_State_Effects* state, float width) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  bool focused = app->editor.focused_panel == (Panel_Handle)panel;
  UI_Block* body = ui_widget_block(ui, ui_combine_id(panel, 0x626f6479u), ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), ui_block_hittest,
                                   UI_Layout_Direction::vertical, 0);
  panel_row_style_make(app, body, focused);
  ui_parent_push(ui, body);

  UI_Tab_Navigation_Context& tab = state->tab_navigation;
  bool copy = false, paste = false, del = false;
  // Keys and requests go to the focused panel only; another panel leaves the requests untouched
  // for the one they are meant for.
  if (focused) {
    // The rows may have become fewer since the index was set, so it is brought back into the range
    // counted last frame.
    tab.current_tab_index = std::min(tab.current_tab_index, tab.largest_tab_index);
    tab.running_tab_index = 0;
    // Tab is left alone while a widget holds the focus. The first press only turns the mode on and
    // keeps the index; later ones move and wrap. With a largest index of 4, Tab goes from 4 to 0
    // and Shift+Tab from 0 to 4.
    if (ui_key_went_down(&app->widgets, Key::tab) && !app->widgets.input.focus_id) {
      if (tab.is_in_tab_navigation_mode) {
        if (app->widgets.input.shift) {
          tab.current_tab_index = tab.current_tab_index == 0 ? tab.largest_tab_index : tab.current_tab_index - 1;
        } else {
          tab.current_tab_index = tab.current_tab_index >= tab.largest_tab_index ? 0 : tab.current_tab_index + 1;
        }
      }
      tab.is_in_tab_navigation_mode = true;
    }
    if (ui->mouse_buttons.left_pressed || ui->mouse_buttons.right_pressed || app->widgets.input.middle_pressed) {
      tab.is_in_tab_navigation_mode = false;
    }
    Panel_Requests& q = app->editor.panel_requests;
    copy = q.effects_copy;
    paste = q.effects_paste;
    del = q.effects_delete;
    // Cleared as soon as they are copied, so each request runs once, and is used up even when no
    // clip is shown. Select-all is handled in clip_effects_ui instead.
    q.effects_copy = q.effects_paste = q.effects_delete = false;
  }

  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = scroll.size[1] = ui_size(UI_Size_Type::fill, 1);
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.smooth = 1;
  scroll.wheel_step = 3 * th.line_height;
  ui_scrollview_begin(&app->widgets, ui_combine_id(panel, 0x7363726cu), scroll);

  Clip_Handle target = doc ? panel_target_clip(app, state) : 0;
  Clip* clip = target ? clip_get(doc, target) : nullptr;
  // A locked panel with a stored selection shows its own target, so the clip count passed on is 1
  // and the "clips selected" line stays hidden.
  bool pinned = state->locked && state->selection.tag != Selected_Item_Tag::none;
  if (clip) {
    clip_effects_ui(app, state, panel, clip, pinned ? 1 : doc->clip_selection.count, copy, paste, del, width);
  } else if (pinned || !doc || doc->clip_selection.count == 0) {
    UI_Block* block = ui_widget_block(ui, ui_combine_id(panel, 0x6e6f6e65u), ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                      UI_Layout_Direction::vertical, 0);
    block->layout.margin[0] = block->layout.margin[1] = EFFECT_MARGIN;
    ui_parent_push(ui, block);
    _text(app, UI_Font_Style::regular, th.text_dimmed[2], tr("Nothing selected."), EFFECT_TEXT_SMALL);
    _text(app, UI_Font_Style::regular, th.text_dimmed[2], tr("Click on a clip or a media item to show its info."),
          EFFECT_TEXT_SMALL);
    ui_parent_pop(ui);
  }
  ui_scrollview_end(&app->widgets);
  ui_parent_pop(ui);
  // Runs even when no clip was drawn, so a stroke still ends when the button is released after its
  // rows have gone.
  effect_keyframe_stroke_update(app);
  // The running index has counted the tab stops drawn this frame, so five stops give a largest
  // index of 4; the lower bound keeps it at 0 when there are none.
  if (focused) tab.largest_tab_index = std::max(tab.running_tab_index - 1, 0);
}
