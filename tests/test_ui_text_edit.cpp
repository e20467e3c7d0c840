// The text editing model: caret movements, commands, undo grouping and its
// bounds, clipboard and fixed-capacity insertion.

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text/edit/edit.h"

namespace {

using M = Text_Caret_Movement;
using C = Text_Edit_Command;
// One millisecond in the unit of current_time and undo_timeout, which are thus in nanoseconds.
constexpr int64_t MS = 1000000;

// A text, its editing state and a fake clipboard. The state points to the builder in this object,
// and the clipboard callbacks receive the object itself, so an Editor must not be copied or moved
// once built.
struct Editor {
  Text_Edit_Builder builder = {};
  Text_Edit_State state = {};
  std::string clipboard;
  bool clipboard_accepts = true;

  // INT64_MIN marks "not given", which leaves small negative numbers such as -5 free to be passed
  // on as stale positions.
  static constexpr int64_t AT_END = INT64_MIN;
  // The caret at `caret` (the end by default) and the anchor at `anchor`
  // (the caret by default).
  explicit Editor(const std::string& text, int64_t caret = AT_END, int64_t anchor = AT_END) {
    builder.growable = true;
    text_edit_builder_set(&builder, text.data(), (int64_t)text.size());
    state.builder = &builder;
    state.undo_timeout = 300 * MS;
    state.current_time = 10000 * MS;
    int64_t c = caret == AT_END ? (int64_t)text.size() : caret;
    // selection[0] is the caret and selection[1] the anchor, both byte offsets. Either may be the
    // larger one, depending on the direction of the selection.
    state.selection[0] = c;
    state.selection[1] = anchor == AT_END ? c : anchor;
    state.clipboard_user_data = this;
    // The lambdas capture nothing, so they fit plain callbacks, and the Editor comes back through
    // the user pointer. A refusal returns false and leaves the stored clipboard as it was.
    state.set_clipboard = [](void* user, const char* t, int64_t n) {
      auto* e = (Editor*)user;
      if (e->clipboard_accepts) e->clipboard.assign(t, (size_t)n);
      return e->clipboard_accepts;
    };
    state.get_clipboard = [](void* user, std::string* out) {
      *out = ((Editor*)user)->clipboard;
      return true;
    };
  }
  ~Editor() {
    text_edit_undo_clear(&state, &state.undo);
    text_edit_undo_clear(&state, &state.redo);
    // Only a growable builder is freed here. A fixed one writes into an array owned by the test.
    if (builder.growable) text_edit_builder_free(&builder);
  }
  std::string text() const { return std::string(builder.data, (size_t)builder.length); }
  // Types as a field does: the selection is replaced by the text.
  void type(const std::string& t) {
    // The selection may run backwards, so it is ordered before use. The caret advances by the
    // count that text_edit_insert returns, not by the length asked for, because a full field may
    // take less.
    int64_t lo = std::min(state.selection[0], state.selection[1]), hi = std::max(state.selection[0], state.selection[1]);
    if (hi > lo) text_edit_remove(&state, lo, hi);
    int64_t n = text_edit_insert(&state, lo, t.data(), (int64_t)t.size());
    state.selection[0] = state.selection[1] = lo + n;
  }
};

// Expected values are byte offsets. Word movement treats `_` and `/` as breaks: from the end of
// "foo_bar" a step left stops at 4, after the underscore. Without the grapheme flag a step covers
// one code point, so a combining accent is passed by itself; with it, letter and accent move as
// one.
TEST(Text_Edit, CaretMovements) {
  struct Case {
    const char* text;
    int64_t caret;
    M movement;
    bool grapheme;
    int64_t expected;
  } cases[] = {
      {"foo_bar", 7, M::word_left, false, 4},
      {"path/to", 7, M::word_left, false, 5},
      {"foo_bar baz", 11, M::word_left, false, 8},  // Ctrl+Left from the end
      {"foo bar", 0, M::word_right, false, 4},      // onto the next word's start
      {"foo  ", 0, M::word_right, false, 5},
      {"foo_bar", 2, M::word_start, false, 0},
      {"foo_bar", 2, M::word_end, false, 3},
      {"a\xC3\xA9", 3, M::left, false, 1},  // é is two bytes
      {"a\xC3\xA9", 1, M::right, false, 3},
      {"e\xCC\x81x", 3, M::left, false, 1},  // e and a combining acute
      {"e\xCC\x81x", 3, M::left, true, 0},
      {"e\xCC\x81x", 0, M::right, true, 3},
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 8, M::left, true, 0},  // one flag, two code points
      {"abc", 0, M::left, true, 0},
      {"abc", 3, M::right, false, 3},
      {"abc", 999, M::left, false, 2},  // a stale caret is clamped first
      {"abc", -5, M::right, false, 1},
      {"abc", 1, M::start, false, 0},
      {"abc", 1, M::end, false, 3},
  };
  for (const Case& c : cases) {
    Editor e(c.text, c.caret);
    e.state.translate_by_grapheme = c.grapheme;
    EXPECT_EQ(text_edit_translate_position(&e.state, c.movement), c.expected)
        << c.text << " from " << c.caret << " movement " << (int)c.movement;
  }
  Editor lines("one\ntwo", 5);
  // Line limits and the targets for up and down are supplied from outside, as the model does not
  // know how the text is wrapped. They can be out of date, so 70 becomes the length 7 and -3
  // becomes 0.
  lines.state.line_start = 4;
  lines.state.line_end = 70;  // clamped to the text
  lines.state.up_index = 1;
  lines.state.down_index = -3;
  EXPECT_EQ(text_edit_translate_position(&lines.state, M::line_start), 4);
  EXPECT_EQ(text_edit_translate_position(&lines.state, M::line_end), 7);
  EXPECT_EQ(text_edit_translate_position(&lines.state, M::up), 1);
  EXPECT_EQ(text_edit_translate_position(&lines.state, M::down), 0);
}

