// The Media panel: its text formats and row model as plain functions (sort
// order, ties, proxy lines, bin walks that end, filters, the frozen sweep
// order), the drag collection and drops into bins on a fixture document,
// and the panel built in the editor's UI context with media made by ffmpeg:
// ctrl-clicks and a drag onto a bin, right drags and right clicks, a
// missing file that asks to be located, and the kept model: idle frames
// build nothing, every change shows in the next frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/hash/hash.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/media_style.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/playback/monitor_player.h"
#include "src/dynamic/frontend/tiling.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/project/file.h"
#include "tests/core_harness.h"

namespace {

constexpr int64_t US = 1000000;

TEST(MediaFormats, Texts) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {media_format_duration(0), "00:00"},
      {media_format_duration(90 * US), "01:30"},
      {media_format_duration((59 * 60 + 59) * US + 900000), "59:59"},
      {media_format_duration(3600 * US), "1:00:00"},
      {media_format_duration((26 * 3600 + 61) * US), "26:01:01"},
      {media_format_date(0), ""},
      {media_format_date(1), "1970-01-01 00:00"},
      {media_format_date(1700000000ll * 1000000000ll), "2023-11-14 22:13"},
      {media_channel_label(1), "Mono"},
      {media_channel_label(2), "Stereo"},
      {media_channel_label(6), "5.1"},
      {media_channel_label(8), "7.1"},
      {media_channel_label(3), "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A document-free fixture: bins and item rows as the panel would make them.
struct Model_Fixture {
  std::vector<Media_Bin> bins;
  std::vector<Media_Panel_Row> items;
  std::unordered_set<Asset_Hash> hidden;
  Media_Panel_Filter filter;
  UI_Table_State table = {};
  std::unordered_map<Asset_Hash, bool> expanded;
  std::unordered_map<Bin_ID, bool> collapsed;

  Model_Fixture() { media_panel_default_columns(&table); }

  void bin(Bin_ID id, Bin_ID parent, const char* name) {
    Media_Bin b = {};
    b.id = id;
    b.parent = parent;
    b.name_length = (int64_t)std::strlen(name);
    std::memcpy(b.name, name, (size_t)b.name_length);
    bins.push_back(b);
  }
  Media_Panel_Row& item(Asset_Hash hash, const char* name, Bin_ID in = 0, int64_t duration = 0) {
    Media_Panel_Row r = {};
    r.hash = hash;
    r.bin = in;
    r.index = (int64_t)items.size();
    r.type = Media_Row_Type::video;
    r.name = name;
    r.path = name;
    r.duration = duration;
    items.push_back(r);
    return items.back();
  }
  void sort_by(Media_Panel_Column_Type column, bool shift = false) {
    for (int32_t i = 0; i < table.column_count; i++) {
      if (table.columns[i].id == (int32_t)column) ui_table_sort_click(&table, i, shift);
    }
  }
  Media_Panel_Model model(const std::vector<Asset_Hash>* sweep = nullptr) {
    Media_Panel_Model m;
    media_rows_build(bins.data(), (int64_t)bins.size(), items, hidden, filter, &m.rows);
    if (!media_filter_active(filter)) media_rows_totals(&m.rows);
    media_rows_sort(&m.rows, table, sweep);
    media_rows_flatten(m.rows, expanded, collapsed, &m.lines, &m.visit);
    return m;
  }
  // The lines as short names: bins as "[name]", items by name, proxy lines
  // as "proxy", stream lines as "#index"; depth as leading dots.
  static std::vector<std::string> names(const Media_Panel_Model& m) {
    std::vector<std::string> out;
    for (const Media_Panel_Display_Row& l : m.lines) {
      const Media_Panel_Row& r = m.rows[(size_t)l.row];
      std::string s(l.depth, '.');
      if (l.bin_id != 0 && l.hash == 0) s += "[" + std::string(r.name) + "]";
      else if (l.proxy_line) s += "proxy";
      else if (l.stream >= 0) s += "#" + std::to_string(l.stream);
      else s += std::string(r.name);
      out.push_back(s);
    }
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(MediaRowModel, OrderOfRows) {
  Model_Fixture f;
  f.bin(7, 0, "zeta");
  f.bin(3, 0, "alpha");
  f.item(1, "b", 0, 5 * US);
  f.item(2, "B", 0, 5 * US);
  f.item(3, "a", 0, 9 * US);
  // Unsorted: bins first in bin-list order, then items in list order.
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"[zeta]", "[alpha]", "b", "B", "a"}));
  // Name: byte order, so B before a before b; bins sort among the rows by name.
  f.sort_by(Media_Panel_Column_Type::name);
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"B", "a", "[alpha]", "b", "[zeta]"}));
  f.sort_by(Media_Panel_Column_Type::name);  // descending
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"[zeta]", "b", "[alpha]", "a", "B"}));
  // Duration: equal durations keep their list order; bins have their totals (0).
  f.sort_by(Media_Panel_Column_Type::duration);
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"[zeta]", "[alpha]", "b", "B", "a"}));
  // Shift adds Name after Duration: the tie of b and B breaks by name.
  f.sort_by(Media_Panel_Column_Type::name, true);
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"[alpha]", "[zeta]", "B", "b", "a"}));
}

