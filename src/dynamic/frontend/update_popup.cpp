/*
 * Draws the update popup and carries out what its buttons ask for. Each frame the popup is rebuilt
 * from the shared update info: the changelog, the terms checkbox, a notice if the update failed,
 * and the two buttons. `_update_action` turns the status into the main button's label and state,
 * and the click is handled after all blocks are closed. Installing is only noted in the popup and
 * the program asked to quit; `app_quit_final` then hands over to the update code, with callbacks
 * to quit, to withdraw the quit or to reveal a file.
 */
#include "src/dynamic/frontend/update_popup.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/platform/open_path.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/common.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

#ifndef TARNO_TERMS_URL
// A definition given by the build takes precedence over this one.
#define TARNO_TERMS_URL ""
#endif
#ifndef TARNO_DOWNLOAD_PAGE_URL
#define TARNO_DOWNLOAD_PAGE_URL ""
#endif

namespace {

// An empty block used as spacing. Callers pass 1 for the direction that does not matter in the
// parent's layout.
void _update_gap(App_State* app, float x, float y) {
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, x), ui_size(UI_Size_Type::pixels, y), 0,
                  UI_Layout_Direction::horizontal, 0);
}

UI_Block* _update_text(App_State* app, UI_Font_Style font, float size, UI_Color color, const std::string& text,
                       UI_ID id = 0) {
  const UI_Widget_Theme& t = *app->ui_style;
  UI_Block* holder = nullptr;
  if (id) {
    // Text that must react to the mouse gets a holder that carries the id and takes the hits. The
    // holder is then what the caller gets back, instead of the text block.
    holder = ui_widget_block(&app->ui, id, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1),
                             ui_block_hittest, UI_Layout_Direction::horizontal, 0);
    ui_parent_push(&app->ui, holder);
  }
  UI_Block* b = ui_text(&app->ui, size, color, text.data(), (int64_t)text.size());
  b->font_index = t.fonts[(int)font];
  if (id) ui_parent_pop(&app->ui);
  return holder ? holder : b;
}

void _update_paragraph(App_State* app, UI_Font_Style font, float size, UI_Color color, std::string_view text,
                       float width) {
  const UI_Widget_Theme& t = *app->ui_style;
  // Passed with its length, since the changelog's lines are slices of a larger text and do not end
  // in a null character.
  ui_paragraph(&app->ui, t.fonts[(int)font], color, text.data(), (int64_t)text.size(), size, width, 1.35f);
}

// Leaves the row pushed as the current parent, so every call needs a matching `ui_parent_pop`. A
// width of 0 makes the row as wide as its children.
UI_Block* _update_row(App_State* app, float width) {
  UI_Size x = width > 0 ? ui_size(UI_Size_Type::pixels, width) : ui_size(UI_Size_Type::children, 1);
  UI_Block* row = ui_widget_block(&app->ui, 0, x, ui_size(UI_Size_Type::children, 1), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, row);
  return row;
}

UI_ID _update_id(App_State* app, const char* name) {
  return ui_id_from_string(&app->ui, name, (int64_t)std::strlen(name));
}

// A link: the hand cursor over it, its page opened on a click.
void _update_link(App_State* app, const char* id_name, const char* label, const char* url) {
  const UI_Widget_Theme& t = *app->ui_style;
  UI_ID id = _update_id(app, id_name);
  // The label is translated here, so callers pass the source text marked with `TR_NOOP`.
  _update_text(app, UI_Font_Style::regular, t.font_size_default, t.palette.color_accent, tr(label), id);
  if (ui_hovered(&app->ui, id)) ui_request_cursor(&app->ui, UI_Cursor::hand_point);
  // Without an address the click does nothing.
  if (ui_clicked(&app->ui, id) && url[0]) platform_open_path(url);
}

// Headings are shown without their closing colons: "Fixes::" becomes "Fixes".
std::string _trim_colons(std::string_view s) {
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return std::string(s);
}

// The label is an owned string because the button takes a plain pointer to it; the value must
// outlive the button call.
struct Update_Action {
  std::string label;
  bool enabled;
};

