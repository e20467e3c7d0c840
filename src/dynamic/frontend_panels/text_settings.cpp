// The Text Intrinsics block of the Effects panel: the text clip's content
// (text or timer), layout choices and font, then its Text Intrinsics fields.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/asset/asset.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/project.h"
#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend_panels/effects_panel.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/playback/text_clip.h"
#include "src/dynamic/timeline/view.h"
#include "src/dynamic/translate.h"

namespace {


// The measured text at the playhead sizes the box a switch to a fixed box
// starts with.
void _size_fixed_box(App_State* app, Clip* clip) {
  Timeline_Document* doc = app->project.timeline;
  // The playhead is atomic and is read once, so the measurement and the source time below refer to
  // the same moment even if it moves meanwhile.
  int64_t playhead = doc->playhead.load(std::memory_order_relaxed);
  Document_View view = document_view(doc);
  float size[2] = {0, 0};
  bool measured = text_clip_measure(app_text_clip_context(app, &view), clip, playhead, size);
  // When measuring fails, null is passed instead of the zeroed array, so that a 0 by 0 box is not
  // mistaken for a measured size.
  text_clip_fixed_box_size(doc, clip, clip_source_time_at(clip, playhead), measured ? size : nullptr);
}

// What one combo remembers between frames. While `previewing` is set, the document holds a hovered
// value that was never recorded as a step, and `opened_with` is the value to go back to.
struct Choice_Memory {
  int32_t opened_with;
  bool previewing;
};

// A choice of the text payload: hovered items apply at once and are put
// back when the list closes without a choice; a click is one step.
void _choice(App_State* app, Panel_State_Effects* s, UI_ID seed, const Effect_Row_Layout& layout, Clip* clip,
             Text_Clip_Choice which, const char* label, const char* combo_id, const char* const* english,
             bool translate) {
  Timeline_Document* doc = app->project.timeline;
  int64_t count = text_clip_choice_count(which);
  // Room for eight labels: a choice with more items needs a larger array, and `english` must hold
  // at least as many entries as the choice's count.
  const char* items[8];
  for (int64_t i = 0; i < count; i++) items[i] = translate ? tr(english[i]) : english[i];
  UI_ID id = effects_choice_id(seed, combo_id);
  // The key is derived from the combo's own identity, so each choice has its own memory and a
  // preview in one list cannot disturb another.
  auto* m = (Choice_Memory*)ui_memory_get(&app->widgets, ui_combine_id(id, 0x6f726967u), sizeof(Choice_Memory));
  int64_t current = text_clip_choice_get(clip, which);
  Effects_Choice_Result r =
      effects_value_row_end(app, &s->tab_navigation, seed, layout, label, combo_id, items, count, current);
  // Without memory there is nowhere to keep the value to restore, so hovering is ignored and only
  // a real choice is applied.
  if (!m) {
    if (r.committed) text_clip_choice_set(doc, clip, which, r.index, true);
    return;
  }
  // Follows the document until a preview starts and is then frozen, because from that point
  // `current` reads back the hovered item.
  if (!m->previewing) m->opened_with = (int32_t)current;
  if (r.committed) {
    // For example, a list opened at 0, hovered over 1 and clicked on 2: the document is put back
    // to 0 without a step, then set to 2 with one, so a single undo leads from 2 to 0.
    int64_t before = m->previewing ? m->opened_with : current;
    m->previewing = false;
    // The document goes back to the value the list opened with, so the one
    // step records the whole change.
    text_clip_choice_set(doc, clip, which, before, false);
    // Sits between the restore and the recorded change on purpose: the clip is back in wrap mode
    // here, so the text is measured as it was wrapped. Hovering over the fixed box does not size
    // it; only choosing it does.
    if (which == Text_Clip_Choice::box_mode && before == 0 && r.index == 1) _size_fixed_box(app, clip);
    text_clip_choice_set(doc, clip, which, r.index, true);
  } else if (r.store) {
    // A hovered item is applied without a step. The flag is set first, so later frames no longer
    // overwrite the value to return to.
    m->previewing = true;
    text_clip_choice_set(doc, clip, which, r.index, false);
  } else if (r.closed && m->previewing) {
    // The list closed with no choice, so the opening value is put back, again without a step.
    m->previewing = false;
    text_clip_choice_set(doc, clip, which, m->opened_with, false);
  }
}

void _face_row(App_State* app, Panel_State_Effects* s, UI_ID seed, const Effect_Row_Layout& layout, Clip* clip,
               const std::vector<std::string>& faces);

void _font_rows(App_State* app, Panel_State_Effects* s, UI_ID seed, const Effect_Row_Layout& layout, Clip* clip) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<std::string> names, paths;
  std::vector<Asset_Hash> hashes;
  std::vector<std::vector<std::string>> faces;
  {
    // The list is copied under its lock and the lock is released before any drawing, so neither
    // the widgets, a font load nor the file dialog below runs while it is held. The four vectors
    // are filled together and share one index.
    std::lock_guard hold(app->font_list.lock);
    for (const Font_List_Entry& e : app->font_list.entries) {
      names.push_back(e.name);
      paths.push_back(e.path);
      hashes.push_back(e.hash);
      faces.push_back(e.faces);
    }
  }
  // The clip's font is recognised by its hash, not by its name. If several entries share the hash
  // the last one is used; if none does, the index stays -1 and the combo reads "Default font".
  int64_t matched = -1;
  for (size_t i = 0; i < hashes.size(); i++) {
    if (hashes[i] == clip->src) matched = (int64_t)i;
  }
  // These point into `names`, which must stay unchanged until the combo has been drawn.
  std::vector<const char*> items;
  for (const std::string& n : names) items.push_back(n.c_str());
  std::string face_label = matched >= 0 ? names[(size_t)matched] : std::string(tr("Default font"));
  // The list: committed choices only. A hovered font is never loaded or made
  // the default, so closing the list without a choice changes nothing.
  effects_value_row(app, tr("Font"), layout, 0);
  UI_Combo_Args combo = {};
  combo.id = effects_choice_id(seed, "txt_font_combo");
  combo.label = face_label.c_str();
  combo.items = items.data();
  combo.item_count = (int64_t)items.size();
  combo.current = matched;
  combo.tab_navigation = &s->tab_navigation;
  combo.width = -1;
  combo.height = 0.85f * EFFECT_ROW_HEIGHT;
  combo.font_size = EFFECT_TEXT_SMALL;
  combo.max_list_height = 10 * EFFECT_ROW_HEIGHT;
  UI_Combo_Result r = ui_combo(&app->widgets, combo);
  effects_value_row_close(app);
  if (r.chosen_now && r.chosen >= 0 && r.chosen < (int64_t)paths.size()) {
    Asset_Cache* registry = app->asset_registry;
    Asset_Hash hash = hashes[(size_t)r.chosen];
    // A font the registry already knows is used by its hash alone; otherwise its file is loaded,
    // and the hash the load returns replaces the listed one. A zero hash from a failed load leaves
    // the clip as it was.
    if (registry && !asset_is_font(registry, hash)) hash = asset_load_with_hash(registry, paths[(size_t)r.chosen], {}, false);
    // Face -1 means automatic. The old face number is dropped because it counted the faces of the
    // previous font.
    if (hash) text_clip_font_change(doc, clip, hash, -1, true);
  }
  // A font with a single face offers nothing to choose. The match was made before the combo was
  // handled, so the faces of a font chosen just now appear from the next frame.
  if (matched >= 0 && faces[(size_t)matched].size() >= 2) _face_row(app, s, seed, layout, clip, faces[(size_t)matched]);

