#pragma once
// What an XML round trip must keep of a timeline, read through the script
// commands: track flags, and per clip its type, track, times to the frame,
// speed, reversal, stream, link partner, fades and text. Handles become
// positions (tracks in tracks.list order, clips sorted by track and start),
// so two timelines compare equal when they hold the same cut.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

using Xmeml_Script_Call = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

inline nlohmann::json xmeml_timeline_summary(const Xmeml_Script_Call& call, int64_t timebase) {
  using nlohmann::json;
  json tracks = call("tracks.list", json::object());
  std::map<std::string, int64_t> track_at;
  json flags = json::array();
  for (size_t i = 0; i < tracks.size(); i++) {
    track_at[tracks[i]["handle"].dump()] = (int64_t)i;
    flags.push_back({tracks[i]["kind"], tracks[i]["active"], tracks[i]["locked"]});
  }
  std::vector<json> clips;
  for (const json& c : call("clips.list", json::object())) clips.push_back(c);
  std::sort(clips.begin(), clips.end(), [&](const json& a, const json& b) {
    return std::make_tuple(track_at[a["track"].dump()], a["timeline_start_ns"].get<int64_t>()) <
           std::make_tuple(track_at[b["track"].dump()], b["timeline_start_ns"].get<int64_t>());
  });
  std::map<std::string, int64_t> clip_at;
  for (size_t i = 0; i < clips.size(); i++) clip_at[clips[i]["handle"].dump()] = (int64_t)i;
  int64_t frame = 1'000'000'000 / std::max<int64_t>(timebase, 1);
  auto frames = [&](const json& ns) { return (ns.get<int64_t>() + frame / 2) / frame; };
  const json none = json::array({0, 0});
  json out = {{"tracks", flags}, {"clips", json::array()}};
  for (const json& c : clips) {
    json partner = c["linked_next"] != none ? c["linked_next"] : c["linked_previous"];
    json fades = json::array();
    for (const json& tr : c["transitions"]) fades.push_back({tr["kind"], frames(tr["duration_ns"])});
    std::sort(fades.begin(), fades.end());
    json row = {{"handle", c["handle"]},
                {"type", c["type"]},
                {"track", track_at[c["track"].dump()]},
                {"start", frames(c["timeline_start_ns"])},
                {"end", frames(c["timeline_end_ns"])},
                {"begin", frames(c["source_begin_ns"])},
                {"speed", c["speed"]},
                {"reversed", c["reversed"]},
                {"stream", c["stream_index"]},
                {"partner", partner == none ? -1 : clip_at[partner.dump()]},
                {"fades", fades}};
    if (c["type"] == "text") {
      json text = call("text.get", {{"clip", c["handle"]}});
      row["text"] = text["text"];
      row["align"] = text["align"];
      row["font_face"] = text["font_face"];
    }
    out["clips"].push_back(row);
  }
  return out;
}

// The summary without the handles, which a new project hands out anew.
inline nlohmann::json xmeml_without_handles(nlohmann::json summary) {
  for (auto& c : summary["clips"]) c.erase("handle");
  return summary;
}

// Every media clip has its stream (the import's fix-ups are done).
inline bool xmeml_streams_set(const Xmeml_Script_Call& call) {
  for (const nlohmann::json& c : call("clips.list", nlohmann::json::object())) {
    if (c["type"] != "text" && c["type"] != "color" && c["stream_index"].get<int64_t>() < 0) return false;
  }
  return true;
}

// The media of the round trips, made by ffmpeg in `dir`: H.264 at 30 fps
// with stereo AAC (twice, once under a name that needs escaping), 29.97 fps
// with two audio streams, and a PNG. false when ffmpeg failed.
inline bool xmeml_make_media(const std::string& dir) {
  auto ffmpeg = [](const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + args).c_str()) == 0;
  };
  std::string av = "-f lavfi -i testsrc=size=320x240:rate=30:duration=2 "
                   "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 -ac 2 "
                   "-c:v libx264 -pix_fmt yuv420p -c:a aac ";
  return ffmpeg(av + "'" + dir + "/a.mp4'") && ffmpeg(av + "'" + dir + "/100% & \xC3\xA9.mp4'") &&
         ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=2 "
                "-f lavfi -i sine=frequency=220:duration=2 -f lavfi -i sine=frequency=660:duration=2 "
                "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + dir + "/ntsc.mp4'") &&
         ffmpeg("-f lavfi -i color=c=blue:size=64x48 -frames:v 1 '" + dir + "/still.png'");
}