TEST(MediaRowModel, SortKeysAndTies) {
  Media_Panel_Row a = {}, b = {};
  a.index = 4;
  b.index = 2;
  EXPECT_FALSE(media_row_sort_less(a, b));  // all keys equal: list order
  a.key_count = b.key_count = 1;
  a.keys[0].text = "ab";
  b.keys[0].text = "abc";
  EXPECT_TRUE(media_row_sort_less(a, b));  // a prefix first
  a.keys[0].descending = b.keys[0].descending = true;
  EXPECT_FALSE(media_row_sort_less(a, b));
  UI_Table_Column x = {}, y = {};
  x.sort_order = -1;
  y.sort_order = 2;
  EXPECT_TRUE(table_column_sort_order_less(x, y));
}

TEST(MediaRowModel, ProxyLineAndStreams) {
  Model_Fixture f;
  Media_Panel_Row& src = f.item(10, "source.mov");
  src.proxy_hash = 11;
  src.count = 2;
  f.item(11, "source_proxy.mov");
  f.hidden.insert(11);
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"source.mov"}));
  f.expanded[10] = true;
  Media_Panel_Model m = f.model();
  EXPECT_EQ(Model_Fixture::names(m), (Names{"source.mov", "proxy", "#0", "#1"}));
  EXPECT_EQ(m.lines[1].hash, 11u);
  EXPECT_EQ(m.lines[1].alternate, m.lines[0].alternate);
}

TEST(MediaRowModel, TreeTotalsAndCollapse) {
  Model_Fixture f;
  f.bin(1, 0, "outer");
  f.bin(2, 1, "inner");
  f.item(5, "deep", 2, 10 * US).clips = 2;
  f.item(6, "mid", 1, 20 * US).status = Media_Row_Status::not_found;
  f.item(7, "top", 0, 1 * US).modified = 99;
  Media_Panel_Model m = f.model();
  EXPECT_EQ(Model_Fixture::names(m), (Names{"[outer]", ".[inner]", "..deep", ".mid", "top"}));
  const Media_Panel_Row& outer = m.rows[(size_t)m.lines[0].row];
  EXPECT_EQ(outer.items, 2);
  EXPECT_EQ(outer.duration, 30 * US);
  EXPECT_EQ(outer.clips, 2);
  EXPECT_EQ(outer.status, Media_Row_Status::not_found);
  EXPECT_EQ(m.rows[(size_t)m.lines[1].row].items, 1);
  // Zebra flags alternate over the visible lines.
  for (size_t i = 1; i < m.lines.size(); i++) EXPECT_NE(m.lines[i].alternate, m.lines[i - 1].alternate);
  f.collapsed[1] = true;
  m = f.model();
  EXPECT_EQ(Model_Fixture::names(m), (Names{"[outer]", "top"}));
  EXPECT_EQ(m.visit.size(), 5u);  // hidden rows are still visited for drags
}

TEST(MediaRowModel, DeepChainsAndCyclesEnd) {
  // The deepest chain a project holds, and an item in a bin 300 levels down
  // that the list does not hold (shown at the top).
  Model_Fixture f;
  for (Bin_ID id = 1; id <= BINS_MAX; id++) f.bin(id, id - 1, "b");
  f.item(1, "bottom", (Bin_ID)BINS_MAX, 7 * US);
  f.item(2, "stray", 300, US);
  Media_Panel_Model m = f.model();
  ASSERT_EQ(m.lines.size(), (size_t)BINS_MAX + 2);
  EXPECT_EQ(m.lines[(size_t)BINS_MAX].depth, BINS_MAX);
  EXPECT_EQ(m.rows[(size_t)m.lines[0].row].items, 1);
  EXPECT_EQ(m.rows[(size_t)m.lines[0].row].duration, 7 * US);
  EXPECT_EQ(m.lines.back().depth, 0);
  Model_Fixture g;
  g.bin(1, 2, "one");
  g.bin(2, 1, "two");
  g.bin(3, 3, "self");
  g.item(9, "inside", 1, US);
  m = g.model();
  // A cycle is shown from the top, every row once.
  EXPECT_EQ(Model_Fixture::names(m), (Names{"[one]", ".inside", "[two]", "[self]"}));
  EXPECT_EQ(m.visit.size(), 4u);
}

