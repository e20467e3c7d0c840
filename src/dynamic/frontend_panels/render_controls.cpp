// The lower half of the Render panel: the render range, the render
// buttons, the exported file, the rewind, and the render's information
// rows. Everything on the timeline or the export is queued as an action,
// the same actions the menus and the script commands run.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "lib/platform/open_path.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/frontend_panels/render_rows.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

// Hours are not wrapped at a day and may grow past two digits: 3725 gives "01:02:05" and 360000
// gives "100:00:00". Negative input counts as 0.
std::string render_clock(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02d:%02d", (long long)(seconds / 3600), (int)(seconds / 60 % 60),
                (int)(seconds % 60));
  return text;
}

// Below a minute the time keeps one decimal, from there on it becomes a clock in whole seconds:
// 12.34 s gives "12.3s" and 75 s gives "00:01:15".
std::string render_format_elapsed(int64_t ns) {
  double seconds = (double)ns / 1e9;
  if (seconds >= 60) return render_clock(ns / 1'000'000'000);
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", seconds);
  return text;
}

std::string render_encoder_display_name(const char* name, bool software) {
  // The software encoders' names already say so ("x264 (Software)").
  std::string s = name;
  // Any name that ends in a closing bracket is returned as it is, whatever `software` says. The
  // test for empty must come first, as back() on an empty string is undefined.
  if (!s.empty() && s.back() == ')') return s;
  return s + " (" + tr(software ? "software" : TR_NOOP("hardware")) + ")";
}

// Counts the active media a render would read from their proxies. Media that are not found in the
// registry or have no proxy are passed over.
int64_t render_proxy_media_count(const App_State* app) {
  const Project_Document& d = app->project.document;
  int64_t count = 0;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    const Media_File* m = asset_get_media(app->asset_registry, d.active_media[i].hash);
    if (!m || m->proxy == 0) continue;
    const Media_File* p = asset_get_media(app->asset_registry, m->proxy);
    // A proxy counts just when it has finished loading and is not about to be removed.
    if (!p || p->load_state.load(std::memory_order_acquire) != Media_Load_State::done ||
        p->remove_pending.load(std::memory_order_acquire)) {
      continue;
    }
    // A usable proxy stands in for two reasons: it was chosen for this media, or the original is
    // not loaded. A loaded original with use_proxy off is not counted.
    if (m->use_proxy || m->load_state.load(std::memory_order_acquire) != Media_Load_State::done) count++;
  }
  return count;
}

namespace {

std::string _first_line(const char* text) {
  std::string s = text;
  // Without a line break find returns npos, and substr then yields the whole text.
  return s.substr(0, s.find('\n'));
}

// The share done of a stage's counters, at most 1; a total of 0 is done.
double _share(int64_t done, int64_t total) {
  return total > 0 ? std::min(1.0, (double)done / (double)total) : 1.0;
}

// What is left of a stage begun `elapsed_ns` ago, `share` done; 0 when
// nothing is done yet.
int64_t _remaining_seconds(double share, int64_t elapsed_ns) {
  if (share <= 0) return 0;
  // Assumes the rest goes at the pace so far: a quarter done after 30 s gives 0.75 * 30 / 0.25 =
  // 90 s. The check above keeps a share of 0 from dividing.
  return (int64_t)((1 - share) * (double)elapsed_ns / share / 1e9);
}

// Each bit of `warnings` stands for one note, so a value of 5 gives the rows of notes 0 and 2. A
// bit whose note has no text is skipped.
void _warning_rows(std::vector<Render_Info_Row>* rows, uint32_t warnings) {
  for (int32_t i = 0; i < ENCODER_NOTE_COUNT; i++) {
    const char* text = encoder_note_text(1u << i);
    if ((warnings & (1u << i)) && text[0]) rows->push_back({tr("Warning:"), tr(text), 0xFFAE44FF});
  }
}

// One control row: a label column of a quarter and the buttons sharing the rest.
void _control_row_begin(App_State* app, const char* label) {
  // Leaves the row open for the buttons; the caller must end it with render_row_end.
  render_row_begin(app);
  render_label_column(app, label, 0.25f);
  render_gap(app, 5);
}

}  // namespace

