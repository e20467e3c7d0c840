// The menus of the editor frame: the menu bar's trees and what they show,
// the autosave listing, the context menus' entries, and the bar, the menus
// and the title bar built into the editor's UI context, found by the
// positions of their blocks.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "lib/platform/ring.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend/menu_bar.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend/title_bar.h"
#include "lib/ui/widgets/text_field.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7100;
// The layout checks are worked out from this size: the title bar's width and centre, and the edges
// a context menu has to stay inside. Fixed points such as 1200, 600 only count as outside presses
// while they lie clear of the open menus.
constexpr float WIDTH = 1600, HEIGHT = 900;

using Pointer = Core_UI_Pointer;

// The tests drive the real editor state without a visible window. They build a frame with a
// pointer, look up the laid-out blocks by id, and feed their centres back in as the next pointer.
// The state under `app` and the pointer in `previous` carry over from frame to frame, so the order
// of the frames within a test is part of what it checks.
struct Menus : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  // Handed to each frame by address, so that one frame's pointer state can be compared with the
  // next. A press or a release is a change between two frames, not a state of a single one.
  Pointer previous;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    // Several tests expect exactly one queued action, so whatever the start-up queued must not be
    // counted.
    app->action_queue.clear();
  }
  // gtest runs this even after a fatal failure in SetUp, so the stop also has to cope with a
  // harness that did not start fully.
  void TearDown() override { core_harness_stop(&h); }

  // One frame of the toolkit in the main window with `build` as its content.
  void frame(const Pointer& p, const std::function<void()>& build) {
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, p, &previous, build);
  }
  // The same pointer is held for all `n` frames, so with the button down this is one long press
  // and not `n` presses. The second frame lets a change made by the first reach the layout before
  // a test looks up its blocks.
  void frames(const Pointer& p, const std::function<void()>& build, int n = 2) {
    for (int i = 0; i < n; i++) frame(p, build);
  }
  // Presses and releases at the centre of block `id` as last laid out.
  void click(UI_ID id, const std::function<void()>& build) {
    // The block must have been laid out by an earlier frame. The assertion returns from this
    // helper only, so when the block is missing the calling test records the failure but carries
    // on.
    float c[2];
    ASSERT_TRUE(centre(id, c)) << "no block " << id;
    // The first frame only hovers, with the button up, so that the next one is seen as a new press
    // whatever the pointer did before. The last frame releases at the same point.
    frames({c[0], c[1]}, build, 1);
    frames({c[0], c[1], true}, build, 1);
    frames({c[0], c[1]}, build, 1);
  }
  // Leaves `out` untouched when the block does not exist. A block at x 100 that is 40 wide gives
  // 120.
  bool centre(UI_ID id, float out[2]) {
    UI_Block* b = ui_block_by_id(&app->ui, id);
    if (!b) return false;
    out[0] = b->final_position[0] + b->final_size[0] / 2;
    out[1] = b->final_position[1] + b->final_size[1] / 2;
    return true;
  }
  bool queued(Action_Type type) const {
    return std::any_of(app->action_queue.begin(), app->action_queue.end(),
                       [type](const Queued_Action& a) { return a.type == type; });
  }
  // Empties the platform's request ring, so each message is returned once. A test can call it and
  // drop the result to discard what came earlier.
  std::vector<App_Message> requests() {
    std::vector<App_Message> out;
    App_Message m;
    while (ring_pop(&h.platform->requests, &m)) out.push_back(m);
    return out;
  }
  // The row of the open level `level` whose shown title is `title`; -1 none.
  int64_t row_of(int64_t level, const std::string& title) {
    // Compares the title as shown, which can differ from the stored one: the first menu of the bar
    // stores an empty title and shows "Tarno". If two rows show the same title, the first is
    // returned.
    const Menu_Bar_State& s = app->editor.menu_bar;
    if (level >= (int64_t)s.levels.size()) return -1;
    const auto& items = s.levels[(size_t)level].items;
    for (size_t i = 0; i < items.size(); i++) {
      if (menu_item_title(app, items[i]) == title) return (int64_t)i;
    }
    return -1;
  }
};

