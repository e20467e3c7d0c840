// The cells of one Media panel line, by column and line kind, with the
// expand triangles, status dots, the frame-rate field of image sequences
// and the name field of a bin being renamed.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "lib/text/utf8.h"
#include "lib/ui/draw.h"
#include "lib/ui/icon.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/media_style.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/waveform.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/translate.h"

// Builds the content of the Media panel: the filter row, and for one line at a time each visible
// column's cell. The line function works out once whether the line is a bin, an item, a proxy or a
// stream or font face of an item, then switches on the column type. Triangles, renames and rate
// edits only change panel state, memory or the document when clicked or committed, and the widgets
// are built anew from that state. Expansion and filter text live in the panel memory; the bin or
// sequence being edited lives in the panel state, so at most one of each is open at a time.
UI_Color media_color_toward(UI_Color a, UI_Color b, float t) {
  UI_Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float x = (float)((a >> shift) & 0xFF), y = (float)((b >> shift) & 0xFF);
    // The clamp keeps a `t` outside 0 to 1 from spilling one channel's bits into the next. Channel
    // 0 toward 255 at t = 0.5 gives 127.5, which rounds to 128.
    float v = std::clamp(x + (y - x) * t, 0.0f, 255.0f);
    out |= (UI_Color)std::lround(v) << shift;
  }
  return out;
}

void media_gap(App_State* app, float width) {
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
}

// Puts the cell gap before the text, so callers add no padding of their own. The length is passed
// along with the pointer, so the view need not end in a zero byte.
UI_Block* media_cell_text(App_State* app, std::string_view text, UI_Color color) {
  const UI_Widget_Theme& th = *app->ui_style;
  media_gap(app, MEDIA_CELL_GAP);
  UI_Text_Options options;
  return ui_text(&app->ui, th.fonts[(int)UI_Font_Style::regular], color, text.data(), (int64_t)text.size(),
                 MEDIA_TEXT_SIZE, options);
}

// Lays out one search field per filterable column, with the same widths and scroll as the table so
// that each field stays under its column. The text typed goes straight into `memory->filter.text`,
// indexed by column id and not by position.
void media_filter_row(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Table_State* t = &state->table;
  float height = MEDIA_ROW_HEIGHT + 6;
  // Clipping matters here because the inner row is moved by the scroll offset and may be wider
  // than the panel.
  UI_Block* row = ui_widget_block(ui, ui_combine_id(panel, 0x6d666c74u), ui_size(UI_Size_Type::fill, 1),
                                  ui_size(UI_Size_Type::pixels, height), ui_block_clip_children,
                                  UI_Layout_Direction::horizontal, th.palette.color_background_0);
  ui_parent_push(ui, row);
  UI_Block* shifted = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                      UI_Layout_Direction::horizontal, 0);
  // The table's horizontal scroll is applied by hand, since this row is built outside the table's
  // own cells. With scroll_x at 40 the fields move 40 pixels to the left.
  shifted->layout.position_offset[0] = -t->scroll_x;
  ui_parent_push(ui, shifted);
  int32_t n = std::clamp(t->column_count, 0, UI_TABLE_COLUMNS_MAX);
  for (int32_t i = 0; i < n; i++) {
    const UI_Table_Column& c = t->columns[i];
    UI_Block* cell = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, std::max(c.width, UI_TABLE_COLUMN_MIN_WIDTH)),
                                     ui_size(UI_Size_Type::fill, 1), ui_block_clip_children,
                                     UI_Layout_Direction::horizontal, 0);
    cell->layout.align[1] = UI_Align::center;
    // A column without a filter still gets its empty cell, which keeps the fields after it
    // aligned. The id check also guards the index into the filter texts. Leaving here is balanced,
    // as the cell has not been pushed as a parent yet.
    if (c.fixed || c.id < 0 || c.id >= MEDIA_PANEL_COLUMN_COUNT) continue;
    ui_parent_push(ui, cell);
    // The field's identity comes from the column id, so it stays with its column when the column's
    // position in the table changes.
    UI_ID id = ui_combine_id(ui_combine_id(panel, 0x66696c74u), (UI_ID)c.id);
    UI_Text_Edit_Context* ctx = ui_text_edit_context_stored(&app->widgets, ui_combine_id(id, 1));
    if (ctx) {
      UI_Text_Edit_Args args = {};
      args.id = id;
      args.kind = UI_Text_Field_Kind::text;
      args.flags = ui_field_live;
      args.style = ui_field_style_standard;
      args.placeholder = tr("Search");
      args.font_size = MEDIA_TEXT_SIZE;
      args.font = -1;
      args.width = -1;
      args.height = height - 4;
      ui_text_edit_text(&app->widgets, ctx, &memory->filter.text[c.id], args);
    }
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}

