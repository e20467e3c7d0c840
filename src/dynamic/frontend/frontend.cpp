#include "src/dynamic/frontend/frontend.h"

#include "lib/platform/futex.h"
#include "src/dynamic/main.h"

// The main window follows its system window's size; until that exists the
// window is not pushed (its content would go nowhere).
void app_build_ui(App_State* app, double) {
  const Input_Window* main = nullptr;
  for (int32_t i = 0; i < app->input_windows.count; i++) {
    const Input_Window& w = app->input_windows.windows[i];
    if (w.id == (uint64_t)MAIN_WINDOW_UI_ID && w.platform_handle && !w.destroy_in_this_frame) main = &w;
  }
  if (!main) return;
  UI_Block* root = ui_window_push(&app->ui, MAIN_WINDOW_UI_ID, false, nullptr, main->size, main->size, nullptr);
  root->style.colors[(int)UI_Color_Type::fill] = app->ui_style->palette.color_background_0;
  ui_window_pop(&app->ui);
}

void theme_apply(App_State* app, int scheme) {
  app->theme_scheme = scheme < 0 || scheme >= THEME_SCHEME_COUNT ? THEME_SCHEME_COUNT - 1 : scheme;
}

void status_message_set(App_State* app, const char* text) {
  app->status_message.text = text ? text : "";
  app->status_message.shown_at_ns = clock_monotonic_ns();
}

// The union variant of a kind; meters and unknown kinds have none.
static Panel_State_Tag _panel_state_tag(Panel_Type type) {
  switch (type) {
    case Panel_Type::media: return Panel_State_Tag::media;
    case Panel_Type::monitor: return Panel_State_Tag::monitor;
    case Panel_Type::inspector: return Panel_State_Tag::inspector;
    case Panel_Type::timeline: return Panel_State_Tag::timeline;
    case Panel_Type::render: return Panel_State_Tag::render;
    case Panel_Type::effects: return Panel_State_Tag::effects;
    case Panel_Type::dev_theme: return Panel_State_Tag::dev_theme;
    case Panel_Type::dev_debug: return Panel_State_Tag::dev_debug;
    case Panel_Type::dev_debug_texture_inspector: return Panel_State_Tag::dev_debug_texture_inspector;
    default: return Panel_State_Tag::none;
  }
}

// Panel pool: index 0 is never handed out; the lowest free index is on top.
void tab_panel_pool_clear(Panel_Pool* pool) {
  *pool = Panel_Pool{};
  for (int64_t i = PANEL_POOL_SIZE - 1; i >= 1; --i) pool->free_stack[pool->free_count++] = (uint32_t)i;
}

void tab_panels_reset_on_project_load(Panel_Pool* pool) {
  for (int64_t i = 1; i <= pool->highest_index; i++) {
    if (!(pool->used[i / 64] >> (i % 64) & 1)) continue;
    Panel_State& s = pool->slots[i].state;
    switch (s.tag) {
      case Panel_State_Tag::timeline:
        s.timeline.zoom = 10.0;
        s.timeline.scroll_x = 0;
        break;
      case Panel_State_Tag::effects:
        s.effects.locked = false;
        s.effects.locked_clip = 0;
        s.effects.selection = {};
        break;
      default: break;
    }
  }
}

Panel_Handle tab_panel_alloc(Panel_Pool* pool, Panel_Type type) {
  if (pool->free_count <= 0) return 0;
  uint32_t index = pool->free_stack[--pool->free_count];
  pool->slots[index] = Tab_Panel{};
  pool->slots[index].type = type;
  pool->slots[index].state.tag = _panel_state_tag(type);
  pool->used[index / 64] |= 1ull << (index % 64);
  if ((int64_t)index > pool->highest_index) pool->highest_index = index;
  return index | ((pool->generations[index] & 0xffffu) << 16);
}

Tab_Panel* tab_panel_get(Panel_Pool* pool, Panel_Handle handle) {
  uint32_t index = handle & 0xffffu;
  if (index == 0 || (int64_t)index > pool->highest_index || index >= PANEL_POOL_SIZE) return nullptr;
  if ((handle >> 16) != (pool->generations[index] & 0xffffu)) return nullptr;
  return &pool->slots[index];
}

void tab_panel_free(Panel_Pool* pool, Panel_Handle handle) {
  if (!tab_panel_get(pool, handle)) return;
  uint32_t index = handle & 0xffffu;
  if (!(pool->used[index / 64] & (1ull << (index % 64)))) return;
  pool->used[index / 64] &= ~(1ull << (index % 64));
  pool->generations[index]++;
  pool->slots[index] = Tab_Panel{};
  pool->free_stack[pool->free_count++] = index;
}

const char* panel_type_name(Panel_Type type) {
  switch (type) {
    case Panel_Type::none: return "";
    case Panel_Type::media: return "Media";
    case Panel_Type::monitor: return "Monitor";
    case Panel_Type::inspector: return "Inspector";
    case Panel_Type::timeline: return "Timeline";
    case Panel_Type::meters: return "Meters";
    case Panel_Type::render: return "Render";
    case Panel_Type::effects: return "Effects";
    case Panel_Type::dev_theme: return "Theme Editor";
    case Panel_Type::dev_debug: return "Debug";
    case Panel_Type::dev_debug_texture_inspector: return "Debug Texture";
  }
  return "";
}

// A freed slot does not count: after a pool clear the focus handle may still
// carry an index whose generation was reset.
Tab_Panel* focused_panel_get(App_State* app) {
  Panel_Pool* pool = &app->editor.panels;
  Tab_Panel* panel = tab_panel_get(pool, app->editor.focused_panel);
  uint32_t index = app->editor.focused_panel & 0xffffu;
  return panel && (pool->used[index / 64] >> (index % 64) & 1u) ? panel : nullptr;
}

Panel_Handle panel_open(App_State*, Panel_Type) { return 0; }

Clip_Handle panel_target_clip(App_State* app, const Panel_State_Effects* state) {
  Timeline_Document* doc = app->project.timeline;
  if (state->locked && state->selection.tag != Selected_Item_Tag::none) {
    if (state->selection.tag != Selected_Item_Tag::clip) return 0;
    return clip_get(doc, state->selection.clip) ? state->selection.clip : 0;
  }
  const Clip_Selection& sel = doc->clip_selection;
  if (sel.count == 1) {
    for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
      if (!sel.bits[w]) continue;
      int64_t i = w * 64 + __builtin_ctzll(sel.bits[w]);
      Clip_Handle handle = Lf_Handle_Traits<Clip_Handle>::make((uint32_t)i, sel.generation[i]);
      return clip_get(doc, handle) ? handle : 0;
    }
    return 0;
  }
  if (sel.count < 2) return 0;
  const Selected_Item& item = doc->focused;
  Clip_Handle handle = item.tag == Selected_Item_Tag::clip       ? item.clip
                       : item.tag == Selected_Item_Tag::keyframe ? item.keyframe.clip
                                                                 : 0;
  const Clip* clip = handle ? clip_get(doc, handle) : nullptr;
  return clip && clip_is_selected(doc, clip) ? handle : 0;
}

bool media_selection_has(const Media_Selection* selection, Asset_Hash hash) {
  for (Asset_Hash h : selection->media)
    if (h == hash) return true;
  return false;
}

bool bin_selection_has(const Media_Selection* selection, Bin_ID bin) {
  for (Bin_ID b : selection->bins)
    if (b == bin) return true;
  return false;
}
