// The development-only inspection commands: the project as its file holds
// it, the windows and visible blocks of the finished frame with stable keys
// for the editor's elements, a capture of one window, and the monitors.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "lib/cbor/cbor.h"
#include "lib/platform/folders.h"
#include "lib/ui/icon.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_panels/canvas_edit.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/headers.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/markers.h"
#include "src/dynamic/frontend_timeline/minimap.h"
#include "src/dynamic/frontend_timeline/playhead.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/scripting/commands_common.h"
#include "src/dynamic/settings/settings.h"

#include <stb/stb_image_write.h>

namespace {

// Answers inspection requests by copying live app state into reply structs, which
// script_write_value turns into text with the help of the type tables. script_ui_tree_make first
// lets _key_map work out the IDs of the editor's elements, then walks the blocks of each visible
// window and attaches the key whose ID matches. Both the tree command and the window capture use
// it. The project dump takes another path: it encodes the project to CBOR, decodes the bytes into
// an arena and writes that tree with _value_write. The monitor list reads the panel pool and the
// players directly.
const Script_Type F32_2{.kind = Script_Type_Kind::fixed_array, .element = &SCRIPT_TYPE_F32, .count = 2,
                        .element_size = sizeof(float)};
const Script_Type F32_4{.kind = Script_Type_Kind::fixed_array, .element = &SCRIPT_TYPE_F32, .count = 4,
                        .element_size = sizeof(float)};
const Script_Type I32_2{.kind = Script_Type_Kind::fixed_array, .element = &SCRIPT_TYPE_I32, .count = 2,
                        .element_size = sizeof(int32_t)};
const Script_Type UI_ID_TYPE{.kind = Script_Type_Kind::alias, .name = "ID", .element = &SCRIPT_TYPE_I32};

// The member's name serves as both the reply's field name and the offset, so the two cannot drift
// apart. A renamed member changes what scripts see.
#define WINDOW_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Window, name)}
const Script_Field WINDOW_FIELDS[] = {
    WINDOW_FIELD(index, &SCRIPT_TYPE_I64),     WINDOW_FIELD(size, &F32_2),
    WINDOW_FIELD(screen_position, &F32_2),     WINDOW_FIELD(dpi_scale, &SCRIPT_TYPE_F32),
    WINDOW_FIELD(opacity, &SCRIPT_TYPE_F32),   WINDOW_FIELD(popup, &SCRIPT_TYPE_BOOL),
};
#undef WINDOW_FIELD

#define BLOCK_FIELD(name, tag, type) {#name, tag, type, offsetof(Script_Reply_Block, name)}
const Script_Field BLOCK_FIELDS[] = {
    BLOCK_FIELD(index, nullptr, &SCRIPT_TYPE_I32),
    BLOCK_FIELD(parent, nullptr, &SCRIPT_TYPE_I32),
    BLOCK_FIELD(window, nullptr, &SCRIPT_TYPE_I64),
    BLOCK_FIELD(layer, nullptr, &SCRIPT_TYPE_I32),
    BLOCK_FIELD(depth, nullptr, &SCRIPT_TYPE_I64),
    BLOCK_FIELD(id, nullptr, &UI_ID_TYPE),
    BLOCK_FIELD(rect, nullptr, &F32_4),
    BLOCK_FIELD(visible_rect, nullptr, &F32_4),
    BLOCK_FIELD(opacity, nullptr, &SCRIPT_TYPE_F32),
    BLOCK_FIELD(hittest, nullptr, &SCRIPT_TYPE_BOOL),
    BLOCK_FIELD(text, "text,omitempty", &SCRIPT_TYPE_STRING),
    BLOCK_FIELD(icon, "icon,omitempty", &SCRIPT_TYPE_STRING),
    BLOCK_FIELD(key, "key,omitempty", &SCRIPT_TYPE_STRING),
    BLOCK_FIELD(procedure, nullptr, &SCRIPT_TYPE_STRING),
};
#undef BLOCK_FIELD

const Script_Type WINDOW_LIST = script_list_type<std::vector<Script_Reply_Window>>(&SCRIPT_TYPE_WINDOW);
const Script_Type BLOCK_LIST = script_list_type<std::vector<Script_Reply_Block>>(&SCRIPT_TYPE_BLOCK);

const Script_Field UI_TREE_FIELDS[] = {
    {"windows", nullptr, &WINDOW_LIST, offsetof(Script_Reply_UI_Tree, windows)},
    {"blocks", nullptr, &BLOCK_LIST, offsetof(Script_Reply_UI_Tree, blocks)},
};

const Script_Field CAPTURE_FIELDS[] = {
    {"size", nullptr, &I32_2, offsetof(Script_Reply_Capture, size)},
    {"tree", nullptr, &SCRIPT_TYPE_UI_TREE, offsetof(Script_Reply_Capture, tree)},
};

const Script_Field MONITOR_FIELDS[] = {
    {"focused", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Monitor, focused)},
    {"media", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Monitor, media)},
    {"playing", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Monitor, playing)},
};

