// The interface of one frame: the main window with its panel area, every
// floating panel window, and the docking work decided while they were
// built (drops, tear-offs, tab moves, windows opened, followed and closed).

#include <algorithm>

#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend/title_bar.h"
#include "src/dynamic/frontend/ui_build.h"
#include "src/dynamic/main.h"

namespace {

// Height of the title row with the 1 x 2 spacer under it, in points.
constexpr float TITLE_BAR_INSET = TITLE_BAR_HEIGHT + 2;

// The main and the floating windows share this setup. Children stack downwards, which puts the
// title row above the panels in the main window.
UI_Block* _window_root_setup(App_State* app, UI_Block* root) {
  root->style.colors[(int)UI_Color_Type::fill] = app->ui_style->palette.color_background_0;
  root->layout.layout_direction = UI_Layout_Direction::vertical;
  return root;
}

// A record met for the first time has its system window opened here. In later frames its size and
// position are read back from the input record, so a move or resize by the user reaches the
// docking state. The panels are drawn either way, at the recorded size if there is no input
// record.
void _floating_windows(App_State* app) {
  Docking_State* d = &app->editor.docking;
  for (int32_t i = 0; i < d->window_count; i++) {
    Panel_Window* pw = &d->windows[i];
    if (!pw->opened) {
      // Set whatever the service returns, so a failed open is not tried again every frame.
      pw->opened = true;
      if (d->services.open) d->services.open(d->services.user, pw->id, pw->width, pw->height, pw->x, pw->y);
    } else if (const Input_Window* in = frame_input_window(app, pw->id)) {
      pw->width = in->size[0];
      pw->height = in->size[1];
      pw->x = in->screen_position[0];
      pw->y = in->screen_position[1];
    }
    float size[2] = {pw->width, pw->height};
    UI_Block* root = ui_window_push(&app->ui, pw->id, false, nullptr, size, nullptr, nullptr);
    _window_root_setup(app, root);
    app_panels_ui(app, false, 0);
    frontend_context_menu_update(app);
    ui_window_pop(&app->ui);
  }
}

// A dragged tab that left every window of the program gets one of its own.
void _tear_off(App_State* app) {
  Docking_State* d = &app->editor.docking;
  Tab_Drag* drag = &d->drag;
  // `moving_window` is set once a window was made, so one drag tears off only once. A tab move
  // already pending also takes precedence.
  if (d->pending.panel || !drag->active || !drag->panel || drag->moving_window || app->input.mouse_window) return;
  // The release counts as well as the held button: a tab let go outside every window still gets
  // its window.
  if (!app->ui.mouse_buttons.left_released && !app->ui.mouse_buttons.left_down) return;
  const UI_Window* main = ui_window_find(&app->ui, MAIN_WINDOW_UI_ID);
  float scale = main && main->dpi_scale > 0 ? main->dpi_scale : 1.0f;
  float backing = main && main->backing_factor > 0 ? main->backing_factor : 1.0f;
  // The grab offset is scaled up to the mouse's units before the backing factor divides the
  // result. With the mouse at 900, an offset of 20 and both factors 2, x is (900 - 40) / 2 = 430.
  float x = ((float)app->input.mouse_pos[0] - drag->grab_offset[0] * scale) / backing;
  float y = ((float)app->input.mouse_pos[1] - drag->grab_offset[1] * scale) / backing;
  UI_ID id = panel_window_request(app, drag->panel, drag->source_tile, x, y);
  if (!id) return;
  d->request_age = 0;
  drag->moving_window = id;
  // Negated because `_follow_or_end_drag` adds the offset to the mouse position, which keeps the
  // grabbed spot under the pointer.
  drag->window_offset[0] = -drag->grab_offset[0];
  drag->window_offset[1] = -drag->grab_offset[1];
  drag->window_follows = true;
}

// Runs from the last record to the first, so that removing one does not make the loop skip
// another. A window goes when it has no tree or its tree holds no panels.
void _close_empty_windows(App_State* app) {
  Docking_State* d = &app->editor.docking;
  for (int32_t i = d->window_count - 1; i >= 0; i--) {
    const Panel_Window& pw = d->windows[i];
    // A window just requested for a torn-off tab may still be empty. It is spared while the
    // request stands, and `app_build_ui` withdraws it if nothing takes the request.
    if (pw.id == d->request.window && d->request.panel) continue;
    uint64_t root = tile_window_root(&app->tiles, pw.id);
    if (root && tile_has_panels(&app->tiles, root)) continue;
    // Without a live input record there is nothing to close, as when the window is already marked
    // for destruction. The docking record is dropped all the same.
    if (const Input_Window* in = frame_input_window(app, pw.id); in && d->services.close) {
      d->services.close(d->services.user, in->platform_handle);
    }
    panel_window_remove(app, i);
  }
}

// Must come last in the docking work: on release it wipes the drag, which `_tear_off` reads
// earlier in the same frame.
void _follow_or_end_drag(App_State* app) {
  Docking_State* d = &app->editor.docking;
  Tab_Drag* drag = &d->drag;
  if (app->ui.mouse_buttons.left_released || !app->ui.mouse_buttons.left_down) {
    *drag = {};
    return;
  }
  if (!drag->active || !drag->moving_window || !drag->window_follows) return;
  int32_t i = panel_window_index(d, drag->moving_window);
  if (i < 0) return;
  float x = (float)app->input.mouse_pos[0] + drag->window_offset[0];
  float y = (float)app->input.mouse_pos[1] + drag->window_offset[1];
  Panel_Window* pw = &d->windows[i];
  // An unchanged position ends here, so a mouse at rest sends no move to the system.
  if (pw->x == x && pw->y == y) return;
  pw->x = x;
  pw->y = y;
  const Input_Window* in = frame_input_window(app, pw->id);
  if (in && d->services.move) d->services.move(d->services.user, in->platform_handle, x, y);
}

// A press that did not yet move 10 points stays a click.
void _drag_threshold(App_State* app) {
  Tab_Drag* drag = &app->editor.docking.drag;
  if (!drag->panel || drag->active || !app->ui.mouse_buttons.left_down) return;
  const UI_Window* main = ui_window_find(&app->ui, MAIN_WINDOW_UI_ID);
  float scale = main && main->dpi_scale > 0 ? main->dpi_scale : 1.0f;
  // Divided by the scale, so the distance needed is the same on dense and ordinary screens. At
  // scale 2, a move of 12 by 18 gives 6 and 9, and 36 + 81 = 117 exceeds 100, which starts the
  // drag.
  float dx = ((float)app->input.mouse_pos[0] - drag->press_position[0]) / scale;
  float dy = ((float)app->input.mouse_pos[1] - drag->press_position[1]) / scale;
  if (dx * dx + dy * dy > TAB_DRAG_THRESHOLD * TAB_DRAG_THRESHOLD) drag->active = true;
}

}  // namespace

