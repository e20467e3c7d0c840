/*
 * Converts between CBOR bytes and trees of `Cbor_Value`, and offers builders, map editing and
 * lenient readers for those trees. Encoding walks a tree recursively through a `Writer`, which
 * appends to a byte vector, can split large arrays over threads and builds deferred values only
 * when it reaches them. Decoding runs a `Reader` once over the input and copies strings and
 * containers into the caller's arena, so the result does not point into the input. Both directions
 * bound their recursion depth. Readers look through tags and turn a missing key or an unsuitable
 * kind into zero, false or empty text.
 */
#include "lib/cbor/cbor.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The root is at depth 0 and a value deeper than this fails the encode, which bounds the recursion
// on the stack.
constexpr int ENCODE_MAX_DEPTH = 1024;

// ---- scalars and half floats ----------------------------------------------

// The half float holding exactly `d`, when there is one.
bool _half_from_double(double d, uint16_t* out) {
  // Taken from the sign bit rather than a comparison, so that -0.0 keeps its sign.
  uint16_t sign = std::signbit(d) ? 0x8000 : 0;
  if (std::isnan(d)) return false;
  if (std::isinf(d)) {
    *out = sign | 0x7C00;
    return true;
  }
  double a = std::fabs(d);
  if (a == 0) {
    *out = sign;
    return true;
  }
  int e = 0;
  std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  // frexp's mantissa lies in 0.5 to 1 while a half float's lies in 1 to 2, hence one less. 1.5
  // comes as 0.75 * 2^1 and gives exponent 0.
  int exponent = e - 1;
  if (exponent > 15) return false;
  if (exponent >= -14) {
    // Scales the 11 significant bits to an integer; a fraction left over means the value would be
    // rounded. 1.5 becomes 1536 and is stored as 0x3E00, while 0.1 becomes 1638.4 and is refused.
    double scaled = std::ldexp(a, 10 - exponent);  // 1024 .. 2047 when exact
    if (scaled != std::floor(scaled)) return false;
    *out = (uint16_t)(sign | (uint16_t)((exponent + 15) << 10) | (uint16_t)((int)scaled - 1024));
    return true;
  }
  double scaled = std::ldexp(a, 24);  // subnormal: a multiple of 2^-24
  if (scaled != std::floor(scaled) || scaled >= 1024) return false;
  *out = (uint16_t)(sign | (uint16_t)scaled);
  return true;
}

// Inverse of `_half_from_double`. The 25 is the exponent bias 15 plus the 10 mantissa bits: 0x3E00
// has exponent 15 and mantissa 512, so 1536 * 2^-10 = 1.5.
float _half_to_float(uint16_t h) {
  int exponent = (h >> 10) & 0x1F;
  int mantissa = h & 0x3FF;
  double v;
  if (exponent == 0) v = std::ldexp((double)mantissa, -24);
  else if (exponent == 31) v = mantissa ? NAN : INFINITY;
  else v = std::ldexp((double)(mantissa + 1024), exponent - 25);
  return (float)((h & 0x8000) ? -v : v);
}

// Byte strings match as keys just like text, and tags around the key are ignored. The comparison
// is skipped for empty text, whose data pointer may be null.
bool _text_equals(const Cbor_Value& key, std::string_view text) {
  const Cbor_Value* k = &cbor_untag(key);
  if (k->kind != Cbor_Kind::text && k->kind != Cbor_Kind::bytes) return false;
  return (size_t)k->string.length == text.size() &&
         (text.empty() || std::memcmp(k->string.data, text.data(), text.size()) == 0);
}

// ---- encoder ---------------------------------------------------------------

// Room in `out` is made in steps (the vector's own growth doubles), so
// writing an item costs a bounds check, not a resize.
constexpr size_t WRITE_STEP = size_t(64) << 10;
// Scratch memory for deferred values: one record's nodes at a time.
constexpr size_t DEFERRED_SCRATCH_RESERVE = size_t(1) << 30;

// Parts an array written in parallel is cut into, at most.
constexpr int64_t PARALLEL_PARTS = 16;

// Output state of one encode, or of one part of a parallel array. Nothing here releases `scratch`
// by itself: whoever made the writer must destroy it.
struct Writer {
  std::vector<uint8_t>* out;
  // End of the bytes written. `out->size()` may lie beyond it, because `grow` makes room in steps,
  // so the vector has to be cut to `at` at the end.
  size_t at;
  Arena scratch;
  const Cbor_Parallel* parallel;