// The names of UI_Icon's values from apple_logo on, in value order.
const char* const ICON_NAMES[] = {
    "apple_logo", "tarno_b", "tarno_text_logo", "clock", "cogwheel", "copy", "edit", "eye", "folder", "fx",
    "gear", "image", "inspector", "keymap_command", "keymap_mouse_left", "keymap_mouse_middle",
    "keymap_mouse_right", "keymap_mouse_scroll", "keymap_option", "keymap_shift", "keymap_uparrow",
    "kf_ease_in_0", "kf_ease_in_1", "kf_ease_in_background", "kf_ease_in_outline", "kf_ease_out_0",
    "kf_ease_out_1", "kf_ease_out_background", "kf_ease_out_outline", "kf_easy_ease_0", "kf_easy_ease_1",
    "kf_easy_ease_background", "kf_easy_ease_outline", "kf_hold_0", "kf_hold_1", "kf_hold_outline",
    "kf_linear_0", "kf_linear_1", "kf_linear_outline", "kf_swish_0", "kf_swish_1", "kf_swish_background",
    "kf_swish_outline", "link", "lock_closed", "lock_open", "media", "monitor", "open", "picker", "pin_off",
    "pin_on", "play_and_return", "play_and_stop", "rotate_ccw", "rotate_cw", "save", "hollisand_logo",
    "speaker_active", "speaker_muted", "sync", "sync_broken", "timeline", "wave_peak", "wave_rms",
    "tovask_1to1", "tovask_1to1_resize", "tovask_fill", "tovask_fit", "tovask_logo",
};
// This checks the number of names, not their order: an icon inserted in the enum with its name put
// elsewhere in the list would still compile and shift the names between.
static_assert(std::size(ICON_NAMES) == UI_ICON_GLYPH_COUNT, "one name per icon");

const char* const PANEL_TYPE_NAMES[] = {"none",    "media",     "monitor",   "inspector",
                                        "timeline", "meters",   "render",    "effects",
                                        "dev_theme", "dev_debug", "dev_debug_texture_inspector"};

// The value indexes PANEL_TYPE_NAMES, so that list must keep the enum's order. A value past its
// end gives its number instead: 11 gives "11".
std::string _panel_type_name(Panel_Type type) {
  int64_t v = (int64_t)type;
  if (v >= 0 && v < (int64_t)std::size(PANEL_TYPE_NAMES)) return PANEL_TYPE_NAMES[v];
  return std::to_string(v);
}

// The low half comes first and both halves are printed as signed numbers: 0x0000000300000007 gives
// "7,3", and a low half of 0xFFFFFFFF prints as -1.
std::string _handle_text(uint64_t handle) {
  return std::to_string((int32_t)(uint32_t)handle) + "," + std::to_string((int32_t)(uint32_t)(handle >> 32));
}

using Key_Map = std::unordered_map<UI_ID, std::string>;

// The first key given to an ID stays, because try_emplace leaves an existing entry alone. The
// order of the calls thus decides which name wins. An ID of 0 is refused, so blocks without an ID
// get no key.
void _key(Key_Map* map, UI_ID id, std::string key) {
  if (id) map->try_emplace(id, std::move(key));
}