// Outside a running download the button depends on the accepted terms alone. Installs that can
// only download get labels that promise no installation.
Update_Action _update_action(const Update_Info& info, Update_Status status) {
  bool terms = info.terms_accepted;
  bool only_download = info.install_kind == Install_Kind::download_only;
  switch (status) {
    case Update_Status::failed: return {tr("Try again"), terms};
    case Update_Status::ready: return {tr(only_download ? "Show the file" : TR_NOOP("Restart and install")), terms};
    case Update_Status::downloading: {
      // A relaxed load is enough, as the number is only shown and guards no other data.
      int64_t size = info.size, done = info.progress.load(std::memory_order_relaxed);
      // An unknown size shows 0 and avoids dividing by zero. With 500 of 2000 bytes done the
      // result is 25, and a count above the size stays at 100.
      int64_t percent = size < 1 ? 0 : std::clamp<int64_t>(done * 100 / size, 0, 100);
      std::string label = tr_format("Downloading %v%", percent);
      return {label, false};
    }
    case Update_Status::available:
      return {tr(only_download ? "Download" : TR_NOOP("Download and install")), terms};
    // Any other status borrows the available label, but a click on it has no effect in
    // `update_popup_draw`.
    default: return {tr("Download and install"), terms};
  }
}

void _update_quit(void* user) { platform_request_quit(((App_State*)user)->platform); }
// Takes back a requested quit and shows the popup again, so the user returns to the update instead
// of losing the program.
void _update_withdraw(void* user) {
  auto* app = (App_State*)user;
  app->platform->quit_requested.store(false);
  app->open_popup = (int64_t)Popup_Kind::update;
}
bool _update_reveal(void*, const std::string& path) { return platform_reveal_path(path); }

}  // namespace

// Works line by line and takes the first form that fits: blank, "# " title, "## " heading, "- "
// item, else a plain paragraph. A "## " line cannot pass for a title, as its second character is
// not a space.
void changelog_ui(App_State* app, std::string_view text, float wrap_width) {
  const UI_Widget_Theme& t = *app->ui_style;
  float title = t.font_size_default * 1.25f, size = t.font_size_default;
  size_t start = 0;
  std::string_view line;
  while (update_next_line(text, &start, &line)) {
    if (line.empty()) {
      _update_gap(app, 1, 10);
      continue;
    }
    if (line.size() >= 2 && line.substr(0, 2) == "# ") {
      _update_gap(app, 1, 6);
      _update_text(app, UI_Font_Style::regular_semibold, title, t.palette.color_text_0, _trim_colons(line.substr(2)));
      _update_gap(app, 1, 10);
      continue;
    }
    if (line.size() > 2 && line.substr(0, 3) == "## ") {
      _update_gap(app, 1, 6);
      _update_text(app, UI_Font_Style::regular_semibold, size, t.text_dimmed[0], _trim_colons(line.substr(3)));
      _update_gap(app, 1, 6);
      continue;
    }
    std::string_view item = line;
    while (!item.empty() && (item[0] == ' ' || item[0] == '\t')) item.remove_prefix(1);
    // `item` has lost its leading blanks, while `line` keeps them to tell a nested item from a top
    // one. There is one nested level, however deep the blanks go.
    if (line.size() > 1 && item.size() >= 2 && item.substr(0, 2) == "- ") {
      float indent = (line[0] == ' ' || line[0] == '\t') ? 18 : 0;
      _update_row(app, 0);
      if (indent > 0) _update_gap(app, indent, 1);
      _update_text(app, UI_Font_Style::regular, size, t.text_dimmed[1], "\xE2\x80\xA2");
      _update_gap(app, 8, 1);
      // The text must wrap in what the indent, the bullet and its gap leave over. At a wrap width
      // of 544, a nested item gets 544 - 18 - 16 = 510.
      _update_paragraph(app, UI_Font_Style::regular, size, t.text_dimmed[0], item.substr(2), wrap_width - indent - 16);
      ui_parent_pop(&app->ui);
      _update_gap(app, 1, 5);
      continue;
    }
    _update_paragraph(app, UI_Font_Style::regular, size, t.text_dimmed[0], line, wrap_width);
    _update_gap(app, 1, 5);
  }
}

