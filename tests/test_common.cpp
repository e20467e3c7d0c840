/*
 * Checks the shared helpers behind src/dynamic/common.h against values worked out by hand: bounded
 * UTF-8 text, deferred value updates, a fixed-capacity list, local time and the documents path.
 * The update tests follow one path: a schedule call queues a write to the caller's variable and
 * the apply call carries it out, while an immediate update skips the queue. The time tests change
 * the process-wide TZ variable, which a scoped guard puts back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/dynamic/common.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TextBuffer, CutsOnCharacterBoundaries) {
  std::string ascii(70000, 'a');
  // The lead byte is the last one within the 65,535-byte limit and its continuation byte falls
  // outside, so both must go and 65,534 remain.
  std::string two_byte_at_end = std::string(65534, 'a') + "\xC3\xA9" + "zz";
  std::string four_byte_at_end = std::string(65533, 'a') + "\xF0\x9F\x98\x80";
  struct {
    const char* name;
    std::string text;
    int64_t expect;
  } cases[] = {
      {"long ascii", ascii, 65535},
      {"lead byte at byte 65,535", two_byte_at_end, 65534},
      {"four-byte character across the limit", four_byte_at_end, 65533},
      {"lone lead byte at the end", "abc\xC3", 3},
      {"only continuation bytes", "\x80\x80\x80\x80\x80", 0},
      {"whole two-byte character", "ab\xC3\xA9", 4},
      {"whole three-byte character", "\xE6\xB0\xB4", 3},
      {"overlong encoding", "a\xC0\xAF", 1},
      {"surrogate", "a\xED\xA0\x80", 1},
      {"empty", "", 0},
  };
  auto buffer = std::make_unique<Text_Buffer>();
  // The one buffer is emptied before each case, so nothing left by a longer text can satisfy a
  // later check.
  for (auto& c : cases) {
    *buffer = {};
    auto b = bytes_of(c.text);
    text_buffer_set(buffer.get(), b.data(), (int64_t)b.size());
    EXPECT_EQ(buffer->length, c.expect) << c.name;
    EXPECT_EQ(std::string((char*)buffer->data, (size_t)buffer->length), c.text.substr(0, (size_t)c.expect)) << c.name;
  }
}

TEST(TextBuffer, ShorterTextZeroesTheOldTail) {
  auto buffer = std::make_unique<Text_Buffer>();
  *buffer = {};
  text_buffer_set(buffer.get(), (const uint8_t*)"abcdef", 6);
  text_buffer_set(buffer.get(), (const uint8_t*)"xy", 2);
  EXPECT_EQ(buffer->length, 2);
  for (int i = 2; i < 6; i++) EXPECT_EQ(buffer->data[i], 0) << i;
}

// The expected value is the anchor value plus mouse travel over length, then clamped: 0.5 + 50/200
// = 0.75, while 0.9 + 0.25 = 1.15 stops at 1.
TEST(ScheduledUpdates, DragMovesByMouseOverLengthWithinLimits) {
  struct {
    float anchor_value, delta, length, min, max, expect;
  } cases[] = {
      {0.5f, 50, 200, 0, 1, 0.75f},
      {0.5f, -50, 200, 0, 1, 0.25f},
      {0.9f, 50, 200, 0, 1, 1.0f},
      {0.1f, -50, 200, 0, 1, 0.0f},
      {0.5f, 200, 200, 0, 10, 1.5f},
  };
  for (auto& c : cases) {
    float target = c.anchor_value;
    Scheduled_Updates u;
    Drag_Anchor anchor{};
    // This call sets the starting point at mouse position 100; the next one measures its travel
    // from there.
    schedule_update_f32(&u, &anchor, {true, false, 100, c.length}, &target, false, c.min, c.max);
    schedule_update_f32(&u, &anchor, {true, true, 100 + c.delta, c.length}, &target, false, c.min,
                        c.max);
    EXPECT_EQ(target, c.anchor_value) << "a deferred update waits for the end of the frame";
    scheduled_updates_apply(&u);
    EXPECT_FLOAT_EQ(target, c.expect);
  }
}

TEST(ScheduledUpdates, ImmediateAndInactiveAndNoLength) {
  Scheduled_Updates u;
  Drag_Anchor anchor{};
  float target = 0;
  schedule_update_f32(&u, &anchor, {true, false, 0, 100}, &target, true, -10, 10);
  schedule_update_f32(&u, &anchor, {true, true, 50, 100}, &target, true, -10, 10);
  EXPECT_FLOAT_EQ(target, 0.5f);
  // Neither this inactive call nor the next, whose length of 0 cannot be divided by, may move the
  // target from 0.5.
  schedule_update_f32(&u, &anchor, {false, true, 90, 100}, &target, true, -10, 10);
  schedule_update_f32(&u, &anchor, {true, true, 90, 0}, &target, true, -10, 10);
  EXPECT_FLOAT_EQ(target, 0.5f);
  EXPECT_TRUE(u.f32.empty());
}

TEST(ScheduledUpdates, AppliedListByListInOrder) {
  Scheduled_Updates u;
  double d = 0;
  int64_t i = 0;
  bool b = false;
  // The queue keeps the address of the target, so the variable must outlive the apply call.
  schedule_update_f64(&u, &d, 1.0);
  schedule_update_f64(&u, &d, 2.0);
  schedule_update_int(&u, &i, 3);
  schedule_update_bool(&u, &b, true);
  scheduled_updates_apply(&u);
  EXPECT_EQ(d, 2.0) << "later entries win";
  EXPECT_EQ(i, 3);
  EXPECT_TRUE(b);
  EXPECT_TRUE(u.f64.empty() && u.integer.empty() && u.boolean.empty());
}

TEST(FixedList16, SeventeenthPushChangesNothing) {
  Fixed_List16 list{};
  for (int k = 0; k < 17; k++) {
    Fixed_List16_Entry e{};
    // Each entry carries its own index, so a 17th push that overwrote the last slot would show up
    // as 16 there.
    e.length = k;
    fixed_list16_push(&list, e);
  }
  EXPECT_EQ(list.count, 16);
  EXPECT_EQ(list.entries[15].length, 15);
}

struct Tz_Guard {
  std::string old;
  bool had;
  explicit Tz_Guard(const char* tz) {
    const char* o = getenv("TZ");
    had = o != nullptr;
    // Copied because the setenv below may invalidate the pointer getenv returned.
    if (had) old = o;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Tz_Guard() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

// POSIX zone strings count hours west of UTC as positive, so "JST-9" lies nine hours ahead.
TEST(LocalTime, ShiftsByTheZoneOffset) {
  const int64_t utc = 1700000000LL * 1000000000LL + 123;  // 2023-11-14 22:13:20 UTC
  struct {
    const char* tz;
    int64_t offset_s;
  } cases[] = {{"UTC0", 0}, {"JST-9", 9 * 3600}, {"EST5", -5 * 3600}};
  for (auto& c : cases) {
    Tz_Guard g(c.tz);
    EXPECT_EQ(time_local_ns_from_utc(utc), utc + c.offset_s * 1000000000LL) << c.tz;
  }
  Tz_Guard g("JST-9");
  int64_t now_local = time_now_local_ns();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t now_utc = (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
  // Subtracted as integers first, since a double cannot hold nanoseconds since 1970 exactly; five
  // seconds allow for the gap between the two clock readings.
  EXPECT_NEAR((double)(now_local - now_utc), 9.0 * 3600e9, 5e9);
}

TEST(LocalTime, OutOfRangeFallsBackToUtc) {
  Tz_Guard g("JST-9");
  // Only 1000 ns remain below the maximum, so adding nine hours would overflow; the input must
  // come back unchanged.
  int64_t near_max = INT64_MAX - 1000;
  EXPECT_EQ(time_local_ns_from_utc(near_max), near_max);
}

TEST(DocumentsFolder, IsTheUsersDocumentsPlusProgramName) {
  Platform_Folders f{};
  f.documents = "/home/u/Dokumente";
  EXPECT_EQ(app_get_user_documents_dir(f).value_or(""), "/home/u/Dokumente/tarno");
  f.documents.clear();
  EXPECT_FALSE(app_get_user_documents_dir(f).has_value());
}

}  // namespace
