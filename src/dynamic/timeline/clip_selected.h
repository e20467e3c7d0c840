#pragma once
// The clip pool's liveness and the selection's test by handle, inline and
// without reading the clip's record: for loops over many clips that need
// nothing else of them (the timeline's bands of narrow clips).

#include "src/dynamic/timeline/document.h"

inline bool clip_handle_is_live(const Timeline_Document* doc, Clip_Handle handle) {
  return fixed_slot_map_get(&doc->clips, handle) != nullptr;
}

inline bool clip_handle_is_selected(const Timeline_Document* doc, Clip_Handle handle) {
  uint32_t i = handle_index(handle);
  const Clip_Selection& s = doc->clip_selection;
  return (s.bits[i >> 6] >> (i & 63) & 1) != 0 &&
         s.generation[i] == Lf_Handle_Traits<Clip_Handle>::generation(handle);
}
