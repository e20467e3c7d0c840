#pragma once
// Draw command streams written by hand, as the toolkit's frame end writes
// them: for the painter's tests and benchmarks.

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/ui/commands.h"

struct UI_Scene {
  std::vector<uint8_t> bytes;

  // A zeroed record of `T`, its header set; the reference stays valid until
  // the next add.
  template <typename T>
  T& add(UI_Command_Tag tag) {
    size_t at = bytes.size();
    bytes.resize(at + sizeof(T), 0);
    T* c = (T*)(bytes.data() + at);
    ui_command_header_init(&c->header, tag, UI_Source_Location{});
    return *c;
  }

  UI_Command_Rect& rect(float x, float y, float w, float h, UI_Color color) {
    auto& c = add<UI_Command_Rect>(UI_Command_Tag::rect);
    c.rect.center_position[0] = x + w / 2, c.rect.center_position[1] = y + h / 2;
    c.rect.half_size[0] = w / 2, c.rect.half_size[1] = h / 2;
    c.color = color;
    return c;
  }
};

// The painter reads the stream in place: records must keep the alignment
// of their pointers.
static_assert(sizeof(UI_Command_Rect) % 8 == 0 && sizeof(UI_Command_Glyph) % 8 == 0);
