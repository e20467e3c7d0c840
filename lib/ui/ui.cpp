/*
 * Runs the life of a frame: blocks are appended after frame begin, laid out and drawn at frame
 * end, and then kept for one more frame to serve hover and lookups by ID. Two block arrays and two
 * ID maps swap roles at each frame end, while text arenas alternate by frame index. Blocks link to
 * each other by index, 0 meaning none. The window stack decides how IDs are mixed, and the parent
 * stack decides where new blocks are attached. Where blocks, windows or nesting exceed their
 * limits, a fault is logged and the caller still gets a block to write to.
 */
#include "lib/ui/ui.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "lib/ui/layout_internal.h"

namespace {

// The arrays below grow in place at the base of their arena, so this bounds their size, and
// pointers to blocks survive growth.
constexpr size_t RESERVE = size_t(1) << 30;
constexpr size_t BLOCK_COMMIT = 64 * 1024;
constexpr size_t MAP_COMMIT = 8 * 1024;
constexpr size_t TEXT_COMMIT = 64 * 1024;

const char* _identity(const char* text) { return text; }

// A null pointer and (0, 0) both count as not given, so `ui_window_push` leaves an existing window
// as it is for either.
bool _given(const float* v) { return v && (v[0] != 0 || v[1] != 0); }
bool _differs(const float* a, const float* b) { return a[0] != b[0] || a[1] != b[1]; }

}  // namespace

// Each fault has its own bit and is logged once until `ui_init` clears the context; otherwise a
// full table would log on every call of every frame.
void ui_fault(UI_Context* ui, UI_Fault fault, const char* message) {
  if (ui->faults_logged & fault) return;
  ui->faults_logged |= fault;
  LOG_WARNF(ui->logger, "[ui] %s", message);
}

// Stand in when the application sets no profiler, so the calls need no null test.
void ui_profile_begin_none(const char*, int64_t, UI_Source_Location) {}
void ui_profile_end_none() {}

// --- Block arrays and ID maps ---------------------------------------------------

namespace {

bool _array_init(UI_Block_Array* a) {
  *a = UI_Block_Array{};
  if (!arena_init(&a->memory, RESERVE, BLOCK_COMMIT)) return false;
  // The array is the arena itself: growth relies on new bytes following the old ones, so nothing
  // else may be pushed into this arena.
  a->data = (UI_Block*)a->memory.base;
  return true;
}

// Room for one more block; the array doubles in place (at least 8).
bool _array_reserve_one(UI_Block_Array* a) {
  if (a->count < a->capacity) return true;
  if (!a->data) return false;
  uint32_t grown = a->capacity ? a->capacity * 2 : 8;
  // Doubling a capacity of 2^31 wraps to 0, which this refuses.
  if (grown <= a->capacity) return false;
  void* p = arena_push(&a->memory, sizeof(UI_Block) * (grown - a->capacity), alignof(UI_Block));
  if (!p) return false;
  a->capacity = grown;
  return true;
}

// Folds the high bits of the product into the low ones, which the mask keeps. The mask needs a
// power of two as capacity: the table starts at 256 and only doubles.
uint32_t _map_slot(UI_ID id, uint32_t capacity) {
  uint32_t h = (uint32_t)id * 0x9E3779B1u;
  return (h ^ (h >> 15)) & (capacity - 1);
}

// Linear probing that wraps from the last slot to the first. The loop has no other end than a free
// slot or the same ID, so the callers must leave one of them. An ID already present has its value
// replaced and is not counted again.
void _map_insert(UI_Id_Map* map, UI_ID id, uint32_t value) {
  uint32_t i = _map_slot(id, map->capacity);
  while (map->slots[i].id != 0 && map->slots[i].id != id) i = (i + 1) & (map->capacity - 1);
  if (map->slots[i].id == 0) map->count++;
  map->slots[i] = {id, value};
}

// Doubles the table in place: the live entries are copied past its new end,
// the table is cleared and they are put back.
bool _map_grow(UI_Id_Map* map) {
  if (!map->memory.base) return false;
  uint32_t grown = map->capacity ? map->capacity * 2 : 256;
  if (grown <= map->capacity) return false;
  size_t table_bytes = sizeof(UI_Id_Map_Entry) * grown;
  if (!arena_push(&map->memory, sizeof(UI_Id_Map_Entry) * (grown - map->capacity), alignof(UI_Id_Map_Entry))) {
    return false;
  }
  // One entry more than needed, so that the request is not empty for a map without entries.
  auto* spill = (UI_Id_Map_Entry*)arena_push(&map->memory, sizeof(UI_Id_Map_Entry) * (map->count + 1),
                                             alignof(UI_Id_Map_Entry));
  if (!spill) {
    // Undoes the first push and clears the arena's failure mark, so the map goes on working at its
    // old size.
    map->memory.position = sizeof(UI_Id_Map_Entry) * map->capacity;
    map->memory.out_of_memory = false;
    return false;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < map->capacity; i++) {
    if (map->slots[i].id != 0) spill[n++] = map->slots[i];
  }
  map->slots = (UI_Id_Map_Entry*)map->memory.base;
  map->capacity = grown;
  map->count = 0;
  std::memset(map->slots, 0, table_bytes);
  // An entry's slot depends on the capacity, so each one has to be inserted anew and not just
  // copied back.
  for (uint32_t i = 0; i < n; i++) _map_insert(map, spill[i].id, spill[i].value);
  // Gives the spill space back, so the next growth again continues right behind the table.
  map->memory.position = table_bytes;
  return true;
}

bool _map_init(UI_Id_Map* map) {
  *map = UI_Id_Map{};
  if (!arena_init(&map->memory, RESERVE, MAP_COMMIT)) return false;
  map->memory.commit_step = MAP_COMMIT;
  map->slots = (UI_Id_Map_Entry*)map->memory.base;
  return true;
}

}  // namespace