Timeline_Hold_Modes hold_modes_read(const App_State* app) {
  auto held = [app](Action_Type t) { return action_hold_is_down(app, t); };
  // Each mode tests the ones before it. With the knife and text chords both down only `knife` is
  // set, and `other` then keeps stretch and ripple off too.
  Timeline_Hold_Modes m = {};
  m.knife = held(Action_Type::timeline_knife_hold);
  m.slip = !m.knife && held(Action_Type::timeline_slip_hold);
  m.text = !m.knife && !m.slip && held(Action_Type::timeline_text_hold);
  m.color = !m.knife && !m.slip && !m.text && held(Action_Type::timeline_color_hold);
  m.marker = !m.knife && !m.slip && !m.text && !m.color && held(Action_Type::timeline_marker_hold);
  bool other = m.knife || m.slip || m.text || m.color || m.marker;
  m.stretch = !other && held(Action_Type::timeline_stretch_hold);
  m.ripple = !other && held(Action_Type::timeline_ripple_hold);
  return m;
}

// Called at the start of the frame, before any panel is built, so a track locked since the last
// frame shows no selection in this one.
void selection_drop_locked(Timeline_Document* doc) {
  auto locked = [doc](Track_Handle h) {
    const Track* t = track_get(doc, h);
    return t && (t->flags & track_locked);
  };
  Clip_Selection& sel = doc->clip_selection;
  for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
    // A copy of the word, so the bits `clip_deselect` may clear do not disturb the loop.
    uint64_t bits = sel.bits[w];
    while (bits) {
      // The lowest set bit gives the pool index: word 2 with bit 5 set is clip 2 * 64 + 5 = 133.
      // The next line clears that bit, which ends the loop once the word is empty.
      int64_t i = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      // The handle is made with the generation stored at selection time, so a stale entry is not
      // mistaken for a newer clip in the same slot.
      Clip* clip = clip_get(doc, Lf_Handle_Traits<Clip_Handle>::make((uint32_t)i, sel.generation[i]));
      if (!clip || !locked(clip->track)) continue;
      clip_deselect(doc, clip);
      // Keyframes carry their own selected flags, so each channel of every effect on the clip is
      // cleared as well.
      for (int64_t k = 0; k < clip->effect_count && k < CLIP_MAX_EFFECTS; k++) {
        Effect* e = effect_get(doc, clip->effects[k]);
        if (!e) continue;
        for (int64_t c = 0; c < effect_type_channel_count(e); c++) {
          Keyframe_Array& a = e->channels[c].keyframes;
          for (int64_t n = 0; n < a.count; n++) a.data[n].selected = false;
        }
      }
    }
  }
  // Checked apart from the loop above, because the focused keyframe's clip need not be selected
  // itself.
  if (doc->focused.tag == Selected_Item_Tag::keyframe) {
    const Clip* clip = clip_get(doc, doc->focused.keyframe.clip);
    if (clip && locked(clip->track)) doc->focused = {};
  }
  // Ranges are compacted in place and keep their order: of A, B and C with B locked, C moves to
  // slot 1 and the count becomes 2.
  int64_t kept = 0;
  for (int64_t i = 0; i < doc->selected_range_count; i++) {
    const Time_Range& r = doc->selected_ranges[i];
    if (!locked(r.track)) doc->selected_ranges[kept++] = r;
  }
  doc->selected_range_count = kept;
}