// The IDs are asked for per panel while the keys leave the panel out, so with two timelines open
// one key can stand for a block in each.
void _timeline_keys(App_State* app, UI_ID panel, Key_Map* map) {
  _key(map, timeline_ruler_band_id(panel), "timeline:ruler");
  _key(map, timeline_minimap_strip_id(panel), "timeline:minimap");
  _key(map, timeline_block_id(panel, Timeline_Block::effects_section), "timeline:effects");
  _key(map, timeline_playhead_line_id(panel), "timeline:playhead");
  const Project_Document* d = &app->project.document;
  for (int64_t i = 0; i < std::clamp<int64_t>(d->marker_count, 0, MARKERS_MAX); i++) {
    // The ID comes from the marker's time but the key from its index, so of two markers at the
    // same time the lower index gives the name.
    _key(map, timeline_marker_flag_id(panel, d->markers[i].time), "marker:" + std::to_string(i));
  }
  Timeline_Document* doc = app->project.timeline;
  if (!doc) return;
  // Slots are counted from 1 up to and including highest_index, and freed ones in between are
  // skipped.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip& c = doc->clips.records[i];
    std::string h = _handle_text(c.handle);
    _key(map, timeline_clip_block_id(panel, c.handle), "clip:" + h);
    _key(map, timeline_trim_handle_id(panel, c.handle, Frontend_Handle_State::begin), "trim_left:" + h);
    _key(map, timeline_trim_handle_id(panel, c.handle, Frontend_Handle_State::end), "trim_right:" + h);
    _key(map, timeline_clip_strip_id(panel, c.handle),
         (c.type == Clip_Type::audio ? "waveform:" : "gradient:") + h);
    // k serves as index of the names and as Transition_Kind, so both must keep the same order.
    // Keys are made for each kind whether or not the clip has such a transition; an ID that no
    // block carries just finds no match.
    for (int64_t k = 0; k < (int64_t)std::size(SCRIPT_TRANSITION_KIND_NAMES); k++) {
      std::string kind = SCRIPT_TRANSITION_KIND_NAMES[k];
      _key(map, timeline_transition_body_id(panel, c.handle, (Transition_Kind)k), "transition:" + h + ":" + kind);
      _key(map, timeline_transition_handle_id(panel, c.handle, (Transition_Kind)k),
           "transition_edge:" + h + ":" + kind);
    }
  }
  for (int64_t i = 1; i <= doc->tracks.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->tracks, i)) continue;
    Track_Handle t = fixed_slot_map_handle(&doc->tracks, i);
    std::string key = "track:" + _handle_text(t);
    // The header and both forms of the row share one key, so a script may find several blocks
    // under it.
    _key(map, track_header_id(panel, t), key);
    _key(map, track_row_id(panel, t, true), key);
    _key(map, track_row_id(panel, t, false), key);
  }
}