bool ui_id_map_set(UI_Id_Map* map, UI_ID id, uint32_t value) {
  if (id == 0) return false;
  // The table is kept at most half full: 256 slots take 128 IDs, and the 129th doubles it. If
  // growth fails, inserting goes on until one free slot is left, which `_map_insert` needs to end
  // its probing.
  if ((uint64_t)(map->count + 1) * 2 > map->capacity && !_map_grow(map)) {
    // A full table still takes updates of IDs it holds.
    if (map->capacity == 0 || map->count + 1 >= map->capacity) {
      uint32_t existing;
      if (!ui_id_map_get(map, id, &existing)) return false;
    }
  }
  _map_insert(map, id, value);
  return true;
}

// `value` is left untouched on a miss. A free slot ends the search, because entries are not
// removed singly and so a probe run has no holes.
bool ui_id_map_get(const UI_Id_Map* map, UI_ID id, uint32_t* value) {
  if (id == 0 || map->capacity == 0) return false;
  uint32_t i = _map_slot(id, map->capacity);
  for (uint32_t probes = 0; probes < map->capacity; probes++) {
    const UI_Id_Map_Entry& e = map->slots[i];
    if (e.id == 0) return false;
    if (e.id == id) {
      *value = e.value;
      return true;
    }
    i = (i + 1) & (map->capacity - 1);
  }
  return false;
}

void ui_id_map_clear(UI_Id_Map* map) {
  if (map->capacity) std::memset(map->slots, 0, sizeof(UI_Id_Map_Entry) * map->capacity);
  map->count = 0;
}

// --- Set-up ---------------------------------------------------------------------

bool ui_init(UI_Context* ui) {
  // What the application set beforehand is carried across the reset; every other field starts from
  // its default.
  UI_Profile_Begin begin = ui->profile_begin;
  UI_Profile_End end = ui->profile_end;
  const Logger* logger = ui->logger;
  const UI_Font_Table* fonts = ui->fonts;
  Text_State* text_state = ui->text_state;
  Text_Layout_Cache* layout_cache = ui->layout_cache;
  *ui = UI_Context{};
  ui->fonts = fonts;
  ui->text_state = text_state;
  ui->layout_cache = layout_cache;
  ui->profile_begin = begin ? begin : ui_profile_begin_none;
  ui->profile_end = end ? end : ui_profile_end_none;
  ui->logger = logger;
  ui->text_hook = _identity;
  ui->text_hook_alt = _identity;

  bool ok = _array_init(&ui->blocks) && _array_init(&ui->blocks_previous);
  ok = ok && _map_init(&ui->blocks_by_id) && _map_init(&ui->blocks_by_id_previous) && _map_init(&ui->mouse_over_ids);
  for (Arena& a : ui->frame_text) ok = ok && arena_init(&a, RESERVE, TEXT_COMMIT);
  ok = ok && ui_layout_scratch_init(ui);
  ok = ok && ui_atlas_init(&ui->glyph_atlas, UI_GLYPH_ATLAS_SIZE, UI_GLYPH_ATLAS_BASE_SLOT);
  ok = ok && ui_draw_init(ui);
  if (!ok) {
    // The chain above stops at the first failure, so `ui_fini` has to cope with arenas that were
    // not set up.
    ui_fini(ui);
    return false;
  }
  for (UI_Block_Array* a : {&ui->blocks, &ui->blocks_previous}) {
    _array_reserve_one(a);
    a->data[0] = UI_Block{};
    // Block 0 is a blank that stays reserved in both arrays, so real blocks start at index 1 and a
    // zero link means none.
    a->count = 1;
  }
  ui->arenas_ready = true;
  return true;
}

