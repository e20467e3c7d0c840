// Tables: a header of sortable, resizable columns over a scroll view whose
// rows are virtualized, so only the visible rows are built.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

// Builds a table for one frame from the caller's UI_Table_State, which carries column order,
// widths, sorting, pinning and drags between frames. ui_table_scope handles input, emits the
// header and opens the body's scroll view. The caller may then ask ui_table_virtual_range which
// rows to build, and wraps each in ui_table_row_scope, one ui_table_cell per column and
// ui_table_row_end. ui_table_end closes the scroll view and lays the dividers over the header.
// Header and rows share the scroll and pin offsets computed in the scope call, which is what keeps
// them aligned.
UI_ID _g(const UI_Table_State* t) { return ui_id_scramble(t->id); }

// A caller can name the scroll view itself; 0 means the id is derived from the table's. Sizes,
// input and the scroll view must all use this same id.
UI_ID _body_id(const UI_Table_State* t) {
  return t->scrollview_id != 0 ? t->scrollview_id : ui_combine_id(_g(t), 3);
}

// Bounds the caller's count to the column array, so loops over it cannot run past the end.
int32_t _count(const UI_Table_State* t) { return std::clamp(t->column_count, 0, UI_TABLE_COLUMNS_MAX); }

}  // namespace

// Takes the column out and closes the gap by shifting those between: moving 0 to 2 turns A B C D
// into B C A D, and 3 to 1 gives A D B C. Indices out of range or equal change nothing.
void ui_table_move_column(UI_Table_State* t, int32_t from, int32_t to) {
  int32_t n = _count(t);
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  UI_Table_Column moved = t->columns[from];
  if (from < to) {
    // The source and target ranges overlap as soon as more than one column shifts, so memmove is
    // needed here rather than memcpy.
    std::memmove(&t->columns[from], &t->columns[from + 1], sizeof(UI_Table_Column) * (size_t)(to - from));
  } else {
    std::memmove(&t->columns[to + 1], &t->columns[to], sizeof(UI_Table_Column) * (size_t)(from - to));
  }
  t->columns[to] = moved;
}

// Each click steps the column through the three sort directions. A plain click makes it the only
// sort key; with shift the other keys stay and this one joins, changes direction or leaves. Fixed
// columns ignore clicks.
void ui_table_sort_click(UI_Table_State* t, int32_t index, bool shift) {
  int32_t n = _count(t);
  if (index < 0 || index >= n) return;
  UI_Table_Column& c = t->columns[index];
  if (c.fixed) return;
  auto next = (UI_Sort_Direction)(((int)c.sort_dir + 1) % 3);
  if (shift) {
    if (c.sort_dir == UI_Sort_Direction::none) {
      int8_t largest = 0;
      // A new key goes behind the existing ones: with orders 1 and 2 in use it gets 3. Unsorted
      // columns hold 0 and do not affect the maximum.
      for (int32_t i = 0; i < n; i++) largest = std::max(largest, t->columns[i].sort_order);
      c.sort_order = (int8_t)(largest + 1);
    } else if (next == UI_Sort_Direction::none) {
      int8_t dropped = c.sort_order;
      c.sort_order = 0;
      // Closes the gap left by the removed key: dropping order 1 from 1, 2, 3 leaves 1 and 2. The
      // column's own order is already 0, so it is not decremented.
      for (int32_t i = 0; i < n; i++) {
        if (t->columns[i].sort_order > dropped) t->columns[i].sort_order--;
      }
    }
    c.sort_dir = next;
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    if (i == index) continue;
    t->columns[i].sort_dir = UI_Sort_Direction::none;
    t->columns[i].sort_order = 0;
  }
  c.sort_dir = next;
  // As the only key it has order 1, which a later shift click builds on.
  c.sort_order = next == UI_Sort_Direction::none ? 0 : 1;
}

// Writes the positions of the sorted columns, highest priority first, and returns how many;
// entries beyond that are left untouched. These are indices into the current column order, not
// column ids, so they go stale when a column moves.
int32_t ui_table_sort_specs(const UI_Table_State* t, int32_t out[UI_TABLE_COLUMNS_MAX]) {
  int32_t n = _count(t), k = 0;
  for (int32_t i = 0; i < n; i++) {
    if (t->columns[i].sort_dir != UI_Sort_Direction::none) out[k++] = i;
  }
  // A stable sort keeps columns with equal order in their left-to-right sequence.
  std::stable_sort(out, out + k, [t](int32_t a, int32_t b) { return t->columns[a].sort_order < t->columns[b].sort_order; });
  return k;
}

