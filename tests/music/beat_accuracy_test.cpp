// The tracker on click tracks of known tempo and on real songs with a charted tempo.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "music/analyse_music.hpp"
#include "music/music_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace am = analyse_music;

// The tempo to generate, and the seconds of faint noise before the first click.
struct ClickCase {
  double bpm;
  double intro_seconds;
};

class ClickTrackTempo : public testing::TestWithParam<ClickCase> {};
using ClickTrackTempoMedia = ClickTrackTempo;

TEST_P(ClickTrackTempoMedia, FindsEveryClickAndTheTempo) {
  const ClickCase wanted = GetParam();
  TempFolder folder;
  const ClickTrack track =
      make_click_track(folder.path() / "clicks.wav", wanted.bpm, wanted.intro_seconds, 45.0);
  const am::BeatsRecord record = am::analyse(track.path);

  // At least 95% of the clicks need a beat within 50 ms, the tempo must be within 2.5%, and the
  // duration must be exactly the 45 s generated.
  EXPECT_GE(matched_share(track.clicks, record.beats, 0.05), 0.95);
  EXPECT_NEAR(record.bpm, wanted.bpm, wanted.bpm * 0.025);
  EXPECT_DOUBLE_EQ(record.duration_seconds, 45.0);
}

INSTANTIATE_TEST_SUITE_P(Tempos, ClickTrackTempoMedia,
                         testing::Values(ClickCase{60, 0}, ClickCase{90, 0}, ClickCase{120, 0},
                                         ClickCase{150, 0}, ClickCase{60, 6}, ClickCase{90, 6},
                                         ClickCase{120, 6}, ClickCase{150, 6}),
                         [](const testing::TestParamInfo<ClickCase>& info) {
                           // Gives test names such as 120bpm and 120bpm_quiet_intro.
                           return std::to_string(static_cast<int>(info.param.bpm)) + "bpm" +
                                  (info.param.intro_seconds > 0 ? "_quiet_intro" : "");
                         });

// 180 bpm lies outside the band the tempo search prefers: it settles on half the tempo and
// puts every beat on every other click.
TEST(FastClickTrackMedia, SettlesOnHalfTheTempoAt180Bpm) {
  TempFolder folder;
  const ClickTrack track = make_click_track(folder.path() / "clicks.wav", 180.0, 0.0, 45.0);
  const am::BeatsRecord record = am::analyse(track.path);
  std::cout << "180 bpm clicks: bpm " << record.bpm << ", " << record.beats.size()
            << " beats, clicks matched " << matched_share(track.clicks, record.beats, 0.05)
            << ", beats on a click " << matched_share(record.beats, track.clicks, 0.05) << "\n";
  // At half tempo only every other click gets a beat. So beats are matched against clicks here,
  // while the share of clicks that got a beat is only printed.
  EXPECT_NEAR(record.bpm, 90.0, 90.0 * 0.025);
  EXPECT_GE(matched_share(record.beats, track.clicks, 0.05), 0.95);
}

std::vector<double> read_times(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<double> times;
  // Reads numbers separated by whitespace until the end of the file or the first text that is not
  // a number.
  for (double time = 0.0; in >> time;) times.push_back(time);
  return times;
}

TEST(RealTracksMedia, TempoWithinTwoPercentOfTheChartOrAnOctave) {
  const std::filesystem::path folder = std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "music";
  const Json reference = read_json_file(folder / "reference.json");
  // An empty reference would make the loop below check nothing and pass.
  ASSERT_FALSE(reference.empty());
  for (const auto& [name, facts] : reference.items()) {
    SCOPED_TRACE(name);
    const am::BeatsRecord record = am::analyse(folder / name);
    const double chart = facts.at("chart_bpm").get<double>();
    // The target is whichever of the chart tempo, its half or its double lies nearest the tempo
    // found. For example, a chart of 140 and a result of 70.5 gives a target of 70 with 1.4 bpm of
    // room.
    double nearest = chart;
    for (double octave : {chart / 2.0, chart * 2.0}) {
      if (std::abs(record.bpm - octave) < std::abs(record.bpm - nearest)) nearest = octave;
    }
    const std::vector<double> other =
        read_times(folder / facts.at("aubio_beats_file").get<std::string>());
    // Agreement with the reference beat times is printed for inspection only and never asserted.
    std::cout << name << ": chart " << chart << " bpm, found " << record.bpm << " bpm, "
              << record.beats.size() << " beats; other tracker's beats matched within 70 ms: "
              << matched_share(other, record.beats, 0.07) << "\n";
    EXPECT_NEAR(record.bpm, nearest, nearest * 0.02);
  }
}

}  // namespace
}  // namespace cinevola
