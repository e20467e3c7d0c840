// The editor's panels in its real window under a virtual X display, painted
// by lavapipe: typed values in the Render panel and the Effects panel, a
// media opened in a Monitor player, a clip dragged on the monitor's canvas,
// media dragged onto a bin, right-button drags in the Media panel (box or
// menu), a missing media's locate dialog, an effect reordered by its
// handle, a text clip typed into on the canvas, and what the "Add effect"
// list offers each kind of clip. The pointer and the
// keyboard go through the X server with xdotool, at places read from the
// blocks the script server reports; fixtures are made with ffmpeg here;
// results are read from the saved project and the script queries, and each
// edit is counted in the editor's log of undo steps.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ui/ui.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/frontend_panels/effect_rows.h"
#include "src/dynamic/frontend_panels/effects_panel.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/monitor.h"
#include "src/dynamic/frontend_panels/player_controls.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/settings/settings.h"
#include "tests/process_helpers.h"
#include "tests/script_client.h"
#include "tests/shared_editor_suite.h"
#include "tests/window_program.h"
#include "tests/windowed_editor.h"

namespace {

using nlohmann::json;

constexpr int WAIT_MS = Windowed_Editor::WAIT_MS;

struct Spot {
  int x, y;
};

// The centre of a block's visible part, on whole pixels.
Spot _centre(const json& b) {
  const json& r = b["visible_rect"];
  return {(int)std::floor(r[0].get<double>() + r[2].get<double>() / 2),
          (int)std::floor(r[1].get<double>() + r[3].get<double>() / 2)};
}

// The real editor in its window, with the steps of these tests.
struct Panels_Window : Windowed_Editor {
  std::string dialog_args = box.root + "/dialog.args";  // what the last file dialog was asked

