// The render's own logic on scripted tools: resume, the join's choice of copy or encode, failed
// checks and the report, each in milliseconds without a frame decoded.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/render_outputs.hpp"
#include "fake_media_tools.hpp"
#include "film_fixture.hpp"
#include "render/renderer.hpp"
#include "settings/parameter_manifest.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using render_test::map_asset;
using render_test::plan_clip;

// What ffprobe tells of a file the fake FFmpeg wrote; the file holds its own description.
struct Encoded {
  // Length of every stream and of the container; at 30 frames a second it also sets nb_frames.
  double seconds = 0.0;
  // A card in another format makes the join re-encode the picture.
  std::string pix_fmt = "yuv420p";
  // false leaves out the audio stream, which the segment check refuses.
  bool with_sound = true;
};

// Writes one line of JSON shaped like ffprobe's -show_streams -show_format output, with durations
// at six decimals. For 2.0 s that is "2.000000" and nb_frames 60. The fake FFmpeg stores this text
// as its output file, and the fake ffprobe returns the file's text, so each check sees exactly the
// length the run was asked for.
std::string described(const Encoded& file) {
  const std::string seconds = format_fixed(file.seconds, 6);
  Json streams = Json::array();
  streams.push_back({{"codec_type", "video"},
                     {"codec_name", "h264"},
                     {"profile", "High"},
                     {"level", 30},
                     {"pix_fmt", file.pix_fmt},
                     {"width", 640},
                     {"height", 360},
                     {"color_space", "bt709"},
                     {"color_transfer", "bt709"},
                     {"color_primaries", "bt709"},
                     {"r_frame_rate", "30/1"},
                     {"time_base", "1/15360"},
                     {"duration", seconds},
                     {"nb_frames", std::to_string(round_to_whole(file.seconds * 30.0))}});
  if (file.with_sound) {
    streams.push_back({{"codec_type", "audio"}, {"codec_name", "aac"}, {"duration", seconds}});
  }
  return to_json_text(Json{{"streams", streams}, {"format", {{"duration", seconds}}}},
                      JSON_ONE_LINE);
}