void touch(const std::string& path, int64_t seconds) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the times are set. A write that came later would replace the modification time
  // with the present.
  std::ofstream(path) << "x";
  // utimensat takes the access time first and the modification time second; both get the same
  // whole second.
  timespec t[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// Gives the stored titles, not the shown ones, so an entry whose text is worked out on display
// appears here as an empty string.
std::vector<std::string> titles(const std::vector<Menu_Item>& items) {
  std::vector<std::string> out;
  for (const Menu_Item& m : items) out.push_back(m.title);
  return out;
}

// --- Data ------------------------------------------------------------------------

TEST(MenuBarData, TheBarHoldsSixMenusWithTheirEntriesPerKind) {
  std::vector<Menu_Item> bar = menu_bar_make();
  ASSERT_EQ(titles(bar), (std::vector<std::string>{"", "File", "Edit", "View", "Window", "Help"}));
  struct Row {
    size_t menu;
    Menu_Item_Kind kind;
    size_t count;
  } rows[] = {
      {0, Menu_Item_Kind::about, 1},     {0, Menu_Item_Kind::quit, 1},      {0, Menu_Item_Kind::action, 1},
      {1, Menu_Item_Kind::section, 3},   {1, Menu_Item_Kind::submenu, 2},  {1, Menu_Item_Kind::action, 14},
      {2, Menu_Item_Kind::action, 7},    {3, Menu_Item_Kind::fullscreen, 1}, {4, Menu_Item_Kind::minimize, 1},
      {4, Menu_Item_Kind::zoom, 1},      {5, Menu_Item_Kind::action, 2},
  };
  // Only the direct children are counted, not what lies inside submenus. A kind that is absent
  // from the table is not checked, so adding an entry of such a kind to a menu does not fail here.
  for (const Row& r : rows) {
    const auto& c = bar[r.menu].children;
    EXPECT_EQ((size_t)std::count_if(c.begin(), c.end(), [&](const Menu_Item& m) { return m.kind == r.kind; }), r.count)
        << bar[r.menu].title << " kind " << (int)r.kind;
  }
  EXPECT_EQ(bar[4].kind, Menu_Item_Kind::window_submenu);
  EXPECT_EQ(bar[5].kind, Menu_Item_Kind::help_submenu);
  // The entry is found by its place in the File menu, so inserting or removing an entry above it
  // means changing this index.
  const Menu_Item& autosave = bar[1].children[7];
  EXPECT_EQ(autosave.title, "Load autosave");
  EXPECT_TRUE(autosave.populate);
  EXPECT_STREQ(autosave.empty_text, "No autosaves");
}

TEST(MenuBarData, AutosaveNamesReadAsDatesOnlyInTheirExactForm) {
  struct Row {
    const char* name;
    const char* shown;
  } rows[] = {
      {"24-05-01_13-45-10.tarno", "2024-05-01 @ 13:45:10"},
      {"24-05-01_13-45-10", "2024-05-01 @ 13:45:10"},
      {"backup.tarno", "backup"},
      {"24-05-01_13-45-1x.tarno", "24-05-01_13-45-1x"},
      {"24-05-01-13-45-10.tarno", "24-05-01-13-45-10"},
      {"24-05-01_13-45-100.tarno", "24-05-01_13-45-100"},
      {"film.tarno.bak", "film.tarno.bak"},
      {"untitled", "untitled"},
  };
  // A date needs two digits in each group, the underscore in the middle and nothing after the
  // seconds, so "24-05-01_13-45-100" stays as it is. The extension is dropped only at the very end
  // of the name, which is why "film.tarno.bak" keeps all of it.
  for (const Row& r : rows) EXPECT_EQ(autosave_display_name(r.name), r.shown) << r.name;
}

TEST(MenuBarData, TheAutosaveTreeListsProjectsNewestFirstAndEndsInALinkLoop) {
  Temp_Folder f;
  // The times are picked so that a wrong filter shows: the files that must be left out, at 5000
  // and 6000, are newer than all the projects and would come first in the list or raise `newest`.
  touch(f.path + "/24-05-01_13-45-10.tarno", 1000);
  touch(f.path + "/backup.tarno", 3000);
  touch(f.path + "/notes.txt", 5000);
  touch(f.path + "/old.tarno.bak", 5000);
  // A folder without any project in it must not appear as an empty submenu.
  mkdir((f.path + "/only_notes").c_str(), 0700);
  touch(f.path + "/only_notes/readme.txt", 6000);
  mkdir((f.path + "/My Film").c_str(), 0700);
  // The folder is sorted by the project inside it, at 2000, and so lands between 3000 and 1000.
  // Its own modification time is that of the test run and would put it first.
  touch(f.path + "/My Film/24-06-01_08-00-00.tarno", 2000);
  // The link leads back to the folder being listed, so a walk that followed it freely would go
  // round and round.
  ASSERT_EQ(symlink(f.path.c_str(), (f.path + "/My Film/loop").c_str()), 0);
  // The name has the project extension, but the target does not exist, so the link must not be
  // listed.
  ASSERT_EQ(symlink("/nonexistent/target", (f.path + "/dangling.tarno").c_str()), 0);

  int64_t newest = 0;
  std::vector<Menu_Item> items = directory_items(f.path, &newest);
  ASSERT_EQ(titles(items), (std::vector<std::string>{"backup", "My Film", "2024-05-01 @ 13:45:10"}));
  // The times are in nanoseconds: the 3000 seconds of backup.tarno become 3,000,000,000,000. The
  // newer text files do not count.
  EXPECT_EQ(newest, 3000LL * 1000000000);
  EXPECT_EQ(items[0].path, f.path + "/backup.tarno");
  EXPECT_EQ(items[0].action, Action_Type::load_from_platform);
  // the folder holds its project, and the link back up lists nothing again
  ASSERT_EQ(items[1].kind, Menu_Item_Kind::submenu);
  EXPECT_EQ(titles(items[1].children), (std::vector<std::string>{"2024-06-01 @ 08:00:00"}));
  EXPECT_EQ(items[1].time_ns, 2000LL * 1000000000);

  // `newest` still holds the value of the first listing here, so the check below shows that a
  // missing folder resets it to 0 and does not merely leave it alone.
  EXPECT_TRUE(directory_items(f.path + "/missing", &newest).empty());
  EXPECT_EQ(newest, 0);
}

// --- With the editor ---------------------------------------------------------------

TEST_F(Menus, KeymapListGivesTheMenuPathOfEachAction) {
  nlohmann::json reply = core_script_run(&h, "keymap.list");
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  std::map<std::string, nlohmann::json> menu;
  // The reply is a list, so it is keyed by action name here to make the checks independent of its
  // order.
  for (const auto& e : reply["result"]) menu[e["name"]] = e["menu"];
  EXPECT_EQ(menu["save"], nlohmann::json::array({"File"}));
  EXPECT_EQ(menu["undo"], nlohmann::json::array({"Edit"}));
  EXPECT_EQ(menu["open_logs_folder"], nlohmann::json::array({"Help"}));
  // the application menu has no title, so its entries have no path
  EXPECT_EQ(menu["show_third_party_licenses"], nlohmann::json::array());
}

TEST_F(Menus, EntriesShowTheCurrentFirstChord) {
  // Builds a bare action entry that belongs to no menu, so the chord text can depend only on the
  // action, the path and the live bindings.
  auto item = [](Action_Type a, std::string path = "") {
    Menu_Item m{};
    m.kind = Menu_Item_Kind::action;
    m.action = a;
    m.path = path;
    return m;
  };
  EXPECT_EQ(menu_item_chord_text(app, item(Action_Type::save)), "Ctrl+S");
  // An entry that carries a path shows no chord, even though its action has one: the chord runs
  // the plain action and not the one for that file.
  EXPECT_EQ(menu_item_chord_text(app, item(Action_Type::save, "/a.tarno")), "");
  EXPECT_EQ(menu_item_chord_text(app, item(Action_Type::open_logs_folder)), "");
  Menu_Item quit{};
  quit.kind = Menu_Item_Kind::quit;
  EXPECT_EQ(menu_item_chord_text(app, quit), "Ctrl+Q");
  Menu_Item full{};
  full.kind = Menu_Item_Kind::fullscreen;
  EXPECT_EQ(menu_item_chord_text(app, full), "F11");
  // a rebinding shows at once
  app->actions[(int)Action_Type::save].chords[0] =
      key_chord_make(KEY_MODIFIER_CTRL | KEY_MODIFIER_ALT | KEY_MODIFIER_SHIFT, Key::K);
  // Nothing is rebuilt between the change and this check, so the text has to be read from the live
  // bindings on each call. The modifiers are written in the order Ctrl, Alt, Shift.
  EXPECT_EQ(menu_item_chord_text(app, item(Action_Type::save)), "Ctrl+Alt+Shift+K");
  EXPECT_EQ(menu_item_title(app, app->editor.menu_bar.bar[0]), "Tarno");
  EXPECT_EQ(menu_item_title(app, item(Action_Type::save)), app->actions[(int)Action_Type::save].titles[0]);
}

TEST_F(Menus, AClickOpensHoverSwitchesAndEscapeOrAnOutsidePressCloses) {
  auto build = [this] { menu_bar_build(app, TITLE_BAR_HEIGHT); };
  frames({}, build);
  Menu_Bar_State& s = app->editor.menu_bar;
  click(menu_bar_title_id(app, 1), build);
  // `open_menu` is one more than the index of the title, and 0 means that no menu is open. The
  // title at index 1, File, therefore gives 2.
  ASSERT_EQ(s.open_menu, 2);
  frames({}, build);
  // the dropdown hangs under its title
  UI_Block* title = ui_block_by_id(&app->ui, menu_bar_title_id(app, 1));
  UI_Block* drop = ui_block_by_id(&app->ui, menu_bar_dropdown_id(app, 0));
  ASSERT_TRUE(title && drop);
  EXPECT_FLOAT_EQ(drop->final_position[0], title->final_position[0]);
  EXPECT_GT(drop->final_position[1], title->final_position[1] + title->final_size[1]);
  EXPECT_GE(row_of(0, "Load autosave"), 0);

  float c[2];
  ASSERT_TRUE(centre(menu_bar_title_id(app, 2), c));
  // The button stays up throughout: while one menu is open, hovering over another title is enough
  // to switch to it.
  frames({c[0], c[1]}, build);
  EXPECT_EQ(s.open_menu, 3);  // Edit

  frames({c[0], c[1], false, Key::esc}, build, 1);
  EXPECT_EQ(s.open_menu, 0);
  // One frame is enough for the dropdown to go, so the frame that handles Escape must not lay it
  // out again.
  EXPECT_EQ(ui_block_by_id(&app->ui, menu_bar_dropdown_id(app, 0)), nullptr);

  click(menu_bar_title_id(app, 2), build);
  ASSERT_EQ(s.open_menu, 3);
  frames({1200, 600, true}, build, 1);
  EXPECT_EQ(s.open_menu, 0);
  // The release has to be seen before the next click, or the button would count as still held from
  // the outside press.
  frames({1200, 600}, build, 1);
  // a second press on the open title closes it too
  click(menu_bar_title_id(app, 5), build);
  ASSERT_EQ(s.open_menu, 6);
  // The press lands on a title, not outside the menu, so it must close the menu without the same
  // click opening it again.
  click(menu_bar_title_id(app, 5), build);
  EXPECT_EQ(s.open_menu, 0);
}

TEST_F(Menus, ChoosingAnEntryQueuesItsActionAndClosesTheMenu) {
  auto build = [this] { menu_bar_build(app, TITLE_BAR_HEIGHT); };
  frames({}, build);
  click(menu_bar_title_id(app, 2), build);  // Edit
  frames({}, build);
  // The settings entry is taken as the last child of Edit and then found by its shown title. The
  // action is checked before the click, so a reordered menu fails there and not with a puzzling
  // queue.
  int64_t row = row_of(0, menu_item_title(app, app->editor.menu_bar.bar[2].children.back()));
  ASSERT_GE(row, 0);
  ASSERT_EQ(app->editor.menu_bar.levels[0].items[(size_t)row].action, Action_Type::show_settings);
  click(menu_bar_row_id(app, 0, row), build);
  EXPECT_TRUE(queued(Action_Type::show_settings));
  // The click spans a press and a release, and the entry may act on only one of them.
  EXPECT_EQ(app->action_queue.size(), 1u);
  EXPECT_EQ(app->editor.menu_bar.open_menu, 0);
}

TEST_F(Menus, LoadAutosaveFillsWhenItOpensFromTheAutosaveFolder) {
  Temp_Folder f;
  touch(f.path + "/24-05-01_13-45-10.tarno", 1000);
  touch(f.path + "/notes.txt", 2000);
  mkdir((f.path + "/deep").c_str(), 0700);
  // The folder holds nothing but a link back up, so it has no project of its own and must not show
  // in the submenu.
  ASSERT_EQ(symlink(f.path.c_str(), (f.path + "/deep/up").c_str()), 0);
  // Both settings are changed before the menu opens, because the entries are filled in at that
  // moment.
  app->config.autosave_dir = f.path;
  app->config.recent_projects = {"/a/b/My Film.tarno"};

  auto build = [this] { menu_bar_build(app, TITLE_BAR_HEIGHT); };
  frames({}, build);
  click(menu_bar_title_id(app, 1), build);
  frames({}, build);
  int64_t autosave = row_of(0, "Load autosave");
  ASSERT_GE(autosave, 0);
  float c[2];
  ASSERT_TRUE(centre(menu_bar_row_id(app, 0, autosave), c));
  // Hovering alone opens the submenu, without a press. The extra frame gives the new dropdown time
  // to be laid out, since its position is checked below.
  frames({c[0], c[1]}, build, 3);
  const Menu_Bar_State& s = app->editor.menu_bar;
  // Level 0 is the dropdown under the title and level 1 is the submenu opened from one of its
  // rows.
  ASSERT_EQ(s.levels.size(), 2u);
  EXPECT_EQ(titles(s.levels[1].items), (std::vector<std::string>{"2024-05-01 @ 13:45:10"}));
  // the submenu stands beside its row
  UI_Block* drop0 = ui_block_by_id(&app->ui, menu_bar_dropdown_id(app, 0));
  UI_Block* drop1 = ui_block_by_id(&app->ui, menu_bar_dropdown_id(app, 1));
  ASSERT_TRUE(drop0 && drop1);
  // The submenu may overlap the right edge of its parent by up to 3 units, but no more.
  EXPECT_GE(drop1->final_position[0], drop0->final_position[0] + drop0->final_size[0] - 3);

  // choosing it loads that file through the action queue
  click(menu_bar_row_id(app, 1, 0), build);
  ASSERT_EQ(app->action_queue.size(), 1u);
  const Queued_Action& a = app->action_queue[0];
  EXPECT_EQ(a.type, Action_Type::load_from_platform);
  // The path is read with its stored length, so the check does not rely on a terminating zero. `a`
  // refers into the queue and must not be used once the queue is cleared below.
  EXPECT_EQ(std::string(a.params.file_path.path, (size_t)a.params.file_path.path_len),
            f.path + "/24-05-01_13-45-10.tarno");

  // the recent projects come from the live settings
  app->action_queue.clear();
  click(menu_bar_title_id(app, 1), build);
  frames({}, build);
  int64_t recent = row_of(0, "Load recent project");
  ASSERT_TRUE(centre(menu_bar_row_id(app, 0, recent), c));
  frames({c[0], c[1]}, build, 2);
  // The setting holds the full path /a/b/My Film.tarno; the title drops both the folder and the
  // extension.
  EXPECT_EQ(titles(app->editor.menu_bar.levels[1].items), (std::vector<std::string>{"My Film"}));
  app->config.recent_projects.clear();
  // The list is filled when the submenu opens, so clearing the setting does not change a submenu
  // that is already open. Moving 30 units down leaves the row, and coming back opens it afresh.
  frames({c[0], c[1] + 30}, build, 1);  // away and back opens it again
  frames({c[0], c[1]}, build, 1);
  ASSERT_EQ(app->editor.menu_bar.levels.size(), 2u);
  ASSERT_EQ(app->editor.menu_bar.levels[1].items.size(), 1u);
  // An empty list still gets one row, a placeholder, and its text comes from menu_item_title
  // rather than from a real entry.
  EXPECT_TRUE(app->editor.menu_bar.levels[1].items[0].placeholder);
  EXPECT_EQ(menu_item_title(app, app->editor.menu_bar.levels[1].items[0]), "No recent projects");
}

TEST_F(Menus, WindowEntriesAndF11AskTheMainWindow) {
  auto build = [this] { menu_bar_build(app, TITLE_BAR_HEIGHT); };
  // Discards what the start-up asked of the platform, so that only the requests made by this test
  // are compared.
  requests();
  frames({}, build);
  click(menu_bar_title_id(app, 4), build);  // Window
  frames({}, build);
  ASSERT_EQ(titles(app->editor.menu_bar.levels[0].items), (std::vector<std::string>{"Minimize", "Zoom", ""}));
  click(menu_bar_row_id(app, 0, 0), build);
  frames({}, build, 1);
  // The pointer is far outside the window, so no title or row is hovered and only the key can
  // cause a request.
  frames({-1000, -1000, false, Key::F11}, build, 1);
  std::vector<App_Message> got = requests();
  std::vector<int> tags;
  for (const App_Message& m : got) {
    // The `window` member is read only after the tag has shown that it is the one in use. Other
    // kinds of request may lie in between and are left out of the comparison.
    if (m.tag == App_Message_Window) tags.push_back(m.window.tag);
  }
  ASSERT_EQ(tags, (std::vector<int>{App_Message_Window_Minimize, App_Message_Window_Set_Fullscreen}));
  // This reads the last message of any kind, so the fullscreen request must also be the final one
  // in the ring.
  EXPECT_TRUE(got.back().window.fullscreen);
  EXPECT_EQ(got.back().window.window, h.platform->main_window);
  // The key is down in two frames in a row without a pause, and each counts as a press of its own.
  // The second asks for the opposite state.
  frames({-1000, -1000, false, Key::F11}, build, 1);
  got = requests();
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(got.back().window.fullscreen);
}

TEST_F(Menus, AboutShowsNameVersionAndBuild) {
  auto build = [this] { menu_bar_build(app, TITLE_BAR_HEIGHT); };
  Menu_Item about{};
  about.kind = Menu_Item_Kind::about;
  // The entry is chosen directly, without opening a menu, so the frames that follow show only what
  // the choice itself left open.
  menu_item_choose(app, about);
  frames({}, build);
  std::vector<std::string> texts;
  for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
    const UI_Block& b = app->ui.blocks_previous.data[i];
    // Many blocks carry no text, and the texts come with a length, so both are checked before a
    // string is built.
    if (b.text) texts.emplace_back(b.text, (size_t)b.text_length);
  }
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("Tarno"));
  EXPECT_TRUE(has(std::string("Version ") + APP_VERSION));
  EXPECT_TRUE(has(std::string("Build ") + APP_BUILD_ID));
  frames({0, 0, false, Key::esc}, build, 1);
  EXPECT_FALSE(app->editor.menu_bar.about_open);
}