namespace {

// A 6 pixel square with a corner radius of 3 is drawn as a circle.
void _status_dot(App_State* app, UI_Color color) {
  media_gap(app, 5);
  UI_Block* dot = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, 6), ui_size(UI_Size_Type::pixels, 6), 0,
                                  UI_Layout_Direction::horizontal, color);
  for (UI_Half& r : dot->style.corner_roundness) r = 3;
}

// Pulses the accent colour by the wall clock: the sine maps to an opacity factor between 0 and
// 0.4, so at its lowest the dot vanishes entirely.
void _loading_dot(App_State* app) {
  const UI_Widget_Theme& th = *app->ui_style;
  float k = std::clamp(0.4f * (0.5f + 0.5f * (float)std::sin(5 * app->wall_time)), 0.0f, 1.0f);
  _status_dot(app, ui_color_alpha_scaled(th.palette.color_accent, k));
}

void _icon(App_State* app, UI_Icon icon, UI_Color color) {
  media_gap(app, MEDIA_SPACING);
  ui_icon_glyph(&app->ui, *app->ui_style, (uint32_t)icon, color, false, MEDIA_ICON_SIZE);
  media_gap(app, MEDIA_SPACING);
}

// The triangle that opens and closes a line; true when clicked.
bool _expand_toggle(App_State* app, UI_ID id, bool open, UI_Color color) {
  UI_Block* b = ui_widget_block(&app->ui, id, ui_size(UI_Size_Type::pixels, MEDIA_INDENT),
                                ui_size(UI_Size_Type::fill, 1), ui_block_hittest, UI_Layout_Direction::horizontal, 0);
  b->layout.align[0] = b->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, b);
  float side = 0.7f * MEDIA_TEXT_SIZE;
  UI_Block* square = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, side), ui_size(UI_Size_Type::pixels, side),
                                     0, UI_Layout_Direction::horizontal, 0);
  if (UI_Free_Shape* s = ui_free_shape_add(&app->ui, square, UI_Command_Tag::triangle)) {
    s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
    auto* t = (UI_Command_Triangle*)s->variant.record;
    // Corners are fractions of the square. Open has its base along y 0.3 and its tip at y 0.7;
    // closed has its base along x 0.3 and its tip at x 0.7.
    if (open) t->triangle = {{0.2f, 0.3f}, {0.8f, 0.3f}, {0.5f, 0.7f}};
    else t->triangle = {{0.3f, 0.2f}, {0.3f, 0.8f}, {0.7f, 0.5f}};
    t->color = color;
  }
  ui_parent_pop(&app->ui);
  return ui_clicked(&app->ui, id);
}

std::string _stream_kind(const Media_Stream& s) {
  switch (s.kind) {
    case Media_Stream_Kind::video: return tr("Video");
    case Media_Stream_Kind::audio: return tr("Audio");
    case Media_Stream_Kind::picture: return tr("Image");
    case Media_Stream_Kind::none: break;
  }
  return "";
}

