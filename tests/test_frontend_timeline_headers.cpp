// The track headers of the timeline built into the editor's UI context, the
// way a section builds them: the header column and the track area of the
// video section above those of the audio section. The pointer is aimed at
// the blocks of the last frame, found by their IDs; the document, the track
// heights and the undo history are read back.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/ui/widgets/text_field.h"
#include "src/dynamic/frontend_timeline/headers.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/timeline/track_edit.h"
#include "tests/core_harness.h"

namespace {

// The two sections of SECTION_HEIGHT take 600 of the 900 points of height, one above the other.
// SIDEBAR of the 1200 points of width goes to the header column, which leaves 900 for the track
// area.
constexpr uint64_t WINDOW = 0x7100;
constexpr float WIDTH = 1200, HEIGHT = 900;
constexpr UI_ID PANEL = 0x5150;
constexpr UI_Color SHADE = 0x202020FFu, SHADE_DARK = 0x1B1B1BFFu;
constexpr float SIDEBAR = 300, SECTION_HEIGHT = 300;

using Pointer = Core_UI_Pointer;

// A row of the fixture: which section and which row of its list.
struct Row {
  // Row index 0 lies next to the boundary between the sections in both lists, so a larger index is
  // higher up for video and lower down for audio.
  bool video;
  int64_t index;
};

// Each test drives the UI through frame() and then reads the blocks that frame left behind. A
// block has to be built in one frame before the pointer can be aimed at it in the next.
struct Headers : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Timeline_Document* doc = nullptr;
  std::unique_ptr<Panel_State_Timeline> state = std::make_unique<Panel_State_Timeline>();
  Arena arena = {};
  // Handed by address to core_ui_frame in each frame, so the last pointer state carries over from
  // one frame to the next within a test.
  Pointer previous;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    doc = app->project.timeline;
    ASSERT_TRUE(arena_init(&arena, 64 << 20, 1 << 20));
  }
  void TearDown() override {
    // A test that stops at a failed assertion can leave the recording flag set, so it is cleared
    // here before the harness shuts down.
    app->audio.recording_active.store(false);
    core_harness_stop(&h);
    arena_destroy(&arena);
  }

  // Tracks up to `video` and `audio` rows (a new project has one of each).
  void tracks(int64_t video, int64_t audio) {
    while (doc->video_track_count < video) ASSERT_NE(track_create(doc, true), 0u);
    while (doc->audio_track_count < audio) ASSERT_NE(track_create(doc, false), 0u);
  }
  // Read from the document's list on each call, so it follows a change of the list. There is no
  // range check: tracks() has to have made the row first.
  Track_Handle handle(Row r) const { return r.video ? doc->video_tracks[r.index] : doc->audio_tracks[r.index]; }
  Track* track(Row r) { return track_get(doc, handle(r)); }
  // The ID comes from the panel and the track handle, not from the name or the row number. The
  // toggle, divider, marker, meter and name field IDs are in turn derived from this one.
  UI_ID header(Row r) const { return track_header_id(PANEL, handle(r)); }

  // Both sections as the section drawing lays them out: per section a row
  // with the header column and the track area.
  void build() {
    UI_Context* ui = &app->ui;
    const Timeline_Section_Type kinds[2] = {Timeline_Section_Type::video, Timeline_Section_Type::audio};
    UI_Block_Layout column = {};
    column.size[0] = {UI_Size_Type::pixels, WIDTH, 0, 0, false};
    column.size[1] = {UI_Size_Type::pixels, HEIGHT, 0, 0, false};
    column.layout_direction = UI_Layout_Direction::vertical;
    ui_parent_push(ui, ui_block(ui, column, {}));
    // Video comes first in the vertical column, which puts its section above the audio section.
    for (Timeline_Section_Type kind : kinds) {
      UI_Block_Layout l = {};
      l.size[0] = {UI_Size_Type::pixels, WIDTH, 0, 0, false};
      l.size[1] = {UI_Size_Type::pixels, SECTION_HEIGHT, 0, 0, false};
      l.layout_direction = UI_Layout_Direction::horizontal;
      ui_parent_push(ui, ui_block(ui, l, {}));
      // The section's layout is reused for its two children: only the width and the direction
      // change, and the height stays SECTION_HEIGHT.
      l.size[0].value = SIDEBAR;
      l.layout_direction = UI_Layout_Direction::vertical;
      ui_parent_push(ui, ui_block(ui, l, {}));
      section_draw_sidebar_and_dividers(app, state.get(), kind, SHADE, PANEL, true, &arena);
      ui_parent_pop(ui);
      // The remaining 900 points go to the track area. The same draw function is called with false
      // instead of true, and the same flag tells the two blocks of a track apart in track_row_id.
      l.size[0].value = WIDTH - SIDEBAR;
      ui_parent_push(ui, ui_block(ui, l, {}));
      section_draw_sidebar_and_dividers(app, state.get(), kind, SHADE_DARK, PANEL, false, &arena);
      ui_parent_pop(ui);
      ui_parent_pop(ui);
    }
    ui_parent_pop(ui);
  }

  // One frame of the toolkit in the main window, as the panel runs it: the
  // height snapshot first, the deferred heights written after the build.
  void frame(const Pointer& p, const std::function<void()>& extra = {}) {
    // Arena memory handed to the drawing lives for one frame only, so nothing allocated from it
    // may be kept across a call.
    arena_reset(&arena);
    state->any_track_div_dragging = false;  // as the panel's layout does each frame
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, p, &previous, [&] {
      // Cleared inside the frame, before the build, so a hint found afterwards was set by this
      // frame and is not left over from an earlier one.
      app->widgets.hover_hint = nullptr;
      // Has to come before build(), which draws the rows and lets the dividers schedule new
      // heights.
      timeline_snapshot_track_heights(app, state.get());
      build();
      // The hook runs after the dividers have scheduled their heights and before
      // timeline_track_heights_apply writes them, which is the gap the height map test needs.
      if (extra) extra();
    });
    timeline_track_heights_apply(app);
  }
  void frames(const Pointer& p, int n = 2) {
    // The same pointer is repeated, so a button can change only in the first of these frames. The
    // others let the result settle into the blocks that are read next.
    for (int i = 0; i < n; i++) frame(p);
  }
  UI_Block* block(UI_ID id) { return ui_block_by_id(&app->ui, id); }
  // The centre of last frame's block, or the point `dy` below its top.
  Pointer at(UI_ID id, bool down = false, float dy = -1) {
    // A missing block is reported without ending the test, and a default pointer is returned
    // instead of reading through null.
    UI_Block* b = block(id);
    EXPECT_NE(b, nullptr) << "no block " << id;
    if (!b) return {};
    // A negative dy, the default, picks the centre. For a block with its top at 300 and a height
    // of 40, that gives y = 320, while a dy of 5 gives 305.
    float y = dy < 0 ? b->final_position[1] + b->final_size[1] / 2 : b->final_position[1] + dy;
    return {b->final_position[0] + b->final_size[0] / 2, y, down};
  }
  std::string shown_name(Row r) {
    // The edit context is stored under the header's ID, not under the ID of the name field.
    // Without a context the result is an empty string.
    UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, header(r));
    return c ? ui_text_edit_text_of(c) : "";
  }
};

