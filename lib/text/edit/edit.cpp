/*
 * Applies editing commands to a caret, an anchor and a UTF-8 buffer. text_edit_perform_command
 * clamps the selection, asks text_edit_translate_position for targets and changes the bytes
 * through text_edit_insert and text_edit_remove. Those two clear the redo stack and may take a
 * snapshot before they touch the text, so a change that bypasses them leaves no step to undo. Undo
 * and redo are one routine with the two stacks swapped. The caller sets current_time before an
 * edit, because the gaps between edits decide where an undo step begins.
 */
#include "lib/text/edit/edit.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/text/utf8.h"

namespace {

using Stack = std::vector<Text_Edit_Undo_State*>;

int64_t _clamp(int64_t v, int64_t length) { return v < 0 ? 0 : (v > length ? length : v); }

// All separators are ASCII, and no byte of a multi-byte UTF-8 character is, so a word movement
// that stops next to one stops at a character boundary. Non-ASCII punctuation counts as part of a
// word.
bool _separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_';
}

bool _continuation(char c) { return ((uint8_t)c & 0xC0) == 0x80; }

const char* _text(const Text_Edit_State* s) { return s->builder ? s->builder->data : ""; }

// Bytes of the first (forward) or last grapheme cluster of the text, by the
// Unicode extended grapheme cluster rules; 0 when ICU cannot tell.
int64_t _grapheme(const char* text, int64_t length, bool forward) {
  // ICU's break iterator counts in 32-bit offsets, so longer text is not handed to it.
  if (length <= 0 || length > INT32_MAX) return 0;
  UErrorCode error = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text, length, &error);
  // ICU calls return at once when `error` already holds a failure, so one test after both opens is
  // enough. Either handle may then be null, hence the separate checks before closing.
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &error);
  int64_t step = 0;
  if (U_SUCCESS(error)) {
    ubrk_setUText(it, ut, &error);
    if (U_SUCCESS(error)) {
      // Over UTF-8 the boundaries are byte offsets. For "a", "e" and a two-byte combining accent,
      // 4 bytes in all, the backward case goes to 4 and then to 1, which makes a step of 3 bytes
      // over the accented letter.
      int32_t b = forward ? (ubrk_first(it), ubrk_next(it)) : (ubrk_last(it), ubrk_previous(it));
      if (b != UBRK_DONE) step = forward ? b : length - b;
    }
  }
  if (it) ubrk_close(it);
  if (ut) utext_close(ut);
  return step;
}

// Expects p > 0. The grapheme branch passes the text before p, so the last cluster of that prefix
// is the one to step over; the minimum of 1 keeps the caret moving when _grapheme answers 0.
int64_t _step_left(const Text_Edit_State* s, int64_t p) {
  const char* t = _text(s);
  if (s->translate_by_grapheme) return p - std::max<int64_t>(_grapheme(t, p, false), 1);
  p--;
  while (p > 0 && _continuation(t[p])) p--;
  return p;
}

int64_t _step_right(const Text_Edit_State* s, int64_t p, int64_t length) {
  const char* t = _text(s);
  if (s->translate_by_grapheme) return p + std::max<int64_t>(_grapheme(t + p, length - p, true), 1);
  // Steps off the current byte, then over continuation bytes: from 0 in a text that starts with a
  // two-byte character it reaches 1, sees a continuation byte and ends at 2.
  p++;
  while (p < length && _continuation(t[p])) p++;
  return p;
}

// Snapshots taken here go back through _free, which reads the same allocator pair. Replacing the
// allocator while a stack still holds snapshots would pass them to the wrong free function.
void* _allocate(Text_Edit_State* s, size_t size) {
  const Text_Edit_Allocator& a = s->undo_text_allocator;
  return a.allocate ? a.allocate(a.user, size) : std::malloc(size);
}

void _free(Text_Edit_State* s, void* p) {
  const Text_Edit_Allocator& a = s->undo_text_allocator;
  if (a.free) {
    a.free(a.user, p);
  } else {
    std::free(p);
  }
}