void ui_fini(UI_Context* ui) {
  for (UI_Block_Array* a : {&ui->blocks, &ui->blocks_previous}) {
    arena_destroy(&a->memory);
    *a = UI_Block_Array{};
  }
  for (UI_Id_Map* m : {&ui->blocks_by_id, &ui->blocks_by_id_previous, &ui->mouse_over_ids}) {
    arena_destroy(&m->memory);
    *m = UI_Id_Map{};
  }
  for (Arena& a : ui->frame_text) arena_destroy(&a);
  arena_destroy(&ui->scratch);
  ui_draw_fini(ui);
  ui_text_fini(ui);
  ui->glyph_atlas = UI_Atlas{};
  // Cleared once the scratch is gone; the hover test, for one, checks `roots` for null before it
  // uses it.
  ui->accumulators = nullptr;
  ui->cursors = nullptr;
  ui->clips = nullptr;
  ui->roots = nullptr;
  ui->roots_sorted = nullptr;
  ui->opacities = nullptr;
  ui->arenas_ready = false;
}

// --- Identifiers ----------------------------------------------------------------

namespace {

// The ID of the window on top of the stack; 0 with an empty stack.
UI_ID _window_top_id(const UI_Context* ui) {
  if (ui->window_stack_count <= 0) return 0;
  int32_t slot = ui->window_stack[ui->window_stack_count - 1];
  // A refused window has slot -1 but still lends its ID, so its labels hash as they would in a
  // window of their own.
  return slot >= 0 ? ui->windows[slot].id : ui->refused_window_id;
}

// Mixing in the window gives the same label different IDs in two windows. Outside any window the
// hash is used as it is.
UI_ID _in_window(const UI_Context* ui, uint32_t h) {
  if (ui->window_stack_count <= 0) return (UI_ID)h;
  return ui_id_mix(h, _window_top_id(ui));
}

}  // namespace

UI_ID ui_id_from_string(const UI_Context* ui, const char* name, int64_t length, UI_ID seed) {
  // Only the low 32 bits of the seed take part, and a null name hashes as an empty one.
  return _in_window(ui, ui_id_hash(name, name ? length : 0, (uint32_t)seed));
}

UI_ID ui_id_for_label(const UI_Context* ui, const char* label, int64_t length, UI_ID id,
                      UI_Source_Location location) {
  // The label wins over the given ID. The ID is returned unchanged, without the window mixed in,
  // so it has to be unique across windows by itself.
  if (label && length > 0) return ui_id_from_string(ui, label, length);
  if (id != 0) return id;
  assert(!"Need a label or id!");
  const char* file = location.file;
  uint32_t h = ui_id_hash(file, file ? (int64_t)std::strlen(file) : 0, (uint32_t)UI_ID_SEED);
  // Reached only where asserts are disabled. Two calls on one line differ by column, but a call in
  // a loop yields the same ID each time round.
  h = h * 33u + location.line;
  h = h * 33u + location.column;
  return _in_window(ui, h);
}

// --- Frames ---------------------------------------------------------------------

