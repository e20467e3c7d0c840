#pragma once
// Effect records in CBOR: one effect instance (kind, parameters, keyframe
// channels) as the map that project files and clipboard payloads store.
// Parameter keys are the schema fields' display labels in schema order;
// a channel record stores one field's keyframing with one curve per
// component.
//
// The reader never trusts the record: wrong kinds read as defaults, values
// that would break evaluation (enumerations and presets out of range,
// non-finite floats, times whose differences overflow, smoothing windows
// beyond 64 bits) are replaced, and each channel's keyframes are brought into
// time order with one keyframe per time, so everything after a load can rely
// on sorted channels.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/cbor/cbor.h"
#include "src/dynamic/effects/effect.h"

// Times and handle offsets read from a record are clamped to +-2^61 ns (73
// years) so that differences and sums of two of them stay inside 64 bits.
constexpr int64_t EFFECT_CBOR_TIME_LIMIT = int64_t(1) << 61;
// Smoothing is clamped to +-1000 so the window (smoothing^2 seconds in ns)
// stays far inside 64 bits.
constexpr float EFFECT_CBOR_SMOOTHING_LIMIT = 1000.0f;
// More keyframes than this in one channel refuse the record instead of
// allocating without bound.
constexpr int64_t EFFECT_CBOR_MAX_KEYFRAMES = int64_t(1) << 20;

// Appends the record's entries (`flags`, `variant_type`, parameter keys,
// extra keys, `channels`) to `entries`; the caller may have put its own keys
// (the project file's `handle`) first and turns the list into one map.
// Returns false when the arena ran out: the appended record is then
// incomplete and must not be stored.
bool effect_encode_cbor(const Effect* effect, std::vector<Cbor_Entry>* entries, Arena* arena);
bool effect_encode_cbor(const Effect_Clone* effect, std::vector<Cbor_Entry>* entries, Arena* arena);
// The 8-key keyframe record; an empty map when the arena ran out (the
// arena's out_of_memory flag tells).
Cbor_Value keyframe_encode_cbor(const Keyframe& keyframe, Arena* arena);

// The kind (1 to 27) a stored `variant_type` names, with the former name
// "Amplitude" for "Intrinsics"; 0 for any other text.
int effect_kind_from_text(std::string_view name);

enum class Effect_Decode_Result : uint8_t {
  ok,
  unknown_kind,        // no `variant_type` naming one of the 27 kinds
  too_many_keyframes,  // a channel beyond EFFECT_CBOR_MAX_KEYFRAMES
  out_of_memory,       // keyframe storage could not be allocated
};
const char* effect_decode_result_text(Effect_Decode_Result r);

// Fills `effect` (flags, parameters, 16 channels; not its handle) from a
// record. The instance must not own keyframe arrays yet. On any result but
// `ok` the instance owns nothing (no keyframe arrays) and the caller drops
// it; `unknown_kind` leaves it untouched. `repaired`, when given, gets the
// number of values the reader had to replace or reorder, for the caller's
// log line.
Effect_Decode_Result effect_decode_cbor(const Cbor_Value& record, Effect* effect,
                                        int64_t* repaired = nullptr);
Effect_Decode_Result effect_decode_cbor(const Cbor_Value& record, Effect_Clone* effect,
                                        int64_t* repaired = nullptr);
