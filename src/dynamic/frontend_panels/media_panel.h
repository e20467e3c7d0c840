#pragma once
// The Media panel: the project's bins, media and fonts as one sortable,
// filterable table, each item expandable into its streams or faces.
//
// The row model is built from the project's media list and bins and the
// registry's records, in plain functions that need no window: rows, filter,
// bin totals, sort, the flattened tree and the text formats. The panel keeps
// the model and builds it again only when one of its inputs changed (the
// registry's and the media list's revisions, the timeline revision, sort,
// filters, sweep, language; the tree alone when a bin or item opens), so an
// unchanged frame touches only the visible lines.
// The panel body (media_table.cpp) draws the visible lines with their cells
// (media_cells.cpp), runs the mouse on them (media_selection.cpp), the
// proxy column (media_proxy.cpp) and the drags (media_drag.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;
struct Media_File;
struct Loaded_Font_File;
struct Asset;

enum class Media_Row_Type : uint8_t { other = 0, video = 1, image_sequence = 2, image = 3, audio = 4, font = 5, bin = 6 };
enum class Media_Row_Status : int64_t { ready = 0, loading = 2, not_found = 3, removing = 4 };
enum class Media_Row_Proxy_State : uint8_t {
  none = 0,
  can_generate = 1,
  role_source = 2,
  role_proxy = 3,
  linked_source_used = 4,
  linked_proxy_used = 5,
};

constexpr int64_t MEDIA_SORT_KEYS_MAX = 16;
// Parent walks (totals, drop validity, drag collection) stop after this many
// steps, so a damaged bin chain or a cycle cannot hang the panel.
constexpr int64_t MEDIA_BIN_WALK_MAX = 256;
constexpr int64_t MEDIA_DRAG_BINS_MAX = 256;
constexpr int64_t MEDIA_PROXY_REQUEST_MAX = 64;
// A press that moves farther than this (pixels) becomes a drag.
constexpr float MEDIA_DRAG_THRESHOLD = 10;

struct Media_Panel_Sort_Key {
  int64_t value;
  std::string_view text;
  bool descending;
};

struct Media_Panel_Row {
  Asset_Hash hash;  // 0 for a bin
  Bin_ID bin;       // an item's bin, a bin's parent; 0 = top level
  Bin_ID bin_id;    // a bin's own id; 0 for items
  int64_t index;    // position in the media list; bins: position minus bin count
  Media_Row_Type type;
  std::string_view name;
  std::string_view path;
  int64_t duration;  // microseconds; a bin: the sum inside
  float frame_rate;
  int64_t modified;  // Unix ns; a bin: the latest inside
  Media_Row_Status status;
  Media_Row_Proxy_State proxy;
  int64_t count;  // streams or faces
  int64_t clips;
  int64_t items;  // bins: media and fonts inside, nested bins included
  Media_Panel_Sort_Key keys[MEDIA_SORT_KEYS_MAX];
  int64_t key_count;
  // What the lines and cells read beyond the sort fields.
  Asset_Hash proxy_hash;  // the linked proxy; 0 = none
  const Media_File* media;
  const Loaded_Font_File* font;
  const Asset* asset;
};

struct Media_Panel_Display_Row {
  Asset_Hash hash;  // the proxy's hash on a proxy line; 0 on a bin line
  Bin_ID bin_id;    // non-zero on bin lines only
  int64_t depth;
  bool alternate;
  int32_t stream;  // -1 on the item line, else the stream or face index
  int64_t row;     // index into the sorted rows
  bool proxy_line;
};

// The column filters, by column id; empty texts filter nothing.
struct Media_Panel_Filter {
  std::string text[MEDIA_PANEL_COLUMN_COUNT];
};
bool media_filter_active(const Media_Panel_Filter& filter);

// The whole model of one frame.
struct Media_Panel_Model {
  std::vector<Media_Panel_Row> rows;  // sorted
  std::vector<Media_Panel_Display_Row> lines;
  std::vector<int64_t> visit;  // every row in depth-first order, hidden ones too
  // The media names and paths the rows view, copied: a kept model must not
  // read a record's strings, which a load or a relink may replace.
  std::vector<std::string> texts;
};

