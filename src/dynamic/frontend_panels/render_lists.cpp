// The Render panel's job lists: the proxy transcodes with their progress
// and a cancel button each, and the screenshots taken, each with open and
// reveal. Both lists belong to the editor; the panel only empties them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lib/platform/open_path.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/common.h"
#include "src/dynamic/encoder/transcode.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/frontend_panels/render_rows.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

// An empty path is shown as "."; other paths go through path_name and are copied into a string of
// their own.
std::string render_path_name(const std::string& path) {
  return path.empty() ? std::string(".") : std::string(path_name(path));
}

// Turns one job into the text, colour and pulse flag of its row. Colour 0 means "no colour of its
// own": _proxy_list then uses the dimmed text colour. The acquire load comes first, and elapsed_ns
// and error are read only in the states that need them.
Render_Proxy_Status render_proxy_status(const Transcode_Job& job, int64_t now_ns) {
  char text[256];
  switch (job.state.load(std::memory_order_acquire)) {
    case Transcode_Job_State::pending: return {tr("Pending"), 0, false};
    case Transcode_Job_State::cancelled: return {tr("Cancelled"), 0, false};
    case Transcode_Job_State::done:
      std::snprintf(text, sizeof text, tr("Done in %.0fs"), (double)job.elapsed_ns / 1e9);
      return {text, 0x7BC47BFF, false};
    case Transcode_Job_State::failed: return {tr_format("Failed: %s", job.error), 0xFF5050FF, false};
    case Transcode_Job_State::working: break;
  }
  // The two counters are loaded separately while the job may be running, so they need not belong
  // to the same moment.
  int64_t done = job.frames_done.load(std::memory_order_relaxed);
  int64_t total = job.frames_total.load(std::memory_order_relaxed);
  // Without a known total there is no fraction to work out, so only the frame count is shown.
  if (total <= 0) {
    std::snprintf(text, sizeof text, tr("%d frames"), (int)done);
    return {text, 0, true};
  }
  // Held at 1, since a count above the total would give more than 100% and a negative ETA.
  double f = std::min((double)done / (double)total, 1.0);
  int64_t started = job.started_ns.load(std::memory_order_acquire);
  double elapsed = (double)(now_ns - started) / 1e9;
  // Speed and ETA divide by the fraction and the elapsed time, so up to 1%, or without a usable
  // start time, only the percentage is shown.
  if (f <= 0.01 || started == 0 || !(elapsed > 0)) {
    std::snprintf(text, sizeof text, tr("%.0f%%"), f * 100);
    return {text, 0, true};
  }
  // Assumes the rest runs at the average speed so far: 25% after 10 s gives 10 * 0.75 / 0.25 = 30
  // s, shown as 0:30.
  int64_t eta = (int64_t)(elapsed * (1 - f) / f);
  // The minutes are capped before they are narrowed to int.
  int minutes = (int)std::min<int64_t>(eta / 60, 999999), seconds = (int)(eta % 60);
  // With a known source size the speed is the share of source bytes worked through per second,
  // otherwise frames per second.
  if (job.source_size > 0) {
    std::string rate = bytes_text((int64_t)(f * (double)job.source_size / elapsed));
    std::snprintf(text, sizeof text, tr("%.0f%%   %s/s   ETA %d:%02d"), f * 100, rate.c_str(), minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, tr("%.0f%%   %.1f fps   ETA %d:%02d"), f * 100, (double)done / elapsed, minutes,
                  seconds);
  }
  return {text, 0, true};
}