// Turns the job's state into label, value and colour rows without drawing anything. A running
// render gives progress rows, an idle one the last result, as a failure or a success, and no rows
// at all if there is none. The caller passes the time in, and it must come from the same clock as
// the job's start times.
std::vector<Render_Info_Row> render_info_rows(const Export_State* e, int64_t now_ns, int64_t proxy_media) {
  std::vector<Render_Info_Row> rows;
  const Render_Job* job = &e->job;
  // Loaded once, so every test below sees the same stage even if the render moves on meanwhile.
  Render_Stage stage = job->stage.load(std::memory_order_acquire);
  char text[160];
  if (stage != Render_Stage::idle) {
    int64_t t = now_ns - job->start_ns.load(std::memory_order_relaxed);
    double ts = (double)t / 1e9;
    // Cycles through one, two and three dots, a step about every 1.1 s: at 2.5 s, 2.5 * 0.9 = 2.25
    // is floored to 2 and gives three dots. The max keeps a start time ahead of `now_ns` from
    // giving a count below one.
    int dots = (int)std::fmod(std::floor(std::max(0.0, ts) * 0.9), 3.0) + 1;
    // A pause takes precedence over the stage; any stage other than audio and muxing reads as
    // encoding video.
    std::string status = job->pause.load(std::memory_order_acquire) == 1 ? tr("Paused")
                         : stage == Render_Stage::muxing                  ? tr_format("Muxing%s", std::string(dots, '.'))
                         : stage == Render_Stage::audio ? tr_format("Encoding audio%s", std::string(dots, '.'))
                                                        : tr_format("Encoding video%s", std::string(dots, '.'));
    rows.push_back({tr("Status:"), status, 0xDE5DC4FF});
    int64_t begin = job->config.begin_frame, end = job->config.end_frame;
    int64_t done = (int64_t)job->read_idx.load(std::memory_order_acquire) - begin;
    // The end frame is part of the range, hence the + 1: frames 100 to 199 are 100 frames, and a
    // read index of 150 means 50 of them, or 50.00%.
    int64_t total = end - begin + 1;
    bool video = stage != Render_Stage::audio && stage != Render_Stage::muxing;
    // Past the video pass every frame is done, whatever the counter says.
    if (!video) done = total;
    std::snprintf(text, sizeof text, "%lld/%lld  %.2f%%", (long long)done, (long long)total,
                  total > 0 ? 100.0 * (double)done / (double)total : 0.0);
    rows.push_back({tr("Progress:"), text, 0x58AEC4FF});
    rows.push_back({tr("Elapsed:"), render_clock((int64_t)ts), 0x58AEC4FF});
    // The audio and muxing estimates measure from the start of their own stage, as the time spent
    // on video says nothing about their pace.
    int64_t stage_elapsed = now_ns - job->stage_start_ns.load(std::memory_order_relaxed);
    // The audio total is written before the stage turns to audio.
    int64_t audio_done = job->audio_done.load(std::memory_order_relaxed);
    // The total is read just in the audio stage; elsewhere it is 0, which also switches off the
    // audio branches below.
    int64_t audio_total = stage == Render_Stage::audio ? job->audio_total : 0;
    int64_t mux_done = job->chunks_muxed.load(std::memory_order_relaxed);
    int64_t mux_total = job->chunk_count.load(std::memory_order_relaxed);
    // The dashes stay as long as there is nothing to estimate from: no total for the stage, or no
    // video frame done.
    std::string remaining = "--:--:--";
    if (stage == Render_Stage::audio && audio_total > 0) {
      remaining = render_clock(_remaining_seconds(_share(audio_done, audio_total), stage_elapsed));
    } else if (stage == Render_Stage::muxing && mux_total > 0) {
      remaining = render_clock(_remaining_seconds(_share(mux_done, mux_total), stage_elapsed));
    } else if (video && done > 0) {
      // The setup time is taken off, or it would be spread over the frames and inflate the
      // estimate early on. With 22 s elapsed, 2 s of setup and 50 of 250 frames done, 20 * 200 /
      // 50 = 80 s remain.
      double encoding = (double)(t - job->video_setup_ns.load(std::memory_order_relaxed));
      remaining = render_clock((int64_t)(encoding * (double)(end - begin + 1 - done) / (double)done / 1e9));
    }
    rows.push_back({tr("Remaining:"), remaining, 0x58AEC4FF});
    // Names the encoder that was actually opened, which need not be the one selected. The range
    // check guards the table, since a row can be negative.
    if (job->opened.row >= 0 && job->opened.row < ENCODER_CANDIDATE_COUNT) {
      const Encoder_Candidate& c = ENCODER_CANDIDATES[job->opened.row];
      rows.push_back({tr("Encoder:"), render_encoder_display_name(c.display_name, c.is_software), 0xFFAE44FF});
    }
    if (stage == Render_Stage::audio && audio_total > 0) {
      std::snprintf(text, sizeof text, "%.1f%%", 100 * _share(audio_done, audio_total));
      rows.push_back({tr("Audio:"), text, 0xFFE6B0FF});
    } else if (stage == Render_Stage::muxing) {
      std::snprintf(text, sizeof text, "%.1f%%", 100 * _share(mux_done, mux_total));
      rows.push_back({tr("Muxing:"), text, 0xFFE6B0FF});
    }
    if (proxy_media > 0) {
      rows.push_back({tr("Proxies:"), tr_format("%v media items render from proxies", proxy_media), 0xFFAE44FF});
    }
    if (job->low_disk.load(std::memory_order_relaxed)) {
      std::snprintf(text, sizeof text, tr("%lld MiB free, need ~%lld MiB"),
                    (long long)job->disk_free_mib.load(std::memory_order_relaxed),
                    (long long)job->disk_needed_mib.load(std::memory_order_relaxed));
      rows.push_back({tr("Low disk space:"), text, 0xFF5050FF});
    }
    // Returning here keeps the previous render's result out of the running rows.
    return rows;
  }
  const Render_Result& r = job->result;
  if (!r.has_result) return rows;
  if (r.failure != Encoder_Failure::none) {
    Encoder_Failure_Text f = encoder_failure_text(r.failure);
    rows.push_back({tr("Status:"), tr("Failed"), 0xFF5050FF});
    // Message and hint are cut to their first line because a row holds a single line; the detail
    // is passed on in full.
    rows.push_back({tr("Reason:"), _first_line(tr(f.message)), 0});
    rows.push_back({tr("Try:"), _first_line(tr(f.hint)), 0});
    rows.push_back({tr("Details:"), r.detail, 0});
    _warning_rows(&rows, r.warnings);
    return rows;
  }
  int64_t all = r.video_ns + r.audio_ns + r.mux_ns;
  rows.push_back({tr("Video encode:"), render_format_elapsed(r.video_ns), 0});
  rows.push_back({tr("Audio pass:"), render_format_elapsed(r.audio_ns), 0});
  rows.push_back({tr("Muxing:"), render_format_elapsed(r.mux_ns), 0});
  std::string total = render_format_elapsed(all);
  // The factor compares the length of the output with the time spent on it: 60 s of video in 24 s
  // gives "x2.5". It is left out when either time is 0, which also avoids the division by zero.
  if (all > 0 && r.length_ns > 0) {
    std::snprintf(text, sizeof text, "%s (x%.1f)", total.c_str(), (double)r.length_ns / (double)all);
    total = text;
  }
  rows.push_back({tr("Total:"), total, 0});
  rows.push_back({tr("Output file:"), e->target_path, 0});
  rows.push_back({tr("File size:"), bytes_text(r.output_size), 0});
  // Prefers the candidate table, which has the display name; a result without a valid row falls
  // back to the name stored with it.
  if (r.encoder_row >= 0 && r.encoder_row < ENCODER_CANDIDATE_COUNT) {
    const Encoder_Candidate& c = ENCODER_CANDIDATES[r.encoder_row];
    rows.push_back({tr("Encoder:"), render_encoder_display_name(c.display_name, c.is_software), 0});
  } else {
    rows.push_back({tr("Encoder:"), r.encoder_name, 0});
  }
  static const char* const PRESETS[] = {TR_NOOP("Fast"), TR_NOOP("Balanced"), TR_NOOP("High"), TR_NOOP("Max")};
  // Indexed by the speed preset, so the list must keep that enum's order. Values above 3 are held
  // at the last entry instead of reading past the list.
  rows.push_back({tr("Preset:"), tr(PRESETS[std::min<int>((int)r.speed_preset, 3)]), 0});
  _warning_rows(&rows, r.warnings);
  return rows;
}

