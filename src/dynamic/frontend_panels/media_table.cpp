// The Media panel's body: the model of the frame, the table with its
// virtual lines, and the steps around them in frame order.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/media_style.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/translate.h"

namespace {

// Construction and destruction in place: neither function allocates or frees, since the storage
// comes from ui_memory_object. The containers inside the object need both calls.
void _memory_construct(void* p) { new (p) Media_Panel_Memory(); }
void _memory_destroy(void* p) { ((Media_Panel_Memory*)p)->~Media_Panel_Memory(); }

// Returns what follows the last slash: "fonts/a.ttf" gives "a.ttf", and a path without a slash
// comes back whole. The result views the caller's string and must not outlive it.
std::string_view _file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The candidate item rows of the media list, in list order; the media
// names and paths they view are copied into `texts`.
void _item_rows(App_State* app, std::vector<Media_Panel_Row>* items, std::unordered_set<Asset_Hash>* hidden,
                std::vector<std::string>* texts) {
  const Project_Document& d = app->project.document;
  Asset_Cache* registry = app->asset_registry;
  items->clear();
  hidden->clear();
  texts->clear();
  if (!registry) return;
  // The clamp bounds both the walks over active_media and the reserve: a negative count gives no
  // rows, and a larger one stops at ACTIVE_MEDIA_MAX.
  int64_t count = std::clamp<int64_t>(d.active_media_count, 0, ACTIVE_MEDIA_MAX);
  // Reserved whole, so that the views into the strings stay put.
  texts->reserve((size_t)count * 2);
  // Collects the files that serve as another listed media's proxy. They still get a row below if
  // they are listed themselves; media_rows_build receives the set beside the rows.
  for (int64_t i = 0; i < count; i++) {
    const Media_File* m = asset_get_media(registry, d.active_media[i].hash);
    if (m && m->proxy != 0) hidden->insert(m->proxy);
  }
  Proxy_Sources sources;
  proxy_sources_collect(&app->media_jobs, &sources);
  for (int64_t i = 0; i < count; i++) {
    Asset_Hash hash = d.active_media[i].hash;
    const Asset* asset = asset_get(registry, hash);
    // An entry whose asset is gone gets no row, so r.index, the place in active_media, can run
    // ahead of the row's place in `items`.
    if (!asset) continue;
    Media_Panel_Row r = {};
    r.hash = hash;
    r.bin = d.active_media[i].bin;
    r.index = i;
    r.asset = asset;
    r.modified = asset->modification_time;
    if (asset->variant.tag == Asset_Variant_Tag::media && asset->variant.data) {
      const Media_File* m = (const Media_File*)asset->variant.data;
      r.media = m;
      // Each media entry pushes two strings, which is just what the reserve of count * 2 covers. A
      // third push could reallocate `texts` and leave the views in earlier rows dangling.
      texts->push_back(m->file_name);
      r.name = texts->back();
      texts->push_back(m->display_path.empty() ? m->full_path : m->display_path);
      r.path = texts->back();
      r.type = media_row_type_of(*m);
      r.status = media_row_status_of(*m);
      // The acquire load comes before the reads it guards: duration, frame rate and stream count
      // are taken only once the load is seen as done, and stay 0 until then.
      bool done = m->load_state.load(std::memory_order_acquire) == Media_Load_State::done;
      r.duration = done ? m->duration_us : 0;
      r.frame_rate = done ? media_row_frame_rate(*m) : 0;
      r.count = done ? std::clamp(m->stream_count, 0, MEDIA_STREAMS_MAX) : 0;
      r.clips = m->clip_count;
      r.proxy_hash = m->proxy;
      const Media_File* proxy = m->proxy ? asset_get_media(registry, m->proxy) : nullptr;
      bool eligible = done && proxy_is_eligible(&app->media_jobs, hash, sources);
      r.proxy = media_row_proxy_state(*m, proxy, eligible);
    } else if (asset->variant.tag == Asset_Variant_Tag::font) {
      const Loaded_Font_File* f = (const Loaded_Font_File*)asset->variant.data;
      bool loaded = asset->state.load(std::memory_order_acquire) == (int64_t)Asset_State::loaded;
      r.font = loaded ? f : nullptr;
      r.type = Media_Row_Type::font;
      // Font names and paths are taken from the asset's own path and not from `texts`, so these
      // rows add nothing to the reserved strings.
      r.name = _file_name(asset->path);
      r.path = asset->path;
      r.count = loaded && f ? std::clamp(f->face_count, 0, FONT_FILE_FACES_MAX) : 0;
      r.status = loaded ? Media_Row_Status::ready : Media_Row_Status::loading;
    } else {
      // Also reached by a media asset that has no data yet; it is listed under its whole path.
      r.name = asset->path;
      r.path = asset->path;
      bool loading = asset->state.load(std::memory_order_acquire) == (int64_t)Asset_State::loading;
      r.status = loading ? Media_Row_Status::loading : Media_Row_Status::ready;
    }
    items->push_back(r);
  }
}

// Opens every bin above `bin`, so a bin about to be renamed is visible.
void _open_ancestors(const Project_Document* d, Media_Panel_Memory* memory, Bin_ID bin) {
  const Media_Bin* b = bin_find(d, bin);
  // Only parents are opened, not the bin itself. The step limit ends the walk even if the parent
  // links form a loop.
  for (int64_t step = 0; b && b->parent != 0 && step < MEDIA_BIN_WALK_MAX; step++) {
    memory->collapsed_bins.erase(b->parent);
    // The cached model flattens its lines again only when this revision moves, so a change to
    // collapsed_bins without it would not show.
    memory->tree_revision++;
    b = bin_find(d, b->parent);
  }
}

// Indexed by column, so the order must match the panel's column numbering. The texts are only
// marked here; panel_media translates them each frame, which lets a language change take effect.
const char* const COLUMN_TITLES[MEDIA_PANEL_COLUMN_COUNT] = {
    TR_NOOP("Name"),  TR_NOOP("Duration"), TR_NOOP("Frame rate"),    TR_NOOP("Clips"), TR_NOOP("Status"),
    TR_NOOP("Proxy"), TR_NOOP("Type"),     TR_NOOP("Date modified"), TR_NOOP("Path"),
};

}  // namespace

