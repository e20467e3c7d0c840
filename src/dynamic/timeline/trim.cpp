/*
 * Carries out trim, stretch and slip edits on a clip and its participants. trim_edit_begin takes a
 * snapshot of the clips involved, trim_edit_set_ripple switches rippling, trim_edit_apply can run
 * on every drag step, and trim_edit_finish shifts later clips for a ripple, resolves overlaps and
 * stores the undo step. An apply starts from the snapshot, so its delta is the total since the
 * beginning. track_begin_ts is source time, while track_end_ts minus track_begin_ts is the length
 * on the timeline, whatever the speed.
 */
#include "src/dynamic/timeline/trim.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "src/dynamic/common.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/translate.h"

namespace {

constexpr int64_t TRIM_NS = 1'000'000'000;

int64_t _trim_source_by(const Clip* clip, int64_t d) { return i64_from_double(clip_speed(clip) * (double)d); }

// A clip the edit may change this frame: live and not on a locked track.
Clip* _trim_edit_clip(Timeline_Document* doc, Clip_Handle h) {
  Clip* c = clip_get(doc, h);
  return c && !clip_on_locked_track(doc, c) ? c : nullptr;
}

bool _trim_has_media_file(const Timeline_Document* doc, const Clip* clip, Media_Info* info) {
  return (clip->type == Clip_Type::video || clip->type == Clip_Type::audio) && doc->services.media_info &&
         doc->services.media_info(doc->services.user, clip->src, info);
}

int64_t _trim_next_frame(int64_t t, int64_t fps) {
  // At the largest frame number k + 1 would wrap to 0, so t is kept.
  uint32_t k = time_to_frame(t, fps);
  return k == UINT32_MAX ? t : frame_to_time(k + 1, fps);
}

// The frame start at or before `t`, unless that leaves [lowest, highest]
// (the media or the shortest length): then the next one, or `t` itself when
// no frame start fits.
int64_t _trim_grid(int64_t t, int64_t fps, int64_t lowest, int64_t highest) {
  // At 25 fps, 95 ms rounds down to 80 ms. With lowest at 90 ms the next frame start, 120 ms, is
  // taken instead, and with highest at 110 ms the result stays 95 ms.
  int64_t f = trim_frame_floor(t, fps);
  if (f >= lowest && f <= highest) return f;
  int64_t next = _trim_next_frame(t, fps);
  if (next >= lowest && next <= highest) return next;
  return t;
}

int64_t _trim_snap(const Trim_Snap* snap, int64_t reference, int64_t proposed, bool* engaged) {
  *engaged = false;
  if (!snap || !snap->apply) return proposed;
  return snap->apply(snap->user, reference, proposed, engaged);
}

void _trim_restore(Clip* c, const Trim_Participant& p) {
  c->timeline_start = p.start_ns;
  c->track_begin_ts = p.in_ns;
  c->track_end_ts = p.out_ns;
  c->speed = p.speed;
}

void _trim_edit_apply_edges(Timeline_Document* doc, Trim_Edit* e, Clip* c, int64_t delta, const Trim_Snap* snap) {
  // The limits below are measured on restored clips; on clips already trimmed, the total delta
  // would count twice.
  for (const Trim_Participant& p : e->participants) {
    if (Clip* pc = _trim_edit_clip(doc, p.clip)) _trim_restore(pc, p);
  }
  int64_t fps = doc->sequence_timebase;
  bool rounding = fps >= 1 && c->type != Clip_Type::audio;
  int64_t min_len = trim_min_length(fps);
  Trim_Room room = clip_trim_limits(doc, c);
  int64_t S0 = e->initial_start, L0 = e->initial_length;
  bool engaged = false;
  if (!e->end_edge) {
    // A clip already shorter than the minimum may grow but not shrink.
    int64_t lo = -room.start_room, hi = std::max<int64_t>(L0 - min_len, 0);
    // A positive offset moves the start later and shortens the clip. The snapped position is
    // clamped again because a snap may pick a point outside the range.
    int64_t off = std::clamp(delta, lo, hi);
    off = std::clamp(_trim_snap(snap, e->edge_ns, S0 + off, &engaged) - S0, lo, hi);
    // Later clips may move back by at most -ripple_min_delta_ns: with -20 the clip can lose 20.
    if (e->ripple) off = std::min(off, -e->ripple_min_delta_ns);
    int64_t start = std::max<int64_t>(S0 + off, 0);
    // Rounding down must not reach past the first source frame.
    if (rounding) {
      int64_t highest = e->ripple ? std::min(hi, -e->ripple_min_delta_ns) : hi;
      start = _trim_grid(start, fps, std::max<int64_t>(S0 + lo, 0), S0 + highest);
    }
    clip_trim_start_by(c, start - S0);
    // A ripple keeps the clip's start in place and takes the trim as a change of length; edge_ns
    // still records the dragged edge as the next snap reference.
    if (e->ripple) c->timeline_start = S0;
    e->edge_ns = start;
  } else {
    int64_t t = _trim_snap(snap, e->edge_ns, i64_add_saturating(S0 + L0, delta), &engaged);
    int64_t len = std::max(i64_sub_saturating(t, S0), min_len);
    int64_t longest = room.end_room == TRIM_UNLIMITED ? TRIM_UNLIMITED : L0 + room.end_room;
    len = std::min(len, longest);
    // Rounding down must not make the clip shorter than the minimum.
    if (rounding) len = _trim_grid(S0 + len, fps, S0 + std::min(min_len, len), i64_add_saturating(S0, longest)) - S0;
    // Comes after the rounding, which may have gone below the ripple's limit.
    if (e->ripple) len = std::max(len, L0 + e->ripple_min_delta_ns);
    clip_trim_end_by(c, L0 - len);
    e->edge_ns = S0 + len;
  }

  // The others follow the change the main clip achieved after all its limits, not the requested
  // delta.
  int64_t change = clip_length(c) - L0;
  for (const Trim_Participant& p : e->participants) {
    Clip* pc = p.clip == e->clip ? nullptr : _trim_edit_clip(doc, p.clip);
    if (!pc) continue;
    int64_t L = p.out_ns - p.in_ns;
    Trim_Room r = clip_trim_limits(doc, pc);
    if (e->end_edge) {
      // A participant shrinks to TRIM_OTHER_MIN_LENGTH at most, and one already below it is not
      // made to grow. With a floor of 10, a length of 50 and a change of -60, it loses 40.
      clip_trim_end_by(pc, -std::min(std::max(std::min<int64_t>(TRIM_OTHER_MIN_LENGTH - L, 0), change), r.end_room));
    } else {
      // The same limits with the sign turned, since moving a start earlier makes the clip longer.
      int64_t d = std::min(std::max(-r.start_room, -change), std::max<int64_t>(L - TRIM_OTHER_MIN_LENGTH, 0));
      if (!e->ripple) d = std::max(d, -p.start_ns);  // never before the timeline's start
      clip_trim_start_by(pc, d);
      if (e->ripple) pc->timeline_start = p.start_ns;
    }
  }
  if (e->ripple) e->ripple_delta_ns = std::max(e->ripple_min_delta_ns, change);
}

// Every participant is set from its snapshot, so the speeds do not drift
// from frame to frame and the source spans stay what they were.
void _trim_edit_apply_stretch(Timeline_Document* doc, Trim_Edit* e, Clip* c, int64_t delta, const Trim_Snap* snap) {
  int64_t fps = doc->sequence_timebase;
  int64_t min_len = trim_min_length(fps);
  int64_t S0 = e->initial_start, L0 = e->initial_length;
  bool engaged = false;
  // An edge snapped to natural_edge_ns, where the speed comes to 1, is not rounded, as that would
  // put the speed slightly off. _trim_snap has to set engaged before this runs.
  auto round = [&](int64_t t) {
    bool natural = engaged && t == e->natural_edge_ns;
    return fps >= 1 && c->type != Clip_Type::audio && !natural ? trim_frame_floor(t, fps) : t;
  };
  int64_t start = S0, len = L0;
  if (e->end_edge) {
    // The clip is not restored yet, so clip_end(c) is the edge the previous step left, used as the
    // snap reference.
    int64_t t = round(_trim_snap(snap, clip_end(c), i64_add_saturating(S0 + L0, delta), &engaged));
    len = std::max(i64_sub_saturating(t, S0), min_len);
    if (e->ripple) len = std::max(len, L0 + e->ripple_min_delta_ns);
    e->edge_ns = S0 + len;
  } else {
    int64_t end = S0 + L0;
    int64_t t = _trim_snap(snap, c->timeline_start, i64_add_saturating(S0, delta), &engaged);
    int64_t s = std::max<int64_t>(std::min(std::max<int64_t>(t, 0), end - min_len), 0);
    s = round(s);
    // In a ripple the start stays at S0 and the length alone takes the change; otherwise the end
    // stays put.
    if (e->ripple) s = std::min(s, S0 - e->ripple_min_delta_ns);
    else start = s;
    len = end - s;
    e->edge_ns = s;
  }
  int64_t change = len - L0, shift = start - S0;
  for (const Trim_Participant& p : e->participants) {
    Clip* pc = _trim_edit_clip(doc, p.clip);
    if (!pc) continue;
    _trim_restore(pc, p);
    int64_t L = p.out_ns - p.in_ns;
    int64_t fresh = std::max(L + change, TRIM_OTHER_MIN_LENGTH);
    pc->timeline_start = p.start_ns + shift;
    pc->track_end_ts = p.in_ns + fresh;
    // Speed times length, the source span, is kept: 4 s at speed 1 squeezed to 2 s gives speed 2.
    // A stored speed of 0 or less counts as 1.
    double speed = (p.speed > 0 ? (double)p.speed : 1.0) * (double)L / (double)fresh;
    // Removes rounding residue, so a clip stretched back to its natural length gets a speed of
    // exactly 1.
    pc->speed = std::fabs(speed - 1.0) < 1e-6 ? 1.0f : (float)speed;
  }
  if (e->ripple) e->ripple_delta_ns = std::max(e->ripple_min_delta_ns, clip_length(c) - L0);
}

void _trim_edit_apply_slip(Timeline_Document* doc, Trim_Edit* e, int64_t delta) {
  std::vector<Clip*> gathered;
  for (const Trim_Participant& p : e->participants) {
    Clip* pc = _trim_edit_clip(doc, p.clip);
    if (!pc) continue;
    _trim_restore(pc, p);
    gathered.push_back(pc);
  }
  // The first participant to reach an end of its media stops them all.
  int64_t u = delta;
  // A positive u brings in earlier source and uses start room. With start rooms of 3 s and 1 s, a
  // delta of 5 s becomes 1 s for all, which keeps them in step.
  for (const Clip* pc : gathered) {
    Trim_Room r = clip_trim_limits(doc, pc);
    u = std::min(std::max(u, -r.end_room), r.start_room);
  }
  Media_Info info;
  for (Clip* pc : gathered) {
    if (!_trim_has_media_file(doc, pc, &info)) continue;
    int64_t m = _trim_source_by(pc, u);
    // A reversed clip runs through its source backwards, so its range moves the other way.
    if (pc->reversed) m = -m;
    pc->track_begin_ts -= m;
    pc->track_end_ts -= m;
  }
}

}  // namespace

