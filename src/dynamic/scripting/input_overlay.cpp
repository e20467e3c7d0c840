// What a script's input looks like on screen, for recordings: its pointer
// in the shape the interface asks for, rings where it clicked, and the keys
// it pressed along the bottom of the window.

#include <cmath>
#include <cstdio>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/ui_build.h"
#include "src/dynamic/scripting/commands_common.h"

namespace {

// Draws the script's input on a layer that covers the main window, from the state kept in the
// app's script input. script_input_overlay sets up the layer, then adds the click rings, the
// pointer and the row of key caps. Hand cursors come from character bitmaps drawn as rectangles;
// the other shapes are lists of triangles around the pointer. Stored positions are in window
// pixels and are divided by the DPI scale before use, because the layer works in UI units.
constexpr float OUTLINE_SHIFT = 1.5f;
constexpr float PI = 3.14159265358979f;

// What the drawing helpers share for one call. The size is a divisor in _triangle, so it must be
// above zero; script_input_overlay returns early for an empty window.
struct Overlay {
  UI_Context* ui;
  UI_Block* layer;
  float size[2];  // the layer in UI units
};

struct Point {
  float x, y;
};

// One triangle in UI units over the whole layer.
void _triangle(const Overlay& o, Point a, Point b, Point c, UI_Color color) {
  UI_Free_Shape* s = ui_free_shape_add(o.ui, o.layer, UI_Command_Tag::triangle);
  if (!s) return;
  // The shape fills the layer, so its corners are given as fractions of the layer: x = 200 on a
  // layer 800 units wide becomes 0.25.
  s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
  auto* t = (UI_Command_Triangle*)s->variant.record;
  t->triangle = {{a.x / o.size[0], a.y / o.size[1]}, {b.x / o.size[0], b.y / o.size[1]},
                 {c.x / o.size[0], c.y / o.size[1]}};
  t->color = color;
}

using Triangles = std::vector<Point>;  // three points a triangle, relative to the pointer

void _add(Triangles* t, Point a, Point b, Point c) { t->insert(t->end(), {a, b, c}); }

// Appends a bar one unit wide on each side from -6u to 6u, and a head at each end.
void double_arrow(std::vector<Point>* t, float angle) {
  // u points along the arrow and p across it. As y grows downwards, an angle of PI / 4 runs from
  // top left to bottom right, and at PI / 2 the tip at(11, 0) lands on (0, 11).
  Point u = {std::cos(angle), std::sin(angle)}, p = {-std::sin(angle), std::cos(angle)};
  auto at = [&](float along, float across) { return Point{u.x * along + p.x * across, u.y * along + p.y * across}; };
  _add(t, at(-6, -1), at(6, -1), at(6, 1));
  _add(t, at(-6, -1), at(6, 1), at(-6, 1));
  // The heads start at 5.5 while the bar reaches 6, and this overlap leaves no gap between them.
  _add(t, at(-11, 0), at(-5.5f, 4.5f), at(-5.5f, -4.5f));
  _add(t, at(11, 0), at(5.5f, 4.5f), at(5.5f, -4.5f));
}

// The hands as cells one unit square: "." empty, a hexadecimal digit a level
// from the outline colour (0) to the fill (f). `hot` is the cell on the point.
struct Bitmap {
  // There must be `height` strings of at least `width` characters each, because _bitmap indexes
  // them without looking for their ends.
  const char* const* rows;
  int32_t width, height;
  // Column first, then row, both counted from zero at the top left.
  int32_t hot[2];
};

const char* const HAND_POINT[21] = {
    "...00.........", "..0ff0........", "..0ff0........", "..0ff0........", "..0ff0........",
    "..0ff000......", "..0ff0ff000...", "..0ff0ff0ff00.", "000ff0ff0ff0f0", "0ff0fffffffff0",
    "0fffffffffffd0", ".0ffffffffffd0", ".0ffffffffffd0", "..0fffffffffd0", "..0ffffffffd0.",
    "...0fffffffd0.", "...0fffffffd0.", "....0ffffff0..", "....0aaaaaa0..", "....0aaaaaa0..",
    "....00000000..",
};
const char* const HAND_OPEN[18] = {
    "........00........", "....00.0ff000.....", "...0ff00ff0ff0....", "...0ff00ff0ff0.00.",
    "....0ff0ff0ff00ff0", "....0ff0ff0ff0fff0", "..00.0ffffffff0ff0", ".0ff00ffffffff0f0.",
    ".0fff0fffffffffd0.", "..0ffffffffffffd0.", "...0fffffffffffd0.", "...0ffffffffffd0..",
    "....0fffffffffd0..", ".....0ffffffffd0..", "......0fffffff0...", "......0fffffff0...",
    "......0aaaaaaa0...", "......000000000...",
};
const char* const HAND_CLOSED[14] = {
    "..............", "..............", "..............", "...00.00.00...", "..0ff0ff0ff00.",
    "..0ffffffff0f0", "...0fffffffff0", "..00ffffffffd0", ".0ff0fffffffd0", ".0fffffffffd0.",
    "..0ffffffffd0.", "...0fffffffd0.", "....0aaaaaa0..", "....00000000..",
};

// A null result means that the cursor has no bitmap and is drawn from the triangles of
// _pointer_shape instead.
const Bitmap* _pointer_bitmap(UI_Cursor cursor) {
  static const Bitmap point = {HAND_POINT, 14, 21, {3, 0}};
  static const Bitmap open = {HAND_OPEN, 18, 18, {10, 10}};
  static const Bitmap closed = {HAND_CLOSED, 14, 14, {7, 6}};
  switch (cursor) {
    case UI_Cursor::hand_point: return &point;
    case UI_Cursor::open_hand: return &open;
    case UI_Cursor::closed_hand: return &closed;
    default: return nullptr;
  }
}

// Blends each of the four 8-bit channels on its own. t must stay within 0 to 1, or a channel would
// spill into its neighbour. From 0 to 255 at level 10 of 15, the result is 170.
UI_Color _color_between(UI_Color a, UI_Color b, float t) {
  UI_Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float x = (float)(a >> shift & 0xffu), y = (float)(b >> shift & 0xffu);
    out |= (UI_Color)std::lround(x + (y - x) * t) << shift;
  }
  return out;
}

