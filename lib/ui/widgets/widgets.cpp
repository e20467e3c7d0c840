// The widget context and its per-ID memory store.

#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"

#include <cstring>

namespace {

constexpr size_t MEMORY_RESERVE = size_t(1) << 30;
constexpr size_t MEMORY_COMMIT = size_t(64) << 10;

// Each fault kind owns one bit in `faults_logged`, so a condition that recurs every frame logs
// once until `ui_widgets_init` resets the context.
void _fault(UI_Widgets* w, uint32_t fault, const char* message) {
  if (w->faults_logged & fault) return;
  w->faults_logged |= fault;
  if (w->ui) LOG_WARNF(w->ui->logger, "[ui] %s", message);
}

}  // namespace

void ui_widget_fault(UI_Widgets* w, uint32_t fault, const char* message) { _fault(w, fault, message); }

bool ui_widgets_init(UI_Widgets* w, UI_Context* ui, const UI_Widget_Theme& theme) {
  *w = UI_Widgets{};
  w->ui = ui;
  w->theme = theme;
  w->input.animations_enabled = true;
  if (!arena_init(&w->memory, MEMORY_RESERVE, MEMORY_COMMIT)) return false;
  w->memory_slots = arena_push_array<UI_Memory_Entry>(&w->memory, UI_MEMORY_SLOTS);
  if (!w->memory_slots) return false;
  // A zero `id` marks a free slot and a null `destroy` a plain record; lookup and teardown both
  // depend on this starting state.
  std::memset(w->memory_slots, 0, sizeof(UI_Memory_Entry) * UI_MEMORY_SLOTS);
  return true;
}

void ui_widgets_fini(UI_Widgets* w) {
  // Objects live inside the arena, so they are destroyed before it is released. They go in slot
  // order, not creation order, so a `destroy` must not rely on another stored object. The null
  // test covers an init that got no slot table.
  for (int32_t i = 0; w->memory_slots && i < UI_MEMORY_SLOTS; i++) {
    const UI_Memory_Entry& e = w->memory_slots[i];
    if (e.id != 0 && e.destroy) e.destroy((uint8_t*)w->memory.base + e.offset);
  }
  arena_destroy(&w->memory);
  w->memory_slots = nullptr;
}

namespace {

// The entry holding `id`, or the free entry that may take it (`found` false);
// null when the store keeps no more (a quarter stays free so probes stay short).
UI_Memory_Entry* _memory_entry(UI_Widgets* w, UI_ID id, bool* found) {
  uint32_t mask = UI_MEMORY_SLOTS - 1;
  // The mask works as a modulo because the slot count is a power of two. ID 1 starts at 0x9E3779B1
  // & 0x3FFF = slot 14769; a collision moves to the next slot, and 16383 wraps to 0.
  uint32_t i = ((uint32_t)id * 0x9E3779B1u) & mask;
  for (uint32_t probe = 0; probe < (uint32_t)UI_MEMORY_SLOTS; probe++, i = (i + 1) & mask) {
    UI_Memory_Entry& e = w->memory_slots[i];
    *found = e.id == id;
    if (*found) return &e;
    // Entries are not removed while the widgets live, so the first free slot proves `id` is
    // absent. New IDs are refused from 12288 entries on, while those already stored are still
    // found.
    if (e.id == 0) return w->memory_count >= UI_MEMORY_SLOTS / 4 * 3 ? nullptr : &e;
  }
  return nullptr;
}

// Room for a record in the store's arena, placed into `e`.
void* _memory_place(UI_Widgets* w, UI_Memory_Entry* e, UI_ID id, int64_t length) {
  void* p = arena_push_zero(&w->memory, (size_t)length, 16);
  if (!p) return nullptr;
  // A larger record reuses its ID's entry and must not be counted twice. A failed push returns
  // earlier, leaving the entry as it was.
  if (e->id == 0) w->memory_count++;
  e->id = id;
  e->length = (uint32_t)length;
  e->offset = (uint64_t)((uint8_t*)p - (uint8_t*)w->memory.base);
  return p;
}

// All callers share this one buffer, and each call zeroes it again. State written there does not
// last, and pointers from two calls alias each other.
void* _memory_spare(UI_Widgets* w, int64_t length) {
  if (length > (int64_t)sizeof(w->memory_spare)) return nullptr;
  std::memset(w->memory_spare, 0, sizeof(w->memory_spare));
  return w->memory_spare;
}

void _memory_full(UI_Widgets* w) {
  _fault(w, ui_widget_fault_memory_full, "the per-ID widget store is full; a widget's state is not kept");
}

}  // namespace