// State derived from input comes first: hold modes, the selection and the drag threshold. The
// windows are built next, and the docking changes follow in a fixed order, since each step relies
// on what the one before left behind.
void app_build_ui(App_State* app, double dt) {
  Editor_State* e = &app->editor;
  e->frame_dt = dt;
  e->status_hint_mode = 0;
  ui_widgets_frame_begin(&app->widgets);
  e->hold_modes = hold_modes_read(app);
  if (app->project.timeline) selection_drop_locked(app->project.timeline);
  _drag_threshold(app);

  // The main window follows its system window's size; until that exists
  // the window is not pushed (its content would go nowhere).
  const Input_Window* main = frame_input_window(app, MAIN_WINDOW_UI_ID);
  if (main) {
    UI_Block* root = ui_window_push(&app->ui, MAIN_WINDOW_UI_ID, false, nullptr, main->size, main->size, nullptr);
    _window_root_setup(app, root);
    uint64_t tree_root = tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID);
    // The flag alone is not enough. If the monitor panel is no longer in the main window's tree,
    // the title bar comes back.
    bool maximized = e->monitor_maximized && tree_root && tile_find_panel(app, tree_root, Panel_Type::monitor);
    float inset = 0;
    if (!maximized) {
      title_bar_build(app, TITLE_BAR_HEIGHT);
      UI_Block_Layout l = {};
      l.size[0] = {UI_Size_Type::pixels, 1, 0, 0, false};
      l.size[1] = {UI_Size_Type::pixels, TITLE_BAR_INSET - TITLE_BAR_HEIGHT, 0, 0, false};
      ui_block(&app->ui, l, UI_Block_Style{});
      // Tells the panels how much height is already taken: 28 for the bar plus 2 for the spacer,
      // or 0 when the monitor is maximized.
      inset = TITLE_BAR_INSET;
    }
    app_panels_ui(app, true, inset);
    frontend_context_menu_update(app);
    // The modal popups and the palette come after the whole frame
    // (`popups_build`), above everything built here.
    ui_window_pop(&app->ui);
  }
  _floating_windows(app);

  // Requests to the Effects panel live one frame build: one that no focused
  // Effects panel took must not act on some later clip.
  Panel_Requests& requests = app->editor.panel_requests;
  requests.effects_copy = requests.effects_paste = requests.effects_delete = requests.effects_select_all = false;

  // The docking work of the frame, after every panel was built.
  tab_drop_commit(app);
  _tear_off(app);
  if (e->docking.pending.panel) {
    // Applied before the empty windows are closed, so a window that loses its last panel to this
    // move goes in the same frame.
    pending_tab_move_apply(app, e->docking.pending);
    e->docking.pending = {};
  }
  _close_empty_windows(app);
  _follow_or_end_drag(app);
  // A request no window took within two frames (its window could not be
  // pushed) is withdrawn with its window.
  Docking_State* d = &e->docking;
  // The age grows in the frame of the tear-off too: it reads 1, then 2, and the third build
  // withdraws the request.
  if (d->request.panel && ++d->request_age > 2) {
    int32_t i = panel_window_index(d, d->request.window);
    // The index is looked up first because this wipes `request.window`. The counter is carried
    // over, so withdrawing a request does not reset it.
    d->request = {0, 0, 0, d->request.window_counter};
    if (i >= 0) panel_window_remove(app, i);
  }
}

