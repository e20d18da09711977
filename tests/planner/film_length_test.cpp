// The film reaches the length asked. The plan tool, on a library with footage to spare, fills it
// with every shipped template, on the template's tempo and on music whose tempo changes, the
// ending and credits cards included; on a library without enough it says how much is missing.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/numbers.hpp"
#include "captured_run.hpp"
#include "planner/decision_maker.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path BIN = CINEVOLA_BIN_DIR;
// The ending card, and with the music's credits one credits card, at the default settings.
constexpr double ENDING_CARD_SECONDS = 3.0;
constexpr double CREDITS_CARD_SECONDS = 5.0;

// Scene lengths in turn, the short ones below a slot's length and the long ones above the
// longest clip, as a phone's videos cut at their shots give them.
const std::vector<double> SCENE_SECONDS = {4.5, 12.0, 7.5, 3.2, 15.0, 9.0, 5.5, 2.6, 6.8};

std::string capture_time(int item, int items) {
  const int minute = item * 5 * 24 * 60 / items;
  return fmt::format("2024-07-{:02d}T{:02d}:{:02d}:00Z", 1 + minute / (24 * 60), minute / 60 % 24,
                     minute % 60);
}

// A trip of five days: `videos` videos of three scenes each and `photos` photos, one in three
// of them portrait, taken in turn.
Json trip_library(int videos, int photos) {
  Json assets = Json::array();
  Json scenes = Json::array();
  const int items = videos + photos;
  std::size_t next_scene = 0;
  for (int item = 0; item < items; ++item) {
    const bool video = item * videos % items < videos;
    const std::string id = fmt::format("a{:010x}", item + 1);
    Json scene_list = Json::array();
    double length = 0.0;
    for (int part = 0; part < (video ? 3 : 1); ++part) {
      const double seconds = video ? SCENE_SECONDS[next_scene++ % SCENE_SECONDS.size()] : 0.0;
      scene_list.push_back({{"id", fmt::format("{}-t{}", id, static_cast<int>(length * 1000))},
                            {"asset_id", id},
                            {"media_type", video ? "video" : "photo"},
                            {"start_seconds", length},
                            {"duration_seconds", video ? Json(seconds) : Json()},
                            {"capture_time", capture_time(item, items)}});
      length += seconds;
    }
    const bool portrait = !video && item % 3 == 0;
    assets.push_back({{"id", id},
                      {"path", "/trip/" + id},
                      {"relative_path", id + (video ? ".mp4" : ".jpg")},
                      {"filename", id},
                      {"media_type", video ? "video" : "photo"},
                      {"size_bytes", 100000 + item},
                      {"duration_seconds", video ? Json(length) : Json()},
                      {"width", video ? 1920 : (portrait ? 3000 : 4000)},
                      {"height", video ? 1080 : (portrait ? 4000 : 3000)},
                      {"has_audio", video},
                      {"capture_time", capture_time(item, items)},
                      {"capture_time_source", "exif"}});
    for (Json& scene : scene_list) scenes.push_back(std::move(scene));
  }
  return {{"schema_version", 6}, {"assets", assets}, {"scenes", scenes}};
}

class FilmLength : public ::testing::Test {
 protected:
  // A silent track of 200 s whose beats file, written by hand, holds 100 s at 133 bpm and then
  // 100 s at 100 bpm, with a credits file beside it.
  std::filesystem::path changing_tempo_track() const {
    const std::filesystem::path track = folder_.path() / "song.ogg";
    const ProcessResult made =
        run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                      "-i", "anullsrc=r=22050:cl=mono", "-t", "200", track.string()});
    EXPECT_EQ(made.exit_status, 0) << made.error_output;
    Json beats = Json::array();
    for (double t = 0.3; t < 200.0; t += t < 100.0 ? 0.45 : 0.6) beats.push_back(round_to(t, 3));
    write_json_file(folder_.path() / "song.beats.json",
                    {{"duration_seconds", 200.0}, {"beats", beats}}, JSON_DOCUMENT);
    write_file_atomic(folder_.path() / "song.credits.txt", "Song by Someone (CC BY 4.0)\n");
    return track;
  }

  // The plan tool's output and the plan's film length (its clips and its cards) for a film of
  // `minutes` made with `template_name` ("" for none).
  std::pair<std::string, double> plan(const Json& library, double minutes,
                                      const std::string& template_name,
                                      const std::optional<std::filesystem::path>& track) const {
    write_json_file(folder_.path() / "memory_map.json", library, JSON_DOCUMENT);
    write_json_file(folder_.path() / "questionnaire.json", {{"movie_length_minutes", minutes}},
                    JSON_DOCUMENT);
    write_file_atomic(folder_.path() / "config.json",
                      template_name.empty() ? R"({"decision": {"template": ""}})" : "{}");
    std::vector<std::string> arguments = {(BIN / "plan").string(),
                                          (folder_.path() / "memory_map.json").string(),
                                          (folder_.path() / "movie_plan.json").string(),
                                          "--questionnaire",
                                          (folder_.path() / "questionnaire.json").string(),
                                          "--config",
                                          (folder_.path() / "config.json").string()};
    if (!template_name.empty()) arguments.insert(arguments.end(), {"--template", template_name});
    if (track) arguments.insert(arguments.end(), {"--music", track->string()});
    const ProcessResult planned = run_captured(arguments);
    EXPECT_EQ(planned.exit_status, 0) << planned.error_output;
    const Json written = read_json_file(folder_.path() / "movie_plan.json");
    const double cards = ENDING_CARD_SECONDS + (track ? CREDITS_CARD_SECONDS : 0.0);
    return {planned.output, written["estimated_length_seconds"].get<double>() + cards};
  }

  TempFolder folder_;
};
using FilmLengthMedia = FilmLength;
using FilmLengthSlow = FilmLength;

TEST_F(FilmLengthSlow, ALibraryWithFootageToSpareFillsTheLengthAskedWithEveryTemplate) {
  const Json library = trip_library(80, 160);
  const std::filesystem::path track = changing_tempo_track();
  for (const std::string name : {"", "adventure_trailer", "city_break", "family_album",
                                 "promo_highlights", "relaxed_holiday"}) {
    for (const double minutes : {1.5, 3.0, 5.0}) {
      for (const bool with_music : {false, true}) {
        SCOPED_TRACE(name + " " + format_number(minutes) + (with_music ? " with music" : ""));
        const auto [output, film] =
            plan(library, minutes, name, with_music ? std::optional(track) : std::nullopt);
        EXPECT_NEAR(film, minutes * 60, minutes * 60 * LENGTH_TOLERANCE_SHARE);
        EXPECT_EQ(output.find("Not enough"), std::string::npos) << output;
      }
    }
  }
}

TEST_F(FilmLengthMedia, ALibraryShortOfFootageSaysHowMuchItLacks) {
  const auto [output, film] = plan(trip_library(2, 3), 1.5, "relaxed_holiday", std::nullopt);
  EXPECT_LT(film, 90.0 * (1.0 - LENGTH_TOLERANCE_SHARE));
  EXPECT_TRUE(output.ends_with("Not enough usable footage for the 90 s asked: the film runs " +
                               format_fixed(film, 1) + " s, " + format_fixed(90.0 - film, 1) +
                               " s short.\n"))
      << output;
}

}  // namespace
}  // namespace cinevola