// What the rows were built from; a frame whose key is equal keeps them.
struct Media_Panel_Model_Key {
  uint64_t registry;     // asset_cache_revision
  int64_t media_list;    // Project_Document::media_list_revision
  int64_t timeline;      // timeline_revision (undo steps, clip counts)
  int32_t columns[UI_TABLE_COLUMNS_MAX][3];  // id, direction, order
  int32_t column_count;
  bool sweep;
  uint64_t sweep_revision;
  Media_Panel_Filter filter;
  std::string language;
};
bool media_panel_model_key_equal(const Media_Panel_Model_Key& a, const Media_Panel_Model_Key& b);

// Text formats.
// "%02d:%02d" below an hour, "%d:%02d:%02d" from an hour on; truncated.
std::string media_format_duration(int64_t microseconds);
// "%04d-%02d-%02d %02d:%02d" of the UTC time; "" for 0.
std::string media_format_date(int64_t unix_ns);
// The Path cell of an audio stream's channel count: "Mono", "Stereo"
// (translated), "5.1", "7.1", else the number.
std::string media_channel_label(int32_t channels);
const char* media_row_type_text(Media_Row_Type type);      // untranslated
const char* media_row_status_text(Media_Row_Status status);  // untranslated
// The text a column's filter is matched against (empty for Proxy).
std::string media_row_filter_text(const Media_Panel_Row& row, int32_t column);

// A media row's type, status and proxy state from its record.
Media_Row_Type media_row_type_of(const Media_File& media);
Media_Row_Status media_row_status_of(const Media_File& media);
// `proxy` is the linked proxy's record (null when unlinked or unknown);
// `eligible` says whether a proxy can be made of it.
Media_Row_Proxy_State media_row_proxy_state(const Media_File& media, const Media_File* proxy, bool eligible);
// The average frame rate of the last video stream with a usable one; 0 none.
float media_row_frame_rate(const Media_File& media);

// The model steps, in frame order. `items` are candidate item rows in
// media-list order (hash, bin, index and the derived fields set); those in
// `hidden` (linked proxies) and those the filter rejects are left out.
void media_rows_build(const Media_Bin* bins, int64_t bin_count, const std::vector<Media_Panel_Row>& items,
                      const std::unordered_set<Asset_Hash>& hidden, const Media_Panel_Filter& filter,
                      std::vector<Media_Panel_Row>* out);
void media_rows_totals(std::vector<Media_Panel_Row>* rows);
bool table_column_sort_order_less(const UI_Table_Column& a, const UI_Table_Column& b);
bool media_row_sort_less(const Media_Panel_Row& a, const Media_Panel_Row& b);
// Sorts by the table's sorted columns; while `sweep_order` is given (a
// proxy sweep runs) by the frozen order instead.
void media_rows_sort(std::vector<Media_Panel_Row>* rows, const UI_Table_State& table,
                     const std::vector<Asset_Hash>* sweep_order);
// The flattened tree and the visit list. `expanded` and `collapsed` are the
// panel's maps.
void media_rows_flatten(const std::vector<Media_Panel_Row>& rows, const std::unordered_map<Asset_Hash, bool>& expanded,
                        const std::unordered_map<Bin_ID, bool>& collapsed, std::vector<Media_Panel_Display_Row>* lines,
                        std::vector<int64_t>* visit);

// What a panel keeps beyond its plain record: the maps and the frozen sweep
// order, and the filter texts (one object per panel, in the widgets' store).
struct Media_Panel_Memory {
  std::unordered_map<Asset_Hash, bool> expanded;
  std::unordered_map<Bin_ID, bool> collapsed_bins;
  std::vector<Asset_Hash> sweep_order;
  Media_Panel_Filter filter;
  // Counted up when `sweep_order` or the two maps change.
  uint64_t sweep_revision;
  uint64_t tree_revision;
  // The kept model (media_panel_model_cached) and what it was built from.
  Media_Panel_Model model;
  Media_Panel_Model_Key key;
  bool model_built;
  uint64_t tree_built;
  int64_t row_builds, tree_builds;  // counts, for tests
  // Drop-time targeting of files dropped from the system: the body's top
  // line and every line's bin, as last drawn.
  UI_ID window;
  float body_rect[4];  // x, y, width, height (logical)
  float first_line_y;
  float row_height;
  std::vector<Bin_ID> line_bins;
};
Media_Panel_Memory* media_panel_memory(App_State* app, UI_ID panel);