std::string render_last_title(int64_t finished_at_ns) {
  // The time is cut to whole seconds and shown in UTC, not local time. In struct tm years count
  // from 1900 and months from 0, hence the additions below.
  time_t seconds = (time_t)(finished_at_ns / 1'000'000'000);
  struct tm utc = {};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %02d:%02d", tr("Last render"), utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
  return text;
}

// Draws the lower half of the panel and queues actions for what is clicked. The stage is read once
// at the top, so all buttons of one call agree on whether a render runs.
void render_controls(App_State* app, Render_Row_Context& r) {
  const Timeline_Document* t = app->project.timeline;
  Export_State* e = &app->export_state;
  Render_Stage stage = e->job.stage.load(std::memory_order_acquire);
  bool running = stage != Render_Stage::idle;
  // Once the video pass is over the range can no longer matter to the running render, so the end
  // reset and the rewind are withdrawn. The begin frame is locked for the whole render.
  bool late = stage == Render_Stage::audio || stage == Render_Stage::muxing;

  render_gap_v(app, 10);
  render_section_begin(app);
  _control_row_begin(app, tr("Begin frame:"));
  if (render_button(app, r, "begin_set", tr("Set to playhead"),
                    tr("Set the beginning of the render output range to the current playhead position."), running)) {
    push_action(app, Action_Type::render_set_begin_playhead, action_params_none());
  }
  render_gap(app, 5);
  // The label doubles as the state: "Automatic", disabled, when no custom begin is set, and an
  // enabled "Reset" in the warning colour when there is one.
  if (render_button(app, r, "begin_reset", t->has_encode_begin ? tr("Reset") : tr("Automatic"),
                    tr("Reset the custom beginning of the render output range to automatic (the render range starts at "
                       "the first frame of the timeline)."),
                    running || !t->has_encode_begin,
                    t->has_encode_begin ? UI_Button_Color_Style::warn : UI_Button_Color_Style::default_)) {
    push_action(app, Action_Type::render_reset_begin, action_params_none());
  }
  render_row_end(app);

  render_gap_v(app, 5);
  _control_row_begin(app, tr("End frame:"));
  if (render_button(app, r, "end_set", tr("Set to playhead"),
                    tr("Set the end of the render output range to the current playhead position."),
                    !render_progress_before_playhead(app))) {
    push_action(app, Action_Type::render_set_end_playhead, action_params_none());
  }
  render_gap(app, 5);
  if (render_button(app, r, "end_reset", t->has_encode_end ? tr("Reset") : tr("Automatic"),
                    tr("Reset the custom end of render output range to automatic (the render range ends with the last "
                       "clip on the timeline)."),
                    late || !t->has_encode_end,
                    t->has_encode_end ? UI_Button_Color_Style::warn : UI_Button_Color_Style::default_)) {
    push_action(app, Action_Type::render_reset_end, action_params_none());
  }
  render_row_end(app);

  render_gap_v(app, 5);
  _control_row_begin(app, tr("Render:"));
  if (running) {
    bool paused = e->job.pause.load(std::memory_order_acquire) == 1;
    if (render_button(app, r, "pause", paused ? tr("Resume") : tr("Pause"),
                      paused ? tr("Resume the current rendering task.") : tr("Pause the current rendering task."),
                      false)) {
      push_action(app, Action_Type::render_toggle_pause, action_params_none());
    }
    render_gap(app, 5);
    if (render_button(app, r, "cancel", tr("Cancel"), tr("Cancel the current rendering task."), false,
                      UI_Button_Color_Style::alert)) {
      push_action(app, Action_Type::render_cancel, action_params_none());
    }
  } else {
    // A render can start once the timeline has clips and the encoder probe has finished, and not
    // while audio is being recorded.
    bool can = render_timeline_has_clips(t) && e->encoder_probe_done.load(std::memory_order_acquire) &&
               !app->audio.recording_active.load(std::memory_order_acquire);
    if (render_button(app, r, "render", tr("Render"), tr("Start rendering the timeline to a video file."), !can,
                      UI_Button_Color_Style::highlight, UI_Icon::media)) {
      // Dropped before the action is queued, so the old result's rows and the exported file's
      // buttons vanish in this same call instead of lingering until the job starts.
      e->job.result = Render_Result{};
      push_action(app, Action_Type::render_start, action_params_none());
    }
  }
  render_row_end(app);

  struct stat st;
  // The file system is asked last, after the cheaper tests have passed, so stat is not called
  // while a render runs or after a failed one. If the file has been deleted or moved, the row
  // disappears.
  if (!running && !e->target_path.empty() && e->job.result.has_result &&
      e->job.result.failure == Encoder_Failure::none && ::stat(e->target_path.c_str(), &st) == 0) {
    render_gap_v(app, 5);
    _control_row_begin(app, tr("Exported file:"));
    if (render_button(app, r, "open", tr("Open"),
                      tr("Open the exported video file with the system's default video player."), false,
                      UI_Button_Color_Style::default_, UI_Icon::open)) {
      platform_open_path(e->target_path);
    }
    render_gap(app, 5);
    if (render_button(app, r, "reveal", tr("Show in folder"),
                      tr("Reveal the exported video file with the system's file explorer."), false,
                      UI_Button_Color_Style::default_, UI_Icon::folder)) {
      platform_reveal_path(e->target_path);
    }
    render_row_end(app);
  }
  if (running && !late) {
    render_gap_v(app, 8);
    _control_row_begin(app, "");
    int64_t index = 0;
    // Only the return value matters here: the button is enabled when a frame index is found at the
    // playhead, and the index itself is not used.
    if (render_button(app, r, "rewind", tr("Rewind to playhead"), nullptr,
                      !render_frame_list_index_at_playhead(app, &index), UI_Button_Color_Style::alert)) {
      push_action(app, Action_Type::render_rewind_playhead, action_params_none());
    }
    render_row_end(app);
  }
  render_section_end(app);

  render_job_lists(app, r);

  int64_t now = clock_monotonic_ns();
  // Proxies are counted just for a running render, as the rows of a finished one do not show them.
  std::vector<Render_Info_Row> rows = render_info_rows(e, now, running ? render_proxy_media_count(app) : 0);
  if (rows.empty()) return;
  render_gap_v(app, 10);
  panel_section_title(app, running ? tr("Info") : render_last_title(e->job.result.finished_at_ns).c_str());
  // While it runs, the coloured rows breathe with the render's clock.
  double since = (double)(now - e->job.start_ns.load(std::memory_order_relaxed)) / 1e9;
  // Swings between 0.8 and 1 with a period of about 5.8 s and starts at 0.9. It never exceeds 1,
  // so the scaled byte below cannot overflow into the next one.
  float pulse = running ? (float)(0.8 + 0.2 * (std::sin(1.08 * since) + 1) / 2) : 1;
  render_section_begin(app);
  for (const Render_Info_Row& row : rows) {
    uint32_t colour = row.colour;
    // Only the lowest byte is scaled, the other three stay: at a pulse of 0.8, 0x58AEC4FF becomes
    // 0x58AEC4CC. A colour of 0 means the row has none of its own and is passed on untouched.
    if (colour && running) colour = (colour & 0xFFFFFF00u) | (uint32_t)std::lround((float)(colour & 0xFF) * pulse);
    render_prop_row(app, row.label.c_str(), row.value, colour, 0.4f);
  }
  render_section_end(app);
}