namespace {

float _clamped_opacity(float o) { return o > 1 ? 1 : (o > 0 ? o : 0); }  // NaN becomes 0

// Multiplies from `from` upwards and leaves `stop` out; with a stop of 0 it climbs to the top of
// the tree.
float _opacity_product(const UI_Block* B, uint32_t from, uint32_t stop) {
  float p = 1;
  for (uint32_t i = from; i && i != stop; i = B[i].parent) p *= _clamped_opacity(B[i].opacity);
  return p;
}

// All four edges count as inside, so a point on a shared edge lies in both neighbours.
bool _inside(const float p[2], const float min[2], const float max[2]) {
  return p[0] >= min[0] && p[1] >= min[1] && p[0] <= max[0] && p[1] <= max[1];
}

// Hover over last frame's finished layout: the roots of the window under the
// mouse in ascending root order, each walked from its last child to its
// first, skipping nested roots.
void _hit_test(UI_Context* ui) {
  ui->hot_id = 0;
  ui->mouse_over_layer = 0;
  if (!ui->mouse_window || !ui->roots) return;
  UI_Window* w = nullptr;
  for (int32_t i = 0; i < ui->window_count; i++) {
    if (ui->windows[i].platform_handle == ui->mouse_window) w = &ui->windows[i];
  }
  UI_Block_Array& blocks = ui->blocks_previous;
  // `root_block` still holds last frame's index here, which matches the previous block array. A
  // window that is not fully opaque takes no hover at all.
  if (!w || !w->root_block || w->root_block >= blocks.count || w->opacity < 1) return;
  UI_Block* B = blocks.data;

  uint32_t root_count = 0;
  ui_walk(
      B, w->root_block,
      [&](uint32_t i) {
        // A nonzero `root_order` marks a nested root. The window's own root is collected whatever
        // its order.
        if (i != w->root_block && B[i].root_order == 0) return;
        if (root_count < (uint32_t)UI_STACK_LEVELS) {
          ui->roots[root_count++] = i;
        } else {
          ui_fault(ui, ui_fault_too_many_roots, "A window has more than 8192 layers; the rest take no hover");
        }
      },
      [](uint32_t) {});
  // A stable merge sort by root order, bottom-up between the two halves of
  // the scratch, so that the hit test allocates nothing.
  uint32_t* from = ui->roots;
  uint32_t* to = ui->roots_sorted;
  for (uint32_t width = 1; width < root_count; width *= 2) {
    for (uint32_t lo = 0; lo < root_count; lo += 2 * width) {
      uint32_t mid = std::min(lo + width, root_count), hi = std::min(lo + 2 * width, root_count);
      // The right run gives way on equal orders, so roots of the same order keep the order in
      // which the tree was walked.
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = B[from[j]].root_order < B[from[i]].root_order ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    // After the swap the newest result is in `from`, whether the number of passes was odd or even;
    // with no pass at all it is the unsorted list.
    std::swap(from, to);
  }
  const uint32_t* roots = from;

  const float* mouse = w->mouse_client;
  int64_t best_root = -1, best_depth = -1;
  UI_ID best = 0;
  for (uint32_t r = 0; r < root_count; r++) {
    uint32_t root = roots[r];
    // A root that is partly transparent, by itself or through a parent, is passed over with its
    // whole content.
    if (_opacity_product(B, root, 0) < 1) continue;
    // Nested roots have their own entry in `roots`; entering them here would test them twice and
    // at the wrong rank.
    auto skip_nested = [&](uint32_t i) {
      while (i && B[i].root_order != 0) i = B[i].previous;
      return i;
    };
    // The walk stores each level's product on the way down, so a block needs only its parent's
    // entry. Levels deeper than the array climb the parents again.
    auto product = [&](uint32_t i, int64_t depth) {
      if (depth == 0) return _clamped_opacity(B[i].opacity);
      float parent = depth - 1 < UI_STACK_LEVELS ? ui->opacities[depth - 1] : _opacity_product(B, B[i].parent, root);
      return parent * _clamped_opacity(B[i].opacity);
    };
    uint32_t n = root;
    int64_t depth = 0;
    for (;;) {
      float op = product(n, depth);
      if (depth < UI_STACK_LEVELS) ui->opacities[depth] = op;
      const UI_Block& b = B[n];
      float max[2] = {b.final_position[0] + b.final_size[0], b.final_position[1] + b.final_size[1]};
      // A hit needs the flag, an ID, visible opacity and the mouse within both the block and its
      // clip, so content scrolled out of view takes no hover.
      if ((b.layout.flags & ui_block_hittest) && b.id != 0 && op > 0.02f && _inside(mouse, b.final_position, max) &&
          _inside(mouse, b.clip_rect.min, b.clip_rect.max)) {
        // Every block that is hit is recorded, not just the winner: `ui_mouse_over` answers from
        // this map.
        ui_id_map_set(&ui->mouse_over_ids, b.id, (uint32_t)B[root].root_order);
        // Only roots of order 10 and up count as a layer that hides lower ones from
        // `ui_mouse_over`.
        if (B[root].root_order >= 10 && (uint32_t)B[root].root_order > ui->mouse_over_layer) {
          ui->mouse_over_layer = (uint32_t)B[root].root_order;
        }
        // A later root beats any earlier one: a hit at depth 0 in root 1 replaces depth 7 in root
        // 0. Within a root the deeper block wins, and at equal depth the one visited later, which
        // is the earlier sibling.
        if ((int64_t)r > best_root || depth >= best_depth) {
          best_root = r;
          best_depth = depth;
          best = b.id;
        }
      }
      // A preorder walk without a stack: down to the last child, else to the previous sibling,
      // else up through the parents until one has a sibling left or the root is reached.
      uint32_t child = skip_nested(b.last);
      if (child) {
        n = child;
        depth++;
        continue;
      }
      bool done = true;
      while (n != root) {
        uint32_t sibling = skip_nested(B[n].previous);
        if (sibling) {
          n = sibling;
          done = false;
          break;
        }
        n = B[n].parent;
        depth--;
      }
      if (done) break;
    }
  }
  ui->hot_id = best;
}

}  // namespace

void ui_frame_begin(UI_Context* ui, uint64_t mouse_window, UI_Mouse_Buttons buttons) {
  ui->profile_begin("frame_begin", 11, UI_Source_Location::current());
  // A frame starts with empty stacks whatever the last one left.
  ui->window_stack_count = 0;
  ui->window_stack_overflow = 0;
  ui->parent_stack_count = 0;
  ui->parent_stack_overflow = 0;

  int32_t kept = 0;
  for (int32_t i = 0; i < ui->window_count; i++) {
    const UI_Window& w = ui->windows[i];
    // A destroyed window keeps its entry until its platform handle is 0. Closing the gap moves
    // later windows to other slots, so a `UI_Window` pointer must not be kept across this call.
    if ((w.flags & ui_window_destroy_in_this_frame) && w.platform_handle == 0) continue;
    ui->windows[kept++] = w;
  }
  for (int32_t i = kept; i < ui->window_count; i++) ui->windows[i] = UI_Window{};
  ui->window_count = kept;

  ui->mouse_window = mouse_window;
  ui->mouse_buttons = buttons;
  // Saved before the release clears them, since the pressed and clicked tests compare both values.
  ui->active_id_previous = ui->active_id;
  ui->active_id_right_previous = ui->active_id_right;
  if (buttons.left_released) ui->active_id = 0;
  if (buttons.right_released) ui->active_id_right = 0;

  ui_id_map_clear(&ui->mouse_over_ids);
  _hit_test(ui);
  if (!mouse_window) ui->hot_id = 0;
  // The press is handled after the release and after the hover test, so it takes this frame's
  // block. A press over nothing stores -1, which keeps the value nonzero until the release.
  if (buttons.left_pressed) ui->active_id = ui->hot_id ? ui->hot_id : -1;
  if (buttons.right_pressed) ui->active_id_right = ui->hot_id ? ui->hot_id : -1;

  // After the last swap this array holds the blocks from two frames ago. They are not cleared, as
  // `_fill` overwrites each one when it is reused.
  if (ui->blocks.count > 1) ui->blocks.count = 1;
  ui_id_map_clear(&ui->blocks_by_id);
  // Advanced before the resets, so they hit the buffers of two frames ago: frame 7 resets number
  // 1, while number 0 still holds the text that frame 6's blocks point to.
  ui->frame_index++;
  arena_reset(&ui->frame_text[ui->frame_index & 1]);
  arena_reset(&ui->command_buffers[ui->frame_index & 1]);

  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    // Must come after the hover test, which reads the old index.
    w.root_block = 0;
    // All other flags last one frame, so a window has to be pushed again to stay visible or to
    // count as a popup.
    w.flags &= ui_window_destroy_in_this_frame | ui_window_visible_previous_frame;
    float scale = w.dpi_scale > 0 ? w.dpi_scale : 1;
    w.mouse_logical[0] = w.mouse_client[0] / scale;
    w.mouse_logical[1] = w.mouse_client[1] / scale;
  }
  ui->profile_end();
}

