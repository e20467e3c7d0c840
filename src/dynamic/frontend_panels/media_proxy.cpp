// The Media panel's Proxy column: the state dot and text, the progress of a
// proxy being made, and the two sweeps: switching linked media between
// source and proxy, and asking for proxies of unlinked ones.

#include <algorithm>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/media_style.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/translate.h"

namespace {

// A row without a media record, such as a bin's, counts as unlinked, so callers may test any row
// without checking the pointer first.
bool _linked(const Media_Panel_Row& r) { return r.media && r.media->proxy != 0; }
bool _eligible(const Media_Panel_Row& r) { return r.proxy == Media_Row_Proxy_State::can_generate; }

// The first queued or working job of the source, or null.
const Transcode_Job* _job(const App_State* app, Asset_Hash source) {
  // Finished jobs are passed over, so a source whose proxy is done goes back to showing its link
  // state. The clamp on the count keeps the scan inside the jobs array whatever the queue reports.
  const Transcode_Queue& q = app->transcodes;
  for (int64_t i = 0; i < std::clamp<int64_t>(q.count, 0, TRANSCODE_JOBS_MAX); i++) {
    Transcode_Job_State s = q.jobs[i].state.load(std::memory_order_acquire);
    if (q.jobs[i].source == source && (s == Transcode_Job_State::pending || s == Transcode_Job_State::working)) {
      return &q.jobs[i];
    }
  }
  return nullptr;
}

// Reads the whole link, changes only the use flag and writes it back, so the other link fields
// survive. A source with no link, or with a zero proxy, is left as it is.
void _use_proxy(App_State* app, Asset_Hash source, bool use) {
  Media_Proxy_Link link{};
  if (!media_proxy_link_get(&app->media_jobs, source, &link) || link.proxy == 0) return;
  link.use_proxy = use;
  media_proxy_link_set(&app->media_jobs, source, link);
}

// An empty list returns before the queue is called, since an empty vector may have a null data
// pointer. The status message appears only when the queue reports that it relinked something.
void _request(App_State* app, const std::vector<Asset_Hash>& list) {
  if (list.empty()) return;
  Transcode_Enqueue_Result r = transcode_jobs_enqueue(&app->transcodes, list.data(), (int64_t)list.size());
  if (r.relinked > 0) status_message_set(app, tr("Linked existing proxy on disk."));
}

// Whether the proxy-line's or item line's media is an orphan proxy file.
bool _orphan_proxy(const App_State* app, const Media_Panel_Row& r) {
  // Two tests make an orphan: the media has the proxy role with no proxy of its own, and no active
  // media of the project names it as its proxy. The first match in the scan settles it as not an
  // orphan.
  if (!r.media || r.media->proxy_role != Proxy_Role::proxy || r.media->proxy != 0) return false;
  const Project_Document& d = app->project.document;
  for (int64_t i = 0; i < std::clamp<int64_t>(d.active_media_count, 0, ACTIVE_MEDIA_MAX); i++) {
    const Media_File* m = asset_get_media(app->asset_registry, d.active_media[i].hash);
    if (m && m->proxy == r.hash) return false;
  }
  return true;
}

// Takes the untranslated text and translates it here, so callers mark theirs with TR_NOOP. The
// fill becomes a child of the current parent, so call this while the cell is still pushed.
void _hover_text(App_State* app, const char* text) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* fill = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                   UI_Layout_Direction::horizontal, th.palette.color_frame_highlight);
  fill->layout.align[1] = UI_Align::center;
  for (UI_Half& r : fill->style.corner_roundness) r = th.corner_roundness_default;
  ui_parent_push(&app->ui, fill);
  media_cell_text(app, tr(text), th.palette.color_text_0);
  ui_parent_pop(&app->ui);
}

}  // namespace

std::vector<Asset_Hash> media_proxy_sweep_range(const Media_Panel_Model& model, int64_t a, int64_t b, int64_t max,
                                                bool (*pick)(const Media_Panel_Row& row)) {
  std::vector<Asset_Hash> out;
  int64_t n = (int64_t)model.lines.size();
  // Must come before the clamps: with no lines the upper bound n - 1 would be -1, below the lower
  // bound, which std::clamp does not allow.
  if (n == 0) return out;
  a = std::clamp<int64_t>(a, 0, n - 1);
  b = std::clamp<int64_t>(b, 0, n - 1);
  if (a > b) std::swap(a, b);
  for (int64_t i = a; i <= b && (int64_t)out.size() < max; i++) {
    const Media_Panel_Display_Row& l = model.lines[(size_t)i];
    if (l.bin_id != 0 && l.hash == 0) continue;
    if (l.stream >= 0) continue;  // stream lines act for nothing; a proxy line acts for its source
    const Media_Panel_Row& r = model.rows[(size_t)l.row];
    // An expanded media has an item line and perhaps a proxy line, both pointing at the same row.
    // The search keeps its hash from being listed twice.
    if (!pick(r) || std::find(out.begin(), out.end(), r.hash) != out.end()) continue;
    out.push_back(r.hash);
  }
  return out;
}

