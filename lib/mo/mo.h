#pragma once
// Reads GNU gettext MO files (message catalogues) from bytes.
//
// The bytes come from outside the reader's control, so every count and
// offset is checked against the data before it is used; a file with any
// fault is refused whole and nothing of it is kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Context ("" for messages without one) -> message identifier -> translated
// forms (the plural forms in order; one for a message without plurals).
struct Mo_Catalogue {
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> contexts;
  int64_t string_count;  // messages kept
};

// Parses `size` bytes of an MO file of either byte order into `out`
// (replaced). The header entry (empty identifier) and entries without a
// translation are not kept. Returns false with a one-line reason in `error`
// when the data is not a valid MO file or holds no messages; `out` is then
// left empty.
bool mo_read(const uint8_t* bytes, size_t size, Mo_Catalogue* out, std::string* error);

// The translated forms of `id` in `context`, or null when there are none.
const std::vector<std::string>* mo_find(const Mo_Catalogue& catalogue, std::string_view context,
                                        std::string_view id);