// With a selection, backspace deletes just that range, left and right collapse to its lower or
// upper end without a further step, and a new line replaces it. The select commands move only the
// caret. Deleting against either end of the text changes nothing.
TEST(Text_Edit, Commands) {
  struct Case {
    const char* text;
    int64_t caret, anchor;
    C command;
    const char* after;
    int64_t caret_after, anchor_after;
  } cases[] = {
      {"abc", 0, 0, C::backspace, "abc", 0, 0},
      {"abc", 3, 3, C::del, "abc", 3, 3},
      {"a\xC3\xA9", 3, 3, C::backspace, "a", 1, 1},
      {"a\xC3\xA9", 1, 1, C::del, "a", 1, 1},
      {"foo_bar baz", 11, 11, C::delete_word_left, "foo_bar ", 8, 8},  // Ctrl+Backspace at the end
      {"foo bar", 0, 0, C::delete_word_right, "bar", 0, 0},
      {"abcdef", 4, 1, C::backspace, "aef", 1, 1},
      {"abcdef", 1, 4, C::left, "abcdef", 1, 1},
      {"abcdef", 1, 4, C::right, "abcdef", 4, 4},
      {"abcdef", 3, 1, C::select_left, "abcdef", 2, 1},
      {"abcdef", 3, 1, C::select_right, "abcdef", 4, 1},
      {"foo_bar baz", 11, 11, C::select_word_left, "foo_bar baz", 8, 11},
      {"foo_bar baz", 0, 0, C::word_right, "foo_bar baz", 4, 4},
      {"abcdef", 2, 2, C::select_all, "abcdef", 6, 0},
      {"abcdef", 2, 2, C::select_end, "abcdef", 6, 2},
      {"abcdef", 2, 5, C::start, "abcdef", 0, 0},
      {"abcdef", 2, 5, C::end, "abcdef", 6, 6},
      {"abcdef", 2, 4, C::new_line, "ab\nef", 3, 3},
      {"abcdef", 9, -9, C::select_start, "abcdef", 0, 0},
  };
  for (const Case& c : cases) {
    Editor e(c.text, c.caret, c.anchor);
    text_edit_perform_command(&e.state, c.command);
    EXPECT_EQ(e.text(), c.after) << c.text << " command " << (int)c.command;
    EXPECT_EQ(e.state.selection[0], c.caret_after) << c.text << " command " << (int)c.command;
    // The case with anchor -9 checks only the caret.
    if (c.anchor >= 0) {
      EXPECT_EQ(e.state.selection[1], c.anchor_after) << c.text << " command " << (int)c.command;
    }
  }
}