  // "Import font": a file that does not load as a font changes nothing.
  effects_value_row(app, "", layout, 100);
  UI_Button_Args b = {};
  b.id = ui_combine_id(seed, 0x696d7074u);
  b.label = tr("Import font");
  b.width = -1;
  b.height = 0.85f * EFFECT_ROW_HEIGHT;
  b.font_size = EFFECT_TEXT_SMALL;
  for (float& c : b.corners) c = -1;
  b.tab_navigation = &s->tab_navigation;
  bool import = ui_button_standard(&app->widgets, b);
  effects_value_row_close(app);
  std::string path;
  // The order matters: the dialog opens only after a click, and the path is looked at only once
  // the dialog has supplied one. A cancelled dialog or a path that is not a font's ends here
  // without a message.
  if (!import || !file_dialog_ask(app, File_Dialog_Purpose::import_font, &path) || !asset_is_font_path(path)) return;
  Asset_Cache* registry = app->asset_registry;
  // A missing registry gives the same zero as a failed load, so both leave by the next line,
  // before the success message and the change to the clip.
  Asset_Hash hash = registry ? asset_load_with_hash(registry, path, {}, false) : 0;
  if (!hash) return;
  status_message_set(app, tr_format("Font successfully imported: %s", path).c_str());
  text_clip_font_change(doc, clip, hash, -1, true);
}