TEST(MediaRowModel, Filters) {
  Model_Fixture f;
  f.bin(1, 0, "shots");
  f.item(1, "beach.mov", 1);
  f.item(2, "city.mov", 1);
  f.filter.text[(int)Media_Panel_Column_Type::proxy] = "zzz";
  // A proxy filter matches everything, but still lists the items flat.
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"beach.mov", "city.mov"}));
  f.filter.text[(int)Media_Panel_Column_Type::name] = "BCH";
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"beach.mov"}));
  f.filter.text[(int)Media_Panel_Column_Type::name] = "hc";
  EXPECT_TRUE(Model_Fixture::names(f.model()).empty());
}

TEST(MediaRowModel, SweepFreezesTheOrder) {
  Model_Fixture f;
  f.item(1, "a").proxy = Media_Row_Proxy_State::linked_proxy_used;
  f.item(2, "b").proxy = Media_Row_Proxy_State::linked_source_used;
  f.sort_by(Media_Panel_Column_Type::proxy);
  EXPECT_EQ(Model_Fixture::names(f.model()), (Names{"b", "a"}));
  std::vector<Asset_Hash> frozen = {1, 2};
  EXPECT_EQ(Model_Fixture::names(f.model(&frozen)), (Names{"a", "b"}));
}

TEST(MediaProxySweep, RangeCutsAtSixtyFour) {
  Model_Fixture f;
  for (Asset_Hash h = 1; h <= 70; h++) f.item(h, "m").proxy = Media_Row_Proxy_State::can_generate;
  f.items[3].proxy = Media_Row_Proxy_State::role_proxy;
  Media_Panel_Model m = f.model();
  auto eligible = [](const Media_Panel_Row& r) { return r.proxy == Media_Row_Proxy_State::can_generate; };
  std::vector<Asset_Hash> got = media_proxy_sweep_range(m, 0, 69, MEDIA_PROXY_REQUEST_MAX, eligible);
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got[0], 1u);
  EXPECT_EQ(got[3], 5u);  // the proxy file is skipped
  EXPECT_EQ(got[63], 65u);
  // Backwards and out of range: clamped, still in display order.
  got = media_proxy_sweep_range(m, 500, 66, 64, eligible);
  EXPECT_EQ(got, (std::vector<Asset_Hash>{67, 68, 69, 70}));
}

TEST(MediaBoxSelect, LinesCovered) {
  struct Case {
    float top, bottom;
    int64_t first, end;
  } cases[] = {{0, 5, 0, 1}, {5, 40, 0, 3}, {-30, -1, 0, 0}, {17, 17, 1, 2}, {100, 900, 5, 10}, {2000, 2100, 10, 10}};
  for (const Case& c : cases) {
    int64_t first = -1, end = -1;
    media_box_lines(c.top, c.bottom, 17, 10, &first, &end);
    EXPECT_EQ(first, c.first) << c.top;
    EXPECT_EQ(end, c.end) << c.top;
  }
}

bool has_text(const std::vector<std::string>& t, const std::string& s) {
  return std::find(t.begin(), t.end(), s) != t.end();
}

// The panel in the editor's UI context.
constexpr uint64_t WINDOW = 0x7300;
constexpr float WIDTH = 1200, HEIGHT = 600;

struct Media_Panel_Test : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  // A media panel of the editor's pool, drawn here by hand.
  UI_ID PANEL = 0;
  Panel_State_Media* state = nullptr;
  Core_UI_Pointer pointer, previous;
  std::vector<Asset_Hash> media;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    Panel_Handle handle = tab_panel_alloc(&app->editor.panels, Panel_Type::media);
    ASSERT_NE(handle, 0u);
    PANEL = (UI_ID)handle;
    state = &tab_panel_get(&app->editor.panels, handle)->state.media;
  }
  void TearDown() override { core_harness_stop(&h); }

  void frame() {
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, pointer, &previous, [&] { panel_media(app, state, PANEL); });
  }
  // Media made by ffmpeg: a short clip per name.
  void make_media(int count) {
    for (int i = 0; i < count; i++) {
      std::string path = h.folder.path + "/clip" + std::to_string(i) + ".mkv";
      std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=0.2 "
                            "-c:v mpeg4 '" + path + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
      Asset_Hash hash = 0;
      ASSERT_NE(core_harness_load_media(&h, path, &hash), nullptr);
      media.push_back(hash);
    }
  }
  // The centre of an item's (or a bin's) line as last drawn.
  bool centre(Asset_Hash hash, Bin_ID bin, float out[2]) {
    Media_Panel_Display_Row line = {};
    line.hash = hash;
    line.bin_id = bin;
    line.stream = -1;
    UI_Block* b = ui_block_by_id(&app->ui, media_line_block_id(PANEL, line));
    if (!b) return false;
    float pos[2], size[2];
    ui_block_logical_rect(&app->ui, b->id, pos, size);
    out[0] = pos[0] + 100;
    out[1] = pos[1] + size[1] / 2;
    return size[1] > 0;
  }
  void click(float x, float y, bool ctrl = false) {
    app->widgets.input.ctrl = ctrl;
    pointer = {x, y, false};
    frame();
    pointer.down = true;
    frame();
    pointer.down = false;
    frame();
    app->widgets.input.ctrl = false;
  }
  bool selected(Asset_Hash hash) {
    const auto& v = app->editor.media_selection.media;
    return std::find(v.begin(), v.end(), hash) != v.end();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && b.text_length > 0) out.emplace_back(b.text, (size_t)b.text_length);
    }
    return out;
  }
};

