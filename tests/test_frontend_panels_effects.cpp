// The Effects panel: its row geometry, colour blend, link rule, formats and
// timer parts as tables; the stack edits it shares with actions and scripts
// (display order, "Add effect" offers, reorder, keyframe rows, text clip
// settings) on the editor's document; and the panel built in the editor's
// UI context, driven by pointer, typing and keys at the blocks of the last
// frame, read back from the document and the undo steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/dynamic/action/project.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/frontend_panels/effects_panel.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7200;
// Logical size of the panel's window. The wheel test swaps HEIGHT for 300 so that its stack no
// longer fits.
constexpr float WIDTH = 800, HEIGHT = 1400;
// Both the id the panel is built with and the seed of the block ids the tests compute, so the two
// uses must keep the same value or at() finds no block.
constexpr UI_ID PANEL = 0x1e55;

// In each row value, label and keyframe widths add up to the available width: 200 + 220 + 80 =
// 500, and 79 + 80 + 41 = 200. The keyframe column is 5 wider than the animated width, as in 75
// and 80 or 36 and 41.
TEST(EffectRowLayout, Geometry) {
  struct Case {
    float available, label, max, min, preferred, animated_before, dt;
    float value, label_width, keyframe, smoothing, nav, animated_after;
    bool narrow;
  } cases[] = {
      // Room for everything: the preferred value width, the full column.
      {500, 80, 90, 70, 200, 0, 0, 200, 220, 80, 23, 8, 75, false},
      // Narrow: the value shrinks, the column drops to the boxes alone.
      {200, 80, 90, 70, 100, 0, 0, 79, 80, 41, 0, 0, 36, true},
      // Past the first frame the column moves 400 px per second toward it.
      {200, 80, 90, 70, 100, 75, 0.05f, 79, 61, 60, 3, 8, 55, true},
  };
  for (const Case& c : cases) {
    // Passed in and out: the call reads the last frame's width and writes the new one. A width of
    // 0 marks the first frame, which takes the target at once even with dt 0. In the last row 75
    // moves by 400 * 0.05 = 20 toward 36 and stops at 55.
    float animated = c.animated_before;
    Effect_Row_Layout l = effect_row_layout(true, &animated, c.available, c.label, c.max, c.min, c.preferred, 20, c.dt);
    EXPECT_FLOAT_EQ(l.value_width, c.value) << c.available;
    EXPECT_FLOAT_EQ(l.label_width, c.label_width) << c.available;
    EXPECT_FLOAT_EQ(l.keyframe_width, c.keyframe) << c.available;
    EXPECT_FLOAT_EQ(l.smoothing_width, c.smoothing) << c.available;
    EXPECT_FLOAT_EQ(l.nav_width, c.nav) << c.available;
    EXPECT_FLOAT_EQ(animated, c.animated_after) << c.available;
    EXPECT_EQ(l.narrow, c.narrow) << c.available;
  }
}

