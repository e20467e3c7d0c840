// The development-only rows of the command table: what a build without
// them answers (the release editor) and what a build with them serves,
// through the dispatcher, batch and the listings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dynamic/scripting/scripting.h"

namespace {

using nlohmann::json;

const char* const DEVELOPMENT_NAMES[] = {"project.dump", "ui.tree",   "window.capture", "update.popup", "monitors.list",
                                         "input.own",    "input.play", "input.status",   "input.drop"};

void no_sync(void*) {}

struct Development_Rows : ::testing::Test {
  Script_Context ctx{};
  void SetUp() override {
    ctx.commands = SCRIPT_COMMANDS;
    ctx.procs.clip_time_index_sync = no_sync;
  }
  json run(const std::string& method, const std::string& params_text = "") {
    Script_Params params;
    std::string message;
    EXPECT_TRUE(script_params_parse(params_text, &params, &message)) << message;
    Script_Text out = "{";
    script_command_run(&ctx, method, params, &out);
    out.push_back('}');
    return json::parse(out);
  }
  std::vector<json> listed_development_rows() {
    std::vector<json> rows;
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
    json expected = {{"code", "unknown_method"}, {"message", std::string("No command has the name \"") + name + "\""}};
    // Parameters that would pass the row's own checks change nothing.
    EXPECT_EQ(run(name, R"({"path": "/tmp/x.png", "enabled": true, "events": [], "paths": []})")["error"], expected);
    json batch = run("batch", std::string(R"({"commands": [{"method": "ping"}, {"method": ")") + name + R"("}]})");
    EXPECT_EQ(batch["result"], json::array({{{"result", "pong"}}, {{"error", expected}}}));
  }
  EXPECT_TRUE(listed_development_rows().empty());
  json commands = run("commands.list")["result"];
  for (const json& c : commands) EXPECT_EQ(c["development_only"], false) << c["name"];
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
  EXPECT_EQ(run("window.capture", R"({"path": "x.png", "window": 0.5})")["error"]["message"],
            "The parameter \"window\" must be of the type integer");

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

  std::vector<std::string> names;
  for (const json& c : listed_development_rows()) names.push_back(c["name"]);
  for (const char* name : {"project.dump", "ui.tree", "window.capture", "monitors.list"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const json& c : listed_development_rows()) {
    if (c["name"] != "window.capture") continue;
    EXPECT_EQ(c["returns"], "Capture");
    EXPECT_EQ(c["parameters"], json::parse(R"([
      {"name": "path", "type": "string", "optional": false, "description": "The PNG file. Tarno makes the folder"},
      {"name": "window", "type": "integer", "optional": true, "description": "The window index from ui.tree. 0, the main window, by default. A menu that does not fit in its window opens in a window of its own"}])"));
  }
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
  for (const Script_Command& row : SCRIPT_COMMANDS) {
    std::string name = row.name;
    bool development = std::find(std::begin(DEVELOPMENT_NAMES), std::end(DEVELOPMENT_NAMES), name) !=
                       std::end(DEVELOPMENT_NAMES);
    EXPECT_EQ(row.development_only, development) << name;
    EXPECT_EQ(row.end_of_frame, name == "ui.tree" || name == "window.capture") << name;
  }
}

}  // namespace