TEST_F(Media_Panel_Test, CtrlClickedMediaDraggedOntoABinMoveInOneStep) {
  make_media(4);
  Project_Document* d = &app->project.document;
  Bin_ID bin = bin_create(d, 0, "Selects");
  ASSERT_NE(bin, 0);
  frame();
  frame();
  float p[2];
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(centre(media[i], 0, p)) << i;
    click(p[0], p[1], true);
  }
  for (int i = 0; i < 3; i++) EXPECT_TRUE(selected(media[i])) << i;
  EXPECT_FALSE(selected(media[3]));
  int64_t steps = h.steps();

  // Press on one of them, move past the threshold to the bin's line, release.
  ASSERT_TRUE(centre(media[2], 0, p));
  pointer = {p[0], p[1], true};
  frame();
  float b[2];
  ASSERT_TRUE(centre(0, bin, b));
  pointer = {p[0], p[1] - 12, true};
  frame();
  EXPECT_TRUE(app->editor.media_panel.drag_active);
  EXPECT_EQ(app->editor.media_panel.drag_items.size(), 3u);
  frame();
  EXPECT_TRUE(has_text(texts(), "3 items"));  // the ghost under the pointer
  pointer = {b[0], b[1], true};
  frame();
  pointer.down = false;
  frame();
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Moved to bin");
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Asset_Hash hash = d->active_media[i].hash;
    bool dragged = hash != media[3];
    EXPECT_EQ(d->active_media[i].bin, dragged ? bin : 0) << i;
  }
  // The selection survived the drag, and the lists are gone after it.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(selected(media[i])) << i;
  frame();
  EXPECT_TRUE(app->editor.media_panel.drag_items.empty());

  // Dropping them onto the bin they are in stores nothing.
  ASSERT_TRUE(centre(media[0], 0, p));
  pointer = {p[0], p[1], true};
  frame();
  pointer = {b[0], b[1], true};
  frame();
  pointer.down = false;
  frame();
  EXPECT_EQ(h.steps(), steps + 1);

  push_action(app, Action_Type::undo, Action_Params{});
  ASSERT_TRUE(core_harness_frame(&h));
  for (int64_t i = 0; i < d->active_media_count; i++) EXPECT_EQ(d->active_media[i].bin, 0) << i;
}

TEST_F(Media_Panel_Test, PressAndReleaseOnASelectedItemSelectsItAlone) {
  make_media(3);
  frame();
  frame();
  float p[2];
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(centre(media[i], 0, p));
    click(p[0], p[1], true);
  }
  // Ctrl on one of several selected: deselected only at the release.
  ASSERT_TRUE(centre(media[1], 0, p));
  app->widgets.input.ctrl = true;
  pointer = {p[0], p[1], true};
  frame();
  EXPECT_TRUE(selected(media[1]));
  pointer.down = false;
  frame();
  EXPECT_FALSE(selected(media[1]));
  app->widgets.input.ctrl = false;
  // A plain press on a selected one waits for the release, then keeps it alone.
  ASSERT_TRUE(centre(media[0], 0, p));
  pointer = {p[0], p[1], true};
  frame();
  EXPECT_TRUE(selected(media[2]));
  pointer.down = false;
  frame();
  EXPECT_TRUE(selected(media[0]));
  EXPECT_FALSE(selected(media[2]));
  EXPECT_EQ(app->project.timeline->focused.media, media[0]);
  // Ctrl on the only selected item deselects it at once and drops the focus.
  app->widgets.input.ctrl = true;
  pointer.down = true;
  frame();
  EXPECT_FALSE(selected(media[0]));
  EXPECT_EQ(app->project.timeline->focused.tag, Selected_Item_Tag::none);
  pointer.down = false;
  frame();
  app->widgets.input.ctrl = false;
}