  // Returns room for `n` bytes and counts them as written. The pointer holds only until the next
  // call, which may move the vector. With size and `at` both 10, asking for 5 resizes to 65546,
  // and later items use up the slack.
  uint8_t* grow(size_t n) {
    if (out->size() - at < n) out->resize(at + std::max(n, WRITE_STEP));
    uint8_t* p = out->data() + at;
    at += n;
    return p;
  }
  void byte(uint8_t b) { *grow(1) = b; }
  // Writes the major type and its argument in the shortest form, big-endian. 500 under major type
  // 0 does not fit one byte, so it becomes 19 01 F4.
  void head(uint8_t major, uint64_t v) {
    uint8_t m = (uint8_t)(major << 5);
    if (v < 24) {
      byte(m | (uint8_t)v);
    } else if (v <= 0xFF) {
      uint8_t* p = grow(2);
      p[0] = m | 24;
      p[1] = (uint8_t)v;
    } else if (v <= 0xFFFF) {
      uint8_t* p = grow(3);
      p[0] = m | 25;
      p[1] = (uint8_t)(v >> 8);
      p[2] = (uint8_t)v;
    } else if (v <= 0xFFFFFFFFull) {
      uint8_t* p = grow(5);
      p[0] = m | 26;
      for (int i = 0; i < 4; i++) p[1 + i] = (uint8_t)(v >> (24 - 8 * i));
    } else {
      uint8_t* p = grow(9);
      p[0] = m | 27;
      for (int i = 0; i < 8; i++) p[1 + i] = (uint8_t)(v >> (56 - 8 * i));
    }
  }
  // Picks the narrowest width that holds the value exactly: 1.5 takes a half, 100000 is past the
  // half range but exact as a float, and 0.1 needs all eight bytes. The width of the source kind
  // is therefore not kept, and an f64 can be read back as f16.
  void float_value(double d) {
    uint16_t h;
    // Every NaN is written as the same three bytes; its sign and payload are dropped.
    if (std::isnan(d)) {
      uint8_t* p = grow(3);
      p[0] = 0xF9, p[1] = 0x7E, p[2] = 0x00;
    } else if (_half_from_double(d, &h)) {
      uint8_t* p = grow(3);
      p[0] = 0xF9, p[1] = (uint8_t)(h >> 8), p[2] = (uint8_t)h;
    } else if ((double)(float)d == d) {
      float f = (float)d;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      uint8_t* p = grow(5);
      p[0] = 0xFA;
      for (int i = 0; i < 4; i++) p[1 + i] = (uint8_t)(bits >> (24 - 8 * i));
    } else {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      uint8_t* p = grow(9);
      p[0] = 0xFB;
      for (int i = 0; i < 8; i++) p[1 + i] = (uint8_t)(bits >> (56 - 8 * i));
    }
  }
  void string(uint8_t major, const uint8_t* data, int64_t length) {
    head(major, (uint64_t)length);
    // An empty string is only its head; its data pointer may be null and must not be copied from.
    if (length <= 0) return;
    uint8_t* p = grow((size_t)length);
    size_t n = (size_t)length;
    if (n > 32) {
      std::memcpy(p, data, n);
      return;
    }
    // keys and short texts: fixed-size copies the compiler inlines
    for (; n >= 8; n -= 8, p += 8, data += 8) std::memcpy(p, data, 8);
    if (n >= 4) {
      std::memcpy(p, data, 4);
      n -= 4, p += 4, data += 4;
    }
    for (; n > 0; n--) *p++ = *data++;
  }

  // Writes `v` and what it contains. False means the tree cannot be encoded; bytes written up to
  // then stay in the vector until `_encode` cuts them off.
  bool value(const Cbor_Value& v, int depth) {
    if (depth > ENCODE_MAX_DEPTH) return false;
    switch (v.kind) {
      // Absent has no encoding, so a single absent value anywhere in the tree fails the whole
      // encode.
      case Cbor_Kind::absent: return false;
      case Cbor_Kind::u8: case Cbor_Kind::u16: case Cbor_Kind::u32: case Cbor_Kind::u64:
        // The width follows from the number, not the kind: a u64 holding 5 takes one byte and
        // comes back as u8.
        head(0, v.u);
        return true;
      case Cbor_Kind::neg8: case Cbor_Kind::neg16: case Cbor_Kind::neg32: case Cbor_Kind::neg64:
        // Negative kinds store n for the number -1 - n, as CBOR does, so `u` goes out unchanged:
        // -500 is held as 499 and written as 39 01 F3.
        head(1, v.u);
        return true;
      case Cbor_Kind::bytes: string(2, v.string.data, v.string.length); return true;
      case Cbor_Kind::text: string(3, v.string.data, v.string.length); return true;
      case Cbor_Kind::array:
        head(4, (uint64_t)v.array.count);
        // The head is already out, so the parts only have to supply the items. An array of one
        // item is never split, whatever `min_items` says.
        if (parallel && v.array.count >= std::max<int64_t>(parallel->min_items, 2)) {
          return items_in_parallel(v.array.items, v.array.count, depth + 1);
        }
        for (int64_t i = 0; i < v.array.count; i++) {
          if (!value(v.array.items[i], depth + 1)) return false;
        }
        return true;
      case Cbor_Kind::map:
        head(5, (uint64_t)v.map.count);
        for (int64_t i = 0; i < v.map.count; i++) {
          if (!value(v.map.entries[i].key, depth + 1)) return false;
          if (!value(v.map.entries[i].value, depth + 1)) return false;
        }
        return true;
      case Cbor_Kind::tag:
        head(6, v.tag->number);
        return value(v.tag->value, depth + 1);
      case Cbor_Kind::simple:
        // 24..31 have no well-formed encoding; 20..23 are the named values.
        if (v.u >= 24 && v.u < 32) return false;
        // Simple 20 to 23 produce the same bytes as false, true, null and undefined, and are
        // decoded as those kinds.
        if (v.u < 24) byte((uint8_t)(0xE0 | v.u));
        else byte(0xF8), byte((uint8_t)v.u);
        return true;
      case Cbor_Kind::f16: case Cbor_Kind::f32: float_value((double)v.f32); return true;
      case Cbor_Kind::f64: float_value(v.f64); return true;
      case Cbor_Kind::boolean: byte(v.boolean ? 0xF5 : 0xF4); return true;
      case Cbor_Kind::null: byte(0xF6); return true;
      case Cbor_Kind::undefined: byte(0xF7); return true;
      // Same depth as the deferred node itself, since that node adds no level to the output.
      case Cbor_Kind::deferred: return deferred(*v.deferred, depth);
    }
    return false;
  }

