#pragma once
// Small facilities shared by many modules of the core.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/folders.h"
#include "lib/platform/futex.h"
#include "lib/text/utf8.h"

// The release this build is: the log's build line, the "app_version" that
// project files record, and the script server's app.info.
constexpr const char* APP_VERSION = "0.5.2";
// Seven hexadecimal digits of the commit the build was made from, fixed when
// the build is configured ("0000000" outside a repository).
extern const char* const APP_BUILD_ID;

// 64-bit time arithmetic on values that come from files and scripts: a
// damaged value must give a wrong number, never undefined behaviour.
inline int64_t i64_add_saturating(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t i64_sub_saturating(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
// Truncation toward zero that is defined for any double: NaN gives 0, values
// beyond the range give its ends.
inline int64_t i64_from_double(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return (int64_t)v;
}

constexpr int64_t TEXT_BUFFER_CAPACITY = 65536;
constexpr int64_t TEXT_BUFFER_MAX_LENGTH = TEXT_BUFFER_CAPACITY - 1;

// Fixed text storage: every byte past `length` is zero.
struct Text_Buffer {
  uint8_t data[TEXT_BUFFER_CAPACITY];
  int64_t length;
};

// Stores at most 65,535 bytes of `bytes`, cut on a character boundary.
void text_buffer_set(Text_Buffer* buffer, const uint8_t* bytes, int64_t count);

// Values changed by drags while the interface is built are written only after
// it is built, so nothing drawn in one frame sees a value change halfway.
template <typename T>
struct Scheduled_Update {
  T* target;
  T value;
};

struct Scheduled_Updates {
  std::vector<Scheduled_Update<float>> f32;
  std::vector<Scheduled_Update<double>> f64;
  std::vector<Scheduled_Update<int64_t>> integer;
  std::vector<Scheduled_Update<bool>> boolean;
};

void schedule_update_f64(Scheduled_Updates* u, double* target, double value);
void schedule_update_int(Scheduled_Updates* u, int64_t* target, int64_t value);
void schedule_update_bool(Scheduled_Updates* u, bool* target, bool value);
// Writes every value, list by list (f32, f64, integer, bool) in entry order,
// and empties the lists.
void scheduled_updates_apply(Scheduled_Updates* u);

// Where a drag on a widget has moved its value: a drag across the whole
// `drag_length` changes it by 1.0; the minimum is applied, then the maximum.
struct Drag_Anchor {
  float mouse;
  float value;
};
float drag_value(Drag_Anchor anchor, float mouse, float drag_length, float min, float max);

// One step of a drag on an f32 target: starts the drag (anchors it) in the
// frame the widget became active, then moves the value while it stays active.
// With `immediate` the target changes now, otherwise at the end of the frame.
struct Drag_Step {
  bool active;           // the widget is the active one this frame
  bool was_active;       // ...and was in the previous frame
  float mouse;           // mouse position along the drag axis
  float drag_length;     // 0 when no block gives a length
};
void schedule_update_f32(Scheduled_Updates* u, Drag_Anchor* anchor, Drag_Step step,
                         float* target, bool immediate, float min, float max);

struct Fixed_List16_Entry {
  int64_t length;
  char text[32];
};
struct Fixed_List16 {
  Fixed_List16_Entry entries[16];
  int64_t count;
};
// Appends a copy of `entry`; a full list stays as it is.
void fixed_list16_push(Fixed_List16* list, const Fixed_List16_Entry& entry);

// The local wall-clock time as nanoseconds counted as if it were UTC, so that
// formatting it as UTC prints the local time (autosave and recording names).
// Falls back to UTC when the local time cannot be had.
int64_t time_now_local_ns();
// The same conversion for a given UTC instant (tests, and file names of a
// moment that is not now).
int64_t time_local_ns_from_utc(int64_t utc_ns);

// The program's folder inside the user's documents folder.
std::optional<std::string> app_get_user_documents_dir(const Platform_Folders& folders);

// Seconds on the monotonic clock, for the durations the log reports.
inline double monotonic_seconds() { return (double)clock_monotonic_ns() * 1e-9; }

// Slash-separated paths. The last component: the whole path when it has no "/".
std::string_view path_name(std::string_view path);
// The text before the last "/": "/" when that is the first character, empty
// when there is none.
std::string path_folder(std::string_view path);
// `name` inside `folder`; just `name` when the folder is empty.
std::string path_join(std::string_view folder, std::string_view name);
// Every "%" doubled, for file names that become printf-style patterns.
std::string path_escape_percent(std::string_view text);

// A byte count in the largest binary unit it fills, one decimal ("1.5 MiB").
std::string byte_size_text(int64_t bytes);
