// A small program for the window test: opens a window through the platform
// layer, builds a frame of rectangles and lines of text in several scripts
// with the toolkit and paints it through the Vulkan painter. At every window
// size it has painted a few frames at, it prints where it put things and
// writes its own readback of the window, so the test can hold both against
// what the X screen shows. A line "quit" on its input ends it.
//
// Output lines (one round per window size, ended by "capture"):
//   window <screen x> <screen y> <width> <height>
//   rect <name> <x0> <y0> <x1> <y1>     half-open pixel boxes in the window
//   line <name> <x0> <y0> <x1> <y1>     the ink box of a line, from its layout
//   capture <width> <height> <file>      the window's RGBA8 rows
// and at the end "validation_errors <count>".
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/platform/main_loop.h"
#include "lib/text/layout.h"
#include "lib/ui/fonts.h"
#include "lib/ui/text.h"
#include "src/dynamic/graphics/vulkan.h"
#include "tests/ui_window.h"

namespace {

constexpr float PROBE_WIDTH = 800, PROBE_HEIGHT = 600;
constexpr float TEXT_PIXELS = 32;
constexpr UI_Color BACKGROUND = 0x191919FF;
constexpr UI_Color TEXT_COLOR = 0xFFFFFFFF;
constexpr int STABLE_FRAMES = 4;  // frames painted at one size before it is reported

enum class Probe_Face { regular, dejavu, cjk };

struct Probe_Line {
  const char* name;
  Probe_Face face;
  const char* text;
};

const Probe_Line LINES[] = {
    {"latin", Probe_Face::regular, "Hamburgefonstiv"},
    {"hebrew", Probe_Face::dejavu, "שלום עולם"},
    {"arabic", Probe_Face::dejavu, "مرحبا بالعالم"},
    {"cjk", Probe_Face::cjk, "漢字かな"},
    {"mixed", Probe_Face::regular, "Tarno שלום 漢字 مرحبا"},
};
constexpr int32_t LINE_COUNT = (int32_t)(sizeof LINES / sizeof LINES[0]);

struct Probe_Rect {
  const char* name;
  UI_Color color;
  float x, y, w, h;
};
const Probe_Rect RECTS[] = {
    {"red", 0xFF0000FF, 40, 30, 200, 60},
    {"grey", 0x808080FF, 280, 30, 200, 60},
};
constexpr int32_t RECT_COUNT = (int32_t)(sizeof RECTS / sizeof RECTS[0]);

struct Probe {
  UI_Window_Program w;
  int32_t face[3] = {-1, -1, -1};
  Layout* layout = nullptr;
  std::string out_dir = "/tmp";
  int reported_w = 0, reported_h = 0;
  int last_w = 0, last_h = 0, same_frames = 0;
  std::string input;
};

Probe probe;

// Fixed IDs: a name's ID depends on the window current when it is made.
constexpr UI_ID WINDOW_ID = 0x70726F62;
UI_ID _block_id(int32_t kind, int32_t index) { return WINDOW_ID + 1 + kind * 16 + index; }

// The font a face of the probe is drawn in: the regular slot's chain, or a
// fallback file the interface fonts loaded.
int32_t _fallback_font(const char* const* paths, int count) {
  const UI_Font_Table& t = probe.w.fonts->table;
  for (int p = 0; p < count; p++) {
    for (int32_t i = 0; i < t.file_count; i++) {
      if (t.files[i].path == paths[p] && t.files[i].font_index >= 0) return t.files[i].font_index;
    }
  }
  return -1;
}

void _fail(const char* why) { ui_window_program_fail(&probe.w, why); }

void probe_init(Platform_State* state) {
  Probe& p = probe;
  for (size_t i = 1; i + 1 < state->args.size(); i++) {
    if (state->args[i] == "-out") p.out_dir = state->args[i + 1];
  }
  if (const char* why = ui_window_program_open(&p.w, state, WINDOW_ID, PROBE_WIDTH, PROBE_HEIGHT)) return _fail(why);
  const char* dejavu[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  const char* cjk[] = {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                       "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
  p.face[(int)Probe_Face::regular] = p.w.fonts->slots[(int)UI_Font_Style::regular];
  p.face[(int)Probe_Face::dejavu] = _fallback_font(dejavu, 1);
  p.face[(int)Probe_Face::cjk] = _fallback_font(cjk, 2);
  for (int32_t f : p.face) {
    if (f < 0) return _fail("a font is missing (scripts/install-deps installs them)");
  }
  p.layout = layout_create();
  if (!p.layout) return _fail("no layout");
}

UI_Block_Layout _layout(UI_Size_Type tx, float x, UI_Size_Type ty, float y,
                        UI_Layout_Direction direction = UI_Layout_Direction::horizontal) {
  UI_Block_Layout l = {};
  l.size[0] = {tx, x, 0, 0, false};
  l.size[1] = {ty, y, 0, 0, false};
  l.layout_direction = direction;
  return l;
}

void _build(float width, float height) {
  UI_Context* ui = &probe.w.ui;
  float size[2] = {width, height};
  ui_window_push(ui, WINDOW_ID, false, nullptr, size, nullptr, nullptr);
  UI_Block_Style fill = {};
  fill.colors[(int)UI_Color_Type::fill] = BACKGROUND;
  UI_Block* page = ui_block(ui, _layout(UI_Size_Type::fraction_of_parent, 1, UI_Size_Type::fraction_of_parent, 1,
                                        UI_Layout_Direction::vertical),
                            fill);
  ui_parent_push(ui, page);
  for (int32_t i = 0; i < RECT_COUNT; i++) {
    const Probe_Rect& r = RECTS[i];
    UI_Block_Layout l = _layout(UI_Size_Type::pixels, r.w, UI_Size_Type::pixels, r.h);
    l.position[0] = {UI_Position_Type::absolute, r.x, false};
    l.position[1] = {UI_Position_Type::absolute, r.y, false};
    UI_Block_Style s = {};
    s.colors[(int)UI_Color_Type::fill] = r.color;
    ui_block(ui, l, s)->id = _block_id(0, i);
  }
  ui_block(ui, _layout(UI_Size_Type::pixels, 1, UI_Size_Type::pixels, 120), {});
  // One row per line, well apart, so the test can tell the lines' ink apart.
  for (int32_t i = 0; i < LINE_COUNT; i++) {
    const Probe_Line& line = LINES[i];
    UI_Block* row = ui_block(ui, _layout(UI_Size_Type::fill, 0, UI_Size_Type::pixels, 80), {});
    ui_parent_push(ui, row);
    ui_block(ui, _layout(UI_Size_Type::pixels, 40, UI_Size_Type::pixels, 1), {});
    UI_Text_Options options;
    UI_Block* t = ui_text(ui, probe.face[(int)line.face], TEXT_COLOR, line.text, (int64_t)strlen(line.text),
                          TEXT_PIXELS, options);
    t->id = _block_id(1, i);
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);
  ui_window_pop(ui);
}

// The ink box of a line as its layout puts the glyph outlines, placed where
// the toolkit put the line's block: pen at the block's left edge, baseline
// at the block's top plus the primary face's ascent.
bool _line_box(const Probe_Line& line, const UI_Block* block, int box[4]) {
  Probe& p = probe;
  const Font* chain[TEXT_CHAIN_MAX];
  int32_t count = ui_font_chain_into(&p.w.fonts->table, p.face[(int)line.face], chain, TEXT_CHAIN_MAX);
  Layout_Params params = {};
  params.pixel_size = TEXT_PIXELS;
  text_lock(&p.w.text);
  layout_text(&p.w.text, p.layout, chain, count, (const uint8_t*)line.text, (int64_t)strlen(line.text), &params);
  text_unlock(&p.w.text);
  if (p.layout->line_count != 1) return false;
  const Layout_Line& l = p.layout->lines[0];
  float left = std::round(block->final_position[0]);
  float top = std::round(block->final_position[1] + l.baseline_y);
  float x = left + l.origin_x;
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (int32_t i = l.glyph_begin; i < l.glyph_end; i++) {
    const Placed_Glyph& g = p.layout->glyphs[i];
    const Font* f = chain[std::clamp<int32_t>(g.glyph.font_index, 0, count - 1)];
    float s = font_scale_for_pixel_height(f, TEXT_PIXELS);
    int x0, y0, x1, y1;
    if (stbtt_GetGlyphBox(&f->info, g.glyph.glyph_index, &x0, &y0, &x1, &y1) && x1 > x0 && y1 > y0) {
      float gx = x + (float)g.glyph.offset[0] * s, gy = top - (float)g.glyph.offset[1] * s;
      lo[0] = std::min(lo[0], gx + (float)x0 * s);
      hi[0] = std::max(hi[0], gx + (float)x1 * s);
      lo[1] = std::min(lo[1], gy - (float)y1 * s);
      hi[1] = std::max(hi[1], gy - (float)y0 * s);
    }
    x += g.advance;
  }
  if (lo[0] > hi[0]) return false;
  box[0] = (int)std::floor(lo[0]), box[1] = (int)std::floor(lo[1]);
  box[2] = (int)std::ceil(hi[0]), box[3] = (int)std::ceil(hi[1]);
  return true;
}

void _report(const Platform_Window& pw, int w, int h) {
  Probe& p = probe;
  printf("window %d %d %d %d\n", (int)pw.screen_x, (int)pw.screen_y, w, h);
  for (int32_t i = 0; i < RECT_COUNT; i++) {
    const Probe_Rect& r = RECTS[i];
    UI_Block* b = ui_block_by_id(&p.w.ui, _block_id(0, i));
    if (!b) return _fail("a rectangle has no block");
    int x0 = (int)std::lround(b->final_position[0]), y0 = (int)std::lround(b->final_position[1]);
    printf("rect %s %d %d %d %d\n", r.name, x0, y0, x0 + (int)std::lround(b->final_size[0]),
           y0 + (int)std::lround(b->final_size[1]));
  }
  for (int32_t i = 0; i < LINE_COUNT; i++) {
    const Probe_Line& line = LINES[i];
    UI_Block* b = ui_block_by_id(&p.w.ui, _block_id(1, i));
    int box[4];
    if (!b || !_line_box(line, b, box)) return _fail("a line has no layout");
    printf("line %s %d %d %d %d\n", line.name, box[0], box[1], box[2], box[3]);
  }
  int32_t size[2] = {};
  bool ok = false;
  uint8_t* pixels = p.w.gfx->capture_window(p.w.gfx, (uint64_t)(uintptr_t)p.w.window, {}, size, &ok);
  if (!ok || !pixels) return _fail("no readback");
  std::string path = p.out_dir + "/capture_" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".rgba";
  FILE* f = fopen(path.c_str(), "wb");
  size_t bytes = (size_t)size[0] * (size_t)size[1] * 4;
  bool written = f && fwrite(pixels, 1, bytes, f) == bytes;
  if (f) written = fclose(f) == 0 && written;
  gfx_default_allocator.free(nullptr, pixels);
  if (!written) return _fail("the readback could not be written");
  printf("capture %d %d %s\n", size[0], size[1], path.c_str());
  fflush(stdout);
}

// "quit" on the input ends the probe; so does the input's end.
void _read_input() {
  pollfd fd = {0, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return;
  char buffer[256];
  ssize_t n = read(0, buffer, sizeof buffer);
  if (n <= 0) return platform_request_quit(probe.w.platform);
  probe.input.append(buffer, (size_t)n);
  if (probe.input.find("quit") != std::string::npos) platform_request_quit(probe.w.platform);
}

void probe_loop(Platform_State*) {
  Probe& p = probe;
  _read_input();
  if (!p.w.window || p.w.exit_code) return;
  const Platform_Window* pw = ui_window_program_slot(&p.w);
  if (!pw) return _fail("the window is gone");
  float width = pw->width, height = pw->height;
  const float away[2] = {-100000, -100000};
  ui_window_program_frame_prepare(&p.w, *pw, away);
  ui_frame_begin(&p.w.ui, 0, {});
  _build(width, height);
  ui_frame_end(&p.w.ui, true, 1.0 / 60);
  ui_window_program_paint(&p.w, 0x000000FF);

  int iw = (int)width, ih = (int)height;
  p.same_frames = iw == p.last_w && ih == p.last_h && p.w.frame.commands ? p.same_frames + 1 : 0;
  p.last_w = iw, p.last_h = ih;
  if (p.same_frames >= STABLE_FRAMES && (iw != p.reported_w || ih != p.reported_h)) {
    gfx_vulkan_wait_idle(p.w.gfx);
    p.reported_w = iw, p.reported_h = ih;
    _report(*pw, iw, ih);
  }
  usleep(10000);
}

void probe_fini(Platform_State*) {
  ui_window_program_close(&probe.w);
  if (probe.layout) layout_destroy(probe.layout);
}

}  // namespace

int main(int argc, char** argv) {
  static Platform_State state;
  Platform_Start start = {{"paint_probe", "paint_probe", 0}, {probe_init, probe_loop, probe_fini}, nullptr};
  int code = platform_main(&state, argc, argv, start);
  return code != 0 ? code : probe.w.exit_code;
}