// Ends both sweeps once the left button is up. The link sweep records one checkpoint here, however
// many lines it crossed; the generate sweep only drops its flag.
void media_proxy_sweeps_end(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory) {
  bool held = app->ui.mouse_buttons.left_down;
  if (state->proxy_sweep.active && !held) {
    action_checkpoint(app, true, state->proxy_sweep.use_proxy ? "Proxies in use" : TR_NOOP("Sources in use"));
    state->proxy_sweep.active = false;
    // Undoes the row order that media_proxy_cell stored at the press. The revision is raised at
    // both ends of the sweep, as the stored order changes each time.
    memory->sweep_order.clear();
    memory->sweep_revision++;
  }
  if (state->proxy_gen_active && !held) state->proxy_gen_active = false;
}

// Extends a running sweep first, then builds the cell and takes one of four cases: job, linked,
// eligible or orphan. Cases that do not return early fall through to the dot and word. Each return
// after the cell is pushed must pop it, or later blocks would land inside this cell.
void media_proxy_cell(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel,
                      const Media_Panel_Model& model, int64_t line_index, UI_ID line_id) {
  (void)panel;
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  const Media_Panel_Display_Row& line = model.lines[(size_t)line_index];
  const Media_Panel_Row& row = model.rows[(size_t)line.row];
  const Media_File* m = row.media;
  if (!m) return;
  UI_ID id = media_proxy_cell_id(line_id);
  bool over = ui_mouse_over(ui, id);
  bool held = ui->mouse_buttons.left_down;

  // The sweeps grow from their first line to the line under the pointer.
  if (held && over && state->proxy_sweep.active) {
    // The range is taken again from the first line on every frame, so lines the pointer jumped
    // over between two frames are switched too. Lines it has moved back from keep the new state.
    for (Asset_Hash h : media_proxy_sweep_range(model, state->proxy_sweep.first_row, line_index, INT64_MAX, _linked)) {
      _use_proxy(app, h, state->proxy_sweep.use_proxy);
    }
  }
  if (held && over && state->proxy_gen_active) {
    _request(app, media_proxy_sweep_range(model, state->proxy_gen_first_row, line_index, MEDIA_PROXY_REQUEST_MAX,
                                          _eligible));
  }

  // Looked up after the sweeps, so that a request made just above can already show in this frame.
  const Transcode_Job* job = _job(app, row.hash);
  // A cell with a queued or working job gets no hit test, so it cannot be pressed to ask again.
  bool clickable = !job && (_linked(row) || _eligible(row) || _orphan_proxy(app, row));
  UI_Color hover_fill = ui_hovered(ui, id) && _linked(row) ? th.background_tints[2] : 0;
  UI_Block* cell = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                   clickable ? (uint32_t)ui_block_hittest : 0u, UI_Layout_Direction::horizontal,
                                   hover_fill);
  cell->layout.align[1] = UI_Align::center;
  for (UI_Half& r : cell->style.corner_roundness) r = th.corner_roundness_default;
  ui_parent_push(ui, cell);
  if (job) {
    // The job may have moved on since _job found it. Any state but working is drawn as queued for
    // this frame.
    bool working = job->state.load(std::memory_order_acquire) == Transcode_Job_State::working;
    media_gap(app, 2 * MEDIA_SPACING);
    if (working) {
      int32_t total = job->frames_total.load(std::memory_order_relaxed);
      float done = (float)job->frames_done.load(std::memory_order_relaxed);
      // A total of zero gives an empty bar instead of a division by zero; 30 of 120 frames gives
      // 0.25. The two counters are read separately, and the clamp keeps the bar within the cell.
      float share = total > 0 ? std::clamp(done / (float)total, 0.0f, 1.0f) : 0.0f;
      // Behind the text, out of the cell's flow.
      UI_Block* bar = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, share),
                                      ui_size(UI_Size_Type::fill, 1), 0, UI_Layout_Direction::horizontal,
                                      th.palette.color_frame_highlight);
      bar->layout.position[0] = {UI_Position_Type::fraction_of_parent, 0, false};
      media_cell_text(app, tr("Generating..."), th.palette.color_text_0);
    } else {
      cell->style.colors[(int)UI_Color_Type::fill] = ui_color_alpha_scaled(th.text_dimmed[3], 0.18f);
      media_cell_text(app, tr("Queued"), th.text_dimmed[2]);
    }
  } else if (_linked(row)) {
    if (ui_pressed(ui, id)) {
      state->proxy_sweep.active = true;
      state->proxy_sweep.first_row = line_index;
      // The pressed row decides for the whole sweep: if it uses its source, each linked line swept
      // is set to its proxy, and those already on proxy stay there. Rows are not toggled one by
      // one.
      state->proxy_sweep.use_proxy = !m->use_proxy;
      memory->sweep_order.clear();
      // Stores the present row order for the length of the sweep. With the table sorted by the
      // Proxy column, rows would otherwise move as their state changes, and first_row, a line
      // index, would point at another row.
      for (const Media_Panel_Row& r : model.rows) memory->sweep_order.push_back(r.hash);
      memory->sweep_revision++;
      // The sweep code above ran before the flag was set, so the pressed row is switched here.
      _use_proxy(app, row.hash, state->proxy_sweep.use_proxy);
    }
  } else if (_eligible(row)) {
    bool preview = false;
    const Media_Selection& sel = app->editor.media_selection;
    bool selected = std::find(sel.media.begin(), sel.media.end(), row.hash) != sel.media.end();
    if (!state->proxy_sweep.active && !ui_hovered(ui, id) && selected && ui->hot_id != 0) {
      // Hovering another selected eligible media's cell previews this one too.
      for (const Media_Panel_Display_Row& l : model.lines) {
        const Media_Panel_Row& r = model.rows[(size_t)l.row];
        // Only a media's own item line counts here; stream, proxy and bin lines are skipped.
        if (l.stream >= 0 || l.proxy_line || l.hash == 0 || !_eligible(r)) continue;
        if (std::find(sel.media.begin(), sel.media.end(), r.hash) == sel.media.end()) continue;
        if (ui->hot_id == media_proxy_cell_id(media_line_id(panel, l))) preview = true;
      }
    }
    if (!state->proxy_sweep.active && (ui_hovered(ui, id) || preview)) {
      _hover_text(app, TR_NOOP("Generate?"));
      // Closes the cell before the return below, which also leaves out the dot and word.
      ui_parent_pop(ui);
      if (ui_pressed(ui, id)) {
        std::vector<Asset_Hash> list;
        // A press outside the selection, or with fewer than two media selected, asks for this row
        // alone. Otherwise the selected eligible media are asked for: with A, B and C selected and
        // C already linked, a press on A requests A and B.
        if (sel.media.size() < 2 || !selected) {
          list.push_back(row.hash);
        } else {
          for (const Media_Panel_Display_Row& l : model.lines) {
            const Media_Panel_Row& r = model.rows[(size_t)l.row];
            if (l.stream >= 0 || l.proxy_line || l.hash == 0 || !_eligible(r)) continue;
            if (std::find(sel.media.begin(), sel.media.end(), r.hash) == sel.media.end()) continue;
            if ((int64_t)list.size() < MEDIA_PROXY_REQUEST_MAX) list.push_back(r.hash);
          }
        }
        _request(app, list);
        state->proxy_gen_active = true;
        state->proxy_gen_first_row = line_index;
      }
      return;
    }
  } else if (_orphan_proxy(app, row)) {
    if (ui_hovered(ui, id)) _hover_text(app, TR_NOOP("Link?"));
    if (ui_pressed(ui, id)) {
      app->editor.focused_panel = (Panel_Handle)panel;
      Action_Params params = {};
      params.tag = Action_Params_Tag::selected_media;
      params.selected_media = {row.hash, -1};
      push_action(app, Action_Type::proxy_link_external, params);
    }
    // While hovered, "Link?" takes the place of the state word; otherwise the orphan falls through
    // and shows its role.
    if (ui_hovered(ui, id)) {
      ui_parent_pop(ui);
      return;
    }
  }

  // The state: a dot and a word.
  const char* word = nullptr;
  bool filled = false;
  if (_linked(row)) {
    filled = true;
    // A linked row that is not using its proxy reads "Source" only if the source is loaded. With
    // neither file ready it reads "Proxy".
    bool source_loaded = m->load_state.load(std::memory_order_acquire) == Media_Load_State::done;
    word = row.proxy == Media_Row_Proxy_State::linked_proxy_used
               ? TR_NOOP("Proxy")
               : (source_loaded ? TR_NOOP("Source") : TR_NOOP("Proxy"));
  } else if (m->proxy_role == Proxy_Role::source) {
    word = TR_NOOP("Source");
  } else if (m->proxy_role == Proxy_Role::proxy) {
    word = TR_NOOP("Proxy");
  }
  if (word && !job) {
    // Compares the untranslated word, so the colour does not depend on the language. Linked rows
    // get a filled dot, rows with only a role an outline.
    UI_Color color = std::string_view(word) == "Source" ? MEDIA_PROXY_SOURCE : MEDIA_PROXY_PROXY;
    media_gap(app, 2 * MEDIA_SPACING);
    UI_Block* dot = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 8), ui_size(UI_Size_Type::pixels, 8), 0,
                                    UI_Layout_Direction::horizontal, filled ? color : 0);
    dot->style.colors[(int)UI_Color_Type::frame] = color;
    dot->style.frame_thickness = 1;
    for (UI_Half& r : dot->style.corner_roundness) r = 4;
    media_cell_text(app, tr(word), th.palette.color_text_0);
  }
  ui_parent_pop(ui);
}
