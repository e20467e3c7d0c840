// The Meters panel in the editor's real window under a virtual X display,
// painted by lavapipe, while a steady tone plays through SDL's disk audio
// driver: each bar, read from a screenshot, must stand where the level that
// reached the device puts it. The device's samples are read back from the
// driver's file, so the check covers the whole way from the mixer's peaks
// to the pixels, gains and all.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/meters.h"
#include "tests/process_helpers.h"
#include "tests/script_client.h"
#include "tests/window_program.h"
#include "tests/windowed_editor.h"

namespace {

using nlohmann::json;

constexpr int WAIT_MS = Windowed_Editor::WAIT_MS;

// The meter's zones and marker are saturated colours; the bar's empty part
// and the label's background are greys.
bool _coloured(const uint8_t* px) {
  int hi = std::max({px[0], px[1], px[2]}), lo = std::min({px[0], px[1], px[2]});
  return hi - lo > 40;
}

// A bar's rectangle on the screen, in pixels.
struct Bar {
  double x = 0, y = 0, w = 0, h = 0;
};

// The share of the bar's height that its coloured part covers, from the
// bar's bottom to the topmost coloured pixel of its middle column; -1 when
// the column is off the picture.
double _coloured_share(const Screen_Image& shot, const Bar& bar) {
  int x = (int)std::floor(bar.x + bar.w / 2);
  int top = (int)std::ceil(bar.y), bottom = (int)std::floor(bar.y + bar.h);
  if (x < 0 || x >= shot.width || top < 0 || bottom > shot.height) return -1;
  for (int y = top; y < bottom; y++) {
    if (_coloured(shot.at(x, y))) return (bar.y + bar.h - y) / bar.h;
  }
  return 0;
}

// The share of a bar's height a linear level reaches: -144 dB at the
// bottom, full scale at the top, on a curve that spreads out the loud end.
// Worked out here rather than taken from the editor, so that a wrong curve
// there shows.
double _bar_share(double level) {
  if (!(level > 0)) return 0;
  return std::pow(std::clamp(20 * std::log10(level), -144.0, 0.0) / 144 + 1, 1 / 0.235);
}

// The largest magnitude per channel of interleaved 32-bit float stereo in
// the machine's order, the format the editor asks the device for (SDL
// converts anything else). False when the bytes are not such samples.
bool _device_peaks(const std::string& bytes, double peaks[2], size_t* frames) {
  peaks[0] = peaks[1] = 0;
  *frames = bytes.size() / (2 * sizeof(float));
  for (size_t i = 0; i < *frames * 2; i++) {
    float v;
    std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof v);
    if (!std::isfinite(v) || std::fabs(v) > 1.001f) return false;
    peaks[i % 2] = std::max(peaks[i % 2], (double)std::fabs(v));
  }
  return true;
}

struct Meters_Window : Windowed_Editor {
  std::string wav = box.root + "/tone.wav", device_file = box.root + "/device.raw";
  Meters_Window() { env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device_file}; }
  // The bar of a channel: the parent of its level cover.
  std::optional<Bar> bar(UI_ID panel, int32_t channel) {
    const json* cover = id_block(meter_cover_id(panel, channel));
    if (!cover) return std::nullopt;
    int64_t parent = (*cover)["parent"].get<int64_t>();
    for (const json& b : tree["blocks"]) {
      if (b["index"].get<int64_t>() != parent) continue;
      const json& r = b["rect"];
      Bar out{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
      const json& w = tree["windows"][0]["screen_position"];
      out.x += w[0].get<double>();
      out.y += w[1].get<double>();
      return out;
    }
    return std::nullopt;
  }
};