int _level(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Characters that are no hexadecimal digit, such as ".", give -1, which _bitmap leaves undrawn.
  return -1;
}

// Each run of equal cells in a row is one rectangle, grown by 0.35 on every
// side so that neighbouring runs overlap without seams.
void _bitmap(const Overlay& o, const Bitmap& b, Point at, UI_Color outline, UI_Color fill) {
  constexpr float GROW = 0.35f;
  // The added half puts the centre of the hot cell on the point, not its corner. With hot column 3
  // and the pointer at x = 100, left is 96.5, so that cell covers 99.5 to 100.5.
  float left = at.x - ((float)b.hot[0] + 0.5f), top = at.y - ((float)b.hot[1] + 0.5f);
  for (int32_t y = 0; y < b.height; y++) {
    const char* row = b.rows[y];
    for (int32_t x = 0; x < b.width;) {
      // The first row of HAND_POINT splits into runs of 3, 2 and 9 cells, of which only the middle
      // one is drawn.
      int32_t end = x + 1;
      while (end < b.width && row[end] == row[x]) end++;
      int level = _level(row[x]);
      if (level >= 0) {
        UI_Free_Shape* s = ui_free_shape_add(o.ui, o.layer, UI_Command_Tag::rect);
        if (!s) return;
        s->position[0] = {UI_Position_Type::pixel_offset, left + (float)x - GROW, true};
        s->position[1] = {UI_Position_Type::pixel_offset, top + (float)y - GROW, true};
        // The growth counts on both sides, so a run of 2 cells is 2.7 units wide and begins 0.35
        // before its first cell.
        s->size[0] = {UI_Size_Type::pixels, (float)(end - x) + 2 * GROW, 0, 0, true};
        s->size[1] = {UI_Size_Type::pixels, 1 + 2 * GROW, 0, 0, true};
        auto* rect = (UI_Command_Rect*)s->variant.record;
        rect->rect.center_position[0] = rect->rect.center_position[1] = 0.5f;
        rect->rect.half_size[0] = rect->rect.half_size[1] = 1;
        rect->color = _color_between(outline, fill, (float)level / 15);
      }
      x = end;
    }
  }
}

