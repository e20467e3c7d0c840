#pragma once
// A suite whose tests share one windowed editor, in their order: a windowed
// editor's start and exit cost more than most of the checks. `Editor` has
// `start()` (which may fail an assertion), `quit()` and its process's `pid`.

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/process_helpers.h"

template <class Editor>
class Shared_Editor_Suite : public testing::Test {
 protected:
  static inline Editor* shared = nullptr;
  static inline bool broken = false;

  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !display[0]) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_FALSE(broken) << "the editor did not start";
    if (shared) return;
    shared = new Editor;
    broken = true;
    ASSERT_NO_FATAL_FAILURE(shared->start());
    broken = false;
  }
  static void TearDownTestSuite() {
    if (!shared) return;
    Child_Guard guard{shared->pid};
    if (!broken) shared->quit();
    delete shared;
    shared = nullptr;
  }
};