// --- Context menus ---------------------------------------------------------------------

std::vector<std::string> labels(const std::vector<Context_Menu_Entry>& entries) {
  std::vector<std::string> out;
  // Headings get a "# " in front, so a heading and a button with the same label cannot be mistaken
  // for each other in the expected lists.
  for (const auto& e : entries) out.push_back((e.row == Context_Menu_Row::section ? "# " : "") + e.label);
  return out;
}

TEST_F(Menus, ContextMenuEntriesPerKind) {
  using K = Context_Menu_Kind;
  Context_Menu_Data none{};
  Context_Menu_Data bin{};
  bin.tag = Context_Menu_Data_Tag::bin;
  // An arbitrary number that must come back unchanged in the parameters of the entries, which is
  // checked after the table.
  bin.bin = 4;
  Context_Menu_Data marker{};
  marker.tag = Context_Menu_Data_Tag::marker;
  marker.marker = {2};
  Context_Menu_Data effects{};
  effects.tag = Context_Menu_Data_Tag::effect_targets;
  struct Row {
    K kind;
    const Context_Menu_Data* data;
    std::vector<std::string> labels;
  } rows[] = {
      {K::timeline_area, &none, {"# Edit", "Paste clip(s)", "# Add", "Add color clip", "Insert marker at playhead"}},
      {K::timeline_range, &none, {"# Edit", "Ripple delete range(s)"}},
      {K::monitor_area, &none, {"# View", "Reset zoom", "# Add", "Add text clip", "Add color clip"}},
      {K::media_area, &none, {"# Edit", "New bin", "# Proxies", "Link proxies by name", "Use proxies", "Use sources"}},
      {K::bin, &bin, {"# Bin", "Rename bin", "New bin from selection", "Dissolve bin", "Remove bin and contents"}},
      {K::font, &none, {"# File", "Relocate media", "# Edit", "New bin from selection", "Remove font",
                        "Remove font and clips"}},
      {K::marker, &marker, {"# Marker", "Edit marker", "Delete marker"}},
      {K::effects, &effects, {"# Clipboard", "Paste effects", "Paste effects without keyframes"}},
      {K::curve_area, &none, {"# View", "Fit view"}},
      {K::keyframe, &none, {"# Edit", "Delete", "Copy"}},
      {K::bin, &none, {}},  // a required variant missing
      {(K)99, &none, {}},
  };
  // Data without the variant that a kind needs, and a kind that does not exist, both give an empty
  // list rather than a partly filled menu.
  for (const Row& r : rows) {
    EXPECT_EQ(labels(context_menu_entries(app, r.kind, *r.data)), r.labels) << (int)r.kind;
  }
  auto entries = context_menu_entries(app, K::bin, bin);
  // Index 0 is the heading "Bin", so index 1 is the first button, "Rename bin".
  EXPECT_EQ(entries[1].action, Action_Type::bin_rename);
  EXPECT_EQ(entries[1].params.tag, Action_Params_Tag::bin);
  EXPECT_EQ(entries[1].params.bin, 4);
  // The count takes in the headings as well as the buttons.
  EXPECT_EQ(labels(context_menu_entries(app, K::monitor_clip, none)).size(), 14u);
}

