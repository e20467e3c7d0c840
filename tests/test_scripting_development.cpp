// The development-only rows of the command table: what a build without
// them answers (the release editor) and what a build with them serves,
// through the dispatcher, batch and the listings; and the merge of a
// script's input into the frames' events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dynamic/scripting/scripting.h"

namespace {

using nlohmann::json;

// FlagsOfTheRows compares this list with the table, so a new development row must be added here as
// well or that test fails.
const char* const DEVELOPMENT_NAMES[] = {"project.dump", "ui.tree",   "window.capture", "update.popup", "monitors.list",
                                         "input.own",    "input.play", "input.status",   "input.drop"};

// Stands in for the one procedure the fixture fills in, so a call through that pointer does
// nothing.
void no_sync(void*) {}

// Runs commands in process on a bare context: the command table and one stub procedure, with no
// editor behind them. That is enough for ping, batch, the listings and parameter checks; a row
// whose handler needs the application cannot be run to completion here.
struct Development_Rows : ::testing::Test {
  Script_Context ctx{};
  void SetUp() override {
    ctx.commands = SCRIPT_COMMANDS;
    ctx.procs.clip_time_index_sync = no_sync;
  }
  // Returns the whole reply as an object holding "result" or "error". The parse check is an EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  json run(const std::string& method, const std::string& params_text = "") {
    Script_Params params;
    std::string message;
    EXPECT_TRUE(script_params_parse(params_text, &params, &message)) << message;
    // The dispatcher appends only the members of the reply, so the braces around them are added
    // here to make the text parse as an object.
    Script_Text out = "{";
    script_command_run(&ctx, method, params, &out);
    out.push_back('}');
    return json::parse(out);
  }
  std::vector<json> listed_development_rows() {
    std::vector<json> rows;
    // The result is copied into a variable first. Looping directly over run(...)["result"] would
    // leave a reference into a temporary that is destroyed before the loop body runs.
    json list = run("commands.list")["result"];
    for (const json& c : list) {
      if (c["development_only"] == true) rows.push_back(c);
    }
    return rows;
  }
};

TEST_F(Development_Rows, WithoutTheOptionEveryNameIsUnknownInBatchTooAndNoListingHasThem) {
  ctx.development_commands = false;
  for (const char* name : DEVELOPMENT_NAMES) {
    SCOPED_TRACE(name);
    // The error must be the same as for a name that never existed, so a script cannot tell from
    // the reply that the row is only switched off.
    json expected = {{"code", "unknown_method"}, {"message", std::string("No command has the name \"") + name + "\""}};
    // Parameters that would pass the row's own checks change nothing.
    EXPECT_EQ(run(name, R"({"path": "/tmp/x.png", "enabled": true, "events": [], "paths": []})")["error"], expected);
    // The refused name fails only its own entry: the ping before it still gets its answer, and the
    // error inside the batch equals the one from a direct call.
    json batch = run("batch", std::string(R"({"commands": [{"method": "ping"}, {"method": ")") + name + R"("}]})");
    EXPECT_EQ(batch["result"], json::array({{{"result", "pong"}}, {{"error", expected}}}));
  }
  EXPECT_TRUE(listed_development_rows().empty());
  json commands = run("commands.list")["result"];
  for (const json& c : commands) EXPECT_EQ(c["development_only"], false) << c["name"];
  // Types that belong to the development rows must disappear along with them, or types.list would
  // describe something no listed command returns.
  json types = run("types.list")["result"];
  for (const json& t : types) {
    EXPECT_NE(t["name"], "UI_Tree");
    EXPECT_NE(t["name"], "Capture");
  }
}

TEST_F(Development_Rows, WithTheOptionTheRowsAreFoundListedAndBatchRefusesTheEndOfFrameOnes) {
  ctx.development_commands = true;
  // Found: the dispatcher checks the row's parameters (no handler runs).
  EXPECT_EQ(run("window.capture", R"({"window": 0})")["error"],
            json({{"code", "bad_params"}, {"message", "The parameter \"path\" must be of the type string"}}));
  // With a valid path the check gets as far as the window, and 0.5 is refused although it is a
  // number.
  EXPECT_EQ(run("window.capture", R"({"path": "x.png", "window": 0.5})")["error"]["message"],
            "The parameter \"window\" must be of the type integer");

  // Three commands go in but two answers come back: the batch stops at its first error, so the
  // second ping is never answered.
  for (const char* name : {"ui.tree", "window.capture"}) {
    json batch = run("batch", std::string(R"({"commands": [{"method": "ping"}, {"method": ")") + name +
                                  R"("}, {"method": "ping"}]})");
    EXPECT_EQ(batch["result"],
              json::array({{{"result", "pong"}},
                           {{"error",
                             {{"code", "not_allowed"},
                              {"message", std::string("The command \"") + name +
                                              "\" reads the UI at the end of a frame and cannot run in a batch"}}}}}));
  }

  // Only these four names are looked up, which also guarantees that the loop below finds
  // window.capture and does not pass without checking anything.
  std::vector<std::string> names;
  for (const json& c : listed_development_rows()) names.push_back(c["name"]);
  for (const char* name : {"project.dump", "ui.tree", "window.capture", "monitors.list"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const json& c : listed_development_rows()) {
    if (c["name"] != "window.capture") continue;
    EXPECT_EQ(c["returns"], "Capture");
    // The whole array is compared, descriptions and order included, so rewording a parameter in
    // the table means changing this text too.
    EXPECT_EQ(c["parameters"], json::parse(R"([
      {"name": "path", "type": "string", "optional": false, "description": "The PNG file. Tarno makes the folder"},
      {"name": "window", "type": "integer", "optional": true, "description": "The window index from ui.tree. 0, the main window, by default. A menu that does not fit in its window opens in a window of its own"}])"));
  }
  // Without this flag the loop would pass silently if the Block type were missing from the
  // listing.
  bool tree_described = false;
  json types = run("types.list")["result"];
  for (const json& t : types) {
    if (t["name"] != "Block") continue;
    tree_described = true;
    std::vector<std::string> fields;
    for (const json& f : t["fields"]) fields.push_back(f["name"]);
    EXPECT_EQ(fields, (std::vector<std::string>{"index", "parent", "window", "layer", "depth", "id", "rect",
                                                "visible_rect", "opacity", "hittest", "text", "icon", "key",
                                                "procedure"}));
  }
  EXPECT_TRUE(tree_described);
}