// Settles all shared state before any block is emitted: pinning, widths, scroll offset, then
// drags. The header, rows and dividers built later only read the results. The body's scroll view
// is still open on return, so ui_table_end must follow.
void ui_table_scope(UI_Widgets* w, UI_Table_State* t, const char* const* labels, int32_t label_count,
                    UI_Source_Location location) {
  UI_Context* ui = w->ui;
  const UI_Widget_Theme& th = w->theme;
  t->column_count = _count(t);
  int32_t n = t->column_count;
  // The pin click was recorded while the last header was being built. Applying it here gives the
  // header and rows of one frame the same pinned count.
  bool pin_toggled = t->pin_clicked;
  if (pin_toggled) t->pinned_count = t->pinned_count == 0 ? 1 : 0;
  t->pin_clicked = false;
  // Limits the count to the columns present, since it serves as a column index bound below and in
  // ui_table_cell.
  t->pinned_count = std::clamp<int64_t>(t->pinned_count, 0, n);

  UI_ID body = _body_id(t);
  float viewport[2], content[2];
  ui_scroll_sizes(w, body, viewport, content);
  t->total_width = 0;
  t->pinned_width = 0;
  for (int32_t i = 0; i < n; i++) {
    UI_Table_Column& c = t->columns[i];
    if (!(c.width >= UI_TABLE_COLUMN_MIN_WIDTH)) c.width = UI_TABLE_COLUMN_MIN_WIDTH;  // also NaN
    // The upper limit also turns an infinite width into a finite one, so the sums stay usable.
    c.width = std::min(c.width, 1e6f);
    t->total_width += c.width;
    if (i < t->pinned_count) t->pinned_width += c.width;
  }
  // Rows are at least as wide as the viewport: columns totalling 500 in a viewport of 800 still
  // give rows of 800, so backgrounds and separators reach the edge.
  t->row_width = std::max(t->total_width, viewport[0]);

  auto* s = (UI_Scroll_View_State*)ui_memory_get(w, body, sizeof(UI_Scroll_View_State));
  // Input runs before the header is built, so the header moves with the same offset as the body.
  // This uses the wheel and easing settings stored by an earlier ui_scrollview_begin; the one
  // below refreshes them and sees that input is already done.
  if (!s->processed) ui_scrollbar_thumb(w, body, s, viewport, content);
  bool scrolled = s->offset[0] != t->last_scroll_offset[0] || s->offset[1] != t->last_scroll_offset[1];
  t->last_scroll_offset[0] = s->offset[0];
  t->last_scroll_offset[1] = s->offset[1];
  t->scroll_x = std::nearbyint(s->offset[0]);
  // Pinned cells are shifted by the scroll amount to cancel the row's movement. If they would fill
  // the whole viewport this is turned off, as the other columns could then never be scrolled into
  // view.
  t->pinned_offset = t->pinned_width < viewport[0] ? t->scroll_x : 0;
  t->header_height = th.hairline + th.line_height;
  bool divider_held = false;
  for (int32_t i = 0; i < n; i++) divider_held |= ui_held(ui, ui_table_divider_id(t->id, t->columns[i].id));
  // Cell positions animate so that columns glide after a reorder. While scrolling, toggling the
  // pin or resizing the value is zero, because a lag there would pull cells away from their place.
  t->position_anim_speed = (scrolled || pin_toggled || divider_held) ? 0.0f : th.animation_half_lives[1];

  // Column reordering, on last frame's header spans.
  float header_pos[2], header_size[2];
  ui_block_logical_rect(ui, ui_table_header_row_id(t->id), header_pos, header_size);
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  if (t->drag_active) {
    if (!ui->mouse_buttons.left_down) {
      // The move happens on release, before the header is built, so this frame already shows the
      // new order. Without a valid drop column the drag ends with no change.
      if (t->drag_moved && t->drop_index >= 0) ui_table_move_column(t, (int32_t)t->drag_index, (int32_t)t->drop_index);
      t->drag_active = false;
      t->drag_moved = false;
      t->drop_index = -1;
    } else {
      float dx = mouse[0] - t->drag_start_mouse[0], dy = mouse[1] - t->drag_start_mouse[1];
      // A press becomes a drag only beyond 10 units of travel: 6 across and 8 down is exactly 100
      // and does not count, 7 and 8 does. Once set it holds, even if the mouse returns.
      if (dx * dx + dy * dy > 100) t->drag_moved = true;
      t->drop_index = -1;
      if (t->drag_moved) {
        // Walks the column spans from the header's left edge, moved by the scroll. Every column
        // advances x, even those that cannot take the drop, or the later spans would be off.
        float x = header_pos[0] - t->scroll_x;
        for (int32_t i = 0; i < n; i++) {
          const UI_Table_Column& c = t->columns[i];
          // Pinned and fixed columns keep their place, and dropping a column on itself selects
          // nothing.
          bool candidate = i >= t->pinned_count && !c.fixed && i != t->drag_index;
          if (candidate && mouse[0] >= x && mouse[0] < x + c.width) t->drop_index = i;
          x += c.width;
        }
      }
    }
  }
  // Starts behind the pinned columns, so those cannot be dragged. The loop condition ends the
  // search once a drag has begun.
  for (int32_t i = (int32_t)t->pinned_count; i < n && !t->drag_active; i++) {
    if (t->columns[i].fixed || !ui_pressed(ui, ui_table_header_cell_id(t->id, t->columns[i].id))) continue;
    t->drag_active = true;
    t->drag_moved = false;
    t->drag_index = i;
    t->drop_index = -1;
    t->drag_start_mouse[0] = mouse[0];
    t->drag_start_mouse[1] = mouse[1];
  }
  // A press that has not travelled far enough is not yet a drag, so nothing is highlighted and no
  // ghost appears.
  bool dragging = t->drag_active && t->drag_moved;
  if (dragging) t->position_anim_speed = 0.0f;

  int32_t sorted_count = 0;
  for (int32_t i = 0; i < n; i++) sorted_count += t->columns[i].sort_dir != UI_Sort_Direction::none;

  // Header row.
  UI_ID header_id = ui_table_header_row_id(t->id);
  UI_Block* header = ui_widget_block(ui, header_id, ui_size(UI_Size_Type::fill, 1),
                                     ui_size(UI_Size_Type::pixels, t->header_height), ui_block_clip_children,
                                     UI_Layout_Direction::horizontal, th.palette.color_background_0, location);
  ui_parent_push(ui, header);
  UI_Block* shifted = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, t->row_width), ui_size(UI_Size_Type::fill, 1),
                                      0, UI_Layout_Direction::horizontal, 0, location);
  // The header is not inside the scroll view, so it follows the body by this shift.
  shifted->layout.position_offset[0] = -t->scroll_x;
  ui_parent_push(ui, shifted);
  bool area_open = false;
  for (int32_t i = 0; i < n; i++) {
    UI_Table_Column& c = t->columns[i];
    bool pinned = i < t->pinned_count;
    if (!pinned && !area_open) {
      // One clipping area holds all the unpinned header cells, so they disappear at the pinned
      // edge instead of sliding over the pinned cells. It opens at the first unpinned column and
      // stays closed when every column is pinned.
      UI_Block* area = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, t->row_width - t->pinned_width),
                                       ui_size(UI_Size_Type::fill, 1), ui_block_clip_children,
                                       UI_Layout_Direction::horizontal, 0, location);
      area->layout.position_offset[0] = t->pinned_offset;
      ui_parent_push(ui, area);
      area_open = true;
    }
    // The id comes from the column's id, not its position, so the block's identity stays with a
    // column that moves.
    UI_ID cell_id = ui_table_header_cell_id(t->id, c.id);
    if (ui_clicked(ui, cell_id) && !c.fixed && !dragging) ui_table_sort_click(t, i, w->input.shift);
    // Without the hit-test flag a fixed column's header offers nothing to press.
    uint32_t flags = ui_block_clip_children | (c.fixed ? 0u : (uint32_t)ui_block_hittest);
    UI_Color fill = ui_hovered(ui, cell_id) ? th.background_tints[1] : 0;
    if (dragging && i == t->drag_index) fill = ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.3f);
    if (dragging && i == t->drop_index) fill = ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.35f);
    UI_Block* cell = ui_widget_block(ui, cell_id, ui_size(UI_Size_Type::pixels, c.width), ui_size(UI_Size_Type::fill, 1),
                                     flags, UI_Layout_Direction::horizontal, fill, location);
    // With a scroll of 120 and pinning in effect, a pinned cell gets -120 + 120 and stands still.
    // An unpinned one gets -120 from the row, +120 from its area and -120 here, so it scrolls by
    // 120 while the area's clip edge stays put.
    cell->layout.position_offset[0] = pinned ? t->pinned_offset : -t->pinned_offset;
    cell->layout.align[1] = UI_Align::center;
    cell->style.animation_flags = ui_animate_position | ui_animate_color;
    cell->style.animation_alphas[ui_alpha_position] = t->position_anim_speed;
    cell->style.animation_alphas[ui_alpha_color] = th.animation_half_lives[2];
    ui_parent_push(ui, cell);
    // The column id doubles as the index into the labels; an id out of range or a null label
    // leaves the cell without text.
    if (labels && c.id >= 0 && c.id < label_count && labels[c.id]) {
      UI_Block* label = ui_text(ui, th.font_size_default, th.palette.color_text_0, labels[c.id],
                                (int64_t)std::strlen(labels[c.id]), location);
      label->font_index = th.fonts[(int)UI_Font_Style::regular_semibold];
    }
    if (i == 0) {
      bool pinned_now = t->pinned_count > 0;
      // The checkbox works on a copy, because changing the pinned count now would make the rows
      // disagree with the header already built.
      bool shown = pinned_now;
      const char* hint = pinned_now ? UI_TR_NOOP("Unpin column") : UI_TR_NOOP("Pin column");
      if (ui->text_hook) hint = ui->text_hook(hint);
      if (ui_checkbox_icon(w, UI_Icon::pin_off, UI_Icon::pin_on, ui_combine_id(cell_id, 1), &shown, false, hint,
                           th.font_size_default)) {
        t->pin_clicked = true;  // applied at the next frame's start
      }
    }
    if (c.sort_dir != UI_Sort_Direction::none) {
      float side = 0.7f * th.font_size_default;
      ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 2 * th.hairline), ui_size(UI_Size_Type::pixels, 1), 0,
                      UI_Layout_Direction::horizontal, 0);
      // The direction triangle's square; its shape is drawn with the free shapes.
      UI_Block* arrow = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, side), ui_size(UI_Size_Type::pixels, side), 0,
                                        UI_Layout_Direction::horizontal, 0);
      arrow->style.colors[(int)UI_Color_Type::text] = th.palette.color_text_0;
      // The number only matters when several keys compete, so a single sorted column shows just
      // its direction.
      if (sorted_count > 1) {
        char order[8];
        int length = std::snprintf(order, sizeof(order), "%d", (int)c.sort_order);
        UI_Block* text = ui_text(ui, 0.85f * th.font_size_default, th.text_dimmed[2], order, length, location);
        text->font_index = th.fonts[(int)UI_Font_Style::mono];
      }
    }
    ui_parent_pop(ui);
  }
  // Closes the unpinned area only if the loop opened it; an extra pop would upset the caller's
  // parents.
  if (area_open) ui_parent_pop(ui);
  ui_parent_pop(ui);  // shifted
  ui_parent_pop(ui);  // header

  // The dragged column's ghost follows the mouse.
  if (dragging && t->drag_index >= 0 && t->drag_index < n) {
    const UI_Table_Column& c = t->columns[t->drag_index];
    UI_Block* ghost = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, c.width),
                                      ui_size(UI_Size_Type::pixels, t->header_height), 0, UI_Layout_Direction::horizontal,
                                      ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.17f), location);
    ghost->root_order = 4;
    // Centred on the mouse in both directions. The column itself stays in the header, highlighted,
    // until the drop.
    ghost->layout.position[0] = {UI_Position_Type::absolute, mouse[0] - c.width / 2, false};
    ghost->layout.position[1] = {UI_Position_Type::absolute, mouse[1] - t->header_height / 2, false};
    ghost->layout.align[0] = ghost->layout.align[1] = UI_Align::center;
    ghost->style.colors[(int)UI_Color_Type::frame] = ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.8f);
    ghost->style.frame_thickness = 1;
    for (UI_Half& r : ghost->style.corner_roundness) r = th.corner_roundness_default;
    if (labels && c.id >= 0 && c.id < label_count && labels[c.id]) {
      ui_parent_push(ui, ghost);
      UI_Block* label = ui_text(ui, th.font_size_default, th.palette.color_text_0, labels[c.id],
                                (int64_t)std::strlen(labels[c.id]), location);
      label->font_index = th.fonts[(int)UI_Font_Style::regular_semibold];
      ui_parent_pop(ui);
    }
  }

  // No offset pointers are passed, so the scroll view keeps the position computed above instead of
  // having it overwritten.
  UI_Scroll_View_Args args = {};
  args.size[0] = ui_size(UI_Size_Type::fill, 1);
  args.size[1] = ui_size(UI_Size_Type::fill, 1);
  args.axis_enabled[0] = args.axis_enabled[1] = true;
  args.direction = UI_Layout_Direction::vertical;
  args.wheel = true;
  args.smooth = 1;
  args.wheel_step = th.line_height * 3;
  args.smoothing = 0.04f;
  args.options = ui_scroll_handle_input_now;
  ui_scrollview_begin(w, body, args, location);
  // Resets what the row and range calls fill in. If ui_table_virtual_range is never called, both
  // virtual numbers stay 0 and ui_table_end adds no space below the rows.
  t->cell_index = 0;
  t->cell_open = false;
  t->scroll_area_open = false;
  t->virtual_end = 0;
  t->virtual_count = 0;
}

