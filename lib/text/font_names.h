#pragma once
// Names of the faces of a font file (TrueType, OpenType or a collection), as
// the font pickers and the project's font look-ups show them. Only the
// file's table directory and name table are read, so a scan of every
// installed font stays cheap.

#include <string>
#include <vector>

// One name per face of the file, in face order: the face's full name, or
// its family name when it has no full name; an empty name for a face that
// has neither. Empty for a file that cannot be read or is no font.
std::vector<std::string> font_file_face_names(const std::string& path);
