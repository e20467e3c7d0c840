// The Media panel's row model and text formats: plain functions over the
// project's lists and the media records, rebuilt every frame.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "lib/ui/widgets/combo.h"
#include "src/dynamic/common.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/translate.h"

// Drops fractions of a second and counts negative input as zero. Below one hour the form is
// minutes and seconds, from there on hours come first: 125900000 gives "02:05" and 3725000000
// gives "1:02:05".
std::string media_format_duration(int64_t microseconds) {
  int64_t s = std::max<int64_t>(microseconds, 0) / 1000000;
  char text[48];
  if (microseconds < 3600000000ll) {
    std::snprintf(text, sizeof(text), "%02d:%02d", (int)(s / 60), (int)(s % 60));
  } else {
    std::snprintf(text, sizeof(text), "%" PRId64 ":%02d:%02d", s / 3600, (int)(s / 60 % 60), (int)(s % 60));
  }
  return text;
}

// Formats nanoseconds since the Unix epoch as UTC, to the minute. Zero stands for no date and
// gives an empty text, as does a time gmtime_r cannot convert.
std::string media_format_date(int64_t unix_ns) {
  if (unix_ns == 0) return "";
  time_t seconds = (time_t)(unix_ns / 1000000000);
  // Integer division rounds toward zero, so times before 1970 with a fraction need one second
  // less: -1 ns divides to 0 and must become -1, which is 23:59 on 1969-12-31. Whole negative
  // seconds are already right.
  if (unix_ns < 0 && unix_ns % 1000000000 != 0) seconds--;
  struct tm t = {};
  if (!gmtime_r(&seconds, &t)) return "";
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return text;
}

// Only the two words are translated. A count without a name of its own is shown as the number, so
// 4 channels give "4".
std::string media_channel_label(int32_t channels) {
  switch (channels) {
    case 1: return tr("Mono");
    case 2: return tr("Stereo");
    case 6: return "5.1";
    case 8: return "7.1";
    default: return std::to_string(channels);
  }
}

// Returns the untranslated text, marked for translation, so the result can be kept as a plain
// pointer. A type without a label gives an empty text, not null.
const char* media_row_type_text(Media_Row_Type type) {
  switch (type) {
    case Media_Row_Type::video: return TR_NOOP("Video");
    case Media_Row_Type::image_sequence: return TR_NOOP("Image sequence");
    case Media_Row_Type::image: return TR_NOOP("Image");
    case Media_Row_Type::audio: return TR_NOOP("Audio");
    case Media_Row_Type::font: return TR_NOOP("Font");
    case Media_Row_Type::bin: return TR_NOOP("Bin");
    case Media_Row_Type::other: break;
  }
  return "";
}

const char* media_row_status_text(Media_Row_Status status) {
  switch (status) {
    case Media_Row_Status::loading: return TR_NOOP("Loading...");
    case Media_Row_Status::removing: return TR_NOOP("Removing...");
    case Media_Row_Status::not_found: return TR_NOOP("Not found");
    case Media_Row_Status::ready: return TR_NOOP("Ready");
  }
  return "";
}

// Gives the text that a column's filter is matched against. An unknown column, like a cell without
// a value, gives an empty text.
std::string media_row_filter_text(const Media_Panel_Row& row, int32_t column) {
  char text[32];
  switch ((Media_Panel_Column_Type)column) {
    case Media_Panel_Column_Type::name: return std::string(row.name);
    case Media_Panel_Column_Type::duration:
      // For a font the duration column holds its count of faces.
      if (row.type == Media_Row_Type::font) return std::to_string(row.count);
      return media_format_duration(row.duration);
    case Media_Panel_Column_Type::frame_rate:
      // Written as a negated test so that a NaN rate gives an empty text as well as a zero one.
      if (!(row.frame_rate > 0)) return "";
      std::snprintf(text, sizeof(text), "%.2f", (double)row.frame_rate);
      return text;
    case Media_Panel_Column_Type::clips: return std::to_string(row.clips);
    case Media_Panel_Column_Type::status: return media_row_status_text(row.status);
    case Media_Panel_Column_Type::proxy: return "";
    case Media_Panel_Column_Type::type: return media_row_type_text(row.type);
    case Media_Panel_Column_Type::modified: return media_format_date(row.modified);
    case Media_Panel_Column_Type::path: return std::string(row.path);
  }
  return "";
}

