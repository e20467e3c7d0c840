/*
 * Fills a table with the default media columns and looks up a column's name, both from one array
 * indexed by column id.
 */
#include "src/dynamic/frontend_panels/panels.h"

namespace {

struct Media_Column_Default {
  const char* name;
  float width;
};

// In column-id order, which is also the default order.
constexpr Media_Column_Default MEDIA_COLUMN_DEFAULTS[MEDIA_PANEL_COLUMN_COUNT] = {
    {"name", 260},   {"duration", 70}, {"frame_rate", 70}, {"clips", 55},   {"status", 80},
    {"proxy", 90},   {"type", 60},     {"modified", 120},  {"path", 320},
};

}  // namespace

void media_panel_default_columns(UI_Table_State* table) {
  for (int32_t i = 0; i < MEDIA_PANEL_COLUMN_COUNT; i++) {
    // Each column starts unsorted, replacing any earlier layout or sort.
    table->columns[i] = UI_Table_Column{i, MEDIA_COLUMN_DEFAULTS[i].width, false, UI_Sort_Direction::none, 0};
  }
  table->column_count = MEDIA_PANEL_COLUMN_COUNT;
}

// An id out of range, negative ones included, gives null.
const char* media_panel_column_name(int32_t id) {
  return id >= 0 && id < MEDIA_PANEL_COLUMN_COUNT ? MEDIA_COLUMN_DEFAULTS[id].name : nullptr;
}