  void start() {
    // A file dialog stand-in first on the PATH: it writes its arguments, a
    // line each, and answers as a cancelled dialog.
    ASSERT_EQ(std::system(("mkdir -p '" + box.root + "/bin'").c_str()), 0);
    std::ofstream(box.root + "/bin/zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dialog_args << "'\nexit 1\n";
    ASSERT_EQ(std::system(("chmod +x '" + box.root + "/bin/zenity'").c_str()), 0);
    const char* path = std::getenv("PATH");
    env = {"PATH=" + box.root + "/bin:" + (path ? path : "/usr/bin:/bin")};
    Windowed_Editor::start();
  }
  // Waits for a block to be drawn; its copy, or null after the wait.
  std::optional<json> wait_block(const std::function<const json*()>& find, const std::string& what) {
    const json* b = nullptr;
    bool found = wait_until([&] { return (b = find()) != nullptr; }, WAIT_MS, 50000);
    EXPECT_TRUE(found) << what << " is not drawn";
    return found ? std::optional<json>(*b) : std::nullopt;
  }
  // Pressed at `from`, moved there in steps, released at `to`: a slow frame
  // would otherwise take the press and the moves together.
  void drag(Spot from, Spot to) {
    ASSERT_NO_FATAL_FAILURE(move(from));
    ASSERT_NO_FATAL_FAILURE(xdo("mousedown 1"));
    for (int i = 1; i <= 4; i++) {
      ASSERT_NO_FATAL_FAILURE(move({from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4}));
    }
    ASSERT_NO_FATAL_FAILURE(xdo("mouseup 1"));
  }
  std::optional<json> wait_key(const std::string& key) {
    return wait_block([&] { return key_block(key); }, key);
  }
  std::optional<json> wait_id(UI_ID id, const std::string& what) {
    return wait_block([&] { return id_block(id); }, what);
  }
  // A block of a panel that may lie below its fold: the panel is wheeled
  // down, near its left edge (value boxes take the wheel themselves), until
  // the block shows whole. Its copy, or none.
  std::optional<json> reveal(UI_ID panel, const std::function<const json*()>& find) {
    std::optional<json> p = wait_id(panel, "the panel");
    if (!p) return std::nullopt;
    move({(int)(*p)["visible_rect"][0].get<double>() + 4, _centre(*p).y});
    for (int i = 0; i < 40 && !::testing::Test::HasFatalFailure(); i++) {
      if (const json* b = find()) {
        if ((*b)["visible_rect"][3].get<double>() >= (*b)["rect"][3].get<double>() - 0.5) return *b;
      }
      xdo("click 5");
    }
    return std::nullopt;
  }
  // The UI_ID of a panel's block, drawn once its tab is in front.
  UI_ID panel_id(const std::string& type) {
    std::optional<json> b = wait_key("panel:" + type);
    return b ? (UI_ID)(*b)["id"].get<int64_t>() : 0;
  }

  // X input, each step seen by the editor before the next one: a ui.tree
  // reply is sent after a frame's interface, and the second one comes from
  // a frame that began after the X server had queued the event.
  void frames() {
    for (int i = 0; i < 2; i++) ok("ui.tree");
  }
  void xdo(const std::string& what) {
    ASSERT_EQ(std::system(("xdotool " + what).c_str()), 0) << what;
    frames();
  }
  void move(Spot p) { xdo("mousemove --window " + win + " " + std::to_string(p.x) + " " + std::to_string(p.y)); }
  void click(Spot p, int button = 1) {
    ASSERT_NO_FATAL_FAILURE(move(p));
    ASSERT_NO_FATAL_FAILURE(xdo("click " + std::to_string(button)));
  }
  // Types `text` into the focused field as a fast typist does, 5 ms a key:
  // many keys come in one frame, none may be lost.
  void type(const std::string& text) { ASSERT_NO_FATAL_FAILURE(xdo("type --delay 5 '" + text + "'")); }
  // Clicks and types at once, the first keys in the frames of the click that
  // gives the field the keyboard.
  void click_and_type(Spot p, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(move(p));
    ASSERT_NO_FATAL_FAILURE(xdo("click 1 type --delay 5 '" + text + "'"));
  }

  // Made once: a 3 s 1920x1080 H.264 and AAC clip, a solid 0x3366CC
  // picture and a 6-channel tone.
  std::string clip_path = box.root + "/clip.mp4", png_path = box.root + "/solid.png", wav_path = box.root + "/six.wav";
  bool made = false;
  void fixtures() {
    if (made) return;
    std::string ff = "ffmpeg -v error -y ";
    ASSERT_EQ(std::system((ff + "-f lavfi -i testsrc2=s=1920x1080:r=30:d=3 -f lavfi -i sine=frequency=440:d=3 " +
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + clip_path + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((ff + "-f lavfi -i color=c=0x3366CC:s=320x240 -frames:v 1 '" + png_path + "'").c_str()), 0);
    ASSERT_EQ(std::system((ff + "-f lavfi -i sine=frequency=440:d=2 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' '" +
                           wav_path + "'")
                              .c_str()),
              0);
    made = true;
  }
  // Imported and loaded; its hash.
  std::string import(const std::string& path) {
    json media = ok("media.import", {{"path", path}});
    std::string hash = media.value("hash", "");
    EXPECT_FALSE(hash.empty()) << media.dump();
    EXPECT_TRUE(wait_until([&] { return ok("media.get", {{"media", hash}}).value("load_state", "") == "done"; },
                           WAIT_MS, 100000))
        << path << " did not load";
    return hash;
  }
  // A new project with the clip, the picture and the sound imported: their
  // hashes in that order.
  void fresh_with_media(std::vector<std::string>* hashes) {
    ASSERT_NO_FATAL_FAILURE(fresh());
    ASSERT_NO_FATAL_FAILURE(fixtures());
    for (const std::string& path : {clip_path, png_path, wav_path}) hashes->push_back(import(path));
  }
  // A new project, so a test does not see what the one before left.
  void fresh() {
    ok("project.new");
    ASSERT_EQ(std::system(("xdotool mousemove --window " + win + " 1 1").c_str()), 0);
  }
  // A colour clip at the start of a new project: its handle.
  void fresh_colour_clip(json* handle) {
    ASSERT_NO_FATAL_FAILURE(fresh());
    json clip = ok("clip.add_color", {{"at_ns", 0}});
    ASSERT_TRUE(clip.contains("handle")) << clip.dump();
    *handle = clip["handle"];
  }
  // The clip selected and the Effects tab clicked: the panel's id.
  void effects_of(const json& clip, UI_ID* panel) {
    ok("selection.set", {{"clips", {clip}}});
    std::optional<json> tab = wait_key("tab:effects");
    ASSERT_TRUE(tab);
    ASSERT_NO_FATAL_FAILURE(click(_centre(*tab)));
    *panel = panel_id("effects");
    ASSERT_NE(*panel, 0);
  }
  // The same, with the playhead on it at 1 s.
  void colour_clip_under_playhead(json* handle) {
    ASSERT_NO_FATAL_FAILURE(fresh_colour_clip(handle));
    ok("playhead.set", {{"position_ns", 1000000000}});
  }
  // Undone and redone: the name the status bar gives the step redone.
  std::string step_name() {
    ok("action.run", {{"name", "undo"}});
    ok("action.run", {{"name", "redo"}});
    std::string name;
    wait_until([&] {
      refresh();
      for (const json& b : tree["blocks"]) {
        std::string text = b.value("text", "");
        size_t colon = text.find("]: ");
        if (text.rfind("Redo [", 0) == 0 && colon != std::string::npos) {
          name = text.substr(colon + 3);
          if (!name.empty() && name.back() == '.') name.pop_back();
          return true;
        }
      }
      return false;
    }, WAIT_MS, 50000);
    return name;
  }

  // The undo steps stored so far, as the editor's log counts them.
  int steps() { return count_of(read_file(box.log_path()), "Checkpoint stored"); }
  // A drag's value changes live, before the release stores the step: wait
  // for the step so that what is read next is the gesture's end.
  void step_stored_since(int before) {
    EXPECT_TRUE(wait_until([&] { return steps() > before; }, WAIT_MS, 50000)) << "no step stored";
  }

  // The project as saved now, decoded.
  json saved() {
    std::string path = box.root + "/saved.tarno";
    if (!call("project.save", {{"path", path}}).contains("result")) return json();
    std::string bytes = read_file(path);
    return json::from_cbor(bytes.begin(), bytes.end(), true, false, json::cbor_tag_handler_t::ignore);
  }
  // Waits for `read` to leave `before`; the value it then gives.
  json changed(const std::function<json()>& read, const json& before, const std::string& what) {
    json now;
    EXPECT_TRUE(wait_until([&] { return (now = read()) != before; }, WAIT_MS, 50000)) << what << " did not change";
    return now;
  }
  // One undo brings `read` back to `before`.
  void undone(const std::function<json()>& read, const json& before) {
    ok("action.run", {{"name", "undo"}});
    json now;
    EXPECT_TRUE(wait_until([&] { return (now = read()) == before; }, WAIT_MS, 50000))
        << "undo left " << now.dump() << " instead of " << before.dump();
  }
};

class PanelsWindow : public Shared_Editor_Suite<Panels_Window> {};

// Typed into the width field right after the click that focuses it, an odd
// width moves one step up and a width past the largest is held at it; under
// the "Balanced" preset the switch from H.264 to AV1 takes AV1's quality,
// QP 23 to 30.
TEST_F(PanelsWindow, RenderWidthStepsAndClampsAndTheCodecCarriesThePresetQuality) {
  Panels_Window& t = *shared;
  ASSERT_NO_FATAL_FAILURE(t.fresh());
  std::optional<json> tab = t.wait_key("tab:render");
  ASSERT_TRUE(tab);
  ASSERT_NO_FATAL_FAILURE(t.click(_centre(*tab)));
  UI_ID panel = t.panel_id("render");
  ASSERT_NE(panel, 0);

  // A new project is 2560 wide: 1920 first, so that 1921 is a step up.
  struct Typed {
    const char* text;
    int64_t stored;
  } widths[] = {{"1920", 1920}, {"1921", 1922}, {"20000", 16384}};
  for (const Typed& w : widths) {
    SCOPED_TRACE(w.text);
    std::optional<json> field = t.wait_id(render_control_id(panel, "width"), "the width field");
    ASSERT_TRUE(field);
    ASSERT_NO_FATAL_FAILURE(t.click_and_type(_centre(*field), w.text));
    ASSERT_NO_FATAL_FAILURE(t.xdo("key Return"));
    json now;
    EXPECT_TRUE(wait_until([&] { return (now = t.saved())["master_video_size_x"] == w.stored; }, WAIT_MS, 50000))
        << "width " << now["master_video_size_x"].dump();
  }

  json before = t.saved();
  ASSERT_EQ(before["enc_codec"], (int)Encoder_Codec::h264);
  ASSERT_EQ(before["encoder_preset"], (int)Encoder_Preset::balanced);
  ASSERT_EQ(before["quality_qp"], 23);
  std::optional<json> codec = t.wait_id(render_control_id(panel, "codec"), "the codec list");
  ASSERT_TRUE(codec);
  ASSERT_NO_FATAL_FAILURE(t.click(_centre(*codec)));
  // The open list steps to the entry after H.264 and takes it.
  ASSERT_NO_FATAL_FAILURE(t.xdo("key Down"));
  ASSERT_NO_FATAL_FAILURE(t.xdo("key Return"));
  t.changed([&] { return t.saved()["enc_codec"]; }, before["enc_codec"], "the codec");
  json now = t.saved();
  EXPECT_EQ(now["enc_codec"], (int)Encoder_Codec::av1);
  EXPECT_EQ(now["encoder_preset"], (int)Encoder_Preset::balanced);
  EXPECT_EQ(now["quality_qp"], 30);
}

// A field's static value as effects.list gives it.
json _field(const json& effects, const std::string& type, const std::string& name) {
  for (const json& e : effects) {
    if (e.value("type", "") != type) continue;
    for (const json& f : e["fields"])
      if (f.value("name", "") == name) return f["value"];
  }
  return json();
}

// With the link on, Scale X typed from 100 to 50 takes Y from 80 to 40 in
// one undo step, and one undo puts both back.
TEST_F(PanelsWindow, LinkedScaleTypedIntoTheEffectsPanelIsOneStep) {
  Panels_Window& t = *shared;
  json h;
  ASSERT_NO_FATAL_FAILURE(t.fresh_colour_clip(&h));
  auto effects = [&] { return t.ok("effects.list", {{"clip", h}}); };
  json listed = effects();
  int64_t position = -1;
  for (size_t i = 0; i < listed.size(); i++)
    if (listed[i].value("type", "") == "transform") position = (int64_t)i;
  ASSERT_GE(position, 0) << listed.dump();
  // The Scale field: its index in the kind's fields, its name in the list.
  const Effect_Schema* schema = effect_schema(effect_transform);
  int64_t field = -1;
  for (int64_t i = 0; i < schema->field_count; i++)
    if (std::string(schema->fields[i].label) == "Scale %") field = i;
  ASSERT_GE(field, 0);
  std::string name = listed[position]["fields"][field]["name"];
  ASSERT_EQ(listed[position]["fields"][field]["value"].size(), 2u) << listed[position].dump();
  t.ok("effect.set", {{"clip", h}, {"type", "transform"}, {"field", name}, {"value", {100, 80}}});
  ASSERT_EQ(_field(effects(), "transform", name), json({100.0, 80.0}));
  UI_ID panel = 0;
  ASSERT_NO_FATAL_FAILURE(t.effects_of(h, &panel));
  // X's box: the field's one row, or its first component's row.
  UI_ID boxes[] = {effect_row_part_id(effect_field_row_id(panel, position, field, -1), Effect_Row_Part::value, 0),
                   effect_row_part_id(effect_field_row_id(panel, position, field, 0), Effect_Row_Part::value, 0)};
  std::optional<json> box = t.wait_block(
      [&] {
        const json* b = t.id_block(boxes[0]);
        return b ? b : t.id_block(boxes[1]);
      },
      "Scale X");
  ASSERT_TRUE(box);
  json before = _field(effects(), "transform", name);
  int steps = t.steps();
  // A right click opens the box for typing.
  ASSERT_NO_FATAL_FAILURE(t.click(_centre(*box), 3));
  ASSERT_NO_FATAL_FAILURE(t.type("50"));
  ASSERT_NO_FATAL_FAILURE(t.xdo("key Return"));
  t.step_stored_since(steps);
  json now = t.changed([&] { return _field(effects(), "transform", name); }, before, "the scale");
  EXPECT_EQ(now, json({50.0, 40.0}));
  EXPECT_EQ(t.steps(), steps + 1) << "one undo step";
  t.undone([&] { return _field(effects(), "transform", name); }, before);
}

// The first field of `type` in effects.list whose schema label is `label`:
// its name.
std::string _field_named(const json& effects, const std::string& type, int64_t kind, const char* label) {
  const Effect_Schema* schema = effect_schema(kind);
  for (const json& e : effects) {
    if (e.value("type", "") != type) continue;
    for (int64_t i = 0; i < schema->field_count && i < (int64_t)e["fields"].size(); i++)
      if (std::string(schema->fields[i].label) == label) return e["fields"][i]["name"];
  }
  return "";
}

// A clip dragged 100 px right on the monitor's picture moves its Transform
// position by 100 view pixels in frame pixels, in one undo step.
TEST_F(PanelsWindow, ClipDraggedOnTheMonitorMovesByTheViewScale) {
  Panels_Window& t = *shared;
  json h;
  ASSERT_NO_FATAL_FAILURE(t.colour_clip_under_playhead(&h));
  auto effects = [&] { return t.ok("effects.list", {{"clip", h}}); };
  std::string pos = _field_named(effects(), "transform", effect_transform, "Position");
  ASSERT_FALSE(pos.empty()) << effects().dump();
  // Half the size, so the press at a quarter of the box is off the anchor
  // and the edges.
  std::string scale = _field_named(effects(), "transform", effect_transform, "Scale %");
  t.ok("effect.set", {{"clip", h}, {"type", "transform"}, {"field", scale}, {"value", {50, 50}}});
  // Selected first: a press on a clip that is not selected stores its
  // selection as a step of its own.
  t.ok("selection.set", {{"clips", {h}}});
  json project = t.saved();
  double frame_width = project["master_video_size_x"].get<double>();

  UI_ID panel = t.panel_id("monitor");
  ASSERT_NE(panel, 0);
  std::string key = "monitor_clip:" + std::to_string(h[0].get<int>()) + "," + std::to_string(h[1].get<int>());
  std::optional<json> b = t.wait_key(key);
  ASSERT_TRUE(b);
  std::optional<json> image = t.wait_id(monitor_block_id(panel, Monitor_Block::image), "the monitor's picture");
  ASSERT_TRUE(image);
  double picture_width = (*image)["rect"][2].get<double>();
  ASSERT_GT(picture_width, 100);
  const json& r = (*b)["visible_rect"];
  Spot from{(int)(r[0].get<double>() + r[2].get<double>() / 4), (int)(r[1].get<double>() + r[3].get<double>() / 4)};
  json before = _field(effects(), "transform", pos);
  int steps = t.steps();
  ASSERT_NO_FATAL_FAILURE(t.drag(from, {from.x + 100, from.y}));
  t.step_stored_since(steps);
  json now = t.changed([&] { return _field(effects(), "transform", pos); }, before, "the position");
  EXPECT_NEAR(now[0].get<double>() - before[0].get<double>(), 100 * frame_width / picture_width, 1.0)
      << "frame " << frame_width << " px, picture " << picture_width << " px";
  EXPECT_NEAR(now[1].get<double>(), before[1].get<double>(), 1e-3);
  EXPECT_EQ(t.steps(), steps + 1) << "one undo step";
  t.undone([&] { return _field(effects(), "transform", pos); }, before);
}

// A text clip double-clicked on the monitor takes typed text, stored as one
// "Edit text clip" step when the editing ends.
TEST_F(PanelsWindow, TextTypedOnTheMonitorIsOneStep) {
  Panels_Window& t = *shared;
  ASSERT_NO_FATAL_FAILURE(t.fresh());
  json clip = t.ok("clip.add_text", {{"text", "Old words"}, {"at_ns", 0}});
  ASSERT_TRUE(clip.contains("handle")) << clip.dump();
  json h = clip["handle"];
  t.ok("playhead.set", {{"position_ns", 1000000000}});
  auto text = [&] { return t.ok("text.get", {{"clip", h}})["text"]; };
  std::string key = "monitor_clip:" + std::to_string(h[0].get<int>()) + "," + std::to_string(h[1].get<int>());
  std::optional<json> b = t.wait_key(key);
  ASSERT_TRUE(b);
  t.ok("selection.set", {{"clips", {h}}});
  json before = text();
  int steps = t.steps();
  ASSERT_NO_FATAL_FAILURE(t.move(_centre(*b)));
  ASSERT_NO_FATAL_FAILURE(t.xdo("click --repeat 2 --delay 60 1"));
  ASSERT_NO_FATAL_FAILURE(t.xdo("key ctrl+a"));
  ASSERT_NO_FATAL_FAILURE(t.type("New words"));
  EXPECT_TRUE(wait_until([&] { return text() == "New words"; }, WAIT_MS, 50000)) << text().dump();
  // A click elsewhere ends the editing and stores the step.
  std::optional<json> tab = t.wait_key("tab:timeline");
  ASSERT_TRUE(tab);
  ASSERT_NO_FATAL_FAILURE(t.click(_centre(*tab)));
  EXPECT_TRUE(wait_until([&] { return t.steps() > steps; }, WAIT_MS, 50000)) << "no step stored";
  EXPECT_EQ(t.steps(), steps + 1) << "one undo step";
  EXPECT_EQ(t.step_name(), "Edit text clip");
  EXPECT_EQ(text(), "New words");
  t.undone(text, before);
}

// Three media picked with Ctrl and dragged onto a bin's row land in it in
// one "Moved to bin" step, which one undo takes back.
TEST_F(PanelsWindow, MediaCtrlClickedAndDraggedOntoABinMoveInOneStep) {
  Panels_Window& t = *shared;
  std::vector<std::string> hashes;
  ASSERT_NO_FATAL_FAILURE(t.fresh_with_media(&hashes));
  json bin = t.ok("bins.create", {{"name", "Kept"}});
  ASSERT_TRUE(bin.contains("id")) << bin.dump();
  int64_t bin_id = bin["id"].get<int64_t>();
  // Each media's bin in the saved project, by hash as the script gives it.
  auto bins_of = [&] {
    json out = json::object();
    json saved = t.saved();
    for (const json& m : saved["active_media"]) {
      char hash[24];
      std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)m["hash"].get<uint64_t>());
      out[hash] = m["bin"];
    }
    return out;
  };
  json before = bins_of();
  for (const std::string& hash : hashes) ASSERT_EQ(before[hash], 0) << before.dump();

  UI_ID panel = t.panel_id("media");
  ASSERT_NE(panel, 0);
  std::vector<Spot> rows;
  for (const std::string& hash : hashes) {
    std::optional<json> b = t.wait_key("media:" + hash);
    ASSERT_TRUE(b);
    rows.push_back(_centre(*b));
  }
  Media_Panel_Display_Row bin_line{};
  bin_line.bin_id = (Bin_ID)bin_id;
  bin_line.stream = -1;
  std::optional<json> bin_row = t.wait_id(media_line_block_id(panel, bin_line), "the bin's row");
  ASSERT_TRUE(bin_row);
  int steps = t.steps();
  ASSERT_NO_FATAL_FAILURE(t.xdo("keydown ctrl"));
  for (const Spot& at : rows) ASSERT_NO_FATAL_FAILURE(t.click(at));
  ASSERT_NO_FATAL_FAILURE(t.xdo("keyup ctrl"));
  ASSERT_NO_FATAL_FAILURE(t.drag(rows[0], _centre(*bin_row)));
  t.step_stored_since(steps);
  json now = t.changed(bins_of, before, "the media's bins");
  for (const std::string& hash : hashes) EXPECT_EQ(now[hash], bin_id) << now.dump();
  EXPECT_EQ(t.steps(), steps + 1) << "one undo step";
  EXPECT_EQ(t.step_name(), "Moved to bin");
  t.undone(bins_of, before);
}

// A double click on a still picture's row opens it in the Monitor's player:
// its centre pixel shows the picture's colour, and a still has no controls
// row.
TEST_F(PanelsWindow, StillPictureDoubleClickedOpensInTheMonitor) {
  Panels_Window& t = *shared;
  ASSERT_NO_FATAL_FAILURE(t.fresh());
  ASSERT_NO_FATAL_FAILURE(t.fixtures());
  std::string hash = t.import(t.png_path);
  std::optional<json> row = t.wait_key("media:" + hash);
  ASSERT_TRUE(row);
  ASSERT_NO_FATAL_FAILURE(t.move(_centre(*row)));
  ASSERT_NO_FATAL_FAILURE(t.xdo("click --repeat 2 --delay 60 1"));
  json monitors;
  ASSERT_TRUE(wait_until([&] {
    monitors = t.ok("monitors.list");
    for (const json& m : monitors)
      if (m.value("media", "") == hash) return true;
    return false;
  }, WAIT_MS, 50000)) << monitors.dump();
  UI_ID panel = t.panel_id("monitor");
  ASSERT_NE(panel, 0);
  std::optional<json> image = t.wait_id(monitor_block_id(panel, Monitor_Block::image), "the player's picture");
  ASSERT_TRUE(image);
  Spot c = _centre(*image);
  Screen_Image shot;
  const uint8_t* p = nullptr;
  EXPECT_TRUE(wait_until([&] {
    if (!screenshot(t.box.root, &shot) || c.x >= shot.width || c.y >= shot.height) return false;
    p = shot.at(c.x, c.y);
    return std::abs(p[0] - 0x33) <= 3 && std::abs(p[1] - 0x66) <= 3 && std::abs(p[2] - 0xCC) <= 3;
  }, WAIT_MS, 200000)) << "centre pixel " << (p ? (int)p[0] : -1) << "," << (p ? (int)p[1] : -1) << ","
                       << (p ? (int)p[2] : -1) << " at " << c.x << "," << c.y;
  EXPECT_EQ(t.id_block(monitor_block_id(panel, Monitor_Block::controls)), nullptr) << "a still has no controls row";
}

// A video opened in the monitor shows its first picture, and after the
// player's to-the-end button its last: the window repaints the player's
// picture with each new frame, not only when the panel's shapes change.
TEST_F(PanelsWindow, VideoInTheMonitorShowsTheFrameItIsMovedTo) {
  Panels_Window& t = *shared;
  std::vector<std::string> hashes;
  ASSERT_NO_FATAL_FAILURE(t.fresh_with_media(&hashes));
  std::optional<json> row = t.wait_key("media:" + hashes[0]);
  ASSERT_TRUE(row);
  ASSERT_NO_FATAL_FAILURE(t.move(_centre(*row)));
  ASSERT_NO_FATAL_FAILURE(t.xdo("click --repeat 2 --delay 60 1"));
  UI_ID panel = t.panel_id("monitor");
  ASSERT_NE(panel, 0);
  std::optional<json> end = t.wait_id(player_control_id(panel, Player_Control::to_end), "the to-the-end button");
  ASSERT_TRUE(end);
  std::optional<json> image = t.wait_id(monitor_block_id(panel, Monitor_Block::image), "the player's picture");
  ASSERT_TRUE(image);
  // the middle of the picture, every pixel
  const json& r = (*image)["visible_rect"];
  auto edge = [&](int axis, double f) { return (int)(r[axis].get<double>() + r[axis + 2].get<double>() * f); };
  int x0 = edge(0, 0.2), x1 = edge(0, 0.8), y0 = edge(1, 0.2), y1 = edge(1, 0.8);
  auto sample = [&](std::vector<int>* out) {
    Screen_Image shot;
    if (!screenshot(t.box.root, &shot) || x1 > shot.width || y1 > shot.height) return false;
    out->clear();
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) out->push_back(shot.at(x, y)[0] << 16 | shot.at(x, y)[1] << 8 | shot.at(x, y)[2]);
    return !out->empty();
  };
  // most of the picture lit, not the black of a player without a frame
  auto lit = [](const std::vector<int>& v) {
    return 2 * std::count_if(v.begin(), v.end(), [](int c) { return (c >> 16) + (c >> 8 & 255) + (c & 255) > 120; }) >
           (int64_t)v.size();
  };
  // pixels that moved
  auto changed = [](const std::vector<int>& a, const std::vector<int>& b) {
    int64_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i];
    return n;
  };
  std::vector<int> first, last;
  ASSERT_TRUE(wait_until([&] { return sample(&first) && lit(first); }, WAIT_MS, 200000))
      << "the first picture never showed";
  // settled: two looks half a second apart agree
  std::vector<int> again;
  ASSERT_TRUE(wait_until([&] {
    bool same = sample(&again) && changed(first, again) == 0;
    first = again;
    return same;
  }, WAIT_MS, 500000));
  ASSERT_NO_FATAL_FAILURE(t.move(_centre(*end)));
  ASSERT_NO_FATAL_FAILURE(t.xdo("click 1"));
  // the diagonal line alone crosses hundreds of pixels
  EXPECT_TRUE(wait_until([&] { return sample(&last) && lit(last) && changed(first, last) > 300; },
                         WAIT_MS, 200000))
      << "the picture did not change from the first frame";
}