Trim_Room clip_trim_limits(const Timeline_Document* doc, const Clip* clip) {
  Media_Info info;
  if (!_trim_has_media_file(doc, clip, &info)) return {TRIM_UNLIMITED, TRIM_UNLIMITED};
  double s = clip_speed(clip);
  double duration = (double)info.duration_us * 1000.0;
  // An in point of 4 s, length 3 s, speed 2 and a duration of 20 s put the span's end at 10 s. The
  // room is 4 / 2 = 2 s at the start and 10 / 2 = 5 s at the end, swapped for a reversed clip.
  double span_end = (double)clip->track_begin_ts + (double)_trim_source_by(clip, clip_length(clip));
  // A clip already past an end of its media has no room there, never a
  // negative one that would push its edge.
  int64_t a = std::max<int64_t>(i64_from_double((double)clip->track_begin_ts / s), 0);
  int64_t b = std::max<int64_t>(i64_from_double((duration - span_end) / s), 0);
  return clip->reversed ? Trim_Room{b, a} : Trim_Room{a, b};
}

// Positive d shortens, negative d lengthens, and no limit is checked here. At speed 2 a d of 1 s
// moves the start by 1 s, the in point by 2 s and track_end_ts by 1 s, so the length drops by 1 s.
void clip_trim_start_by(Clip* clip, int64_t d) {
  clip->timeline_start += d;
  if (!clip->reversed) {
    int64_t m = _trim_source_by(clip, d);
    clip->track_begin_ts += m;
    clip->track_end_ts += m - d;
  } else {
    // The timeline start of a reversed clip shows the end of its source span, so the in point
    // stays.
    clip->track_end_ts -= d;
  }
}