// Summarises a stream for the path column, where a stream has no path of its own. Long results are
// cut to the buffer by snprintf.
std::string _stream_path(const Media_Stream& s) {
  char text[160];
  switch (s.kind) {
    case Media_Stream_Kind::picture:
      std::snprintf(text, sizeof(text), "%d x %d", s.coded_width, s.coded_height);
      return text;
    case Media_Stream_Kind::audio: {
      // FFmpeg returns null for a format it does not know, which becomes an empty name here.
      const char* format = av_get_sample_fmt_name((AVSampleFormat)s.sample_format);
      std::string name = format ? format : "";
      // The cast to unsigned char is needed because toupper is undefined for negative char values.
      for (char& ch : name) ch = (char)std::toupper((unsigned char)ch);
      std::snprintf(text, sizeof(text), "%s, %d Hz, %s", media_channel_label(s.channels).c_str(), s.sample_rate,
                    name.c_str());
      return text;
    }
    case Media_Stream_Kind::video: {
      // The rate is a fraction: 30000 over 1001 shows as "29.97 FPS". A denominator of zero or
      // less shows 0.00 instead of dividing by it.
      double rate = s.avg_frame_rate_den > 0 ? (double)s.avg_frame_rate_num / s.avg_frame_rate_den : 0;
      std::snprintf(text, sizeof(text), "%d x %d, %.2f FPS", s.coded_width, s.coded_height, rate);
      return text;
    }
    case Media_Stream_Kind::none: break;
  }
  return "";
}

// Searches by the stream's own `index` field, which need not equal its position in the array.
// Returns null for null media or when no stream has that index.
const Media_Stream* _stream(const Media_File* m, int32_t index) {
  if (!m) return nullptr;
  for (int32_t i = 0; i < std::clamp(m->stream_count, 0, MEDIA_STREAMS_MAX); i++) {
    if (m->streams[i].index == index) return &m->streams[i];
  }
  return nullptr;
}

// The status after a media name: amber while analyses are missing, red
// when the file is missing, the loading dot otherwise.
void _media_status_indicator(App_State* app, const Media_File& m) {
  // A file about to be removed gets no dot at all, whatever its load state.
  if (m.remove_pending.load(std::memory_order_acquire)) return;
  Media_Load_State s = m.load_state.load(std::memory_order_acquire);
  if (s == Media_Load_State::done) {
    // Streams are read only once the load state is done. A video stream counts as pending until
    // its gradient exists and is ready, an audio stream until its waveform is; picture streams
    // never hold it back. With nothing pending no dot is drawn.
    bool pending = false;
    for (int32_t i = 0; i < std::clamp(m.stream_count, 0, MEDIA_STREAMS_MAX); i++) {
      const Media_Stream& st = m.streams[i];
      if (st.kind == Media_Stream_Kind::video) {
        pending |= !st.gradient || !st.gradient->gradient_ready.load(std::memory_order_acquire);
      }
      if (st.kind == Media_Stream_Kind::audio) {
        pending |= !st.waveform || !st.waveform->mw_ready.load(std::memory_order_acquire);
      }
    }
    if (pending) _status_dot(app, MEDIA_DOT_AMBER);
  } else if (s == Media_Load_State::fail) {
    _status_dot(app, MEDIA_DOT_RED);
  } else {
    _loading_dot(app);
  }
}

// An in-place field of a line, taking the focus in the frame it opens.
UI_Text_Edit_Args _field_args(UI_ID id, UI_Text_Field_Kind kind, bool focus_now) {
  UI_Text_Edit_Args args = {};
  args.id = id;
  args.kind = kind;
  args.flags = focus_now ? (uint32_t)ui_field_focus_now : 0u;
  args.font_size = MEDIA_TEXT_SIZE;
  args.font = -1;
  args.width = -1;
  args.height = MEDIA_ROW_HEIGHT;
  return args;
}

