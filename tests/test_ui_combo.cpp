// The combo box and the fuzzy score on the headless harness.

#include <gtest/gtest.h>

#include <string>

#include <cstring>

#include "lib/ui/widgets/combo.h"
#include "tests/ui_widget_frame.h"

namespace {

constexpr UI_ID COMBO = 4242;
// The order is the reverse of the ranking for "ab" among the first three, and "zz" does not match
// it, so sorting and filtering both become visible.
const char* const ITEMS[] = {"xaxb", "a_b", "ab", "zz"};

struct Fixture : UI_Widget_Frame_Fixture {
  UI_Combo_Args args = {};
  UI_Combo_Result last = {};
  int64_t chosen = -1;
  float field_y = 20;
  UI_ID rows[4] = {};  // identities inside the window, taken during the frame
  UI_ID popup = 0;
  explicit Fixture(float window_height = 300) : UI_Widget_Frame_Fixture(400, window_height, true) {
    args.id = COMBO;
    args.label = "xaxb";
    args.items = ITEMS;
    args.item_count = 4;
    args.layer = 10;
    args.width = 200;
    args.height = 24;
    args.font_size = 15;
    args.max_list_height = 300;
    build = [this] {
      // The spacer's height sets the field's y, which lets a test push the field towards the
      // bottom of the window.
      ui_block(&h.ui, ui_test_layout(ui_test_fill(), ui_test_px(field_y)), UI_Block_Style{});
      last = ui_combo(&w, args);
      for (int i = 0; i < 4; i++) rows[i] = ui_combo_row_id(&h.ui, COMBO, ITEMS[i]);
      popup = ui_combo_popup_id(&h.ui, COMBO);
      // A choice is reported for one frame, so it is kept in chosen, which stays -1 while nothing
      // was chosen. Feeding it back as current is what an application would do.
      if (last.chosen_now) {
        chosen = last.chosen;
        args.current = last.chosen;
      }
    };
  }
  // The first frame lays the field out so the pointer can be moved onto it, and the second lets
  // the toolkit see it there before the button goes down.
  void open() {
    frame();
    move_onto(COMBO);
    frame();
    click();
  }
  void type(const char* text) {
    type_runes(text);
    frame();
  }
  bool is_open() { return ((UI_Combo_State*)ui_memory_get(&w, COMBO, sizeof(UI_Combo_State)))->open; }
};

}  // namespace

TEST(UiCombo, FuzzyScores) {
  struct Case {
    const char *query, *text;
    int64_t score;
  };
  // The expected scores add up as 1 per matched character, 5 more at the start of the text, 3 more
  // after a separator, 4 more right after the previous match, plus 20 less the text's length in
  // characters. "ab" in "a_b" is 6 + 4 + 17 = 27, and in "xaxb" 1 + 1 + 16 = 18. A query whose
  // characters do not occur in order gives -1.
  const Case cases[] = {
      {"ab", "ab", 29},     {"ab", "a_b", 27},   {"ab", "xaxb", 18},  {"AB", "ab", 29},     {"ab", "AB", 29},
      {"", "anything", 0},  {"ab", "", -1},      {"abc", "ab", -1},   {"ba", "ab", -1},     {"é", "É", 6 + 20 - 1},
      {"a", "a/b", 6 + 17}, {"b", "a b", 1 + 3 + 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui_fuzzy_match_score(c.query, (int64_t)std::strlen(c.query), c.text, (int64_t)std::strlen(c.text)), c.score)
        << c.query << " / " << c.text;
  }
  // Long texts get no shortness bonus.
  const char* long_text = "a123456789012345678901234";
  // The text has 25 characters, so 20 - 25 would be negative; the bonus stops at 0 and leaves the
  // 6 for a match at the start.
  EXPECT_EQ(ui_fuzzy_match_score("a", 1, long_text, (int64_t)std::strlen(long_text)), 6);
  // Malformed UTF-8 is read, not overrun.
  const char bad[] = {'\xC3', 'a', '\xFF'};
  // 0xC3 announces a second byte, but 'a' is not one, so the three bytes count as three
  // characters. The match is on the second, without the bonus for the start.
  EXPECT_EQ(ui_fuzzy_match_score("a", 1, bad, 3), 1 + 20 - 3);
}

TEST(UiCombo, TypingAbAndReturnChoosesTheBestMatch) {
  Fixture f;
  f.open();
  ASSERT_TRUE(f.is_open());
  EXPECT_EQ(f.w.input.focus_id, COMBO);
  f.type("ab");
  // Ranked ab, a_b, xaxb; zz is gone.
  UI_Block* ab = f.block(f.rows[2]);
  UI_Block* a_b = f.block(f.rows[1]);
  UI_Block* xaxb = f.block(f.rows[0]);
  ASSERT_TRUE(ab && a_b && xaxb);
  EXPECT_EQ(f.block(f.rows[3]), nullptr);
  EXPECT_LT(ab->final_position[1], a_b->final_position[1]);
  EXPECT_LT(a_b->final_position[1], xaxb->final_position[1]);
  f.w.input.enter_pressed = true;
  f.frame();
  EXPECT_TRUE(f.last.chosen_now);
  // The result is the index into the items, not the rank: "ab" comes first in the filtered list
  // but is item 2.
  EXPECT_EQ(f.chosen, 2);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.w.input.focus_id, 0);
  EXPECT_FALSE(f.w.input.enter_pressed);  // consumed
}