// The rows of the entries under the section `section`.
std::vector<std::string> section_rows(const std::vector<Context_Menu_Entry>& entries, const std::string& section) {
  std::vector<std::string> out;
  bool in = false;
  // Rows are collected from the matching heading up to the next one. A section that is missing
  // gives the same empty result as one without rows.
  for (const auto& e : entries) {
    if (e.row == Context_Menu_Row::section) {
      in = e.label == section;
    } else if (in) {
      out.push_back(e.label);
    }
  }
  return out;
}

TEST_F(Menus, ClipMenusFollowTheClipAndTheSelection) {
  Timeline_Document* doc = app->project.timeline;
  Track_Handle track = track_create(doc, true);
  ASSERT_NE(track, 0u);
  Clip* video = clip_take_slot(doc, Clip_Type::video);
  Clip* audio = clip_take_slot(doc, Clip_Type::audio);
  ASSERT_TRUE(video && audio);
  // Only the video clip is placed, from 0 to 1 second on the track. The range at the end of the
  // test relies on this; the audio clip is needed only for its type and its link.
  video->track = track;
  video->timeline_start = 0;
  video->track_end_ts = 1'000'000'000;
  Context_Menu_Data data{};
  data.tag = Context_Menu_Data_Tag::clip;
  data.clip = video->handle;
  auto entries = context_menu_entries(app, Context_Menu_Kind::clip, data);
  EXPECT_EQ(section_rows(entries, "Transitions"), (std::vector<std::string>{"Add fade in", "Add fade out"}));
  EXPECT_EQ(section_rows(entries, "Link"), (std::vector<std::string>{"Link clips"}));
  auto fade = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.label == "Add fade out"; });
  // The entry names the clip and the transition in its own parameters, so the action need not look
  // them up in the selection.
  EXPECT_EQ(fade->params.tag, Action_Params_Tag::transition);
  EXPECT_EQ(fade->params.transition.clip, video->handle);
  EXPECT_EQ(fade->params.transition.kind, Transition_Kind::fade_out);

  data.clip = audio->handle;
  EXPECT_EQ(section_rows(context_menu_entries(app, Context_Menu_Kind::clip, data), "Transitions"),
            (std::vector<std::string>{"Add ramp in", "Add ramp out"}));
  // a linked clip in the selection turns the row round
  video->next = audio->handle;
  // The link is made by hand and has to be set from both sides. The menu is still opened on the
  // audio clip while the video clip is the one selected.
  audio->prev = video->handle;
  clip_select(doc, video);
  EXPECT_EQ(section_rows(context_menu_entries(app, Context_Menu_Kind::clip, data), "Link"),
            (std::vector<std::string>{"Unlink clips"}));
  // a clip that went away keeps the menu but ticks nothing
  data.clip = 0xdead00000001ull;
  auto gone = context_menu_entries(app, Context_Menu_Kind::clip, data);
  auto reverse = std::find_if(gone.begin(), gone.end(), [](auto& e) { return e.label == "Reverse"; });
  // The entry must still be in the list; only its tick depends on a clip that can be found.
  ASSERT_NE(reverse, gone.end());
  EXPECT_FALSE(reverse->checked);

  // a range over the clip offers its edits, unless the track is locked
  doc->selected_ranges[0] = {track, 500'000'000, 2'000'000'000, 0};
  // The range runs from 0.5 to 2 seconds and so overlaps the last half second of the clip. It
  // takes effect only once the count covers the slot that was written.
  doc->selected_range_count = 1;
  EXPECT_EQ(section_rows(context_menu_entries(app, Context_Menu_Kind::timeline_range, {}), "Edit").size(), 5u);
  track_get(doc, track)->flags |= track_locked;
  EXPECT_EQ(section_rows(context_menu_entries(app, Context_Menu_Kind::timeline_range, {}), "Edit"),
            (std::vector<std::string>{"Ripple delete range(s)"}));
}