// Builds the shape around (0, 0), the spot that the pointer marks, so the caller only has to add
// the position. The hidden cursor gives an empty list and so draws nothing; a cursor without a
// case of its own becomes the arrow.
Triangles _pointer_shape(UI_Cursor cursor) {
  Triangles t;
  auto rect = [&](float x0, float y0, float x1, float y1) {
    _add(&t, {x0, y0}, {x1, y0}, {x1, y1});
    _add(&t, {x0, y0}, {x1, y1}, {x0, y1});
  };
  switch (cursor) {
    case UI_Cursor::hidden: return t;
    case UI_Cursor::ibeam:
      rect(-0.8f, -9, 0.8f, 9);
      rect(-3.5f, -9.8f, 3.5f, -8.2f);
      rect(-3.5f, 8.2f, 3.5f, 9.8f);
      return t;
    case UI_Cursor::size_we: double_arrow(&t, 0); return t;
    case UI_Cursor::size_ns: double_arrow(&t, PI / 2); return t;
    case UI_Cursor::size_nwse: double_arrow(&t, PI / 4); return t;
    case UI_Cursor::size_nesw: double_arrow(&t, -PI / 4); return t;
    case UI_Cursor::move:
      double_arrow(&t, 0);
      double_arrow(&t, PI / 2);
      return t;
    case UI_Cursor::crosshair:
      rect(-10, -0.75f, 10, 0.75f);
      rect(-0.75f, -10, 0.75f, 10);
      return t;
    default: break;
  }
  // The arrow, tip at the point.
  const float w = 14, h = 23;
  // Three x, y pairs a row, as fractions of the width and height: 0.364, 0.667 is about (5.1,
  // 15.3). The first three triangles form the head, the last two the tail.
  const float corners[5][6] = {{0, 0, 0, 0.889f, 0.364f, 0.667f},         {0, 0, 0.364f, 0.667f, 0.545f, 0.611f},
                               {0, 0, 0.545f, 0.611f, 1, 0.611f},         {0.364f, 0.667f, 0.636f, 1, 0.818f, 0.944f},
                               {0.364f, 0.667f, 0.818f, 0.944f, 0.545f, 0.611f}};
  for (const auto& c : corners) _add(&t, {c[0] * w, c[1] * h}, {c[2] * w, c[3] * h}, {c[4] * w, c[5] * h});
  return t;
}

// The result may point into the caller's buffer, which must therefore outlive the use of the
// label. Only the digit keys write to it; the other labels are fixed strings.
const char* _key_cap_label(Key key, char* buffer, size_t size) {
  switch (key) {
    case Key::shift: return "Shift";
    case Key::ctrl_or_cmd: return "Ctrl";
    case Key::alt_or_option: return "Alt";
    case Key::esc: return "Esc";
    case Key::tab: return "Tab";
    case Key::enter:
    case Key::num_enter: return "Enter";
    case Key::space: return "Space";
    case Key::backspace: return "Backspace";
    case Key::del: return "Del";
    case Key::mouse_scroll_up: return "Scroll up";
    case Key::mouse_scroll_down: return "Scroll down";
    default: break;
  }
  // Relies on the ten digit keys having consecutive values, so that the distance from d_0 is the
  // digit itself.
  if (key >= Key::d_0 && key <= Key::d_9) {
    std::snprintf(buffer, size, "%d", (int)key - (int)Key::d_0);
    return buffer;
  }
  return KEY_NAMES[(int)key];
}

}  // namespace