void update_popup_draw(App_State* app) {
  const UI_Widget_Theme& t = *app->ui_style;
  Update_Info* info = &app->update_info;
  // Read once, so that the failure notice, the button's label and the handling of a click agree
  // within the frame even if the status changes meanwhile.
  Update_Status status = info->status.load(std::memory_order_acquire);
  float title = t.font_size_default * 1.25f, size = t.font_size_default;

  UI_Block* body = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                   UI_Layout_Direction::vertical, 0);
  body->layout.align[0] = UI_Align::center;
  ui_parent_push(&app->ui, body);
  _update_gap(app, 1, 40);
  _update_text(app, UI_Font_Style::regular_semibold, title, t.palette.color_text_0,
               tr_format("Tarno %s is available", info->version));
  _update_gap(app, 1, 6);
  _update_text(app, UI_Font_Style::regular, size, t.text_dimmed[1],
               tr_format("You have Tarno %s. What is new:", std::string(APP_VERSION)));
  _update_gap(app, 1, 12);

  UI_Block* box = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, 588), ui_size(UI_Size_Type::children, 1),
                                  0, UI_Layout_Direction::vertical, 0);
  box->style = popup_style_make(app, false);
  // With 14 on either side, the 588 wide box leaves exactly the 560 of the scroll view.
  box->layout.margin[0] = 14;
  box->layout.margin[1] = 12;
  ui_parent_push(&app->ui, box);
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = ui_size(UI_Size_Type::pixels, 560);
  scroll.size[1] = ui_size(UI_Size_Type::pixels, 280);
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.wheel_in_popup = true;
  scroll.wheel_step = 3 * app->ui_style->line_height;
  ui_scrollview_begin(&app->widgets, _update_id(app, "update_changelog"), scroll);
  // Wraps at 544, which keeps 16 of the scroll view's width clear of text.
  changelog_ui(app, info->changelog, 544);
  ui_scrollview_end(&app->widgets);
  ui_parent_pop(&app->ui);
  _update_gap(app, 1, 16);

  _update_row(app, 588);
  // The checkbox works on the flag itself and comes before `_update_action` reads it, so the
  // button is built from the current choice.
  ui_checkbox(&app->widgets, _update_id(app, "update_terms"), (int32_t)size, &info->terms_accepted, nullptr);
  _update_gap(app, 8, 1);
  _update_text(app, UI_Font_Style::regular, size, t.text_dimmed[0], tr("I have read and agree to the"));
  _update_gap(app, 5, 1);
  _update_link(app, "update_terms_link", TR_NOOP("Terms of Use"), TARNO_TERMS_URL);
  ui_parent_pop(&app->ui);
  _update_gap(app, 1, 28);

  if (status == Update_Status::failed) {
    UI_Block* failure = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, 588),
                                        ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::vertical, 0);
    ui_parent_push(&app->ui, failure);
    std::string reason = tr_format("The update failed: %s", info->message);
    _update_paragraph(app, UI_Font_Style::regular, size, t.text_dimmed[1], reason, 588);
    ui_parent_pop(&app->ui);
    _update_gap(app, 1, 6);
    _update_row(app, 0);
    _update_text(app, UI_Font_Style::regular, size, t.text_dimmed[1], tr("You can also"));
    _update_gap(app, 5, 1);
    _update_link(app, "update_download_link", TR_NOOP("download it from the website"), TARNO_DOWNLOAD_PAGE_URL);
    ui_parent_pop(&app->ui);
    _update_gap(app, 1, 16);
  }

  // Kept in a local because `a.label` points into its string until the button is built.
  Update_Action action = _update_action(*info, status);
  _update_row(app, 0);
  UI_Button_Args a = {};
  a.id = _update_id(app, "update_action");
  a.label = action.label.c_str();
  a.disabled = !action.enabled;
  a.style = UI_Button_Color_Style::highlight;
  a.width = 190;
  a.height = 30;
  a.font_size = size;
  for (float& c : a.corners) c = -1;
  bool pressed = ui_button_standard(&app->widgets, a) && action.enabled;
  _update_gap(app, 20, 1);
  // Copied so both buttons share height and font size. The id must differ, or the two would be one
  // widget to the toolkit, and `disabled` is reset so that the popup can be left without accepting
  // the terms.
  UI_Button_Args later = a;
  later.id = _update_id(app, "update_later");
  later.label = tr("Later");
  later.disabled = false;
  later.style = UI_Button_Color_Style::default_;
  later.width = 110;
  bool close = ui_button_standard(&app->widgets, later);
  ui_parent_pop(&app->ui);
  ui_parent_pop(&app->ui);  // body

  if (pressed) {
    switch (status) {
      // Only puts the update back to available. The download starts with the next click, under the
      // label that status brings.
      case Update_Status::failed: info->status.store(Update_Status::available); break;
      case Update_Status::ready:
        if (info->install_kind == Install_Kind::download_only) {
          platform_reveal_path(info->path);
        } else {
          // Nothing is installed yet: the flag is set before the quit is requested, so that it is
          // already in place when the quit is handled.
          info->install_at_quit = true;
          app->open_popup = 0;
          app->platform->quit_requested.store(true);
        }
        break;
      case Update_Status::available: update_download_start(info, app->platform->pool); break;
      default: break;
    }
  }
  // Closes the popup and nothing else; a download under way is not stopped by it.
  if (close) app->open_popup = 0;
}

void app_quit_final(App_State* app) {
  // The callbacks get `app` as their user pointer. One of them can clear the quit request, so a
  // quit may be withdrawn even at this point.
  update_install_before_quit(&app->update_info, {app, _update_quit, _update_withdraw, _update_reveal});
}