// The test goes through three stages: the rows for none, one and two selected keyframes, the rows
// for a toggle channel, and then an edit through the value field while the keyframe indices shift
// under the open menu.
TEST_F(Menus, AKeyframeMenuHasAValueRowForOneSelectedKeyframeAndNoPresetsOnAToggle) {
  // an effect kind with a number field and a toggle field
  int64_t kind = 0, number = -1, toggle = -1;
  // The kind is searched for instead of named, so the test goes on working when the effects
  // change. The loop ends at the first kind that has both fields.
  for (int64_t k = 1; k <= 27 && !kind; k++) {
    const Effect_Schema* schema = effect_schema(k);
    if (!schema) continue;
    // Reset for each kind, so that a number field of one effect is not paired with a toggle of
    // another.
    number = toggle = -1;
    for (int64_t f = 0; f < schema->field_count; f++) {
      const Effect_Field& field = schema->fields[f];
      // A field with several components has no single value to edit, and one without a channel
      // cannot hold keyframes. The first field that fits is kept.
      if (field.kind == Effect_Field_Kind::number && field.components == 1 && field.channel >= 0 && number < 0) number = f;
      if (field.kind == Effect_Field_Kind::toggle && field.channel >= 0 && toggle < 0) toggle = f;
    }
    if (number >= 0 && toggle >= 0) kind = k;
  }
  ASSERT_NE(kind, 0) << "no effect kind with a number and a toggle field";
  const Effect_Schema* schema = effect_schema(kind);
  Timeline_Document* doc = app->project.timeline;
  // Finds the lowest clip type that the effect accepts: a mask of binary 100 gives 2. If no bit is
  // set the loop stops at 5, which the remainder below turns into 0, a valid type.
  int type = 0;
  while (type < 5 && !(schema->clip_types >> type & 1)) type++;
  Clip* clip = clip_take_slot(doc, (Clip_Type)(type % 5));
  ASSERT_TRUE(clip);
  Effect_Variant params = schema->defaults;
  params.kind = (Effect_Kind)kind;
  Effect_Add_Result added = effect_add(doc, clip, params, false);
  ASSERT_TRUE(added.ok);
  Effect* effect = effect_get(doc, added.handle);
  int64_t number_channel = schema->fields[number].channel, toggle_channel = schema->fields[toggle].channel;
  Keyframe key{};
  key.value = 0.5f;
  for (int64_t i = 0; i < 2; i++) {
    key.time_ns = i * 1'000'000'000;
    ASSERT_TRUE(keyframe_array_insert(&effect->channels[number_channel].keyframes, i, key));
  }
  // `key` still has the time of the last pass through the loop, so the toggle's keyframe lies at 1
  // second.
  ASSERT_TRUE(keyframe_array_insert(&effect->channels[toggle_channel].keyframes, 0, key));
  clip_select(doc, clip);

  Context_Menu_Data data{};
  data.tag = Context_Menu_Data_Tag::keyframe;
  // Clip, effect, channel and keyframe index: the menu is opened on the second keyframe of the
  // number channel.
  data.keyframe = {clip->handle, added.handle, number_channel, 1};
  // Captures `data` by reference and builds the entries anew each time, so later changes to the
  // channel or the selection show in the next call.
  auto rows = [&] { return labels(context_menu_entries(app, Context_Menu_Kind::keyframe, data)); };
  std::vector<std::string> presets = {"# Preset", "Linear", "Hold", "Ease in", "Ease out", "Easy ease", "Swish",
                                      "# Edit",   "Delete", "Copy"};
  EXPECT_EQ(rows(), presets);  // nothing selected: no value row
  effect->channels[number_channel].keyframes.data[1].selected = true;
  // The value row holds a field and no label, so it appears as an empty string under its heading.
  std::vector<std::string> with_value = {"# Value", ""};
  with_value.insert(with_value.end(), presets.begin(), presets.end());
  EXPECT_EQ(rows(), with_value);
  effect->channels[number_channel].keyframes.data[0].selected = true;
  EXPECT_EQ(rows(), presets);  // two selected

  // a toggle gets no presets
  data.keyframe.channel_idx = toggle_channel;
  // The toggle channel has just one keyframe, so the index has to go back to 0 with the change of
  // channel.
  data.keyframe.keyframe_idx = 0;
  EXPECT_EQ(rows(), (std::vector<std::string>{"# Edit", "Delete", "Copy"}));

  // the value row edits the selected keyframe even after the indices moved
  effect->channels[number_channel].keyframes.data[0].selected = false;
  data.keyframe.channel_idx = number_channel;
  data.keyframe.keyframe_idx = 1;
  auto build = [this] { frontend_context_menu_update(app); };
  // The menu is opened inside a frame, and the later frames draw it through the usual update.
  frame({200, 100}, [&] { context_menu_open(app, Context_Menu_Kind::keyframe, data); });
  frames({200, 100}, build, 2);
  key.time_ns = -1'000'000'000;
  key.selected = false;
  // The new keyframe lies at -1 second and goes in front, so the selected one moves from index 1
  // to 2. The menu was opened with index 1, which now names a different keyframe.
  ASSERT_TRUE(keyframe_array_insert(&effect->channels[number_channel].keyframes, 0, key));
  app->editor.keyboard_focus_id = 0;
  int64_t steps = h.steps();
  // The number is the length of the name. The id is built the same way as the menu's own,
  // including the mix with the main window below, so a change to either step there has to be
  // repeated here.
  UI_ID field = ui_id_from_string(&app->ui, "ctxmnu_kf_value", 15);
  field = ui_id_mix((uint32_t)field, MAIN_WINDOW_UI_ID);
  ASSERT_NE(ui_block_by_id(&app->ui, field), nullptr);
  // a value typed into the field and committed with Enter
  UI_Text_Edit_Context* edit = ui_text_edit_context_stored(&app->widgets, field);
  ASSERT_TRUE(edit);
  app->widgets.input.focus_id = field;
  // The focus gets one frame to take effect before the text is replaced, so that the edit is
  // already under way when Enter arrives.
  frame({200, 100}, build);
  ui_text_edit_set_text(edit, "0.25", 4);
  frames({200, 100, false, Key::enter}, build, 1);
  const Keyframe_Array& keys = effect->channels[number_channel].keyframes;
  EXPECT_FLOAT_EQ(keys.data[2].value, 0.25f);  // the selected one, now at index 2
  // This is the keyframe that the stale index points at; it must keep its value.
  EXPECT_FLOAT_EQ(keys.data[1].value, 0.5f);
  // Typing and committing together may add only one step to the undo history.
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Keyframe value changed");
}

