#pragma once
// CBOR (RFC 8949) value trees, the helpers that build and query them, and the
// codec. Project files, autosaves, clipboard payloads and layout presets are
// built as trees in an arena, then encoded with integers and floats in their
// shortest exact form and map keys in insertion order. Readers are lenient:
// a value of the wrong kind reads as 0, false, 0.0 or the empty text.
//
// Tags are transparent to every reader: a tagged value reads as the value
// inside its tags, whatever its kind (a tag adds a meaning this program does
// not use, such as a date or a self-description, to the value it wraps;
// another writer's tag must not turn a number into 0). This holds for the scalar readers, for
// map lookups (tags around the map, a key and the value found), for the
// array accessors and the elements cbor_items yields, and for cbor_map_set
// and cbor_map_remove. Code that tests a kind itself tests cbor_untag(v).kind.
// Every file and payload reader uses these readers, so the same bytes read
// the same in a project file, a clipboard payload and an effect record.
//
// Trees live in the arena that built them; strings put into a tree are
// copies, except borrowed texts (constant keys and names that outlive every
// tree), which the tree refers to. A failed allocation leaves a shorter tree
// and sets the arena's out_of_memory flag, which writers check before they
// store anything.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/memory/arena.h"

enum class Cbor_Kind : uint8_t {
  absent = 0,
  u8, u16, u32, u64,
  neg8, neg16, neg32, neg64,  // the value is -1 - n
  bytes, text,
  array, map, tag,
  simple,
  f16, f32, f64,
  boolean, undefined, null,
  deferred,  // built only when encoded (Cbor_Deferred); never decoded
};

struct Cbor_Value;
struct Cbor_Entry;
struct Cbor_Tag;
struct Cbor_Deferred;

struct Cbor_Value {
  Cbor_Kind kind;
  union {
    uint64_t u;  // unsigned kinds; n of the negative kinds; simple number
    float f32;   // f16 and f32 kinds (a half float widens exactly)
    double f64;
    bool boolean;
    struct {
      const uint8_t* data;
      int64_t length;
    } string;  // bytes and text
    struct {
      Cbor_Value* items;
      int64_t count;
    } array;
    struct {
      Cbor_Entry* entries;
      int64_t count;
    } map;
    Cbor_Tag* tag;
    const Cbor_Deferred* deferred;
  };
};

struct Cbor_Entry {
  Cbor_Value key;
  Cbor_Value value;
};

struct Cbor_Tag {
  uint64_t number;
  Cbor_Value value;
};

// A value the encoder builds only when it reaches it. A large tree can hold
// compact copies of its records, quick to gather, and each record becomes
// nodes only while it is written, in a small scratch arena that is reused
// record after record. Readers treat it as a value of another kind.
struct Cbor_Deferred {
  // Builds the value from `data` in `scratch`; false when it cannot (the
  // encode then fails). Runs on the encoding thread.
  bool (*build)(const void* data, Arena* scratch, Cbor_Value* out);
  const void* data;  // must live as long as the tree
};

// Scalars. A signed field is stored as unsigned when >= 0, negative otherwise.
// Inline: large trees make hundreds of thousands of them.
inline Cbor_Value cbor_of_kind(Cbor_Kind kind) {
  Cbor_Value r{};
  r.kind = kind;
  return r;
}
inline Cbor_Value cbor_u64(uint64_t v) {
  Cbor_Value r = cbor_of_kind(Cbor_Kind::u64);
  r.u = v;
  return r;
}
inline Cbor_Value cbor_i64(int64_t v) {
  if (v >= 0) return cbor_u64((uint64_t)v);
  Cbor_Value r = cbor_of_kind(Cbor_Kind::neg64);
  r.u = (uint64_t)(v ^ (v >> 63));  // -1 - v without overflow
  return r;
}
inline Cbor_Value cbor_f32(float v) {
  Cbor_Value r = cbor_of_kind(Cbor_Kind::f32);
  r.f32 = v;
  return r;
}
inline Cbor_Value cbor_f64(double v) {
  Cbor_Value r = cbor_of_kind(Cbor_Kind::f64);
  r.f64 = v;
  return r;
}
inline Cbor_Value cbor_bool(bool v) {
  Cbor_Value r = cbor_of_kind(Cbor_Kind::boolean);
  r.boolean = v;
  return r;
}
inline Cbor_Value cbor_null() { return cbor_of_kind(Cbor_Kind::null); }
inline Cbor_Value cbor_undefined() { return cbor_of_kind(Cbor_Kind::undefined); }
inline Cbor_Value cbor_simple(uint8_t v) {
  Cbor_Value r = cbor_of_kind(Cbor_Kind::simple);
  r.u = v;
  return r;
}