void ui_frame_end(UI_Context* ui, bool draw, double dt) {
  ui->profile_begin("frame_end", 9, UI_Source_Location::current());
  ui->dt = dt;
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    // Windows that were not pushed this frame are not laid out.
    if (!(w.flags & ui_window_visible_this_frame) || !w.root_block) continue;
    ui_layouter(ui, ui_block_at(ui, w.root_block), UI_Layout_Mode::clip, w.size[0], w.size[1]);
  }
  ui_draw_frame(ui, draw);
  // Layout and drawing work on `blocks`, so the swap has to follow them. From here on the finished
  // frame answers `ui_block_by_id`.
  std::swap(ui->blocks, ui->blocks_previous);
  std::swap(ui->blocks_by_id, ui->blocks_by_id_previous);
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    bool visible = w.flags & ui_window_visible_this_frame;
    // Tests last frame's visibility before the next line replaces it. The hide mark is gone at the
    // next frame begin, so it has to be acted on before that.
    if (!visible && (w.flags & ui_window_visible_previous_frame)) w.flags |= ui_window_hide_in_this_frame;
    w.flags = visible ? (w.flags | ui_window_visible_previous_frame) : (w.flags & ~ui_window_visible_previous_frame);
  }
  ui->window_stack_count = 0;
  ui->window_stack_overflow = 0;
  ui->parent_stack_count = 0;
  ui->parent_stack_overflow = 0;
  ui->profile_end();
}

// --- Blocks ---------------------------------------------------------------------

