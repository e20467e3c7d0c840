// Every text the program's tables hand to tr() later (effect names and field
// labels, action titles, menus, settings rows, ...) is a message the catalogue
// check extracts: a text missing here would stay English in every language.
// The list comes from scripts/check-catalogues --messages, so this fails when
// a table gains a text that is not marked where it is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "src/dynamic/action/project.h"
#include "src/dynamic/action/table.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/encoder/render_job.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/menu_bar.h"
#include "src/dynamic/frontend/theme.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_timeline/mode_chips.h"
#include "src/dynamic/settings/settings.h"

namespace {

// A text as the message list writes it (escaped as in a .po file).
std::string _escaped(const std::string& text) {
  // Copies character by character, so a backslash already in the text is doubled and the escapes
  // added here are not escaped again. A line break becomes the two characters \n, which also keeps
  // one message on one line of the list.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Runs the script through the shell and takes one message per output line. If the pipe cannot be
// opened the set is empty, which the size assertion in the test turns into a failure.
std::set<std::string> _extracted_messages() {
  std::string command = std::string(TARNO_SOURCE_DIR) + "/scripts/check-catalogues --messages " + TARNO_SOURCE_DIR;
  std::set<std::string> messages;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return messages;
  std::string line;
  char buffer[4096];
  // fgets hands over at most 4095 characters at a time, so a longer message comes in pieces. They
  // gather in line, and only the newline completes the message.
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      messages.insert(line);
      line.clear();
    }
  }
  // Keeps a last message that ends without a newline.
  if (!line.empty()) messages.insert(line);
  // pclose waits for the script and gives its exit status. A nonzero status fails the test, but
  // what was read is still returned.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return messages;
}

struct Table_Text {
  std::string table;
  std::string text;
};

// Drops null and empty texts, so callers can pass optional fields without checking them.
void _add(std::vector<Table_Text>* out, const std::string& table, const char* text) {
  if (text && *text) out->push_back({table, text});
}

// Walks the menu tree depth first and builds the path for the failure message: a child of item A
// is listed under "menu > A". A verbatim item is skipped together with its children.
void _menu_texts(std::vector<Table_Text>* out, const std::vector<Menu_Item>& items, const std::string& where) {
  for (const Menu_Item& m : items) {
    if (m.verbatim) continue;
    _add(out, where, m.title.c_str());
    _add(out, where + " (empty)", m.empty_text);
    _menu_texts(out, m.children, where + " > " + m.title);
  }
}

std::vector<Table_Text> _table_texts() {
  std::vector<Table_Text> out;
  for (int64_t kind = 1; kind <= EFFECT_KIND_COUNT; kind++) {
    const Effect_Schema* s = effect_schema(kind);
    _add(&out, "effect name", s->name);
    for (int64_t i = 0; i < s->field_count; i++) _add(&out, std::string("field of ") + s->name, s->fields[i].label);
  }

  // Sized beforehand because action_infos_make gets only a pointer to the first slot, and the loop
  // below reads all the slots.
  std::vector<Action_Info> actions(ACTION_TYPE_COUNT);
  action_infos_make(actions.data(), nullptr);
  for (const Action_Info& a : actions) {
    for (int64_t i = 0; i < a.title_count; i++) _add(&out, "action title", a.titles[i]);
  }

  _menu_texts(&out, menu_bar_make(), "menu");

  for (int i = 1; i < SETTING_SECTION_COUNT; i++) _add(&out, "settings section", SETTING_SECTION_TITLES[i]);
  for (const Setting_Desc& row : settings_table()) {
    std::string where = std::string("setting ") + row.key;
    _add(&out, where + " label", row.label);
    _add(&out, where + " description", row.description);
    _add(&out, where + " unit", row.unit);
    for (const char* option : row.options) _add(&out, where + " option", option);
  }
  App_Config config{};
  for (float quality : {0.0f, 0.1f, 0.2f, 0.4f, 0.55f, 0.7f, 0.9f, 1.0f}) {
    config.proxy_quality = quality;
    _add(&out, "proxy quality", settings_proxy_quality_text(&config));
  }

  for (const char* name : THEME_SCHEME_NAMES) _add(&out, "color scheme", name);
  // The range is given by its first and last enumerators, so a panel type added after effects is
  // checked only once this bound moves.
  for (int64_t t = (int64_t)Panel_Type::media; t <= (int64_t)Panel_Type::effects; t++) {
    _add(&out, "panel name", panel_type_name((Panel_Type)t));
  }
  for (int t = 0; t <= (int)Media_Row_Type::bin; t++) _add(&out, "media type", media_row_type_text((Media_Row_Type)t));
  for (int64_t s = 0; s <= (int64_t)Media_Row_Status::removing; s++) {
    _add(&out, "media status", media_row_status_text((Media_Row_Status)s));
  }
  // Starts at 1, so the enumerator with value 0 is not asked for a text.
  for (int f = 1; f <= (int)Encoder_Failure::gpu_stalled; f++) {
    Encoder_Failure_Text t = encoder_failure_text((Encoder_Failure)f);
    _add(&out, "render failure", t.message);
    _add(&out, "render failure hint", t.hint);
  }
  // No catalogue is loaded here, so the dialog's texts are the English ones.
  for (int64_t p = 0; p < FILE_DIALOG_PURPOSE_COUNT; p++) {
    File_Dialog_Desc d = file_dialog_desc((File_Dialog_Purpose)p, "", "");
    // _add copies the characters into a std::string, so the pointer need not outlive d.
    _add(&out, "file dialog title", d.title.c_str());
    for (const File_Filter& f : d.filters) _add(&out, "file dialog filter", f.name.c_str());
  }
  for (int32_t chip = 0; chip < 16; chip++) _add(&out, "timeline mode hint", timeline_mode_chip_hint(chip));
  return out;
}

TEST(Catalogue_Tables, EveryTableTextIsAnExtractedMessage) {
  std::set<std::string> messages = _extracted_messages();
  // ASSERT ends the test here, so a broken script gives one failure and not one for each table
  // text.
  ASSERT_GT(messages.size(), 1000u) << "the message list did not come out whole";
  std::vector<Table_Text> texts = _table_texts();
  ASSERT_GT(texts.size(), 400u) << "the tables came out empty";
  for (const Table_Text& t : texts) {
    // The lookup uses the escaped form, the message shows the raw one. EXPECT lets a single run
    // list all the missing texts.
    EXPECT_TRUE(messages.count(_escaped(t.text))) << t.table << ": \"" << t.text << "\" is not extracted";
  }
}

}  // namespace
