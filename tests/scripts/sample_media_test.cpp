// The sample footage and music that the engine's default input points at: later tests rely on
// what each file is, so its properties are checked here with the real ffprobe and exiftool.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_io.hpp"
#include "base/process.hpp"
#include "captured_run.hpp"

namespace cinevola {
namespace {

// Unlike the recipe test, which reads the source tree, this test looks up the media under the
// build folder.
const std::filesystem::path TESTDATA = std::filesystem::path(CINEVOLA_BIN_DIR) / "testdata";
const std::filesystem::path FOOTAGE = TESTDATA / "Photos+Videos";
const std::filesystem::path MUSIC = TESTDATA / "music";

// The defaults describe an unread file: readable stays false and every number stays 0.
struct Probe {
  bool readable = false;
  double duration = 0;
  int width = 0;
  int height = 0;
  int rotation = 0;
  bool has_audio = false;
};

Probe probe(const std::filesystem::path& file) {
  const ProcessResult result = run_captured(
      {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", file.string()});
  Probe probe;
  // A nonzero ffprobe exit, which the broken, truncated and empty samples must cause, returns the
  // defaults.
  if (result.exit_status != 0) return probe;
  const Json info = parse_json(result.output);
  probe.readable = true;
  // Duration is read as text and converted with stod; a missing duration counts as 0.
  probe.duration = std::stod(info["format"].value("duration", "0"));
  for (const Json& stream : info["streams"]) {
    if (stream["codec_type"] == "audio") probe.has_audio = true;
    // Audio is noted from any stream, but size and rotation come only from the first video stream
    // that has a nonzero width.
    if (stream["codec_type"] != "video" || probe.width != 0) continue;
    probe.width = stream.value("width", 0);
    probe.height = stream.value("height", 0);
    if (!stream.contains("side_data_list")) continue;
    for (const Json& side_data : stream["side_data_list"]) {
      // An entry without a rotation keeps the value found so far, so the last rotation listed
      // wins.
      probe.rotation = side_data.value("rotation", probe.rotation);
    }
  }
  return probe;
}

TEST(SampleMedia, VideosCoverTheCasesTheMapperMeets) {
  struct Case {
    const char* file;
    double min_seconds;
    double max_seconds;
    bool audio;
    int rotation;
  };
  // Durations are checked as [min, max): each file must reach min_seconds and stay below
  // max_seconds.
  const std::vector<Case> cases = {
      {"Day1/VID_20240712_101500.mp4", 10, 60, true, 0},
      {"Day2/IMG_2001.MOV", 10, 60, true, 0},
      {"Day2/VID_20240713_180500.mp4", 10, 60, true, 0},
      {"VID_20240715_110000.mov", 10, 60, true, 0},
      {"Day1/VID_20240712_154000.mp4", 5, 60, true, -90},   // portrait by rotation
      {"Day3/VID_20240714_120000.mp4", 5, 60, false, 0},    // no sound
      {"Day3/VID_20240714_093000.mp4", 120, 300, true, 0},  // long
      {"Day3/VID_20240714_121500.mp4", 0.1, 1.0, true, 0},  // under a second
      {"Day1/.hidden_clip.mp4", 0.5, 10, true, 0},
  };
  for (const Case& test : cases) {
    const Probe found = probe(FOOTAGE / test.file);
    ASSERT_TRUE(found.readable) << test.file;
    EXPECT_GE(found.duration, test.min_seconds) << test.file;
    EXPECT_LT(found.duration, test.max_seconds) << test.file;
    EXPECT_EQ(found.has_audio, test.audio) << test.file;
    EXPECT_EQ(found.rotation, test.rotation) << test.file;
    // Only unrotated clips must be stored wider than tall.
    if (test.rotation == 0) {
      EXPECT_GT(found.width, found.height) << test.file;
    }
  }
  // Each of these must make ffprobe exit nonzero.
  for (const char* broken : {"Day2/broken_random.mp4", "Day2/truncated.mp4", "Day2/empty.mov"}) {
    EXPECT_FALSE(probe(FOOTAGE / broken).readable) << broken;
  }
}

TEST(SampleMedia, PhotosWithAndWithoutExif) {
  // -j prints a JSON array with one object per file, in argument order, so tags[1] is IMG_0451 and
  // tags[2] is IMG_3001. -n keeps GPS values as signed numbers.
  const ProcessResult result = run_captured(
      {"exiftool", "-j", "-n", "-DateTimeOriginal", "-GPSLatitude", "-GPSLongitude",
       (FOOTAGE / "Day1/IMG_1001.jpg").string(), (FOOTAGE / "Day2/IMG_0451.jpg").string(),
       (FOOTAGE / "Day3/IMG_3001.jpg").string()});
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  const Json tags = parse_json(result.output);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_TRUE(tags[0].contains("DateTimeOriginal"));
  // The 0.0 default makes an absent tag fail the greater-than and less-than checks alike.
  EXPECT_GT(tags[0].value("GPSLatitude", 0.0), 0.0);
  EXPECT_LT(tags[1].value("GPSLatitude", 0.0), 0.0);  // southern and western hemisphere
  EXPECT_LT(tags[1].value("GPSLongitude", 0.0), 0.0);
  EXPECT_FALSE(tags[2].contains("DateTimeOriginal"));
  EXPECT_FALSE(tags[2].contains("GPSLatitude"));

  // ffprobe reports a JPEG's pixel size as a video stream; IMG_1002 must be taller than wide.
  const Probe portrait = probe(FOOTAGE / "Day1/IMG_1002.jpg");
  EXPECT_LT(portrait.width, portrait.height);
  EXPECT_GE(probe(FOOTAGE / "Day1/IMG_1001.jpg").width, 3000);
  // The HEIC file and .DS_Store are only checked to exist, not probed.
  EXPECT_TRUE(std::filesystem::exists(FOOTAGE / "Day2/IMG_2003.heic"));
  EXPECT_TRUE(std::filesystem::exists(FOOTAGE / ".DS_Store"));
}

TEST(SampleMedia, MusicTracksWithASteadyPulseAndCredits) {
  int tracks = 0;
  // The listing is not recursive and counts only .mp3, .m4a and .wav files, so the credits text is
  // skipped. Each counted track needs audio and a length of 60 to 150 seconds, both ends included.
  for (const auto& entry : std::filesystem::directory_iterator(MUSIC)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".mp3" && extension != ".m4a" && extension != ".wav") continue;
    const Probe track = probe(entry.path());
    EXPECT_TRUE(track.has_audio) << entry.path();
    EXPECT_GE(track.duration, 60) << entry.path();
    EXPECT_LE(track.duration, 150) << entry.path();
    ++tracks;
  }
  EXPECT_GE(tracks, 2);
  EXPECT_TRUE(std::filesystem::exists(MUSIC / "Sunny Pulse.credits.txt"));
  // Names with a space, an apostrophe and non-ASCII letters, as users name their music.
  EXPECT_TRUE(std::filesystem::exists(MUSIC / "Café d'Été.m4a"));
}

}  // namespace
}  // namespace cinevola