TEST_F(Media_Panel_Test, RightDragOfTwelveBoxSelectsOfEightOpensTheMenu) {
  make_media(3);
  frame();
  frame();
  float a[2], c[2];
  ASSERT_TRUE(centre(media[0], 0, a));
  ASSERT_TRUE(centre(media[2], 0, c));
  ASSERT_GT(c[1] - a[1], 12);

  // 8 px: a right click on the item: it is selected and its menu opens.
  pointer = {a[0], a[1]};
  frame();
  pointer.right = true;
  frame();
  pointer.y += 8;
  frame();
  pointer.right = false;
  frame();
  EXPECT_EQ(app->editor.context_menu.requested_kind, Context_Menu_Kind::media);
  EXPECT_TRUE(selected(media[0]));
  EXPECT_FALSE(selected(media[1]));
  context_menu_close(app);

  // From the first line 12 px and more down to the third: a box over three lines.
  media_selection_clear(app);
  pointer = {a[0], a[1]};
  frame();
  pointer.right = true;
  frame();
  pointer.y += 12;
  frame();
  pointer.y = c[1];
  frame();
  for (int i = 0; i < 3; i++) EXPECT_TRUE(selected(media[i])) << i;
  pointer.right = false;
  frame();
  EXPECT_NE(app->editor.context_menu.requested_kind, Context_Menu_Kind::media);
  EXPECT_EQ(app->editor.context_menu.requested_kind, Context_Menu_Kind::none);
  EXPECT_FALSE(app->editor.media_panel.box_active);

  // A right click below the lines opens the area's menu.
  pointer = {a[0], c[1] + 200};
  frame();
  pointer.right = true;
  frame();
  pointer.right = false;
  frame();
  EXPECT_EQ(app->editor.context_menu.requested_kind, Context_Menu_Kind::media_area);
}

struct Dialog_Record {
  int calls = 0;
  std::string title;
};

TEST_F(Media_Panel_Test, AMissingFileShowsNotFoundAndAClickAsksToLocateIt) {
  std::string path = h.folder.path + "/gone.mov";
  Asset_Hash hash = 0;
  EXPECT_EQ(core_harness_load_media(&h, path, &hash), nullptr);
  ASSERT_NE(hash, 0u);
  frame();
  frame();
  std::vector<std::string> t = texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "Not found"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "gone.mov"), t.end());

  static Dialog_Record record;
  record = {};
  app->project_actions.show_file_dialog = [](void*, const File_Dialog_Desc& desc, std::string*,
                                             std::vector<std::string>*) {
    record.calls++;
    record.title = desc.title;
    return false;
  };
  float p[2];
  ASSERT_TRUE(centre(hash, 0, p));
  // A drag of it asks nothing.
  pointer = {p[0], p[1], true};
  frame();
  pointer.y += 40;
  frame();
  pointer.down = false;
  frame();
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(record.calls, 0);
  click(p[0], p[1]);
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.title, "Locate media file");
}

TEST_F(Media_Panel_Test, FilesDroppedFromTheSystemGoToTheBinUnderThePointer) {
  make_media(1);
  Project_Document* d = &app->project.document;
  Bin_ID bin = bin_create(d, 0, "Drops");
  media_move_to_bin(d, media[0], bin);
  frame();
  frame();
  float b[2], m[2];
  ASSERT_TRUE(centre(0, bin, b));
  ASSERT_TRUE(centre(media[0], 0, m));
  struct Case {
    float x, y;
    bool found;
    Bin_ID bin;
  } cases[] = {{b[0], b[1], true, bin}, {m[0], m[1], true, bin}, {m[0], m[1] + 150, true, 0}, {m[0], -50, false, 0}};
  for (const Case& c : cases) {
    Bin_ID got = -1;
    EXPECT_EQ(media_panel_drop_bin_at(app, MAIN_WINDOW_UI_ID, c.x, c.y, &got), c.found) << c.y;
    if (c.found) {
      EXPECT_EQ(got, c.bin) << c.y;
    }
  }
}

TEST_F(Media_Panel_Test, BinsTakeDropsButNotIntoThemselves) {
  make_media(1);
  Project_Document* d = &app->project.document;
  Bin_ID outer = bin_create(d, 0, "outer");
  Bin_ID inner = bin_create(d, outer, "inner");
  EXPECT_FALSE(media_drop_target_valid(d, {outer}, inner));
  EXPECT_FALSE(media_drop_target_valid(d, {outer}, outer));
  EXPECT_TRUE(media_drop_target_valid(d, {inner}, 0));
  EXPECT_FALSE(media_drop_into_bin(d, {outer}, {}, inner));
  // An item inside a dragged bin moves with its bin, not on its own.
  media_move_to_bin(d, media[0], inner);
  EXPECT_TRUE(media_drop_into_bin(d, {inner}, {media[0]}, 0));
  EXPECT_EQ(bin_find(d, inner)->parent, 0);
  EXPECT_EQ(d->active_media[0].bin, inner);
  // Collection: a selected bin drags its contents once.
  app->editor.media_selection.bins = {inner};
  app->editor.media_selection.media = {media[0]};
  Media_Panel_Model model;
  media_panel_model(app, state, media_panel_memory(app, PANEL), &model);
  drag_collect_selection(app, model);
  EXPECT_EQ(app->editor.media_panel.drag_bins, (std::vector<Bin_ID>{inner}));
  ASSERT_EQ(app->editor.media_panel.drag_items.size(), 1u);
  EXPECT_EQ(app->editor.media_panel.drag_items[0].hash, media[0]);
}