// Room for `more` bytes past the text; a growable builder grows, a fixed
// one answers how much fits.
int64_t _room(Text_Edit_Builder* b, int64_t more) {
  // One byte of the capacity is kept for the terminating zero. An empty builder of capacity 0
  // gives -1 here, which the returns below raise to 0.
  int64_t free_bytes = b->capacity - 1 - b->length;
  if (free_bytes >= more || !b->growable) return std::max<int64_t>(free_bytes, 0);
  // Doubling keeps repeated typing from reallocating each time. With capacity 16, length 10 and 20
  // more bytes, the choice is between 32 and 31; 32 is taken and the room is 21.
  int64_t want = std::max<int64_t>(b->capacity * 2, b->length + more + 1);
  // The buffer may move, so callers read `b->data` again after this. When realloc fails the old
  // buffer is still valid, and the answer is the room left in it.
  char* grown = (char*)std::realloc(b->data, (size_t)want);
  if (!grown) return std::max<int64_t>(free_bytes, 0);
  b->data = grown;
  b->capacity = want;
  return want - 1 - b->length;
}

void _collapse(Text_Edit_State* s, int64_t at) { s->selection[0] = s->selection[1] = at; }

// Must run before the text changes, since the snapshot is of the text as it stands. The time is
// renewed on each edit, not just on a push: with the 300 ms default, edits at 1000, 1200 and 1400
// ms share a step though they span 400 ms, and one at 1800 ms starts another.
void _undo_check(Text_Edit_State* s) {
  int64_t timeout = s->undo_timeout > 0 ? s->undo_timeout : TEXT_EDIT_UNDO_TIMEOUT_DEFAULT;
  int64_t since;
  // A difference that does not fit in 64 bits counts as the longest possible pause, so a snapshot
  // is taken.
  if (__builtin_sub_overflow(s->current_time, s->last_edit_time, &since)) since = INT64_MAX;
  if (since > timeout) text_edit_undo_state_push(s, &s->undo);
  s->last_edit_time = s->current_time;
}

// The caret collapses after the removal, so a snapshot taken inside text_edit_remove still holds
// the selection, and undo brings it back. An insertion that follows at the same current_time sees
// a gap of 0 and joins this undo step.
void _delete_selection(Text_Edit_State* s, int64_t lo, int64_t hi) {
  text_edit_remove(s, lo, hi);
  _collapse(s, lo);
}

}  // namespace

Text_Edit_Builder text_edit_builder_fixed(char* memory, int64_t capacity) {
  Text_Edit_Builder b = {memory, 0, capacity, false};
  if (memory && capacity > 0) memory[0] = 0;
  // Without usable memory the builder is all zero; insert, remove and snapshot treat its null data
  // as no text to work on.
  if (!memory || capacity < 1) b = Text_Edit_Builder{};
  return b;
}

void text_edit_builder_free(Text_Edit_Builder* builder) {
  // A fixed builder's memory is the caller's and is just let go of.
  if (builder->growable) std::free(builder->data);
  *builder = Text_Edit_Builder{};
}

void text_edit_builder_set(Text_Edit_Builder* b, const char* text, int64_t length) {
  // A growable builder may start with null data, because _room allocates for it. Even empty text
  // gets a buffer that way: capacity 0 leaves -1 bytes free, less than the 0 wanted, so one byte
  // is allocated for the zero.
  if (!b->data && !b->growable) return;
  length = std::max<int64_t>(length, 0);
  // A cut of the builder's own text: keep it before the buffer is cleared
  // or moved by growing.
  std::string own;
  // The addresses are compared as integers because ordering pointers into unrelated memory has no
  // defined result in C++.
  uintptr_t at = (uintptr_t)text, base = (uintptr_t)b->data;
  if (text && b->data && at >= base && at < base + (uintptr_t)std::max<int64_t>(b->capacity, 0)) {
    own.assign(text, (size_t)length);
    text = own.data();
  }
  // With the length at 0, _room counts the whole buffer as free and the new text may take the
  // place of the old.
  b->length = 0;
  if (b->data) b->data[0] = 0;
  int64_t room = _room(b, length);
  // Still null when the first allocation of a growable builder failed.
  if (!b->data) return;
  int64_t n = utf8_cut_length((const uint8_t*)text, length, room);
  if (n > 0) std::memcpy(b->data, text, (size_t)n);
  b->length = n;
  b->data[n] = 0;
}