// The list has "Automatic" in front, so item i stands for face i - 1 and item 0 for -1, the value
// stored for automatic.
void _face_row(App_State* app, Panel_State_Effects* s, UI_ID seed, const Effect_Row_Layout& layout, Clip* clip,
               const std::vector<std::string>& faces) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<const char*> face_items = {tr("Automatic")};
  for (const std::string& f : faces) face_items.push_back(f.c_str());
  int64_t face_count = (int64_t)faces.size();
  // With three faces, a stored 2 selects item 3. A stored 5, or any negative number, is out of
  // range and shows as "Automatic"; merely showing it does not change the clip.
  int64_t current = clip->stream_index >= 0 && clip->stream_index < face_count ? clip->stream_index + 1 : 0;
  Effects_Choice_Result f = effects_value_row_end(app, &s->tab_navigation, seed, layout, tr("Font Face"),
                                                  "txt_face_combo", face_items.data(), (int64_t)face_items.size(),
                                                  current);
  // The font itself is passed unchanged. Subtracting 1 undoes the shift made for the list, so
  // "Automatic" stores -1.
  if (f.committed) text_clip_font_change(doc, clip, clip->src, (int32_t)f.index - 1, true);
}

void _timer_rows(App_State* app, Panel_State_Effects* s, Effects_Panel_Store* store, UI_ID seed,
                 const Effect_Row_Layout& layout, Clip* clip) {
  Timeline_Document* doc = app->project.timeline;
  const UI_Widget_Theme& th = *app->ui_style;
  float sep[2] = {0, 0};
  ui_text_width(&app->ui, th.fonts[(int)UI_Font_Style::regular], ":", 1, EFFECT_TEXT_SMALL, sep);
  // The width fits the widest form of the row: three fields of 27.5 and one of 35 make 117.5, plus
  // three separators, each taken to be as wide as a colon. It is the same when the millisecond
  // field is hidden.
  effects_value_row(app, tr("Start"), layout, 117.5f + 3 * sep[0]);
  int32_t parts[4];
  timer_start_split(clip->timer_start_ns, parts);
  bool with_ms = clip->timer_fraction != Timer_Fraction::none;
  // In the order hours, minutes, seconds, milliseconds, so the largest start that can be typed is
  // 99:59:59.999.
  static const int32_t maxima[4] = {99, 59, 59, 999};
  static const char* const separators[3] = {":", ":", "."};
  bool changed = false;
  for (int i = 0; i < (with_ms ? 4 : 3); i++) {
    if (i > 0) {
      UI_Text_Options options;
      ui_text(&app->ui, th.fonts[(int)UI_Font_Style::regular], th.text_dimmed[0], separators[i - 1], 1,
              EFFECT_TEXT_SMALL, options);
    }
    UI_Text_Edit_Args args = {};
    // The position is added to a common base, giving each field an identity of its own; the edit
    // contexts in the store are indexed the same way.
    args.id = ui_combine_id(seed, 0x746d7200u + (uint32_t)i);
    args.kind = UI_Text_Field_Kind::integer;
    args.font = -1;
    args.font_size = EFFECT_TEXT_SMALL;
    args.min = 0;
    args.max = maxima[i];
    args.width = i == 3 ? 35 : 27.5f;
    args.height = 1.1f * EFFECT_TEXT_SMALL + 4;
    args.tab_navigation = &s->tab_navigation;
    int32_t v = parts[i];
    // The field edits a copy, and `parts` takes the value only when the field reports a change,
    // clamped again to its own maximum so the join below gets parts within range.
    if (ui_number_field_i32(&app->widgets, &store->txt_timer_ctx[i], &v, args)) {
      parts[i] = std::clamp(v, 0, maxima[i]);
      changed = true;
    }
  }
  effects_value_row_close(app);
  // Written back only on a change: a start finer than a millisecond, set by
  // a script, stays as it is while the fields are merely shown.
  if (changed) {
    int64_t fine = clip->timer_start_ns % (with_ms ? 1'000'000 : 1'000'000'000);
    text_clip_timer_start_change(doc, clip, timer_start_join(parts) + fine);
  }
  // The position in each array is the value stored for the choice, so entries cannot be reordered
  // freely. The marked strings stay in English here and are translated by _choice each frame,
  // which lets static arrays follow a change of language; the unit patterns are shown as they are.
  static const char* const DIRECTIONS[] = {TR_NOOP("Count up"), TR_NOOP("Count down")};
  static const char* const UNITS[] = {"H:M:S", "M:S", "S"};
  static const char* const DECIMALS[] = {TR_NOOP("Don't show"), TR_NOOP("1 digit"), TR_NOOP("2 digits"),
                                         TR_NOOP("3 digits")};
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::timer_direction, tr("Direction"), "txt_timer_direction",
          DIRECTIONS, true);
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::timer_units, tr("Units"), "txt_timer_units", UNITS, false);
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::timer_fraction, tr("Millisecond decimals"),
          "txt_timer_fraction", DECIMALS, true);
}

}  // namespace