// These helpers need neither a document nor a UI context, so they are checked as plain functions.
TEST(EffectRows, BlendLinkFormatsAndTimer) {
  struct Blend {
    uint32_t a, b, want;
  } blends[] = {
      {0x40404080, 0x808080FF, 0x40404080},  // dark base: 2ab
      {0xFFFFFFFF, 0x00000080, 0xFFFFFF80},  // light base: screen
      {0x000000FF, 0xFFFFFFFF, 0x000000FF},
  };
  // The low byte is alpha and is multiplied, while the other three blend by the base. For 0x40
  // under 0x80 that is 2 * 64 * 128 / 255, about 64, so 0x40 again, and alpha 0x80 times 0xFF
  // stays 0x80.
  for (const Blend& b : blends) EXPECT_EQ(color_mul_rgba8(b.a, b.b), b.want) << std::hex << b.a;

  // The partner is scaled by new over old: 100 to 50 is one half, so 80 becomes 40. An old value
  // of 0 gives no ratio, hence the second row. In the last row X is raised from -50 to 1, yet Y is
  // still 80 * 50 / 100 = 40: it follows the size of the typed change, not its sign and not the
  // raised X.
  struct Link {
    float old_x, old_y, x, y, min, want_x, want_y;
  } links[] = {
      {100, 80, 50, 80, -1e30f, 50, 40},  // X carries Y in proportion
      {0, 80, 20, 80, -1e30f, 20, 20},    // from 0: the new value itself
      {100, 80, 100, 40, -1e30f, 50, 40}, // Y carries X
      {100, 80, -50, 80, 1, 1, 40},       // both stay at least the minimum
  };
  for (const Link& l : links) {
    // No index of the edited component is passed. The old pair next to the new one is what tells
    // which of the two changed, and the result is written back into v.
    float old_values[2] = {l.old_x, l.old_y}, v[2] = {l.x, l.y};
    effect_linked_values(old_values, v, l.min);
    EXPECT_FLOAT_EQ(v[0], l.want_x);
    EXPECT_FLOAT_EQ(v[1], l.want_y);
  }

  // Zeroed fields have decimals 0, which leaves the format to be chosen from the field itself: two
  // places for the 0..1 field, none for the unbounded one. Setting decimals to 3 overrides that
  // choice for the format, but the drag step below stays 1.0.
  Effect_Field one = {}, two = {};
  one.components = 1;
  one.min = 0;
  one.max = 1;
  two.components = 2;
  two.min = -1e30f;
  two.max = 1e30f;
  EXPECT_STREQ(effect_field_format(&one), "%.2f");
  EXPECT_STREQ(effect_field_format(&two), "%.0f");
  two.decimals = 3;
  EXPECT_STREQ(effect_field_format(&two), "%.3f");
  EXPECT_DOUBLE_EQ(effect_field_drag_step(&one), 0.1);
  EXPECT_DOUBLE_EQ(effect_field_drag_step(&two), 1.0);

  // Times are in nanoseconds and split into hours, minutes, seconds and milliseconds, so
  // 45'000'000 ends up as 45 in the last part.
  int32_t parts[4];
  constexpr int64_t S = 1'000'000'000;
  timer_start_split(3600 * S + 2 * 60 * S + 3 * S + 45'000'000, parts);
  EXPECT_EQ(std::vector<int32_t>(parts, parts + 4), (std::vector<int32_t>{1, 2, 3, 45}));
  parts[1] = 59;
  EXPECT_EQ(timer_start_join(parts), 3600 * S + 59 * 60 * S + 3 * S + 45'000'000);
  // Each part is clamped on its own and nothing carries over: 120 hours become 99, -3 minutes 0,
  // 75 seconds 59 rather than a minute and 15, and 5000 milliseconds 999.
  int32_t wild[4] = {120, -3, 75, 5000};
  EXPECT_EQ(timer_start_join(wild), 99 * 3600 * S + 59 * S + 999'000'000);

  // The slot is the number of row middles above the pointer: none at 5, two at 60 (10 and 50), and
  // all three at 100, which is the place after the last row.
  float mids[] = {10, 50, 90};
  EXPECT_EQ(effects_drop_slot(mids, 3, 5), 0);
  EXPECT_EQ(effects_drop_slot(mids, 3, 60), 2);
  EXPECT_EQ(effects_drop_slot(mids, 3, 100), 3);
}

// --- on the editor's document, and in its UI context