// The map is made afresh for each tree by calling the ID functions of the editor's parts, not by
// looking at blocks. It can therefore hold keys for elements that are not on screen, and a part
// that derives its IDs differently loses its key here.
Key_Map _key_map(App_State* app) {
  Key_Map map;
  Panel_Pool* pool = &app->editor.panels;
  for (int64_t i = 1; i < PANEL_POOL_SIZE; i++) {
    if (!fixed_slot_map_is_live(pool, i)) continue;
    Panel_Handle handle = fixed_slot_map_handle(pool, i);
    // A panel's ID is its handle converted to UI_ID, and the IDs of its contents are derived from
    // that.
    UI_ID panel = (UI_ID)handle;
    Panel_Type type = pool->records[i].type;
    _key(&map, panel, "panel:" + _panel_type_name(type));
    if (type == Panel_Type::timeline) {
      _timeline_keys(app, panel, &map);
    } else if (type == Panel_Type::media) {
      const Project_Document* d = &app->project.document;
      for (int64_t m = 0; m < std::clamp<int64_t>(d->active_media_count, 0, ACTIVE_MEDIA_MAX); m++) {
        Media_Panel_Display_Row line{};
        line.hash = d->active_media[m].hash;
        line.stream = -1;
        char text[24];
        // Named by hash rather than by place in the list, so the key stays the same when the media
        // are reordered.
        std::snprintf(text, sizeof text, "media:%016llx", (unsigned long long)line.hash);
        _key(&map, media_line_block_id(panel, line), text);
      }
    } else if (type == Panel_Type::monitor && app->project.timeline) {
      Timeline_Document* doc = app->project.timeline;
      for (int64_t c = 1; c <= doc->clips.highest_index; c++) {
        if (!fixed_slot_map_is_live(&doc->clips, c)) continue;
        Clip_Handle clip = doc->clips.records[c].handle;
        _key(&map, canvas_clip_block_id(panel, clip), "monitor_clip:" + _handle_text(clip));
      }
    }
  }
  // The menu bar's titles by their place in the bar: the same in every language.
  for (size_t i = 0; i < app->editor.menu_bar.bar.size(); i++) {
    _key(&map, (UI_ID)menu_bar_title_id(app, (int64_t)i), "menu:" + std::to_string(i));
  }
  // The controls of the settings rows, as the settings popup and the palette
  // name them in the main window: by the row's key, else its label.
  for (const Setting_Desc& row : settings_table()) {
    const char* name = row.key && *row.key ? row.key : row.label;
    if (!name) continue;
    // The derivation is spelled out here: the name is hashed with the seed, then mixed with the
    // main window's ID. It has to change together with the widgets' own, or the settings silently
    // lose their keys.
    UI_ID id = ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
    _key(&map, id, std::string("setting:") + name);
  }
  // Tabs: the strip derives a tab's ID from its tile and its window.
  const UI_Tile_Tree* tree = &app->tiles;
  for (size_t n = 1; n < tree->nodes.size() && n < tree->tab_lists.size(); n++) {
    const UI_Tile_Tab_List& list = tree->tab_lists[n];
    for (int32_t k = 0; k < std::min(list.tab_count, UI_TILE_TABS_MAX); k++) {
      const Tab_Panel* p = tab_panel_get(pool, list.tabs[k]);
      if (!p) continue;
      // The tab's window is not looked up; an ID is made for each window instead, and the one that
      // a block carries will match. Keys use the panel's type, so two media tabs are both
      // "tab:media".
      for (int32_t w = 0; w < app->ui.window_count; w++) {
        _key(&map, tile_block_id(tree->nodes[n].id, app->ui.windows[w].id, 100 + list.tabs[k]),
             "tab:" + _panel_type_name(p->type));
      }
    }
  }
  return map;
}

// The first code point of a UTF-8 text; 0 when there is none.
uint32_t _first_code_point(const char* text, int64_t length) {
  if (!text || length < 1) return 0;
  const uint8_t* s = (const uint8_t*)text;
  if (s[0] < 0x80) return s[0];
  // Takes the length from the lead byte alone and does not check the bytes that follow, so the
  // text is expected to be valid UTF-8. A text cut off inside the sequence gives 0.
  int n = s[0] >= 0xF0 ? 3 : s[0] >= 0xE0 ? 2 : 1;
  if (length <= n) return 0;
  // The mask is 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. For EE 80 81 it leaves 0xE, and the loop
  // goes on to 0x380 and 0xE001.
  uint32_t c = s[0] & (0x3F >> n);
  for (int i = 1; i <= n; i++) c = c << 6 | (s[i] & 0x3F);
  return c;
}

// rect holds position and size, the clip holds two corners. A rect from x = 10 with width 50,
// clipped at 40, keeps width 30. Without an overlap the size turns zero or negative and a second
// clip cannot bring it back, so callers test for a size above 0.
void _clip_to(float rect[4], const UI_Clip_Rect& clip) {
  float x0 = std::max(rect[0], clip.min[0]), y0 = std::max(rect[1], clip.min[1]);
  float x1 = std::min(rect[0] + rect[2], clip.max[0]), y1 = std::min(rect[1] + rect[3], clip.max[1]);
  rect[0] = x0;
  rect[1] = y0;
  rect[2] = x1 - x0;
  rect[3] = y1 - y0;
}

