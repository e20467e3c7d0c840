/*
 * Runs the modal popups from app->open_popup, where 0 means none. Once per frame popups_build lets
 * the palette, a failed export and the quit and new-project shortcuts change that value, then
 * draws a dimmer, a frame and the body for the kind. Bodies are also drawn while fading out, from
 * the remembered last kind, but answer input only while their popup is open. An answer acts and
 * closes the popup; the close button, Escape and a press on the dimmer go through popup_cancel.
 */
#include "src/dynamic/frontend/popups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/action/project.h"
#include "src/dynamic/frontend/settings_popup.h"
#include "src/dynamic/frontend/ui_build.h"
#include "src/dynamic/frontend/update_popup.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"

namespace {

using PK = Popup_Kind;

// The palette and the clipboard buffers share open_popup but get no dimmer or frame from
// popups_build.
bool _modal(int64_t kind) {
  return kind != 0 && kind != (int64_t)PK::command_palette && kind != (int64_t)PK::clipboard_buffers;
}

// Clears only the kind. The picture stays until popups_build has faded it out.
void _popup_close(App_State* app) { app->open_popup = 0; }

void _quit_proceed(App_State* app) {
  _popup_close(app);
  app_quit_final(app);
}

void _new_project_now(App_State* app) {
  // Playback stops before the project it plays is cleared.
  playback_set_active(app, false);
  project_clear(&app->project, &app->config.new_project);
  _popup_close(app);
}

// Quit and new project ask only when something would be lost.
void _fast_paths(App_State* app) {
  int64_t kind = app->open_popup;
  if (kind != (int64_t)PK::quit && kind != (int64_t)PK::new_project) return;
  // A running recording is stopped before the question is asked, and cancelling the popup does not
  // start it again.
  if (app->audio.recording_active.load(std::memory_order_acquire)) audio_recording_set_active(&app->audio, false);
  // With unsaved work the popup stays open and asks. Without it the action runs now, before
  // popups_build reads open_popup, so no question flashes up.
  if (project_has_unsaved_work(&app->project)) return;
  if (kind == (int64_t)PK::quit) _quit_proceed(app);
  else _new_project_now(app);
}

// The toolkit's exponential approach over the third animation time.
float _approach(float value, float target, double dt, float time, bool animate) {
  if (!animate) return target;
  // 0.6 * time acts as the half-life. The small constant avoids a division by zero when the time
  // is 0.
  double x = dt * std::log(2.0) / (0.6 * time + 0.00001);
  double v = 1.0 - 1.0 / (1.0 + x + 0.48 * x * x + 0.235 * x * x * x);
  float next = (float)(target * v + value * (1.0 - v));
  // Snaps once within 0.01. Without this the opacity would only creep towards 0 and popups_build
  // would keep drawing an invisible popup.
  return std::fabs(next - target) < 0.01f ? target : next;
}

struct Frame_Size {
  float width, height;
};

// A height of 0 means that the frame takes the height of its content. The settings size follows
// from the window and the combined display and UI scale.
Frame_Size _frame_size(App_State* app, int64_t kind, const Input_Window* window) {
  switch ((PK)kind) {
    case PK::settings: {
      float backing = window->backing_factor > 0 ? window->backing_factor : 1;
      float size[2];
      settings_popup_size(window->size[0], window->size[1], backing * app->config.ui_scale, size);
      return {size[0], size[1]};
    }
    case PK::quit:
    case PK::unsaved_changes:
    case PK::remove_selection:
    case PK::layout_delete:
      return {600, 200};
    case PK::update:
      return {620, app->update_info.status.load() == Update_Status::failed ? 660.0f : 590.0f};
    case PK::render_failed:
      return {640, 0};  // as tall as its text
    default:
      return {450, 200};
  }
}

// Measured: an unsized line would start at the frame's centre and lie over
// the next one.
void _line(App_State* app, const std::string& text) {
  const UI_Widget_Theme& t = *app->ui_style;
  ui_text(&app->ui, t.fonts[(int)UI_Font_Style::regular], t.palette.color_text_0, text.data(), (int64_t)text.size(),
          t.font_size_default * 1.25f, UI_Text_Options{});
}

void _gap(App_State* app, float x, float y) {
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, x), ui_size(UI_Size_Type::pixels, y), 0,
                  UI_Layout_Direction::horizontal, 0);
}