void text_clip_settings_ui(App_State* app, Panel_State_Effects* s, UI_ID panel, Clip* clip, Effect* effect,
                           int64_t effect_position, const Effect_Row_Layout& layout) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  // Leaves before any block is pushed, so the parent is untouched. The store owns the edit
  // contexts of the timer and text fields, which must outlive the frame.
  if (!s->store) return;
  Effects_Panel_Store* store = s->store;
  // Identities of this block's own controls derive from this seed, which keeps them apart from
  // others built on the panel's identity.
  UI_ID seed = ui_combine_id(panel, 0x74787400u);

  ui_widget_block(ui, 0, effects_px(1), effects_px(EFFECT_MARGIN), 0, UI_Layout_Direction::vertical, 0);
  UI_Block* block = ui_widget_block(ui, effects_block_id(panel, effect->handle), ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                                    ui_block_hittest, UI_Layout_Direction::vertical, th.background_tints[1]);
  block->layout.margin[0] = 2 * EFFECT_SPACING;
  block->layout.margin[1] = EFFECT_SPACING;
  for (int c = 0; c < 4; c++) block->style.corner_roundness[c] = 6;
  ui_parent_push(ui, block);
  UI_Block* title = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), effects_px(1.2f * 0.9f * EFFECT_TEXT_NORMAL), 0,
                                    UI_Layout_Direction::horizontal, 0);
  title->layout.margin[0] = 5 * EFFECT_SPACING;
  title->layout.margin[1] = 2 * EFFECT_SPACING;
  title->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, title);
  ui_widget_block(ui, 0, effects_px(5), effects_px(1), 0, UI_Layout_Direction::horizontal, 0);
  const char* name = tr("Text Intrinsics");
  UI_Text_Options options;
  ui_text(ui, th.fonts[(int)UI_Font_Style::regular_semibold], th.palette.color_text_0, name,
          (int64_t)std::strlen(name), 1.1f * EFFECT_TEXT_SMALL, options);
  ui_parent_pop(ui);
  ui_widget_block(ui, 0, effects_px(1), effects_px(10), 0, UI_Layout_Direction::vertical, 0);

  static const char* const CONTENT[] = {TR_NOOP("Text"), TR_NOOP("Timer")};
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::content, tr("Content"), "txt_content_combo", CONTENT, true);
  // Read after the content choice has been handled, so the rows that follow already fit a content
  // hovered or chosen in this frame.
  if (clip->content_type == Text_Content_Type::timer) {
    _timer_rows(app, s, store, seed, layout, clip);
  } else {
    UI_Block* editor = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::horizontal, 0);
    editor->layout.margin[0] = 4 * EFFECT_SPACING + 10;
    ui_parent_push(ui, editor);
    // The editor works on a copy, and the document's text is replaced only on commit, so typing
    // does not record a step for each key.
    std::string text(clip_text_get(doc, clip));
    UI_Text_Edit_Args args = {};
    args.id = ui_combine_id(seed, 0x65646974u);
    args.kind = UI_Text_Field_Kind::text;
    args.flags = ui_field_multi_line;
    args.font = -1;
    args.font_size = EFFECT_TEXT_SMALL;
    args.width = -1;
    args.height = 0;
    args.tab_navigation = &s->tab_navigation;
    UI_Text_Edit_Text_Result r = ui_text_edit_text(&app->widgets, &store->txt_text_ctx, &text, args);
    ui_parent_pop(ui);
    if (r.committed) text_clip_text_change(doc, clip, text, true);
  }

  const Effect_Schema* schema = effect_schema(effect->params.kind);
  // A kind without a schema simply shows no fields; the choices and the font rows below are still
  // drawn.
  for (int64_t f = 0; schema && f < schema->field_count; f++) {
    // While the box only wraps, only its width means anything.
    bool wrap_only = !std::strcmp(schema->fields[f].name, "box_size") && clip->text_box_mode == 0;
    // The last argument limits the rows shown for the field: 1 keeps just the first component, the
    // width, and 0 sets no limit.
    effects_field_rows(app, s, panel, clip, effect, effect_position, layout, f, wrap_only ? 1 : 0);
  }

  // As with the timer choices, the positions are the stored values. The text box order is relied
  // on elsewhere: 0 is the wrapping mode tested in the loop above, and _choice sizes the box on a
  // change from 0 to 1.
  static const char* const ALIGN[] = {TR_NOOP("Start"), TR_NOOP("Center"), TR_NOOP("End"), TR_NOOP("Justify")};
  static const char* const VALIGN[] = {TR_NOOP("Top"), TR_NOOP("Middle"), TR_NOOP("Bottom")};
  static const char* const DIRECTION[] = {TR_NOOP("Automatic"), TR_NOOP("Left to right"), TR_NOOP("Right to left")};
  static const char* const BOX[] = {TR_NOOP("Wrap width"), TR_NOOP("Fixed box")};
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::align, tr("Alignment"), "txt_align_combo", ALIGN, true);
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::vertical_align, tr("Vertical align"), "txt_valign_combo",
          VALIGN, true);
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::direction, tr("Direction"), "txt_direction_combo", DIRECTION,
          true);
  // Handled after the field rows, so a new box mode shows or hides the height field from the next
  // frame on.
  _choice(app, s, seed, layout, clip, Text_Clip_Choice::box_mode, tr("Text box"), "txt_box_mode_combo", BOX, true);
  _font_rows(app, s, seed, layout, clip);
  ui_widget_block(ui, 0, effects_px(1), effects_px(10), 0, UI_Layout_Direction::vertical, 0);
  // Closes the block pushed at the start; the title and editor rows have popped themselves, so the
  // caller gets its own parent back.
  ui_parent_pop(ui);
}