// SHOW is set on a track that is seen or heard, so hiding or muting clears the bit, while LOCK and
// SOLO are set to take effect.
constexpr uint32_t LOCK = track_locked, SHOW = track_active, SOLO = track_solo;

// --- Toggle sweeps -------------------------------------------------------------

struct Sweep_Case {
  const char* what;
  uint32_t bit;
  uint32_t initially;          // the flag's state on every track before
  // The first entry is pressed on the toggle itself, the later ones are passed over the toggle
  // area. Rows between two entries get no frame of their own.
  std::vector<Row> path;       // pressed on the first, then one frame over each
  // Holds the rows jumped over as well as those in the path, each listed once however often the
  // path visits it.
  std::vector<Row> painted;    // the tracks whose flag flips
};

TEST_F(Headers, OnePressPaintsEveryHeaderThePointerPassesAndTheReleaseStoresOneStep) {
  // Two video and three audio rows: sweep rows 2, 1 | 0 | -1, -2, -3.
  const Sweep_Case cases[] = {
      {"across the boundary, two audio rows skipped within one frame", LOCK, 0,
       {{true, 1}, {true, 0}, {false, 2}},
       {{true, 1}, {true, 0}, {false, 0}, {false, 1}, {false, 2}}},
      {"from the last audio row up to the top video row in one jump", LOCK, 0,
       {{false, 2}, {true, 1}},
       {{false, 2}, {false, 1}, {false, 0}, {true, 0}, {true, 1}}},
      {"unlocking paints the unlocked state", LOCK, LOCK,
       {{false, 0}, {true, 1}},
       {{false, 0}, {true, 0}, {true, 1}}},
      {"muting within the audio section leaves the video rows", SHOW, SHOW,
       {{false, 0}, {false, 2}},
       {{false, 0}, {false, 1}, {false, 2}}},
      {"a solo pressed and released on one header", SOLO, 0, {{true, 0}}, {{true, 0}}},
      {"back and forth over the same rows paints each once", SOLO, 0,
       {{false, 1}, {false, 2}, {false, 1}, {false, 0}},
       {{false, 0}, {false, 1}, {false, 2}}},
  };
  tracks(2, 3);
  const Row all[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}, {false, 2}};
  for (const Sweep_Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one document, so the flag is put into a known state on all five tracks
    // before each.
    for (Row r : all) track_flag_set(doc, handle(r), c.bit, c.initially != 0);
    // The whole flag word is kept, so the comparison at the end also catches a change to a bit the
    // sweep should not touch.
    uint32_t before[5];
    for (int i = 0; i < 5; i++) before[i] = track(all[i])->flags;
    frames({});
    // Counted after the setup frames, so the difference at the end is what the sweep alone has
    // stored.
    int64_t steps = h.steps();
    Pointer p = at(track_toggle_id(header(c.path[0]), c.bit));
    // The pointer first rests on the toggle with the button up, so the next frame is a fresh press
    // on a block already hovered.
    frame(p);
    p.down = true;
    frame(p);
    // One frame per entry, however far apart they are. In the first case the pointer goes from
    // video row 0 straight to audio row 2, and audio rows 0 and 1 must still be painted.
    for (size_t i = 1; i < c.path.size(); i++) frame(at(track_toggle_area_id(header(c.path[i])), true));
    EXPECT_EQ(h.steps(), steps) << "nothing is stored while the button is held";
    frame(at(track_toggle_area_id(header(c.path.back())), false));
    frames({});
    for (int i = 0; i < 5; i++) {
      bool painted = std::any_of(c.painted.begin(), c.painted.end(), [&](Row r) {
        return r.video == all[i].video && r.index == all[i].index;
      });
      // A painted row ends with the bit flipped exactly once. In the back and forth case audio row
      // 1 is passed twice: a toggle on each pass would bring it back to its start, while painting
      // leaves it at the new state.
      EXPECT_EQ(track(all[i])->flags, painted ? before[i] ^ c.bit : before[i])
          << (all[i].video ? "video row " : "audio row ") << all[i].index;
    }
    // One undo step covers the whole sweep, even when five tracks have changed.
    EXPECT_EQ(h.steps(), steps + 1);
    EXPECT_EQ(h.last_step(), "Track settings changed");
    EXPECT_FALSE(app->editor.track_headers.sweep.active);
  }
}