// Draws only with development commands on, while the script owns the input and its cursor is
// shown, and once a style exists. Later shapes are added after earlier ones: rings, then pointer,
// then keys. What it pushes on the UI stacks is popped before it returns.
void script_input_overlay(App_State* app) {
  const Script_Input_State* s = &app->script_input;
  if (!app->script_ctx.development_commands || !s->owned || !s->cursor || !app->ui_style) return;
  UI_Context* ui = &app->ui;
  const UI_Window* window = ui_window_find(ui, MAIN_WINDOW_UI_ID);
  // Written as "not above zero" so that a NaN size is turned away too.
  if (!window || !(window->size[0] > 0) || !(window->size[1] > 0)) return;
  const UI_Widget_Theme& th = *app->ui_style;
  // A window without a known scale counts as 1. At a scale of 2, a window 1600 pixels wide gives a
  // layer of 800 units.
  float scale = window->dpi_scale > 0 ? window->dpi_scale : 1.0f;
  ui_window_push(ui, MAIN_WINDOW_UI_ID, false, nullptr, nullptr, nullptr, nullptr);
  UI_Block* layer = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, 1),
                                    ui_size(UI_Size_Type::fraction_of_parent, 1), 0, UI_Layout_Direction::vertical, 0);
  layer->root_order = SCRIPT_INPUT_OVERLAY_ORDER;
  layer->layout.position[0] = layer->layout.position[1] = {UI_Position_Type::absolute, 0, false};
  Overlay o{ui, layer, {window->size[0] / scale, window->size[1] / scale}};
  // The low byte of both colours is forced to 255, whatever the theme holds there.
  const UI_Color fill = th.palette.color_text_0 | 0xffu;
  const UI_Color outline = th.background_shade | 0xffu;

  // Click rings, growing and fading.
  for (int32_t i = 0; i < s->click_count; i++) {
    const Script_Input_Click& c = s->clicks[i];
    // The age of the click as a fraction of its lifetime. At 0.5 the ring has a radius of 6 + 8 =
    // 14 and half its opacity; from 1 on, the clamp below keeps the opacity at zero.
    float t = (float)((app->wall_time - c.time) / SCRIPT_INPUT_CLICK_SECONDS);
    UI_Color color = ui_color_alpha_scaled(fill, std::clamp(1 - t, 0.0f, 1.0f));
    float r = 6 + 16 * t, cx = c.position[0] / scale, cy = c.position[1] / scale;
    constexpr int SEGMENTS = 32;
    // Each step covers 1/32 of the circle with a four-sided piece between the radii r - 1 and r +
    // 1, split into two triangles. This makes a band two units thick.
    for (int k = 0; k < SEGMENTS; k++) {
      float a0 = 2 * PI * k / SEGMENTS, a1 = 2 * PI * (k + 1) / SEGMENTS;
      Point i0 = {cx + (r - 1) * std::cos(a0), cy + (r - 1) * std::sin(a0)};
      Point i1 = {cx + (r - 1) * std::cos(a1), cy + (r - 1) * std::sin(a1)};
      Point o0 = {cx + (r + 1) * std::cos(a0), cy + (r + 1) * std::sin(a0)};
      Point o1 = {cx + (r + 1) * std::cos(a1), cy + (r + 1) * std::sin(a1)};
      _triangle(o, i0, o0, o1, color);
      _triangle(o, i0, o1, i1, color);
    }
  }

  // The pointer: a hand's own picture, or eight shifted copies of the shape
  // in the outline colour and then the fill.
  UI_Cursor cursor = ui->cursor_requested;
  const Bitmap* bitmap = _pointer_bitmap(cursor);
  // The list stays empty for a hand, so the loop over the shifts below adds nothing on top of the
  // bitmap.
  Triangles shape = bitmap ? Triangles() : _pointer_shape(cursor);
  Point at = {s->pointer[0] / scale, s->pointer[1] / scale};
  if (bitmap) _bitmap(o, *bitmap, at, outline, fill);
  // The diagonal shifts use 0.71, about half the square root of 2, so all eight copies lie about
  // 1.5 units away and the outline is even. The zero shift must stay last, because it is the one
  // drawn in the fill colour over the others.
  const Point shifts[9] = {{-0.71f, -0.71f}, {0, -1}, {0.71f, -0.71f}, {-1, 0}, {1, 0},
                           {-0.71f, 0.71f},  {0, 1},  {0.71f, 0.71f},  {0, 0}};
  for (int k = 0; k < 9; k++) {
    Point d = {at.x + shifts[k].x * OUTLINE_SHIFT, at.y + shifts[k].y * OUTLINE_SHIFT};
    for (size_t i = 0; i + 2 < shape.size(); i += 3) {
      _triangle(o, {d.x + shape[i].x, d.y + shape[i].y}, {d.x + shape[i + 1].x, d.y + shape[i + 1].y},
                {d.x + shape[i + 2].x, d.y + shape[i + 2].y}, k < 8 ? outline : fill);
    }
  }
  // The shapes above were given the layer directly. The blocks that follow go to the current
  // parent, so the layer has to be pushed first.
  ui_parent_push(ui, layer);

  // The row of pressed keys, centred on its point.
  if (s->key_cap_count > 0) {
    // A position of exactly (0, 0) stands for none chosen: the row then goes to the middle, 96
    // units above the bottom edge.
    bool placed = s->key_caps_at[0] != 0 || s->key_caps_at[1] != 0;
    float cx = placed ? s->key_caps_at[0] / scale : o.size[0] / 2;
    float top = placed ? s->key_caps_at[1] / scale : o.size[1] - 96;
    // The row is a box centred on cx that centres its children. Taking the larger distance to an
    // edge lets it reach across the whole layer: for a width of 800 and cx = 200, half is 600 and
    // the box runs from -400 to 800.
    float half = std::max(cx, o.size[0] - cx);
    UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 2 * half), ui_size(UI_Size_Type::children, 1),
                                    0, UI_Layout_Direction::horizontal, 0);
    row->layout.position[0] = {UI_Position_Type::absolute, cx - half, false};
    row->layout.position[1] = {UI_Position_Type::absolute, top, false};
    row->layout.align[0] = UI_Align::center;
    ui_parent_push(ui, row);
    float text_size = 1.6f * th.font_size_default;
    for (int32_t i = 0; i < s->key_cap_count; i++) {
      const Script_Input_Key_Cap& c = s->key_caps[i];
      // A release time of 0 marks a key still held, shown at full opacity. After release the cap
      // fades evenly to nothing over SCRIPT_INPUT_KEY_CAP_SECONDS.
      float alpha = c.release_time == 0
                        ? 1.0f
                        : std::clamp(1 - (float)((app->wall_time - c.release_time) / SCRIPT_INPUT_KEY_CAP_SECONDS), 0.0f,
                                     1.0f);
      // An empty block serves as the gap, and only between caps, so the row stays centred.
      if (i > 0) ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 8), ui_size(UI_Size_Type::pixels, 1), 0,
                                 UI_Layout_Direction::horizontal, 0);
      UI_Block* cap = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0,
                                      UI_Layout_Direction::horizontal, outline);
      for (UI_Half& r : cap->style.corner_roundness) r = 6;
      cap->layout.margin[0] = 14;
      cap->layout.margin[1] = 8;
      cap->opacity = alpha;
      ui_parent_push(ui, cap);
      char digits[8];
      const char* label = _key_cap_label(c.key, digits, sizeof digits);
      UI_Block* text = ui_text(ui, text_size, fill, label, (int64_t)std::strlen(label));
      text->font_index = th.fonts[(int)UI_Font_Style::regular_semibold];
      ui_parent_pop(ui);
    }
    ui_parent_pop(ui);
  }
  // The pops mirror the pushes in reverse: the layer first, then the window.
  ui_parent_pop(ui);
  ui_window_pop(ui);
}