// A 440 Hz tone at half of full scale in both channels (the sine source is
// at an eighth; a pan copies it, where an upmix would lower it by 3 dB)
// plays from the start of the timeline at the clip's own volume; once both
// bars hold still, each stands at the height the meter's curve gives the
// peak of what the device was sent.
TEST(MetersWindow, BarsStandAtTheCurvesHeightOfThePeakTheDevicePlayed) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  Meters_Window t;
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i "
                         "'sine=frequency=440:sample_rate=48000:duration=120,volume=4' "
                         "-af 'pan=stereo|c0=c0|c1=c0' -c:a pcm_s16le '" +
                         t.wav + "'")
                            .c_str()),
            0);
  ASSERT_NO_FATAL_FAILURE(t.start());
  Child_Guard guard{t.pid};
  ASSERT_TRUE(
      wait_until([&] { return read_file(t.box.log_path()).find("[audio] driver disk") != std::string::npos; }, WAIT_MS))
      << read_file(t.box.log_path());

  json media = t.ok("media.import", {{"path", t.wav}});
  std::string hash = media.value("hash", "");
  ASSERT_FALSE(hash.empty()) << media.dump();
  ASSERT_TRUE(wait_until(
      [&] {
        return t.ok("media.get", {{"media", hash}}).value("load_state", "") == "done";
      },
      WAIT_MS, 100000));
  json clips = t.ok("clip.add", {{"media", hash}, {"at_ns", 0}});
  ASSERT_TRUE(clips.is_array() && !clips.empty()) << clips.dump();
  t.ok("playhead.set", {{"position_ns", 0}});

  const json* panel_block = nullptr;
  ASSERT_TRUE(wait_until([&] { return (panel_block = t.key_block("panel:meters")) != nullptr; }, WAIT_MS, 50000))
      << "no Meters panel is drawn";
  UI_ID panel = (UI_ID)(*panel_block)["id"].get<int64_t>();

  t.ok("action.run", {{"name", "toggle_playback"}});
  ASSERT_TRUE(wait_until([&] { return t.ok("playhead.get").value("playing", false); }, WAIT_MS, 50000))
      << "playback did not start";

  // Settled: three screenshots in a row agree within a pixel, the level
  // well above the bottom.
  double seen[2] = {-1, -1};
  Bar bars[2];
  std::vector<std::vector<double>> history(2);
  bool settled = wait_until(
      [&] {
        for (int c = 0; c < 2; c++) {
          std::optional<Bar> b = t.bar(panel, c);
          if (!b) return false;
          bars[c] = *b;
        }
        Screen_Image shot;
        if (!screenshot(t.box.root, &shot)) return false;
        bool still = true;
        for (int c = 0; c < 2; c++) {
          double share = _coloured_share(shot, bars[c]);
          history[c].push_back(share);
          size_t n = history[c].size();
          if (n < 3 || share < 0.5) {
            still = false;
            continue;
          }
          for (size_t i = n - 3; i < n; i++) still = still && std::fabs(history[c][i] - share) <= 1 / bars[c].h;
          seen[c] = share;
        }
        return still;
      },
      WAIT_MS, 300000);
  ASSERT_TRUE(settled) << "the bars did not settle; last shares " << (history[0].empty() ? -1 : history[0].back())
                       << ", " << (history[1].empty() ? -1 : history[1].back());
  EXPECT_TRUE(t.ok("playhead.get").value("playing", false)) << "the tone ended before the bars were read";

  t.ok("action.run", {{"name", "playback_stop"}});
  t.quit();
  guard.pid = -1;

  double peaks[2];
  size_t frames = 0;
  std::string bytes = read_file(t.device_file);
  ASSERT_TRUE(_device_peaks(bytes, peaks, &frames)) << "the device file does not hold 32-bit float stereo";
  ASSERT_GT(frames, 48000u) << "under a second of audio reached the device";
  for (int c = 0; c < 2; c++) {
    EXPECT_NEAR(peaks[c], 0.5, 0.005) << "channel " << c << ": the clip at its own volume";
    double expected = _bar_share(peaks[c]);
    EXPECT_NEAR(seen[c], expected, 0.01) << "channel " << c << ": device peak " << peaks[c] << ", bar " << bars[c].h
                                         << " px high";
    std::printf("channel %d: device peak %.6f, expected share %.6f, seen %.6f of %.1f px\n", c, peaks[c], expected,
                seen[c], bars[c].h);
  }
}

}  // namespace
