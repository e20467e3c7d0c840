// The XML timeline interchange on a 10,000-clip timeline: 8 video and 8
// audio tracks of linked pairs from 10 media files, a fade on every tenth
// cut. The export includes its flush to the disk.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/hash/hash.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/xmeml/xmeml.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;
const New_Project_Defaults BENCH_DEFAULTS = {1920, 1080, 30, 48000, 320000, 0.12f};

struct Bench_Xml {
  Xml_State xml{};
  std::string dir;
  Bench_Xml() {
    xml.project = project_state_create();
    xml.defaults = &BENCH_DEFAULTS;
    xml.services.asset_load = [](void*, const std::string& path) { return (Asset_Hash)hash_fnv1a64(path); };
    char tmpl[] = "/tmp/tarno_bench_xml_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    Timeline_Document* doc = xml.project->timeline;
    timeline_document_reset(doc);
    doc->sequence_timebase = 30;
    doc->master_video_size_x = 1920;
    doc->master_video_size_y = 1080;
    while (doc->video_track_count < 8) track_create(doc, true);
    while (doc->audio_track_count < 8) track_create(doc, false);
    for (int64_t i = 0; i < 5000; i++) {
      Clip* pair[2];
      for (int k = 0; k < 2; k++) {
        Clip* c = clip_take_slot(doc, k == 0 ? Clip_Type::video : Clip_Type::audio);
        c->track = k == 0 ? doc->video_tracks[i % 8] : doc->audio_tracks[i % 8];
        c->timeline_start = (i / 8) * 2 * SEC;
        c->track_begin_ts = SEC;
        c->track_end_ts = 3 * SEC;
        c->speed = 1;
        c->stream_index = k;
        c->src = hash_fnv1a64("/media/file" + std::to_string(i % 10) + ".mov");
        Effect_Variant v;
        std::memset((void*)&v, 0, sizeof v);
        v.kind = k == 0 ? effect_transform : effect_intrinsic_audio;
        effect_add(doc, c, v, false);
        if (i % 10 == 0) {
          transition_add(doc, c, k == 0 ? Transition_Kind::fade_out : Transition_Kind::ramp_out, SEC / 2, false);
        }
        pair[k] = c;
      }
      Clip_Handle handles[2] = {pair[0]->handle, pair[1]->handle};
      clips_link(doc, handles, 2);
    }
  }
  ~Bench_Xml() {
    project_state_destroy(xml.project);
    std::filesystem::remove_all(dir);
  }
};

void BM_XmlExport10kClips(benchmark::State& state) {
  Bench_Xml b;
  std::string path = b.dir + "/timeline.xml";
  for (auto _ : state) {
    if (!xml_save(&b.xml, path)) state.SkipWithError("export failed");
  }
  state.counters["bytes"] = (double)std::filesystem::file_size(path);
}
BENCHMARK(BM_XmlExport10kClips)->Unit(benchmark::kMillisecond);

// The export of the bench project, with a path URL in each file block (the
// bench has no media registry, so the export writes them as missing).
bool write_import_file(Bench_Xml* b, const std::string& path) {
  if (!xml_save(&b->xml, path)) return false;
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), out;
  const std::string head = "<file id=\"file-", name = "<name>missing</name>\n";
  size_t at = 0;
  for (size_t found; (found = text.find(head, at)) != std::string::npos;) {
    size_t end = found + head.size();
    while (end < text.size() && std::isdigit((unsigned char)text[end])) end++;
    if (text.compare(end, 3, "\">\n") != 0 || text.compare(end + 3, name.size(), name) != 0) {
      out.append(text, at, found + head.size() - at);
      at = found + head.size();
      continue;
    }
    std::string number = text.substr(found + head.size(), end - found - head.size());
    out.append(text, at, end + 3 + name.size() - at);
    out += "<pathurl>file://localhost/media/file" + number + ".mov</pathurl>\n";
    at = end + 3 + name.size();
  }
  out.append(text, at, std::string::npos);
  std::ofstream(path, std::ios::trunc) << out;
  return true;
}

void BM_XmlLoad10kClips(benchmark::State& state) {
  Bench_Xml b;
  std::string path = b.dir + "/timeline.xml";
  if (!write_import_file(&b, path)) state.SkipWithError("export failed");
  for (auto _ : state) {
    if (!xml_load(&b.xml, path)) state.SkipWithError("import failed");
  }
  int64_t clips = 0;
  fixed_slot_map_each_live(&b.xml.project->timeline->clips, [&](int64_t) { clips++; });
  state.counters["clips"] = (double)clips;
}
BENCHMARK(BM_XmlLoad10kClips)->Unit(benchmark::kMillisecond);