namespace {

// A fixed-size button below a list.
bool _list_button(App_State* app, Render_Row_Context& r, const char* name, const char* label) {
  UI_Button_Args b = {};
  b.id = render_control_id(r.panel, name);
  b.label = label;
  b.width = 100;
  b.height = 24;
  b.font_size = RENDER_TEXT_SMALL;
  for (float& c : b.corners) c = -1;
  b.tab_navigation = r.tab;
  return ui_button_standard(&app->widgets, b);
}

// The index keeps the control ids of the rows apart, as in "proxy_cancel_3".
std::string _row_name(const char* what, int64_t index) { return what + std::to_string(index); }

void _proxy_list(App_State* app, Render_Row_Context& r) {
  Transcode_Queue* q = &app->transcodes;
  if (q->count <= 0) return;
  render_gap_v(app, 10);
  panel_section_title(app, tr("Proxy generation"));
  render_section_begin(app);
  // Read once, so every row is measured against the same moment.
  int64_t now = clock_monotonic_ns();
  double t = (double)(now - app->export_state.job.start_ns.load(std::memory_order_relaxed)) / 1e9;
  // The sine is mapped to 0.8 to 1.0, so alpha swings between 204 and 255, one cycle in about 5.8
  // seconds.
  double alpha = 255 * std::clamp(0.8 + 0.2 * (std::sin(1.08 * t) + 1) / 2, 0.0, 1.0);
  // The low byte of the colour is the alpha and is zero in the constant, so OR can fill it in.
  uint32_t pulse = 0x58AEC400u | (uint32_t)std::lround(alpha);
  for (int64_t i = 0; i < q->count; i++) {
    Transcode_Job* job = &q->jobs[i];
    Render_Proxy_Status status = render_proxy_status(*job, now);
    render_row_begin(app);
    render_label_column(app, render_path_name(job->target_path).c_str(), 0.5f);
    render_gap(app, 5);
    // Pulse wins over the job's own colour, and 0 falls back to dimmed text.
    UI_Color colour = status.pulse ? pulse : status.colour ? status.colour : app->ui_style->text_dimmed[1];
    render_text(app, UI_Font_Style::mono, colour, status.text.c_str(), RENDER_TEXT_SMALL);
    // A second load: the job may have moved on since the status text was made, so text and button
    // can differ for a frame.
    Transcode_Job_State s = job->state.load(std::memory_order_acquire);
    if (s == Transcode_Job_State::pending || s == Transcode_Job_State::working) {
      // An empty block that fills the free width and pushes the cancel button to the right end.
      ui_widget_block(&app->ui, 0, render_fill(), render_px(1), 0, UI_Layout_Direction::horizontal, 0);
      UI_Button_Args b = {};
      b.id = render_control_id(r.panel, _row_name("proxy_cancel_", i).c_str());
      b.label = "";
      b.style = UI_Button_Color_Style::alert;
      b.glyph = UI_Button_Glyph::cross;
      b.width = b.height = 16;
      b.font_size = 14;
      for (float& c : b.corners) c = -1;
      b.hint = tr("Cancel");
      if (ui_button_standard(&app->widgets, b)) transcode_job_cancel(job);
    }
    render_row_end(app);
  }
  if (transcode_jobs_clearable(q)) {
    render_gap_v(app, 6);
    // Clearing waits until the loop is over, when no row uses a pointer into q->jobs any more.
    if (_list_button(app, r, "proxy_clear", tr("Clear list"))) transcode_jobs_clear(q);
  }
  render_section_end(app);
}

void _screenshot_list(App_State* app, Render_Row_Context& r) {
  std::vector<std::string>& paths = app->screenshot.paths;
  if (paths.empty()) return;
  render_gap_v(app, 10);
  panel_section_title(app, tr("Screenshots"));
  render_section_begin(app);
  for (size_t i = 0; i < paths.size(); i++) {
    render_row_begin(app);
    render_label_column(app, render_path_name(paths[i]).c_str(), 0.4f, app->ui_style->text_dimmed[0]);
    render_gap(app, 5);
    if (render_button(app, r, _row_name("shot_open_", (int64_t)i).c_str(), tr("Open"),
                      tr("Open the screenshot with the system's default image viewer."), false,
                      UI_Button_Color_Style::default_, UI_Icon::open)) {
      platform_open_path(paths[i]);
    }
    render_gap(app, 5);
    if (render_button(app, r, _row_name("shot_reveal_", (int64_t)i).c_str(), tr("Show in folder"),
                      tr("Reveal the screenshot with the system's file explorer."), false,
                      UI_Button_Color_Style::default_, UI_Icon::folder)) {
      platform_reveal_path(paths[i]);
    }
    render_row_end(app);
  }
  render_gap_v(app, 6);
  if (_list_button(app, r, "shots_reset", tr("Reset"))) {
    // This forgets the paths and leaves the image files alone. It comes after the loop, which
    // indexes the same vector.
    paths.clear();
    paths.shrink_to_fit();
  }
  render_section_end(app);
}

}  // namespace

// Each list draws nothing when empty, not even its title, so this can be called unconditionally.
void render_job_lists(App_State* app, Render_Row_Context& r) {
  _proxy_list(app, r);
  _screenshot_list(app, r);
}
