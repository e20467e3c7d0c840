#include "src/dynamic/media/media.h"

#include "lib/platform/log.h"
#include "src/dynamic/translate.h"

void media_status(Media_Jobs* jobs, const char* text) {
  const Media_Editor_Services& s = jobs->editor;
  if (s.status_message) s.status_message(s.user, text);
}

void media_evict(Media_Jobs*) {}

bool media_remove_pending(const Media_Jobs* jobs, Asset_Hash hash) {
  const Media_File* media = media_lookup(&jobs->services, hash);
  return media && media->remove_pending.load(std::memory_order_acquire);
}


// No media is ever loaded yet, so there is no cache to empty.
void media_frame_caches_reset_all(Media_Jobs*) {}