// Identities of the panel's blocks, for tests and scripts.
UI_ID media_panel_table_id(UI_ID panel);
UI_ID media_panel_body_id(UI_ID panel);
// A line's identity: items by hash and stream, bins by id.
UI_ID media_line_id(UI_ID panel, const Media_Panel_Display_Row& line);
// The line's row block (what the pointer hits).
UI_ID media_line_block_id(UI_ID panel, const Media_Panel_Display_Row& line);
UI_ID media_expand_toggle_id(UI_ID line);
UI_ID media_proxy_cell_id(UI_ID line);
// The right-button selection box, while it is drawn.
UI_ID media_box_block_id(UI_ID panel);

// The panel body.
void panel_media(App_State* app, Panel_State_Media* state, UI_ID panel);
// The model of this frame for the panel (rows, lines, visit list); also
// what the body draws.
void media_panel_model(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, Media_Panel_Model* out);
// The panel's kept model, built again only when its key or the tree
// changed; also updates `memory->line_bins`.
const Media_Panel_Model& media_panel_model_cached(App_State* app, Panel_State_Media* state,
                                                  Media_Panel_Memory* memory);
// Empties the media and bin selection; the focus is dropped when it holds a
// media or a font.
void media_selection_clear(App_State* app);

// Cells (media_cells.cpp).
void media_line_cells(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel,
                      const Media_Panel_Model& model, int64_t line_index);

// Selection (media_selection.cpp).
struct Media_Line_Context {
  App_State* app;
  Panel_State_Media* state;
  Media_Panel_Memory* memory;
  UI_ID panel;
  const Media_Panel_Model* model;
  int64_t line_index;
  UI_ID block;  // the line's row block
  Asset_Hash hovered_clip_media;  // media of the timeline clip under the pointer, 0 none
};
// The media of the clip a timeline panel had under the pointer last frame.
Asset_Hash media_hovered_clip_media(App_State* app);
// The mouse on a media or font line; returns the line's fill colour.
UI_Color media_row_interaction(const Media_Line_Context& c, UI_Color fill);
UI_Color media_bin_interaction(const Media_Line_Context& c, UI_Color fill);
void media_select_all(App_State* app, const Media_Panel_Model& model);
// Right-button box selection and the context menus, after the lines.
void media_box_select_and_menus(App_State* app, Panel_State_Media* state, UI_ID panel, const Media_Panel_Model& model);
// The lines a box between `top` and `bottom` (body coordinates of the
// scrolled content) covers: [first, end).
void media_box_lines(float top, float bottom, float row_height, int64_t line_count, int64_t* first, int64_t* end);

// Drag and drop (media_drag.cpp).
void drag_collect_selection(App_State* app, const Media_Panel_Model& model);
// Whether dragged bins allow a drop into `target`: not into a dragged bin
// nor below one.
bool media_drop_target_valid(const Project_Document* d, const std::vector<Bin_ID>& dragged_bins, Bin_ID target);
// Moves the dragged bins and items into `target`; true when anything moved
// (the caller stores "Moved to bin").
bool media_drop_into_bin(Project_Document* d, const std::vector<Bin_ID>& bins, const std::vector<Asset_Hash>& items,
                         Bin_ID target);
// The drop handling of one frame, after the model.
void media_drop_frame(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel,
                      const Media_Panel_Model& model);
// The bin that files dropped from the system at (x, y) of toolkit window
// `window` (logical units) go into: the Media panel line there as last
// drawn, the top level below the lines; false when no Media panel is there.
bool media_panel_drop_bin_at(App_State* app, uint64_t window, float x, float y, Bin_ID* bin);
// Routes files dropped from the system into the bin under the pointer.
void media_panel_services_install(App_State* app);
// The drag ghost inside the window (drawn by the panel area).
void media_drag_ghost(App_State* app);

// Proxy column (media_proxy.cpp).
void media_proxy_sweeps_end(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory);
void media_proxy_cell(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel,
                      const Media_Panel_Model& model, int64_t line_index, UI_ID line_id);
// The item lines from `a` to `b` (both included, clamped) whose media pass
// `pick`, in display order, at most `max`.
std::vector<Asset_Hash> media_proxy_sweep_range(const Media_Panel_Model& model, int64_t a, int64_t b, int64_t max,
                                                bool (*pick)(const Media_Panel_Row& row));
