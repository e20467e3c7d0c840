/*
 * Keeps the pool of tab panels and answers questions about them. Handles carry a slot and a
 * generation, so a handle to a freed panel resolves to null even after its slot is taken again.
 * Creation goes through tab_panel_alloc, or through tab_panel_place for a chosen slot, and both
 * set the record up with _panel_init. Timeline and effects panels own separate stores, which are
 * released before their record is overwritten or its slot is freed. panel_target_clip then picks
 * the clip an effects panel works on.
 */
#include "src/dynamic/frontend/frontend.h"

#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// The union variant of a kind; meters and unknown kinds have none.
Panel_State_Tag _panel_state_tag(Panel_Type type) {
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

// What a panel owns beyond its plain record.
void _panel_release(Tab_Panel* panel) {
  // The tag says which union member is in use, so this has to run while the tag and the state
  // still belong together.
  if (panel->state.tag == Panel_State_Tag::timeline) timeline_panel_store_free(&panel->state.timeline);
  if (panel->state.tag == Panel_State_Tag::effects) effects_panel_store_free(&panel->state.effects);
}

// Values the frame scheduled into the record are dropped with it: a panel
// placed in the slot later in the frame must not receive them.
template <typename T>
void _drop_scheduled(std::vector<Scheduled_Update<T>>* list, const Tab_Panel* panel) {
  // An update can point at any field of the panel, so it is matched by address: a target between
  // the record's first byte and its end is dropped.
  const char* begin = (const char*)panel;
  const char* end = begin + sizeof *panel;
  std::erase_if(*list, [&](const Scheduled_Update<T>& u) {
    const char* at = (const char*)u.target;
    return at >= begin && at < end;
  });
}

void _panel_init(Tab_Panel* panel, Panel_Type type) {
  // Overwriting the record would lose what it owns, so that is released first.
  _panel_release(panel);
  *panel = Tab_Panel{};
  panel->type = type;
  panel->state.tag = _panel_state_tag(type);
  // A media panel's table has its columns from the start, so that a layout
  // saved before the panel was first drawn reads back the same.
  if (type == Panel_Type::media) media_panel_default_columns(&panel->state.media.table);
}

}  // namespace

// Generations are not reset: the focus, the last monitor and every other
// stored handle would otherwise resolve to whichever new panel takes its slot.
void tab_panel_pool_clear(Panel_Pool* pool) {
  constexpr uint32_t mask = Lf_Handle_Traits<Panel_Handle>::generation_mask;
  // Must come before the live bits are cleared, since it visits only live slots. The mask keeps
  // the number within the handle's generation bits, so it wraps to 0 after the highest value.
  fixed_slot_map_each_live(pool, [&](int64_t i) { pool->generation[i] = (pool->generation[i] + 1) & mask; });
  for (Tab_Panel& panel : pool->records) {
    _panel_release(&panel);
    panel = Tab_Panel{};
  }
  for (uint64_t& word : pool->live) word = 0;
  pool->highest_index = 0;
  // Comes last, so that the free list is built from the emptied live bits.
  fixed_slot_map_rebuild(pool);
}

// Lets a caller that needs several panels check first and make all or none; the default layout
// asks for seven.
bool tab_panel_pool_has_room(const Panel_Pool* pool, int64_t count) { return pool->free_count >= count; }

void tab_panel_pool_rebuild_free_list(Panel_Pool* pool) { fixed_slot_map_rebuild(pool); }

// Puts a panel into a given slot with a given generation, so that handles holding that pair
// resolve to it. Returns null, with nothing set up, when the map refuses the slot.
Tab_Panel* tab_panel_place(Panel_Pool* pool, int64_t index, uint32_t generation, Panel_Type type) {
  Tab_Panel* panel = fixed_slot_map_place(pool, index, generation);
  if (panel) _panel_init(panel, type);
  return panel;
}

// Panels stay open with their type. Only view state that depends on the project's content is
// reset, such as an effects panel's lock, whose clip handle belongs to the old timeline.
void tab_panels_reset_on_project_load(Panel_Pool* pool) {
  fixed_slot_map_each_live(pool, [&](int64_t i) {
    Panel_State& s = pool->records[i].state;
    switch (s.tag) {
      case Panel_State_Tag::timeline:
        // The value and its target are set together; an old target would pull the view away again.
        s.timeline.zoom = s.timeline.target_zoom = 10.0;
        s.timeline.scroll_x = s.timeline.target_scroll_x = 0;
        break;
      case Panel_State_Tag::effects:
        s.effects.locked = false;
        s.effects.locked_clip = 0;
        s.effects.selection = {};
        break;
      default: break;
    }
  });
}