struct Effects : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Timeline_Document* doc = nullptr;
  // Panel state that has to outlive a single frame, such as a running drag, the effect selection
  // and the lock. It owns storage that TearDown frees.
  Panel_State_Effects state = {};
  // The pointer of the frame before, handed to core_ui_frame by address on each call. Every frame
  // of a test has to go through the same one.
  Core_UI_Pointer previous;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    doc = app->project.timeline;
  }
  // GoogleTest runs this even when SetUp failed at its ASSERT, so it must not use app or doc,
  // which may still be null.
  void TearDown() override {
    effects_panel_store_free(&state);
    core_harness_stop(&h);
  }

  // Makes a colour clip at time 0 on the first video track and selects it, because an unlocked
  // panel shows the selected clip.
  Clip* color_clip() {
    Clip* c = media_init_color_clip(doc, doc->video_tracks[0], 0);
    clip_select(doc, c);
    doc->timeline_revision++;
    return c;
  }
  // Returns the first effect of the kind, which matters for stackable kinds that may occur more
  // than once. Handles that no longer resolve are skipped, and nullptr is how the tests prove that
  // an effect was deleted.
  Effect* effect_of(Clip* c, Effect_Kind kind) {
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (e && e->params.kind == kind) return e;
    }
    return nullptr;
  }
  // The index in the clip's own stack, not in the display order. Row ids are built from it, so an
  // id taken before a reorder, an insert or a delete must be computed again afterwards.
  int64_t position_of(Clip* c, Effect_Kind kind) {
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (e && e->params.kind == kind) return i;
    }
    return -1;
  }
  // Looks the field up by its schema name, so the tests do not depend on the order of the fields.
  // A wrong name gives -1.
  int64_t field_of(Effect_Kind kind, const char* name) {
    const Effect_Schema* s = effect_schema(kind);
    for (int64_t f = 0; f < s->field_count; f++) {
      if (std::string(s->fields[f].name) == name) return f;
    }
    return -1;
  }

  // Builds one frame of the panel. The typed characters are queued just before it and cleared just
  // after, so they arrive in exactly one frame. Each char is widened as it is, without UTF-8
  // decoding, so pass plain ASCII.
  void frame(const Core_UI_Pointer& p, const std::string& typed = "") {
    app->widgets.input.rune_count = 0;
    for (char ch : typed) app->widgets.input.runes[app->widgets.input.rune_count++] = (uint32_t)ch;
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, p, &previous, [&] { panel_effects(app, PANEL, &state, WIDTH); });
    app->widgets.input.rune_count = 0;
  }
  // Returns a pointer at the middle of the block as the last frame laid it out. The block must
  // therefore have been drawn before, and the point goes stale once the layout moves.
  Core_UI_Pointer at(UI_ID id) {
    float position[2], size[2];
    ui_block_logical_rect(&app->ui, id, position, size);
    EXPECT_GT(size[0], 0) << "no block " << id;
    Core_UI_Pointer p;
    p.x = position[0] + size[0] / 2;
    p.y = position[1] + size[1] / 2;
    return p;
  }
  // Types `text` into the value box and presses Enter.
  void type_into(UI_ID box, const std::string& text) {
    // The pointer first rests on the box, then the right button goes down, and the text comes in
    // the same frame as its release. Enter follows in a frame of its own.
    Core_UI_Pointer p = at(box);
    frame(p);
    p.right = true;
    frame(p);
    p.right = false;
    frame(p, text);
    p.key = Key::enter;
    frame(p);
    // Enter is let go in a separate frame, so that the next call presses it anew instead of
    // appearing to hold it.
    p.key = Key::unknown;
    frame(p);
  }
  // Hover, press and release each get a frame. The point is taken once, so the block must stay
  // under it until the release.
  void click(UI_ID id) {
    Core_UI_Pointer p = at(id);
    frame(p);
    p.down = true;
    frame(p);
    p.down = false;
    frame(p);
  }
  // Collects the texts of the last finished frame. They are copied by their stored length into
  // strings, so the result stays usable after later frames replace the blocks.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && b.text_length > 0) out.emplace_back(b.text, (size_t)b.text_length);
    }
    return out;
  }
  static bool has(const std::vector<std::string>& t, const std::string& s) {
    return std::find(t.begin(), t.end(), s) != t.end();
  }
  // The Transform's Opacity row of the clip, drawn.
  UI_ID opacity_row(Clip* c) {
    // Two idle frames bring the selected clip onto the panel and leave finished blocks for at() to
    // find.
    frame({});
    frame({});
    return effect_field_row_id(PANEL, position_of(c, effect_transform), field_of(effect_transform, "opacity"), -1);
  }
  // A component of -1 addresses the row as a whole, and box then picks the value within it: for
  // the linked scale, box 0 is X.
  UI_ID value_box(Clip* c, Effect_Kind kind, const char* field, int64_t component, int64_t box) {
    UI_ID row = effect_field_row_id(PANEL, position_of(c, kind), field_of(kind, field), component);
    return effect_row_part_id(row, Effect_Row_Part::value, box);
  }
};

