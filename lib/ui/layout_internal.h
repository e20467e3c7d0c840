#pragma once
// What the toolkit's own files share: the layouter's per-level record, its
// scratch memory and the log-once helper.

#include "lib/ui/ui.h"

// The size pass's record of one level of the tree: the run of the children
// of one block.
struct UI_Layout_Accumulator {
  float main;          // sum of the children's sizes along the parent's direction
  float cross;         // largest child size across it
  float fraction_sum;  // fractions placed so far along the direction
  uint32_t fill_count;
  uint32_t fill_index;
  bool fill_ready;
  bool fill_seen;
  bool unresolved;
};

// Reserves the fixed stacks of the layouter and the hit test.
bool ui_layout_scratch_init(UI_Context* ui);
// The command buffers and the emission's lists; emission of every visible
// window into this frame's buffer, or empty ranges without `draw`
// (draw.cpp).
bool ui_draw_init(UI_Context* ui);
void ui_draw_fini(UI_Context* ui);
void ui_draw_frame(UI_Context* ui, bool draw);
// Frees the shaped-run cache (text.cpp).
void ui_text_fini(UI_Context* ui);
// Logs `message` with the area tag the first time `fault` happens.
void ui_fault(UI_Context* ui, UI_Fault fault, const char* message);

// Zeros to copy from. The compiler makes a memset of a block or a record a
// `rep stos`, or a call when the size is not known, each slower to start
// than the bytes take to clear; a copy of known size out of these is inlined
// as stores. What is cleared this way must fit.
alignas(64) inline constexpr unsigned char UI_ZEROS[256] = {};

// What a block without a layout or a style of its own is made from, so
// each text block does not clear a fresh pair first.
inline constexpr UI_Block_Layout UI_NO_LAYOUT = {};
inline constexpr UI_Block_Style UI_NO_STYLE = {};

// The hooks a context without a profiler has (ui.cpp). Zones opened for
// every block or run go through the two below: with nobody listening, an
// indirect call with its location on the stack costs more than a small
// block's own sizing.
void ui_profile_begin_none(const char* name, int64_t length, UI_Source_Location location);
void ui_profile_end_none();
inline void ui_zone_begin(UI_Context* ui, const char* name, int64_t length,
                          UI_Source_Location location = UI_Source_Location::current()) {
  if (ui->profile_begin != ui_profile_begin_none) ui->profile_begin(name, length, location);
}
inline void ui_zone_end(UI_Context* ui) {
  if (ui->profile_end != ui_profile_end_none) ui->profile_end();
}

// Depth-first over a tree by its links, parents before children. `enter` is
// called for every block, `leave` for every block with children once they
// are done.
template <typename Enter, typename Leave>
void ui_walk(UI_Block* B, uint32_t root, Enter enter, Leave leave) {
  uint32_t n = root;
  for (;;) {
    enter(n);
    if (B[n].first) {
      n = B[n].first;
      continue;
    }
    for (;;) {
      if (n == root) return;
      if (B[n].next) {
        n = B[n].next;
        break;
      }
      n = B[n].parent;
      leave(n);
    }
  }
}
