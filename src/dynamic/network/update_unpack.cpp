/*
 * Reads a gzip-compressed tar front to back and creates its members below an open folder. Each
 * 512-byte header is checked and decoded; records that carry a long name, link or size are held
 * until the next real member and then dropped. The member's path is split into components, its
 * parent is opened one folder at a time from the root descriptor, and its data is copied out in
 * chunks. Data and padding must be consumed exactly, or the next header would be read from the
 * wrong place. On failure the members already made stay on disk, and the caller removes the
 * folder.
 */
#include "src/dynamic/network/update_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "src/dynamic/translate.h"

namespace {

// Limits the sum of the members' declared sizes, 16 GiB, since a small compressed file can expand
// enormously.
constexpr int64_t UNPACK_MAX_BYTES = 16ll << 30;
// Counts every header, including those that only describe the next member.
constexpr int64_t UNPACK_MAX_MEMBERS = 1 << 20;
// Keeps a declared size from deciding how much memory is allocated for such a record.
constexpr int64_t UNPACK_MAX_META = 1 << 20;  // long names and pax records

struct Reader {
  gzFile gz;
  // All or nothing: an early end of the data fails like a read error, so a truncated archive is
  // never taken as complete. Chunks stop at 1 GiB because gzread returns the count as an int.
  bool read(void* out, size_t n) {
    auto* p = (char*)out;
    while (n > 0) {
      unsigned chunk = (unsigned)std::min<size_t>(n, 1u << 30);
      int got = gzread(gz, p, chunk);
      if (got <= 0) return false;
      p += got;
      n -= (size_t)got;
    }
    return true;
  }
  // Reads and discards, as the stream only moves forward; zero bytes succeed at once.
  bool skip(int64_t n) {
    char buffer[4096];
    while (n > 0) {
      size_t chunk = (size_t)std::min<int64_t>(n, sizeof buffer);
      if (!read(buffer, chunk)) return false;
      n -= (int64_t)chunk;
    }
    return true;
  }
};

// Bytes from the end of the data to the next 512-byte block: 1000 gives 512 - 488 = 24. The outer
// remainder turns the 512 of an exact multiple into 0.
int64_t _pad(int64_t size) { return (512 - size % 512) % 512; }

// Decodes a header number in either of two forms. With the top bit of the first byte set, the rest
// is a big-endian binary number; otherwise it is octal text, where "0000755" gives 493 and a blank
// field gives 0. Stray characters and values beyond 63 bits fail.
bool _octal(const char* field, size_t width, int64_t* out) {
  if ((unsigned char)field[0] & 0x80) {  // base-256
    int64_t v = field[0] & 0x7f;
    for (size_t i = 1; i < width; i++) {
      // Tested before the shift, so that shifting by 8 and adding a byte still fits.
      if (v > (INT64_MAX >> 8)) return false;
      v = (v << 8) | (unsigned char)field[i];
    }
    *out = v;
    return true;
  }
  int64_t v = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') i++;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; i++) {
    if (v > (INT64_MAX >> 3)) return false;
    v = v * 8 + (field[i] - '0');
    any = true;
  }
  // Only spaces and NULs may follow the digits.
  for (; i < width; i++)
    if (field[i] != ' ' && field[i] != '\0') return false;
  *out = any ? v : 0;
  return true;
}

// A field filled to its full width has no terminator, so the length must be bounded by the width.
std::string _field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool _checksum_ok(const unsigned char* h) {
  int64_t stored;
  if (!_octal((const char*)h + 148, 8, &stored)) return false;
  int64_t sum = 0;
  // The checksum's own eight bytes count as spaces, because the sum is defined over the header
  // with that field blank. The other bytes are added as unsigned values.
  for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored;
}