TEST(ContextMenuLabels, PasteEffectsLabelByCount) {
  EXPECT_EQ(paste_effects_label(1, true), "Paste 1 effect");
  EXPECT_EQ(paste_effects_label(1, false), "Paste 1 effect without keyframes");
  EXPECT_EQ(paste_effects_label(0, true), "Paste effects");
  // A count of zero or less gives the general wording without a number, just as an unknown count
  // would.
  EXPECT_EQ(paste_effects_label(-3, false), "Paste effects without keyframes");
  EXPECT_EQ(paste_effects_label(3, true), "Paste 3 effects");
  EXPECT_EQ(paste_effects_label(3, false), "Paste 3 effects without keyframes");
}

TEST_F(Menus, AContextMenuOpensAtTheMouseAndClosesOnEscapeOrAnOutsidePress) {
  auto build = [this] { frontend_context_menu_update(app); };
  frames({}, build);
  frame({300, 200}, [this] { context_menu_open(app, Context_Menu_Kind::timeline_area, {}); });
  EXPECT_TRUE(app->editor.context_menu_open);
  frames({300, 200}, build);
  UI_Block* root = ui_block_by_id(&app->ui, context_menu_root_id(app));
  ASSERT_TRUE(root);
  // The menu opens 3 units right of and below the mouse, so 300, 200 becomes 303, 203.
  EXPECT_FLOAT_EQ(root->final_position[0], 303);
  EXPECT_FLOAT_EQ(root->final_position[1], 203);
  EXPECT_GE(root->final_size[0], 200);
  // The five rows are the two headings and three buttons that this kind lists in the table test
  // above.
  EXPECT_GE(root->final_size[1], 5 * MENU_ITEM_ROW_HEIGHT);

  frames({300, 200, false, Key::esc}, build, 1);
  EXPECT_FALSE(app->editor.context_menu_open);
  frames({300, 200}, build);
  // The open flag drops in the frame of the key press, while the kind is only expected to be
  // cleared after the frames that follow.
  EXPECT_EQ(app->editor.context_menu.open_kind, Context_Menu_Kind::none);

  // near the bottom-right corner it opens towards the inside
  frame({WIDTH - 5, HEIGHT - 5}, [this] { context_menu_open(app, Context_Menu_Kind::timeline_area, {}); });
  frames({WIDTH - 5, HEIGHT - 5}, build, 3);
  root = ui_block_by_id(&app->ui, context_menu_root_id(app));
  ASSERT_TRUE(root);
  // Opened as usual, the menu would start at x 1598 and, being at least 200 wide, would run to
  // 1798 or beyond, well past the edge at 1600.
  EXPECT_LE(root->final_position[0] + root->final_size[0], WIDTH);
  EXPECT_LE(root->final_position[1] + root->final_size[1], HEIGHT);
  frames({10, 10, true}, build, 1);
  EXPECT_FALSE(app->editor.context_menu_open);
}

