// Reads arbitrary frame index and colour strip payloads (as found after the
// header of a cache file); whatever reads must write back to the same bytes
// it was read from, entry padding aside.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/dynamic/media/gradient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Video_Frame_Index index = {};
  if (gradient_index_deserialise(data, size, &index)) {
    std::vector<uint8_t> again = gradient_index_serialise(&index);
    Video_Frame_Index back = {};
    if (!gradient_index_deserialise(again.data(), again.size(), &back)) std::abort();
    if (back.frames.size() != index.frames.size() || back.keyframes.size() != index.keyframes.size()) std::abort();
    if (gradient_index_serialise(&back) != again) std::abort();
  }
  std::vector<uint32_t> colours;
  if (gradient_strip_deserialise(data, size, &colours)) {
    std::vector<uint8_t> again = gradient_strip_serialise(colours.data(), (int64_t)colours.size());
    if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