TEST_F(Media_Panel_Test, CellsOfAMediaAndItsStreams) {
  std::string path = h.folder.path + "/surround.m4a";
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 "
                        "-ac 6 -c:a aac '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Asset_Hash hash = 0;
  ASSERT_NE(core_harness_load_media(&h, path, &hash), nullptr);
  frame();
  frame();
  std::vector<std::string> t = texts();
  for (const char* want : {"surround.m4a", "Audio", "Ready", "00:00", "0", "Name", "Date modified", "Search"}) {
    EXPECT_TRUE(has_text(t, want)) << want;
  }
  EXPECT_FALSE(has_text(t, "- 0: Audio"));
  // The triangle opens the stream lines.
  Media_Panel_Display_Row line = {};
  line.hash = hash;
  line.stream = -1;
  float pos[2], size[2];
  ui_block_logical_rect(&app->ui, media_expand_toggle_id(media_line_id(PANEL, line)), pos, size);
  ASSERT_GT(size[0], 0);
  click(pos[0] + size[0] / 2, pos[1] + size[1] / 2);
  frame();
  t = texts();
  EXPECT_TRUE(has_text(t, "- 0: Audio"));
  EXPECT_TRUE(has_text(t, "5.1, 48000 Hz, FLTP"));
}

TEST_F(Media_Panel_Test, RenamingABinKeepsWholeCharactersAndStoresOneStep) {
  Project_Document* d = &app->project.document;
  Bin_ID bin = bin_create(d, 0, "Old");
  frame();
  int64_t steps = h.steps();
  auto rename = [&](const std::u32string& typed) {
    state->bin_rename_id = bin;
    state->bin_rename_focus = true;
    frame();
    EXPECT_NE(app->widgets.input.focus_id, 0);
    for (size_t at = 0; at < typed.size(); at += UI_RUNES_MAX) {
      size_t n = std::min<size_t>(UI_RUNES_MAX, typed.size() - at);
      for (size_t i = 0; i < n; i++) app->widgets.input.runes[i] = (uint32_t)typed[at + i];
      app->widgets.input.rune_count = (int32_t)n;
      frame();
    }
    app->widgets.input.rune_count = 0;
    pointer.key = Key::enter;
    frame();
    pointer.key = Key::unknown;
    frame();
    const Media_Bin* b = bin_find(d, bin);
    return std::string(b->name, (size_t)b->name_length);
  };
  // 63 bytes and a two-byte character across byte 64: the character goes.
  std::u32string long_name(63, U'a');
  long_name += U"\u00e9tude";
  EXPECT_EQ(rename(long_name), std::string(63, 'a'));
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Bin renamed");
  EXPECT_EQ(state->bin_rename_id, 0);
  // The same name again stores nothing.
  EXPECT_EQ(rename(std::u32string(63, U'a')), std::string(63, 'a'));
  EXPECT_EQ(h.steps(), steps + 1);
}

TEST_F(Media_Panel_Test, SweepingTheProxyColumnSwitchesInOneStep) {
  make_media(10);
  for (int i = 0; i < 5; i++) {
    media_proxy_link_set(&app->media_jobs, media[i], {Proxy_Role::source, media[i + 5], false});
    media_proxy_link_set(&app->media_jobs, media[i + 5], {Proxy_Role::proxy, 0, false});
  }
  frame();
  frame();
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has_text(t, "Source"));
  EXPECT_FALSE(has_text(t, "clip5.mkv"));  // proxies are not listed by themselves
  auto cell = [&](int i, float out[2]) {
    Media_Panel_Display_Row line = {};
    line.hash = media[i];
    line.stream = -1;
    float pos[2], size[2];
    ui_block_logical_rect(&app->ui, media_proxy_cell_id(media_line_id(PANEL, line)), pos, size);
    out[0] = pos[0] + size[0] / 2;
    out[1] = pos[1] + size[1] / 2;
    return size[1] > 0;
  };
  auto used = [&](int i) { return asset_get_media(app->asset_registry, media[i])->use_proxy; };
  int64_t steps = h.steps();
  float p[2];
  ASSERT_TRUE(cell(0, p));
  pointer = {p[0], p[1]};
  frame();
  pointer.down = true;
  frame();
  EXPECT_TRUE(state->proxy_sweep.active);
  EXPECT_TRUE(used(0));
  for (int i : {1, 2, 3, 4, 3, 2}) {
    ASSERT_TRUE(cell(i, p));
    pointer = {p[0], p[1], true};
    frame();
  }
  pointer.down = false;
  frame();
  for (int i = 0; i < 5; i++) EXPECT_TRUE(used(i)) << i;
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Proxies in use");
  EXPECT_TRUE(has_text(texts(), "Proxy"));
  // A press and release at once switches that one back, also one step.
  ASSERT_TRUE(cell(2, p));
  click(p[0], p[1]);
  EXPECT_FALSE(used(2));
  EXPECT_TRUE(used(1));
  EXPECT_EQ(h.steps(), steps + 2);
  EXPECT_EQ(h.last_step(), "Sources in use");
}

