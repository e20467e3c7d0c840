#pragma once
// Upgrading effect records of older project and clipboard schemas, one
// record at a time, on the decoded tree (new nodes from the arena). The
// project-level migration decides which records each step applies to (by
// the owning clip's kind, for instance) and keeps handles and clip lists.
//
// Every function leaves a record of another kind, or one without the
// expected containers, as it is. Each returns false only when the arena ran
// out, in which case the record may be partly rewritten and must not be
// stored.

#include <cstdint>
#include <string_view>

#include "lib/cbor/cbor.h"

// Schema 1 to 2 (records of clips that are not text clips): a Transform's
// "Anchor %" becomes [50, 50] and its channel records for field 2 go.
bool effect_record_migrate_transform_anchor(Cbor_Value* record, Arena* arena);

// Schema 3 to 4: Transform channel indices move up by two; indices of 5 and
// more had no field and are dropped.
bool effect_record_migrate_transform_channels(Cbor_Value* record, Arena* arena);

// Schema 6 to 7: channel records holding `keyframes` ({time_ns, interp,
// value}) get `curves`, one keyframe list per component with bezier handles
// and presets derived from each keyframe's interpolation.
bool effect_record_migrate_keyframes(Cbor_Value* record, Arena* arena);

// Schema 6 to 7: the text style of a text clip record (its `text_*` keys)
// moves into the clip's "Text Intrinsics" record.
bool effect_record_migrate_text_style(Cbor_Value* record, const Cbor_Value& clip, Arena* arena);

// Schema 7 to 8: "Box Width" and "Box Height" of "Text Intrinsics" become
// "Box Size"; their channels merge into one and later fields move down one.
bool effect_record_migrate_box_size(Cbor_Value* record, Arena* arena);

// Schema 11 to 12: a "Hue & Saturation" or "Brightness & Contrast" record is
// split into the single-purpose kinds (at most 4 records, in table order,
// without `handle`); returns how many records were written to `out`, 0 when
// the record is of another kind. Sets *ok to false when the arena ran out.
constexpr int64_t EFFECT_SPLIT_MAX = 4;
int64_t effect_record_split_legacy(const Cbor_Value& record, Cbor_Value out[EFFECT_SPLIT_MAX], Arena* arena,
                                   bool* ok);
// The same remapping for a clipboard keyframe record ({variant_type,
// field_idx, ...}) of a combined kind.
bool effect_keyframe_record_remap_legacy(Cbor_Value* record, Arena* arena);
// Rank of a kind in the processing order that schema 12 sorts each clip's
// effects by; 27 for names outside it.
int effect_order_rank(std::string_view variant_type);