  // One thread's share of a parallel array: a borrowed run of items, and the bytes, scratch arena
  // and result that thread alone writes.
  struct Part {
    const Cbor_Value* items;
    int64_t count;
    int depth;
    std::vector<uint8_t> bytes;
    Arena scratch;
    bool ok;
  };

  // The part's scratch is released by the caller once the threads have
  // ended: unmapping while they run would interrupt every one of them.
  static void write_part(void* data, int64_t index) {
    // Each index touches only its own part, so the threads need no lock.
    Part& p = ((Part*)data)[index];
    // Without `parallel`, arrays nested in a part are written serially. The scratch starts empty,
    // so a part makes its own arena only if it meets a deferred value.
    Writer w{&p.bytes, 0, {}, nullptr};
    p.ok = true;
    for (int64_t i = 0; i < p.count && p.ok; i++) p.ok = w.value(p.items[i], p.depth);
    // Cuts off the slack left by `grow`; a failed part contributes nothing.
    p.bytes.resize(p.ok ? w.at : 0);
    p.scratch = w.scratch;
  }

  // Encodes runs of items into separate buffers and joins them in index order, which gives the
  // same bytes as the serial loop. On failure the output ends after the array's head, and the
  // caller must discard it.
  bool items_in_parallel(const Cbor_Value* items, int64_t count, int depth) {
    // Rounded up, so that at most 16 parts result: 100 items give 7 per part and 15 parts, the
    // last holding 2.
    int64_t per = (count + PARALLEL_PARTS - 1) / PARALLEL_PARTS;
    std::vector<Part> parts((size_t)((count + per - 1) / per));
    // Room the caller reserved for the rest of the output is shared out, so
    // a part is not grown (and copied) as it fills; room never written costs
    // nothing.
    size_t room = out->capacity() - at;
    size_t part_room = std::max(WRITE_STEP, room / parts.size());
    // Buffers the caller keeps between encodes. They are swapped in here and back out at the end,
    // so their capacity is used again.
    std::vector<std::vector<uint8_t>>* kept = parallel->part_buffers;
    // Only ever enlarged, so buffers beyond this array's part count are kept.
    if (kept && kept->size() < parts.size()) kept->resize(parts.size());
    for (size_t k = 0; k < parts.size(); k++) {
      int64_t first = (int64_t)k * per;
      parts[k] = {items + first, std::min(per, count - first), depth, {}, {}, false};
      if (kept) parts[k].bytes.swap((*kept)[k]);
      parts[k].bytes.clear();
      if (parts[k].bytes.capacity() < part_room) {
        parts[k].bytes.reserve(part_room);
        memory_advise_large_pages(parts[k].bytes.data(), parts[k].bytes.capacity());
      }
    }
    // `for_each` must not return before every index has run: the parts are read and their arenas
    // destroyed right after it.
    parallel->for_each(parallel->user, (int64_t)parts.size(), write_part, parts.data());
    bool ok = true;
    size_t total = 0;
    for (Part& p : parts) {
      if (p.scratch.base) arena_destroy(&p.scratch);
      ok &= p.ok;
      total += p.bytes.size();
    }
    if (ok) {
      // Drops the slack after `at`. The parts are inserted at the vector's end, so without this
      // stray bytes would stand between the head and the first item.
      out->resize(at);
      out->reserve(at + total);
      for (const Part& p : parts) out->insert(out->end(), p.bytes.begin(), p.bytes.end());
      // Size and position agree again, so the next `grow` continues directly behind the last part.
      at = out->size();
    }
    // Done on failure too, or the caller would lose its buffers.
    if (kept) {
      for (size_t k = 0; k < parts.size(); k++) (*kept)[k].swap(parts[k].bytes);
    }
    return ok;
  }

  // Built at its place in the scratch arena, written, and dropped again, so
  // the scratch holds at most the records being written.
  bool deferred(const Cbor_Deferred& d, int depth) {
    if (!d.build) return false;
    // The arena is created at the first deferred value and then serves all later ones of this
    // writer.
    if (!scratch.base && !arena_init(&scratch, DEFERRED_SCRATCH_RESERVE, WRITE_STEP)) return false;
    // Deferred values can nest: an inner one builds above this mark and restores its own, leaving
    // the outer record's nodes intact while they are being written.
    size_t mark = scratch.position;
    Cbor_Value built{};
    // Builders such as `cbor_string` return an empty value when the arena is full, so a build can
    // report success with data missing; the arena's flag catches that.
    bool ok = d.build(d.data, &scratch, &built) && !scratch.out_of_memory && value(built, depth);
    scratch.position = mark;
    return ok;
  }
};