// One non-empty column text is enough. It switches media_rows_build from the bin tree to a flat
// list.
bool media_filter_active(const Media_Panel_Filter& filter) {
  for (const std::string& t : filter.text) {
    if (!t.empty()) return true;
  }
  return false;
}

// Looks at all streams first and then ranks the kinds: video before picture before audio. A file
// with video and audio is therefore a video whatever the stream order, and one with no known
// streams is other.
Media_Row_Type media_row_type_of(const Media_File& media) {
  bool video = false, picture = false, audio = false;
  int32_t n = std::clamp(media.stream_count, 0, MEDIA_STREAMS_MAX);
  for (int32_t i = 0; i < n; i++) {
    video |= media.streams[i].kind == Media_Stream_Kind::video;
    picture |= media.streams[i].kind == Media_Stream_Kind::picture;
    audio |= media.streams[i].kind == Media_Stream_Kind::audio;
  }
  if (video) return media.sequence.frame_count > 0 ? Media_Row_Type::image_sequence : Media_Row_Type::video;
  if (picture) return Media_Row_Type::image;
  if (audio) return Media_Row_Type::audio;
  return Media_Row_Type::other;
}

Media_Row_Status media_row_status_of(const Media_File& media) {
  // Removal is tested before the load state, so a media that is loaded but on its way out shows as
  // removing. Below, states other than done and fail count as loading.
  if (media.remove_pending.load(std::memory_order_acquire)) return Media_Row_Status::removing;
  Media_Load_State s = media.load_state.load(std::memory_order_acquire);
  if (s == Media_Load_State::done) return Media_Row_Status::ready;
  if (s == Media_Load_State::fail) return Media_Row_Status::not_found;
  return Media_Row_Status::loading;
}

// A link is judged before a role, and a role before eligibility, so a media that is linked or has
// a role is never offered for generation.
Media_Row_Proxy_State media_row_proxy_state(const Media_File& media, const Media_File* proxy, bool eligible) {
  bool loaded = media.load_state.load(std::memory_order_acquire) == Media_Load_State::done;
  if (media.proxy != 0) {
    bool proxy_ready = proxy && proxy->load_state.load(std::memory_order_acquire) == Media_Load_State::done &&
                       !proxy->remove_pending.load(std::memory_order_acquire);
    // A ready proxy is used when asked for, and also when the source is not loaded, even with
    // use_proxy off. A proxy that is null, still loading or being removed is not ready, and the
    // row then reports its source.
    if (proxy_ready && (media.use_proxy || !loaded)) return Media_Row_Proxy_State::linked_proxy_used;
    return Media_Row_Proxy_State::linked_source_used;
  }
  if (media.proxy_role == Proxy_Role::source) return Media_Row_Proxy_State::role_source;
  if (media.proxy_role == Proxy_Role::proxy) return Media_Row_Proxy_State::role_proxy;
  if (eligible) return Media_Row_Proxy_State::can_generate;
  return Media_Row_Proxy_State::none;
}

// The last video stream with a usable rate wins: 30000 over 1001 gives about 29.97. Streams with a
// denominator below 1 are skipped, which avoids dividing by zero, and zero means no rate was
// found.
float media_row_frame_rate(const Media_File& media) {
  float rate = 0;
  int32_t n = std::clamp(media.stream_count, 0, MEDIA_STREAMS_MAX);
  for (int32_t i = 0; i < n; i++) {
    const Media_Stream& s = media.streams[i];
    if (s.kind != Media_Stream_Kind::video || s.avg_frame_rate_den < 1) continue;
    rate = (float)s.avg_frame_rate_num / (float)s.avg_frame_rate_den;
  }
  return rate;
}

namespace {

// A row must match the text of every column that has one. The Proxy column is left out because its
// cells have no text to match, and a negative score means no match.
bool _passes(const Media_Panel_Row& row, const Media_Panel_Filter& filter) {
  for (int32_t c = 0; c < MEDIA_PANEL_COLUMN_COUNT; c++) {
    const std::string& f = filter.text[c];
    if (f.empty() || c == (int32_t)Media_Panel_Column_Type::proxy) continue;
    std::string cell = media_row_filter_text(row, c);
    if (ui_fuzzy_match_score(f.data(), (int64_t)f.size(), cell.data(), (int64_t)cell.size()) < 0) return false;
  }
  return true;
}

}  // namespace