// The member's path split into components; false for an absolute path or
// one that climbs with "..".
bool _components(const std::string& name, std::vector<std::string>* out) {
  // A NUL would cut the name short in the system calls, so the path created would differ from the
  // path checked.
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    // Empty parts and "." vanish: "./a//b/" gives "a" and "b", and "./" gives no parts at all,
    // which the caller takes as the root.
    if (!part.empty() && part != ".") out->push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A link's target must be relative and, read from the link's own folder,
// stay inside the root.
bool _link_stays_inside(const std::vector<std::string>& member, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  // The depth is the number of folders above the link. For "a/b/link" it starts at 2, so "../../x"
  // goes 1, 0, 1 and passes, while "../../../x" reaches -1 and fails. It is tested at each step,
  // so a target that climbs out and comes back is refused too.
  int64_t depth = (int64_t)member.size() - 1;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      depth++;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Opens the folder that holds the member, making missing folders, never
// through a link. -1 when that is not possible.
int _open_parent(int root_fd, const std::vector<std::string>& parts) {
  // The loop closes each folder as it steps down, so it starts from a duplicate to leave the
  // caller's root open. The caller owns the descriptor returned, even for a member directly in the
  // root.
  int fd = dup(root_fd);
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); i++) {
    int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && mkdirat(fd, parts[i].c_str(), 0755) == 0)
      next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// Each record is "length key=value" and a newline, where the length counts the whole record, its
// own digits included. In "17 path=lib/a.so" plus newline, the space is at 2 and the record text
// is 17 - 2 - 1 = 14 bytes. Other keys are skipped; a malformed record ends the parsing but keeps
// what was already applied.
void _pax_apply(std::string_view records, std::string* path, std::string* link, int64_t* size, bool* has_size) {
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos) return;
    int64_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return;
      length = length * 10 + (c - '0');
      // Stopping as soon as the length exceeds the remaining text also keeps the multiplication
      // from overflowing.
      if (length > (int64_t)records.size()) return;
    }
    // A length that ends at or before the space would make the subtraction below wrap or leave no
    // record.
    if (length <= (int64_t)space + 1) return;
    std::string_view record = records.substr(space + 1, (size_t)length - space - 1);
    records.remove_prefix((size_t)length);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") *path = value;
    else if (key == "linkpath") *link = value;
    else if (key == "size") {
      int64_t v = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || v > INT64_MAX / 10 - 9) return;
        v = v * 10 + (c - '0');
      }
      *size = v;
      *has_size = true;
    }
  }
}

}  // namespace