namespace {

// The layout and the style are given; the parts before and after them are
// cleared, each within what one copy from the zeros covers.
constexpr size_t HEAD = offsetof(UI_Block, layout);
constexpr size_t TAIL = offsetof(UI_Block, style) + sizeof(UI_Block_Style);
static_assert(offsetof(UI_Block, style) == HEAD + sizeof(UI_Block_Layout));
// Both cleared parts are copied from one block of zeros, so a `UI_Block` that outgrows it must
// fail to compile.
static_assert(HEAD <= sizeof UI_ZEROS && sizeof(UI_Block) - TAIL <= sizeof UI_ZEROS);

// The slot may hold a block from an earlier frame, so everything is written. The scale passed in
// replaces the one in `layout`, and a block starts opaque with the full texture range.
void _fill(UI_Block* b, float dpi_scale, const UI_Block_Layout& layout, const UI_Block_Style& style,
           UI_Source_Location location) {
  std::memcpy((void*)b, UI_ZEROS, HEAD);
  std::memcpy((char*)b + TAIL, UI_ZEROS, sizeof(UI_Block) - TAIL);
  b->layout = layout;
  b->layout.dpi_scale = dpi_scale;
  b->style = style;
  b->opacity = 1;
  b->texture_uv_max[0] = b->texture_uv_max[1] = 1;
  b->source_location = location;
}

UI_Block* _append(UI_Context* ui, uint32_t parent, float dpi_scale, const UI_Block_Layout& layout,
                  const UI_Block_Style& style, UI_Source_Location location) {
  UI_Block_Array& a = ui->blocks;
  if (a.count == UINT32_MAX || !_array_reserve_one(&a)) {
    ui_fault(ui, ui_fault_blocks_full, "The frame's blocks do not fit their memory; further blocks are not drawn");
    // The spare block is shared by all failing calls and linked to nothing. Its index is 0, so
    // pushing it as a parent acts like pushing none.
    _fill(&ui->sink, dpi_scale, layout, style, location);
    return &ui->sink;
  }
  // Written in place: a block is large, and a frame makes thousands.
  uint32_t index = a.count++;
  UI_Block* b = &a.data[index];
  _fill(b, dpi_scale, layout, style, location);
  b->index = index;
  // Attached as the last child, so siblings stand in the order of the calls.
  if (parent) {
    UI_Block& p = a.data[parent];
    b->parent = parent;
    b->previous = p.last;
    if (p.last) {
      a.data[p.last].next = index;
    } else {
      p.first = index;
    }
    p.last = index;
  }
  return b;
}

uint32_t _parent_top(const UI_Context* ui) {
  return ui->parent_stack_count > 0 ? ui->parent_stack[ui->parent_stack_count - 1] : 0;
}

}  // namespace

UI_Block* ui_block(UI_Context* ui, const UI_Block_Layout& layout, const UI_Block_Style& style,
                   UI_Source_Location location) {
  // The scale comes from the parent, else from the current window, else it is 1.
  uint32_t parent = _parent_top(ui);
  float dpi = 1;
  if (parent) {
    dpi = ui->blocks.data[parent].layout.dpi_scale;
  } else if (UI_Window* w = ui_window_current(ui)) {
    dpi = w->dpi_scale;
  }
  return _append(ui, parent, dpi, layout, style, location);
}

// Only creates the block; the caller still has to push it as a parent. With a platform window
// given, the scale is that window's, else the current window's.
UI_Block* ui_push_root_block(UI_Context* ui, uint64_t platform_window, UI_Source_Location location) {
  float dpi = 1;
  for (int32_t i = 0; i < ui->window_count; i++) {
    if (platform_window && ui->windows[i].platform_handle == platform_window) dpi = ui->windows[i].dpi_scale;
  }
  if (UI_Window* w = ui_window_current(ui); w && !platform_window) dpi = w->dpi_scale;
  UI_Block_Layout layout = {};
  layout.size[0] = layout.size[1] = {UI_Size_Type::fraction_of_parent, 1, 0, 0, false};
  return _append(ui, 0, dpi, layout, UI_Block_Style{}, location);
}

UI_Block* ui_text(UI_Context* ui, float text_size, UI_Color color, const char* text, int64_t length,
                  UI_Source_Location location) {
  UI_Block* b = ui_block(ui, UI_NO_LAYOUT, UI_NO_STYLE, location);
  b->text_size = text_size;
  b->style.colors[(int)UI_Color_Type::text] = color;
  if (text && length > 0) {
    // The caller may reuse its buffer at once. The copy has no terminating zero, so readers need
    // `text_length`, and it lasts until the frame after next begins. If the arena is full the
    // block remains, without text.
    char* copy = arena_push_array<char>(&ui->frame_text[ui->frame_index & 1], (size_t)length);
    if (copy) {
      std::memcpy(copy, text, (size_t)length);
      b->text = copy;
      b->text_length = length;
    }
  }
  return b;
}

void ui_parent_push(UI_Context* ui, UI_Block* block) {
  if (ui->parent_stack_count >= UI_PARENT_STACK_MAX) {
    // Counted so that pushes and pops still match: after two pushes too many, the first two pops
    // only lower this count and the stored parents stay.
    ui->parent_stack_overflow++;
    ui_fault(ui, ui_fault_parent_stack_full, "More than 64 nested parents; the deeper ones are flattened");
    return;
  }
  // A null block stores 0, under which new blocks get no parent.
  ui->parent_stack[ui->parent_stack_count++] = block ? block->index : 0;
}

void ui_parent_pop(UI_Context* ui) {
  if (ui->parent_stack_overflow > 0) {
    ui->parent_stack_overflow--;
  } else if (ui->parent_stack_count > 0) {
    ui->parent_stack_count--;
  }
}