// Returns the half-open range of rows to build and emits a spacer in place of those above it. Call
// it after ui_table_scope, which records the scroll offset, and before the first row, or the
// spacer would land below it. The row height must already be set.
UI_Table_Range ui_table_virtual_range(UI_Widgets* w, UI_Table_State* t, int64_t row_count) {
  UI_Table_Range r = {0, 0};
  int64_t n = std::max<int64_t>(row_count, 0);
  t->virtual_count = n;
  t->virtual_end = 0;
  float viewport[2], content[2];
  ui_scroll_sizes(w, _body_id(t), viewport, content);
  float h = t->row_height;
  // A row height of 0 (or NaN) would make every index infinite: nothing to build.
  if (!(h > 0) || !std::isfinite(h)) {
    t->virtual_count = 0;
    return r;
  }
  // An offset of 250 with rows of 24 starts at row 10. Clamping as a double comes before the
  // integer conversion, so a very large quotient cannot overflow it.
  double first = std::trunc((double)t->last_scroll_offset[1] / h);
  first = std::clamp(first, 0.0, (double)n);
  // A viewport of 400 shows up to 17 rows of 24; one more covers the row cut off at the top, so
  // the range ends at 10 + 18 = 28. With no viewport size yet, this still yields one row.
  double visible = std::ceil((double)std::max(viewport[1], 0.0f) / h) + 1;
  double end = std::min(std::max(first, first + visible), (double)n);
  r.first = (int64_t)first;
  r.end = (int64_t)end;
  t->virtual_end = r.end;
  // The skipped rows keep their height, here 10 * 24 = 240, so the visible ones appear at their
  // true scroll position.
  if (r.first > 0) {
    ui_widget_block(w->ui, 0, ui_size(UI_Size_Type::pixels, t->row_width),
                    ui_size(UI_Size_Type::pixels, (float)((double)r.first * h)), 0, UI_Layout_Direction::horizontal, 0);
  }
  return r;
}

