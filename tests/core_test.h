#pragma once
// The core harness as GoogleTest fixtures: the core started before each test
// and stopped after it. Kept apart from core_harness.h, which the benchmarks
// and fuzz targets use without GoogleTest.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/core_harness.h"

struct Core_Harness_Test : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;

  void SetUp() override {
    core_harness_start(&h);
    app = h.app();
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override { core_harness_stop(&h); }
};

// For the script commands: one frame has run, so the editor has settled.
struct Core_Script_Test : Core_Harness_Test {
  void SetUp() override {
    Core_Harness_Test::SetUp();
    ASSERT_TRUE(core_harness_frame(&h));
  }
  nlohmann::json run(const std::string& method, const std::string& params = "") {
    return core_script_run(&h, method, params);
  }
};

// The reply of a refused script command.
inline nlohmann::json core_script_error(const std::string& code, const std::string& message) {
  return nlohmann::json{{"error", {{"code", code}, {"message", message}}}};
}