// The JSON form of a CBOR value of the project file.
void _value_write(Script_Text* out, const Cbor_Value& v) {
  switch (v.kind) {
    case Cbor_Kind::map:
      out->push_back('{');
      for (int64_t i = 0; i < v.map.count; i++) {
        if (i) out->push_back(',');
        _value_write(out, v.map.entries[i].key);
        out->push_back(':');
        _value_write(out, v.map.entries[i].value);
      }
      out->push_back('}');
      return;
    case Cbor_Kind::array:
      out->push_back('[');
      for (int64_t i = 0; i < v.array.count; i++) {
        if (i) out->push_back(',');
        _value_write(out, v.array.items[i]);
      }
      out->push_back(']');
      return;
    case Cbor_Kind::text:
      script_write_string(out, std::string_view((const char*)v.string.data, (size_t)v.string.length));
      return;
    // JSON has no byte strings, so they become a list of numbers: 01 FF gives [1,255].
    case Cbor_Kind::bytes:
      out->push_back('[');
      for (int64_t i = 0; i < v.string.length; i++) {
        if (i) out->push_back(',');
        script_write_uint(out, v.string.data[i]);
      }
      out->push_back(']');
      return;
    case Cbor_Kind::neg8:
    case Cbor_Kind::neg16:
    case Cbor_Kind::neg32:
    case Cbor_Kind::neg64:
      // -1 - n, which for the largest n is below every 64-bit integer.
      out->push_back('-');
      // The stored n stands for -1 - n, so 4 is written as -5. For UINT64_MAX the sum n + 1 would
      // wrap to 0, hence the digits of 2^64 as text.
      if (v.u == UINT64_MAX) out->append("18446744073709551616");
      else script_write_uint(out, v.u + 1);
      return;
    case Cbor_Kind::u8:
    case Cbor_Kind::u16:
    case Cbor_Kind::u32:
    case Cbor_Kind::u64:
    case Cbor_Kind::simple: script_write_uint(out, v.u); return;
    case Cbor_Kind::f16:
    // Half floats are read from the f32 member too, as the decoder has no separate one for them
    // here.
    case Cbor_Kind::f32: script_write_f32(out, v.f32); return;
    case Cbor_Kind::f64: script_write_f64(out, v.f64); return;
    case Cbor_Kind::boolean: script_write_bool(out, v.boolean); return;
    // The tag's number is dropped and just the value inside it is written.
    case Cbor_Kind::tag: _value_write(out, v.tag->value); return;
    default: out->append("null"); return;
  }
}

}  // namespace

const Script_Type SCRIPT_TYPE_WINDOW{.kind = Script_Type_Kind::record, .name = "Script_Reply_Window",
                                     .fields = WINDOW_FIELDS, .field_count = (int64_t)std::size(WINDOW_FIELDS)};
const Script_Type SCRIPT_TYPE_BLOCK{.kind = Script_Type_Kind::record, .name = "Script_Reply_Block",
                                    .fields = BLOCK_FIELDS, .field_count = (int64_t)std::size(BLOCK_FIELDS)};
// For this type and the two records after it the field count is written by hand and must follow
// the tables above.
const Script_Type SCRIPT_TYPE_UI_TREE{.kind = Script_Type_Kind::record, .name = "Script_Reply_UI_Tree",
                                      .fields = UI_TREE_FIELDS, .field_count = 2};
const Script_Type SCRIPT_TYPE_CAPTURE{.kind = Script_Type_Kind::record, .name = "Script_Reply_Capture",
                                      .fields = CAPTURE_FIELDS, .field_count = 2};
const Script_Type SCRIPT_TYPE_MONITOR{.kind = Script_Type_Kind::record, .name = "Script_Reply_Monitor",
                                      .fields = MONITOR_FIELDS, .field_count = 3};
const Script_Type SCRIPT_TYPE_MONITOR_LIST =
    script_list_type<std::vector<Script_Reply_Monitor>>(&SCRIPT_TYPE_MONITOR);

// The subtraction is done in 64 bits with a sign, so a code point below UI_ICON_FIRST turns
// negative and is refused instead of wrapping. Unknown ones give an empty name.
const char* script_icon_name(uint32_t code_point) {
  int64_t i = (int64_t)code_point - UI_ICON_FIRST;
  return i >= 0 && i < UI_ICON_GLYPH_COUNT ? ICON_NAMES[i] : "";
}