// The timeout is 300 ms. Keys at 0, 100 and 200 share one step, and the key at 600 comes 400 ms
// after the last one and opens a second. The undo stack therefore leads back first to "abc" and
// then to the empty text.
TEST(Text_Edit, TypingGroupsIntoUndoStepsByPauses) {
  Editor e("");
  const int64_t at[] = {0, 100, 200, 600};  // three keys 100 ms apart, one after 400 ms
  const char* keys[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; i++) {
    e.state.current_time = 10000 * MS + at[i] * MS;
    e.type(keys[i]);
  }
  EXPECT_EQ(e.state.undo.size(), 2u);
  text_edit_perform_command(&e.state, C::undo);
  EXPECT_EQ(e.text(), "abc");
  EXPECT_EQ(e.state.selection[0], 3);
  text_edit_perform_command(&e.state, C::undo);
  EXPECT_EQ(e.text(), "");
  text_edit_perform_command(&e.state, C::undo);  // nothing left
  EXPECT_EQ(e.text(), "");
  text_edit_perform_command(&e.state, C::redo);
  EXPECT_EQ(e.text(), "abc");
  // One undone step, the one that adds "d", is still waiting here, so the check after typing
  // starts from a redo stack that is not empty.
  ASSERT_EQ(e.state.redo.size(), 1u);
  e.state.current_time += 1000 * MS;
  e.type("x");
  EXPECT_TRUE(e.state.redo.empty()) << "an edit after an undo empties the redo stack";
}

// Every edit comes a second after the last, past the 300 ms timeout, so each one is a step of its
// own. After 1000 of them the stack is at its limit, and one undo must give 999 letters, which
// shows that the oldest steps were dropped.
TEST(Text_Edit, UndoStacksKeepTheNewestStepsOnly) {
  Editor e("");
  for (int i = 0; i < 1000; i++) {
    e.state.current_time += 1000 * MS;
    e.type("x");
  }
  EXPECT_EQ((int64_t)e.state.undo.size(), TEXT_EDIT_UNDO_STEPS_MAX);
  text_edit_perform_command(&e.state, C::undo);
  EXPECT_EQ(e.text().size(), 999u) << "the newest step is the one kept";

  // Large texts: the byte bound drops old snapshots sooner.
  Editor big(std::string(1 << 20, 'y'));
  for (int i = 0; i < 20; i++) {
    big.state.current_time += 1000 * MS;
    big.type("z");
  }
  int64_t bytes = 0;
  for (Text_Edit_Undo_State* u : big.state.undo) bytes += u->len;
  EXPECT_LE(bytes, TEXT_EDIT_UNDO_BYTES_MAX);
  EXPECT_GE(big.state.undo.size(), 1u);
}