TEST_F(Effects, DisplayOrderAndAddOffers) {
  Clip* c = color_clip();
  ASSERT_TRUE(effect_add_kind(doc, c, effect_exposure));
  ASSERT_TRUE(effect_add_kind(doc, c, effect_hue));
  ASSERT_TRUE(effect_add_kind(doc, c, effect_crop));
  Effect_Display_List list = effect_display_list(doc, c);
  std::vector<Effect_Kind> kinds;
  // The list holds positions into the clip's stack rather than effects, so each entry goes through
  // c->effects to reach its effect.
  for (int64_t i = 0; i < list.count; i++) kinds.push_back(effect_get(doc, c->effects[list.positions[i]])->params.kind);
  EXPECT_EQ(kinds, (std::vector<Effect_Kind>{effect_intrinsic_color, effect_transform, effect_crop, effect_exposure,
                                             effect_hue}));
  // A half-open range of display slots: 3 and 4 are exposure and hue. Crop was added after both
  // but is shown before them, outside this range.
  EXPECT_EQ(list.range_begin, 3);
  EXPECT_EQ(list.range_end, 5);

  // Only kinds the clip accepts; no mandatory kinds; unique kinds once.
  auto offered = [&](Clip* clip) {
    Effect_Add_Offer o = effect_add_offer(doc, clip);
    return std::vector<Effect_Kind>(o.kinds, o.kinds + o.count);
  };
  std::vector<Effect_Kind> color = offered(c);
  for (Effect_Kind k : color) {
    EXPECT_TRUE(effect_schema(k)->clip_types & CLIP_TYPE_BIT_COLOR) << k;
    EXPECT_FALSE(effect_schema(k)->flags & effect_schema_immutable) << k;
  }
  EXPECT_EQ(std::count(color.begin(), color.end(), effect_crop), 0);     // unique, present
  EXPECT_EQ(std::count(color.begin(), color.end(), effect_exposure), 1); // stackable, listed again
  EXPECT_EQ(std::count(color.begin(), color.end(), effect_chroma_key), 0);
  EXPECT_EQ(std::count(color.begin(), color.end(), effect_color_space), 0);
  // The slot is taken directly and put on no track, since the offer depends only on the clip
  // itself.
  Clip* audio = clip_take_slot(doc, Clip_Type::audio);
  EXPECT_TRUE(offered(audio).empty());
  EXPECT_FALSE(effect_add_offer(doc, audio).color_adjustment);
  Clip* text = media_init_text_clip(doc, doc->video_tracks[0], 10 * 1'000'000'000ll, 0, 0);
  std::vector<Effect_Kind> t = offered(text);
  EXPECT_EQ(std::count(t.begin(), t.end(), effect_text_reveal), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), effect_chroma_key), 0);
  // The edit refuses a kind that the offer leaves out, so a script cannot add what the menu would
  // not show.
  EXPECT_FALSE(effect_add_kind(doc, text, effect_chroma_key));

  int64_t steps = h.steps();
  ASSERT_TRUE(effect_add_color_adjustment(doc, c));
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Add Color Adjustment to clip");
  // Five effects were there (intrinsic colour, transform, crop, exposure and hue), and the single
  // step above added seven more.
  EXPECT_EQ(c->effect_count, 5 + 7);
}

TEST_F(Effects, NothingSelectedAndStaleClips) {
  frame({});
  EXPECT_TRUE(has(texts(), "Nothing selected."));
  Clip* c = color_clip();
  frame({});
  frame({});
  EXPECT_TRUE(has(texts(), "Transform"));
  EXPECT_TRUE(has(texts(), "Color clip: "));
  // The handle is copied while the clip still exists, because the pointer must not be read after
  // its slot is freed.
  Clip_Handle gone = c->handle;
  // Goes from the last effect to the first, so that a deletion does not shift the positions still
  // to be visited.
  for (int64_t i = c->effect_count - 1; i >= 0; i--) effect_delete(doc, c, i, false);
  clip_free_slot(doc, gone);
  frame({});
  EXPECT_FALSE(has(texts(), "Transform"));
  // Pinned to the deleted clip: nothing, no crash.
  state.locked = true;
  // A locked panel reads this selection of its own instead of the document's, so the stale handle
  // reaches it by a second path.
  state.selection.tag = Selected_Item_Tag::clip;
  state.selection.clip = gone;
  frame({});
  EXPECT_FALSE(has(texts(), "Transform"));
}

