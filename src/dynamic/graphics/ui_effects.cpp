// The processor half of the UI effects; see ui_effects.h.
#include "src/dynamic/graphics/ui_effects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

#include "lib/hash/hash.h"

// Replaces UI shapes that carry an effect with textured samples of a shared atlas, block by block,
// so that a block already drawn is reused. After init, each frame starts with begin_frame, which
// drops entries whose cell is gone; prepare then rewrites the record list and lists the tiles to
// render, and commit marks those blocks as rendered. Entries tie a block's full description to an
// atlas number and a rendered flag, and they outlive the frame.
size_t GFX_UI_Effect_Key_Hash::operator()(const GFX_UI_Effect_Key& key) const {
  const uint8_t* bytes = (const uint8_t*)&key;
  uint64_t h = 0xcbf29ce484222325ull;
  // Reads whole 4-byte words, so the key's size must be a multiple of 4 or the last copy would run
  // past its end.
  for (size_t i = 0; i < sizeof key; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
  }
  // Multiplication carries changes only upwards, so high bits are folded back into the low ones.
  return (size_t)(h ^ (h >> 29));
}

namespace {

// The atlas files elements under 64-byte keys; a live effect key is filed
// under a number of its own.
UI_Atlas_Key _atlas_key(uint64_t n) {
  UI_Atlas_Key key = {};
  std::memcpy(key.bytes, &n, sizeof n);
  return key;
}

uint32_t _u16_pair(int32_t a, int32_t b) { return (uint32_t)(a & 0xFFFF) | (uint32_t)(b & 0xFFFF) << 16; }

// Maps 0..atlas_size to 0..65535: in an atlas of 4096, pixel 128 becomes 2048 after rounding. The
// size must not be 0.
uint32_t _atlas_uv(int32_t pixels, int32_t atlas_size) {
  return (uint32_t)std::lround((double)pixels * 65535.0 / (double)atlas_size);
}

// The window pixels an effect shape covers: its rectangle with a pixel of
// margin, inside its clip and the window. False when empty.
bool _pixel_rect(const GFX_Shape_Record& r, int32_t width, int32_t height, int32_t out[4]) {
  float hw = std::bit_cast<float>(r.shape_data[0]), hh = std::bit_cast<float>(r.shape_data[1]);
  // Written as a negated test so that NaN is rejected along with zero and negative half sizes.
  if (!(hw > 0) || !(hh > 0)) return false;
  // With centre 100 and half width 20.5 this spans floor(78.5) = 78 to ceil(121.5) = 122.
  double x0 = std::floor((double)r.position[0] - hw - 1), x1 = std::ceil((double)r.position[0] + hw + 1);
  double y0 = std::floor((double)r.position[1] - hh - 1), y1 = std::ceil((double)r.position[1] + hh + 1);
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return false;
  int32_t cmax[2] = {(int32_t)(r.clip_max & 0xFFFF), (int32_t)(r.clip_max >> 16)};
  // A clip maximum of 0 on both axes means no clip; 0 on just one axis still clips and leaves
  // nothing.
  if (cmax[0] > 0 || cmax[1] > 0) {
    x0 = std::max(x0, (double)(r.clip_min & 0xFFFF)), y0 = std::max(y0, (double)(r.clip_min >> 16));
    x1 = std::min(x1, (double)cmax[0]), y1 = std::min(y1, (double)cmax[1]);
  }
  // Clamping to the window also keeps the integer casts below in range.
  x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0);
  x1 = std::min(x1, (double)width), y1 = std::min(y1, (double)height);
  if (x1 <= x0 || y1 <= y0) return false;
  out[0] = (int32_t)x0, out[1] = (int32_t)y0, out[2] = (int32_t)x1, out[3] = (int32_t)y1;
  return true;
}

}  // namespace

bool gfx_ui_effects_init(GFX_UI_Effects* fx, int32_t atlas_size) {
  fx->entries.clear();
  fx->next_atlas_key = 1;
  fx->revision = 0;
  fx->atlas_size = atlas_size;
  return ui_atlas_init(&fx->allocator, atlas_size, UI_EFFECT_ATLAS_BASE_SLOT);
}

void gfx_ui_effects_begin_frame(GFX_UI_Effects* fx) {
  ui_atlas_begin_frame(&fx->allocator);
  for (auto it = fx->entries.begin(); it != fx->entries.end();) {
    // A shape that returns after its entry was erased gets a new number and is rendered again.
    if (fx->allocator.morton_map.count(_atlas_key(it->second.atlas_key)))
      ++it;
    else
      it = fx->entries.erase(it);
  }
}