// Lists bins first and then the items that are not hidden. While filtering, bins are left out and
// each item's bin is set to zero, so media_rows_flatten puts matches at the top level even if
// their bin is collapsed.
void media_rows_build(const Media_Bin* bins, int64_t bin_count, const std::vector<Media_Panel_Row>& items,
                      const std::unordered_set<Asset_Hash>& hidden, const Media_Panel_Filter& filter,
                      std::vector<Media_Panel_Row>* out) {
  out->clear();
  bool filtering = media_filter_active(filter);
  bin_count = std::clamp<int64_t>(bin_count, 0, BINS_MAX);
  if (!filtering) {
    for (int64_t i = 0; i < bin_count; i++) {
      Media_Panel_Row r = {};
      r.type = Media_Row_Type::bin;
      r.bin = bins[i].parent;
      r.bin_id = bins[i].id;
      // Bins get negative indexes, -3, -2 and -1 for three bins. This keeps their order and places
      // them before items with an index of zero or more when the sort keys are equal.
      r.index = i - bin_count;
      // The name is a view into the bins array, not a copy, so that array must outlive the rows.
      r.name = std::string_view(bins[i].name, (size_t)std::clamp<int64_t>(bins[i].name_length, 0, BIN_NAME_MAX));
      out->push_back(r);
    }
  }
  for (const Media_Panel_Row& item : items) {
    if (hidden.count(item.hash)) continue;
    if (filtering && !_passes(item, filter)) continue;
    Media_Panel_Row r = item;
    if (filtering) r.bin = 0;
    out->push_back(r);
  }
}

// Adds each item to its bin and to the bins above it: a 10 second clip in a bin inside another bin
// adds 10 seconds to both. It adds onto the values already there, so run it once on freshly built
// rows.
void media_rows_totals(std::vector<Media_Panel_Row>* rows) {
  std::unordered_map<Bin_ID, size_t> at;
  for (size_t i = 0; i < rows->size(); i++) {
    if ((*rows)[i].type == Media_Row_Type::bin) at[(*rows)[i].bin_id] = i;
  }
  if (at.empty()) return;
  for (size_t i = 0; i < rows->size(); i++) {
    const Media_Panel_Row item = (*rows)[i];
    if (item.type == Media_Row_Type::bin) continue;
    Bin_ID b = item.bin;
    // The step limit ends the walk if the parents form a loop. A bin that is not among the rows
    // ends it too.
    for (int64_t step = 0; step < MEDIA_BIN_WALK_MAX && b != 0; step++) {
      auto found = at.find(b);
      if (found == at.end()) break;
      Media_Panel_Row& bin = (*rows)[found->second];
      bin.duration += item.duration;
      bin.clips += item.clips;
      bin.items++;
      bin.modified = std::max(bin.modified, item.modified);
      // The bin shows the highest status value among its items, so the order of the
      // Media_Row_Status values decides which one wins.
      if ((int64_t)item.status > (int64_t)bin.status) bin.status = item.status;
      b = bin.bin;
    }
  }
}

bool table_column_sort_order_less(const UI_Table_Column& a, const UI_Table_Column& b) {
  return (int32_t)a.sort_order < (int32_t)b.sort_order;
}

// Compares the keys in turn, the first difference decides, and the row index settles full ties. As
// long as indexes differ, std::sort gives the same order on every frame although it is not stable.
bool media_row_sort_less(const Media_Panel_Row& a, const Media_Panel_Row& b) {
  int64_t n = std::min(std::clamp<int64_t>(a.key_count, 0, MEDIA_SORT_KEYS_MAX),
                       std::clamp<int64_t>(b.key_count, 0, MEDIA_SORT_KEYS_MAX));
  for (int64_t k = 0; k < n; k++) {
    const Media_Panel_Sort_Key& x = a.keys[k];
    const Media_Panel_Sort_Key& y = b.keys[k];
    bool less;
    if (x.text != y.text) less = x.text < y.text;  // byte order, shorter prefix first
    else if (x.value != y.value) less = x.value < y.value;
    else continue;
    // Flipping the result is only valid because equal keys were skipped above; otherwise two equal
    // rows would each come before the other. The index tie-break is not flipped, so ties stay
    // ascending in a descending sort.
    return x.descending ? !less : less;
  }
  return a.index < b.index;
}