TEST_F(Menus, AnEntryQueuesOnReleaseOnceAndClosesTheMenu) {
  auto build = [this] { frontend_context_menu_update(app); };
  // an entry whose panel mask excludes the focused panel is greyed
  EXPECT_FALSE(menu_item_enabled(app, Action_Type::add_color_clip, action_params_none()));
  // Set by hand because the test opens the menu directly; without it the entry chosen below could
  // be a greyed one.
  app->editor.focused_panel_type = Panel_Type::timeline;  // as the timeline's opener leaves it
  EXPECT_TRUE(menu_item_enabled(app, Action_Type::add_color_clip, action_params_none()));
  frames({}, build);
  frame({300, 200}, [this] { context_menu_open(app, Context_Menu_Kind::timeline_area, {}); });
  frames({300, 200}, build);
  // the first entry the editor can run now
  Context_Menu_Entry add{};
  // The menu may hold entries that cannot run in an empty project, so the first enabled button is
  // looked up and not assumed. An empty label afterwards means that none was found.
  for (const Context_Menu_Entry& e : context_menu_entries(app, Context_Menu_Kind::timeline_area, {})) {
    if (e.row == Context_Menu_Row::button && menu_item_enabled(app, e.action, e.params)) {
      add = e;
      break;
    }
  }
  ASSERT_FALSE(add.label.empty());
  // A row's id is the hash of its label, seeded with the menu's root id and then mixed with the
  // window's id. Changing a label therefore changes the id as well.
  UI_ID row = ui_id_mix(ui_id_hash(add.label.data(), (int64_t)add.label.size(), (uint32_t)context_menu_root_id(app)),
                        MAIN_WINDOW_UI_ID);
  float c[2];
  ASSERT_TRUE(centre(row, c));
  // The button is held for two frames, so an entry that acted on the press or while held would
  // already have filled the queue.
  frames({c[0], c[1], true}, build, 2);
  EXPECT_TRUE(app->action_queue.empty());  // not on the press
  // The second frame with the button up shows that the release is not acted on twice.
  frames({c[0], c[1]}, build, 2);
  EXPECT_EQ(app->action_queue.size(), 1u);
  EXPECT_TRUE(queued(add.action));
  EXPECT_FALSE(app->editor.context_menu_open);

  // while a text field has the keyboard focus every entry is greyed
  app->editor.keyboard_focus_id = 77;
  // Any id other than 0 means that a field has the focus; 77 belongs to no block.
  EXPECT_FALSE(menu_item_enabled(app, add.action, add.params));
  app->editor.keyboard_focus_id = 0;
}