Script_Reply_UI_Tree script_ui_tree_make(App_State* app) {
  Script_Reply_UI_Tree tree;
  Key_Map keys = _key_map(app);
  UI_Context* ui = &app->ui;
  // The frame's end has made this frame's blocks the previous ones.
  const UI_Block_Array& blocks = ui->blocks_previous;
  // Until the interface fonts are installed every style names font 0, and
  // no block shows an icon.
  int32_t icon_font = app->ui_style ? app->ui_style->fonts[(int)UI_Font_Style::icon] : -1;
  if (app->ui_style && icon_font == app->ui_style->fonts[(int)UI_Font_Style::regular]) icon_font = -1;
  // One entry of the explicit stack that replaces recursion; layer is the one inherited from the
  // parent.
  struct Step {
    uint32_t block;
    int64_t depth;
    int32_t layer;
  };
  std::vector<Step> stack;
  for (int32_t wi = 0; wi < ui->window_count; wi++) {
    const UI_Window& w = ui->windows[wi];
    // A root of 0 means there is none, and one at or past the count does not belong to the
    // finished frame's blocks, so reading it would go out of bounds.
    if (!(w.flags & ui_window_visible_this_frame) || !w.root_block || w.root_block >= blocks.count) continue;
    // wi is the index in ui->windows, the same one that input.play and the capture take as
    // "window". Skipped windows therefore leave gaps in the numbers.
    tree.windows.push_back({wi, {w.size[0], w.size[1]}, {w.screen_position[0], w.screen_position[1]}, w.dpi_scale,
                            w.opacity, (w.flags & ui_window_popup) != 0});
    stack.clear();
    stack.push_back({w.root_block, 0, 0});
    while (!stack.empty()) {
      Step s = stack.back();
      stack.pop_back();
      const UI_Block& b = blocks.data[s.block];
      // A non-zero root_order starts a new layer for the block and its descendants, until one of
      // them sets its own.
      int32_t layer = b.root_order ? b.root_order : s.layer;
      // Children pushed last to first, so the first is walked first.
      for (uint32_t c = b.last; c && c < blocks.count; c = blocks.data[c].previous) {
        // Children are pushed before the block itself is tested, so those of a clipped or
        // transparent block are still visited. A listed block's parent can thus be missing from
        // the list.
        stack.push_back({c, s.depth + 1, layer});
      }
      Script_Reply_Block r{};
      r.rect[0] = b.final_position[0];
      r.rect[1] = b.final_position[1];
      r.rect[2] = b.final_size[0];
      r.rect[3] = b.final_size[1];
      std::copy(r.rect, r.rect + 4, r.visible_rect);
      _clip_to(r.visible_rect, b.clip_rect);
      _clip_to(r.visible_rect, UI_Clip_Rect{{0, 0}, {w.size[0], w.size[1]}});
      r.opacity = b.opacity * w.opacity;
      // Written as negated comparisons so that a NaN size or opacity is skipped as well.
      if (!(r.visible_rect[2] > 0) || !(r.visible_rect[3] > 0) || !(r.opacity > 0.01f)) continue;
      r.index = (int32_t)b.index;
      r.parent = (int32_t)b.parent;
      r.window = wi;
      r.layer = layer;
      r.depth = s.depth;
      r.id = b.id;
      r.hittest = (b.layout.flags & ui_block_hittest) != 0;
      if (b.text && b.text_length > 0) {
        // An icon's text is a single glyph that means nothing to a script, so its name is given
        // instead and the text stays empty.
        if (b.font_index == icon_font) r.icon = script_icon_name(_first_code_point(b.text, b.text_length));
        else r.text.assign(b.text, (size_t)b.text_length);
      }
      auto k = keys.find(b.id);
      if (k != keys.end()) r.key = k->second;
      r.procedure = b.source_location.procedure ? b.source_location.procedure : "";
      // Within a window a parent is listed before its children and siblings run from first to
      // last; windows follow in index order.
      tree.blocks.push_back(std::move(r));
    }
  }
  return tree;
}

Script_Error script_cmd_project_dump(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  App_State* app = ctx->app;
  const std::string& path = app->project.project_path;
  size_t slash = path.rfind('/');
  // The folder of the project: "/a/b" gives "/a". For "/b" the slash is at 0 and the max keeps one
  // character, giving "/" instead of nothing. A path without a slash gives an empty folder.
  std::string base = slash == std::string::npos ? std::string() : path.substr(0, std::max<size_t>(slash, 1));
  std::vector<uint8_t> bytes;
  if (!project_encode(&app->project_files, base, &bytes)) {
    return script_error("failed", "Tarno could not gather the project");
  }
  // Decoded again, so that the records the encoder builds only while it
  // writes them are part of the tree.
  Arena arena{};
  // The decoded tree needs far more room than its bytes, so 64 times their size is set aside, with
  // a floor of 64 MiB that applies up to 1 MiB of input.
  if (!arena_init_large(&arena, std::max<size_t>(bytes.size() * 64, (size_t)1 << 26), 0)) {
    return script_error("failed", "Tarno could not gather the project");
  }
  Cbor_Value root{};
  Cbor_Decode_Limits limits{};
  Cbor_Decode_Error e = cbor_decode(bytes.data(), bytes.size(), &arena, &root, limits);
  // Must come before arena_destroy, because the decoded values live in the arena. After a failed
  // decode nothing has been written to `out`.
  if (e == Cbor_Decode_Error::none) _value_write(out, root);
  arena_destroy(&arena);
  if (e != Cbor_Decode_Error::none) return script_error("failed", "Tarno could not gather the project");
  return {};
}