void* ui_memory_object(UI_Widgets* w, UI_ID id, int64_t length, void (*construct)(void* object),
                       void (*destroy)(void* object)) {
  if (!w->memory_slots || id == 0 || length <= 0 || length > (int64_t)UINT32_MAX) return nullptr;
  bool found = false;
  UI_Memory_Entry* e = _memory_entry(w, id, &found);
  if (found) {
    // An object never moves: its owner may keep pointers into it.
    return e->destroy && (int64_t)e->length >= length ? (uint8_t*)w->memory.base + e->offset : nullptr;
  }
  void* p = e ? _memory_place(w, e, id, length) : nullptr;
  if (!p) {
    _memory_full(w);
    return nullptr;
  }
  construct(p);
  // A non-null `destroy` is what marks the entry as an object; with null, the next request for
  // this ID would be refused as a plain record.
  e->destroy = destroy;
  return p;
}

void* ui_memory_get(UI_Widgets* w, UI_ID id, int64_t length) {
  if (length < 0) length = 0;
  // ID 0 means a free slot, so it can't be stored and gets the spare.
  if (!w->memory_slots || id == 0 || length > (int64_t)UINT32_MAX) return _memory_spare(w, length);
  bool found = false;
  UI_Memory_Entry* e = _memory_entry(w, id, &found);
  // A 64-byte record also serves a request for 32. A request for 128 gets new zeroed memory, and
  // pointers to the old record no longer see the current state.
  if (found && (int64_t)e->length >= length) return (uint8_t*)w->memory.base + e->offset;
  // A larger record is a fresh one; an object is never replaced by one.
  void* p = e && !(found && e->destroy) ? _memory_place(w, e, id, length) : nullptr;
  if (p) return p;
  _memory_full(w);
  return _memory_spare(w, length);
}

void ui_widget_hover(UI_Widgets* w, UI_ID id, const char* hint) {
  if (!ui_hovered(w->ui, id)) return;
  if (hint) {
    w->hover_hint = hint;
    // Clears the chord so that one set earlier isn't shown beside this hint. `hover_hint` keeps
    // the pointer itself, so the text must outlive its readers.
    w->hover_hint_chord = 0;
    ui_tooltip_set(w, id, hint);
  }
  ui_request_cursor(w->ui, UI_Cursor::hand_point);
}

UI_ID ui_widget_mixed_id(UI_Context* ui, UI_ID x, uint32_t seed_no_window, uint32_t window_xor) {
  UI_Window* win = ui_window_current(ui);
  return ui_id_mix((uint32_t)x, (UI_ID)(win ? (uint32_t)win->id ^ window_xor : seed_no_window));
}

int32_t ui_tab_stop(UI_Tab_Navigation_Context* tab, bool* current) {
  *current = false;
  if (!tab) return -1;
  // Build order is tab order: three controls after a reset get 0, 1 and 2, and `largest_tab_index`
  // becomes at least 2.
  int32_t index = tab->running_tab_index++;
  if (index > tab->largest_tab_index) tab->largest_tab_index = index;
  *current = tab->is_in_tab_navigation_mode && tab->current_tab_index == index;
  return index;
}

bool ui_key_went_down(const UI_Widgets* w, Key key) {
  return (w->input.keys[(int)key] & (ui_key_pressed | ui_key_repeat)) != 0;
}
// Held and released bits survive: 0x15 (pressed, down, repeat) becomes 0x04, so the key still
// reads as held.
void ui_key_consume(UI_Widgets* w, Key key) { w->input.keys[(int)key] &= (uint8_t) ~(ui_key_pressed | ui_key_repeat); }
bool ui_enter_went_down(const UI_Widgets* w) {
  return w->input.enter_pressed || ui_key_went_down(w, Key::enter) || ui_key_went_down(w, Key::num_enter);
}
// Enter is reported by three sources, and all must be cleared or a control built later would react
// to the same press.
void ui_enter_consume(UI_Widgets* w) {
  w->input.enter_pressed = false;
  ui_key_consume(w, Key::enter);
  ui_key_consume(w, Key::num_enter);
}