// The table marks exactly its development rows, and only ui.tree and
// window.capture wait for the end of the frame.
TEST(DevelopmentRowsTable, FlagsOfTheRows) {
  // Both flags are checked for every row in both directions: a listed name must have its flag set,
  // and any other row must have it clear.
  for (const Script_Command& row : SCRIPT_COMMANDS) {
    std::string name = row.name;
    bool development = std::find(std::begin(DEVELOPMENT_NAMES), std::end(DEVELOPMENT_NAMES), name) !=
                       std::end(DEVELOPMENT_NAMES);
    EXPECT_EQ(row.development_only, development) << name;
    EXPECT_EQ(row.end_of_frame, name == "ui.tree" || name == "window.capture") << name;
  }
}

// Builds a zeroed event and fills in the key only for the two tags that carry one; for other tags
// the key argument is ignored.
Platform_Event _event(Message_Tag tag, Key key = Key::unknown) {
  Platform_Event e{};
  e.message.tag = tag;
  if (tag == Message_Key_Pressed) e.message.key_pressed.key = key;
  if (tag == Message_Key_Released) e.message.key_released.key = key;
  return e;
}

// Turns events into short text for comparison: the tag's number, then the key's name for presses
// and releases, joined by "; ". Pressing A followed by a quit gives "6 A; 1".
std::string _describe(const std::vector<Platform_Event>& events) {
  std::string out;
  for (const Platform_Event& e : events) {
    if (!out.empty()) out += "; ";
    out += std::to_string((int)e.message.tag);
    if (e.message.tag == Message_Key_Pressed) out += std::string(" ") + KEY_NAMES[(int)e.message.key_pressed.key];
    if (e.message.tag == Message_Key_Released) out += std::string(" ") + KEY_NAMES[(int)e.message.key_released.key];
  }
  return out;
}

// The input state and the real keyboard's key states last from one frame() call to the next, so a
// test plays out as a series of frames. The output holds only the latest frame's events.
struct Merge : ::testing::Test {
  Script_Input_State s{};
  bool down[KEY_COUNT] = {};
  std::vector<Platform_Event> out;
  bool active = false;
  // Two clocks go in: now_ns decides which queued events are due, while clock, in seconds, stamps
  // and ages the clicks and key caps.
  std::string frame(std::vector<Platform_Event> events, int64_t now_ns, double clock) {
    active = script_input_merge(&s, events.data(), (int64_t)events.size(), {down, nullptr, now_ns, clock}, &out);
    return _describe(out);
  }
  // The time is relative to s.start_ns: with a start of 1000, an event queued at 500 is due at
  // 1500.
  void queue(int64_t at_ns, Platform_Event e) { s.events.push_back({at_ns, e}); }
};

