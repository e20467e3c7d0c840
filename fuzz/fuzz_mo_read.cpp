// Reads arbitrary bytes as an MO message catalogue. Nothing may crash, hang
// or leak, and a refused file leaves nothing behind.
#include <cstdlib>
#include <string>

#include "lib/mo/mo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Mo_Catalogue catalogue;
  std::string error;
  bool ok = mo_read(data, size, &catalogue, &error);
  if (!ok && (!catalogue.contexts.empty() || catalogue.string_count != 0 || error.empty())) std::abort();
  if (ok && catalogue.string_count == 0) std::abort();
  for (const auto& [context, messages] : catalogue.contexts) {
    for (const auto& [id, forms] : messages) {
      if (forms.empty() || forms.front().empty()) std::abort();
      if (mo_find(catalogue, context, id) != &forms) std::abort();
    }
  }
  return 0;
}
