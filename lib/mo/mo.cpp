/*
 * Parses a gettext catalogue into nested maps and looks messages up in them. `mo_read` settles the
 * byte order from the magic number, checks the tables against the file size, then walks originals
 * and translations in parallel, copying the strings out. The catalogue therefore does not refer to
 * the input bytes afterwards.
 */
#include "lib/mo/mo.h"

#include <cstring>

namespace {

constexpr uint32_t MO_MAGIC = 0x950412deu;
constexpr size_t MO_HEADER_SIZE = 28;
constexpr char MO_CONTEXT_SEPARATOR = '\x04';

struct Mo_Reader {
  const uint8_t* bytes;
  size_t size;
  bool big_endian;
};

// Does no bounds check: the caller must know that four bytes at `at` lie inside the file.
uint32_t _u32(const Mo_Reader& r, size_t at) {
  const uint8_t* p = r.bytes + at;
  if (r.big_endian) return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// The string described by the table entry at `entry` (length, offset). Its
// bytes and the NUL after them must lie inside the file.
bool _string(const Mo_Reader& r, size_t entry, std::string_view* out) {
  uint64_t length = _u32(r, entry), offset = _u32(r, entry + 4);
  // Both values come from 32 bits, so the 64-bit sum cannot wrap. Equality is refused too: in a
  // 100-byte file, offset 90 and length 10 would put the NUL at byte 100, one past the end.
  if (offset + length >= r.size || r.bytes[offset + length] != 0) return false;
  *out = std::string_view((const char*)r.bytes + offset, (size_t)length);
  return true;
}

bool _fail(Mo_Catalogue* out, std::string* error, std::string reason) {
  // Messages stored before the faulty entry are dropped here as well.
  out->contexts.clear();
  out->string_count = 0;
  if (error) *error = std::move(reason);
  return false;
}

}  // namespace

bool mo_read(const uint8_t* bytes, size_t size, Mo_Catalogue* out, std::string* error) {
  out->contexts.clear();
  out->string_count = 0;
  if (!bytes || size < MO_HEADER_SIZE) {
    return _fail(out, error, "shorter than an MO header (" + std::to_string(size) + " bytes)");
  }
  Mo_Reader r = {bytes, size, false};
  if (_u32(r, 0) != MO_MAGIC) {
    r.big_endian = true;
    if (_u32(r, 0) != MO_MAGIC) return _fail(out, error, "not an MO file (wrong magic number)");
  }
  uint32_t revision = _u32(r, 4);
  // Only the upper half, the major revision, decides; majors 0 and 1 are accepted with any minor.
  if (revision >> 16 > 1) return _fail(out, error, "unknown MO revision " + std::to_string(revision >> 16));
  // Held in 64 bits so that `count * 8` and the sums below cannot overflow.
  uint64_t count = _u32(r, 8), originals = _u32(r, 12), translations = _u32(r, 16);
  uint64_t hash_size = _u32(r, 20), hash_offset = _u32(r, 24);
  if (originals + count * 8 > size || translations + count * 8 > size) {
    return _fail(out, error, "string tables of " + std::to_string(count) + " entries run past the end (" +
                                 std::to_string(size) + " bytes)");
  }
  // The hash table is only checked for bounds; lookups use the maps instead.
  if (hash_size > 0 && hash_offset + hash_size * 4 > size) {
    return _fail(out, error, "hash table runs past the end");
  }
  for (uint64_t i = 0; i < count; i++) {
    std::string_view source, translation;
    if (!_string(r, (size_t)(originals + i * 8), &source) ||
        !_string(r, (size_t)(translations + i * 8), &translation)) {
      return _fail(out, error, "string " + std::to_string(i) + " lies outside the file or is not terminated");
    }
    std::string_view context;
    // The bytes "menu", 4, "Open" split into context "menu" and identifier "Open".
    size_t separator = source.find(MO_CONTEXT_SEPARATOR);
    if (separator != std::string_view::npos) {
      context = source.substr(0, separator);
      source.remove_prefix(separator + 1);
    }
    // A plural identifier follows the identifier after a NUL; lookups use the first.
    std::string_view id = source.substr(0, source.find('\0'));
    // An empty identifier that has a context is kept.
    if (id.empty() && context.empty()) continue;  // the header, not a message
    std::vector<std::string> forms;
    // Forms are separated by NULs inside the counted length: "file", NUL, "files" gives two forms.
    for (size_t at = 0;;) {
      size_t end = translation.find('\0', at);
      forms.emplace_back(translation.substr(at, end == std::string_view::npos ? end : end - at));
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    if (forms.front().empty()) continue;  // no translation: the identifier shows
    auto& messages = out->contexts[std::string(context)];
    // The first of duplicate entries wins, and a repeat is not counted.
    if (messages.emplace(std::string(id), std::move(forms)).second) out->string_count++;
  }
  if (out->string_count == 0) return _fail(out, error, "holds no translated messages");
  return true;
}

const std::vector<std::string>* mo_find(const Mo_Catalogue& catalogue, std::string_view context,
                                        std::string_view id) {
  auto c = catalogue.contexts.find(context);
  if (c == catalogue.contexts.end()) return nullptr;
  // The returned pointer refers into the catalogue and lasts only as long as that entry does.
  auto m = c->second.find(id);
  return m == c->second.end() ? nullptr : &m->second;
}
