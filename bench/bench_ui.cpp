// The toolkit's frame without drawing: frame_begin with hover, the build of
// a table of blocks, and frame_end's layout; a frame of 2,000 real widgets
// with their text and drawing, and the heap allocations a steady frame
// makes; and a frame of the table widget, where 100,000 rows should cost
// about what 100 rows cost.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/ui/ui.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"
#include "tests/ui_widget_fixture.h"

// Every heap allocation of the process, counted so a steady frame can show
// it makes none. GCC takes these replacements' malloc and free for a
// mismatched pair wherever it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<int64_t> g_allocations{0};

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();  // a benchmark out of memory has nothing to report
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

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


// 400 rows of a label, a button, a text field, a checkbox and a slider in a
// 1920 x 1080 window, drawn: frame_begin, the build and frame_end.
void BM_WidgetFrame(benchmark::State& state) {
  auto f = std::make_unique<UI_Widget_Fixture>();
  if (!f->font_loaded) return state.SkipWithError("DejaVu Sans is missing");
  f->h.fake(UI_Widget_Fixture::WINDOW)->width = 1920;
  f->h.fake(UI_Widget_Fixture::WINDOW)->height = 1080;
  constexpr int32_t ROWS = 400;
  std::vector<UI_Text_Edit_Context> fields(ROWS);
  std::vector<std::string> values(ROWS);
  std::vector<std::string> labels(ROWS);
  bool checks[ROWS] = {};
  float sliders[ROWS] = {};
  for (int32_t r = 0; r < ROWS; r++) {
    labels[(size_t)r] = "Row " + std::to_string(r);
    values[(size_t)r] = "value " + std::to_string(r);
    sliders[r] = (float)(r % 100);
  }
  UI_Block_Layout row_layout = _layout(_size(UI_Size_Type::fill, 0), _size(UI_Size_Type::pixels, 24),
                                       UI_Layout_Direction::horizontal, 0);
  auto build = [&] {
    for (int32_t r = 0; r < ROWS; r++) {
      UI_Block* row = ui_block(&f->h.ui, row_layout, UI_Block_Style{});
      ui_parent_push(&f->h.ui, row);
      const std::string& label = labels[(size_t)r];
      ui_text(&f->h.ui, 0, 0xFFFFFFFF, label.data(), (int64_t)label.size(), 13, UI_Text_Options{});
      UI_Button_Args b = {};
      b.id = (UI_ID)(100000 + r);
      b.label = "Apply";
      ui_button_standard(&f->w, b);
      UI_Text_Edit_Args a = {};
      a.id = (UI_ID)(200000 + r);
      a.width = 200;
      a.font = -1;
      ui_text_edit_text(&f->w, &fields[(size_t)r], &values[(size_t)r], a);
      ui_checkbox(&f->w, (UI_ID)(300000 + r), 16, &checks[r], nullptr);
      UI_Slider_Args s = {};
      s.id = (UI_ID)(400000 + r);
      s.value = &sliders[r];
      s.min = 0;
      s.max = 100;
      s.field_mode = UI_FIELD_MODE_NONE;
      ui_slider(&f->w, s);
      ui_parent_pop(&f->h.ui);
    }
  };
  // The frame as the application runs it, without the fixture's
  // std::function, which would allocate for the build's captures.
  auto frame = [&] {
    f->w.input.clock_ns = f->h.clock_ns;
    f->h.begin();
    f->h.push(UI_Widget_Fixture::WINDOW);
    build();
    ui_window_pop(&f->h.ui);
    f->h.end();
  };
  for (int i = 0; i < 5; i++) frame();  // caches, layouts and sizes settle
  int64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    int64_t before = g_allocations.load(std::memory_order_relaxed);
    frame();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    frames++;
  }
  for (UI_Text_Edit_Context& c : fields) ui_text_edit_context_destroy(&c);
  state.counters["widgets"] = ROWS * 5;
  state.counters["allocations_per_frame"] = frames ? (double)allocations / (double)frames : 0;
}
BENCHMARK(BM_WidgetFrame)->Unit(benchmark::kMicrosecond);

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