// Builders (copies into the arena). On allocation failure: an empty string,
// array or map, and arena->out_of_memory is set.
Cbor_Value cbor_string(std::string_view text, Arena* arena);
Cbor_Value cbor_bytes(const void* data, int64_t length, Arena* arena);
Cbor_Value cbor_array(const Cbor_Value* values, int64_t count, Arena* arena);
Cbor_Value cbor_map(const Cbor_Entry* entries, int64_t count, Arena* arena);
Cbor_Value cbor_tag(uint64_t number, Cbor_Value value, Arena* arena);
// A map entry with a text key (the key is copied).
Cbor_Entry cbor_entry(std::string_view key, Cbor_Value value, Arena* arena);
// A deferred value (the record is allocated in `arena`).
Cbor_Value cbor_deferred(bool (*build)(const void* data, Arena* scratch, Cbor_Value* out), const void* data,
                         Arena* arena);
// A text the tree refers to instead of copying: `text` must outlive the
// tree (a literal, a table's name). Encodes exactly like cbor_string.
inline Cbor_Value cbor_text_borrowed(std::string_view text) {
  Cbor_Value r = cbor_of_kind(Cbor_Kind::text);
  if (text.empty()) return r;
  r.string.data = (const uint8_t*)text.data();
  r.string.length = (int64_t)text.size();
  return r;
}

// A key spelled in the source: consteval, so only a literal (which lives as
// long as the program) can become one, and trees may borrow it.
struct Cbor_Key {
  std::string_view text;
  consteval Cbor_Key(const char* literal) : text(literal) {}
};

// The value inside any tags around `v` (`v` itself when it is not a tag).
const Cbor_Value& cbor_untag(const Cbor_Value& v);

// Map operations on text keys; a text or byte string key of the same bytes
// matches. The first match wins. cbor_map_get gives the value found with its
// tags looked through, absent when nothing matches.
Cbor_Value cbor_map_get(const Cbor_Value& map, std::string_view key);
void cbor_map_set(Cbor_Value* map, std::string_view key, Cbor_Value value, Arena* arena);
void cbor_map_remove(Cbor_Value* map, std::string_view key);

// Lenient readers; a value of any kind not listed reads as 0, false, 0.0 or
// the empty text.
uint64_t cbor_value_to_u64(const Cbor_Value& v);  // unsigned and simple
int64_t cbor_value_to_i64(const Cbor_Value& v);   // unsigned and negative
bool cbor_value_to_bool(const Cbor_Value& v);     // boolean; unsigned or simple, non-zero is true
double cbor_value_to_f64(const Cbor_Value& v);    // half, single and double floats; integers read 0.0
// As cbor_value_to_f64, and a value that is not finite in single precision
// (NaN, infinity, beyond the float range) reads as 0.0: it would poison
// every sum it takes part in.
float cbor_value_to_f32(const Cbor_Value& v);
std::string_view cbor_value_to_text(const Cbor_Value& v);  // text or bytes
// An enumeration: unsigned kinds only, and a value above `max` (the last
// member) reads as 0, the first member.
uint64_t cbor_value_to_enum(const Cbor_Value& v, uint64_t max);
// An integer-coded flag or small enumeration: u8 and simple give their low
// byte, wider unsigned kinds their value.
uint64_t cbor_value_to_small(const Cbor_Value& v);
// Elements of an array; any other kind counts as empty. The elements are
// given as stored (possibly tagged); cbor_items looks through their tags.
int64_t cbor_array_count(const Cbor_Value& v);
const Cbor_Value* cbor_array_items(const Cbor_Value& v);
bool cbor_is_absent(const Cbor_Value& v);

// The same readers on the value of a map key (absent keys read as 0, false,
// 0.0 or empty). cbor_get_i32 clamps to the 32-bit range.
uint64_t cbor_get_u64(const Cbor_Value& map, std::string_view key);
int64_t cbor_get_i64(const Cbor_Value& map, std::string_view key);
int32_t cbor_get_i32(const Cbor_Value& map, std::string_view key);
bool cbor_get_bool(const Cbor_Value& map, std::string_view key);
float cbor_get_f32(const Cbor_Value& map, std::string_view key);
std::string_view cbor_get_text(const Cbor_Value& map, std::string_view key);
uint64_t cbor_get_enum(const Cbor_Value& map, std::string_view key, uint64_t max);
bool cbor_has(const Cbor_Value& map, std::string_view key);