// Without the disk flush of the program's own writes: these files need not survive a crash.
void write_quickly(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// The program is the first argument; an empty run never matches.
bool is_tool(const ToolRun& run, std::string_view program) {
  return !run.arguments.empty() && run.arguments.front() == program;
}

bool writes_segment(const ToolRun& run) {
  // Segments are written under a .partial.mp4 name; cards and the film end otherwise.
  return is_tool(run, "ffmpeg") && run.arguments.back().ends_with(".partial.mp4");
}

// The seconds FFmpeg is told to write.
double written_seconds(const ToolRun& run) {
  // No -t gives 0, so such a written file describes zero seconds.
  return std::stod(argument_after(run, "-t").value_or("0"));
}

// Tools that do what the render asks: every source is an HD video, every file written is what
// was asked for, and every track lasts 30 s.
void script_working_tools(FakeMediaTools& tools) {
  // Answers by the first matching case. ffprobe with -show_streams reads back a written file.
  // ffprobe asking for format=duration gets 30 s, the song's length. Any other ffprobe gets a
  // 1280x720 BT.709 stream. A run naming null is the decode check and succeeds silently. Every
  // other run is FFmpeg writing its last argument, lasting its -t.
  tools.on([](const ToolRun& run) -> std::optional<ScriptedAnswer> {
    if (is_tool(run, "ffprobe") && has_argument(run, "-show_streams")) {
      return ScriptedAnswer{0, read_file(run.arguments.back()), "", {}};
    }
    if (is_tool(run, "ffprobe") && has_argument(run, "format=duration")) {
      return ScriptedAnswer{0, "30.000000\n", "", {}};
    }
    if (is_tool(run, "ffprobe")) {
      return ScriptedAnswer{0,
                            R"({"streams": [{"width": 1280, "height": 720, )"
                            R"("color_space": "bt709", "color_transfer": "bt709"}]})",
                            "",
                            {}};
    }
    if (has_argument(run, "null")) return ScriptedAnswer{};
    return ScriptedAnswer{
        0, "", "", {{run.arguments.back(), described({.seconds = written_seconds(run)})}}};
  });
}

// Keeps the recorded runs that match, in the order they were made.
std::vector<ToolRun> runs_where(const FakeMediaTools& tools,
                                const std::function<bool(const ToolRun&)>& wanted) {
  std::vector<ToolRun> found;
  for (const ToolRun& run : tools.runs()) {
    if (wanted(run)) found.push_back(run);
  }
  return found;
}

// Three clips (an HD video with sound, a video without, a portrait photo) and a song with its
// credits, on one worker so that the clips are made in a known order: the longest first.
class RenderLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map and plan are JSON files in the temporary folder. The clips last 3, 2 and 2 s, which
    // matches the 7 s target; with the 2 s end card and 2 s credits the film is 11 s.
    const std::filesystem::path library = folder_.path() / "library";
    std::filesystem::create_directories(library);
    for (const char* name : {"beach.mp4", "tower.mp4", "statue.jpg"}) {
      write_quickly(library / name, "stand-in");
    }
    std::filesystem::create_directories(folder_.path() / "music");
    write_quickly(song_, "stand-in");
    // The credits card takes its text from this file, without the line break.
    write_quickly(folder_.path() / "music" / "song.credits.txt", "Song by Zoë\n");

    const Json beach = map_asset(library, "beach.mp4", "video", 1280, 720, 5.0, true);
    const Json tower = map_asset(library, "tower.mp4", "video", 1280, 720, 4.0, false);
    const Json statue = map_asset(library, "statue.jpg", "photo", 360, 640, 0, false);
    Json scenes = Json::array();
    for (const Json& asset : {beach, tower, statue}) {
      scenes.push_back({{"id", asset["id"].get<std::string>() + "-t0"},
                        {"asset_id", asset["id"]},
                        {"media_type", asset["media_type"]},
                        {"start_seconds", 0.0},
                        {"duration_seconds", asset["duration_seconds"]}});
    }
    const Json map = {{"schema_version", 6},
                      {"source_folder", library.string()},
                      {"assets", {beach, tower, statue}},
                      {"scenes", scenes}};
    const Json plan = {
        {"schema_version", 5},
        {"grade", "none"},
        {"family_name", "Ana"},
        {"destination", "Sea"},
        {"ending_text", "Fin"},
        {"target_length_seconds", 7.0},
        {"estimated_length_seconds", 7.0},
        {"scoring_config",
         {{"decision",
           {{"clip_limits", {{"min_video_seconds", 1.0}, {"max_video_seconds", 10.0}}},
            {"duplicates",
             {{"max_clips_per_asset", 2},
              {"seconds_per_extra_clip", 30.0},
              {"treat_identical_files_as_one", true}}}}}}},
        {"render_profile",
         {{"width", 640},
          {"height", 360},
          {"crf", 23},
          {"preset", "ultrafast"},
          {"parallel_segments", 1},
          {"end_card_seconds", 2.0},
          {"credits_seconds", 2.0},
          {"music_volume", 0.7}}},
        {"clips",
         {plan_clip(beach, "video", 0.5, 3.0, 0.0, 0.5, "fade"),
          plan_clip(tower, "video", 0.0, 2.0, 0.5, 0.0, "fade"),
          plan_clip(statue, "photo", 0.0, 2.0, 0.0, 0.5, "cut")}}};
    write_quickly(map_path_, to_json_text(map, JSON_DOCUMENT));
    write_quickly(plan_path_, to_json_text(plan, JSON_DOCUMENT));
  }

  static void SetUpTestSuite() {
    // Loaded once per suite and shared by every test's render.
    manifest_ = load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters");
  }

  void render(const MediaTools& tools, const std::filesystem::path& film) const {
    // The song list holds one track, which the join mixes under the picture.
    render_movie({tools, *manifest_}, map_path_, plan_path_, film,
                 std::vector<std::filesystem::path>{song_});
  }

  // The failure of a render that must fail.
  EngineFailure failed_render(const MediaTools& tools) const {
    // Returns the render's failure. When the render succeeds, it records a test failure and
    // returns UNEXPECTED with an empty message, so the caller's checks fail too.
    try {
      render(tools, film_);
    } catch (const EngineFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the render did not fail";
    return EngineFailure(FailureCode::UNEXPECTED, "");
  }

  std::filesystem::path source(const char* name) const { return folder_.path() / "library" / name; }

  static inline std::shared_ptr<const Manifest> manifest_;
  // Declared before the paths below, since members are built in declaration order and their
  // initialisers call folder_.path().
  TempFolder folder_;
  const std::filesystem::path map_path_ = folder_.path() / "memory_map.json";
  const std::filesystem::path plan_path_ = folder_.path() / "movie_plan.json";
  const std::filesystem::path song_ = folder_.path() / "music" / "song.m4a";
  const std::filesystem::path film_ = folder_.path() / "out" / "film.mp4";
};