// ---- decoder ---------------------------------------------------------------

struct Reader {
  const uint8_t* data;
  size_t size;
  // Never passes `size`, which keeps the subtraction in `left` from wrapping; every advance is
  // checked against `left` first.
  size_t pos;
  Arena* arena;
  int max_depth;
  size_t max_bytes;       // 0: no limit of our own
  size_t arena_start;     // the arena's position when the decode began
  size_t working_bytes;   // items held by unfinished indefinite containers

  size_t left() const { return size - pos; }

  // Compares against the remainder instead of adding, so a huge `more` cannot overflow. With a
  // limit of 1000 and 900 used, a request for 200 exceeds the remaining 100 and is refused.
  bool within_budget(size_t more) const {
    if (max_bytes == 0) return true;
    size_t used = arena->position - arena_start + working_bytes;
    return used <= max_bytes && more <= max_bytes - used;
  }

  void* push(size_t bytes, size_t align) {
    if (!within_budget(bytes)) return nullptr;
    return arena_push(arena, bytes, align);
  }

  template <typename T>
  T* push_array(uint64_t count) {
    // The count comes from the input; without this test the multiplication could wrap and yield a
    // block that is too small.
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return (T*)push((size_t)count * sizeof(T), alignof(T));
  }

  // Reads an initial byte and its argument. `indefinite` is set for additional
  // information 31, which only some major types allow.
  Cbor_Decode_Error head(uint8_t* major, uint8_t* info, uint64_t* arg, bool* indefinite) {
    if (left() < 1) return Cbor_Decode_Error::truncated;
    uint8_t ib = data[pos++];
    *major = ib >> 5;
    *info = ib & 31;
    *indefinite = false;
    *arg = 0;
    if (*info < 24) {
      *arg = *info;
      return Cbor_Decode_Error::none;
    }
    if (*info == 31) {
      *indefinite = true;
      return Cbor_Decode_Error::none;
    }
    // 28 to 30 are reserved in CBOR.
    if (*info > 27) return Cbor_Decode_Error::malformed;
    // 24 to 27 mean 1, 2, 4 or 8 argument bytes, which are then read big-endian: 01 F4 gives 500.
    size_t n = (size_t)1 << (*info - 24);
    if (left() < n) return Cbor_Decode_Error::truncated;
    for (size_t i = 0; i < n; i++) *arg = *arg << 8 | data[pos + i];
    pos += n;
    return Cbor_Decode_Error::none;
  }

  // Keeps the encoded width in the kind. This relies on the four unsigned and the four negative
  // kinds each standing in order of width: info 25 adds 1 and gives u16 or neg16.
  static Cbor_Kind int_kind(bool negative, uint8_t info) {
    int width = info < 25 ? 0 : info - 24;  // 0: one byte or less, 1: 16, 2: 32, 3: 64
    return (Cbor_Kind)((negative ? (int)Cbor_Kind::neg8 : (int)Cbor_Kind::u8) + width);
  }

  // The caller must have checked `length` against `left()`. An empty string gets a null pointer
  // and needs no memory.
  Cbor_Decode_Error copy_string(const uint8_t* src, uint64_t length, Cbor_Value* out) {
    uint8_t* p = nullptr;
    if (length > 0) {
      p = (uint8_t*)push((size_t)length, 1);
      if (!p) return Cbor_Decode_Error::out_of_memory;
      std::memcpy(p, src, (size_t)length);
    }
    out->string.data = p;
    out->string.length = (int64_t)length;
    return Cbor_Decode_Error::none;
  }

  // Chunks of one major type up to a break; measured first, then copied once.
  Cbor_Decode_Error indefinite_string(uint8_t major, Cbor_Value* out) {
    // The first pass checks each chunk and adds up the lengths: 41 61 42 62 63 FF makes 3 bytes,
    // "abc". `pos` must return to the first chunk for the second pass.
    size_t scan = pos;
    uint64_t total = 0;
    for (;;) {
      if (scan >= size) return Cbor_Decode_Error::truncated;
      if (data[scan] == 0xFF) break;
      size_t saved = pos;
      // `head` reads at `pos`, so the scan position is lent to it for one call.
      pos = scan;
      uint8_t m = 0, info = 0;
      uint64_t length = 0;
      bool indefinite = false;
      Cbor_Decode_Error e = head(&m, &info, &length, &indefinite);
      if (e != Cbor_Decode_Error::none) return e;
      // Chunks must be of the string's own type and of definite length; an indefinite string
      // cannot hold another.
      if (m != major || indefinite) return Cbor_Decode_Error::malformed;
      if (length > left()) return Cbor_Decode_Error::too_long;
      scan = pos + (size_t)length;
      total += length;
      pos = saved;
    }
    uint8_t* p = total ? (uint8_t*)push((size_t)total, 1) : nullptr;
    if (total && !p) return Cbor_Decode_Error::out_of_memory;
    size_t at = 0;
    // No checks are needed here: the first pass went over these same bytes and found them
    // complete.
    while (data[pos] != 0xFF) {
      uint8_t m = 0, info = 0;
      uint64_t length = 0;
      bool indefinite = false;
      head(&m, &info, &length, &indefinite);
      if (length) std::memcpy(p + at, data + pos, (size_t)length);
      at += (size_t)length;
      pos += (size_t)length;
    }
    pos++;  // the break
    out->string.data = p;
    out->string.length = (int64_t)total;
    return Cbor_Decode_Error::none;
  }