TEST_F(Headers, TwoTracksOfOneNameAreTwoHeadersToASweep) {
  tracks(1, 3);
  track_rename(doc, handle({false, 0}), "Vox");
  track_rename(doc, handle({false, 2}), "Vox");
  frames({});
  // The area IDs must differ although the names are equal, otherwise the sweep could not tell
  // which of the two rows is under the pointer.
  EXPECT_NE(track_toggle_area_id(header({false, 0})), track_toggle_area_id(header({false, 2})));
  Pointer p = at(track_toggle_id(header({false, 2}), LOCK));
  frame(p);
  p.down = true;
  frame(p);
  // A held frame over the pressed header's own area gives the sweep a position to resolve, so a
  // lookup by name would show up as a lock on the wrong row.
  frame(at(track_toggle_area_id(header({false, 2})), true));
  frame(at(track_toggle_area_id(header({false, 2})), false));
  EXPECT_TRUE(track({false, 2})->flags & LOCK);
  EXPECT_FALSE(track({false, 1})->flags & LOCK);
  EXPECT_FALSE(track({false, 0})->flags & LOCK) << "the other \"Vox\" is not under the pointer";
}

TEST_F(Headers, EachToggleNamesWhatItDoes) {
  struct Case {
    Row row;
    uint32_t bit;
    const char* hint;
  };
  const Case cases[] = {
      {{true, 0}, LOCK, "Lock the track so its clips can't be moved or edited."},
      {{false, 0}, LOCK, "Lock the track so its clips can't be moved or edited."},
      {{true, 0}, SHOW, "Hide this track's video clips from showing in the monitor and export."},
      {{false, 0}, SHOW, "Mute this track's audio in playback and export"},
      {{true, 0}, SOLO, "Solo track: Only clips on soloed tracks get shown, the rest are hidden."},
      {{false, 0}, SOLO, "Solo track: Only clips on soloed tracks get played, the rest are silenced."},
  };
  frames({});
  for (const Case& c : cases) {
    // The target is computed once from the last frame's blocks, then the pointer rests there for
    // two frames so the hover can take effect.
    frames(at(track_toggle_id(header(c.row), c.bit)));
    ASSERT_NE(app->widgets.hover_hint, nullptr);
    EXPECT_STREQ(app->widgets.hover_hint, c.hint);
    EXPECT_EQ(app->ui.cursor_requested, UI_Cursor::hand_point);
  }
  // The solo toggle is amber; set, the lock is lighter than clear.
  frames({});
  UI_Block* solo = block(track_toggle_id(header({true, 0}), SOLO));
  UI_Block* lock = block(track_toggle_id(header({true, 0}), LOCK));
  ASSERT_TRUE(solo && lock);
  // Colours are written as red, green, blue and alpha from the high byte to the low one, so FF at
  // the end is opaque.
  EXPECT_EQ(solo->style.colors[(int)UI_Color_Type::fill], 0x402F00FFu);
  EXPECT_EQ(lock->style.colors[(int)UI_Color_Type::fill], 0x404040FFu);
  track_flag_set(doc, handle({true, 0}), LOCK, true);
  frames({});
  // The block is looked up again because the flag changed and two more frames have been built
  // since the earlier lookup.
  EXPECT_EQ(block(track_toggle_id(header({true, 0}), LOCK))->style.colors[(int)UI_Color_Type::fill], 0x6B6B6BFFu);
}