void clip_trim_end_by(Clip* clip, int64_t d) {
  if (!clip->reversed) {
    clip->track_end_ts -= d;
  } else {
    // A reversed clip ends on its in point, which therefore has to move.
    int64_t m = _trim_source_by(clip, d);
    clip->track_begin_ts += m;
    clip->track_end_ts += m - d;
  }
}

int64_t trim_min_length(int64_t fps) {
  // Rounds a frame up: 30 fps gives 33,333,334 ns. The floor of 1 ms also serves when there is no
  // frame rate.
  int64_t frame = fps >= 1 ? (TRIM_NS + fps - 1) / fps : 0;
  return std::max<int64_t>(frame, 1'000'000);
}

int64_t trim_frame_floor(int64_t t, int64_t fps) {
  if (fps < 1) return t;
  if (t < 1) return 0;
  return frame_to_time(time_to_frame(t, fps), fps);
}

std::vector<Clip_Handle> trim_participants_one_per_lane(const Timeline_Document* doc, const Clip* clip, bool end_edge,
                                                        const Clip_Handle* clips, int64_t count) {
  auto edge = [&](const Clip* c) { return end_edge ? clip_end(c) : c->timeline_start; };
  int64_t reference = edge(clip);
  struct Lane {
    Clip_Handle clip;
    int64_t distance;
  };
  std::unordered_map<Track_Handle, Lane> lanes;
  // Distance 0 secures the edited clip its own track, as only a strictly nearer clip replaces an
  // entry. On a tie the one listed first stays.
  lanes[clip->track] = {clip->handle, 0};
  for (int64_t i = 0; i < count; i++) {
    const Clip* c = clip_get(doc, clips[i]);
    if (!c) continue;
    int64_t distance = std::llabs(edge(c) - reference);
    auto it = lanes.find(c->track);
    if (it == lanes.end()) lanes[c->track] = {c->handle, distance};
    else if (distance < it->second.distance) it->second = {c->handle, distance};
  }
  std::vector<Clip_Handle> out;
  // The second pass gives the result the order of the list, which the map does not keep, and drops
  // repeats. The edited clip is included only if it was listed.
  for (int64_t i = 0; i < count; i++) {
    const Clip* c = clip_get(doc, clips[i]);
    if (c && lanes[c->track].clip == c->handle &&
        std::find(out.begin(), out.end(), c->handle) == out.end()) {
      out.push_back(c->handle);
    }
  }
  return out;
}