TEST(Text_Edit, FixedFieldsCutInsertionsAtACodePoint) {
  struct Case {
    int64_t capacity;  // bytes of the field, its terminating zero included
    // The literals are split before "b" because it is a hex digit and would otherwise be read as
    // part of the escape \xA9.
    std::string start, paste, expected;
  } cases[] = {
      {3, "", "a\xC3\xA9"
              "b",
       "a"},
      {4, "", "a\xC3\xA9"
              "b",
       "a\xC3\xA9"},
      {256, "", std::string(1 << 20, 'q'), std::string(255, 'q')},
      {256, "", [] {
         std::string s;
         while (s.size() < (1u << 20)) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         // A capacity of 256 leaves 255 bytes for text. 127 two-byte characters fill 254; the last
         // free byte cannot hold a whole character and stays unused.
         for (int i = 0; i < 127; i++) s += "\xC3\xA9";
         return s;
       }()},
      {1, "", "a", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> memory((size_t)c.capacity);
    Editor e("");
    // The growable buffer is freed before the builder is overwritten, or it would be lost. The
    // state points to e.builder itself, so it sees the fixed one at once. `memory` is declared
    // before `e` and so outlives it.
    text_edit_builder_free(&e.builder);
    e.builder = text_edit_builder_fixed(memory.data(), c.capacity);
    e.clipboard = c.paste;
    text_edit_perform_command(&e.state, C::paste);
    EXPECT_EQ(e.text(), c.expected) << c.capacity;
    EXPECT_EQ(e.state.selection[0], (int64_t)c.expected.size());
    // The terminating zero must be there even when the field is full, so it always has its own
    // byte within the capacity.
    EXPECT_EQ(e.builder.data[e.builder.length], 0);
  }
}

// Source and destination are the same memory here, so the builder may not free or overwrite the
// old text before it has been copied. 63 bytes are 31 whole characters and one byte, which leaves
// 62.
TEST(Text_Edit, ABuilderSetFromItsOwnTextKeepsIt) {
  // A field cuts an over-long text by setting its builder from itself.
  for (bool growable : {true, false}) {
    char memory[128];
    Text_Edit_Builder b = growable ? Text_Edit_Builder{} : text_edit_builder_fixed(memory, sizeof memory);
    b.growable = growable;
    std::string text;
    for (int i = 0; i < 40; i++) text += "\xC3\xA9";
    text_edit_builder_set(&b, text.data(), (int64_t)text.size());
    text_edit_builder_set(&b, b.data, 63);  // inside the 32nd character: cut before it
    EXPECT_EQ(std::string(b.data, (size_t)b.length), text.substr(0, 62)) << (growable ? "growable" : "fixed");
    // Moves text down by 2 bytes over itself, a copy between overlapping ranges. All characters
    // are alike, so the result equals the first 4 bytes of the original.
    text_edit_builder_set(&b, b.data + 2, 4);
    EXPECT_EQ(std::string(b.data, (size_t)b.length), text.substr(0, 4));
    if (growable) text_edit_builder_free(&b);
  }
}

TEST(Text_Edit, SelectAllThenTypingReplacesEverything) {
  Editor e("old text", 2);
  text_edit_perform_command(&e.state, C::select_all);
  e.type("new");
  EXPECT_EQ(e.text(), "new");
}

// Runs one text through copy, cut and paste. A cut removes the selection only once the clipboard
// has accepted it; otherwise the user would lose the text.
TEST(Text_Edit, ClipboardCommands) {
  Editor e("hello world", 11, 6);
  text_edit_perform_command(&e.state, C::copy);
  EXPECT_EQ(e.clipboard, "world");
  EXPECT_EQ(e.text(), "hello world");
  e.clipboard_accepts = false;
  text_edit_perform_command(&e.state, C::cut);
  EXPECT_EQ(e.text(), "hello world") << "a refused cut keeps the text";
  e.clipboard_accepts = true;
  text_edit_perform_command(&e.state, C::cut);
  EXPECT_EQ(e.text(), "hello ");
  EXPECT_EQ(e.state.selection[0], 6);
  e.clipboard = "there";
  text_edit_perform_command(&e.state, C::paste);
  EXPECT_EQ(e.text(), "hello there");
  e.clipboard.clear();
  text_edit_perform_command(&e.state, C::paste);
  EXPECT_EQ(e.text(), "hello there") << "an empty clipboard pastes nothing";
  e.state.set_clipboard = nullptr;
  // Stretches the selection over the whole text, so there is something to cut and only the absent
  // callback can be what prevents it.
  e.state.selection[1] = 0;
  text_edit_perform_command(&e.state, C::cut);
  EXPECT_EQ(e.text(), "hello there") << "no clipboard, no cut";
}

TEST(Text_Edit, WithoutABuilderEveryCommandDoesNothing) {
  Text_Edit_State s = {};
  s.selection[0] = 5;
  // Goes through the commands by number, which needs the enum to start at 0 without gaps and
  // select_line_end to stay its last entry; one added after it would not be tried here.
  for (int c = 0; c <= (int)C::select_line_end; c++) text_edit_perform_command(&s, (C)c);
  EXPECT_EQ(text_edit_insert(&s, 0, "abc", 3), 0);
  text_edit_remove(&s, 0, 10);
  EXPECT_EQ(text_edit_length(&s), 0);
  EXPECT_TRUE(s.undo.empty());
}

}  // namespace
