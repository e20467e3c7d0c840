// Until the curve editor is built, its place stays an empty area of its size.

#include "src/dynamic/frontend_timeline/curve_hook.h"

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/main.h"

void timeline_draw_curve_editor(App_State* app, Panel_State_Timeline* state, UI_ID panel, float height) {
  (void)state;
  (void)panel;
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, height), 0,
                  UI_Layout_Direction::horizontal, 0);
}