// Gives each row its sort keys, either from the stored sweep order or from the table's sorted
// columns, and sorts by them. The sweep order, when given, replaces the column sort completely.
void media_rows_sort(std::vector<Media_Panel_Row>* rows, const UI_Table_State& table,
                     const std::vector<Asset_Hash>* sweep_order) {
  if (sweep_order) {
    std::unordered_map<Asset_Hash, int64_t> place;
    for (size_t i = 0; i < sweep_order->size(); i++) {
      // Zero hashes belong to bins, which are placed by their own index below. If a hash is
      // repeated, its first place counts.
      if ((*sweep_order)[i] != 0) place.emplace((*sweep_order)[i], (int64_t)i);
    }
    int64_t extra = (int64_t)sweep_order->size();
    for (Media_Panel_Row& r : *rows) {
      r.key_count = 1;
      r.keys[0] = {};
      if (r.type == Media_Row_Type::bin) {
        r.keys[0].value = r.index;
      } else {
        auto found = place.find(r.hash);
        // An item that appeared after the order was stored goes behind the stored ones: with 5
        // stored places, a new item with index 2 gets 7, past places 0 to 4.
        r.keys[0].value = found != place.end() ? found->second : r.index + extra;
      }
    }
    if (rows->size() > 1) std::sort(rows->begin(), rows->end(), media_row_sort_less);
    return;
  }
  int32_t n = std::clamp(table.column_count, 0, UI_TABLE_COLUMNS_MAX);
  const UI_Table_Column* sorted[UI_TABLE_COLUMNS_MAX];
  int32_t count = 0;
  for (int32_t i = 0; i < n; i++) {
    if (table.columns[i].sort_dir != UI_Sort_Direction::none) sorted[count++] = &table.columns[i];
  }
  // Orders the sorting columns by priority. Being stable, it keeps the table's own order for
  // columns of equal priority.
  std::stable_sort(sorted, sorted + count,
                   [](const UI_Table_Column* a, const UI_Table_Column* b) { return table_column_sort_order_less(*a, *b); });
  for (Media_Panel_Row& r : *rows) {
    r.key_count = count;
    for (int32_t k = 0; k < count; k++) {
      Media_Panel_Sort_Key key = {};
      key.descending = sorted[k]->sort_dir == UI_Sort_Direction::descending;
      switch ((Media_Panel_Column_Type)sorted[k]->id) {
        case Media_Panel_Column_Type::name: key.text = r.name; break;
        case Media_Panel_Column_Type::duration: key.value = r.duration; break;
        // Keys are integers, so the rate is kept in thousandths: 25 becomes 25000. Rates that fall
        // on the same thousandth are ties.
        case Media_Panel_Column_Type::frame_rate: key.value = (int64_t)(r.frame_rate * 1000); break;
        case Media_Panel_Column_Type::clips: key.value = r.clips; break;
        case Media_Panel_Column_Type::status: key.value = (int64_t)r.status; break;
        case Media_Panel_Column_Type::proxy: key.value = (int64_t)r.proxy; break;
        case Media_Panel_Column_Type::type: key.value = (int64_t)r.type; break;
        case Media_Panel_Column_Type::modified: key.value = r.modified; break;
        case Media_Panel_Column_Type::path: key.text = r.path; break;
      }
      r.keys[k] = key;
    }
  }
  if (rows->size() > 1 && count > 0) std::sort(rows->begin(), rows->end(), media_row_sort_less);
}

namespace {

// Turns a position in the record into the index the file itself uses, which can differ from it.
// Without a media or font record the position is used as it is.
int32_t _stream_index(const Media_Panel_Row& row, int64_t k) {
  if (row.media) return row.media->streams[k].index;
  if (row.font) return row.font->faces[k].face_index;
  return (int32_t)k;
}

}  // namespace

