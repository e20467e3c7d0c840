#pragma once
// Media bins of the project document: the edits the media panel's actions
// and the script commands share. None of them stores an undo step; the
// caller does, once the edit is complete.

#include <cstdint>
#include <string_view>

#include "src/dynamic/project/document.h"

// The bin with this id, or null (0 is the root and never a bin).
Media_Bin* bin_find(Project_Document* d, Bin_ID id, int64_t* index = nullptr);
const Media_Bin* bin_find(const Project_Document* d, Bin_ID id);

// Appends a bin under `parent` with `name` cut to BIN_NAME_MAX bytes on a
// character boundary; the id is the document's counter plus one. 0 when
// BINS_MAX bins exist or the ids are spent.
Bin_ID bin_create(Project_Document* d, Bin_ID parent, std::string_view name);

// Whether `bin` may become a child of `to`: not into itself nor into one of
// its own bins. A parent chain broken by a missing bin ends the walk; a
// chain longer than BINS_MAX (a loop in a damaged file) allows the move.
bool bin_move_allowed(const Project_Document* d, Bin_ID bin, Bin_ID to);

// Puts every project media entry of `media` into bin `to`; the number moved.
int64_t media_move_to_bin(Project_Document* d, Asset_Hash media, Bin_ID to);

// Removes a bin; its media and bins move to its parent. False when there is
// no such bin.
bool bin_dissolve(Project_Document* d, Bin_ID id);