  // Collects items up to the break in a temporary vector, because their number is unknown until
  // then, and copies them into one arena block. While that block is allocated, the budget has to
  // cover both copies.
  Cbor_Decode_Error indefinite_container(bool is_map, int depth, Cbor_Value* out) {
    std::vector<Cbor_Value> items;
    // the items count against the budget while they wait here
    struct Held {
      // The destructor takes the items off the budget again on every way out, including the error
      // returns.
      Reader* r;
      size_t bytes = 0;
      ~Held() { r->working_bytes -= bytes; }
    } held{this};
    for (;;) {
      if (left() < 1) return Cbor_Decode_Error::truncated;
      // The one place where a break ends a container; elsewhere `value` meets it as an item and
      // reports it as malformed.
      if (data[pos] == 0xFF) {
        pos++;
        break;
      }
      Cbor_Value v{};
      Cbor_Decode_Error e = value(depth + 1, &v);
      if (e != Cbor_Decode_Error::none) return e;
      if (!within_budget(sizeof v)) return Cbor_Decode_Error::out_of_memory;
      items.push_back(v);
      held.bytes += sizeof v;
      working_bytes += sizeof v;
    }
    if (is_map) {
      // Keys and values alternate in the list, so an odd count, such as 5, means the last key has
      // no value.
      if (items.size() % 2) return Cbor_Decode_Error::malformed;
      int64_t count = (int64_t)items.size() / 2;
      Cbor_Entry* entries = count ? push_array<Cbor_Entry>((uint64_t)count) : nullptr;
      if (count && !entries) return Cbor_Decode_Error::out_of_memory;
      for (int64_t i = 0; i < count; i++) entries[i] = {items[2 * i], items[2 * i + 1]};
      out->map.entries = entries;
      out->map.count = count;
    } else {
      int64_t count = (int64_t)items.size();
      Cbor_Value* values = count ? push_array<Cbor_Value>((uint64_t)count) : nullptr;
      if (count && !values) return Cbor_Decode_Error::out_of_memory;
      if (count) std::memcpy((void*)values, items.data(), sizeof(Cbor_Value) * (size_t)count);
      out->array.items = values;
      out->array.count = count;
    }
    return Cbor_Decode_Error::none;
  }

  // Decodes one item at `pos` and, through recursion, what it contains. After an error the item
  // may be partly filled and must not be used; `cbor_decode` hands out only a complete root.
  Cbor_Decode_Error value(int depth, Cbor_Value* out) {
    if (depth > max_depth) return Cbor_Decode_Error::too_deep;
    uint8_t major, info;
    uint64_t arg;
    bool indefinite;
    Cbor_Decode_Error e = head(&major, &info, &arg, &indefinite);
    if (e != Cbor_Decode_Error::none) return e;
    *out = {};
    switch (major) {
      case 0:
      case 1:
        if (indefinite) return Cbor_Decode_Error::malformed;
        out->kind = int_kind(major == 1, info);
        out->u = arg;
        return Cbor_Decode_Error::none;
      case 2:
      case 3:
        out->kind = major == 2 ? Cbor_Kind::bytes : Cbor_Kind::text;
        if (indefinite) return indefinite_string(major, out);
        // Checked before anything is allocated, so a short input that claims a huge length costs
        // no memory.
        if (arg > left()) return Cbor_Decode_Error::too_long;
        e = copy_string(data + pos, arg, out);
        pos += (size_t)arg;
        return e;
      case 4: {
        out->kind = Cbor_Kind::array;
        if (indefinite) return indefinite_container(false, depth, out);
        // Every item takes at least one byte: a longer claim cannot be true.
        if (arg > left()) return Cbor_Decode_Error::too_long;
        // The item block is reserved before the items are decoded, so it stays contiguous while
        // their own contents land behind it.
        Cbor_Value* items = arg ? push_array<Cbor_Value>(arg) : nullptr;
        if (arg && !items) return Cbor_Decode_Error::out_of_memory;
        for (uint64_t i = 0; i < arg; i++) {
          e = value(depth + 1, &items[i]);
          if (e != Cbor_Decode_Error::none) return e;
        }
        out->array.items = items;
        out->array.count = (int64_t)arg;
        return Cbor_Decode_Error::none;
      }
      case 5: {
        out->kind = Cbor_Kind::map;
        if (indefinite) return indefinite_container(true, depth, out);
        // An entry takes at least two bytes, so 5 remaining bytes allow at most 2 entries. Halving
        // what is left avoids overflowing `arg * 2`.
        if (arg > left() / 2) return Cbor_Decode_Error::too_long;
        Cbor_Entry* entries = arg ? push_array<Cbor_Entry>(arg) : nullptr;
        if (arg && !entries) return Cbor_Decode_Error::out_of_memory;
        for (uint64_t i = 0; i < arg; i++) {
          e = value(depth + 1, &entries[i].key);
          if (e == Cbor_Decode_Error::none) e = value(depth + 1, &entries[i].value);
          if (e != Cbor_Decode_Error::none) return e;
        }
        out->map.entries = entries;
        out->map.count = (int64_t)arg;
        return Cbor_Decode_Error::none;
      }
      case 6: {
        if (indefinite) return Cbor_Decode_Error::malformed;
        auto* tag = push_array<Cbor_Tag>(1);
        if (!tag) return Cbor_Decode_Error::out_of_memory;
        tag->number = arg;
        e = value(depth + 1, &tag->value);
        if (e != Cbor_Decode_Error::none) return e;
        out->kind = Cbor_Kind::tag;
        out->tag = tag;
        return Cbor_Decode_Error::none;
      }
      default:
        break;
    }
    // major 7: simple values and floats
    if (indefinite) return Cbor_Decode_Error::malformed;  // a break out of place
    switch (info) {
      case 20: case 21:
        out->kind = Cbor_Kind::boolean;
        out->boolean = info == 21;
        return Cbor_Decode_Error::none;
      case 22: out->kind = Cbor_Kind::null; return Cbor_Decode_Error::none;
      case 23: out->kind = Cbor_Kind::undefined; return Cbor_Decode_Error::none;
      case 24:
        // Values below 32 are not allowed in the two-byte form; the encoder never writes them so.
        if (arg < 32) return Cbor_Decode_Error::malformed;
        out->kind = Cbor_Kind::simple;
        out->u = arg;
        return Cbor_Decode_Error::none;
      case 25:
        out->kind = Cbor_Kind::f16;
        // Every half float is exact as a float, so f16 shares the `f32` member.
        out->f32 = _half_to_float((uint16_t)arg);
        return Cbor_Decode_Error::none;
      case 26: {
        uint32_t bits = (uint32_t)arg;
        out->kind = Cbor_Kind::f32;
        // `head` has already assembled the big-endian bytes into a number, so the bits can be
        // copied as they are.
        std::memcpy(&out->f32, &bits, 4);
        return Cbor_Decode_Error::none;
      }
      case 27:
        out->kind = Cbor_Kind::f64;
        std::memcpy(&out->f64, &arg, 8);
        return Cbor_Decode_Error::none;
      default:
        out->kind = Cbor_Kind::simple;  // 0..19
        out->u = arg;
        return Cbor_Decode_Error::none;
    }
  }
};

}  // namespace

