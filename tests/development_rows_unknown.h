#pragma once
// What a build that does not serve the development-only rows answers a
// client: each of them is unknown, alone and in a batch, and neither listing
// names them or their reply types. `call` sends one command and returns the
// whole reply body.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "src/dynamic/scripting/scripting.h"

inline void expect_development_rows_unknown(
    const std::function<nlohmann::json(const std::string&, const nlohmann::json&)>& call, const std::string& folder) {
  using nlohmann::json;
  int rows = 0;
  // Parameters the rows themselves would accept.
  json params = {{"path", folder + "/x.png"}, {"enabled", true}, {"events", json::array()}, {"paths", json::array()}};
  for (const Script_Command& row : SCRIPT_COMMANDS) {
    if (!row.development_only) continue;
    rows++;
    SCOPED_TRACE(row.name);
    json unknown = {{"code", "unknown_method"}, {"message", std::string("No command has the name \"") + row.name + "\""}};
    EXPECT_EQ(call(row.name, params), json({{"error", unknown}}));
    json batch = {{"commands", {{{"method", "ping"}}, {{"method", row.name}, {"params", params}}}}};
    EXPECT_EQ(call("batch", batch), json({{"result", {{{"result", "pong"}}, {{"error", unknown}}}}}));
  }
  EXPECT_EQ(rows, 9);
  for (const char* listing : {"commands.list", "types.list"}) {
    json list = call(listing, json::object())["result"];
    EXPECT_GT(list.size(), 20u) << listing;
    for (const json& entry : list) {
      EXPECT_NE(entry.value("development_only", false), true) << entry["name"];
      for (const Script_Command& row : SCRIPT_COMMANDS) {
        if (row.development_only) {
          EXPECT_NE(entry["name"], row.name) << listing;
        }
      }
      EXPECT_NE(entry["name"], "UI_Tree") << listing;
      EXPECT_NE(entry["name"], "Capture") << listing;
    }
  }
  EXPECT_FALSE(std::ifstream(folder + "/x.png").good()) << "a refused window.capture wrote its file";
}