Script_Error script_cmd_ui_tree(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Script_Reply_UI_Tree tree = script_ui_tree_make(ctx->app);
  // The reply is read through the offsets in the type tables, so the type passed must describe the
  // struct passed.
  script_write_value(out, &SCRIPT_TYPE_UI_TREE, &tree);
  return {};
}

Script_Error script_cmd_window_capture(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  App_State* app = ctx->app;
  int64_t index = script_param_int(params, "window").value_or(0);
  const UI_Window* w = index >= 0 && index < app->ui.window_count ? &app->ui.windows[index] : nullptr;
  if (!w || !w->platform_handle) return script_error("not_found", "No window has the index " + std::to_string(index));
  std::string path = script_param_string(params, "path").value_or("");
  int32_t size[2] = {};
  bool ok = false;
  // The pixels belong to this command once returned and go back to gfx_default_allocator on both
  // the failing and the normal path.
  uint8_t* pixels = app->gfx ? app->gfx->capture_window(app->gfx, w->platform_handle, {}, size, &ok) : nullptr;
  if (!ok || !pixels) {
    if (pixels) gfx_default_allocator.free(gfx_default_allocator.user, pixels);
    return script_error("failed", "This graphics backend cannot capture the window");
  }
  // Sets each pixel's alpha to opaque, so that transparency in the window does not carry over into
  // the PNG. The product is taken in 64 bits to keep large sizes from overflowing.
  for (int64_t i = 0; i < (int64_t)size[0] * size[1]; i++) pixels[i * 4 + 3] = 255;
  size_t slash = path.rfind('/');
  // "shots/a.png" gives "shots" and a bare "a.png" gives ".". For "/a.png" the folder is empty and
  // its creation is skipped, since the root exists already.
  std::string folder = path.empty() ? "." : slash == std::string::npos ? "." : path.substr(0, slash);
  if (!folder.empty()) platform_make_folders(folder);
  bool written = !path.empty() && stbi_write_png(path.c_str(), size[0], size[1], 4, pixels, size[0] * 4) != 0;
  gfx_default_allocator.free(gfx_default_allocator.user, pixels);
  if (!written) {
    Script_Text message = "Tarno could not write ";
    script_append_quoted(&message, path);
    return script_error("failed", std::move(message));
  }
  Script_Reply_Capture reply{{size[0], size[1]}, script_ui_tree_make(app)};
  script_write_value(out, &SCRIPT_TYPE_CAPTURE, &reply);
  return {};
}

Script_Error script_cmd_monitors_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  App_State* app = ctx->app;
  std::vector<Script_Reply_Monitor> list;
  Panel_Pool* pool = &app->editor.panels;
  for (int64_t i = 1; i < PANEL_POOL_SIZE; i++) {
    if (!fixed_slot_map_is_live(pool, i) || pool->records[i].type != Panel_Type::monitor) continue;
    Panel_Handle handle = fixed_slot_map_handle(pool, i);
    Script_Reply_Monitor m{handle == app->editor.focused_panel, "", false};
    // A monitor panel without a player is still listed, with an empty media and playing false.
    if (Monitor_Player* p = monitor_player_find(&app->monitor_players, handle)) {
      char text[24];
      // Sent as 16 hex digits of text, because a 64-bit number above 2^53 loses digits in JSON
      // readers that keep numbers as doubles.
      std::snprintf(text, sizeof text, "%016llx", (unsigned long long)p->media);
      m.media = text;
      m.playing = p->playing.load(std::memory_order_acquire);
    }
    list.push_back(std::move(m));
  }
  script_write_value(out, &SCRIPT_TYPE_MONITOR_LIST, &list);
  return {};
}