TEST_F(Effects, LinkedScaleTypedOnceAndRangesClamp) {
  Clip* c = color_clip();
  Effect* t = effect_of(c, effect_transform);
  ASSERT_TRUE(t);
  t->params.transform.scale[0] = 100;
  t->params.transform.scale[1] = 80;
  t->params.transform.scale_linked = true;
  frame({});
  frame({});
  int64_t steps = h.steps();
  // Only X is typed. The link halves Y from 80 to 40 within the same edit, which is why one step
  // covers both.
  type_into(value_box(c, effect_transform, "scale", -1, 0), "50");
  EXPECT_FLOAT_EQ(t->params.transform.scale[0], 50);
  EXPECT_FLOAT_EQ(t->params.transform.scale[1], 40);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Effect Scale % changed");

  // Opacity is 0..1: a typed 5 stores 1, a typed -3 stores 0.
  type_into(value_box(c, effect_transform, "opacity", -1, 0), "5");
  EXPECT_FLOAT_EQ(t->params.transform.opacity, 1);
  type_into(value_box(c, effect_transform, "opacity", -1, 0), "-3");
  EXPECT_FLOAT_EQ(t->params.transform.opacity, 0);
  // One step is the scale and one is the -3 stored as 0. The value is compared after clamping, so
  // 5 becomes 1 and equals what was there.
  EXPECT_EQ(h.steps(), steps + 2);  // 5 over 1 changed nothing
}

TEST_F(Effects, ReorderDragStoresOneStep) {
  Clip* c = color_clip();
  ASSERT_TRUE(effect_add_kind(doc, c, effect_exposure));
  ASSERT_TRUE(effect_add_kind(doc, c, effect_hue));
  // Handles are kept because they still name the same effects after the drag has changed the
  // positions.
  Effect_Handle exposure = effect_of(c, effect_exposure)->handle, hue = effect_of(c, effect_hue)->handle;
  frame({});
  frame({});
  int64_t steps = h.steps();
  Core_UI_Pointer p = at(effects_drag_handle_id(PANEL, exposure));
  frame(p);
  p.down = true;
  frame(p);
  float position[2], size[2];
  ui_block_logical_rect(&app->ui, effects_block_id(PANEL, hue), position, size);
  // Moves down 20 px per frame until the pointer is past the lower edge of the hue block, as
  // measured before the drag began. That passes the block's middle, so the drop lands after it.
  for (float y = p.y; y < position[1] + size[1] + 10; y += 20) {
    p.y = y;
    frame(p);
  }
  p.down = false;
  frame(p);
  frame(p);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Effect reordered");
  EXPECT_LT(position_of(c, effect_hue), position_of(c, effect_exposure));
  EXPECT_EQ(state.effect_drag, 0u);
  (void)hue;
  // Dropped on its own place: no step.
  steps = h.steps();
  // The slot counts from 0 among the movable effects. After the drag hue is 0 and exposure is 1,
  // so this asks for the place it already has.
  EXPECT_FALSE(effect_reorder(doc, c, exposure, 1));
  EXPECT_EQ(h.steps(), steps);

  // The cross deletes the effect with one step; mandatory effects have none.
  frame({});
  click(effects_delete_button_id(PANEL, exposure));
  EXPECT_EQ(effect_of(c, effect_exposure), nullptr);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Effect deleted from clip");
  // The panel draws no delete button at all for a mandatory effect, so its id finds no block.
  EXPECT_EQ(ui_block_by_id(&app->ui, effects_delete_button_id(PANEL, effect_of(c, effect_transform)->handle)), nullptr);
}