TEST_F(Media_Panel_Test, ADropOverTheTimelineKeepsTheListsUntilPlaced) {
  make_media(2);
  frame();
  frame();
  float a[2];
  ASSERT_TRUE(centre(media[0], 0, a));
  pointer = {a[0], a[1], true};
  frame();
  pointer.x += 40;
  frame();
  Media_Panel_Shared* shared = &app->editor.media_panel;
  ASSERT_EQ(shared->drag_items.size(), 1u);
  EXPECT_EQ(shared->drag_items[0].hash, media[0]);
  shared->drag_over_timeline = true;  // as the timeline says while it hovers a track
  pointer.down = false;
  frame();
  EXPECT_TRUE(shared->drop_pending);
  frame();
  EXPECT_EQ(shared->drag_items.size(), 1u);
  // The timeline placed the clips.
  shared->drop_pending = false;
  shared->drag_over_timeline = false;
  frame();
  EXPECT_TRUE(shared->drag_items.empty());
  // A drag let go over nothing empties the lists in that frame.
  pointer = {a[0], a[1], true};
  frame();
  pointer.y += 300;
  frame();
  EXPECT_FALSE(shared->drag_items.empty());
  pointer.down = false;
  frame();
  EXPECT_TRUE(shared->drag_items.empty());
  EXPECT_FALSE(shared->drop_pending);
}

TEST_F(Media_Panel_Test, SelectAllAndDoubleClickOpenInAMonitor) {
  make_media(2);
  // The editor's own layout, whose tiles take the monitor.
  core_harness_main_window(&h, WINDOW, 1600, 900);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  Bin_ID bin = bin_create(&app->project.document, 0, "B");
  app->editor.focused_panel = (Panel_Handle)PANEL;
  app->editor.panel_requests.media_select_all = true;
  frame();
  EXPECT_FALSE(app->editor.panel_requests.media_select_all);
  EXPECT_TRUE(selected(media[0]) && selected(media[1]));
  EXPECT_EQ(app->editor.media_selection.bins, (std::vector<Bin_ID>{bin}));
  EXPECT_EQ(app->project.timeline->focused.media, media[0]);
  frame();
  float p[2];
  ASSERT_TRUE(centre(media[1], 0, p));
  click(p[0], p[1]);
  app->widgets.input.double_click = true;
  pointer.down = true;
  frame();
  app->widgets.input.double_click = false;
  pointer.down = false;
  frame();
  Panel_Handle opened = app->editor.focused_panel;
  Tab_Panel* monitor = tab_panel_get(&app->editor.panels, opened);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->type, Panel_Type::monitor);
  // The monitor takes the request in its next frame and plays the media.
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_EQ(app->editor.media_panel.monitor_open_panel, 0u);
  const Monitor_Player* player = monitor_player_find(&app->monitor_players, opened);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->media, media[1]);
}