TEST(UiCombo, FilterMatchingNothingChoosesNothing) {
  Fixture f;
  f.open();
  f.type("q");
  EXPECT_EQ(f.block(f.rows[2]), nullptr);
  // With no row left, Enter has nothing to choose. The popup must stay open, since the backspace
  // below still has to reach the filter.
  f.w.input.enter_pressed = true;
  f.frame();
  EXPECT_EQ(f.chosen, -1);
  f.key(Key::backspace);  // the filter empties again: every entry, in item order
  f.frame();
  float y[4];
  for (int i = 0; i < 4; i++) {
    UI_Block* b = f.block(f.rows[i]);
    ASSERT_TRUE(b) << ITEMS[i];
    y[i] = b->final_position[1];
  }
  EXPECT_LT(y[0], y[1]);
  EXPECT_LT(y[1], y[2]);
  EXPECT_LT(y[2], y[3]);
}

TEST(UiCombo, ArrowsStopAtTheEndsAndEscapeRestoresThePreview) {
  Fixture f;
  // The highlight starts at the current entry, the last one, so Down has nowhere to go and the
  // first Up reaches 2. Five more from there would pass 0 if the list did not stop.
  f.args.current = 3;
  f.open();
  f.key(Key::down);  // at the last row already
  f.frame();
  f.key(Key::up);
  f.frame();
  EXPECT_EQ(f.last.preview, 2);
  for (int i = 0; i < 5; i++) {
    f.key(Key::up);
    f.frame();
  }
  auto* s = (UI_Combo_State*)ui_memory_get(&f.w, COMBO, sizeof(UI_Combo_State));
  EXPECT_EQ(s->highlight, 0);
  EXPECT_EQ(s->preview, 0);
  f.key(Key::esc);
  f.frame();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.last.preview, 3);  // the current entry previewed again
  EXPECT_EQ(f.chosen, -1);
}

TEST(UiCombo, PressOnARowChoosesAndAPressOutsideCloses) {
  Fixture f;
  f.open();
  f.move_onto(f.rows[3]);
  f.frame();
  f.h.left_down = true;
  f.frame();
  // The choice is made by the press: the button is still down here. The closed popup is checked
  // after the release.
  EXPECT_EQ(f.chosen, 3);
  f.h.left_down = false;
  f.frame();
  EXPECT_FALSE(f.is_open());

  f.move_onto(COMBO);
  f.frame();
  f.click();
  ASSERT_TRUE(f.is_open());
  f.h.move(1, 390, 290);
  f.frame();
  f.h.left_down = true;
  f.frame();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.chosen, 3);
}

TEST(UiCombo, OpensUpwardsNearTheBottom) {
  Fixture f(300);
  // The field ends at 250 + 24 = 274, which leaves 26 pixels below it in a window of 300, too few
  // for the four rows of the list.
  f.field_y = 250;
  f.open();
  ASSERT_TRUE(f.is_open());
  f.frame();
  UI_Block* popup = f.block(f.popup);
  UI_Block* field = f.block(COMBO);
  ASSERT_TRUE(popup && field);
  // Opened upwards, the popup shares its bottom edge with the field and so covers it.
  EXPECT_FLOAT_EQ(popup->final_position[1] + popup->final_size[1], field->final_position[1] + field->final_size[1]);
  UI_Block* first = f.block(f.rows[0]);
  ASSERT_TRUE(first);
  EXPECT_LT(first->final_position[1], field->final_position[1]);  // the list above, the filter at the bottom
}

TEST(UiCombo, DisabledDoesNotOpenAndDimsItsLabel) {
  Fixture f;
  f.args.flags = ui_combo_disabled;
  f.open();
  EXPECT_FALSE(f.is_open());
  UI_Block* field = f.block(COMBO);
  ASSERT_TRUE(field);
  // Without the hit test flag the field cannot become hot, so the click in open() passes it by.
  EXPECT_FALSE(field->layout.flags & ui_block_hittest);
  const UI_Block_Array& blocks = f.h.ui.blocks_previous;
  const UI_Block* label = nullptr;
  // The label is found by its text. Index 0 is skipped because it stands for no block, as in the
  // child links. The length is compared first so that memcmp stays within the text.
  for (uint32_t i = 1; i < blocks.count; i++) {
    const UI_Block& b = blocks.data[i];
    if (b.text_length == 4 && std::memcmp(b.text, "xaxb", 4) == 0) label = &b;
  }
  ASSERT_TRUE(label);
  EXPECT_EQ(label->style.colors[(int)UI_Color_Type::text], f.w.theme.text_dimmed[3]);
}