bool trim_edit_begin(Timeline_Document* doc, Trim_Edit* e, Clip_Handle clip, Trim_Mode mode, bool end_edge,
                     const Clip_Handle* participants, int64_t count) {
  Clip* c = _trim_edit_clip(doc, clip);
  Media_Info info;
  // Nothing in e is written before this check, so a refused edit leaves it as it was.
  if (!c || (mode == Trim_Mode::slip && !_trim_has_media_file(doc, c, &info))) return false;
  e->mode = mode;
  e->end_edge = mode != Trim_Mode::slip && end_edge;
  e->clip = clip;
  e->initial_edge_source = e->end_edge ? c->track_end_ts : c->track_begin_ts;
  e->initial_start = c->timeline_start;
  e->initial_length = clip_length(c);
  e->initial_speed = (float)clip_speed(c);
  e->participants.clear();
  auto capture = [&](const Clip* p) {
    e->participants.push_back({p->handle, p->timeline_start, p->track_begin_ts, p->track_end_ts, p->speed});
  };
  capture(c);
  for (int64_t i = 0; i < count; i++) {
    const Clip* p = clip_get(doc, participants[i]);
    if (!p || p == c) continue;
    bool seen = false;
    for (const Trim_Participant& q : e->participants) seen |= q.clip == p->handle;
    if (!seen) capture(p);
  }
  e->ripple = false;
  e->ripple_time_ns = e->end_edge ? clip_end(c) : c->timeline_start;
  e->edge_ns = e->ripple_time_ns;
  e->ripple_delta_ns = 0;

  // Room for a ripple: what follows the edge may not move back past the
  // end of the latest clip that starts before it.
  int64_t latest_end = 0, earliest_after = INT64_MAX;
  bool any_after = false;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* o = &doc->clips.records[i];
    if (clip_on_locked_track(doc, o)) continue;
    bool participant = false;
    for (const Trim_Participant& q : e->participants) participant |= q.clip == o->handle;
    if (participant) continue;
    if (o->timeline_start < e->ripple_time_ns) {
      latest_end = std::max(latest_end, clip_end(o));
    } else {
      earliest_after = std::min(earliest_after, o->timeline_start);
      any_after = true;
    }
  }
  // If the earlier clips end at 80 and the next one starts at 110, g is -30; an overlap gives 0.
  // With nothing after the edge, the clip's own length is the limit.
  int64_t g = any_after ? std::min<int64_t>(latest_end - earliest_after, 0) : INT64_MIN;
  e->ripple_min_delta_ns = std::max(-e->initial_length, g);

  e->natural_edge_ns = -1;
  if (mode == Trim_Mode::stretch) {
    // Speed times length is the length at speed 1: 3 s at speed 2 puts the natural edge 6 s from
    // the fixed one.
    int64_t s = i64_from_double((double)e->initial_speed * (double)e->initial_length + 0.5);
    e->natural_edge_ns = e->end_edge ? e->initial_start + s : e->initial_start + e->initial_length - s;
  }
  return true;
}