// The state is keyed by the panel's id, so two Media panels keep separate filters, open bins and
// cached models. The result can be null, which panel_media checks.
Media_Panel_Memory* media_panel_memory(App_State* app, UI_ID panel) {
  return (Media_Panel_Memory*)ui_memory_object(&app->widgets, ui_combine_id(panel, 0x6d656d6fu),
                                               sizeof(Media_Panel_Memory), _memory_construct, _memory_destroy);
}

UI_ID media_panel_table_id(UI_ID panel) { return ui_combine_id(panel, 0x6d746162u); }
UI_ID media_panel_body_id(UI_ID panel) { return ui_combine_id(panel, 0x6d626f64u); }

// The id comes from what the line shows and not from its position, so it survives sorting and
// scrolling. A bin line uses its bin id; other lines fold in both 32-bit halves of the hash, then
// a fixed tag for a proxy line or the stream number plus one.
UI_ID media_line_id(UI_ID panel, const Media_Panel_Display_Row& line) {
  if (line.bin_id != 0 && line.hash == 0) return ui_combine_id(ui_combine_id(panel, 0x6d62696eu), (UI_ID)line.bin_id);
  UI_ID item = ui_combine_id(ui_combine_id(panel, (UI_ID)(uint32_t)line.hash), (UI_ID)(uint32_t)(line.hash >> 32));
  return ui_combine_id(item, line.proxy_line ? 0x7078u : (UI_ID)(line.stream + 1));
}

UI_ID media_line_block_id(UI_ID panel, const Media_Panel_Display_Row& line) {
  return ui_table_row_block_id(media_line_id(panel, line));
}
UI_ID media_expand_toggle_id(UI_ID line) { return ui_combine_id(line, 0x65787061u); }
UI_ID media_proxy_cell_id(UI_ID line) { return ui_combine_id(line, 0x70727879u); }

void media_selection_clear(App_State* app) {
  Media_Selection* sel = &app->editor.media_selection;
  sel->media.clear();
  sel->bins.clear();
  Timeline_Document* doc = app->project.timeline;
  // Only a focus on media or a font is dropped; a focus on another kind of item stays, as it is
  // not part of this selection.
  if (doc && (doc->focused.tag == Selected_Item_Tag::media || doc->focused.tag == Selected_Item_Tag::font)) {
    doc->focused = {};
  }
}