// Turns the sorted rows into the lines on screen by walking the bin tree depth first with an
// explicit stack. The visit list also takes the rows inside closed bins, while lines takes only
// what is shown.
void media_rows_flatten(const std::vector<Media_Panel_Row>& rows, const std::unordered_map<Asset_Hash, bool>& expanded,
                        const std::unordered_map<Bin_ID, bool>& collapsed, std::vector<Media_Panel_Display_Row>* lines,
                        std::vector<int64_t>* visit) {
  lines->clear();
  visit->clear();
  int64_t n = (int64_t)rows.size();
  // Containers by bin id: the first child of each and the next sibling of
  // each row, in sorted order. A row whose bin is not listed sits at the top.
  std::unordered_map<Bin_ID, int64_t> bin_row;
  for (int64_t i = 0; i < n; i++) {
    if (rows[i].type == Media_Row_Type::bin) bin_row.emplace(rows[i].bin_id, i);
  }
  // The extra slot at index n is the top level. Keeping the last child of each container lets a
  // row be appended without walking its siblings.
  std::vector<int64_t> first_child(n + 1, -1), last_child(n + 1, -1), next(n, -1);
  const int64_t top = n;
  // A bin whose parents lead back to itself (a damaged file) is shown at the
  // top, so its line and contents stay reachable.
  auto in_cycle = [&](int64_t bin) {
    Bin_ID self = rows[bin].bin_id;
    Bin_ID at = rows[bin].bin;
    for (int64_t step = 0; step <= (int64_t)bin_row.size() && at != 0; step++) {
      if (at == self) return true;
      auto up = bin_row.find(at);
      if (up == bin_row.end()) return false;
      at = rows[up->second].bin;
    }
    // Zero means the walk reached the top. Anything else means the steps ran out: the bin hangs
    // below a loop it is not part of, and it is moved to the top as well.
    return at != 0;
  };
  for (int64_t i = 0; i < n; i++) {
    auto found = rows[i].bin != 0 ? bin_row.find(rows[i].bin) : bin_row.end();
    // A zero bin, an unlisted bin and a bin that names itself as parent all end up at the top.
    int64_t parent = found != bin_row.end() && found->second != i ? found->second : top;
    if (parent != top && rows[i].type == Media_Row_Type::bin && in_cycle(i)) parent = top;
    if (last_child[parent] < 0) first_child[parent] = i;
    else next[last_child[parent]] = i;
    last_child[parent] = i;
  }
  struct Entry {
    int64_t row, depth;
    bool hidden;
  };
  std::vector<Entry> stack;
  std::vector<uint8_t> seen(n, 0);
  if (first_child[top] >= 0) stack.push_back({first_child[top], 0, false});
  bool alternate = false;
  while (!stack.empty()) {
    Entry e = stack.back();
    stack.pop_back();
    if (e.row < 0 || e.row >= n || seen[e.row]) continue;  // a bin cycle links back: visit once
    seen[e.row] = 1;
    // The sibling is pushed before the children, so the children are popped first and a bin's
    // whole content comes before the next row. The sibling keeps this row's depth and hidden flag.
    if (next[e.row] >= 0) stack.push_back({next[e.row], e.depth, e.hidden});
    const Media_Panel_Row& r = rows[e.row];
    visit->push_back(e.row);
    if (r.type == Media_Row_Type::bin) {
      if (!e.hidden) {
        alternate = !alternate;
        lines->push_back({0, r.bin_id, e.depth, alternate, -1, e.row, false});
      }
      auto c = collapsed.find(r.bin_id);
      // A bin missing from the map is open, while an item missing from the expanded map below is
      // closed.
      bool closed = c != collapsed.end() && c->second;
      // The children of a closed bin are still walked, marked hidden, so that they reach the visit
      // list.
      if (first_child[e.row] >= 0) stack.push_back({first_child[e.row], e.depth + 1, e.hidden || closed});
      continue;
    }
    if (e.hidden) continue;
    alternate = !alternate;
    lines->push_back({r.hash, 0, e.depth, alternate, -1, e.row, false});
    auto x = expanded.find(r.hash);
    if (x == expanded.end() || !x->second) continue;
    if (r.type != Media_Row_Type::font && r.proxy_hash != 0) {
      // The proxy line carries the proxy's hash but the row of its source. It and the stream lines
      // share the item's shade, as only rows flip the zebra.
      lines->push_back({r.proxy_hash, 0, e.depth, alternate, -1, e.row, true});
    }
    int64_t streams = std::clamp<int64_t>(r.count, 0, r.font ? FONT_FILE_FACES_MAX : MEDIA_STREAMS_MAX);
    for (int64_t k = 0; k < streams; k++) {
      lines->push_back({r.hash, 0, e.depth, alternate, _stream_index(r, k), e.row, false});
    }
  }
}