TEST_F(Merge, NotOwnedPassesEverythingThrough) {
  std::vector<Platform_Event> real = {_event(Message_Mouse_Move), _event(Message_Key_Pressed, Key::A),
                                      _event(Message_Quit)};
  EXPECT_EQ(frame(real, 0, 0), "3; 6 A; 1");
  EXPECT_FALSE(active);
}

TEST_F(Merge, OwnedDropsRealInputReleasesRealKeysAndPlaysWhatIsDue) {
  s.owned = true;
  s.start_ns = 1000;
  down[(int)Key::B] = true;  // held on the real keyboard when the script took over
  queue(0, _event(Message_Key_Pressed, Key::mouse_l));
  queue(0, _event(Message_Key_Released, Key::mouse_l));
  queue(500, _event(Message_Key_Pressed, Key::shift));
  queue(900, _event(Message_Key_Released, Key::shift));
  // The first nine events are the user's input, Misc and Kill_Focus, and are dropped. Quit and the
  // three after it still pass, so the application can be closed while a script owns the input. The
  // release of B follows them, then the script's own events.
  std::vector<Platform_Event> real = {
      _event(Message_Mouse_Move), _event(Message_Mouse_Scroll_X), _event(Message_Mouse_Scroll_Y),
      _event(Message_Key_Pressed, Key::A), _event(Message_Key_Released, Key::A), _event(Message_Text_Input),
      _event(Message_Text_Composition), _event(Message_Misc), _event(Message_Kill_Focus), _event(Message_Quit),
      _event(Message_Window_Closed), _event(Message_Drag_Leave), _event(Message_Action)};
  // Due at once: the press and release of one click in the same frame, in order.
  EXPECT_EQ(frame(real, 1000, 10.0), "1; 2; 12; 15; 7 B; 6 mouse_l; 7 mouse_l");
  EXPECT_EQ(s.played, 2);
  EXPECT_EQ(s.click_count, 1);
  EXPECT_TRUE(active);
  // The merge only reads the real key states, so the test has to update them by hand after the
  // release it was given.
  down[(int)Key::B] = false;
  EXPECT_EQ(frame({}, 1499, 10.1), "") << "not yet due";
  EXPECT_EQ(frame({}, 1500, 10.2), "6 shift");
  // The shift press has been played but not its release, so the key counts as held, and a release
  // time of 0 marks its cap as still down.
  EXPECT_EQ(s.held_count, 1);
  ASSERT_EQ(s.key_cap_count, 1);
  EXPECT_EQ(s.key_caps[0].release_time, 0);
  down[(int)Key::shift] = true;  // the script's own held key is not released
  EXPECT_EQ(frame({}, 1600, 10.3), "");
  EXPECT_EQ(frame({}, 1900, 10.4), "7 shift");
  EXPECT_EQ(s.held_count, 0);
  // The cap is stamped with the clock of the frame that played the release, and its fade is
  // counted from there: 10.4 + 0.8 = 11.2.
  EXPECT_EQ(s.key_caps[0].release_time, 10.4);
  // Clicks fade after 0.45 s, released key caps after 0.8 s.
  frame({}, 2000, 10.45);
  EXPECT_EQ(s.click_count, 1) << "0.45 s is not more than 0.45 s";
  frame({}, 2000, 10.46);
  EXPECT_EQ(s.click_count, 0);
  frame({}, 2000, 11.2);
  EXPECT_EQ(s.key_cap_count, 1) << "0.8 s is not more than 0.8 s";
  // All four queued events have been played by now, so only the fading key cap keeps the merge
  // active.
  EXPECT_TRUE(active);
  frame({}, 2000, 11.21);
  EXPECT_EQ(s.key_cap_count, 0);
  EXPECT_FALSE(active) << "nothing left to play or fade";
}

// A key the script pressed but never released would stay down in the interface after the user
// takes over, so the merge itself has to send the releases.
TEST_F(Merge, KeysHeldWhenOwnershipEndsAreReleasedOnce) {
  s.owned = true;
  queue(0, _event(Message_Key_Pressed, Key::ctrl_or_cmd));
  queue(0, _event(Message_Key_Pressed, Key::mouse_r));
  queue(0, _event(Message_Key_Pressed, Key::mouse_scroll_up));
  frame({}, 0, 1);
  EXPECT_EQ(s.held_count, 2) << "a scroll key is never held";
  s.owned = false;
  // The real press passes again in the same frame and comes first; the releases follow in the
  // order in which the keys were pressed.
  EXPECT_EQ(frame({_event(Message_Key_Pressed, Key::A)}, 0, 1.1), "6 A; 7 ctrl_or_cmd; 7 mouse_r");
  EXPECT_EQ(frame({}, 0, 1.2), "");
}

}  // namespace