// With Shift held a clip dragged on the monitor keeps to the first axis it
// moves 3 px along; a drag ending within 4 view px of the centre puts the
// position at 0, and with Alt held it stays where the drag left it.
TEST_F(PanelsWindow, MonitorDragLocksAnAxisWithShiftAndSnapsToTheCentreWithoutAlt) {
  Panels_Window& t = *shared;
  json h;
  ASSERT_NO_FATAL_FAILURE(t.colour_clip_under_playhead(&h));
  auto effects = [&] { return t.ok("effects.list", {{"clip", h}}); };
  std::string pos = _field_named(effects(), "transform", effect_transform, "Position");
  std::string scale = _field_named(effects(), "transform", effect_transform, "Scale %");
  ASSERT_FALSE(pos.empty() || scale.empty()) << effects().dump();
  t.ok("effect.set", {{"clip", h}, {"type", "transform"}, {"field", scale}, {"value", {50, 50}}});
  t.ok("selection.set", {{"clips", {h}}});
  double frame_width = t.saved()["master_video_size_x"].get<double>();
  UI_ID panel = t.panel_id("monitor");
  ASSERT_NE(panel, 0);
  std::optional<json> image = t.wait_id(monitor_block_id(panel, Monitor_Block::image), "the monitor's picture");
  ASSERT_TRUE(image);
  double k = frame_width / (*image)["rect"][2].get<double>();  // frame px per view px
  std::string key = "monitor_clip:" + std::to_string(h[0].get<int>()) + "," + std::to_string(h[1].get<int>());
  // A press a quarter into the clip's box, off the anchor and the edges.
  auto grip = [&]() -> std::optional<Spot> {
    std::optional<json> b = t.wait_key(key);
    if (!b) return std::nullopt;
    const json& r = (*b)["visible_rect"];
    return Spot{(int)(r[0].get<double>() + r[2].get<double>() / 4), (int)(r[1].get<double>() + r[3].get<double>() / 4)};
  };

  // 1 px right and 2 down is short of the lock; then 40 right locks
  // horizontally, and the 30 down after it is ignored.
  {
    double off = 60 * k;
    t.ok("effect.set", {{"clip", h}, {"type", "transform"}, {"field", pos}, {"value", {off, off}}});
    json before = _field(effects(), "transform", pos);
    std::optional<Spot> from = grip();
    ASSERT_TRUE(from);
    int steps = t.steps();
    ASSERT_NO_FATAL_FAILURE(t.xdo("keydown shift"));
    ASSERT_NO_FATAL_FAILURE(t.move(*from));
    ASSERT_NO_FATAL_FAILURE(t.xdo("mousedown 1"));
    for (Spot d : {Spot{1, 2}, Spot{20, 2}, Spot{40, 3}, Spot{40, 30}})
      ASSERT_NO_FATAL_FAILURE(t.move({from->x + d.x, from->y + d.y}));
    ASSERT_NO_FATAL_FAILURE(t.xdo("mouseup 1"));
    ASSERT_NO_FATAL_FAILURE(t.xdo("keyup shift"));
    t.step_stored_since(steps);
    json now = t.changed([&] { return _field(effects(), "transform", pos); }, before, "the position");
    EXPECT_NEAR(now[0].get<double>() - before[0].get<double>(), 40 * k, 1.0) << now.dump();
    EXPECT_NEAR(now[1].get<double>(), before[1].get<double>(), 1e-3) << now.dump();
    EXPECT_EQ(t.steps(), steps + 1) << "one undo step";
  }

  // From 20 view px off the centre on both axes, 18 back leaves 2: snapped
  // to 0, or with Alt 2 view px in frame pixels.
  struct Snap {
    bool alt;
    double left;  // view px from the centre after the drag
  } snaps[] = {{false, 0}, {true, 2}};
  for (const Snap& c : snaps) {
    SCOPED_TRACE(c.alt ? "with Alt" : "without Alt");
    double off = 20 * k;
    t.ok("effect.set", {{"clip", h}, {"type", "transform"}, {"field", pos}, {"value", {off, off}}});
    json before = _field(effects(), "transform", pos);
    std::optional<Spot> from = grip();
    ASSERT_TRUE(from);
    if (c.alt) {
      ASSERT_NO_FATAL_FAILURE(t.xdo("keydown alt"));
    }
    int steps = t.steps();
    ASSERT_NO_FATAL_FAILURE(t.drag(*from, {from->x - 18, from->y - 18}));
    if (c.alt) {
      ASSERT_NO_FATAL_FAILURE(t.xdo("keyup alt"));
    }
    t.step_stored_since(steps);
    json now = t.changed([&] { return _field(effects(), "transform", pos); }, before, "the position");
    EXPECT_NEAR(now[0].get<double>(), c.left * k, 0.5) << now.dump();
    EXPECT_NEAR(now[1].get<double>(), c.left * k, 0.5) << now.dump();
  }
}