int64_t text_edit_length(const Text_Edit_State* s) { return s->builder && s->builder->data ? s->builder->length : 0; }

int64_t text_edit_translate_position(const Text_Edit_State* s, Text_Caret_Movement movement) {
  int64_t length = text_edit_length(s);
  const char* t = _text(s);
  // Offsets supplied by the widget may date from a longer text, so they are clamped here just as
  // the caret is.
  int64_t p = _clamp(s->selection[0], length);
  switch (movement) {
    case Text_Caret_Movement::start:
      return 0;
    case Text_Caret_Movement::end:
      return length;
    case Text_Caret_Movement::up:
      return _clamp(s->up_index, length);
    case Text_Caret_Movement::down:
      return _clamp(s->down_index, length);
    case Text_Caret_Movement::line_start:
      return _clamp(s->line_start, length);
    case Text_Caret_Movement::line_end:
      return _clamp(s->line_end, length);
    case Text_Caret_Movement::left:
      return p > 0 ? _clamp(_step_left(s, p), length) : 0;
    case Text_Caret_Movement::right:
      return p < length ? _clamp(_step_right(s, p, length), length) : length;
    // Separators next to the caret go first, then the word before them: in "foo bar " the caret
    // moves from 8 to 4. word_right takes the opposite order, word and then separators, so from 0
    // it also reaches 4.
    case Text_Caret_Movement::word_left:
      while (p > 0 && _separator(t[p - 1])) p--;
      while (p > 0 && !_separator(t[p - 1])) p--;
      return p;
    case Text_Caret_Movement::word_right:
      while (p < length && !_separator(t[p])) p++;
      while (p < length && _separator(t[p])) p++;
      return p;
    // Unlike word_left this does not cross separators, so it stays within the word: from 2 in "foo
    // bar" it gives 0, and word_end gives 3.
    case Text_Caret_Movement::word_start:
      while (p > 0 && !_separator(t[p - 1])) p--;
      return p;
    case Text_Caret_Movement::word_end:
      while (p < length && !_separator(t[p])) p++;
      return p;
  }
  return p;
}

// `text` must not point into the builder's own buffer: growing may move that buffer and opening
// the gap shifts its bytes. text_edit_builder_set copies such text aside; this does not.
int64_t text_edit_insert(Text_Edit_State* s, int64_t at, const char* text, int64_t length) {
  // The redo snapshots lead on from the text before this edit, so they no longer apply once it
  // changes.
  text_edit_undo_clear(s, &s->redo);
  _undo_check(s);
  Text_Edit_Builder* b = s->builder;
  if (!b || !b->data || !text || length <= 0) return 0;
  at = _clamp(at, b->length);
  int64_t room = _room(b, length);
  int64_t n = length <= room ? length : utf8_cut_length((const uint8_t*)text, length, room);
  if (n <= 0) return 0;
  // Opens the gap by moving the tail, which may overlap itself, hence memmove. To insert "XY" at 1
  // in "abcd", "bcd" moves to 3 and the gap is filled to give "aXYbcd".
  std::memmove(b->data + at + n, b->data + at, (size_t)(b->length - at));
  std::memcpy(b->data + at, text, (size_t)n);
  b->length += n;
  b->data[b->length] = 0;
  return n;
}

