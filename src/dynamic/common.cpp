/*
 * Stores bounded text, collects value changes for a later write, and converts times, paths and
 * byte counts. The scheduling functions append a target pointer and a value to one of four lists,
 * and scheduled_updates_apply later writes them, so a target must stay alive until then. The other
 * functions work from their arguments and keep nothing between calls.
 */
#include "src/dynamic/common.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#ifndef TARNO_BUILD_ID
#define TARNO_BUILD_ID "0000000"
#endif

const char* const APP_BUILD_ID = TARNO_BUILD_ID;

namespace {

template <typename T>
void _apply(std::vector<Scheduled_Update<T>>& list) {
  // When one list holds the same target twice, the later entry wins.
  for (auto& e : list) *e.target = e.value;
  list.clear();
}

}  // namespace

void text_buffer_set(Text_Buffer* buffer, const uint8_t* bytes, int64_t count) {
  int64_t n = utf8_cut_length(bytes, count < 0 ? 0 : count, TEXT_BUFFER_MAX_LENGTH);
  int64_t old = buffer->length;
  // Going from 10 bytes to 4 zeroes bytes 4 to 9, which keeps the tail rule; an old length beyond
  // the capacity is not used as a range.
  if (old > n && old <= TEXT_BUFFER_CAPACITY) std::memset(buffer->data + n, 0, (size_t)(old - n));
  if (n > 0) std::memmove(buffer->data, bytes, (size_t)n);
  buffer->length = n;
}

void schedule_update_f64(Scheduled_Updates* u, double* target, double value) {
  u->f64.push_back({target, value});
}
void schedule_update_int(Scheduled_Updates* u, int64_t* target, int64_t value) {
  u->integer.push_back({target, value});
}
void schedule_update_bool(Scheduled_Updates* u, bool* target, bool value) {
  u->boolean.push_back({target, value});
}

void scheduled_updates_apply(Scheduled_Updates* u) {
  _apply(u->f32);
  _apply(u->f64);
  _apply(u->integer);
  _apply(u->boolean);
}

float drag_value(Drag_Anchor anchor, float mouse, float drag_length, float min, float max) {
  // From a value of 0.5, moving 50 along a length of 200 gives 0.75.
  float v = anchor.value + (mouse - anchor.mouse) / drag_length;
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

void schedule_update_f32(Scheduled_Updates* u, Drag_Anchor* anchor, Drag_Step step,
                         float* target, bool immediate, float min, float max) {
  // Later frames measure from this anchor and not from the last value, so clamping at an end loses
  // no mouse movement.
  if (step.active && !step.was_active) *anchor = {step.mouse, *target};
  if (!step.active || step.drag_length <= 0) return;
  float v = drag_value(*anchor, step.mouse, step.drag_length, min, max);
  if (immediate) *target = v;
  else u->f32.push_back({target, v});
}

void fixed_list16_push(Fixed_List16* list, const Fixed_List16_Entry& entry) {
  if (list->count < 0 || list->count >= 16) return;
  list->entries[list->count++] = entry;
}

int64_t time_local_ns_from_utc(int64_t utc_ns) {
  int64_t seconds = utc_ns / 1000000000;
  // Division truncates toward zero: -1 ns gives second 0, and the step down gives -1, the second
  // that contains it.
  if (utc_ns % 1000000000 < 0) seconds--;
  time_t t = (time_t)seconds;
  tm local{};
  if (!localtime_r(&t, &local)) return utc_ns;
  int64_t shift;
  if (__builtin_mul_overflow((int64_t)local.tm_gmtoff, (int64_t)1000000000, &shift)) return utc_ns;
  int64_t shifted;
  if (__builtin_add_overflow(utc_ns, shift, &shifted)) return utc_ns;
  return shifted;
}

int64_t time_now_local_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return time_local_ns_from_utc((int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec);
}

std::optional<std::string> app_get_user_documents_dir(const Platform_Folders& folders) {
  if (folders.documents.empty()) return std::nullopt;
  return folders.documents + "/tarno";
}

std::string_view path_name(std::string_view path) {
  size_t slash = path.rfind('/');
  // The result points into the caller's text, and a path ending in "/" gives an empty name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string path_folder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string path_join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string path_escape_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string byte_size_text(int64_t bytes) {
  static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = (double)bytes;
  int unit = 0;
  // 1536 is divided once and prints "1.5 KiB". The limit of 6 is the last index of UNITS; negative
  // counts stay in B.
  while (v >= 1024 && unit < 6) {
    v /= 1024;
    unit++;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, UNITS[unit]);
  return text;
}
