#pragma once
// Edits of a track's own settings: its flags (shown or heard, solo, locked)
// and its name. The track headers, the track actions and the script commands
// all change them here; the caller stores the undo step.

#include <cstdint>
#include <string_view>

#include "src/dynamic/timeline/document.h"

// Bytes a track name holds.
constexpr int64_t TRACK_NAME_MAX = 64;

// Sets (`on`) or clears the `Media_Track_Flag` bits of `flag` on the track.
// Returns whether its flags changed; false for a track that does not resolve.
bool track_flag_set(Timeline_Document* doc, Track_Handle track, uint32_t flag, bool on);
// Flips the bits of `flag`; false for a track that does not resolve.
bool track_flag_toggle(Timeline_Document* doc, Track_Handle track, uint32_t flag);
// Stores `name`, cut to 64 bytes on a character boundary; an empty name
// clears it, so the header shows the default name again. Returns whether the
// stored name changed.
bool track_rename(Timeline_Document* doc, Track_Handle track, std::string_view name);
// The stored name (empty by default).
std::string_view track_name(const Track* track);
