#pragma once
// Names of the faces of a font file (TrueType, OpenType or a collection), as
// the font pickers and the project's font look-ups show them. Only the
// file's table directory and name table are read, so a scan of every
// installed font stays cheap.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One name per face of the file, in face order: the face's full name, or
// its family name when it has no full name; an empty name for a face that
// has neither. Empty for a file that cannot be read or is no font.
std::vector<std::string> font_file_face_names(const std::string& path);

// One name record of face `collection_index` of file bytes held in memory,
// as UTF-8: English first, then whatever language the face has. Callers ask
// for name id 4 (full name) and fall back to 1 (family name). False, with
// `out` empty, when the face has no such name or the bytes hold no face.
bool font_name(const uint8_t* data, size_t size, int32_t collection_index, uint16_t name_id,
               std::string* out);