void text_edit_remove(Text_Edit_State* s, int64_t lo, int64_t hi) {
  text_edit_undo_clear(s, &s->redo);
  _undo_check(s);
  Text_Edit_Builder* b = s->builder;
  if (!b || !b->data) return;
  lo = _clamp(lo, b->length);
  hi = _clamp(hi, b->length);
  // Equal or reversed bounds remove nothing; callers order them first.
  if (hi <= lo) return;
  // For "abcdef" with lo 1 and hi 3, the three bytes "def" move to 1, the length becomes 4 and the
  // zero is written after them.
  std::memmove(b->data + lo, b->data + hi, (size_t)(b->length - hi));
  b->length -= hi - lo;
  b->data[b->length] = 0;
}

void text_edit_undo_state_push(Text_Edit_State* s, Stack* stack) {
  Text_Edit_Builder* b = s->builder;
  if (!b || !b->data) return;
  // Record and text share one allocation, so a single _free releases both and `u + 1` is where the
  // text begins. When it fails, no snapshot is stored and the edit goes on without one.
  auto* u = (Text_Edit_Undo_State*)_allocate(s, sizeof(Text_Edit_Undo_State) + (size_t)b->length);
  if (!u) return;
  u->selection[0] = s->selection[0];
  u->selection[1] = s->selection[1];
  u->len = b->length;
  std::memcpy(u + 1, b->data, (size_t)b->length);
  stack->push_back(u);
  // The oldest snapshots go once the stack holds too many or too much.
  int64_t bytes = 0;
  size_t keep = 0;
  // Counts from the newest back, and the first one is kept whatever its size, so a text above the
  // byte limit can still be undone once. Three snapshots of 3 MiB add up to over 8 MiB, so two
  // stay and the oldest is freed.
  for (size_t i = stack->size(); i-- > 0;) {
    bytes += (int64_t)sizeof(Text_Edit_Undo_State) + (*stack)[i]->len;
    if ((int64_t)keep >= TEXT_EDIT_UNDO_STEPS_MAX || (keep > 0 && bytes > TEXT_EDIT_UNDO_BYTES_MAX)) break;
    keep++;
  }
  size_t drop = stack->size() - keep;
  for (size_t i = 0; i < drop; i++) _free(s, (*stack)[i]);
  stack->erase(stack->begin(), stack->begin() + (ptrdiff_t)drop);
}

// The two stacks must be different: the push onto `to` comes before the newest of `from` is taken,
// and on a shared stack that would be the text just saved.
void text_edit_undo(Text_Edit_State* s, Stack* from, Stack* to) {
  if (from->empty()) return;
  text_edit_undo_state_push(s, to);
  Text_Edit_Undo_State* u = from->back();
  from->pop_back();
  s->selection[0] = u->selection[0];
  s->selection[1] = u->selection[1];
  // The bytes live inside the snapshot, so it is freed after this copy.
  if (s->builder) text_edit_builder_set(s->builder, (const char*)(u + 1), u->len);
  _free(s, u);
}

void text_edit_undo_clear(Text_Edit_State* s, Stack* stack) {
  for (Text_Edit_Undo_State* u : *stack) _free(s, u);
  stack->clear();
}

