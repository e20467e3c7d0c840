/*
 * Gets face names through HarfBuzz by two routes that meet in _name. The path route picks the
 * header, the table directory and the name table out of the file with pread, then gives HarfBuzz a
 * face made of that one table. The memory route wraps bytes the caller already holds. On the path
 * route a failure comes out as an empty string or list.
 */
#include "lib/text/font_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <hb-ot.h>
#include <hb.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// Collections name at most this many faces; the name table is never larger.
constexpr uint32_t FACES_MAX = 256;
constexpr uint32_t NAME_TABLE_MAX = uint32_t(1) << 20;

uint32_t _be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t _be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Whether a range lies inside the file. Ranges a header names are checked
// before anything is allocated for them, so a hostile header costs nothing.
bool _in_file(uint64_t file_size, uint64_t offset, uint64_t size) {
  // Subtracting keeps a huge offset plus size from wrapping past the test, and the first half
  // keeps the subtraction from wrapping. In a 100-byte file, offset 90 with size 20 fails because
  // 20 > 10.
  return offset <= file_size && size <= file_size - offset;
}

bool _read_at(int fd, uint64_t offset, void* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked, so the loop resumes at done; 0 means the file ended
    // early and counts as failure.
    ssize_t n = ::pread(fd, (uint8_t*)out + done, size - done, (off_t)(offset + done));
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// The face's name table, read from the table directory at `offset`.
std::string _name_table(int fd, uint64_t file_size, uint64_t offset) {
  uint8_t head[12];
  if (!_in_file(file_size, offset, sizeof head) || !_read_at(fd, offset, head, sizeof head)) return {};
  uint16_t tables = _be16(head + 4);
  if (!_in_file(file_size, offset + 12, (uint64_t)tables * 16)) return {};
  std::string records((size_t)tables * 16, '\0');
  if (!_read_at(fd, offset + 12, records.data(), records.size())) return {};
  for (uint16_t i = 0; i < tables; i++) {
    const uint8_t* r = (const uint8_t*)records.data() + (size_t)i * 16;
    if (std::memcmp(r, "name", 4) != 0) continue;
    // The record's offset counts from the start of the file, even inside a collection, so the
    // face's own offset is not added.
    uint32_t at = _be32(r + 8), length = _be32(r + 12);
    if (length == 0 || length > NAME_TABLE_MAX || !_in_file(file_size, at, length)) return {};
    std::string table(length, '\0');
    if (!_read_at(fd, at, table.data(), table.size())) return {};
    return table;
  }
  return {};
}

// A face that holds only the name table, which is all a name look-up reads.
hb_blob_t* _reference_table(hb_face_t*, hb_tag_t tag, void* user) {
  if (tag != HB_TAG('n', 'a', 'm', 'e')) return nullptr;
  // HarfBuzz releases the blob this callback returns, so it gets a reference of its own.
  return hb_blob_reference((hb_blob_t*)user);
}

std::string _name(hb_face_t* face, hb_ot_name_id_t id) {
  // English first, then whatever language the face has
  for (hb_language_t language : {hb_language_from_string("en", -1), HB_LANGUAGE_INVALID}) {
    unsigned length = hb_ot_name_get_utf8(face, id, language, nullptr, nullptr);
    if (length == 0) continue;
    std::string text(length + 1, '\0');
    // Goes in as the buffer's capacity, terminator included, and comes back as the bytes written
    // without it, so the resize drops the trailing zero.
    unsigned size = length + 1;
    hb_ot_name_get_utf8(face, id, language, &size, text.data());
    text.resize(size);
    return text;
  }
  return {};
}

std::string _face_name(int fd, uint64_t file_size, uint64_t offset) {
  std::string table = _name_table(fd, file_size, offset);
  if (table.empty()) return {};
  // The blob points into table without a copy, so face and blob must be destroyed while table is
  // still alive.
  hb_blob_t* blob = hb_blob_create(table.data(), (unsigned)table.size(), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create_for_tables(_reference_table, blob, nullptr);
  std::string name = _name(face, HB_OT_NAME_ID_FULL_NAME);
  if (name.empty()) name = _name(face, HB_OT_NAME_ID_FONT_FAMILY);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return name;
}

}  // namespace

bool font_name(const uint8_t* data, size_t size, int32_t collection_index, uint16_t name_id,
               std::string* out) {
  out->clear();
  if (!data || size == 0 || collection_index < 0) return false;
  hb_blob_t* blob = hb_blob_create((const char*)data, (unsigned)size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, (unsigned)collection_index);
  *out = _name(face, (hb_ot_name_id_t)name_id);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return !out->empty();
}

std::vector<std::string> font_file_face_names(const std::string& path) {
  std::vector<std::string> names;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat st;
  uint8_t head[12];
  if (::fstat(fd, &st) == 0 && _read_at(fd, 0, head, sizeof head)) {
    uint64_t file_size = (uint64_t)st.st_size;
    std::vector<uint64_t> offsets = {0};
    if (std::memcmp(head, "ttcf", 4) == 0) {
      uint32_t count = _be32(head + 8);
      if (count > FACES_MAX) count = FACES_MAX;
      // An offset list running past the file leaves a count of 0; the empty read then succeeds and
      // the result has no names.
      if (!_in_file(file_size, 12, (uint64_t)count * 4)) count = 0;
      std::string table((size_t)count * 4, '\0');
      offsets.clear();
      if (_read_at(fd, 12, table.data(), table.size())) {
        for (uint32_t i = 0; i < count; i++) offsets.push_back(_be32((const uint8_t*)table.data() + i * 4));
      }
    }
    // A face without a name still adds an empty string, which keeps list index and face index
    // equal.
    for (uint64_t offset : offsets) names.push_back(_face_name(fd, file_size, offset));
  }
  ::close(fd);
  return names;
}
