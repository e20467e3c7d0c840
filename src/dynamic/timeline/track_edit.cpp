/*
 * Changes a track's flag bits and name in place and tells the caller whether anything was altered.
 */
#include "src/dynamic/timeline/track_edit.h"

#include <cstring>

#include "lib/text/utf8.h"
#include "src/dynamic/timeline/clip.h"

bool track_flag_set(Timeline_Document* doc, Track_Handle track, uint32_t flag, bool on) {
  Track* t = track_get(doc, track);
  if (!t) return false;
  uint32_t flags = on ? t->flags | flag : t->flags & ~flag;
  if (flags == t->flags) return false;
  t->flags = flags;
  return true;
}

bool track_flag_toggle(Timeline_Document* doc, Track_Handle track, uint32_t flag) {
  Track* t = track_get(doc, track);
  if (!t || flag == 0) return false;
  t->flags ^= flag;
  return true;
}

bool track_rename(Timeline_Document* doc, Track_Handle track, std::string_view name) {
  Track* t = track_get(doc, track);
  if (!t) return false;
  int64_t length = utf8_cut_length((const uint8_t*)name.data(), (int64_t)name.size(), TRACK_NAME_MAX);
  // Compares after the cut, so a long name that differs only past the limit is no change.
  if (track_name(t) == name.substr(0, (size_t)length)) return false;
  // Zeroing the whole field removes the tail of a longer old name.
  std::memset(t->name, 0, sizeof t->name);
  std::memcpy(t->name, name.data(), (size_t)length);
  return true;
}

std::string_view track_name(const Track* track) {
  // A name that fills the field has no terminator, hence the bounded length.
  return std::string_view(track->name, strnlen(track->name, sizeof track->name));
}