// lo, hi and length describe the text on entry. Once a command has deleted something they are out
// of date, so new_line and paste read the caret and the length again before they insert.
void text_edit_perform_command(Text_Edit_State* s, Text_Edit_Command command) {
  using C = Text_Edit_Command;
  using M = Text_Caret_Movement;
  int64_t length = text_edit_length(s);
  int64_t caret = _clamp(s->selection[0], length), anchor = _clamp(s->selection[1], length);
  int64_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
  bool selected = lo != hi;
  // Moves the caret alone; the anchor stays, so the selection grows or shrinks from it.
  auto select_to = [&](M m) { s->selection[0] = text_edit_translate_position(s, m); };
  switch (command) {
    case C::none:
      break;
    case C::undo:
      text_edit_undo(s, &s->undo, &s->redo);
      break;
    case C::redo:
      text_edit_undo(s, &s->redo, &s->undo);
      break;
    case C::new_line: {
      if (selected) _delete_selection(s, lo, hi);
      int64_t at = _clamp(s->selection[0], text_edit_length(s));
      // Advances by what was really inserted: when a fixed builder is full that is 0 and the caret
      // stays.
      _collapse(s, at + text_edit_insert(s, at, "\n", 1));
      break;
    }
    case C::cut:
    case C::copy:
      if (!s->set_clipboard) break;
      // Cut removes the text after the clipboard has accepted it, so a refusal loses nothing.
      if (s->set_clipboard(s->clipboard_user_data, _text(s) + lo, hi - lo) && command == C::cut) {
        _delete_selection(s, lo, hi);
      }
      break;
    case C::paste: {
      std::string text;
      // The clipboard is read before the selection is deleted, so a failed or empty paste leaves
      // the selected text in place.
      if (!s->get_clipboard || !s->get_clipboard(s->clipboard_user_data, &text) || text.empty()) break;
      if (selected) _delete_selection(s, lo, hi);
      int64_t at = _clamp(s->selection[0], text_edit_length(s));
      _collapse(s, at + text_edit_insert(s, at, text.data(), (int64_t)text.size()));
      break;
    }
    case C::select_all:
      // The caret goes to the end and the anchor to 0, so a following select_left shortens the
      // selection from the end.
      s->selection[0] = length;
      s->selection[1] = 0;
      break;
    case C::backspace:
    case C::del:
    case C::delete_word_left:
    case C::delete_word_right: {
      if (selected) {
        _delete_selection(s, lo, hi);
        break;
      }
      // Without a selection, deleting means moving by the matching movement and removing what lies
      // between. The target is before the caret for the left variants and after it for the right
      // ones, hence the min and max below.
      M m = command == C::backspace ? M::left
            : command == C::del     ? M::right
            : command == C::delete_word_left ? M::word_left
                                              : M::word_right;
      s->selection[0] = caret;
      int64_t target = text_edit_translate_position(s, m);
      int64_t from = std::min(caret, target), to = std::max(caret, target);
      // At either end of the text the target equals the caret; skipping the call then keeps the
      // redo stack, which text_edit_remove would clear.
      if (to > from) text_edit_remove(s, from, to);
      _collapse(s, from);
      break;
    }
    case C::left:
      s->selection[0] = caret;
      // With a selection, left and right go to its near edge and move no further.
      _collapse(s, selected ? lo : text_edit_translate_position(s, M::left));
      break;
    case C::right:
      s->selection[0] = caret;
      _collapse(s, selected ? hi : text_edit_translate_position(s, M::right));
      break;
    case C::up:
      _collapse(s, text_edit_translate_position(s, M::up));
      break;
    case C::down:
      _collapse(s, text_edit_translate_position(s, M::down));
      break;
    case C::word_left:
      s->selection[0] = caret;
      _collapse(s, text_edit_translate_position(s, M::word_left));
      break;
    case C::word_right:
      s->selection[0] = caret;
      _collapse(s, text_edit_translate_position(s, M::word_right));
      break;
    case C::start:
      _collapse(s, 0);
      break;
    case C::end:
      _collapse(s, length);
      break;
    case C::line_start:
      _collapse(s, text_edit_translate_position(s, M::line_start));
      break;
    case C::line_end:
      _collapse(s, text_edit_translate_position(s, M::line_end));
      break;
    case C::select_left:
      select_to(M::left);
      break;
    case C::select_right:
      select_to(M::right);
      break;
    case C::select_up:
      select_to(M::up);
      break;
    case C::select_down:
      select_to(M::down);
      break;
    case C::select_word_left:
      select_to(M::word_left);
      break;
    case C::select_word_right:
      select_to(M::word_right);
      break;
    case C::select_start:
      select_to(M::start);
      break;
    case C::select_end:
      select_to(M::end);
      break;
    case C::select_line_start:
      select_to(M::line_start);
      break;
    case C::select_line_end:
      select_to(M::line_end);
      break;
  }
}
