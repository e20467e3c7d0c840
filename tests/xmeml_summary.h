#pragma once
// What an XML round trip must keep of a timeline, read through the script
// commands: track flags, and per clip its type, track, times to the frame,
// speed, reversal, stream, link partner, fades and text. Handles become
// positions (tracks in tracks.list order, clips sorted by track and start),
// so two timelines compare equal when they hold the same cut.

#include <algorithm>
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