// Opens a row and restarts the cell cursor; ui_table_row_end must close it. The height must match
// the one the virtual range used, or the spacers and rows would not add up.
void ui_table_row_scope(UI_Widgets* w, UI_Table_State* t, UI_ID row, UI_Color background) {
  UI_Context* ui = w->ui;
  UI_Block* b = ui_widget_block(ui, ui_table_row_block_id(row), ui_size(UI_Size_Type::pixels, t->row_width),
                                ui_size(UI_Size_Type::pixels, std::max(t->row_height, 0.0f)), ui_block_hittest,
                                UI_Layout_Direction::horizontal, background);
  b->style.animation_flags = ui_animate_color;
  b->style.animation_alphas[ui_alpha_color] = w->theme.animation_half_lives[2];
  ui_parent_push(ui, b);
  // Kept for ui_table_cell, which derives the area's id from this block; cleared when the row
  // ends.
  t->row_block = b;
  t->row_id = row;
  t->cell_index = 0;
  t->cell_open = false;
  t->scroll_area_open = false;
}

// Moves on to the next column: closes the open cell, if there is one, and leaves the new one as
// the current parent. What the caller builds next goes into it, so call this before each cell's
// content.
void ui_table_cell(UI_Widgets* w, UI_Table_State* t, UI_Source_Location location) {
  UI_Context* ui = w->ui;
  if (t->cell_open) {
    ui_parent_pop(ui);
    t->cell_open = false;
  }
  if (t->cell_index >= _count(t)) return;  // more cells than columns: nothing to open
  // Reaching the first unpinned column opens the same kind of clipping area as in the header. With
  // nothing pinned this happens at the first cell; with all columns pinned the count check above
  // returns first.
  if (t->cell_index == t->pinned_count && !t->scroll_area_open) {
    UI_ID r = t->row_block ? t->row_block->id : 0;
    // Mixes the row's id into the area's, so that areas of different rows get ids of their own.
    UI_ID area_id = (UI_ID)((uint32_t)ui_id_scramble(r) ^ 0x746ea16du);
    UI_Block* area = ui_widget_block(ui, area_id, ui_size(UI_Size_Type::pixels, t->row_width - t->pinned_width),
                                     ui_size(UI_Size_Type::fill, 1), ui_block_clip_children,
                                     UI_Layout_Direction::horizontal, 0, location);
    area->layout.position_offset[0] = t->pinned_offset;
    ui_parent_push(ui, area);
    t->scroll_area_open = true;
  }
  const UI_Table_Column& c = t->columns[t->cell_index];
  bool pinned = t->cell_index < t->pinned_count;
  UI_Block* cell = ui_widget_block(ui, ui_table_cell_id(t->row_id, c.id), ui_size(UI_Size_Type::pixels, c.width),
                                   ui_size(UI_Size_Type::fill, 1), ui_block_clip_children,
                                   UI_Layout_Direction::horizontal, 0, location);
  cell->layout.align[1] = UI_Align::center;
  // Must use the same offsets as the header cells, or the columns would drift from their titles
  // while scrolling.
  cell->layout.position_offset[0] = pinned ? t->pinned_offset : -t->pinned_offset;
  cell->style.animation_flags = ui_animate_position;
  cell->style.animation_alphas[ui_alpha_position] = t->position_anim_speed;
  ui_parent_push(ui, cell);
  t->cell_open = true;
  t->cell_index++;
}