TEST(UiCombo, TabFocusedEnterOpensWithoutChoosing) {
  Fixture f;
  UI_Tab_Navigation_Context tab = {};
  tab.is_in_tab_navigation_mode = true;
  f.args.tab_navigation = &tab;
  // This one Enter may only open the popup. If the list saw it too in the same frame, it would
  // choose the highlighted row at once.
  f.w.input.enter_pressed = true;
  f.frame();
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.chosen, -1);
  tab.running_tab_index = 0;
  f.key(Key::tab);  // Tab on the focused combo leaves it open
  f.frame();
  EXPECT_TRUE(f.is_open());
}

TEST(UiCombo, PopupGrowsOpenAndFadesIn) {
  Fixture f;
  f.w.input.animations_enabled = true;
  f.open();  // the release that opened it built the popup flat
  UI_Block* popup = f.block(f.popup);
  ASSERT_TRUE(popup);
  EXPECT_FLOAT_EQ(popup->final_size[1], 0);
  EXPECT_EQ(popup->style.colors[(int)UI_Color_Type::frame] & 0xFFu, 0u);
  f.frame();
  // Blocks are built anew in each frame, so the popup is looked up again instead of using the
  // earlier pointer.
  popup = f.block(f.popup);
  float full = 24 + 32 + 4 * 20;
  EXPECT_GT(popup->final_size[1], 0);
  EXPECT_LT(popup->final_size[1], full);
  // The growth is spread over frames, so the test lets 120 go by and then accepts half a pixel of
  // difference.
  for (int i = 0; i < 120; i++) f.frame();
  EXPECT_NEAR(f.block(f.popup)->final_size[1], full, 0.5f);
}

TEST(UiCombo, FilterStopsAtItsCapacity) {
  Fixture f;
  f.open();
  for (int i = 0; i < 12; i++) {
    // The 32 runes are 16 of one byte and 16 of two, 48 bytes a frame and 576 in total, which must
    // exceed the capacity for the limit to be reached.
    for (int k = 0; k < 32; k++) f.w.input.runes[k] = k % 2 ? 0xE9 : 'a';  // "aé" repeated, 3 bytes
    f.w.input.rune_count = 32;
    f.frame();
  }
  std::string filter = ui_text_edit_text_of(ui_text_edit_context_stored(&f.w, ui_combo_filter_id(COMBO)));
  EXPECT_LT((int32_t)filter.size(), UI_COMBO_FILTER_MAX);
  // A two-byte character that no longer fits is left out whole, so the text may end a little short
  // of the limit. 0xC3 is the first byte of "é" and must not be left at the end alone.
  EXPECT_GE((int32_t)filter.size(), UI_COMBO_FILTER_MAX - 3);
  EXPECT_NE((uint8_t)filter.back(), 0xC3);  // never half a character
  EXPECT_EQ(f.block(f.rows[0]), nullptr);
}

// The face label and the list lines are laid out at the size they are drawn
// at, inside their field and rows, so they can be found where they show; a
// label longer than the field stays within it.
TEST(UiCombo, FaceAndListTextsTakeTheRoomTheyShowIn) {
  const char* const labels[] = {"xaxb", "a label far too long for a field two hundred pixels wide"};
  for (const char* label : labels) {
    Fixture f;
    if (!f.text_fonts.font_loaded) GTEST_SKIP() << "font missing";
    f.args.label = label;
    f.open();
    f.frame();
    ASSERT_TRUE(f.is_open()) << label;
    const UI_Block_Array& blocks = f.h.ui.blocks_previous;
    // Walks the direct children through their index links, where 0 ends the chain, and checks that
    // the text's box has a size and lies within its parent on both axes.
    auto text_inside = [&](UI_ID id, const char* text) {
      const UI_Block* parent = f.block(id);
      ASSERT_TRUE(parent) << text;
      const UI_Block* found = nullptr;
      for (uint32_t c = parent->first; c != 0 && c < blocks.count; c = blocks.data[c].next) {
        const UI_Block& b = blocks.data[c];
        // The full length is compared, so the long label must still carry its whole text; it is
        // the box that has to be held within the field.
        if (b.text && b.text_length == (int64_t)std::strlen(text) && std::memcmp(b.text, text, b.text_length) == 0) {
          found = &b;
        }
      }
      ASSERT_TRUE(found) << text;
      EXPECT_GT(found->final_size[0], 0) << text;
      EXPECT_GT(found->final_size[1], 0) << text;
      EXPECT_GE(found->final_position[0], parent->final_position[0]) << text;
      EXPECT_LE(found->final_position[0] + found->final_size[0], parent->final_position[0] + parent->final_size[0])
          << text;
      EXPECT_GE(found->final_position[1], parent->final_position[1]) << text;
      EXPECT_LE(found->final_position[1] + found->final_size[1], parent->final_position[1] + parent->final_size[1])
          << text;
    };
    text_inside(COMBO, label);
    for (int i = 0; i < 4; i++) text_inside(f.rows[i], ITEMS[i]);
  }
}
