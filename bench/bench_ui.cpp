// The toolkit's frame without drawing: frame_begin with hover, the build of
// a table of blocks, and frame_end's layout.

#include <benchmark/benchmark.h>

#include "lib/ui/ui.h"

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

}  // namespace
