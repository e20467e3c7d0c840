#pragma once
// Free shapes, the command stream that the frame end writes, and the
// emission order: per window its roots by ascending root order, each root's
// tree depth-first in creation order, bottom-most first.
//
// Nested alpha barriers: while a barrier is open, a barrier block inside it
// is drawn as a plain block with its opacity folded into its colours, so the
// painter only ever sees one open barrier pair.
//
// The stream of a frame shares an 8 MiB buffer with that frame's free shapes.
// Every write is bounds-checked; when the buffer is full, emission stops for
// the rest of the frame, open groups and barriers are still closed (room for
// their closing records is kept back), and the failure is logged once.

#include <cstdint>

#include "lib/ui/commands.h"
#include "lib/ui/ui.h"

constexpr uint64_t UI_COMMAND_BUFFER_BYTES = uint64_t(8) << 20;
constexpr uint32_t UI_DRAW_LIST_MAX = 8192;

// An extra shape a widget attaches to a block. Its command record holds the
// parameters, positions as fractions of the shape's box.
struct UI_Free_Shape {
  UI_Command_Variant variant;
  UI_Free_Shape* next_shape;
  UI_ID shape_id;  // within the block, 0 none
  UI_Position position[2];
  UI_Size size[2];
  float position_offset[2];
  UI_Half corner_roundness[4];
  uint32_t animation_flags;  // UI_Block_Animation_Flags
  UI_Half animation_alphas[UI_ANIMATION_COUNT];
  float final_position[2];  // relative to the block's top-left
  float final_size[2];
  bool layout_resolved;
};

// Appends a zeroed shape of kind `tag` to the block's list; its record is
// allocated with it in this frame's buffer. Null when the buffer is full.
UI_Free_Shape* ui_free_shape_add(UI_Context* ui, UI_Block* block, UI_Command_Tag tag);

// The start of the last frame end's stream; a window's commands lie from
// `begin_command_byte` to `end_command_byte` in it.
const uint8_t* ui_command_stream(const UI_Context* ui);

// For a block's custom draw: a zeroed record of `tag` appended to the stream,
// or null when the buffer is full.
void* ui_command_push(UI_Context* ui, UI_Command_Tag tag, const UI_Source_Location& location);

// The root and every block below it with a non-zero root order, stably
// sorted by ascending root order. `list` and `scratch` hold
// UI_DRAW_LIST_MAX entries; returns the count.
uint32_t ui_draw_list_append(const UI_Block* blocks, uint32_t root, uint32_t* list, uint32_t* scratch);