// The name field of a bin being renamed.
void _bin_name_field(App_State* app, Panel_State_Media* state, UI_ID line, const Media_Bin* bin) {
  // The field gets an identity derived from the line's, and its edit context is stored under a
  // further derived one, so neither clashes with the line itself.
  UI_ID id = ui_combine_id(line, 0x726e616du);
  UI_Text_Edit_Context* ctx = ui_text_edit_context_stored(&app->widgets, ui_combine_id(id, 1));
  // Without a context or a bin, for instance when the bin is no longer found, the rename ends.
  if (!ctx || !bin) {
    state->bin_rename_id = 0;
    return;
  }
  // The stored name carries its length separately, and the clamp keeps a bad length from reading
  // past the array.
  std::string name(bin->name, (size_t)std::clamp<int64_t>(bin->name_length, 0, BIN_NAME_MAX));
  bool focused = app->widgets.input.focus_id == id;
  std::string value = name;
  UI_Text_Edit_Args args = _field_args(id, UI_Text_Field_Kind::text, state->bin_rename_focus);
  UI_Text_Edit_Text_Result r = ui_text_edit_text(&app->widgets, ctx, &value, args);
  if (r.committed) {
    // The bin passed in is const, so the writable record is looked up by id. An unchanged name
    // skips the write, the revision and the checkpoint, but still closes the field.
    Media_Bin* target = bin_find(&app->project.document, bin->id);
    if (target && value != name) {
      // The length is capped at BIN_NAME_MAX bytes, so the copy below fits the bin's fixed array.
      int64_t length = utf8_cut_length((const uint8_t*)value.data(), (int64_t)value.size(), BIN_NAME_MAX);
      std::memcpy(target->name, value.data(), (size_t)length);
      target->name_length = length;
      app->project.document.media_list_revision++;
      // The checkpoint comes after the name and the revision have changed, so it covers both.
      action_checkpoint(app, true, "Bin renamed");
    }
    state->bin_rename_id = 0;
  } else if (!state->bin_rename_focus && !focused && app->widgets.input.focus_id != id) {
    state->bin_rename_id = 0;
  }
  // The focus request lasts one frame; left set, it would grab the focus again each frame and keep
  // the field from closing.
  state->bin_rename_focus = false;
}

// The frame-rate cell of an image sequence: a number until clicked, then a
// field whose commit sets the sequence's rate.
void _rate_field(App_State* app, Panel_State_Media* state, UI_ID line, Asset_Hash hash, const Media_File& m) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_ID id = ui_combine_id(line, 0x72617465u);
  // `rate_edit_hash` names the one sequence being edited. Every other sequence shows a plain
  // number, and pressing it moves the edit there, with the field built from the next call on.
  if (state->rate_edit_hash != hash) {
    UI_Color fill = ui_hovered(&app->ui, id) ? th.background_tints[2] : 0;
    UI_Block* b = ui_widget_block(&app->ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                  ui_block_hittest, UI_Layout_Direction::horizontal, fill);
    b->layout.align[1] = UI_Align::center;
    for (UI_Half& r : b->style.corner_roundness) r = th.corner_roundness_default;
    ui_parent_push(&app->ui, b);
    media_cell_text(app, std::to_string(m.sequence.frame_rate), th.palette.color_text_0);
    ui_parent_pop(&app->ui);
    if (ui_pressed(&app->ui, id)) {
      state->rate_edit_hash = hash;
      state->rate_edit_focus = true;
      // The draft starts from the current rate and is kept in the state between frames.
      state->rate_edit_value = m.sequence.frame_rate;
    }
    return;
  }
  UI_ID field = ui_combine_id(id, 2);
  UI_Text_Edit_Context* ctx = ui_text_edit_context_stored(&app->widgets, ui_combine_id(field, 1));
  if (!ctx) {
    state->rate_edit_hash = 0;
    return;
  }
  media_gap(app, MEDIA_SPACING);
  UI_Text_Edit_Args args = _field_args(field, UI_Text_Field_Kind::integer, state->rate_edit_focus);
  args.min = 1;
  args.max = 240;
  int64_t value = state->rate_edit_value;
  if (ui_number_field_int(&app->widgets, ctx, &value, args)) {
    // Clamped again before it reaches the sequence, so 300 would be stored as 240 and 0 as 1.
    state->rate_edit_value = std::clamp<int64_t>(value, 1, 240);
    media_sequence_set_frame_rate(&app->project, hash, (int32_t)state->rate_edit_value, true);
  }
  // As with the bin name, losing the focus ends the edit, except in the frame that opened it.
  if (!state->rate_edit_focus && app->widgets.input.focus_id != field) state->rate_edit_hash = 0;
  state->rate_edit_focus = false;
}

}  // namespace