// One frame's fix-up pass right after that import, while its media are
// registered but none has loaded: all 10,000 stream fix-ups wait. The load
// jobs never run (no loader thread), so every pass sees the same lists.
void BM_XmlFixupPassWhileMediaLoad(benchmark::State& state) {
  Bench_Xml b;
  Media_Registry_Context context;
  context.document = &b.xml.project->document;
  Asset_Cache* cache = create_asset_cache(media_asset_procedures(&context), nullptr);
  if (!cache) return state.SkipWithError("no asset registry");
  b.xml.assets = cache;
  b.xml.services.user = cache;
  b.xml.services.asset_load = [](void* user, const std::string& path) {
    return asset_load_with_hash((Asset_Cache*)user, path, {}, false);
  };
  std::string path = b.dir + "/timeline.xml";
  if (!write_import_file(&b, path) || !xml_load(&b.xml, path)) {
    asset_cache_destroy(cache);
    return state.SkipWithError("import failed");
  }
  size_t waiting = b.xml.fixups.streams.size();
  for (auto _ : state) {
    xmeml_apply_fixups(&b.xml);
  }
  if (b.xml.fixups.streams.size() != waiting || waiting < 10'000) state.SkipWithError("the fix-ups did not all wait");
  state.counters["fixups"] = (double)waiting;
  // The registry goes before the project its context points into.
  asset_cache_destroy(cache);
}
BENCHMARK(BM_XmlFixupPassWhileMediaLoad)->Unit(benchmark::kMicrosecond);

// A million clip items of one file on one track: the import finishes,
// taking clips until the pool is full and skipping the rest.
void BM_XmlLoadMillionItems(benchmark::State& state) {
  Bench_Xml b;
  std::string path = b.dir + "/million.xml";
  {
    std::ofstream out(path);
    out << "<xmeml version=\"5\"><sequence><rate><timebase>30</timebase></rate><media><video><track>\n"
           "<clipitem><start>0</start><end>1</end><in>0</in><out>1</out>"
           "<file id=\"f\"><pathurl>file:///media/one.mov</pathurl></file></clipitem>\n";
    for (int i = 1; i < 1'000'000; i++) {
      out << "<clipitem><start>" << i << "</start><end>" << i + 1 << "</end><in>0</in><out>1</out><file id=\"f\"/>"
          << "</clipitem>\n";
    }
    out << "</track></video></media></sequence></xmeml>\n";
  }
  for (auto _ : state) {
    if (!xml_load(&b.xml, path)) state.SkipWithError("import failed");
  }
  int64_t clips = 0;
  fixed_slot_map_each_live(&b.xml.project->timeline->clips, [&](int64_t) { clips++; });
  state.counters["clips"] = (double)clips;
}
BENCHMARK(BM_XmlLoadMillionItems)->Unit(benchmark::kMillisecond)->Iterations(1);

// Peak resident memory in KiB since the last reset; resetting writes "5" to
// clear_refs, so each figure is this load's own peak, not an earlier one's.
int64_t peak_rss_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Nine levels of entities, each ten of the last: a billion "lol"s if a
// parser expanded them, plus an external entity naming a local file. The
// references stay literal text, so memory stays near the file's size.
void BM_XmlLoadBillionLaughs(benchmark::State& state) {
  Bench_Xml b;
  std::string path = b.dir + "/laughs.xml";
  {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; i++) {
      out << "<!ENTITY lol" << i << " \"";
      for (int k = 0; k < 10; k++) out << "&lol" << (i > 1 ? std::to_string(i - 1) : std::string()) << ";";
      out << "\">\n";
    }
    out << "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n<xmeml version=\"5\"><sequence><rate>"
           "<timebase>30</timebase></rate><media><video><track><generatoritem><start>0</start><end>25</end>"
           "<in>0</in><out>25</out><effect><effectid>Text</effectid><parameter><parameterid>str</parameterid>"
           "<value>&lol9;&xxe;</value></parameter></effect></generatoritem></track></video></media></sequence>"
           "</xmeml>\n";
  }
  // The bench project goes first and its pages back to the system, so the
  // growth is what this load touches.
  if (!xml_load(&b.xml, path)) state.SkipWithError("import failed");
  malloc_trim(0);
  int64_t before = peak_rss_kib(true);
  for (auto _ : state) {
    if (!xml_load(&b.xml, path)) state.SkipWithError("import failed");
  }
  state.counters["peak_rss_growth_KiB"] = (double)(peak_rss_kib(false) - before);
  state.counters["file_bytes"] = (double)std::filesystem::file_size(path);
}
BENCHMARK(BM_XmlLoadBillionLaughs)->Unit(benchmark::kMicrosecond);

}  // namespace
