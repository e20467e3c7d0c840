/*
 * Builds a gzip-compressed tar archive in memory. Each member becomes a 512-byte header and its
 * padded content, two zero blocks end the archive, and zlib compresses the whole in one call.
 */
#pragma once
// Small .tar.gz archives made in memory for tests and benchmarks, with any
// member kind, hostile ones included.

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct Tar_Member {
  std::string name;
  char type = '0';
  std::string content;
  std::string link;
  int mode = 0644;
};

inline std::string tar_gz_make(const std::vector<Tar_Member>& members, int level = 6) {
  std::string tar;
  for (const Tar_Member& m : members) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", m.name.c_str());
    std::snprintf(h + 100, 8, "%07o", m.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011o", (unsigned)m.content.size());
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = m.type;
    std::snprintf(h + 157, 100, "%s", m.link.c_str());
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The checksum counts its own eight bytes as spaces, so they are blanked before the sum and
    // filled in after it.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    tar += m.content;
    // 700 bytes of content get 324 zeros; an exact multiple of 512 gets none, thanks to the outer
    // modulo.
    tar.append((512 - m.content.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');
  std::string out(compressBound((uLong)tar.size()) + 64, '\0');
  z_stream z = {};
  // Adding 16 to the window bits selects a gzip wrapper.
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = (Bytef*)tar.data();
  z.avail_in = (uInt)tar.size();
  z.next_out = (Bytef*)out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
