#include "lib/ui/ui.h"

#include <cstring>

namespace {

constexpr size_t ARENA_RESERVE = (size_t)1 << 30;
constexpr size_t LIST_ARENA_COMMIT = 64 * 1024;
constexpr size_t STRING_ARENA_COMMIT = 8 * 1024;

const char* _identity(const char* text) { return text; }

bool _differs(const float a[2], const float b[2]) { return a[0] != b[0] || a[1] != b[1]; }
bool _given(const float v[2]) { return v && (v[0] != 0 || v[1] != 0); }

}  // namespace

UI_ID ui_id_from_string(const char* text, int64_t length, UI_ID seed) {
  UI_ID h = seed;
  for (int64_t i = 0; i < length; i++) h = h * 33 + (uint8_t)text[i];
  return h;
}

bool ui_init(UI_Context* ui) {
  *ui = UI_Context{};
  ui->text_hook = _identity;
  ui->text_hook_alt = _identity;
  bool ok = true;
  for (Arena& a : ui->arenas) ok &= arena_init(&a, ARENA_RESERVE, LIST_ARENA_COMMIT);
  for (Arena& a : ui->small_arenas) ok &= arena_init(&a, ARENA_RESERVE, STRING_ARENA_COMMIT);
  ui->arenas_ready = true;
  for (UI_Window& w : ui->windows) w.root_block = -1;
  ui->blocks.reserve(1024);
  // Node 0 is never a tile: the tree starts with one empty root at 1.
  ui->tiling.nodes.assign(2, UI_Tile{});
  return ok;
}

void ui_fini(UI_Context* ui) {
  if (!ui->arenas_ready) return;
  for (Arena& a : ui->arenas) arena_destroy(&a);
  for (Arena& a : ui->small_arenas) arena_destroy(&a);
  ui->arenas_ready = false;
}

void ui_frame_begin(UI_Context* ui, uint64_t mouse_window, uint8_t mouse_bits) {
  ui->frame_number++;
  ui->mouse_window = mouse_window;
  ui->mouse_bits = mouse_bits;
  ui->blocks.clear();
  ui->window_stack_count = 0;
  ui->parent_stack_count = 0;
  ui->active_id_previous = ui->active_id;
  ui->active_id_previous_set = true;
  for (UI_Window& w : ui->windows) {
    if (!w.id) continue;
    bool visible = w.flags & ui_window_visible_this_frame;
    w.flags &= ui_window_popup;
    if (visible) w.flags |= ui_window_visible_previous_frame;
    w.root_block = -1;
  }
  if (ui->arenas_ready) {
    arena_reset(&ui->arenas[ui->frame_number & 1]);
    arena_reset(&ui->small_arenas[ui->frame_number & 1]);
  }
  ui->frame_open = true;
}

void ui_frame_end(UI_Context* ui, bool) {
  ui->window_stack_count = 0;
  ui->parent_stack_count = 0;
  ui->frame_open = false;
}

