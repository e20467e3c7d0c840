#pragma once
// The editing model behind every text field: a caret and a selection over a
// UTF-8 builder, caret movements, editing commands, and undo and redo stacks
// of whole-text snapshots grouped by time. It knows nothing of keys, fonts or
// drawing: the field widget turns keys into commands and supplies what only
// laid-out text knows (line bounds, the targets of up and down).
//
// Offsets are bytes. Every offset read from the state is clamped to the
// text first, so a stale offset never reaches past the text.

#include <cstdint>
#include <string>
#include <vector>

// The edited bytes, always followed by a zero byte. A fixed builder (a text
// field's own buffer) never grows: insertions are cut to what fits, at a
// character boundary. A growable one owns its memory; free it with
// `text_edit_builder_free`.
struct Text_Edit_Builder {
  char* data;
  int64_t length;
  int64_t capacity;  // bytes of `data`, the terminating zero included
  bool growable;
};

// A fixed builder over caller memory of `capacity` bytes (at least 1).
Text_Edit_Builder text_edit_builder_fixed(char* memory, int64_t capacity);
void text_edit_builder_free(Text_Edit_Builder* builder);
// Replaces the text; a fixed builder keeps what fits, cut at a character.
void text_edit_builder_set(Text_Edit_Builder* builder, const char* text, int64_t length);

// One snapshot of the whole text and selection; the bytes follow the record
// in the same allocation.
struct Text_Edit_Undo_State {
  int64_t selection[2];
  int64_t len;
};

struct Text_Edit_Allocator {
  void* (*allocate)(void* user, size_t size);  // null: malloc
  void (*free)(void* user, void* memory);      // null: free
  void* user;
};

enum class Text_Caret_Movement : int32_t {
  start, end, left, right, up, down, word_left, word_right, word_start, word_end, line_start, line_end,
};

enum class Text_Edit_Command : int32_t {
  none, undo, redo, new_line, cut, copy, paste, select_all, backspace, del, delete_word_left, delete_word_right,
  left, right, up, down, word_left, word_right, start, end, line_start, line_end,
  select_left, select_right, select_up, select_down, select_word_left, select_word_right, select_start, select_end,
  select_line_start, select_line_end,
};

// Each stack keeps at most this many snapshots and bytes; the oldest go
// first, so a long session over a large text stays bounded.
constexpr int64_t TEXT_EDIT_UNDO_STEPS_MAX = 128;
constexpr int64_t TEXT_EDIT_UNDO_BYTES_MAX = int64_t(8) << 20;
constexpr int64_t TEXT_EDIT_UNDO_TIMEOUT_DEFAULT = 300000000;  // ns

struct Text_Edit_State {
  int64_t selection[2];  // [0] the caret (the moving end), [1] the anchor
  int64_t line_start;    // of the caret's line, supplied by the widget
  int64_t line_end;
  Text_Edit_Builder* builder;  // may be null: text commands then do nothing
  int64_t up_index;            // where up and down go, supplied by the widget
  int64_t down_index;
  bool translate_by_grapheme;  // left and right step over whole grapheme clusters
  std::vector<Text_Edit_Undo_State*> undo;  // newest last
  std::vector<Text_Edit_Undo_State*> redo;
  Text_Edit_Allocator undo_text_allocator;
  int64_t id;
  int64_t current_time;    // monotonic ns, set by the widget each frame it takes input
  int64_t last_edit_time;  // of the last insert or remove
  int64_t undo_timeout;    // edits closer than this are one undo step; <= 0 means 300 ms
  bool (*set_clipboard)(void* user, const char* text, int64_t length);  // null: no cut or copy
  bool (*get_clipboard)(void* user, std::string* text);                // null: no paste
  void* clipboard_user_data;
};

int64_t text_edit_length(const Text_Edit_State* state);
// The offset a movement reaches from the caret.
int64_t text_edit_translate_position(const Text_Edit_State* state, Text_Caret_Movement movement);
void text_edit_perform_command(Text_Edit_State* state, Text_Edit_Command command);
// Inserts at `at` and returns the bytes inserted (fewer when a fixed builder
// is full, cut at a character boundary).
int64_t text_edit_insert(Text_Edit_State* state, int64_t at, const char* text, int64_t length);
void text_edit_remove(Text_Edit_State* state, int64_t lo, int64_t hi);
void text_edit_undo_state_push(Text_Edit_State* state, std::vector<Text_Edit_Undo_State*>* stack);
// Restores the newest snapshot of `from`, saving the current text on `to`.
void text_edit_undo(Text_Edit_State* state, std::vector<Text_Edit_Undo_State*>* from,
                    std::vector<Text_Edit_Undo_State*>* to);
void text_edit_undo_clear(Text_Edit_State* state, std::vector<Text_Edit_Undo_State*>* stack);