// `line_index` must be a valid index into `model.lines`; it is not checked here. Several lines can
// share one row: the item's own line and the proxy, stream or face lines below it.
void media_line_cells(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel,
                      const Media_Panel_Model& model, int64_t line_index) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Widgets* w = &app->widgets;
  const Media_Panel_Display_Row& line = model.lines[(size_t)line_index];
  const Media_Panel_Row& row = model.rows[(size_t)line.row];
  UI_ID id = media_line_id(panel, line);
  // A line is exactly one of these: a bin, an item, a proxy line, or a child whose `stream` is
  // zero or more. Children are drawn dimmed.
  bool is_bin = line.bin_id != 0 && line.hash == 0;
  bool item_line = !is_bin && line.stream < 0 && !line.proxy_line;
  UI_Color color = is_bin || item_line ? th.palette.color_text_0 : th.text_dimmed[3];
  const Media_File* m = row.media;
  // On a proxy line `line.hash` identifies the proxy's own media, while `row.hash` stays that of
  // the item it belongs to. The result can be null, so each use checks it.
  const Media_File* proxy = line.proxy_line && app->asset_registry ? asset_get_media(app->asset_registry, line.hash)
                                                                    : nullptr;
  // True only with non-null media, which is why the duration cell can use `m` without another
  // check.
  bool done = m && m->load_state.load(std::memory_order_acquire) == Media_Load_State::done;
  bool removing = m && m->remove_pending.load(std::memory_order_acquire);
  bool font = row.type == Media_Row_Type::font;
  // On a font's child line `stream` holds a face index instead, so no media stream is looked up
  // for it.
  const Media_Stream* stream = !font && line.stream >= 0 ? _stream(m, line.stream) : nullptr;
  int32_t n = std::clamp(state->table.column_count, 0, UI_TABLE_COLUMNS_MAX);
  for (int32_t ci = 0; ci < n; ci++) {
    // A cell is started for every column, even one that stays blank, so that later cells land in
    // their own columns.
    ui_table_cell(w, &state->table);
    auto column = (Media_Panel_Column_Type)state->table.columns[ci].id;
    char text[96];
    switch (column) {
      case Media_Panel_Column_Type::name: {
        media_gap(app, (float)line.depth * MEDIA_INDENT);
        if (is_bin) {
          auto c = memory->collapsed_bins.find(line.bin_id);
          // Bins are open unless recorded as collapsed, so a new bin starts open. Items below work
          // the other way round and start closed.
          bool open = c == memory->collapsed_bins.end() || !c->second;
          if (_expand_toggle(app, media_expand_toggle_id(id), open, color)) {
            // Storing the old open state as the collapsed flag is the toggle: an open bin stores
            // true and becomes collapsed. The revision marks that the set of visible lines has
            // changed.
            memory->collapsed_bins[line.bin_id] = open;
            memory->tree_revision++;
          }
          _icon(app, UI_Icon::folder, color);
          if (state->bin_rename_id == line.bin_id) {
            _bin_name_field(app, state, id, bin_find(&app->project.document, line.bin_id));
          } else {
            media_cell_text(app, row.name, color);
          }
        } else if (item_line) {
          auto x = memory->expanded.find(row.hash);
          bool open = x != memory->expanded.end() && x->second;
          if (_expand_toggle(app, media_expand_toggle_id(id), open, color)) {
            memory->expanded[row.hash] = !open;
            memory->tree_revision++;
          }
          _icon(app, UI_Icon::media, color);
          media_cell_text(app, row.name, color);
          if (m) _media_status_indicator(app, *m);
          if (font && row.status == Media_Row_Status::loading) _loading_dot(app);
        } else {
          // Children have no triangle, so an equal gap takes its place and keeps the text
          // indented.
          media_gap(app, MEDIA_INDENT);
          if (line.proxy_line) {
            std::string name = proxy ? proxy->file_name : "";
            media_cell_text(app, "- " + name, color);
          } else if (font) {
            std::snprintf(text, sizeof(text), "- %d: %s", line.stream, tr("Font"));
            media_cell_text(app, text, color);
          } else if (stream) {
            std::snprintf(text, sizeof(text), "- %d: %s", line.stream, _stream_kind(*stream).c_str());
            media_cell_text(app, text, color);
          }
        }
        break;
      }
      case Media_Panel_Column_Type::duration:
        if (is_bin) {
          // An empty bin shows no duration, and no status further down, as it has no items to sum
          // up.
          if (row.items > 0) media_cell_text(app, media_format_duration(row.duration), color);
        } else if (item_line && font) {
          std::snprintf(text, sizeof(text), "%d %s", (int)row.count, row.count == 1 ? tr("font") : tr("fonts"));
          media_cell_text(app, text, color);
        } else if (item_line && done && !removing) {
          media_cell_text(app, media_format_duration(m->duration_us), color);
        }
        break;
      case Media_Panel_Column_Type::frame_rate:
        if (item_line && m && done && !removing) {
          // Only image sequences have an editable rate; other media show the row's rate with two
          // decimals, or nothing when it is zero.
          if (m->sequence.frame_count > 0) {
            _rate_field(app, state, id, row.hash, *m);
          } else if (row.frame_rate > 0) {
            std::snprintf(text, sizeof(text), "%.2f", (double)row.frame_rate);
            media_cell_text(app, text, color);
          }
        }
        break;
      case Media_Panel_Column_Type::clips:
        if (is_bin || (item_line && !removing && !font)) media_cell_text(app, std::to_string(row.clips), color);
        break;
      case Media_Panel_Column_Type::status:
        if ((is_bin && row.items > 0) || item_line) media_cell_text(app, tr(media_row_status_text(row.status)), color);
        break;
      case Media_Panel_Column_Type::proxy:
        if (line.proxy_line) media_cell_text(app, tr("Proxy"), color);
        else if (item_line && m) media_proxy_cell(app, state, memory, panel, model, line_index, id);
        break;
      case Media_Panel_Column_Type::type:
        if (is_bin || item_line) media_cell_text(app, tr(media_row_type_text(row.type)), color);
        else if (line.proxy_line) media_cell_text(app, tr("Proxy"), color);
        else if (stream) media_cell_text(app, _stream_kind(*stream), color);
        break;
      case Media_Panel_Column_Type::modified:
        if (is_bin || item_line) {
          media_cell_text(app, media_format_date(row.modified), color);
        } else if (line.proxy_line && app->asset_registry) {
          const Asset* a = asset_get(app->asset_registry, line.hash);
          if (a) media_cell_text(app, media_format_date(a->modification_time), color);
        }
        break;
      case Media_Panel_Column_Type::path:
        if (item_line) {
          media_cell_text(app, row.path, color);
        } else if (line.proxy_line && proxy) {
          // Falls back to the full path when no display path is set.
          media_cell_text(app, proxy->display_path.empty() ? proxy->full_path : proxy->display_path, color);
        } else if (font && line.stream >= 0 && row.font) {
          // The face is found by its `face_index`, not by its position, and its name stands in the
          // path column.
          for (int32_t k = 0; k < std::clamp(row.font->face_count, 0, FONT_FILE_FACES_MAX); k++) {
            if (row.font->faces[k].face_index == line.stream) media_cell_text(app, row.font->faces[k].name, color);
          }
        } else if (stream && done) {
          media_cell_text(app, _stream_path(*stream), color);
        }
        break;
    }
  }
}