// ---- builders --------------------------------------------------------------

static Cbor_Value _string_value(Cbor_Kind kind, const void* data, int64_t length, Arena* arena) {
  // When the arena is full, the result is an empty string of the right kind, not an error; a
  // caller that must know has to ask the arena.
  Cbor_Value r{};
  r.kind = kind;
  if (length <= 0) return r;
  auto* p = (uint8_t*)arena_push(arena, (size_t)length, 1);
  if (!p) return r;
  std::memcpy(p, data, (size_t)length);
  r.string.data = p;
  r.string.length = length;
  return r;
}

Cbor_Value cbor_string(std::string_view text, Arena* arena) {
  return _string_value(Cbor_Kind::text, text.data(), (int64_t)text.size(), arena);
}

Cbor_Value cbor_bytes(const void* data, int64_t length, Arena* arena) {
  return _string_value(Cbor_Kind::bytes, data, length, arena);
}

// Copies the item structs only. Strings and containers they point to are shared, and must live as
// long as the result.
Cbor_Value cbor_array(const Cbor_Value* values, int64_t count, Arena* arena) {
  Cbor_Value r{};
  r.kind = Cbor_Kind::array;
  if (count <= 0) return r;
  Cbor_Value* items = arena_push_array<Cbor_Value>(arena, (size_t)count);
  if (!items) return r;
  std::memcpy((void*)items, values, sizeof(Cbor_Value) * (size_t)count);
  r.array.items = items;
  r.array.count = count;
  return r;
}

Cbor_Value cbor_map(const Cbor_Entry* entries, int64_t count, Arena* arena) {
  Cbor_Value r{};
  r.kind = Cbor_Kind::map;
  if (count <= 0) return r;
  Cbor_Entry* copy = arena_push_array<Cbor_Entry>(arena, (size_t)count);
  if (!copy) return r;
  std::memcpy((void*)copy, entries, sizeof(Cbor_Entry) * (size_t)count);
  r.map.entries = copy;
  r.map.count = count;
  return r;
}

Cbor_Value cbor_tag(uint64_t number, Cbor_Value value, Arena* arena) {
  auto* tag = arena_push_array<Cbor_Tag>(arena, 1);
  // A tag cannot exist without its payload, so this failure gives an empty value instead of an
  // empty tag.
  if (!tag) return Cbor_Value{};
  tag->number = number;
  tag->value = value;
  Cbor_Value r{};
  r.kind = Cbor_Kind::tag;
  r.tag = tag;
  return r;
}

Cbor_Entry cbor_entry(std::string_view key, Cbor_Value value, Arena* arena) {
  return {cbor_string(key, arena), value};
}