UI_Window* ui_window_find(UI_Context* ui, UI_ID id) {
  if (!id) return nullptr;
  for (UI_Window& w : ui->windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

UI_Window* ui_window_push(UI_Context* ui, UI_ID id, bool popup, uint64_t parent_window, const float initial_size[2],
                          const float forced_size[2], const float forced_position[2]) {
  if (!id || ui->window_stack_count >= UI_WINDOW_STACK_MAX) return nullptr;
  UI_Window* w = ui_window_find(ui, id);
  if (!w) {
    for (UI_Window& free_slot : ui->windows) {
      if (free_slot.id) continue;
      w = &free_slot;
      *w = UI_Window{};
      w->id = id;
      w->dpi_scale = 1;
      w->backing_factor = 1;
      w->opacity = 1;
      if (initial_size) std::memcpy(w->size, initial_size, sizeof w->size);
      w->flags = ui_window_open_in_this_frame;
      break;
    }
    if (!w) return nullptr;
  }
  if (popup) w->flags |= ui_window_popup;
  w->parent_window_handle = parent_window;
  if (_given(forced_size) && _differs(forced_size, w->size)) {
    std::memcpy(w->size, forced_size, sizeof w->size);
    w->flags |= ui_window_size_changed;
  }
  if (_given(forced_position) && _differs(forced_position, w->screen_position)) {
    std::memcpy(w->screen_position, forced_position, sizeof w->screen_position);
    w->flags |= ui_window_position_changed;
  }
  w->flags |= ui_window_visible_this_frame;
  ui->window_stack[ui->window_stack_count++] = (int32_t)(w - ui->windows);
  UI_Block_Layout root = {};
  root.size[0] = w->size[0];
  root.size[1] = w->size[1];
  root.dpi_scale = w->dpi_scale;
  int32_t saved = ui->parent_stack_count;
  ui->parent_stack_count = 0;
  UI_Block* b = ui_block(ui, root, id);
  w->root_block = b ? (int32_t)(b - ui->blocks.data()) : -1;
  ui->parent_stack_count = saved;
  if (w->root_block >= 0 && ui->parent_stack_count < UI_PARENT_STACK_MAX) {
    ui->parent_stack[ui->parent_stack_count++] = w->root_block;
  }
  return w;
}

void ui_window_pop(UI_Context* ui) {
  if (ui->window_stack_count <= 0) return;
  ui->window_stack_count--;
  // The parents pushed inside the window end with it.
  while (ui->parent_stack_count > 0) {
    int32_t top = ui->parent_stack[--ui->parent_stack_count];
    if (ui->blocks[(size_t)top].parent < 0) break;
  }
}

UI_Block* ui_block(UI_Context* ui, const UI_Block_Layout& layout, UI_ID id) {
  UI_Block b = {};
  b.id = id;
  b.layout = layout;
  b.parent = ui->parent_stack_count > 0 ? ui->parent_stack[ui->parent_stack_count - 1] : -1;
  if (b.parent < 0 && ui->window_stack_count == 0) return nullptr;
  ui->blocks.push_back(b);
  return &ui->blocks.back();
}

UI_Block* ui_text(UI_Context* ui, float font_size, UI_Color color, const char* string, int64_t length) {
  UI_Block* b = ui_block(ui, UI_Block_Layout{}, 0);
  if (!b) return nullptr;
  b->font_size = font_size;
  b->color = color;
  char* copy = nullptr;
  if (ui->arenas_ready && length > 0) {
    copy = arena_push_array<char>(&ui->small_arenas[ui->frame_number & 1], (size_t)length);
    if (copy) std::memcpy(copy, string, (size_t)length);
  }
  b->text = copy;
  b->text_length = copy ? length : 0;
  return b;
}

void ui_tile_schedule_remove(UI_Tiling* tiling, int32_t node) { tiling->removals.push_back(node); }

void ui_tile_prune_to_root(UI_Tiling* tiling) {
  for (int32_t node : tiling->removals) {
    if (node <= 1 || (size_t)node >= tiling->nodes.size()) continue;
    UI_Tile& t = tiling->nodes[(size_t)node];
    if (t.tab_count > 0 || t.first) continue;
    UI_Tile* parent =
        t.parent > 0 && (size_t)t.parent < tiling->nodes.size() ? &tiling->nodes[(size_t)t.parent] : nullptr;
    if (t.previous) tiling->nodes[(size_t)t.previous].next = t.next;
    if (t.next) tiling->nodes[(size_t)t.next].previous = t.previous;
    if (parent && parent->first == node) parent->first = t.next;
    if (parent && parent->last == node) parent->last = t.previous;
    t = UI_Tile{};
  }
  tiling->removals.clear();
}

void ui_atlas_begin_frame(UI_Atlas* atlas) {
  size_t n = 0;
  for (UI_Atlas_Element& e : atlas->elements) {
    if (!e.used) continue;
    e.used = false;
    atlas->elements[n++] = e;
  }
  atlas->elements.resize(n);
}

UI_Atlas_Element* ui_atlas_use(UI_Atlas* atlas, uint64_t key) {
  for (UI_Atlas_Element& e : atlas->elements) {
    if (e.key != key) continue;
    e.used = true;
    return &e;
  }
  return nullptr;
}
