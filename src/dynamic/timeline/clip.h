#pragma once
// The clip record shared by the whole editor, the track record, and the
// operations on the clip pool. Clips live in the document's fixed pool and
// are addressed by generational handles (index low 32 bits, generation high).

#include <cstdint>
#include <string_view>

using Clip_Handle = uint64_t;
using Track_Handle = uint64_t;
using Effect_Handle = uint64_t;
using Transition_Handle = uint64_t;
using Asset_Hash = uint64_t;

struct Timeline_Document;

enum class Clip_Type : int64_t { video, audio, image, text, color };

enum class Text_Content_Type : uint8_t { text, timer };
enum class Timer_Unit : uint8_t { hours, minutes, seconds };
enum class Timer_Fraction : uint8_t { none, one_digit, two_digits, three_digits };

constexpr int64_t CLIP_MAX_EFFECTS = 32;
constexpr int64_t CLIP_MAX_TRANSITIONS = 4;
// flags bit 0: cut while linked, chain not separated yet
constexpr uint8_t CLIP_FLAG_CUT_LINKED = 1;
constexpr uint8_t CLIP_FLAG_EDITOR_1 = 2;

// The text of a text clip is not in the record: it lives in the document's
// text store under the clip's slot (see clip_text_get / clip_text_set), so
// a record stays small and the pool does not carry 64 KiB per clip.
struct Clip {
  Clip_Type type;
  Clip_Handle handle;
  Track_Handle track;
  Asset_Hash src;
  int32_t stream_index;
  Clip_Handle prev;
  Clip_Handle next;
  uint8_t flags;
  int32_t sync_group;
  int64_t sync_clock_offset_ns;
  int64_t timeline_start;
  int64_t track_begin_ts;
  int64_t track_end_ts;
  float speed;
  bool reversed;
  Effect_Handle effects[CLIP_MAX_EFFECTS];
  int64_t effect_count;
  Transition_Handle transitions[CLIP_MAX_TRANSITIONS];
  int64_t transition_count;
  int32_t time_base_num, time_base_den;
  // copied as one 32-bit group by style capture and default style code
  uint8_t text_align;
  uint8_t text_vertical_align;
  uint8_t text_direction;
  uint8_t text_box_mode;
  Text_Content_Type content_type;
  int64_t timer_start_ns;
  bool timer_count_down;
  Timer_Unit timer_largest_unit;
  Timer_Fraction timer_fraction;
  uint8_t timer_frame_rate;
};

enum Media_Track_Flag : uint32_t {
  track_active = 1u << 0,
  track_solo = 1u << 1,
  track_locked = 1u << 2,
};

struct Track {
  Track_Handle handle;
  uint32_t flags;
  int64_t shown_frame_ns;
  char name[64];
};

// Derived quantities.
inline int64_t clip_length(const Clip* c) { return c->track_end_ts - c->track_begin_ts; }
inline int64_t clip_end(const Clip* c) { return c->timeline_start + clip_length(c); }
inline double clip_speed(const Clip* c) { return c->speed > 0 ? (double)c->speed : 1.0; }
// Source time shown at timeline time t.
int64_t clip_source_time_at(const Clip* c, int64_t t);
inline uint32_t handle_index(uint64_t h) { return (uint32_t)h; }

Clip* clip_get(Timeline_Document* doc, Clip_Handle h);
const Clip* clip_get(const Timeline_Document* doc, Clip_Handle h);
// Takes the lowest free slot and zeroes it; nullptr with the log line
// "[timeline] Can't add clip, max number of clips reached!" and the status message
// "Clip limit reached (32768 total)" when the pool is full.
Clip* clip_take_slot(Timeline_Document* doc, Clip_Type type);
// A copy of the whole record (and its text) in a new slot with its own
// handle; effects and transitions still name the original's. nullptr when
// the pool is full (silently) or the text cannot be copied.
Clip* clip_copy_to_new_slot(Timeline_Document* doc, const Clip* clip);
// Frees the slot (no effects, transitions or links are touched).
bool clip_free_slot(Timeline_Document* doc, Clip_Handle h);

// Text of a text clip (UTF-8, at most 65,535 bytes, cut on a character).
std::string_view clip_text_get(const Timeline_Document* doc, const Clip* clip);
bool clip_text_set(Timeline_Document* doc, const Clip* clip, std::string_view text);

Track* track_get(Timeline_Document* doc, Track_Handle h);
const Track* track_get(const Timeline_Document* doc, Track_Handle h);
// A clip lies on a locked track when its track resolves and is locked; a
// stale or zero track handle counts as unlocked.
bool clip_on_locked_track(const Timeline_Document* doc, const Clip* clip);
// Makes a track as the track constructor does (flags {active}, empty name)
// and puts it at `at` of the video or audio list (held inside the list, so
// the count appends); 0 when the pool or list is full.
Track_Handle track_insert(Timeline_Document* doc, bool video, int64_t at);
// The same, appended.
Track_Handle track_create(Timeline_Document* doc, bool video);
// Moves the entry at `from` of the video or audio list to `to` (both inside
// the list); the entries between shift by one place. The caller's checkpoint
// counts the change in the timeline revision.
void track_move(Timeline_Document* doc, bool video, int64_t from, int64_t to);

// Clip selection (one bit and generation per clip slot).
bool clip_is_selected(const Timeline_Document* doc, const Clip* clip);
void clip_select(Timeline_Document* doc, const Clip* clip);
void clip_deselect(Timeline_Document* doc, const Clip* clip);
void clip_selection_clear(Timeline_Document* doc);