bool _button(App_State* app, const char* id, const char* label, UI_Button_Color_Style style) {
  UI_Button_Args a = {};
  a.id = ui_id_from_string(&app->ui, id, (int64_t)std::strlen(id));
  // Translated here, so callers pass the source text marked with TR_NOOP.
  a.label = tr(label);
  a.style = style;
  a.width = 125;
  a.height = 40;
  a.font_size = app->ui_style->font_size_default * 1.25f;
  for (float& c : a.corners) c = -1;
  return ui_button_standard(&app->widgets, a);
}

// Leaves the row as the current parent: the caller must pop it after adding the buttons.
UI_Block* _row(App_State* app) {
  UI_Block* row = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1),
                                  0, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(&app->ui, row);
  return row;
}

std::string _popup_text(const App_State* app) {
  const Editor_State& e = app->editor;
  // The buffer has no terminator, so the length decides. It is clamped to the buffer's size, and a
  // negative length gives an empty string.
  return std::string(e.popup_text, (size_t)std::clamp<int64_t>(e.popup_text_length, 0, (int64_t)sizeof e.popup_text));
}

std::string _confirmation_line(App_State* app, int64_t kind, int line) {
  switch ((PK)kind) {
    case PK::layout_delete:
      if (line == 0) return tr("Are you sure you wish to delete the following layout:");
      return tr_format("\"%s\"?", _popup_text(app));
    case PK::layout_overwrite:
      if (line == 0) return tr_format("The layout \"%s\" already exists.", _popup_text(app));
      return tr("Do you wish to overwrite it?");
    case PK::new_project:
      return tr(line == 0 ? "Are you sure you wish to start a new project?"
                          : TR_NOOP("The current project will be cleared."));
    case PK::delete_track:
      return tr(line == 0 ? "Are you sure you wish to delete this track?"
                          : TR_NOOP("Its clips will be deleted with it."));
    case PK::remove_selection:
      if (line == 0) return tr("Are you sure you want to remove this selection?");
      if (app->editor.popup_count == 1) return tr("1 clip on the timeline will be removed as well.");
      return tr_format("%v clips on the timeline will be removed as well.", app->editor.popup_count);
    default:
      return "";
  }
}

// Carries out the confirmed action, then closes the popup. The new project returns early because
// _new_project_now has already closed it.
void _confirmation_yes(App_State* app, int64_t kind) {
  switch ((PK)kind) {
    case PK::new_project:
      _new_project_now(app);
      return;
    case PK::delete_track:
      // A stale handle deletes nothing.
      track_delete(app->project.timeline, app->editor.popup_track);
      break;
    case PK::remove_selection:
      media_selection_remove(&app->media_jobs, true);
      break;
    case PK::layout_delete:
      layout_preset_delete(app, _popup_text(app));
      break;
    case PK::layout_overwrite:
      layout_preset_save(app, _popup_text(app));
      break;
    default:
      break;
  }
  _popup_close(app);
}

// Two lines, then "Yes" and "No"; Enter answers "Yes".
void _confirmation_body(App_State* app, int64_t kind, bool live) {
  _line(app, _confirmation_line(app, kind, 0));
  _line(app, _confirmation_line(app, kind, 1));
  _gap(app, 30, 30);
  _row(app);
  bool yes = _button(app, "popup_yes", TR_NOOP("Yes"), UI_Button_Color_Style::alert);
  _gap(app, 50, 1);
  bool no = _button(app, "popup_no", TR_NOOP("No"), UI_Button_Color_Style::default_);
  ui_parent_pop(&app->ui);
  // The buttons above are built in any case, so the popup looks the same while it fades. Stopping
  // here keeps a late click or Enter from answering a question that is already closed.
  if (!live) return;
  // "Yes" and Enter are looked at first, so they win over a "No" in the same frame.
  if (yes || app->widgets.input.enter_pressed) _confirmation_yes(app, kind);
  else if (no) _popup_close(app);
}