// --- Names ---------------------------------------------------------------------------

TEST_F(Headers, AnEmptyNameShowsTheDefaultNameOfItsRow) {
  tracks(3, 2);
  // Naming the middle row must not shift the numbers of the others: the default is the row index
  // plus one, so index 2 stays "Video 3".
  track_rename(doc, handle({true, 1}), "Titles");
  frames({});
  struct Case {
    Row row;
    const char* shown;
  };
  const Case cases[] = {
      {{true, 0}, "Video 1"}, {{true, 1}, "Titles"}, {{true, 2}, "Video 3"},
      {{false, 0}, "Audio 1"}, {{false, 1}, "Audio 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown_name(c.row), c.shown) << (c.row.video ? "video " : "audio ") << c.row.index;
    char out[TRACK_DISPLAY_NAME_MAX];
    // The name goes into the caller's buffer and its length is returned. The string is built from
    // that length and does not rely on a terminator.
    int64_t n = track_display_name(track(c.row), c.row.video, c.row.index, out);
    EXPECT_EQ(std::string(out, (size_t)n), c.shown);
  }
  // The video rows run upwards from the boundary, the audio rows downwards.
  EXPECT_LT(block(header({true, 2}))->final_position[1], block(header({true, 0}))->final_position[1]);
  // Positions grow downwards, so a smaller y is higher on the screen.
  EXPECT_LT(block(header({false, 0}))->final_position[1], block(header({false, 1}))->final_position[1]);
}

TEST_F(Headers, ACommittedNameIsStoredWithOneStepOnlyWhenItChanges) {
  std::string long_name;
  // 40 characters make 80 bytes. The expected name is the first 64 bytes, which are 32 whole
  // characters.
  for (int i = 0; i < 40; i++) long_name += "\xC3\xA9";  // é, two bytes each
  struct Case {
    const char* what;
    // What the track holds before, what is put in the field, and what the track must hold
    // afterwards. An empty expected name means the row falls back to its default.
    std::string stored, typed, expected;
    bool step;
  };
  const Case cases[] = {
      {"the default name committed unchanged", "", "Video 3", "", false},
      {"a new name", "", "Drums", "Drums", true},
      {"the stored name committed unchanged", "Drums", "Drums", "Drums", false},
      {"another name", "Drums", "Bass", "Bass", true},
      {"an empty text clears a stored name", "Drums", "", "", true},
      {"an empty text over no name", "", "", "", false},
      {"a long name is cut on a character", "", long_name, long_name.substr(0, 64), true},
  };
  tracks(3, 1);
  // Index 2 gives the default name "Video 3". Committing that very text must leave the stored name
  // empty, so the default is not turned into a fixed name.
  Row row = {true, 2};
  UI_ID field = track_name_field_id(header(row));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written straight to the document, followed by frames that let the field pick up the stored
    // name before the steps are counted.
    track_rename(doc, handle(row), c.stored);
    frames({});
    int64_t steps = h.steps();
    UI_Text_Edit_Context* edit = ui_text_edit_context_stored(&app->widgets, header(row));
    ASSERT_TRUE(edit);
    ASSERT_NE(block(field), nullptr);
    // Focus is set directly instead of by a click, and one frame runs with it before the text is
    // replaced, so the field is already being edited when Enter arrives.
    app->widgets.input.focus_id = field;
    frame({});
    // The length is in bytes, not characters: 80 for the long name.
    ui_text_edit_set_text(edit, c.typed.data(), (int64_t)c.typed.size());
    // Enter commits the text. The pointer is far outside the window, so nothing is hovered in the
    // same frame.
    frame({-1000, -1000, false, Key::enter});
    // Focus is dropped so the next case can change the stored name with no edit under way.
    app->widgets.input.focus_id = 0;
    frames({});
    EXPECT_EQ(std::string(track_name(track(row))), c.expected);
    EXPECT_EQ(h.steps(), steps + (c.step ? 1 : 0));
    if (c.step) {
      EXPECT_EQ(h.last_step(), "Rename track");
    }
    EXPECT_EQ(shown_name(row), c.expected.empty() ? "Video 3" : c.expected);
  }
}

