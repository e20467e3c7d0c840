// The toolkit's frame without drawing: frame_begin with hover, the build of
// a table of blocks, and frame_end's layout; and a frame of the table
// widget, where 100,000 rows should cost about what 100 rows cost.

#include <benchmark/benchmark.h>

#include "lib/ui/ui.h"
#include "lib/ui/widgets/widgets.h"

namespace {

UI_Size _size(UI_Size_Type type, float value) { return {type, value, 0, 0, false}; }

UI_Block_Layout _layout(UI_Size x, UI_Size y, UI_Layout_Direction direction, uint32_t flags) {
  UI_Block_Layout l = {};
  l.size[0] = x;
  l.size[1] = y;
  l.layout_direction = direction;
  l.flags = flags;
  l.margin[0] = l.margin[1] = 2;
  return l;
}

// `rows` rows of five cells (a label-sized block with a child each), as a
// table of labels, buttons, fields, checkboxes and sliders would build.
void _build(UI_Context* ui, int rows) {
  float size[2] = {1920, 1080};
  ui_window_push(ui, 1, false, nullptr, size, nullptr, nullptr);
  UI_Block* table = ui_block(ui, _layout(_size(UI_Size_Type::fill, 0), _size(UI_Size_Type::children, 0), UI_Layout_Direction::vertical, 0),
                             UI_Block_Style{});
  table->id = 2;
  ui_parent_push(ui, table);
  for (int r = 0; r < rows; r++) {
    UI_Block* row = ui_block(ui, _layout(_size(UI_Size_Type::fill, 0), _size(UI_Size_Type::pixels, 20), UI_Layout_Direction::horizontal, 0),
                             UI_Block_Style{});
    ui_parent_push(ui, row);
    for (int c = 0; c < 5; c++) {
      UI_Block* cell = ui_block(ui, _layout(_size(UI_Size_Type::fraction_of_parent, 0.2f), _size(UI_Size_Type::fill, 0),
                                            UI_Layout_Direction::horizontal, ui_block_hittest),
                                UI_Block_Style{});
      cell->id = ui_id_mix((uint32_t)(r * 5 + c + 1), 1);
      ui_parent_push(ui, cell);
      ui_block(ui, _layout(_size(UI_Size_Type::pixels, 30), _size(UI_Size_Type::fill, 0), UI_Layout_Direction::horizontal, 0),
               UI_Block_Style{});
      ui_parent_pop(ui);
    }
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);
  ui_window_pop(ui);
}

void BM_UI_Frame(benchmark::State& state) {
  UI_Context ui{};
  ui_init(&ui);
  int rows = (int)state.range(0);
  for (int i = 0; i < 3; i++) {  // the window exists and has a system window
    ui_frame_begin(&ui, 7, {});
    _build(&ui, rows);
    ui_frame_end(&ui, true, 1.0 / 60);
    ui.windows[0].platform_handle = 7;
    ui.windows[0].size[0] = 1920;
    ui.windows[0].size[1] = 1080;
    ui.windows[0].mouse_client[0] = 500;
    ui.windows[0].mouse_client[1] = 300;
  }
  for (auto _ : state) {
    ui_frame_begin(&ui, 7, {});
    _build(&ui, rows);
    ui_frame_end(&ui, true, 1.0 / 60);
  }
  state.counters["blocks"] = (double)ui.blocks_previous.count;
  ui_fini(&ui);
}
BENCHMARK(BM_UI_Frame)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

// --- The table widget ---
struct Table_Bench {
  UI_Context ui{};
  UI_Widgets w{};
  UI_Table_State t{};

  Table_Bench() {
    ui_init(&ui);
    UI_Theme_Palette p = {};
    p.contrast = 1;
    p.text_contrast = 1;
    ui_widgets_init(&w, &ui, ui_widget_theme_make(p));
    t.id = 4242;
    t.scrollview_id = 5151;
    t.row_height = 20;
    t.column_count = 4;
    for (int32_t i = 0; i < 4; i++) t.columns[i] = {i, 120, false, UI_Sort_Direction::none, 0};
  }
  ~Table_Bench() {
    ui_widgets_fini(&w);
    ui_fini(&ui);
  }

  void frame(int64_t rows) {
    for (int32_t i = 0; i < ui.window_count; i++) {
      UI_Window& win = ui.windows[i];
      win.platform_handle = 1;
      win.size[0] = 800;
      win.size[1] = 600;
      win.dpi_scale = 1;
      win.backing_factor = 1;
    }
    ui_frame_begin(&ui, 1, UI_Mouse_Buttons{});
    float size[2] = {800, 600};
    ui_window_push(&ui, 1, false, nullptr, size, nullptr, nullptr);
    ui_table_scope(&w, &t, nullptr, 0);
    UI_Table_Range r = ui_table_virtual_range(&w, &t, rows);
    for (int64_t i = r.first; i < r.end; i++) {
      ui_table_row_scope(&w, &t, (UI_ID)(i + 1), 0);
      for (int32_t c = 0; c < t.column_count; c++) ui_table_cell(&w, &t);
      ui_table_row_end(&w, &t);
    }
    ui_table_end(&w, &t);
    ui_window_pop(&ui);
    ui_frame_end(&ui, false, 1.0 / 60);
  }
};

void BM_Table(benchmark::State& state) {
  Table_Bench b;
  int64_t rows = state.range(0);
  for (int i = 0; i < 3; i++) b.frame(rows);  // settle last frame's sizes
  // Scroll to the middle so the large table skips rows above and below.
  auto* s = (UI_Scroll_View_State*)ui_memory_get(&b.w, b.t.scrollview_id, sizeof(UI_Scroll_View_State));
  float middle = (float)(rows / 2) * b.t.row_height;
  for (auto _ : state) {
    s->offset[1] = s->target[1] = middle;
    b.frame(rows);
  }
}
BENCHMARK(BM_Table)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