namespace {

// Builds, totals and sorts the rows, in that order. `items` dies on return, but the copied names
// live in out->texts, so rows and texts must stay together in one model.
void _model_rows(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, Media_Panel_Model* out) {
  std::vector<Media_Panel_Row> items;
  std::unordered_set<Asset_Hash> hidden;
  _item_rows(app, &items, &hidden, &out->texts);
  const Project_Document& d = app->project.document;
  media_rows_build(d.bins, d.bin_count, items, hidden, memory->filter, &out->rows);
  // Totals are worked out only while no filter is active.
  if (!media_filter_active(memory->filter)) media_rows_totals(&out->rows);
  media_rows_sort(&out->rows, state->table, state->proxy_sweep.active ? &memory->sweep_order : nullptr);
}

// Read before the rows are built: a change while they are is seen by the
// next frame.
Media_Panel_Model_Key _model_key(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory) {
  Media_Panel_Model_Key k = {};
  // Revisions stand in for the contents, so comparing keys stays cheap however long the media list
  // is. A missing timeline counts as revision 0.
  k.registry = asset_cache_revision(app->asset_registry);
  k.media_list = app->project.document.media_list_revision;
  k.timeline = app->project.timeline ? app->project.timeline->timeline_revision : 0;
  const UI_Table_State& t = state->table;
  k.column_count = std::clamp(t.column_count, 0, UI_TABLE_COLUMNS_MAX);
  // Id, sort direction and sort order are the only column state in the key; a change to anything
  // else in a column does not rebuild the rows.
  for (int32_t i = 0; i < k.column_count; i++) {
    k.columns[i][0] = t.columns[i].id;
    k.columns[i][1] = (int32_t)t.columns[i].sort_dir;
    k.columns[i][2] = (int32_t)t.columns[i].sort_order;
  }
  // An active sweep makes the sort use memory->sweep_order, so both the switch and the revision of
  // that order belong in the key.
  k.sweep = state->proxy_sweep.active;
  k.sweep_revision = memory->sweep_revision;
  k.filter = memory->filter;
  const char* language = language_catalogue_code();
  k.language = language ? language : "";
  return k;
}

}  // namespace

bool media_panel_model_key_equal(const Media_Panel_Model_Key& a, const Media_Panel_Model_Key& b) {
  if (a.registry != b.registry || a.media_list != b.media_list || a.timeline != b.timeline ||
      a.column_count != b.column_count || a.sweep != b.sweep || a.sweep_revision != b.sweep_revision ||
      a.language != b.language) {
    return false;
  }
  // The counts are known to be equal here, so clamping one of them keeps the reads of both arrays
  // in bounds.
  for (int32_t i = 0; i < std::clamp(a.column_count, 0, UI_TABLE_COLUMNS_MAX); i++) {
    for (int32_t k = 0; k < 3; k++) {
      if (a.columns[i][k] != b.columns[i][k]) return false;
    }
  }
  for (int32_t c = 0; c < MEDIA_PANEL_COLUMN_COUNT; c++) {
    if (a.filter.text[c] != b.filter.text[c]) return false;
  }
  return true;
}

// Builds everything anew into the caller's `out`, without consulting or updating the cache key and
// its stamps in `memory`.
void media_panel_model(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, Media_Panel_Model* out) {
  _model_rows(app, state, memory, out);
  media_rows_flatten(out->rows, memory->expanded, memory->collapsed_bins, &out->lines, &out->visit);
}

// Caches in two stages: a changed key rebuilds rows and lines, while a moved tree_revision only
// flattens the existing rows again, so opening a bin costs no new build or sort. The reference
// points into `memory`, and a later call may change what it shows.
const Media_Panel_Model& media_panel_model_cached(App_State* app, Panel_State_Media* state,
                                                  Media_Panel_Memory* memory) {
  Media_Panel_Model* m = &memory->model;
  Media_Panel_Model_Key key = _model_key(app, state, memory);
  bool rows = !memory->model_built || !media_panel_model_key_equal(key, memory->key);
  if (rows) {
    _model_rows(app, state, memory, m);
    memory->key = std::move(key);
    memory->row_builds++;
  }
  if (rows || memory->tree_built != memory->tree_revision) {
    media_rows_flatten(m->rows, memory->expanded, memory->collapsed_bins, &m->lines, &m->visit);
    // Each line's bin, for drops from the system that come without a hover
    // position.
    memory->line_bins.resize(m->lines.size());
    for (size_t i = 0; i < m->lines.size(); i++) {
      const Media_Panel_Display_Row& line = m->lines[i];
      // A line with a bin id gives that bin; another line gives the bin its row lies in. The list
      // runs parallel to the lines, so a line index finds the bin directly.
      memory->line_bins[i] = line.bin_id != 0 ? line.bin_id : m->rows[(size_t)line.row].bin;
    }
    memory->tree_built = memory->tree_revision;
    memory->model_built = true;
    memory->tree_builds++;
  }
  return *m;
}