UI_Block* ui_parent(UI_Context* ui) { return ui_block_at(ui, _parent_top(ui)); }

// The pointer refers to the frame being built; null for index 0 or one beyond the blocks made so
// far.
UI_Block* ui_block_at(UI_Context* ui, uint32_t index) {
  return index && index < ui->blocks.count ? &ui->blocks.data[index] : nullptr;
}

UI_Block* ui_block_by_id(UI_Context* ui, UI_ID id) {
  uint32_t index;
  // Finds the block of the last finished frame, whose position and size are final, and not one
  // made in this frame.
  if (!ui_id_map_get(&ui->blocks_by_id_previous, id, &index) || index >= ui->blocks_previous.count) return nullptr;
  return &ui->blocks_previous.data[index];
}

void ui_block_position_by_id(UI_Context* ui, UI_ID id, float out[2]) {
  out[0] = out[1] = 0;
  const UI_Block* b = ui_block_by_id(ui, id);
  if (!b) return;
  // Converts to logical units: 300 at a scale of 2 gives 150. The result stays (0, 0) for an
  // unknown ID.
  float scale = b->layout.dpi_scale != 0 ? b->layout.dpi_scale : 1;
  out[0] = b->final_position[0] / scale;
  out[1] = b->final_position[1] / scale;
}

// --- Windows --------------------------------------------------------------------

UI_Window* ui_window_find(UI_Context* ui, UI_ID id) {
  for (int32_t i = 0; i < ui->window_count; i++) {
    if (ui->windows[i].id == id) return &ui->windows[i];
  }
  return nullptr;
}

float ui_window_dpi_scale(float backing_scale, float interface_scale) {
  float scale = backing_scale * interface_scale;
  // Tested first because a NaN would pass through the clamp. Otherwise 2 x 1.25 gives 2.5, and 0.5
  // is raised to 1.
  if (!std::isfinite(scale)) return 1;
  return std::clamp(scale, 1.0f, 4.0f);
}

UI_Window* ui_window_current(UI_Context* ui) {
  if (ui->window_stack_count <= 0) return nullptr;
  int32_t slot = ui->window_stack[ui->window_stack_count - 1];
  // Null for a refused window too, so callers must not take it to mean an empty stack.
  return slot >= 0 ? &ui->windows[slot] : nullptr;
}

// Finds or creates the window's record, makes its root the current parent and returns that root.
// Each call needs one `ui_window_pop`, a refused one included.
UI_Block* ui_window_push(UI_Context* ui, UI_ID id, bool popup, const UI_Window* parent, const float initial_size[2],
                         const float size[2], const float screen_position[2], UI_Source_Location location) {
  UI_Window* w = ui_window_find(ui, id);
  // A full stack refuses any window, a full table only one that has no record yet.
  bool refused = ui->window_stack_count >= UI_WINDOW_STACK_MAX || (!w && ui->window_count >= UI_WINDOWS_MAX);
  if (refused) {
    // Another window's records must not serve this caller: its content goes
    // into a root of no window, which is neither drawn nor hit.
    if (ui->window_stack_count >= UI_WINDOW_STACK_MAX) {
      ui_fault(ui, ui_fault_window_stack_full, "More than 8 nested windows; the deeper ones are not shown");
    } else {
      ui_fault(ui, ui_fault_window_table_full, "More than 8 windows; the newest ones are not shown");
    }
    UI_Block* root = ui_push_root_block(ui, 0, location);
    // Past the stack's end only a count can be kept. With a full table the stack still has room,
    // so slot -1 is pushed and popped like an ordinary window.
    if (ui->window_stack_count >= UI_WINDOW_STACK_MAX) {
      ui->window_stack_overflow++;
    } else {
      ui->window_stack_parents[ui->window_stack_count] = ui->parent_stack_count;
      ui->window_stack[ui->window_stack_count++] = -1;
      ui->refused_window_id = id;
    }
    ui_parent_push(ui, root);
    return root;
  }

  if (w) {
    if (_given(size) && _differs(size, w->size)) {
      std::memcpy(w->size, size, sizeof w->size);
      w->flags |= ui_window_size_changed | ui_window_position_changed;
    }
    if (_given(screen_position) && _differs(screen_position, w->screen_position)) {
      std::memcpy(w->screen_position, screen_position, sizeof w->screen_position);
      w->flags |= ui_window_position_changed;
    }
    // The record exists but was not shown last frame and is not new, so the window comes back from
    // being hidden.
    if (!(w->flags & (ui_window_open_in_this_frame | ui_window_visible_previous_frame))) {
      w->flags |= ui_window_unhide_in_this_frame;
    }
  } else {
    w = &ui->windows[ui->window_count++];
    *w = UI_Window{};
    w->id = id;
    if (initial_size) std::memcpy(w->size, initial_size, sizeof w->size);
    if (screen_position) std::memcpy(w->screen_position, screen_position, sizeof w->screen_position);
    w->opacity = 1;
    // A new window borrows its parent's scale, so its first frame is already laid out at a fitting
    // size.
    w->dpi_scale = parent ? parent->dpi_scale : 1;
    w->backing_factor = parent ? parent->backing_factor : 1;
    w->flags = ui_window_open_in_this_frame | ui_window_visible_this_frame;
  }
  // Recorded before the root is pushed, so the pop also takes the root off.
  ui->window_stack_parents[ui->window_stack_count] = ui->parent_stack_count;
  ui->window_stack[ui->window_stack_count++] = (int32_t)(w - ui->windows);
  // The window is already on the stack, which gives the root its scale. A second push in the same
  // frame finds the root and adds to the same tree.
  if (!w->root_block) w->root_block = ui_push_root_block(ui, 0, location)->index;
  // Pushing a window again withdraws a pending destruction.
  w->flags &= ~ui_window_destroy_in_this_frame;
  if (popup) w->flags |= ui_window_popup;
  if (parent) w->parent_window_handle = parent->platform_handle;
  w->flags |= ui_window_visible_this_frame;
  UI_Block* root = ui_block_at(ui, w->root_block);
  // The index is 0 when the block memory ran out; the spare block then serves as root.
  if (!root) root = &ui->sink;
  ui_parent_push(ui, root);
  return root;
}