// --- Current track, context menu, height dividers ----------------------------------------

TEST_F(Headers, APressMakesTheRowCurrentAndARightPressOpensTheTrackMenu) {
  tracks(2, 2);
  frames({});
  Row row = {false, 1};
  // No marker block exists while another row is current, so its presence later shows that the
  // press moved the cursor.
  EXPECT_EQ(block(track_current_marker_id(header(row))), nullptr);
  // at the header's left end, beside its controls
  UI_Block* hb = block(header(row));
  ASSERT_NE(hb, nullptr);
  // One point inside the left edge keeps the press off the toggles and the name field, which would
  // take it for themselves.
  Pointer p = {hb->final_position[0] + 1, hb->final_position[1] + hb->final_size[1] / 2};
  frame(p);
  p.down = true;
  frame(p);
  p.down = false;
  frames(p);
  // Section 1 is audio, and the row index is kept per section, hence the index array read at entry
  // 1.
  EXPECT_EQ(app->editor.track_cursor.section, 1);
  EXPECT_EQ(app->editor.track_cursor.index[1], 1);
  EXPECT_EQ(track_cursor_track(app), handle(row));
  EXPECT_NE(block(track_current_marker_id(header(row))), nullptr);
  UI_Color highlight = app->widgets.theme.palette.color_frame_highlight;
  // The tint keeps the red, green and blue bytes and scales only the alpha byte, rounding to the
  // nearest whole number. The faint band below works the same way: an alpha of 255 times 0.15 is
  // 38.25, stored as 38.
  UI_Color tinted = (highlight & 0xFFFFFF00u) | (UI_Color)std::nearbyint((highlight & 0xFFu) * TRACK_CURRENT_ALPHA);
  EXPECT_EQ(block(track_row_id(PANEL, handle(row), true))->style.colors[(int)UI_Color_Type::fill], tinted);
  EXPECT_EQ(block(track_row_id(PANEL, handle({false, 0}), true))->style.colors[(int)UI_Color_Type::fill], SHADE);
  // In the track area the current row is tinted the same; the others get a
  // faint band, and each row its line in the darker shade.
  UI_Block* band = block(track_row_id(PANEL, handle({false, 0}), false));
  ASSERT_NE(band, nullptr);
  UI_Color tint = app->widgets.theme.background_tints[0];
  EXPECT_EQ(band->style.colors[(int)UI_Color_Type::fill],
            (tint & 0xFFFFFF00u) | (UI_Color)std::nearbyint((tint & 0xFFu) * 0.15f));
  EXPECT_EQ(block(track_row_id(PANEL, handle(row), false))->style.colors[(int)UI_Color_Type::fill], tinted);
  // The link to the first child is an index into the block array, and 0 means there is no child,
  // so it is checked before it is used.
  ASSERT_NE(band->first, 0u);
  const UI_Block& line = app->ui.blocks_previous.data[band->first];
  EXPECT_EQ(line.style.colors[(int)UI_Color_Type::fill], SHADE_DARK);
  // The line is one point high at the bottom edge of an audio row, the side away from the
  // boundary.
  EXPECT_FLOAT_EQ(line.final_position[1], band->final_position[1] + band->final_size[1] - 1) << "under an audio row";
  // The header column and the track area are laid out separately, so the two blocks of one track
  // must still start at the same height.
  EXPECT_FLOAT_EQ(band->final_position[1], block(track_row_id(PANEL, handle({false, 0}), true))->final_position[1]);

  // The left button is already up and the pointer has not moved, so this is a right press alone on
  // the row made current above.
  p.right = true;
  frame(p);
  EXPECT_EQ(app->editor.context_menu.requested_kind, Context_Menu_Kind::track);
  EXPECT_EQ(app->editor.context_menu.requested_data.tag, Context_Menu_Data_Tag::track);
  EXPECT_EQ(app->editor.context_menu.requested_data.track, handle(row));
}