Editor_Drag_View frame_editor_drag_view(App_State* app) {
  Editor_Drag_View view = {};
  const Tab_Drag& drag = app->editor.docking.drag;
  // A press still under the threshold is not reported as a drag.
  view.in_progress = drag.active;
  view.floating_window = drag.active && drag.moving_window;
  if (view.floating_window) view.excluded_ids[view.excluded_count++] = (uint64_t)(uint32_t)drag.moving_window;
  return view;
}

void frame_window_closed(App_State* app, uint64_t window_id) {
  Docking_State* d = &app->editor.docking;
  for (int32_t i = 0; i < d->window_count; i++) {
    if ((uint64_t)(uint32_t)d->windows[i].id != window_id) continue;
    // The panels are freed while the record still gives the window's id. `_close_empty_windows`
    // has no need of this step, as it removes only windows without panels. An id with no record
    // here, such as the main window's, changes nothing.
    uint64_t root = tile_window_root(&app->tiles, d->windows[i].id);
    if (root) tile_panels_free(app, root);
    panel_window_remove(app, i);
    return;
  }
}

namespace {

Window_Handle _platform_open(void* user, UI_ID id, float width, float height, float x, float y) {
  App_State* app = (App_State*)user;
  Input_Window_Set* set = &app->input_windows;
  // The capacity is tested before the window is created, so no system window is left without an
  // input record.
  if (app->platform->no_graphics || set->count >= UI_WINDOW_CAPACITY) return nullptr;
  Window_Handle handle = platform_create_window(app->platform, width, height, x, y, false, false);
  if (!handle) return nullptr;
  // The record is filled at once with the requested geometry, so `frame_input_window` finds the
  // window from now on.
  Input_Window* w = &set->windows[set->count++];
  *w = Input_Window{};
  w->platform_handle = handle;
  // The id is cast to 32 unsigned bits before it is widened, so a negative id is not
  // sign-extended. The comparisons with such ids cast the same way; leaving it out in one place
  // would break the match.
  w->id = (uint64_t)(uint32_t)id;
  w->size[0] = width;
  w->size[1] = height;
  w->screen_position[0] = x;
  w->screen_position[1] = y;
  return handle;
}

void _platform_close(void* user, Window_Handle window) {
  App_State* app = (App_State*)user;
  App_Message m{};
  m.tag = App_Message_Window;
  m.window.window = window;
  m.window.tag = App_Message_Window_Close;
  platform_push_request(app->platform, m);
  // The close is only queued above. The mark hides the window from `frame_input_window` at once,
  // so no second close or move is sent to it.
  if (Input_Window* w = input_window_find(&app->input_windows, window)) w->destroy_in_this_frame = true;
}

void _platform_move(void* user, Window_Handle window, float x, float y) {
  platform_window_reposition(((App_State*)user)->platform, window, x, y);
}

}  // namespace

void frame_docking_services_install(App_State* app) {
  auto screens = [](void*, float (*out)[4], int32_t max) -> int32_t { return platform_screen_frames(out, max); };
  // `app` is handed to every service as `user`, and the callbacks cast it back, so it must outlive
  // the installed services.
  app->editor.docking.services = {_platform_open, _platform_close, _platform_move, screens, app};
  app->input_services.editor_drag = [](void* user) { return frame_editor_drag_view((App_State*)user); };
  app->input_services.window_closed = [](void* user, uint64_t id) { frame_window_closed((App_State*)user, id); };
}

// The pointer leads into the window set's own array, so use it within the frame and do not store
// it.
Input_Window* frame_input_window(App_State* app, UI_ID id) {
  for (int32_t i = 0; i < app->input_windows.count; i++) {
    Input_Window& w = app->input_windows.windows[i];
    if (w.id == (uint64_t)(uint32_t)id && w.platform_handle && !w.destroy_in_this_frame) return &w;
  }
  return nullptr;
}