// A stack taller than the panel scrolls with the mouse wheel: one line
// down moves the body up by the step, three lines of text.
TEST_F(Effects, TheWheelScrollsATallStack) {
  Clip* c = color_clip();
  for (Effect_Kind k : {effect_exposure, effect_hue, effect_saturation}) ASSERT_TRUE(effect_add_kind(doc, c, k));
  constexpr float SHORT = 300;
  UI_ID last = effects_block_id(PANEL, effect_of(c, effect_saturation)->handle);
  // Replaces frame() here because the window is shorter and the wheel has to be set. Input is
  // written inside the build callback on every frame, so a wheel of 0 also clears the one before,
  // and with animations off the scroll arrives without easing.
  auto short_frame = [&](const Core_UI_Pointer& p, float wheel) {
    core_ui_frame(app, WINDOW, WIDTH, SHORT, p, &previous, [&] {
      app->widgets.input.wheel_lines[1] = wheel;
      app->widgets.input.animations_enabled = false;
      panel_effects(app, PANEL, &state, WIDTH);
    });
  };
  Core_UI_Pointer p;
  p.x = 8;
  p.y = SHORT / 2;
  for (int i = 0; i < 3; i++) short_frame(p, 0);
  float before[2], size[2];
  ui_block_logical_rect(&app->ui, last, before, size);
  // The last block must start more than the scroll step below the visible edge. Otherwise the end
  // of the content could cut the scroll short and the distance measured below would be wrong.
  ASSERT_GT(before[1], SHORT + 3 * app->ui_style->line_height) << "the stack fits the panel";
  short_frame(p, -1);
  for (int i = 0; i < 3; i++) short_frame(p, 0);
  float after[2];
  ui_block_logical_rect(&app->ui, last, after, size);
  EXPECT_NEAR(before[1] - after[1], 3 * app->ui_style->line_height, 0.5f);
}

TEST_F(Effects, KeyframeToggleAtThePlayhead) {
  Clip* c = color_clip();
  Effect* t = effect_of(c, effect_transform);
  int64_t field = field_of(effect_transform, "opacity");
  UI_ID row = opacity_row(c);
  int64_t steps = h.steps();
  click(effect_row_part_id(row, Effect_Row_Part::enable_box));
  Effect_Row_Channels channels = effect_row_channels(t, field, -1);
  EXPECT_TRUE(effect_row_keyframes_enabled(t, channels));
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Enable keyframe");
  // Enabling keyframes also stores a first one at once, so the toggle that follows finds a
  // keyframe to remove.
  EXPECT_EQ(t->channels[channels.first].keyframes.count, 1);

  // The toggle at the playhead: off, then on again, one step each.
  frame({});
  click(effect_row_part_id(row, Effect_Row_Part::keyframe_toggle));
  EXPECT_EQ(t->channels[channels.first].keyframes.count, 0);
  EXPECT_EQ(h.last_step(), "Removed keyframe from effect channel");
  click(effect_row_part_id(row, Effect_Row_Part::keyframe_toggle));
  EXPECT_EQ(t->channels[channels.first].keyframes.count, 1);
  EXPECT_EQ(h.last_step(), "Added keyframe to effect channel");
  // Enable, remove and add make three steps. Removing the last keyframe does not turn keyframes
  // off, since the toggle could still be clicked.
  EXPECT_EQ(h.steps(), steps + 3);

  // The same edit as the scripts make it.
  EXPECT_TRUE(effect_keyframe_toggle(doc, t, field, -1, 0));
  EXPECT_EQ(t->channels[channels.first].keyframes.count, 0);
  EXPECT_EQ(h.steps(), steps + 4);
}

TEST_F(Effects, SmoothingKnobDragIsOneStep) {
  Clip* c = color_clip();
  Effect* t = effect_of(c, effect_transform);
  int64_t field = field_of(effect_transform, "opacity");
  UI_ID row = opacity_row(c);
  click(effect_row_part_id(row, Effect_Row_Part::enable_box));
  frame({});
  int64_t steps = h.steps();
  Core_UI_Pointer p = at(effect_row_part_id(row, Effect_Row_Part::knob));
  frame(p);
  p.down = true;
  frame(p);
  p.x += 10;  // past the 3 px threshold: the drag starts here
  frame(p);
  p.x += 100;
  frame(p);
  EXPECT_EQ(h.steps(), steps);  // nothing stored while dragging
  p.down = false;
  frame(p);
  Effect_Row_Channels channels = effect_row_channels(t, field, -1);
  // The first 10 px only start the drag and do not count. The next 100 give 0.2, which is 0.002
  // per pixel from a smoothing of 0; counting all 110 would give 0.22 and miss the tolerance.
  EXPECT_NEAR(t->channels[channels.first].smoothing, 0.2f, 1e-4f);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Keyframe smoothing changed");
}

