#pragma once
// Shared by the update service's files; not for the rest of the program.

#include <string>

#include "src/dynamic/network/update.h"

// The common end of a check or a download: logs and keeps a non-empty
// message, stores the status, wakes the frame loop.
void update_finish(Update_Info* info, Update_Status status, const std::string& message);

// The running program's path (the setup's, else /proc/self/exe); empty when
// unknown.
std::string update_exe_path(const Update_Setup& setup);
std::string update_parent(const std::string& path);
std::string update_base_name(const std::string& path);

// A name the manifest gives the archive: one plain file name.
bool update_file_name_ok(const std::string& name);

// SHA-256 of what `fd` holds from its start, and its size; false on a read error.
bool update_hash_fd(int fd, std::string* hex, int64_t* size);

// Removes a whole tree without following links; true when nothing is left.
bool update_remove_tree(const std::string& path);