// Held with the right button, a drag of 12 px draws the selection box and
// selects the lines it covers; one of 8 px draws no box and is a right
// click, which opens the media's menu.
TEST_F(PanelsWindow, MediaRightDragOfTwelveBoxSelectsAndOfEightOpensTheMenu) {
  Panels_Window& t = *shared;
  std::vector<std::string> hashes;
  ASSERT_NO_FATAL_FAILURE(t.fresh_with_media(&hashes));
  UI_ID panel = t.panel_id("media");
  ASSERT_NE(panel, 0);
  // The lines top to bottom: their hashes and centres.
  std::vector<std::pair<Spot, std::string>> lines;
  for (const std::string& hash : hashes) {
    std::optional<json> b = t.wait_key("media:" + hash);
    ASSERT_TRUE(b);
    lines.push_back({_centre(*b), hash});
  }
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first.y < b.first.y; });
  // Diagonal drags, so that the box has a width and a height: 4 by 7
  // (8.06 px) and 7 by 10 (12.2 px), from the first line's centre; the
  // longer one reaches the second line.
  int pitch = lines[1].first.y - lines[0].first.y;
  ASSERT_GT(pitch, 7) << "the 8 px drag would leave the first line";
  ASSERT_LE(pitch, 2 * 10) << "the 12 px drag would not reach the second line";
  UI_ID box = media_box_block_id(panel);
  auto menu_open = [&] {
    t.refresh();
    for (const json& b : t.tree["blocks"])
      if (b.value("text", "") == "Relocate media") return true;
    return false;
  };
  // Held at each step down; whether the box showed while held.
  auto right_drag = [&](Spot from, Spot by, bool* boxed) {
    ASSERT_NO_FATAL_FAILURE(t.move(from));
    ASSERT_NO_FATAL_FAILURE(t.xdo("mousedown 3"));
    *boxed = false;
    for (int i = 1; i <= 4; i++) {
      ASSERT_NO_FATAL_FAILURE(t.move({from.x + by.x * i / 4, from.y + by.y * i / 4}));
      *boxed |= t.id_block(box) != nullptr;
    }
    ASSERT_NO_FATAL_FAILURE(t.xdo("mouseup 3"));
  };

  bool boxed = false;
  ASSERT_NO_FATAL_FAILURE(right_drag(lines[0].first, {4, 7}, &boxed));
  EXPECT_FALSE(boxed) << "8 px drew the box";
  EXPECT_TRUE(wait_until(menu_open, WAIT_MS, 50000)) << "8 px opened no menu";
  ASSERT_NO_FATAL_FAILURE(t.xdo("key Escape"));
  EXPECT_TRUE(wait_until([&] { return !menu_open(); }, WAIT_MS, 50000)) << "the menu stayed open";

  ASSERT_NO_FATAL_FAILURE(right_drag(lines[0].first, {7, 10}, &boxed));
  EXPECT_TRUE(boxed) << "12 px drew no box";
  EXPECT_FALSE(menu_open()) << "12 px opened a menu";
  // What the box selected is what the delete action removes.
  t.ok("action.run", {{"name", "remove_media"}});
  json left;
  EXPECT_TRUE(wait_until([&] {
    left = t.ok("media.list");
    return left.size() == 1;
  }, WAIT_MS, 50000)) << left.dump();
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(left[0].value("hash", ""), lines[2].second) << left.dump();
}