TEST_F(Effects, RequestsLiveOneFrame) {
  // No Effects panel takes them: the next frame build drops them, so a later
  // focus on some other clip deletes nothing.
  Panel_Requests& q = app->editor.panel_requests;
  q.effects_delete = q.effects_copy = q.effects_paste = q.effects_select_all = true;
  // This runs the editor's own frame instead of the fixture's frame(), so the panel under test is
  // not built and cannot take the requests.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_FALSE(q.effects_delete);
  EXPECT_FALSE(q.effects_copy);
  EXPECT_FALSE(q.effects_paste);
  EXPECT_FALSE(q.effects_select_all);
}

TEST_F(Effects, PasteSelectAllAndDeleteRequests) {
  Clip* a = color_clip();
  ASSERT_TRUE(effect_add_kind(doc, a, effect_exposure));
  ASSERT_TRUE(effect_add_kind(doc, a, effect_hue));
  Effect_Handle chosen[2] = {effect_of(a, effect_exposure)->handle, effect_of(a, effect_hue)->handle};
  effects_copy_to_clipboard(doc, a, chosen, 2, clipboard_buffer_get(app, 0), 0, Clipboard_Kind::effects);
  // Clears the source clip from the selection, so that clip b alone receives the paste.
  clip_selection_clear(doc);
  Clip* b = media_init_color_clip(doc, doc->video_tracks[0], 10 * 1'000'000'000ll);
  clip_select(doc, b);
  frame({});
  frame({});
  int64_t steps = h.steps();
  // The paste button's id is rebuilt from PANEL and the number the panel uses for it, so both
  // places have to change together.
  click(ui_combine_id(PANEL, 0x70737431u));
  EXPECT_NE(effect_of(b, effect_exposure), nullptr);
  EXPECT_NE(effect_of(b, effect_hue), nullptr);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Effects pasted");

  // Select all (the focused panel only), then delete: the mandatory
  // effects stay, the others go with one step.
  app->editor.focused_panel = (Panel_Handle)PANEL;
  app->editor.panel_requests.effects_select_all = true;
  frame({});
  EXPECT_FALSE(app->editor.panel_requests.effects_select_all);
  // Select all takes the mandatory effects in as well. It is the deletion below that passes over
  // them.
  EXPECT_EQ(state.effect_selection_count, b->effect_count);
  app->editor.panel_requests.effects_delete = true;
  frame({});
  EXPECT_FALSE(app->editor.panel_requests.effects_delete);
  EXPECT_EQ(effect_of(b, effect_exposure), nullptr);
  EXPECT_EQ(effect_of(b, effect_hue), nullptr);
  EXPECT_NE(effect_of(b, effect_transform), nullptr);
  // The paste and the deletion are one step each, and selecting adds none.
  EXPECT_EQ(h.steps(), steps + 2);
  EXPECT_EQ(h.last_step(), "Effects deleted from clip");
}

TEST_F(Effects, TextClipSettingsOneStepEach) {
  Clip* c = media_init_text_clip(doc, doc->video_tracks[0], 0, 0, 0);
  ASSERT_TRUE(c);
  clip_select(doc, c);
  frame({});
  frame({});
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has(t, "Text Intrinsics"));
  EXPECT_TRUE(has(t, "Alignment"));
  EXPECT_TRUE(has(t, "Font"));
  EXPECT_TRUE(has(t, "Text clip: "));

  int64_t steps = h.steps();
  EXPECT_TRUE(text_clip_text_change(doc, c, "Hello", true));
  EXPECT_EQ(clip_text_get(doc, c), "Hello");
  EXPECT_EQ(h.last_step(), "Edit text clip");
  EXPECT_FALSE(text_clip_text_change(doc, c, "Hello", true));  // unchanged: no step
  EXPECT_TRUE(text_clip_font_change(doc, c, 0x1234, 2, true));
  // A text clip keeps its font in the general source fields: the font's hash in src and the second
  // argument in stream_index.
  EXPECT_EQ(c->src, 0x1234u);
  EXPECT_EQ(c->stream_index, 2);
  EXPECT_EQ(h.last_step(), "Text font");
  EXPECT_TRUE(text_clip_choice_set(doc, c, Text_Clip_Choice::align, 2, true));
  EXPECT_EQ(h.last_step(), "Text alignment");
  EXPECT_TRUE(text_clip_choice_set(doc, c, Text_Clip_Choice::content, 7, true));  // clamped to timer
  EXPECT_EQ(c->content_type, Text_Content_Type::timer);
  // Text, font, alignment and content make four. The repeated "Hello" returned false and added
  // nothing.
  EXPECT_EQ(h.steps(), steps + 4);

  // The size field through the panel: typed, one step.
  frame({});
  frame({});
  // This row is shown because the clamped choice above made the clip a timer.
  EXPECT_TRUE(has(texts(), "Millisecond decimals"));
  Effect* text = effect_of(c, effect_intrinsic_text);
  type_into(value_box(c, effect_intrinsic_text, "size", -1, 0), "72");
  EXPECT_FLOAT_EQ(text->params.intrinsic_text.size, 72);
  EXPECT_EQ(h.last_step(), "Effect Size changed");
  EXPECT_EQ(h.steps(), steps + 5);
}