// Returns the null handle when the map gives no slot, so callers must check it.
Panel_Handle tab_panel_alloc(Panel_Pool* pool, Panel_Type type) {
  Panel_Handle handle = fixed_slot_map_alloc(pool);
  if (handle) _panel_init(fixed_slot_map_get(pool, handle), type);
  return handle;
}

Tab_Panel* tab_panel_get(Panel_Pool* pool, Panel_Handle handle) { return fixed_slot_map_get(pool, handle); }

// A stale or null handle does nothing. The player, the owned stores and the scheduled updates are
// all dealt with while the record is still the panel's; the slot is given back last.
void tab_panel_free(App_State* app, Panel_Handle handle) {
  Panel_Pool* pool = &app->editor.panels;
  Tab_Panel* panel = tab_panel_get(pool, handle);
  if (!panel) return;
  if (panel->state.tag == Panel_State_Tag::monitor) monitor_player_close(&app->monitor_players, handle);
  _panel_release(panel);
  Scheduled_Updates* u = &app->scheduled_updates;
  _drop_scheduled(&u->f32, panel);
  _drop_scheduled(&u->f64, panel);
  _drop_scheduled(&u->integer, panel);
  _drop_scheduled(&u->boolean, panel);
  fixed_slot_map_free(pool, handle);
}

// Names are returned untranslated, and callers pass them through tr. The dev panels' names are not
// marked for translation.
const char* panel_type_name(Panel_Type type) {
  switch (type) {
    case Panel_Type::none: return "";
    case Panel_Type::media: return TR_NOOP("Media");
    case Panel_Type::monitor: return TR_NOOP("Monitor");
    case Panel_Type::inspector: return TR_NOOP("Inspector");
    case Panel_Type::timeline: return TR_NOOP("Timeline");
    case Panel_Type::meters: return TR_NOOP("Meters");
    case Panel_Type::render: return TR_NOOP("Render");
    case Panel_Type::effects: return TR_NOOP("Effects");
    case Panel_Type::dev_theme: return "Theme Editor";
    case Panel_Type::dev_debug: return "Debug";
    case Panel_Type::dev_debug_texture_inspector: return "Debug Texture";
  }
  return "";
}

Tab_Panel* focused_panel_get(App_State* app) { return tab_panel_get(&app->editor.panels, app->editor.focused_panel); }

// A locked panel keeps its own selection; otherwise a sole selected clip wins, and among several
// the focused one. Returns 0 when none fits or the clip is gone.
Clip_Handle panel_target_clip(App_State* app, const Panel_State_Effects* state) {
  Timeline_Document* doc = app->project.timeline;
  // A lock without a stored selection is ignored and the timeline's selection is used. A lock on
  // something other than a clip gives no clip.
  if (state->locked && state->selection.tag != Selected_Item_Tag::none) {
    if (state->selection.tag != Selected_Item_Tag::clip) return 0;
    return clip_get(doc, state->selection.clip) ? state->selection.clip : 0;
  }
  const Clip_Selection& sel = doc->clip_selection;
  if (sel.count == 1) {
    for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
      if (!sel.bits[w]) continue;
      // The word index and the lowest set bit give the slot: word 2 with bit 5 lowest is clip 2 *
      // 64 + 5 = 133. The generation stored with the selection lets clip_get turn down a slot that
      // has since changed hands.
      int64_t i = w * 64 + __builtin_ctzll(sel.bits[w]);
      Clip_Handle handle = Lf_Handle_Traits<Clip_Handle>::make((uint32_t)i, sel.generation[i]);
      return clip_get(doc, handle) ? handle : 0;
    }
    return 0;
  }
  if (sel.count < 2) return 0;
  const Selected_Item& item = doc->focused;
  // A focused keyframe stands for its clip. The clip must also be part of the selection, or the
  // result is 0.
  Clip_Handle handle = item.tag == Selected_Item_Tag::clip       ? item.clip
                       : item.tag == Selected_Item_Tag::keyframe ? item.keyframe.clip
                                                                 : 0;
  const Clip* clip = handle ? clip_get(doc, handle) : nullptr;
  return clip && clip_is_selected(doc, clip) ? handle : 0;
}

