#include "src/dynamic/timeline/links.h"

#include "src/dynamic/translate.h"

void clip_unlink(Timeline_Document* doc, Clip* clip) {
  Clip* prev = clip_get(doc, clip->prev);
  Clip* next = clip_get(doc, clip->next);
  if (prev) prev->next = next ? next->handle : 0;
  if (next) next->prev = prev ? prev->handle : 0;
  clip->prev = clip->next = 0;
}

void clips_unlink(Timeline_Document* doc, const Clip_Handle* clips, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    if (Clip* c = clip_get(doc, clips[i])) clip_unlink(doc, c);
  }
}

void clips_link(Timeline_Document* doc, const Clip_Handle* clips, int64_t count) {
  clips_unlink(doc, clips, count);
  Clip* last = nullptr;
  for (int64_t i = 0; i < count; i++) {
    Clip* c = clip_get(doc, clips[i]);
    // Every listed clip is unlinked now, so one that already has a link was
    // chained earlier in this list: linking it again would close a cycle.
    if (!c || c == last || c->prev || c->next) continue;
    if (last) {
      last->next = c->handle;
      c->prev = last->handle;
    }
    last = c;
  }
}

std::string clips_link_message(int64_t count, bool link) {
  return tr_format(link ? "%v clips linked" : TR_NOOP("%v clips unlinked"), count);
}
