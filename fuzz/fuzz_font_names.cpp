// Reads arbitrary bytes as a font file's face names (fonts come with
// projects from other machines). Nothing may crash, hang or leak.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/text/font_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("font", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) std::abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (const std::string& name : font_file_face_names(path)) {
    if (name.size() > (size_t(1) << 21)) std::abort();
  }
  return 0;
}