// Stores just the function and the pointer. `data` must stay valid until the encode, and `build`
// may run on a loader of array parts, so it must tolerate other threads.
Cbor_Value cbor_deferred(bool (*build)(const void* data, Arena* scratch, Cbor_Value* out), const void* data,
                         Arena* arena) {
  auto* d = arena_push_array<Cbor_Deferred>(arena, 1);
  if (!d) return Cbor_Value{};
  d->build = build;
  d->data = data;
  Cbor_Value r = cbor_of_kind(Cbor_Kind::deferred);
  r.deferred = d;
  return r;
}

// ---- map operations --------------------------------------------------------

const Cbor_Value& cbor_untag(const Cbor_Value& v) {
  // The result refers into `v` or its chain of tags and lives no longer than they do.
  const Cbor_Value* p = &v;
  while (p->kind == Cbor_Kind::tag) p = &p->tag->value;
  return *p;
}

// The map inside any tags around `v`, for editing in place.
static Cbor_Value* _untag_mutable(Cbor_Value* v) {
  while (v && v->kind == Cbor_Kind::tag) v = &v->tag->value;
  return v;
}

// Linear search in which the first of several equal keys wins. The value is returned without its
// tags, and its strings and containers are still shared with the map.
Cbor_Value cbor_map_get(const Cbor_Value& value, std::string_view key) {
  const Cbor_Value& map = cbor_untag(value);
  if (map.kind != Cbor_Kind::map) return Cbor_Value{};
  for (int64_t i = 0; i < map.map.count; i++) {
    if (_text_equals(map.map.entries[i].key, key)) return cbor_untag(map.map.entries[i].value);
  }
  return Cbor_Value{};
}

// Replaces the first match in place, which other values sharing the entry array also see. A new
// key gets a freshly allocated array one entry longer, so adding many keys one by one copies the
// entries each time and leaves the old arrays in the arena.
void cbor_map_set(Cbor_Value* value, std::string_view key, Cbor_Value item, Arena* arena) {
  Cbor_Value* map = _untag_mutable(value);
  if (!map || map->kind != Cbor_Kind::map) return;
  for (int64_t i = 0; i < map->map.count; i++) {
    if (_text_equals(map->map.entries[i].key, key)) {
      map->map.entries[i].value = item;
      return;
    }
  }
  int64_t count = map->map.count + 1;
  Cbor_Entry* grown = arena_push_array<Cbor_Entry>(arena, (size_t)count);
  // With the arena full the map stays as it was, and the caller is not told.
  if (!grown) return;
  // An empty map may have a null entry pointer, which memcpy must not be given.
  if (map->map.count) {
    std::memcpy((void*)grown, map->map.entries, sizeof(Cbor_Entry) * (size_t)map->map.count);
  }
  grown[count - 1] = cbor_entry(key, item, arena);
  map->map.entries = grown;
  map->map.count = count;
}

void cbor_map_remove(Cbor_Value* value, std::string_view key) {
  Cbor_Value* map = _untag_mutable(value);
  if (!map || map->kind != Cbor_Kind::map) return;
  for (int64_t i = 0; i < map->map.count; i++) {
    if (_text_equals(map->map.entries[i].key, key)) {
      // Closes the gap within the existing array, keeping the order: removing index 1 of 4 moves 2
      // entries. Only the first of several equal keys goes.
      std::memmove((void*)&map->map.entries[i], &map->map.entries[i + 1],
                   sizeof(Cbor_Entry) * (size_t)(map->map.count - i - 1));
      map->map.count--;
      return;
    }
  }
}

// ---- readers ---------------------------------------------------------------

static bool _is_unsigned(Cbor_Kind k) { return k >= Cbor_Kind::u8 && k <= Cbor_Kind::u64; }
// Like the unsigned test, depends on the four kinds being adjacent in the enumeration.
static bool _is_negative(Cbor_Kind k) { return k >= Cbor_Kind::neg8 && k <= Cbor_Kind::neg64; }

uint64_t cbor_value_to_u64(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  return _is_unsigned(v.kind) || v.kind == Cbor_Kind::simple ? v.u : 0;
}

int64_t cbor_value_to_i64(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  if (_is_unsigned(v.kind)) return (int64_t)v.u;
  // ~n equals -1 - n in two's complement: a stored 499 gives -500.
  if (_is_negative(v.kind)) return (int64_t)~v.u;
  return 0;
}

bool cbor_value_to_bool(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  if (v.kind == Cbor_Kind::boolean) return v.boolean;
  if (_is_unsigned(v.kind) || v.kind == Cbor_Kind::simple) return v.u != 0;
  return false;
}

double cbor_value_to_f64(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  if (v.kind == Cbor_Kind::f16 || v.kind == Cbor_Kind::f32) return (double)v.f32;
  if (v.kind == Cbor_Kind::f64) return v.f64;
  return 0.0;
}

float cbor_value_to_f32(const Cbor_Value& v) {
  double d = cbor_value_to_f64(v);
  // The comparison is false for NaN, so NaN, infinities and doubles beyond the float range all
  // read as 0.
  return std::fabs(d) <= (double)FLT_MAX ? (float)d : 0.0f;
}

// Returns a view of the value's own bytes, without a copy and without a terminating zero. Byte
// strings are accepted as text.
std::string_view cbor_value_to_text(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  if (v.kind != Cbor_Kind::text && v.kind != Cbor_Kind::bytes) return {};
  if (v.string.length <= 0) return {};
  return {(const char*)v.string.data, (size_t)v.string.length};
}