GFX_UI_Effects_Result gfx_ui_effects_prepare(GFX_UI_Effects* fx, std::vector<GFX_Shape_Record>* records,
                                             int32_t width, int32_t height, GFX_UI_Effect_Content content,
                                             GFX_UI_Effect_Work* work) {
  work->jobs.clear();
  work->keys.clear();
  work->tiles.clear();
  work->blocks_rendered = work->blocks_unplaced = 0;
  // Checked before anything is changed, so an unknown kind leaves the records and entries as they
  // were and is reported back.
  for (const GFX_Shape_Record& r : *records)
    if (!r.texture_id && r.header[3] >= gfx_ui_effect_kind_count) return {false, r.header[3]};

  std::vector<GFX_Shape_Record> out;
  out.reserve(records->size());
  std::unordered_set<uint64_t> scheduled;  // a key met twice in a window is rendered once
  for (const GFX_Shape_Record& r : *records) {
    uint32_t kind = r.header[3];
    if (r.texture_id || kind == gfx_ui_effect_none) {
      out.push_back(r);
      continue;
    }
    int32_t rect[4];
    if (!_pixel_rect(r, width, height, rect)) continue;
    // Blocks start at the rectangle's own corner, not on a window grid, and the last one takes the
    // remainder: with blocks of 64, a width of 150 gives 64, 64 and 22.
    for (int32_t by = rect[1]; by < rect[3]; by += GFX_UI_EFFECT_BLOCK) {
      for (int32_t bx = rect[0]; bx < rect[2]; bx += GFX_UI_EFFECT_BLOCK) {
        int32_t w = std::min(GFX_UI_EFFECT_BLOCK, rect[2] - bx), h = std::min(GFX_UI_EFFECT_BLOCK, rect[3] - by);
        GFX_UI_Effect_Job job = {};
        job.shape = r;
        job.screen_origin[0] = (uint32_t)bx, job.screen_origin[1] = (uint32_t)by;
        job.size[0] = (uint32_t)w, job.size[1] = (uint32_t)h;
        // The revision is part of the key, so when waveform data goes from id 5 to 6 the block
        // gets a new entry instead of its old picture.
        job.content_revision = kind == gfx_ui_effect_waveform      ? content.waveform_content_id
                               : kind == gfx_ui_effect_color_strip ? content.video_gradient_content_id
                                                                   : 0;
        GFX_UI_Effect_Key key = {};
        // Copied while atlas_origin is still zero; a key that included the cell's position would
        // not match when looked up again.
        std::memcpy(key.content, &job, sizeof job);
        key.size_in_pixels[0] = w * 256, key.size_in_pixels[1] = h * 256;

        auto [entry, added] = fx->entries.try_emplace(key, GFX_UI_Effect_Entry{fx->next_atlas_key, false});
        if (added) fx->next_atlas_key++;
        UI_Atlas_Place place = ui_atlas_get_element_or_allocate(
            &fx->allocator, _atlas_key(entry->second.atlas_key), ui_atlas_element_extent(key.size_in_pixels[0], 0),
            ui_atlas_element_extent(key.size_in_pixels[1], 0));
        // The block is left out of the output, so nothing is drawn for it in this pass.
        if (!place.placed) {
          work->blocks_unplaced++;
          continue;
        }
        // A new cell does not hold this block's picture yet. The flag stays false until commit, so
        // an abandoned frame schedules the block again.
        if (place.fresh) entry->second.rendered = false;
        job.atlas_origin[0] = (uint32_t)place.position[0], job.atlas_origin[1] = (uint32_t)place.position[1];
        uint32_t job_index = (uint32_t)work->jobs.size();
        work->jobs.push_back(job);
        work->keys.push_back(key);
        // Jobs and keys are listed for reused blocks too; only the tiles decide what is rendered.
        if (!entry->second.rendered && scheduled.insert(entry->second.atlas_key).second) {
          work->blocks_rendered++;
          for (int32_t ty = 0; ty < h; ty += GFX_UI_EFFECT_TILE)
            for (int32_t tx = 0; tx < w; tx += GFX_UI_EFFECT_TILE)
              work->tiles.push_back({job_index, {(uint32_t)tx, (uint32_t)ty}});
        }

        // The block's sample of its cell.
        GFX_Shape_Record s = r;
        // The shape keeps its full geometry, and the clip limits each copy to its own block, so
        // neighbouring blocks do not overlap.
        s.clip_min = _u16_pair(bx, by);
        s.clip_max = _u16_pair(bx + w, by + h);
        s.texture_id = GFX_UI_EFFECT_ATLAS_ID;
        s.image_flags = kind == gfx_ui_effect_noise ? 3u : 2u;
        s.header[0] &= 0x0F;
        s.header[3] = 0;
        std::memset(s.payload, 0, sizeof s.payload);
        // The checksum covers the revision and the cell, so new content normally changes the
        // record even when the shape stays in place.
        s.gradient_color = hash_crc32(&job, sizeof job);
        s.texture_uv_tl = _u16_pair((int32_t)_atlas_uv(place.position[0], fx->atlas_size),
                                    (int32_t)_atlas_uv(place.position[1], fx->atlas_size));
        s.texture_uv_br = _u16_pair((int32_t)_atlas_uv(place.position[0] + w, fx->atlas_size),
                                    (int32_t)_atlas_uv(place.position[1] + h, fx->atlas_size));
        out.push_back(s);
      }
    }
  }
  // Swapped in only at the end, because the loop reads the old list; blocks take their shape's
  // place, which keeps the drawing order.
  records->swap(out);
  return {true, 0};
}

// Call it once the work's tiles are really going to be rendered, since marked blocks are not
// scheduled again. The revision moves only if something was rendered.
void gfx_ui_effects_commit(GFX_UI_Effects* fx, const GFX_UI_Effect_Work* work) {
  for (const GFX_UI_Effect_Key& key : work->keys) {
    auto it = fx->entries.find(key);
    if (it != fx->entries.end()) it->second.rendered = true;
  }
  if (work->blocks_rendered) fx->revision++;
}

// Cells and numbers are kept; the next prepare schedules each block it meets again.
void gfx_ui_effects_forget_rendered(GFX_UI_Effects* fx) {
  for (auto& [key, entry] : fx->entries) entry.rendered = false;
}