// A media whose file was gone when the project opened shows "Not found",
// and a click on its line asks for the file in a file dialog.
TEST_F(PanelsWindow, MissingMediaShowsNotFoundAndAClickOpensTheLocateDialog) {
  Panels_Window& t = *shared;
  ASSERT_NO_FATAL_FAILURE(t.fresh());
  ASSERT_NO_FATAL_FAILURE(t.fixtures());
  std::string gone = t.box.root + "/gone.png", project = t.box.root + "/missing.tarno";
  ASSERT_EQ(std::system(("cp '" + t.png_path + "' '" + gone + "'").c_str()), 0);
  std::string hash = t.import(gone);
  t.ok("project.save", {{"path", project}});
  ASSERT_EQ(std::remove(gone.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(t.fresh());
  t.ok("project.open", {{"path", project}});
  EXPECT_TRUE(wait_until([&] { return t.ok("media.get", {{"media", hash}}).value("load_state", "") == "fail"; },
                         WAIT_MS, 100000))
      << t.ok("media.get", {{"media", hash}}).dump();
  std::optional<json> row = t.wait_key("media:" + hash);
  ASSERT_TRUE(row);
  // The words on the line.
  auto on_line = [&](const std::string& text) {
    t.refresh();
    const json* line = test_script_tree_block_by_key(t.tree, "media:" + hash);
    if (!line) return false;
    double y = (*line)["visible_rect"][1].get<double>() + (*line)["visible_rect"][3].get<double>() / 2;
    for (const json& b : t.tree["blocks"]) {
      const json& r = b["visible_rect"];
      if (b.value("text", "") == text && r[1].get<double>() <= y && y <= r[1].get<double>() + r[3].get<double>())
        return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return on_line("Not found"); }, WAIT_MS, 50000)) << "no \"Not found\" on the line";
  std::remove(t.dialog_args.c_str());
  ASSERT_NO_FATAL_FAILURE(t.click(_centre(*row)));
  std::string asked;
  EXPECT_TRUE(wait_until([&] { return !(asked = read_file(t.dialog_args)).empty(); }, WAIT_MS, 50000))
      << "no file dialog";
  EXPECT_NE(asked.find("--file-selection\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("--title=Locate media file\n"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("--save\n"), std::string::npos) << asked;
  // Cancelled: the media stays missing.
  EXPECT_EQ(t.ok("media.get", {{"media", hash}}).value("load_state", ""), "fail");
}

// An effect dragged by its handle below the next one trades places with it
// in one "Effect reordered" step.
TEST_F(PanelsWindow, EffectDraggedBelowTheNextIsOneReorderStep) {
  Panels_Window& t = *shared;
  json h;
  ASSERT_NO_FATAL_FAILURE(t.fresh_colour_clip(&h));
  json added[2];
  const char* kinds[] = {"exposure", "hue"};
  for (int i = 0; i < 2; i++) {
    added[i] = t.ok("effect.add", {{"clip", h}, {"type", kinds[i]}});
    ASSERT_TRUE(added[i].contains("handle")) << added[i].dump();
  }
  auto order = [&] {
    json types = json::array();
    for (const json& e : t.ok("effects.list", {{"clip", h}})) types.push_back(e.value("type", ""));
    return types;
  };
  json before = order();
  UI_ID panel = 0;
  ASSERT_NO_FATAL_FAILURE(t.effects_of(h, &panel));
  Effect_Handle exposure = script_handle_from_json(added[0]["handle"]);
  Effect_Handle hue = script_handle_from_json(added[1]["handle"]);
  std::optional<json> next = t.reveal(panel, [&] { return t.id_block(effects_block_id(panel, hue)); });
  ASSERT_TRUE(next) << "the Hue block is not drawn";
  std::optional<json> grip = t.wait_id(effects_drag_handle_id(panel, exposure), "the Exposure block's drag handle");
  ASSERT_TRUE(grip);
  const json& r = (*next)["visible_rect"];
  Spot below{_centre(*grip).x, (int)(r[1].get<double>() + r[3].get<double>() * 3 / 4)};
  int steps = t.steps();
  ASSERT_NO_FATAL_FAILURE(t.drag(_centre(*grip), below));
  t.step_stored_since(steps);
  json now = t.changed(order, before, "the effects' order");
  auto at = [](const json& types, const char* type) {
    return std::find(types.begin(), types.end(), type) - types.begin();
  };
  EXPECT_LT(at(now, "hue"), at(now, "exposure")) << now.dump();
  EXPECT_EQ(now.size(), before.size()) << now.dump();
  EXPECT_EQ(t.steps(), steps + 1) << "one undo step";
  EXPECT_EQ(t.step_name(), "Effect reordered");
  t.undone(order, before);
}

// The "Add effect" list of a colour, a text and a sound clip, opened with a
// click and walked with Down to its last line, offers each kind the clip
// accepts by name, and nothing else: no kind that is always on a clip, no
// one-per-clip kind already on it; the colour adjustment set heads the list
// of a picture, and a sound is offered nothing.
TEST_F(PanelsWindow, AddEffectOffersOnlyTheKindsTheClipAccepts) {
  Panels_Window& t = *shared;
  struct Case {
    const char* clip_type;
    bool color_adjustment;
  };
  const Case cases[] = {{"color", true}, {"text", true}, {"audio", false}};
  json types = t.ok("effect_types.list");
  ASSERT_TRUE(types.is_array() && !types.empty()) << types.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip_type);
    json h;
    std::string kind = c.clip_type;
    if (kind == "color") {
      ASSERT_NO_FATAL_FAILURE(t.fresh_colour_clip(&h));
    } else if (kind == "text") {
      ASSERT_NO_FATAL_FAILURE(t.fresh());
      json clip = t.ok("clip.add_text", {{"text", "Words"}, {"at_ns", 0}});
      ASSERT_TRUE(clip.contains("handle")) << clip.dump();
      h = clip["handle"];
    } else {
      ASSERT_NO_FATAL_FAILURE(t.fresh());
      ASSERT_NO_FATAL_FAILURE(t.fixtures());
      std::string hash = t.import(t.wav_path);
      json clips = t.ok("clip.add", {{"media", hash}, {"at_ns", 0}});
      json clip = clips.is_array() && !clips.empty() ? clips[0] : clips;
      ASSERT_TRUE(clip.contains("handle")) << clips.dump();
      h = clip["handle"];
    }
    std::set<std::string> present;
    for (const json& e : t.ok("effects.list", {{"clip", h}})) present.insert(e.value("type", ""));
    std::set<std::string> expected;
    for (const json& type : types) {
      const json& accepts = type["clip_types"];
      if (std::find(accepts.begin(), accepts.end(), kind) == accepts.end()) continue;
      if (type.value("immutable", false)) continue;
      if (type.value("singular", false) && present.count(type.value("type", ""))) continue;
      expected.insert(type.value("name", ""));
    }
    // A sound has only its own settings, which are always on it: its list is empty.
    EXPECT_EQ(expected.empty(), kind == "audio");

    UI_ID panel = 0;
    ASSERT_NO_FATAL_FAILURE(t.effects_of(h, &panel));
    UI_ID combo = effects_add_combo_id(panel);
    std::optional<json> field = t.reveal(panel, [&] { return t.id_block(combo); });
    ASSERT_TRUE(field) << "the Add effect field is not drawn";
    // The closed face reads "Add effect" inside the field.
    bool face = false;
    for (const json& b : t.tree["blocks"])
      face |= b["parent"] == (*field)["index"] && b.value("text", "") == "Add effect";
    EXPECT_TRUE(face) << "no \"Add effect\" text in the field";
    ASSERT_NO_FATAL_FAILURE(t.click(_centre(*field)));

    // The lines shown in the open list, top to bottom, added to `seen`;
    // false while no list is open.
    std::vector<std::string> seen;
    auto read_lines = [&] {
      t.refresh();
      const json& blocks = t.tree["blocks"];
      const json* f = test_script_tree_block_by_id(t.tree, combo);
      if (!f) return false;
      std::map<int64_t, int64_t> parent;
      for (const json& b : blocks) parent[b["index"].get<int64_t>()] = b["parent"].get<int64_t>();
      int64_t popup = -1;
      for (const json& b : blocks)
        if (b["parent"] == (*f)["parent"] && b["id"] != (*f)["id"]) popup = b["index"].get<int64_t>();
      if (popup < 0) return false;
      for (const json& b : blocks) {
        std::string text = b.value("text", "");
        if (text.empty()) continue;
        int64_t up = b["parent"].get<int64_t>();
        while (up > 0 && up != popup && parent.count(up)) up = parent[up];
        if (up == popup && std::find(seen.begin(), seen.end(), text) == seen.end()) seen.push_back(text);
      }
      return true;
    };
    ASSERT_TRUE(wait_until(read_lines, WAIT_MS, 50000)) << "the list did not open";
    for (size_t i = 0; i <= expected.size() + 1; i++) {
      ASSERT_NO_FATAL_FAILURE(t.xdo("key Down"));
      ASSERT_TRUE(read_lines()) << "the list closed";
    }
    ASSERT_NO_FATAL_FAILURE(t.xdo("key Escape"));

    std::set<std::string> kinds(seen.begin(), seen.end());
    bool adjustment = kinds.erase("Color Adjustment") > 0;
    EXPECT_EQ(adjustment, c.color_adjustment);
    if (adjustment) {
      EXPECT_EQ(seen.front(), "Color Adjustment");
    }
    EXPECT_EQ(kinds, expected) << json(seen).dump();
  }
}

}  // namespace