// Pops the cell, then the unpinned area, then the row, the reverse of how they were opened. It
// also works for a row that received fewer cells than there are columns, or none.
void ui_table_row_end(UI_Widgets* w, UI_Table_State* t) {
  UI_Context* ui = w->ui;
  if (t->cell_open) ui_parent_pop(ui);
  if (t->scroll_area_open) ui_parent_pop(ui);
  t->cell_open = false;
  t->scroll_area_open = false;
  // Added while the row is still the parent, but after its areas are closed, so it spans pinned
  // and unpinned columns alike. In a row of 24 it covers 23 to 25, straddling the border to the
  // next row.
  UI_Block* sep = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, t->row_width), ui_size(UI_Size_Type::pixels, 2), 0,
                                  UI_Layout_Direction::horizontal, w->theme.background_shade);
  sep->layout.position[0] = {UI_Position_Type::pixel_offset, 0, false};
  sep->layout.position[1] = {UI_Position_Type::pixel_offset, t->row_height - 1, false};
  ui_parent_pop(ui);
  t->row_block = nullptr;
}

// Must come after the last row has ended, because it adds to the scroll content and then closes
// the view that ui_table_scope opened.
void ui_table_end(UI_Widgets* w, UI_Table_State* t) {
  UI_Context* ui = w->ui;
  const UI_Widget_Theme& th = w->theme;
  if (t->virtual_count > t->virtual_end && t->row_height > 0) {
    // Stands in for the rows below the range: with 1000 rows of 24 and an end of 28 it is 972 * 24
    // = 23328 high. The content height thus stays the same wherever the view is scrolled, and so
    // does the bar's range.
    double rest = (double)(t->virtual_count - t->virtual_end) * t->row_height;
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, t->row_width), ui_size(UI_Size_Type::pixels, (float)rest), 0,
                    UI_Layout_Direction::horizontal, 0);
  }
  ui_scrollview_end(w);

  // Dividers and their resize handles, over the header.
  float hp[2], hs[2];
  // The header rectangle comes from the layout by id; before one exists it is zero and the layer
  // has no size.
  ui_block_logical_rect(ui, ui_table_header_row_id(t->id), hp, hs);
  UI_Block* layer = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, hs[0]), ui_size(UI_Size_Type::pixels, hs[1]), 0,
                                    UI_Layout_Direction::horizontal, 0);
  layer->root_order = 1;
  layer->layout.position[0] = {UI_Position_Type::absolute, hp[0], false};
  layer->layout.position[1] = {UI_Position_Type::absolute, hp[1], false};
  ui_parent_push(ui, layer);
  float mouse_x = ui_mouse_logical(ui, 0);
  float edge = 0;
  int32_t n = _count(t);
  if (t->drag_active && t->drag_moved && t->drop_index >= 0 && t->drop_index < n) {
    // Repeats the header's scroll shift and adds the widths before the drop column, so the marker
    // sits over that column.
    float x = -t->scroll_x;
    for (int64_t i = 0; i < t->drop_index; i++) x += t->columns[i].width;
    UI_Block* marker = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, t->columns[t->drop_index].width),
                                       ui_size(UI_Size_Type::fill, 1), 0, UI_Layout_Direction::horizontal,
                                       ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.12f));
    marker->layout.position[0] = {UI_Position_Type::pixel_offset, x, false};
    marker->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
  }
  for (int32_t i = 0; i < n; i++) {
    UI_Table_Column& c = t->columns[i];
    edge += c.width;
    bool pinned = i < t->pinned_count;
    // Widths of 100 and 150 with a scroll of 60 and nothing pinned put the dividers at 40 and 190.
    // A pinned column's edge does not scroll. Dividers outside the header are skipped, along with
    // their input.
    float x = pinned ? edge : edge - t->scroll_x;
    if (x < 0 || x > hs[0]) continue;
    UI_ID divider = ui_table_divider_id(t->id, c.id);
    // Hovering counts only with the button up, so dragging something else across a divider does
    // not light it.
    bool active = !c.fixed && (ui_held(ui, divider) || (ui_hovered(ui, divider) && !ui->mouse_buttons.left_down));
    UI_Color color = active ? th.text_dimmed[2]
                            : (i + 1 == t->pinned_count ? th.background_tints[1] : th.background_shade);
    UI_Block* line = ui_widget_block(ui, ui_combine_id(divider, 1), ui_size(UI_Size_Type::pixels, 1),
                                     ui_size(UI_Size_Type::fill, 1), 0, UI_Layout_Direction::horizontal, color);
    line->layout.position[0] = {UI_Position_Type::pixel_offset, x - 1, false};
    line->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
    if (c.fixed) continue;
    if (ui_pressed(ui, divider)) {
      t->div_drag_start_mouse = mouse_x;
      t->div_drag_start_value = c.width;
    }
    if (ui_held(ui, divider)) {
      // Computed from the width and mouse position at the press, not added up frame by frame: from
      // 200, moving 500 to 530 gives 230. A drag past the minimum therefore grows again only once
      // the mouse is back at the edge. This frame's cells are already built, so they take the new
      // width next frame.
      c.width = std::max(t->div_drag_start_value + mouse_x - t->div_drag_start_mouse, UI_TABLE_COLUMN_MIN_WIDTH);
    }
    if (ui_held(ui, divider) || ui_hovered(ui, divider)) ui_request_cursor(ui, UI_Cursor::size_we);
    // The hit area is centred on the edge and carries the divider's id, while the visible line has
    // a derived one.
    UI_Block* handle = ui_widget_block(ui, divider, ui_size(UI_Size_Type::pixels, th.divider_handle_width),
                                       ui_size(UI_Size_Type::fill, 1), ui_block_hittest, UI_Layout_Direction::horizontal, 0);
    handle->layout.position[0] = {UI_Position_Type::pixel_offset, x - th.divider_handle_width / 2, false};
    handle->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
  }
  ui_parent_pop(ui);
}