// The panel keeps its model between frames: an idle frame builds nothing,
// and each change of what the rows show is on screen in the next frame.
TEST_F(Media_Panel_Test, TheKeptModelFollowsEveryChangeInTheNextFrame) {
  make_media(3);
  frame();
  frame();
  Media_Panel_Memory* memory = media_panel_memory(app, PANEL);
  Project_Document* d = &app->project.document;
  auto shown = [&](const std::string& text) { return has_text(texts(), text); };
  // Listed in the model the panel drew: frames of the whole editor in
  // between leave the table without a viewport, so it draws few lines then.
  auto listed = [&](const std::string& name, Media_Row_Status status = Media_Row_Status::ready) {
    for (const Media_Panel_Display_Row& l : memory->model.lines) {
      const Media_Panel_Row& r = memory->model.rows[(size_t)l.row];
      if (l.stream < 0 && !l.proxy_line && r.name == name && r.status == status) return true;
    }
    return false;
  };
  auto line_of = [&](Asset_Hash hash) {
    for (size_t i = 0; i < memory->model.lines.size(); i++) {
      if (memory->model.lines[i].hash == hash && memory->model.lines[i].stream < 0) return (int64_t)i;
    }
    return (int64_t)-1;
  };
  auto name_column = [&] {
    for (int32_t i = 0; i < state->table.column_count; i++) {
      if (state->table.columns[i].id == (int32_t)Media_Panel_Column_Type::name) return i;
    }
    return -1;
  };
  std::string renamed = h.folder.path + "/renamed.mkv";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<bool()> shown_next_frame;
  } cases[] = {
      {"a new bin", [&] { bin_create(d, 0, "Fresh bin"); }, [&] { return shown("Fresh bin") && listed("Fresh bin"); }},
      {"a media moved into a bin",
       [&] { media_move_to_bin(d, media[2], d->bins[0].id); },
       [&] {
         int64_t at = line_of(media[2]);
         return at >= 0 && memory->line_bins[(size_t)at] == d->bins[0].id;
       }},
      {"the sort column",
       [&] {
         ui_table_sort_click(&state->table, name_column(), false);  // ascending
         ui_table_sort_click(&state->table, name_column(), false);  // descending
       },
       [&] { return line_of(media[1]) >= 0 && line_of(media[1]) < line_of(media[0]); }},
      {"the search text", [&] { memory->filter.text[(int)Media_Panel_Column_Type::name] = "clip1"; },
       [&] { return listed("clip1.mkv") && !listed("clip0.mkv"); }},
      {"the search cleared", [&] { memory->filter.text[(int)Media_Panel_Column_Type::name].clear(); },
       [&] { return listed("clip0.mkv") && listed("clip1.mkv"); }},
      {"a proxy linked",
       [&] {
         media_proxy_link_set(&app->media_jobs, media[0], {Proxy_Role::source, media[1], false});
         media_proxy_link_set(&app->media_jobs, media[1], {Proxy_Role::proxy, 0, false});
       },
       [&] { return shown("Source") && !listed("clip1.mkv"); }},
      {"the proxy in use",
       [&] { media_proxy_link_set(&app->media_jobs, media[0], {Proxy_Role::source, media[1], true}); },
       [&] {
         int64_t at = line_of(media[0]);
         return at >= 0 && memory->model.rows[(size_t)memory->model.lines[(size_t)at].row].proxy ==
                               Media_Row_Proxy_State::linked_proxy_used;
       }},
      {"a relink to a renamed file",
       [&] {
         std::filesystem::copy_file(h.folder.path + "/clip0.mkv", renamed);
         media_relink(&app->project_files, media[0], renamed);
         // Its load settles first, so that the frames after it are idle.
         std::string why;
         ASSERT_TRUE(core_harness_frames_until(
             &h,
             [&] {
               const Media_File* m = asset_get_media(app->asset_registry, hash_fnv1a64(renamed));
               return m && m->load_state.load() == Media_Load_State::done;
             },
             &why, 60'000'000'000))
             << why;
       },
       [&] { return listed("renamed.mkv") && !listed("clip0.mkv"); }},
      {"a removal under way", [&] { media_schedule_remove(&app->media_jobs, media[2], false); },
       [&] { return shown("Removing..."); }},
      {"the media unloaded",
       [&] {
         std::string why;
         ASSERT_TRUE(core_harness_frames_until(
             &h, [&] { return asset_get(app->asset_registry, media[2]) == nullptr; }, &why, 60'000'000'000))
             << why;
       },
       [&] { return !listed("clip2.mkv", Media_Row_Status::removing) && listed("Fresh bin"); }},
      {"a file loaded",
       [&] {
         std::string path = h.folder.path + "/late.mkv";
         std::filesystem::copy_file(h.folder.path + "/clip2.mkv", path);
         ASSERT_NE(core_harness_load_media(&h, path), nullptr);
       },
       [&] { return listed("late.mkv"); }},
  };
  for (const Case& c : cases) {
    c.change();
    frame();
    EXPECT_TRUE(c.shown_next_frame()) << c.name << [&] {
      std::string all;
      for (const std::string& t : texts()) all += " | " + t;
      return all;
    }();
    // Nothing changes after it: the frames keep the model.
    frame();
    int64_t rows = memory->row_builds, trees = memory->tree_builds;
    frame();
    frame();
    EXPECT_EQ(memory->row_builds, rows) << c.name;
    EXPECT_EQ(memory->tree_builds, trees) << c.name;
  }
}

TEST_F(Media_Panel_Test, TheEditorDrawsItsMediaPanel) {
  make_media(1);
  core_harness_main_window(&h, WINDOW, 1600, 900);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  Panel_Handle panel = tile_find_panel(app, tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID), Panel_Type::media);
  ASSERT_NE(panel, 0u);
  for (UI_Tile_Tab_List& list : app->tiles.tab_lists) {
    for (int32_t k = 0; k < list.tab_count; k++) {
      if (list.tabs[k] == panel) list.selected_tab = k;
    }
  }
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_NE(ui_block_by_id(&app->ui, ui_table_header_row_id(media_panel_table_id((UI_ID)panel))), nullptr);
  EXPECT_TRUE(has_text(texts(), "clip0.mkv"));
}

}  // namespace