void ui_window_pop(UI_Context* ui) {
  if (ui->window_stack_overflow > 0) {
    ui->window_stack_overflow--;
    // Takes off the one parent that the refused push had added; no depth was recorded for it.
    ui_parent_pop(ui);
    return;
  }
  if (ui->window_stack_count <= 0) return;
  // Parents the window's content left pushed end with the window.
  int32_t depth = ui->window_stack_parents[--ui->window_stack_count];
  // The stack is only ever shortened: parents that the content popped beyond its own are not put
  // back.
  if (ui->parent_stack_count > depth) {
    ui->parent_stack_count = depth;
    ui->parent_stack_overflow = 0;
  }
}

// --- Interaction ----------------------------------------------------------------

void ui_request_cursor(UI_Context* ui, UI_Cursor cursor) {
  UI_Window* under = nullptr;
  if (ui->mouse_window) {
    for (int32_t i = 0; i < ui->window_count; i++) {
      if (ui->windows[i].platform_handle == ui->mouse_window) under = &ui->windows[i];
    }
  } else {
    under = ui_window_current(ui);
  }
  // Only the window under the mouse may set the cursor. With no such window known, the current one
  // counts as under it and the request passes.
  if (under != ui_window_current(ui)) return;
  // While the left button is down a resize cursor stays, so a drag that leaves its handle does not
  // flicker. Hiding the cursor is still allowed.
  if (cursor != UI_Cursor::hidden && ui->mouse_buttons.left_down) {
    UI_Cursor shown = ui->cursor_shown;
    if (shown == UI_Cursor::size_we || shown == UI_Cursor::size_ns || shown == UI_Cursor::size_nwse ||
        shown == UI_Cursor::size_nesw) {
      return;
    }
  }
  ui->cursor_requested = cursor;
}

bool ui_hovered(const UI_Context* ui, UI_ID id) { return id != 0 && ui->hot_id == id; }
bool ui_pressed(const UI_Context* ui, UI_ID id) {
  // True in the first frame of a press only; `ui_held` stays true until the release.
  return id != 0 && ui->active_id == id && ui->active_id_previous != id;
}
bool ui_held(const UI_Context* ui, UI_ID id) { return id != 0 && ui->active_id == id; }
bool ui_clicked(const UI_Context* ui, UI_ID id) {
  // True in the frame of the release if the mouse is still over the block. For ID 5 the previous
  // value is 5, the current one 0 and `hot_id` 5; dragged off before the release, `hot_id` differs
  // and it is no click.
  return id != 0 && ui->active_id_previous == id && ui->active_id != id && ui->hot_id == id;
}
bool ui_pressed_right(const UI_Context* ui, UI_ID id) {
  return id != 0 && ui->active_id_right == id && ui->active_id_right_previous != id;
}
bool ui_held_right(const UI_Context* ui, UI_ID id) { return id != 0 && ui->active_id_right == id; }
bool ui_clicked_right(const UI_Context* ui, UI_ID id) {
  return id != 0 && ui->active_id_right_previous == id && ui->active_id_right != id && ui->hot_id == id;
}
bool ui_mouse_over(const UI_Context* ui, UI_ID id) {
  uint32_t order;
  if (!ui_id_map_get(&ui->mouse_over_ids, id, &order)) return false;
  // Can hold for several blocks at once, unlike hover. With a layer of order 12 under the mouse, a
  // block in a root of order 0 gives false and one in the layer gives true.
  return (int32_t)order >= (int32_t)ui->mouse_over_layer;
}