bool trim_edit_participants_linked(Timeline_Document* doc, const Trim_Edit* e) {
  Clip* c = clip_get(doc, e->clip);
  if (!c) return e->participants.empty();
  for (const Trim_Participant& p : e->participants) {
    if (p.clip == e->clip) continue;
    bool linked = false;
    clip_for_each_linked(doc, c, [&](const Clip* l) { linked |= l->handle == p.clip; });
    if (!linked) return false;
  }
  return true;
}

bool trim_edit_set_ripple(Timeline_Document* doc, Trim_Edit* e, bool ripple_held) {
  // A ripple needs every other participant linked to the edited clip, and a slip refuses it
  // because it changes no length.
  bool ripple = e->mode != Trim_Mode::slip && ripple_held && trim_edit_participants_linked(doc, e);
  bool changed = ripple != e->ripple;
  e->ripple = ripple;
  if (!ripple) e->ripple_delta_ns = 0;
  return changed;
}

std::vector<Clip_Handle> trim_edit_participant_handles(const Trim_Edit* e) {
  std::vector<Clip_Handle> out;
  out.reserve(e->participants.size());
  for (const Trim_Participant& p : e->participants) out.push_back(p.clip);
  return out;
}

void trim_edit_apply(Timeline_Document* doc, Trim_Edit* e, int64_t delta, const Trim_Snap* snap) {
  Clip* c = _trim_edit_clip(doc, e->clip);
  if (!c) return;
  delta = std::clamp(delta, -TIMELINE_TIME_MAX, TIMELINE_TIME_MAX);
  switch (e->mode) {
    case Trim_Mode::trim: _trim_edit_apply_edges(doc, e, c, delta, snap); break;
    case Trim_Mode::stretch: _trim_edit_apply_stretch(doc, e, c, delta, snap); break;
    case Trim_Mode::slip: _trim_edit_apply_slip(doc, e, delta); break;
  }
  // Raised on each step, even when no edge moved, so the next clip_time_index_sync rebuilds its
  // lists.
  doc->timeline_revision++;
}

void trim_edit_finish(Timeline_Document* doc, Trim_Edit* e) {
  if (e->ripple && e->mode != Trim_Mode::slip) {
    const Clip* c = clip_get(doc, e->clip);
    int64_t change = c ? clip_length(c) - e->initial_length : 0;
    std::vector<Clip_Handle> excluded = trim_edit_participant_handles(e);
    // The shift comes before the overlaps are resolved; otherwise a lengthened clip would still
    // lie over clips that are about to move away.
    timeline_ripple_shift(doc, e->ripple_time_ns, std::max(e->ripple_min_delta_ns, change), excluded.data(),
                          (int64_t)excluded.size());
  }
  for (const Trim_Participant& p : e->participants) {
    if (const Clip* pc = _trim_edit_clip(doc, p.clip)) {
      clip_resolve_overlaps(doc, pc->track, pc->timeline_start, clip_end(pc), pc->handle);
    }
  }
  const char* message = e->mode == Trim_Mode::stretch ? TR_NOOP("Clip stretch")
                        : e->mode == Trim_Mode::slip  ? TR_NOOP("Clip slip")
                        : e->ripple                   ? TR_NOOP("Ripple trim")
                                                      : TR_NOOP("Clip trim");
  timeline_checkpoint(doc, true, tr(message));
  e->clip = 0;
  e->ripple = false;
  e->ripple_delta_ns = 0;
  e->participants.clear();
}
