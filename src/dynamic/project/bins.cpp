/*
 * Edits the flat array of media bins in the project document and the bin ids stored on media
 * entries. Lookups are linear scans by id, and the tree exists only as parent ids, so moving or
 * removing a bin rewrites ids and no pointers. Changes here raise `media_list_revision`, while a
 * lookup or a refused edit leaves it alone.
 */
#include "src/dynamic/project/bins.h"

#include <cstring>

#include "lib/text/utf8.h"

Media_Bin* bin_find(Project_Document* d, Bin_ID id, int64_t* index) {
  for (int64_t i = 0; i < d->bin_count; i++) {
    if (d->bins[i].id != id) continue;
    if (index) *index = i;
    return &d->bins[i];
  }
  return nullptr;
}

const Media_Bin* bin_find(const Project_Document* d, Bin_ID id) {
  return bin_find(const_cast<Project_Document*>(d), id);
}

Bin_ID bin_create(Project_Document* d, Bin_ID parent, std::string_view name) {
  if (d->bin_count >= BINS_MAX || d->next_bin_id == INT32_MAX) return 0;
  Media_Bin bin = {};
  bin.id = ++d->next_bin_id;
  bin.parent = parent;
  bin.name_length = utf8_cut_length((const uint8_t*)name.data(), (int64_t)name.size(), BIN_NAME_MAX);
  std::memcpy(bin.name, name.data(), (size_t)bin.name_length);
  d->bins[d->bin_count++] = bin;
  d->media_list_revision++;
  return bin.id;
}

bool bin_move_allowed(const Project_Document* d, Bin_ID bin, Bin_ID to) {
  if (bin == to) return false;
  // Walks up from the target: with 3 inside 2 inside 1, moving 1 into 3 meets parent 1 at bin 2
  // and is refused.
  Bin_ID at = to;
  for (int64_t step = 0; step < BINS_MAX && at != 0; step++) {
    const Media_Bin* b = bin_find(d, at);
    if (!b) return true;
    if (b->parent == bin) return false;
    at = b->parent;
  }
  return true;
}

int64_t media_move_to_bin(Project_Document* d, Asset_Hash media, Bin_ID to) {
  int64_t moved = 0;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].hash != media) continue;
    d->active_media[i].bin = to;
    moved++;
  }
  if (moved > 0) d->media_list_revision++;
  return moved;
}

bool bin_dissolve(Project_Document* d, Bin_ID id) {
  int64_t at = 0;
  Media_Bin* bin = bin_find(d, id, &at);
  if (!bin) return false;
  Bin_ID parent = bin->parent;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].bin == id) d->active_media[i].bin = parent;
  }
  for (int64_t i = 0; i < d->bin_count; i++) {
    if (d->bins[i].parent == id) d->bins[i].parent = parent;
  }
  // Closes the gap: with 5 bins and `at` 1, three move down, so pointers and indices to later bins
  // go stale.
  std::memmove(&d->bins[at], &d->bins[at + 1], (size_t)(d->bin_count - at - 1) * sizeof(Media_Bin));
  d->bin_count--;
  d->media_list_revision++;
  return true;
}