// "Save" and Enter save first (asking for a path when the project has none)
// and go on only when the project then counts as saved.
void _quit_save(App_State* app) {
  playback_set_active(app, false);
  bool saved = project_save_or_ask(app, false);
  // Closes whatever the save returned, so a failed or abandoned save leaves the program running
  // without the question.
  _popup_close(app);
  if (saved && !project_has_unsaved_work(&app->project)) _quit_proceed(app);
}

// The quit question and the held project load's question read alike.
void _save_question_body(App_State* app, int64_t kind, bool live) {
  // Both kinds share the buttons and their ids; only the second line and the receiver of the
  // answer differ.
  bool quit = kind == (int64_t)PK::quit;
  _line(app, tr("You have unsaved changes."));
  _line(app, tr(quit ? "Would you like to save them before closing?"
                     : TR_NOOP("Would you like to save them before opening the other project?")));
  _gap(app, 30, 30);
  _row(app);
  bool save = _button(app, "quit_save", TR_NOOP("Save"), UI_Button_Color_Style::default_);
  _gap(app, 20, 1);
  bool discard = _button(app, "quit_discard", TR_NOOP("Don't save"), UI_Button_Color_Style::alert);
  _gap(app, 20, 1);
  bool cancel = _button(app, "quit_cancel", TR_NOOP("Cancel"), UI_Button_Color_Style::default_);
  ui_parent_pop(&app->ui);
  if (!live) return;
  if (save || app->widgets.input.enter_pressed) {
    if (quit) _quit_save(app);
    else project_unsaved_changes_answer(app, Unsaved_Changes_Answer::save);
  } else if (discard) {
    if (quit) _quit_proceed(app);
    else project_unsaved_changes_answer(app, Unsaved_Changes_Answer::discard);
  } else if (cancel) {
    // Goes through popup_cancel and not _popup_close, so that a pending quit request or held load
    // is called off too.
    popup_cancel(app);
  }
}