TEST_F(Headers, TheDividerDragsTheRowHeightAwayFromTheBoundaryAndNotBelowTheMinimum) {
  struct Case {
    Row row;
    float dy;
    int64_t height;
  };
  // Each drag starts from a height of 45. Moving a video divider up by 20 gives 65; moving it down
  // by 30 would give 15, which is raised to the minimum of 23. For audio the sign is reversed, and
  // 45 + 7.6 = 52.6 is stored as 52.
  const Case cases[] = {
      {{true, 0}, -20, 65}, {{true, 0}, 30, 23},  // video rows grow upwards
      {{false, 0}, 20, 65}, {{false, 0}, -40, 23},  // audio rows downwards
      {{false, 1}, 7.6f, 52},                       // whole points, cut toward the start
  };
  tracks(1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.row.video ? "video " : "audio ") << c.row.index << " by " << c.dy);
    // Each case sets its row back to 45, since several cases drag the same row and would otherwise
    // start from the last result.
    app->track_heights[handle(c.row)] = 45;
    frames({});
    UI_ID id = track_divider_id(header(c.row));
    Pointer p = at(id);
    frame(p);
    p.down = true;
    frame(p);
    // Moved from the point where the divider was grabbed, so dy is the whole drag distance.
    p.y += c.dy;
    frame(p);
    // The flag is cleared at the start of each frame, so true here means the divider was dragged
    // in this one.
    EXPECT_TRUE(state->any_track_div_dragging);
    EXPECT_EQ(app->ui.cursor_requested, UI_Cursor::size_ns);
    // The new height can be read at once, because frame() writes the scheduled heights before it
    // returns.
    EXPECT_EQ(app->track_heights[handle(c.row)], c.height);
    p.down = false;
    frames(p);
    EXPECT_FALSE(app->ui.active_id == id);
    // The release frames must leave the height alone: the pointer stays at the dragged position
    // and adds no second change.
    EXPECT_EQ(app->track_heights[handle(c.row)], c.height);
    EXPECT_FLOAT_EQ(block(track_row_id(PANEL, handle(c.row), true))->final_size[1], (float)c.height);
  }
}

