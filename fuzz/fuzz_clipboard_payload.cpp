// Reads arbitrary bytes as a clipboard payload from another program. Nothing
// may crash or leak; what was read must encode and read back to the same
// bytes, and pasting it must leave only sound links in the timeline.
#include <cstdlib>
#include <memory>
#include <vector>

#include "src/dynamic/clipboard/clipboard.h"

namespace {

// Keeps one timeline and clipboard state alive across inputs, so pasted clips pile up until the
// timeline is reset. Each input is decoded into the first buffer, encoded, decoded back into that
// buffer and encoded again; the buffer is then pasted and the links of the live clips are checked.
struct World {
  Timeline_Document* doc;
  std::unique_ptr<Clipboard_State> cb;
};

World* _world() {
  static World w;
  if (!w.doc) {
    w.doc = timeline_document_create();
    if (!w.doc) std::abort();
    w.cb = std::make_unique<Clipboard_State>();
    clipboard_state_init(w.cb.get(), w.doc);
  }
  return &w;
}

std::vector<uint8_t> _encode(const Clipboard_Buffer* b) {
  Arena arena = {};
  if (!arena_init(&arena, size_t(1) << 30, size_t(1) << 20)) std::abort();
  Cbor_Value v;
  std::vector<uint8_t> out;
  if (!clipboard_buffer_encode(b, "", &arena, &v) || !cbor_encode(v, &out)) std::abort();
  arena_destroy(&arena);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = _world();
  Clipboard_Buffer* b = &w->cb->buffers[0];
  std::string error;
  if (clipboard_decode_bytes(data, size, b, &error) != Clipboard_Bytes_Result::ok) {
    // A failed decode must leave the buffer empty, as nothing here clears it before the return.
    if (b->kind != Clipboard_Kind::none || b->clip_count != 0) std::abort();
    return 0;
  }
  std::vector<uint8_t> first = _encode(b);
  if (clipboard_decode_bytes(first.data(), first.size(), b, &error) != Clipboard_Bytes_Result::ok) std::abort();
  if (_encode(b) != first) std::abort();

  Timeline_Document* doc = w->doc;
  // Asks for room for the largest paste, CLIPBOARD_MAX_CLIPS clips with CLIP_MAX_EFFECTS effects
  // each, and resets first if earlier inputs have used it up.
  if (doc->clips.free_count < CLIPBOARD_MAX_CLIPS || doc->effects.free_count < CLIPBOARD_MAX_CLIPS * CLIP_MAX_EFFECTS ||
      doc->video_track_count > 64 || doc->audio_track_count > 64) {
    timeline_document_reset(doc);
  }
  clipboard_paste_clips(w->cb.get(), 0, 0, 0, "Clip(s) pasted");
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip& c = doc->clips.records[i];
    const Clip* next = c.next ? clip_get(doc, c.next) : nullptr;
    const Clip* prev = c.prev ? clip_get(doc, c.prev) : nullptr;
    // A link must name a live clip that points back: if A.next is B, B.prev must be A's handle.
    // Zero means no link.
    if ((c.next && (!next || next->prev != c.handle)) || (c.prev && (!prev || prev->next != c.handle))) std::abort();
  }
  clipboard_clear(b);
  return 0;
}
