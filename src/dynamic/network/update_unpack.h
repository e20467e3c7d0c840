#pragma once
// Unpacking a release archive (.tar.gz) into a folder, in-process. Only plain
// files, folders and links that stay inside are taken; every member is
// created with O_EXCL under folders opened without following links, so no
// member can write outside the folder or through a link.

#include <string>

// Unpacks the gzip-compressed tar read from `fd` (from its current offset)
// into the folder `root_fd`. False with `error` naming the reason.
bool update_unpack_tar_gz(int fd, int root_fd, std::string* error);