TEST_F(Headers, ADividerWriteFindsItsTrackAfterTheHeightMapChanged) {
  tracks(1, 1);
  Row row = {false, 0};
  app->track_heights[handle(row)] = 45;
  frames({});
  Pointer p = at(track_divider_id(header(row)));
  frame(p);
  p.down = true;
  frame(p);
  p.y += 10;
  // After the divider scheduled its height and before it is written, the
  // row's entry is dropped and the map grows: the write still lands on it.
  frame(p, [&] {
    // Erasing the entry and adding 5000 others makes a pointer or iterator taken while the divider
    // was drawn useless. The write has to look the track up by its handle.
    app->track_heights.erase(handle(row));
    for (uint64_t i = 1; i <= 5000; i++) app->track_heights[(i << 32) | 2000u] = 30;
  });
  // 45 plus the drag of 10, in an entry that has to be created anew after the erase.
  EXPECT_EQ(app->track_heights[handle(row)], 55);
  // The filler entries belong to no track of the document and are taken out of the app's map
  // again.
  for (uint64_t i = 1; i <= 5000; i++) app->track_heights.erase((i << 32) | 2000u);
}

TEST_F(Headers, AStaleHandleInAListDrawsNoHeaderAndTheOtherRowsKeepTheirPlaces) {
  tracks(3, 1);
  frames({});
  float before = block(header({true, 0}))->final_position[1];
  // The upper 32 bits of a handle count the generation and the lower ones name the slot, so adding
  // 1 << 32 points at the same slot with a generation that does not match.
  Track_Handle stale = handle({true, 1}) + (1ull << 32);  // the slot's next generation
  // The list keeps its count of three, so the bad entry still takes up an index. From here on
  // handle({true, 1}) returns the stale handle.
  doc->video_tracks[1] = stale;
  frames({});
  EXPECT_EQ(block(track_header_id(PANEL, stale)), nullptr);
  ASSERT_NE(block(header({true, 0})), nullptr);
  EXPECT_FLOAT_EQ(block(header({true, 0}))->final_position[1], before);
  EXPECT_NE(block(header({true, 2})), nullptr);
  // another panel's headers are other blocks
  EXPECT_NE(track_header_id(PANEL, handle({true, 0})), track_header_id(PANEL + 1, handle({true, 0})));
}

// --- Recording --------------------------------------------------------------------------------