// --- Title bar ---------------------------------------------------------------------------

TEST_F(Menus, TheTitleBarIsShadedAndCentresTheProjectName) {
  UI_Block* bar_block = nullptr;
  auto build = [&] { title_bar_build(app); };
  frames({}, build, 3);
  bar_block = ui_block_by_id(&app->ui, title_bar_id(app));
  ASSERT_TRUE(bar_block);
  EXPECT_EQ(bar_block->style.colors[(int)UI_Color_Type::fill], 0x131313FFu);
  EXPECT_FLOAT_EQ(bar_block->final_position[0], 0);
  EXPECT_FLOAT_EQ(bar_block->final_size[0], WIDTH);
  EXPECT_FLOAT_EQ(bar_block->final_size[1], TITLE_BAR_HEIGHT);
  // no gap for window buttons: the first menu starts near the left edge
  UI_Block* first = ui_block_by_id(&app->ui, menu_bar_title_id(app, 0));
  ASSERT_TRUE(first);
  EXPECT_LT(first->final_position[0], 40);
  UI_Block* name = ui_block_by_id(&app->ui, title_bar_name_id(app));
  ASSERT_TRUE(name && name->text);
  EXPECT_EQ(std::string(name->text, (size_t)name->text_length), "New project");
  // The name is centred on the whole window, at 800, and not on the space left between the menus
  // and the buttons.
  EXPECT_NEAR(name->final_position[0] + name->final_size[0] / 2, WIDTH / 2, 1.0);
  UI_Block* settings = ui_block_by_id(&app->ui, title_bar_settings_id(app));
  ASSERT_TRUE(settings);
  EXPECT_GT(settings->final_position[0], WIDTH - 60);

  // the lock flips the setting; the settings button queues its action
  bool locked = app->config.layout_locked;
  click(title_bar_lock_id(app), build);
  // The setting changes directly and at once, unlike the settings button below, which only queues
  // an action.
  EXPECT_EQ(app->config.layout_locked, !locked);
  click(title_bar_settings_id(app), build);
  EXPECT_TRUE(queued(Action_Type::show_settings));
}

TEST_F(Menus, TheUpdateButtonShowsOnlyWhileThereIsAnUpdateAndOpensItsPopup) {
  auto build = [&] { title_bar_build(app); };
  struct Row {
    Update_Status status;
    const char* label;  // null: no button
  } rows[] = {{Update_Status::idle, nullptr},
              {Update_Status::checking, nullptr},
              {Update_Status::download_page, nullptr},
              {Update_Status::available, "Update available"},
              {Update_Status::downloading, "Downloading update"},
              {Update_Status::ready, "Update available"},
              {Update_Status::failed, "Update failed"}};
  for (const Row& r : rows) {
    // The order of the table matters after the loop: the last status, failed, leaves a button on
    // screen for the click that opens the popup.
    app->update_info.status.store(r.status);
    frames({}, build, 2);
    UI_Block* button = ui_block_by_id(&app->ui, title_bar_update_id(app));
    EXPECT_EQ(button != nullptr, r.label != nullptr) << (int)r.status;
    if (!button || !r.label) continue;
    bool found = false;
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      // The label may sit in a block of its own inside the button, so all the blocks of the last
      // frame are searched for it.
      found = found || (b.text && std::string(b.text, (size_t)b.text_length) == r.label);
    }
    EXPECT_TRUE(found) << r.label;
  }
  click(title_bar_update_id(app), build);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::update);
}

TEST_F(Menus, ALongNameIsCutWithDotsBetweenTheBounds) {
  UI_Context* ui = &app->ui;
  int32_t font = app->ui_style->fonts[(int)UI_Font_Style::regular];
  std::string name(200, 'W');
  // The bar is 800 wide and the name may use 300 to 500, so 200 units are left for it. The checks
  // allow half a unit for rounding.
  Title_Bar_Name fit = title_bar_name_fit(ui, font, name, 16, 800, 300, 500);
  ASSERT_TRUE(fit.text.ends_with("..."));
  EXPECT_LE(fit.width, 200.5f);
  EXPECT_GE(fit.offset, 300);
  EXPECT_LE(fit.offset + fit.width, 500.5f);
  // too narrow even for the dots: the name starts at the left bound
  fit = title_bar_name_fit(ui, font, name, 16, 800, 300, 302);
  EXPECT_EQ(fit.text, "...");
  EXPECT_FLOAT_EQ(fit.offset, 300);
  // a short name is centred in the bar
  fit = title_bar_name_fit(ui, font, "Film", 16, 800, 100, 700);
  EXPECT_EQ(fit.text, "Film");
  // Half of the bar's 800 is 400, and the short name fits between its bounds there, so they do not
  // shift it.
  EXPECT_NEAR(fit.offset + fit.width / 2, 400, 0.01);
}

}  // namespace