// Each line of `text` as one block.
void _lines(App_State* app, std::string_view text, UI_Font_Style font, float size, UI_Color color) {
  const UI_Widget_Theme& t = *app->ui_style;
  // An empty line in the middle still makes a block, a trailing line break does not: "A\n\nB"
  // gives three blocks, "A\n" one.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    ui_text(&app->ui, t.fonts[(int)font], color, line.data(), (int64_t)line.size(), size, UI_Text_Options{});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// A failed render: the translated message and hint, the job's detail text
// wrapped to the frame, and "OK".
void _render_failed_body(App_State* app, bool live) {
  const UI_Widget_Theme& t = *app->ui_style;
  const Popup_State& s = app->editor.popups;
  _lines(app, tr("Render failed"), UI_Font_Style::regular_semibold, t.font_size_default * 1.25f,
         t.palette.color_text_0);
  _gap(app, 1, 12);
  // Reads the copy that _render_failure put into the popup state, not the job, whose result may
  // change while the popup is up.
  Encoder_Failure_Text f = encoder_failure_text((Encoder_Failure)s.render_failure);
  if (f.message[0]) _lines(app, tr(f.message), UI_Font_Style::regular, t.font_size_default, t.text_dimmed[0]);
  if (f.hint[0]) {
    _gap(app, 1, 10);
    _lines(app, tr(f.hint), UI_Font_Style::regular, t.font_size_default, t.text_dimmed[1]);
  }
  if (!s.render_detail.empty()) {
    _gap(app, 1, 10);
    // The wrap width of 540 is the 640 frame less the margin of 50 on either side; the three
    // numbers must change together.
    ui_paragraph(&app->ui, t.fonts[(int)UI_Font_Style::mono], t.text_dimmed[2], s.render_detail.data(),
                 (int64_t)s.render_detail.size(), t.font_size_default * 0.85f, 540, 1.35f);
  }
  _gap(app, 1, 20);
  UI_Button_Args ok = {};
  ok.id = ui_id_from_string(&app->ui, "render_failed_ok", 16);
  ok.label = tr("OK");
  ok.width = 100;
  ok.height = 30;
  ok.font_size = t.font_size_default;
  for (float& c : ok.corners) c = -1;
  bool pressed = ui_button_standard(&app->widgets, ok);
  if (live && (pressed || app->widgets.input.enter_pressed)) _popup_close(app);
}

// Whether the status bar still shows one of the export's notes.
bool _render_note_showing(const App_State* app) {
  // An expired message does not count. Otherwise the shown text is compared with the translation
  // of each note, one bit at a time, since the message does not record where it came from.
  if (app->status_message.remaining_ms <= 0) return false;
  for (uint32_t bit = 1; bit < (1u << ENCODER_NOTE_COUNT); bit <<= 1) {
    const char* text = encoder_note_text(bit);
    if (text[0] && app->status_message.text == tr(text)) return true;
  }
  return false;
}

// The export's notes in the status bar, one after the other, each for the
// message's whole time (two raised together would otherwise hide one); the
// failure's message as soon as it is recorded; the popup once the export
// is over and no other popup is open.
void _render_failure(App_State* app) {
  Render_Job* job = &app->export_state.job;
  // The exchange clears the flag as it reads it, so a failure is announced once. Its acquire order
  // keeps the reads of job->result after it.
  if (job->failure_status_pending.exchange(false, std::memory_order_acquire)) {
    // The failure is what the user must see; its notes are in the result.
    job->notes_status_pending.store(0, std::memory_order_release);
    Encoder_Failure_Text f = encoder_failure_text(job->result.failure);
    if (f.message[0]) {
      std::string first = tr(f.message);
      // Keeps the first line only, as the bar has room for one. Without a line break find returns
      // npos, and the minimum leaves the text whole.
      first.resize(std::min(first.size(), first.find('\n')));
      status_message_set(app, tr_format("Render failed: %s", first).c_str());
    }
  }
  // A cancelled export has nothing more to say.
  if (!export_running(&app->export_state) && !job->result.has_result) {
    job->notes_status_pending.store(0, std::memory_order_release);
  }
  uint32_t notes = job->notes_status_pending.load(std::memory_order_acquire);
  if (notes && !_render_note_showing(app)) {
    // Picks the lowest set bit: 6 (binary 110) gives 2, and 4 stays for a later frame.
    uint32_t note = notes & (~notes + 1);
    // Clears just this bit in one atomic step, so a note the export raises in the meantime is
    // kept.
    job->notes_status_pending.fetch_and(~note, std::memory_order_acq_rel);
    const char* text = encoder_note_text(note);
    if (text[0]) status_message_set(app, tr(text));
  }
  // The next note waits for this one's time; frames must come to show it.
  if (job->notes_status_pending.load(std::memory_order_acquire)) platform_request_redraw(app->platform);
  // Returns before the popup flag is touched, so a failure that arrives while another popup is
  // open waits for it to close.
  if (app->open_popup != 0 || export_running(&app->export_state)) return;
  // Takes the flag, so the same failure cannot open the popup again once it is dismissed.
  if (!job->failure_popup_pending.exchange(false, std::memory_order_acquire)) return;
  if (job->result.failure == Encoder_Failure::none) return;
  Popup_State* s = &app->editor.popups;
  s->render_failure = (uint8_t)job->result.failure;
  // Copied, so the popup and its fade do not depend on the job's result staying as it is.
  s->render_detail = job->result.detail;
  app->open_popup = (int64_t)PK::render_failed;
}

// Picks the body for the kind. The confirmations share one body, as do the two questions about
// unsaved changes.
void _body(App_State* app, int64_t kind, bool live) {
  switch ((PK)kind) {
    case PK::new_project:
    case PK::delete_track:
    case PK::remove_selection:
    case PK::layout_delete:
    case PK::layout_overwrite:
      _confirmation_body(app, kind, live);
      break;
    case PK::quit:
    case PK::unsaved_changes:
      _save_question_body(app, kind, live);
      break;
    case PK::settings:
      settings_popup_draw(app);
      break;
    case PK::update:
      update_popup_draw(app);
      break;
    case PK::render_failed:
      _render_failed_body(app, live);
      break;
    default:
      // Drawn by their owners as they come (media, update, layouts, render).
      break;
  }
}

}  // namespace