TEST_F(RenderLogic, ReportsEverySegmentCardAndTheCheckedFilm) {
  FakeMediaTools tools;
  script_working_tools(tools);
  render(tools, film_);

  const Json report = read_json_file(render_report_path(film_));
  EXPECT_EQ(report["schema_version"], 3);
  EXPECT_EQ(report["movie_plan"], plan_path_.string());
  EXPECT_EQ(report["draft"], false);
  EXPECT_EQ(report["workers"], 1);
  // One entry per clip, then the cards follow separately.
  ASSERT_EQ(report["segments"].size(), 3u);
  const Json& beach = report["segments"][0];
  EXPECT_EQ(beach["source"], "beach.mp4");
  EXPECT_EQ(beach["start_seconds"], 0.5);
  EXPECT_EQ(beach["duration_seconds"], 3.0);
  EXPECT_EQ(beach["video_codec"], "h264");
  EXPECT_EQ(beach["source_resolution"], "1280x720");
  EXPECT_EQ(beach["cached"], false);
  // The photo reports the size given in the map, not the scripted probe's 1280x720.
  EXPECT_EQ(report["segments"][2]["source_resolution"], "360x640");
  ASSERT_EQ(report["cards"].size(), 2u);
  // End card first, then the credits read from song.credits.txt.
  EXPECT_EQ(report["cards"][0]["text"], Json::array({"Fin"}));
  EXPECT_EQ(report["cards"][1]["text"], Json::array({"Song by Zoë"}));
  EXPECT_EQ(report["picture_join"], "copy");
  EXPECT_EQ(report["movie"]["final"], true);
  // 3 + 2 + 2 s of clips, 2 s of end card and 2 s of credits.
  EXPECT_EQ(report["movie"]["duration_seconds"], 11.0);
  EXPECT_TRUE(report["wall_seconds"].is_number());
  // A render that starts from nothing lists no saved segments.
  EXPECT_FALSE(report.contains("saved_segments"));

  // The film is exactly what the fake wrote for the join's -t, and the work folder is gone after
  // success.
  EXPECT_EQ(read_file(film_), described({.seconds = 11.0}));
  EXPECT_FALSE(std::filesystem::exists(render_work_folder(film_)));
  const std::vector<ToolRun> joins =
      runs_where(tools, [](const ToolRun& run) { return has_argument(run, "concat"); });
  ASSERT_EQ(joins.size(), 1u);
  // The join runs inside the work folder and takes the song as an input.
  EXPECT_EQ(joins[0].working_directory, render_work_folder(film_));
  EXPECT_TRUE(has_argument(joins[0], song_.string()));
  EXPECT_EQ(argument_after(joins[0], "-t"), "11.0");
}

TEST_F(RenderLogic, JoinCopiesThePicturesOnlyWhenEveryPartWasEncodedAlike) {
  struct Case {
    const char* name;
    std::string card_pix_fmt;
    std::string picture_join;
    std::vector<std::string> picture;
  };
  // A card written as yuvj420p makes the join re-encode with the profile's preset and crf, yuv420p
  // and 30 frames a second. Matching cards let the picture be copied.
  for (const Case& each : std::vector<Case>{{"alike", "yuv420p", "copy", {"-c:v", "copy"}},
                                            {"a card of another pixel format",
                                             "yuvj420p",
                                             "re-encode",
                                             {"-c:v", "libx264", "-preset", "ultrafast", "-crf",
                                              "23", "-pix_fmt", "yuv420p", "-r", "30"}}}) {
    FakeMediaTools tools;
    script_working_tools(tools);
    // Registered after the working tools. The test expects it to answer card-0 writes in their
    // place, and it passes everything else on with nullopt.
    tools.on([&](const ToolRun& run) -> std::optional<ScriptedAnswer> {
      const std::string output = run.arguments.back();
      if (!is_tool(run, "ffmpeg") || !output.ends_with("card-0.mp4")) return std::nullopt;
      return ScriptedAnswer{
          0,
          "",
          "",
          {{output, described({.seconds = written_seconds(run), .pix_fmt = each.card_pix_fmt})}}};
    });
    // A separate film path per case, so the two renders share no work folder.
    const std::filesystem::path film = folder_.path() / each.card_pix_fmt / "film.mp4";
    render(tools, film);

    EXPECT_EQ(read_json_file(render_report_path(film))["picture_join"], each.picture_join)
        << each.name;
    // The card's check saw its stream: the join does not probe it again.
    EXPECT_EQ(runs_where(tools,
                         [](const ToolRun& run) {
                           return is_tool(run, "ffprobe") &&
                                  run.arguments.back().ends_with("card-0.mp4");
                         })
                  .size(),
              1u)
        << each.name;
    const std::vector<ToolRun> joins =
        runs_where(tools, [](const ToolRun& run) { return has_argument(run, "concat"); });
    ASSERT_EQ(joins.size(), 1u);
    const std::vector<std::string>& command = joins[0].arguments;
    // Compares the arguments from the first -c:v, as many as the case expects.
    const auto codec = std::find(command.begin(), command.end(), "-c:v");
    ASSERT_NE(codec, command.end());
    EXPECT_EQ(
        std::vector<std::string>(codec, codec + static_cast<std::ptrdiff_t>(each.picture.size())),
        each.picture)
        << each.name;
  }
}