// `max` is inclusive. A larger number becomes 0 rather than `max`, so unknown enumerators fall
// back to the first one.
uint64_t cbor_value_to_enum(const Cbor_Value& value, uint64_t max) {
  const Cbor_Value& v = cbor_untag(value);
  return _is_unsigned(v.kind) && v.u <= max ? v.u : 0;
}

uint64_t cbor_value_to_small(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  if (v.kind == Cbor_Kind::u8 || v.kind == Cbor_Kind::simple) return v.u & 0xFF;
  if (_is_unsigned(v.kind)) return v.u;
  return 0;
}

int64_t cbor_array_count(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  return v.kind == Cbor_Kind::array ? v.array.count : 0;
}

// Null exactly where `cbor_array_count` gives 0 for a value that is no array, so a loop over both
// needs no kind check.
const Cbor_Value* cbor_array_items(const Cbor_Value& value) {
  const Cbor_Value& v = cbor_untag(value);
  return v.kind == Cbor_Kind::array ? v.array.items : nullptr;
}

bool cbor_is_absent(const Cbor_Value& v) { return v.kind == Cbor_Kind::absent; }

// For these getters a missing key reads like a value of the wrong kind; use `cbor_has` where the
// difference matters.
uint64_t cbor_get_u64(const Cbor_Value& map, std::string_view key) { return cbor_value_to_u64(cbor_map_get(map, key)); }
int64_t cbor_get_i64(const Cbor_Value& map, std::string_view key) { return cbor_value_to_i64(cbor_map_get(map, key)); }
int32_t cbor_get_i32(const Cbor_Value& map, std::string_view key) {
  // Saturates instead of wrapping: 3000000000 reads as 2147483647.
  return (int32_t)std::clamp<int64_t>(cbor_get_i64(map, key), INT32_MIN, INT32_MAX);
}
bool cbor_get_bool(const Cbor_Value& map, std::string_view key) { return cbor_value_to_bool(cbor_map_get(map, key)); }
float cbor_get_f32(const Cbor_Value& map, std::string_view key) { return cbor_value_to_f32(cbor_map_get(map, key)); }
std::string_view cbor_get_text(const Cbor_Value& map, std::string_view key) {
  return cbor_value_to_text(cbor_map_get(map, key));
}
uint64_t cbor_get_enum(const Cbor_Value& map, std::string_view key, uint64_t max) {
  return cbor_value_to_enum(cbor_map_get(map, key), max);
}
// A key whose value is null or undefined still counts as present.
bool cbor_has(const Cbor_Value& map, std::string_view key) { return !cbor_is_absent(cbor_map_get(map, key)); }

// ---- codec -----------------------------------------------------------------

static bool _encode(const Cbor_Value& value, std::vector<uint8_t>* out, const Cbor_Parallel* parallel) {
  // Encoding appends: what the vector held before is kept, also on failure.
  size_t start = out->size();
  Writer w{out, start, {}, parallel && parallel->for_each ? parallel : nullptr};
  bool ok = w.value(value, 0);
  // Removes the slack from `grow` on success and every byte of the unfinished item on failure.
  out->resize(ok ? w.at : start);
  if (w.scratch.base) arena_destroy(&w.scratch);
  return ok;
}

bool cbor_encode(const Cbor_Value& value, std::vector<uint8_t>* out) { return _encode(value, out, nullptr); }

bool cbor_encode(const Cbor_Value& value, std::vector<uint8_t>* out, const Cbor_Parallel& parallel) {
  return _encode(value, out, &parallel);
}

Cbor_Decode_Error cbor_decode(const uint8_t* data, size_t size, Arena* arena, Cbor_Value* out,
                              Cbor_Decode_Limits limits) {
  *out = {};
  // The arena's current position is the budget's zero point, so what the caller stored there
  // earlier does not count.
  Reader r{data, size, 0, arena, limits.max_depth, limits.max_bytes, arena->position, 0};
  Cbor_Value v{};
  Cbor_Decode_Error e = r.value(0, &v);
  if (e != Cbor_Decode_Error::none) return e;
  // The input must be exactly one item. On this and every other error `out` stays empty, while
  // memory already taken from the arena is not given back.
  if (r.pos != size) return Cbor_Decode_Error::trailing_bytes;
  *out = v;
  return Cbor_Decode_Error::none;
}

const char* cbor_decode_error_text(Cbor_Decode_Error e) {
  switch (e) {
    case Cbor_Decode_Error::none: return "no error";
    case Cbor_Decode_Error::truncated: return "the data ends too early";
    case Cbor_Decode_Error::malformed: return "the data is not well-formed CBOR";
    case Cbor_Decode_Error::too_deep: return "the data is nested too deeply";
    case Cbor_Decode_Error::too_long: return "a length is larger than the data";
    case Cbor_Decode_Error::out_of_memory: return "out of memory";
    case Cbor_Decode_Error::trailing_bytes: return "unexpected bytes after the data";
  }
  // Reached only by a number outside the enumeration, such as one cast from an integer.
  return "unknown error";
}