TEST_F(Effects, FixedBoxSizeAndImportFont) {
  Clip* c = media_init_text_clip(doc, doc->video_tracks[0], 0, 0, 0);
  ASSERT_TRUE(c);
  Effect* text = effect_of(c, effect_intrinsic_text);
  struct Case {
    bool measured;
    float size[2];
    float start[2];
    float want[2];
  } cases[] = {
      {true, {200, 50}, {0, 0}, {198, 50}},
      {true, {10, 5}, {0, 0}, {16, 16}},                                  // at least 16 x 16
      {false, {0, 0}, {300, 0}, {300, (float)doc->master_video_size_y / 4}},  // no height: a quarter
      {false, {0, 0}, {300, 40}, {300, 40}},                              // a height: kept
  };
  for (const Case& k : cases) {
    // The call changes the box in place, so both sides are set again for each row or the result of
    // one would leak into the next.
    text->params.intrinsic_text.box_size[0] = k.start[0];
    text->params.intrinsic_text.box_size[1] = k.start[1];
    // Without a measured size the stored box is the starting point, and only a height of 0 is
    // replaced. With one, the measured size decides: 200 x 50 gives 198 x 50.
    text_clip_fixed_box_size(doc, c, 0, k.measured ? k.size : nullptr);
    EXPECT_FLOAT_EQ(text->params.intrinsic_text.box_size[0], k.want[0]);
    EXPECT_FLOAT_EQ(text->params.intrinsic_text.box_size[1], k.want[1]);
  }

  // "Import font" through the dialog (answered here in place of a person).
  static std::string chosen;
  // This font is read from disk, so the test needs it installed at this path.
  chosen = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  app->project_actions.show_file_dialog = [](void*, const File_Dialog_Desc&, std::string* path,
                                             std::vector<std::string>*) {
    *path = chosen;
    return true;
  };
  clip_select(doc, c);
  frame({});
  frame({});
  int64_t steps = h.steps();
  // The text settings nest their ids: first a seed from the panel, then the button from that seed.
  // Both numbers must match those in the panel.
  UI_ID seed = ui_combine_id(PANEL, 0x74787400u);
  click(ui_combine_id(seed, 0x696d7074u));
  EXPECT_NE(c->src, 0u);
  EXPECT_EQ(c->stream_index, -1);
  EXPECT_EQ(h.last_step(), "Text font");
  EXPECT_EQ(h.steps(), steps + 1);
  // A file that is no font changes nothing.
  chosen = h.folder.path + "/notes.txt";
  Asset_Hash before = c->src;
  click(ui_combine_id(seed, 0x696d7074u));
  EXPECT_EQ(c->src, before);
  EXPECT_EQ(h.steps(), steps + 1);
  // Set back to null so that nothing reaches the test's dialog while the editor shuts down.
  app->project_actions.show_file_dialog = nullptr;
}

}  // namespace