TEST_F(RenderLogic, ResumeReusesTheFinishedSegmentsAndRedoesTheKilledOne) {
  FakeMediaTools killing;
  script_working_tools(killing);
  const std::string tower = source("tower.mp4").string();
  // Exit -9 on the tower segment's write, which the message reports as killed by signal 9.
  killing.on([&](const ToolRun& run) -> std::optional<ScriptedAnswer> {
    if (!writes_segment(run) || !has_argument(run, tower)) return std::nullopt;
    return ScriptedAnswer{-9, "", "", {}};
  });
  const EngineFailure killed = failed_render(killing);
  EXPECT_NE(std::string(killed.what())
                .find("FFmpeg failed for tower.mp4 at 0.00s for 2.00s: "
                      "killed by signal 9"),
            std::string::npos)
      << killed.what();
  EXPECT_FALSE(std::filesystem::exists(film_));

  // Same film path, so the second render finds the first one's work folder.
  FakeMediaTools resumed;
  script_working_tools(resumed);
  render(resumed, film_);
  std::set<std::string> made;
  // Collects which sources were encoded again, by their path in a segment write.
  for (const ToolRun& run : runs_where(resumed, writes_segment)) {
    for (const char* name : {"beach.mp4", "tower.mp4", "statue.jpg"}) {
      if (has_argument(run, source(name).string())) made.insert(name);
    }
  }
  EXPECT_EQ(made, (std::set<std::string>{"tower.mp4", "statue.jpg"}))
      << "the beach clip was finished before the kill; the photo was never started";
  const Json segments = read_json_file(render_report_path(film_))["segments"];
  EXPECT_EQ(segments[0]["cached"], true);
  EXPECT_EQ(segments[1]["cached"], false);
  EXPECT_EQ(segments[2]["cached"], false);
}

TEST_F(RenderLogic, AFailedCheckStopsTheRenderWithoutAFilm) {
  const std::string tower = source("tower.mp4").string();
  struct Case {
    const char* name;
    FakeMediaTools::Rule fault;
    std::string message;
  };
  // The rule captures the path and the description by value, since it is stored in the Case and
  // runs later.
  const auto tower_written_as = [&](Encoded file) -> FakeMediaTools::Rule {
    return [tower, file](const ToolRun& run) -> std::optional<ScriptedAnswer> {
      if (!writes_segment(run) || !has_argument(run, tower)) return std::nullopt;
      return ScriptedAnswer{0, "", "", {{run.arguments.back(), described(file)}}};
    };
  };
  for (const Case& each : std::vector<Case>{
           {"a segment shorter than planned", tower_written_as({.seconds = 1.0}),
            "Rendered clip validation failed for tower.mp4 at 0.00s: Unexpected segment duration "
            "for "},
           {"a segment without sound", tower_written_as({.seconds = 2.0, .with_sound = false}),
            "Rendered clip validation failed for tower.mp4 at 0.00s: Rendered segment has no "
            "audio stream: "},
           {"a film that does not decode",
            [](const ToolRun& run) -> std::optional<ScriptedAnswer> {
              if (!has_argument(run, "null")) return std::nullopt;
              return ScriptedAnswer{1, "", "Invalid data found when processing input", {}};
            },
            "Output decode validation failed for film.mp4: Invalid data found when processing "
            "input"}}) {
    FakeMediaTools tools;
    script_working_tools(tools);
    tools.on(each.fault);
    const EngineFailure failure = failed_render(tools);
    EXPECT_EQ(failure.code(), FailureCode::RENDER_INVALID) << each.name;
    EXPECT_NE(std::string(failure.what()).find(each.message), std::string::npos)
        << each.name << ": " << failure.what();
    // A failed check leaves neither a film nor a report.
    EXPECT_FALSE(std::filesystem::exists(film_)) << each.name;
    EXPECT_FALSE(std::filesystem::exists(render_report_path(film_))) << each.name;
  }
}

}  // namespace
}  // namespace cinevola
