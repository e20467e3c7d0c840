#pragma once
// Replacing the open project with the contents of a project file. Every check
// that can refuse the file (unreadable, too large, not CBOR, not a project,
// needs a newer reader, cannot be upgraded) runs before anything of the open
// project changes; after that the load always completes, and damaged records
// (handles outside their pool, repeated handles, broken link chains, enum
// values out of range) are dropped or repaired one by one.

#include <string>
#include <string_view>

#include "src/dynamic/project/file.h"

enum class Project_Load_Result : uint8_t {
  loaded,
  xml,               // imported by the XML timeline import
  xml_refused,       // the XML timeline import refused the file; nothing changed
  unreadable,
  undecodable,       // not CBOR, or not a project map
  version_corrupt,   // min_reader_version cannot be parsed
  reader_too_old,
  migration_failed,
};

// `from_autosave`: the file is an autosave; the project keeps the path of the
// project it was made from, and the next save must ask for a target.
Project_Load_Result project_load(Project_Files* files, const std::string& path, bool from_autosave);

// The same for bytes already read; `absolute` is the absolute form of `path`.
Project_Load_Result project_load_bytes(Project_Files* files, const std::string& path, const std::string& absolute,
                                       const uint8_t* data, size_t size, bool from_autosave);

// Memory the decoded tree of a `file_bytes`-byte project file may take.
// Project files need at most about 7 bytes of tree per byte (keyframe and
// clip records); a crafted file of one-byte items would need 24 or more, so
// it fails as out of memory instead of taking tens of GiB.
size_t project_decode_budget(size_t file_bytes);

// Hands each waiting proxy link of the last load to its media once the
// registry holds it.
void project_apply_pending_proxies(Project_Files* files);

// Gives every live clip the effects its type requires (without checkpoint).
void project_add_mandatory_effects(Project_State* state);

// "major.minor.patch" with decimal numbers; false for anything else.
bool version_parse(std::string_view text, int out[3]);