// Text that does not fit is refused, and the open popup and its text stay as they were. Text of
// exactly the buffer's size fits, because the length is stored and no terminator is written.
bool popup_open_with_text(App_State* app, Popup_Kind kind, std::string_view text) {
  Editor_State* e = &app->editor;
  if (text.size() > sizeof e->popup_text) return false;
  std::memcpy(e->popup_text, text.data(), text.size());
  e->popup_text_length = (int64_t)text.size();
  app->open_popup = (int64_t)kind;
  return true;
}

// The one way out without an answer. A held project load is told of the cancel instead of just
// losing its popup.
void popup_cancel(App_State* app) {
  int64_t kind = app->open_popup;
  if (kind == (int64_t)PK::unsaved_changes) {
    project_unsaved_changes_answer(app, Unsaved_Changes_Answer::cancel);
    return;
  }
  // A quit the window manager asked for is withdrawn with the popup.
  if (kind == (int64_t)PK::quit) app->platform->quit_requested.store(false);
  _popup_close(app);
}

void popups_build(App_State* app) {
  // These three steps may change open_popup, so they run before it is read: a failure popup opened
  // here is drawn in this same frame.
  app_command_palette(app);
  _render_failure(app);
  _fast_paths(app);

  float target = _modal(app->open_popup) ? 1.0f : 0.0f;
  Popup_State* s = &app->editor.popups;
  // Remembered because open_popup is already 0 during the fade, when the body still has to be
  // drawn.
  if (target == 1) s->last_kind = app->open_popup;
  const UI_Widget_Theme& t = *app->ui_style;
  s->opacity = _approach(s->opacity, target, app->ui.dt, t.animation_half_lives[2], app->animations_enabled);
  // Fully faded out, so nothing is built and no dimmer takes presses.
  if (s->opacity <= 0) return;
  const Input_Window* main = frame_input_window(app, MAIN_WINDOW_UI_ID);
  if (!main) return;
  // False while fading out: the popup is drawn but no longer answers.
  bool live = target == 1;
  int64_t kind = s->last_kind;

  UI_Context* ui = &app->ui;
  ui_window_push(ui, MAIN_WINDOW_UI_ID, false, nullptr, nullptr, nullptr, nullptr);
  UI_Block* layer = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, 1),
                                    ui_size(UI_Size_Type::fraction_of_parent, 1), 0, UI_Layout_Direction::vertical, 0);
  layer->root_order = POPUP_ROOT_ORDER;
  layer->opacity = s->opacity;
  layer->layout.position[0] = layer->layout.position[1] = {UI_Position_Type::absolute, 0, false};
  ui_parent_push(ui, layer);
  // The dimmer takes every press outside the popup, so nothing below reacts.
  UI_ID dimmer_id = ui_id_from_string(ui, "popup_dimmer", 12);
  UI_Block* dimmer = ui_widget_block(ui, dimmer_id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                     ui_block_hittest, UI_Layout_Direction::vertical,
                                     ui_color_alpha_scaled(t.background_shade, 0.8f));
  dimmer->layout.align[0] = dimmer->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, dimmer);
  Frame_Size size = _frame_size(app, kind, main);
  UI_ID frame_id = ui_id_from_string(ui, "popup_frame", 11);
  UI_Size height = size.height > 0 ? ui_size(UI_Size_Type::pixels, size.height) : ui_size(UI_Size_Type::children, 1);
  // The frame takes hits itself, so a press inside the popup does not count as one on the dimmer,
  // which would cancel it.
  UI_Block* frame = ui_widget_block(ui, frame_id, ui_size(UI_Size_Type::pixels, size.width), height,
                                    ui_block_hittest | ui_block_clip_children, UI_Layout_Direction::vertical,
                                    t.background_tints[1]);
  // The settings popup is not centred in the frame like the others; its size was worked out for
  // its own layout.
  if (kind != (int64_t)PK::settings) frame->layout.align[0] = frame->layout.align[1] = UI_Align::center;
  // Only the failure popup has a margin, because its height follows its text and would otherwise
  // leave none.
  float margin = kind == (int64_t)PK::render_failed ? 50.0f : 0.0f;
  frame->layout.margin[0] = frame->layout.margin[1] = margin;
  frame->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
  frame->style.frame_thickness = t.frame_thickness_default;
  for (UI_Half& r : frame->style.corner_roundness) r = t.corner_roundness_default;
  ui_parent_push(ui, frame);

  _body(app, kind, live);

  UI_Button_Args close = {};
  close.id = ui_id_from_string(ui, "popup_close", 11);
  close.icon = (UI_Icon)'6';
  close.flat = true;
  close.width = close.height = 20;
  close.font_size = 14 / 0.8f;  // icons are drawn at 0.8 of the font size
  for (float& c : close.corners) c = -1;
  UI_Block* close_block = nullptr;
  close.out_block = &close_block;
  bool closed = ui_button_standard(&app->widgets, close);
  if (close_block) {
    close_block->layout.position[0] = {UI_Position_Type::fraction_of_parent, 1, false};
    close_block->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
    // 40 back from the right edge for a button 20 wide leaves 20 free: in a 600 wide frame it
    // spans 560 to 580.
    close_block->layout.position_offset[0] = -40;
    // With a margin of 50 the offset is -30, which puts the button 20 below the frame's top, as in
    // popups without a margin.
    close_block->layout.position_offset[1] = 20 - margin;  // a pixel offset starts inside the margin
  }

  ui_parent_pop(ui);  // frame
  ui_parent_pop(ui);  // dimmer
  ui_parent_pop(ui);  // layer
  ui_window_pop(ui);

  // A choice made in the body already closed the popup.
  if (!live || app->open_popup != kind) return;
  // An Escape that went down while a key-binding slot listened cancelled
  // that capture; its release leaves the popup open.
  uint8_t esc = app->widgets.input.keys[(int)Key::esc];
  bool capturing = app->editor.keyboard_capture != 0 || app->widgets.input.capture_id != 0;
  // Kept between frames by the widget memory, since Escape goes down and comes up in different
  // frames and the capture may be over by the release.
  bool* owned = (bool*)ui_memory_get(&app->widgets, ui_id_from_string(ui, "popup_escape_owned", 18), sizeof(bool));
  if (owned && (esc & ui_key_down) && capturing) *owned = true;
  // Acts on the release. When Escape ends a key capture, the press sets owned, so its release is
  // ignored here; the next full press and release closes the popup.
  bool escape = (esc & ui_key_released) && !capturing && !(owned && *owned);
  // Cleared only after the test above has used it, so that just the one release is swallowed.
  if (owned && (esc & ui_key_released)) *owned = false;
  if (closed || escape || ui_pressed(ui, dimmer_id)) popup_cancel(app);
}