TEST_F(Headers, TheRecordingTrackPulsesOnceASecondAndShowsTheInputLevel) {
  struct Case {
    // At a rate of 48000, 24000 frames are half a second and 48000 a full one. The pulse falls
    // from 0.18 at the start to 0.06 at half a second, passes 0.12 at a quarter, and is back at
    // 0.18 after one second.
    int64_t frames_recorded;  // at 48 kHz
    float peak;
    float pulse;  // share of the colour's alpha
  };
  const Case cases[] = {
      {0, 1.0f, 0.18f}, {24000, 0.5f, 0.06f}, {12000, 0.0f, 0.12f}, {48000, 0.25f, 0.18f},
  };
  tracks(1, 2);
  Row row = {false, 1};
  Audio_Recording& r = app->audio.recording;
  // The recording names its track by handle, and only that row may pulse and show a meter.
  r.track = handle(row);
  r.capture_rate = 48000;
  app->audio.recording_active.store(true);
  UI_Color red = app->widgets.theme.palette.color_meter_red;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames_recorded);
    // Frame count and peak are stored by hand in place of a running capture, so each case has an
    // exact phase and level.
    r.frames_captured.store(c.frames_recorded);
    r.input_peak.store(c.peak);
    frames({});
    UI_Block* hb = block(header(row));
    ASSERT_NE(hb, nullptr);
    UI_Color fill = hb->style.colors[(int)UI_Color_Type::fill];
    // Only the alpha pulses; the other three bytes stay those of the meter red.
    EXPECT_EQ(fill & 0xFFFFFF00u, red & 0xFFFFFF00u);
    // A tolerance of one step allows for rounding the alpha to a byte.
    EXPECT_NEAR((float)(fill & 0xFFu), (float)(red & 0xFFu) * c.pulse, 1.0f);
    UI_Block* meter = block(track_level_meter_id(header(row)));
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(meter->first, 0u);
    // The level bar is the meter's first child. It exists even at a peak of 0, where its height is
    // expected to be about zero.
    const UI_Block& level = app->ui.blocks_previous.data[meter->first];
    EXPECT_NEAR(level.final_size[1], track_level_meter_fraction(c.peak) * meter->final_size[1], 1.0f);
    EXPECT_EQ(block(track_level_meter_id(header({false, 0}))), nullptr) << "only the recording track";
  }
  app->audio.recording_active.store(false);
  frames({});
  // Ending the recording removes the meter block altogether instead of leaving it empty.
  EXPECT_EQ(block(track_level_meter_id(header(row))), nullptr);
}

TEST(TrackLevelMeter, FillsByDecibelsOnABentScale) {
  struct Case {
    // The level is linear amplitude, with 1 as 0 dB; the fraction is the filled share of the
    // meter, from 0 to 1.
    float level, fraction;
  };
  // Decibels are 20 times the base 10 logarithm, so 0.001 is -60 dB and 1e-8 is -160 dB. A
  // straight scale from -144 dB would fill (144 - 60) / 144 = 0.583 at -60 dB; the bent one gives
  // 0.1009, which leaves more of the meter to loud levels.
  const Case cases[] = {
      {0.0f, 0.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}, {1e-8f, 0.0f},  // below -144 dB
      {1.0f, 1.0f}, {2.0f, 1.0f},                                 // 0 dB and above
      {0.5f, 0.83385f}, {0.001f, 0.10090f},                       // -6.02 dB, -60 dB
  };
  for (const Case& c : cases) EXPECT_NEAR(track_level_meter_fraction(c.level), c.fraction, 1e-4) << c.level;
}

TEST(TrackEdit, FlagsAndNamesChangeThroughOneRoad) {
  // A bare document with no app or UI, so the edit functions are checked on their own and the
  // document has to be destroyed at the end.
  Timeline_Document* doc = timeline_document_create();
  ASSERT_NE(doc, nullptr);
  Track_Handle t = track_create(doc, true);
  ASSERT_NE(t, 0u);
  EXPECT_TRUE(track_flag_set(doc, t, LOCK, true));
  // The return value says whether something changed, not whether the track was found: setting a
  // flag it already has gives false.
  EXPECT_FALSE(track_flag_set(doc, t, LOCK, true)) << "no change";
  EXPECT_TRUE(track_flag_toggle(doc, t, SOLO));
  // SHOW was not set by the calls above, so a new track starts with it.
  EXPECT_EQ(track_get(doc, t)->flags, SHOW | LOCK | SOLO);
  EXPECT_TRUE(track_rename(doc, t, "Drums"));
  EXPECT_FALSE(track_rename(doc, t, "Drums"));
  // 68 bytes go in and the first 64 are kept; the rename still counts as a change.
  EXPECT_TRUE(track_rename(doc, t, std::string(64, 'x') + "tail"));
  EXPECT_EQ(track_name(track_get(doc, t)), std::string(64, 'x'));
  // The slot is right but the generation is not, so the edit is refused and the lock stays. Handle
  // 0 in the next line names no track at all.
  EXPECT_FALSE(track_flag_set(doc, t + (1ull << 32), LOCK, false)) << "an old generation";
  EXPECT_FALSE(track_rename(doc, 0, "x"));
  timeline_document_destroy(doc);
}

}  // namespace