// The elements of an array for a range-for, each with its tags looked
// through; empty for any other kind.
struct Cbor_Items {
  struct Iterator {
    const Cbor_Value* at;
    const Cbor_Value& operator*() const { return cbor_untag(*at); }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at != other.at; }
  };
  const Cbor_Value* data;
  int64_t count;
  Iterator begin() const { return {data}; }
  Iterator end() const { return {data + count}; }
};
inline Cbor_Items cbor_items(const Cbor_Value& v) { return {cbor_array_items(v), cbor_array_count(v)}; }

inline Cbor_Value cbor_array_of(const std::vector<Cbor_Value>& values, Arena* arena) {
  return cbor_array(values.data(), (int64_t)values.size(), arena);
}

// Appends entries to one map record on `arena`, then makes the map (and
// starts over for the next record). Keys are literals, borrowed, not copied.
struct Cbor_Record {
  Arena* arena;
  std::vector<Cbor_Entry> entries;

  void add(Cbor_Key key, Cbor_Value value) { entries.push_back({cbor_text_borrowed(key.text), value}); }
  void u(Cbor_Key key, uint64_t v) { add(key, cbor_u64(v)); }
  void i(Cbor_Key key, int64_t v) { add(key, cbor_i64(v)); }
  void f(Cbor_Key key, float v) { add(key, cbor_f32(v)); }
  void b(Cbor_Key key, bool v) { add(key, cbor_bool(v)); }
  void t(Cbor_Key key, std::string_view v) { add(key, cbor_string(v, arena)); }
  Cbor_Value map() {
    Cbor_Value m = cbor_map(entries.data(), (int64_t)entries.size(), arena);
    entries.clear();
    return m;
  }
};

// Encoding: shortest integers and lengths, shortest exact float (half, single,
// double), map entries in tree order, definite lengths, no self-describing
// tag. Appends to `out`; false only for a tree that cannot be encoded (an
// absent value inside it, nesting deeper than the decoder accepts, or a
// deferred value that could not be built).
bool cbor_encode(const Cbor_Value& value, std::vector<uint8_t>* out);

// Spreads the writing of long arrays over threads: an array of at least
// `min_items` values is cut into parts, which `for_each` writes at once,
// each into its own buffer, and which are then joined in order, so the bytes
// are the same. `for_each` calls task(data, i) for every i in [0, count) and
// returns when all calls have returned. Deferred values are then built on
// those threads.
struct Cbor_Parallel {
  void (*for_each)(void* user, int64_t count, void (*task)(void* data, int64_t index), void* data);
  void* user;
  int64_t min_items;
  // Buffers the parts are written into, kept by the caller from one encode
  // to the next so that a later one touches no new memory; may be null.
  std::vector<std::vector<uint8_t>>* part_buffers;
};
bool cbor_encode(const Cbor_Value& value, std::vector<uint8_t>* out, const Cbor_Parallel& parallel);

enum class Cbor_Decode_Error : uint8_t {
  none,
  truncated,        // the input ends inside an item
  malformed,        // reserved additional information, bad simple value, break out of place
  too_deep,         // nesting beyond the limit
  too_long,         // a length claim larger than the input can hold
  out_of_memory,    // the arena ran out
  trailing_bytes,   // bytes after the one top-level item
};

struct Cbor_Decode_Limits {
  int max_depth = 64;
  // Memory the tree may take (arena bytes plus the decoder's own working
  // memory); 0 leaves only the arena's own limit. Small items cost far more
  // as nodes than as bytes (one byte, 24 bytes of node), so a caller holding
  // untrusted input sets this in proportion to the input's size; going past
  // it fails as out_of_memory.
  size_t max_bytes = 0;
};

// Decodes exactly one item that fills the whole input. Strings are copied into
// the arena, so the tree does not refer to `data`. Lengths are checked against
// the bytes left before anything is allocated, so a hostile length claim fails
// instead of allocating.
Cbor_Decode_Error cbor_decode(const uint8_t* data, size_t size, Arena* arena, Cbor_Value* out,
                              Cbor_Decode_Limits limits = {});
const char* cbor_decode_error_text(Cbor_Decode_Error e);