bool update_unpack_tar_gz(int fd, int root_fd, std::string* error) {
  // gzclose closes the descriptor it was given; the duplicate keeps the caller's open. Both share
  // one file offset.
  int own = dup(fd);
  if (own < 0) {
    *error = tr("the archive of the update does not open");
    return false;
  }
  gzFile gz = gzdopen(own, "rb");
  if (!gz) {
    close(own);
    *error = tr("the archive of the update does not open");
    return false;
  }
  // Must come before the first read, when zlib allocates its buffers.
  gzbuffer(gz, 1 << 17);
  Reader r = {gz};
  // Once the stream is open, every failing return goes through here so that it is closed.
  auto fail = [&](const std::string& message) {
    gzclose(gz);
    *error = message;
    return false;
  };
  auto unsafe = [&](const std::string& name) { return fail(tr_format("the archive of the update holds an unsafe entry: %s", name)); };

  // These outlive one turn of the loop: a describing header fills them and the next member uses
  // them.
  std::string long_name, long_link, pax_path, pax_link;
  int64_t pax_size = 0;
  bool pax_has_size = false;
  int64_t total = 0, members = 0;
  std::vector<char> data(1 << 16);
  while (true) {
    unsigned char h[512];
    if (!r.read(h, sizeof h)) return fail(tr("the archive of the update does not open"));
    bool zero = true;
    for (unsigned char b : h) zero = zero && b == 0;
    // The first all-zero block ends the archive and nothing after it is read. Data that stops
    // without such a block fails at the read above.
    if (zero) break;
    if (!_checksum_ok(h) || ++members > UNPACK_MAX_MEMBERS) return fail(tr("the archive of the update does not open"));
    const char* hc = (const char*)h;
    int64_t size = 0, mode = 0;
    if (!_octal(hc + 124, 12, &size) || !_octal(hc + 100, 8, &mode) || size < 0)
      return fail(tr("the archive of the update does not open"));
    char type = hc[156];
    std::string name = _field_text(hc, 100);
    // In a ustar header a long path is split, with its leading folders in the second field. An
    // empty prefix must be left out, or the joined name would start with "/" and be refused.
    if (std::memcmp(hc + 257, "ustar", 5) == 0 && hc[345]) name = _field_text(hc + 345, 155) + "/" + name;
    std::string link = _field_text(hc + 157, 100);

    // Records that describe the next member.
    if (type == 'L' || type == 'K' || type == 'x') {
      if (size > UNPACK_MAX_META) return fail(tr("the archive of the update does not open"));
      std::string meta((size_t)size, '\0');
      if (!r.read(meta.data(), meta.size()) || !r.skip(_pad(size)))
        return fail(tr("the archive of the update does not open"));
      // The text stops at the first NUL, which drops the terminator stored with the name.
      if (type == 'L') long_name = std::string(meta.c_str());
      else if (type == 'K') long_link = std::string(meta.c_str());
      else _pax_apply(meta, &pax_path, &pax_link, &pax_size, &pax_has_size);
      continue;
    }
    // Records for the whole archive are passed over, and none of their values is used.
    if (type == 'g') {
      if (!r.skip(size + _pad(size))) return fail(tr("the archive of the update does not open"));
      continue;
    }
    // The later assignment wins: a pax value over a long-name record, and that over the header's
    // own field.
    if (!long_name.empty()) name = long_name;
    if (!pax_path.empty()) name = pax_path;
    if (!long_link.empty()) link = long_link;
    if (!pax_link.empty()) link = pax_link;
    // The flag is needed because 0 is a valid size.
    if (pax_has_size) size = pax_size;
    // Cleared so that the values describe one member and do not leak into the one after.
    long_name.clear(), long_link.clear(), pax_path.clear(), pax_link.clear();
    pax_has_size = false;

    std::vector<std::string> parts;
    if (!_components(name, &parts)) return unsafe(name);
    bool is_dir = type == '5';
    if (parts.empty()) {
      // The install folder itself ("./").
      if (!is_dir) return unsafe(name);
      continue;
    }
    // Plain files ('0', NUL and '7'), folders ('5') and symbolic links ('2') pass; hard links,
    // devices and pipes are refused.
    if (type != '0' && type != '\0' && type != '7' && !is_dir && type != '2') return unsafe(name);
    if (type == '2' && !_link_stays_inside(parts, link)) return unsafe(name);
    total += size;
    if (total > UNPACK_MAX_BYTES) return fail(tr("the archive of the update does not open"));

    int parent = _open_parent(root_fd, parts);
    if (parent < 0) return unsafe(name);
    const char* leaf = parts.back().c_str();
    bool ok = true;
    if (is_dir) {
      struct stat st;
      // The folder may already be there, for instance made by _open_parent for an earlier member.
      // A link or a file of that name is not accepted in its place.
      ok = mkdirat(parent, leaf, 0755) == 0 ||
           (errno == EEXIST && fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
      ok = ok && r.skip(size + _pad(size));
    } else if (type == '2') {
      ok = symlinkat(link.c_str(), parent, leaf) == 0 && r.skip(size + _pad(size));
    } else {
      // Write access for group and others and the set-id bits are dropped, and the owner can
      // always read and write: 0777 becomes 0755 and 0444 becomes 0644. O_EXCL makes a second file
      // member of the same name fail.
      int out = openat(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)((mode & 0755) | 0600));
      ok = out >= 0;
      int64_t left = size;
      while (ok && left > 0) {
        size_t chunk = (size_t)std::min<int64_t>(left, (int64_t)data.size());
        ok = r.read(data.data(), chunk);
        // write may take only part of the chunk or be interrupted, so it goes on from what was
        // written.
        for (size_t done = 0; ok && done < chunk;) {
          ssize_t w = write(out, data.data() + done, chunk - done);
          if (w < 0 && errno == EINTR) continue;
          ok = w > 0;
          if (ok) done += (size_t)w;
        }
        left -= (int64_t)chunk;
      }
      // close can report a write error that came late, so it decides the result too.
      if (out >= 0 && close(out) != 0) ok = false;
      ok = ok && r.skip(_pad(size));
    }
    close(parent);
    if (!ok) return errno == EEXIST || errno == ELOOP || errno == ENOTDIR ? unsafe(name)
                                                                           : fail(tr("the archive of the update does not unpack"));
  }
  gzclose(gz);
  return true;
}