void panel_media(App_State* app, Panel_State_Media* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& th = *app->ui_style;
  Media_Panel_Memory* memory = media_panel_memory(app, panel);
  // Leaves before a block is pushed, so the parent stack stays balanced.
  if (!memory) return;
  state->monotonic = 0;

  UI_Block* body = ui_widget_block(ui, ui_combine_id(panel, 0x6d726f6fu), ui_size(UI_Size_Type::fill, 1),
                                   ui_size(UI_Size_Type::fill, 1), ui_block_hittest, UI_Layout_Direction::vertical, 0);
  panel_row_style_make(app, body, app->editor.focused_panel == (Panel_Handle)panel);
  ui_parent_push(ui, body);

  UI_Table_State* t = &state->table;
  t->id = media_panel_table_id(panel);
  t->scrollview_id = media_panel_body_id(panel);
  t->row_height = MEDIA_ROW_HEIGHT;
  // A state with another column count, such as a zeroed one, gets the defaults before the table
  // pairs its columns with the titles.
  if (t->column_count != MEDIA_PANEL_COLUMN_COUNT) media_panel_default_columns(t);
  const char* titles[MEDIA_PANEL_COLUMN_COUNT];
  for (int32_t i = 0; i < MEDIA_PANEL_COLUMN_COUNT; i++) titles[i] = tr(COLUMN_TITLES[i]);
  // The filter fields and the table header come before the model is fetched, because its key reads
  // the filter texts and column sorting; a change they make then counts in the same frame.
  media_filter_row(app, state, memory, panel);
  ui_table_scope(w, t, titles, MEDIA_PANEL_COLUMN_COUNT);

  // A bin the rename action named, in the focused panel.
  Media_Selection* sel = &app->editor.media_selection;
  // Only the focused panel takes the request, and it zeroes the shared field so that the rename
  // starts once.
  if (sel->bin_renaming != 0 && app->editor.focused_panel == (Panel_Handle)panel) {
    state->bin_rename_id = sel->bin_renaming;
    state->bin_rename_focus = true;
    sel->bin_renaming = 0;
    // Must precede the model fetch: the raised tree_revision makes the bin's line exist in this
    // very frame.
    _open_ancestors(&app->project.document, memory, state->bin_rename_id);
  }

  // `model` refers to the cache itself, so fetching the cached model again further down could
  // invalidate the lines being drawn.
  const Media_Panel_Model& model = media_panel_model_cached(app, state, memory);
  media_proxy_sweeps_end(app, state, memory);
  media_drop_frame(app, state, memory, panel, model);

  // Where the lines are, for drops from the system that come without a
  // hover position.
  float content_pos[2], content_size[2], view_pos[2], view_size[2];
  ui_block_logical_rect(ui, ui_scroll_content_id(t->scrollview_id), content_pos, content_size);
  ui_block_logical_rect(ui, ui_scroll_viewport_id(t->scrollview_id), view_pos, view_size);
  UI_Window* window = ui_window_current(ui);
  memory->window = window ? window->id : 0;
  // body_rect holds x and y, then width and height.
  std::memcpy(memory->body_rect, view_pos, sizeof(view_pos));
  std::memcpy(memory->body_rect + 2, view_size, sizeof(view_size));
  memory->first_line_y = content_pos[1];
  memory->row_height = t->row_height;

  Asset_Hash hovered_clip_media = media_hovered_clip_media(app);
  // Only lines in this range get blocks, so the cost of a frame follows the visible height and not
  // the length of the list.
  UI_Table_Range range = ui_table_virtual_range(w, t, (int64_t)model.lines.size());
  for (int64_t i = range.first; i < range.end; i++) {
    const Media_Panel_Display_Row& line = model.lines[(size_t)i];
    UI_ID id = media_line_id(panel, line);
    Media_Line_Context c = {app, state, memory, panel, &model, i, ui_table_row_block_id(id), hovered_clip_media};
    UI_Color fill = line.alternate ? th.palette.color_background_0 : th.background_tints[1];
    // The interaction runs before the row is made because it returns the fill the row is made
    // with. The test for a bin line is the one media_line_id uses.
    fill = line.bin_id != 0 && line.hash == 0 ? media_bin_interaction(c, fill) : media_row_interaction(c, fill);
    ui_table_row_scope(w, t, id, fill);
    media_line_cells(app, state, memory, panel, model, i);
    ui_table_row_end(w, t);
  }

  Media_Panel_Shared* shared = &app->editor.media_panel;
  if (!state->is_media_dragged && !shared->drop_pending) {
    shared->drag_items.clear();
    shared->drag_bins.clear();
  }
  Panel_Requests* requests = &app->editor.panel_requests;
  // Works on the whole model, so lines scrolled out of view are included; clearing the request
  // keeps it from running again next frame.
  if (requests->media_select_all && app->editor.focused_panel == (Panel_Handle)panel) {
    requests->media_select_all = false;
    media_select_all(app, model);
  }
  ui_table_end(w, t);
  media_box_select_and_menus(app, state, panel, model);
  if (state->is_media_dragged) media_drag_ghost(app);
  ui_parent_pop(ui);
}