struct Xmeml_Test_Timeline {
  nlohmann::json color, text;  // the clips a test finishes itself
};

// The timeline of the round trips over the media of xmeml_make_media,
// imported by `import` (which waits for the load): 1280 x 720 at 30 fps,
// two video and two audio tracks (one locked, one inactive); a linked pair
// at speed 2; the 29.97 file's video and both its audio streams linked, one
// reversed; a PNG cut to a colour clip with equal fades on both sides of the
// cut; the file with the awkward name; a centred text clip with "&", "<" and
// a line break in a DejaVu face.
inline Xmeml_Test_Timeline xmeml_build_timeline(const Xmeml_Script_Call& ok, const std::string& dir,
                                                const std::function<nlohmann::json(const std::string&)>& import) {
  using nlohmann::json;
  constexpr int64_t SEC = 1'000'000'000;
  ok("project.set", {{"frame_rate", 30}, {"video_width", 1280}, {"video_height", 720}});
  json a = import(dir + "/a.mp4"), ntsc = import(dir + "/ntsc.mp4"), still = import(dir + "/still.png"),
       odd = import(dir + "/100% & \xC3\xA9.mp4");
  ok("track.add", {{"kind", "video"}});
  ok("track.add", {{"kind", "audio"}});
  json tracks = ok("tracks.list", json::object());
  json v1 = tracks[0]["handle"], v2 = tracks[1]["handle"], a1 = tracks[2]["handle"], a2 = tracks[3]["handle"];

  json first = ok("clip.add", {{"media", a["hash"]}, {"at_ns", 0}});  // video and its linked audio
  ok("clip.set", {{"clip", first[0]["handle"]}, {"speed", 2.0}});
  // Two items of one file with equal times on two audio tracks read as the
  // two channels of a stereo pair, so the two streams start apart.
  json video = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 3 * SEC}, {"stream_index", 0}, {"track", v2}});
  json left = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 4 * SEC}, {"stream_index", 1}, {"track", a2}});
  json right = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 3 * SEC}, {"stream_index", 2}, {"track", a1}});
  ok("clip.set", {{"clip", left[0]["handle"]}, {"reversed", true}});
  ok("clips.link", {{"clips", {video[0]["handle"], left[0]["handle"], right[0]["handle"]}}});
  json png = ok("clip.add", {{"media", still["hash"]}, {"at_ns", 6 * SEC}, {"stream_index", 0}, {"track", v1}})[0];
  png = ok("clip.trim", {{"clip", png["handle"]}, {"end_ns", 11 * SEC}});
  Xmeml_Test_Timeline out;
  out.color = ok("clip.add_color", {{"at_ns", png["timeline_end_ns"]}, {"track", v1}});
  ok("transition.set", {{"clip", png["handle"]}, {"kind", "fade_out"}, {"duration_ns", SEC / 2}});
  ok("transition.set", {{"clip", out.color["handle"]}, {"kind", "fade_in"}, {"duration_ns", SEC / 2}});
  ok("transition.set", {{"clip", out.color["handle"]}, {"kind", "fade_out"}, {"duration_ns", SEC / 3}});
  ok("clip.add", {{"media", odd["hash"]}, {"at_ns", 20 * SEC}});
  out.text = ok("clip.add_text", {{"at_ns", 12 * SEC}, {"track", v2}, {"text", "Tom & Jerry <3\nline two"}});
  ok("text.set", {{"clip", out.text["handle"]}, {"font", "DejaVuSans-Bold"}, {"font_face", "DejaVu Sans Bold"},
                  {"align", "center"}});
  ok("track.set", {{"track", v2}, {"locked", true}});
  ok("track.set", {{"track", a2}, {"active", false}});
  return out;
}
