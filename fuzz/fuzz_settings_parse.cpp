// Reads arbitrary settings texts; whatever reads must write and read back to
// the same text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/dynamic/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  App_Config config{};
  if (!config_parse(std::string_view((const char*)data, size), &config)) return 0;
  App_Config scratch = config;
  config_scroll_bindings_check(&scratch);
  settings_clamp(settings_table(), &config, &scratch);
  std::string once, twice;
  if (!config_encode(&config, true, &once)) std::abort();
  App_Config again{};
  if (!config_parse(once, &again)) std::abort();
  if (!config_encode(&again, true, &twice)) std::abort();
  if (once != twice) std::abort();
  return 0;
}
