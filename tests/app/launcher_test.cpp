/*
 * Tests the launcher's folder helpers, engine command, disk check, window text and run statistics
 * against a TempFolder or fixed values. touch creates a file along with its parent folders.
 * names_below turns returned paths into folder-relative strings so whole lists can be compared.
 */
#include "app/launcher.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/launcher_platform.hpp"
#include "app/window_text.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, const std::string& content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

std::vector<std::string> names_below(const fs::path& folder, const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  for (const fs::path& file : files) names.push_back(file.lexically_relative(folder).string());
  return names;
}

// A leading dot hides a file or any folder above it.
TEST(AppFolders, HiddenFilesAndFoldersAreNeverSeen) {
  TempFolder folder;
  touch(folder.path() / ".trip" / "beach.mp4");
  touch(folder.path() / "notes" / ".clip.mov");
  touch(folder.path() / "notes" / "list.txt");
  EXPECT_FALSE(has_footage(folder.path())) << "the only videos are hidden";
  touch(folder.path() / "Day 2" / "IMG_1.JPG");
  touch(folder.path() / "Day 10" / "b.mp4");
  touch(folder.path() / "a.MP3");
  // Upper-case extensions such as .JPG and .MP3 count as footage.
  EXPECT_TRUE(has_footage(folder.path()));
  // The list is in plain string order, so "Day 10" sorts before "Day 2", and it includes files
  // that are not media.
  EXPECT_EQ(
      names_below(folder.path(), visible_files(folder.path())),
      (std::vector<std::string>{"Day 10/b.mp4", "Day 2/IMG_1.JPG", "a.MP3", "notes/list.txt"}));
  // list_tracks keeps only the audio file.
  EXPECT_EQ(names_below(folder.path(), list_tracks(folder.path())),
            (std::vector<std::string>{"a.MP3"}));
  // A folder that does not exist gives false rather than an error.
  EXPECT_FALSE(has_footage(folder.path() / "missing"));
}

TEST(AppFolders, TracksAreSpreadOverTheListBeyondTwelve) {
  const auto numbered = [](std::size_t count) {
    std::vector<fs::path> tracks;
    for (std::size_t i = 0; i < count; ++i) tracks.push_back(std::to_string(i));
    return tracks;
  };
  const auto positions = [](const std::vector<fs::path>& tracks) {
    std::vector<int> numbers;
    for (const fs::path& track : tracks) numbers.push_back(std::stoi(track.string()));
    return numbers;
  };
  // Up to twelve tracks are all kept. Above twelve, index i gives position i × count / 12 rounded
  // down: for 30, 5 × 2.5 = 12.5 gives 12, and for 13 the first twelve remain.
  EXPECT_EQ(positions(choose_tracks(numbered(12))),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(positions(choose_tracks(numbered(13))),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(positions(choose_tracks(numbered(30))),
            (std::vector<int>{0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27}));
  EXPECT_EQ(positions(choose_tracks(numbered(3))), (std::vector<int>{0, 1, 2}));
}

TEST(AppFolders, OutputFolderIsNamedAfterFootageAndTimeAndNeverReused) {
  TempFolder base;
  std::tm local{};
  local.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so 6 is July; tm_isdst -1 lets mktime decide daylight time.
  local.tm_mon = 6;
  local.tm_mday = 14;
  local.tm_hour = 18;
  local.tm_min = 5;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto now = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // The name comes from the last folder even with a trailing slash, followed by the local time as
  // YYYY-MM-DD HH.MM.SS.
  const fs::path first = output_dir_for("/media/Summer/", now, base.path());
  EXPECT_EQ(first, base.path() / "Summer 2024-07-14 18.05.09");
  fs::create_directories(first);
  // An existing folder of that name gets " (2)" appended instead of being reused.
  EXPECT_EQ(output_dir_for("/media/Summer", now, base.path()),
            base.path() / "Summer 2024-07-14 18.05.09 (2)");
  EXPECT_EQ(default_output_base(), xdg_videos_folder() / "Cinevola");
}

TEST(AppFolders, EngineCommandAsksForThePromoFilm) {
  RunSettings settings;
  settings.program = "/opt/cinevola/cinevola";
  settings.data_folder = "/opt/cinevola";
  std::vector<fs::path> tracks;
  // Thirteen tracks go in.
  for (int i = 0; i < 13; ++i) tracks.push_back("/music/t" + std::to_string(i) + ".mp3");
  const std::vector<std::string> command =
      pipeline_command(settings, "/media/Summer", tracks, "/out/Summer 1");
  const std::vector<std::string> start = {"/opt/cinevola/cinevola",
                                          "--pipeline",
                                          "--input",
                                          "/media/Summer",
                                          "--output",
                                          "/out/Summer 1",
                                          "--profile",
                                          "promo",
                                          "--config",
                                          "/opt/cinevola/promo_config.json",
                                          "--minutes",
                                          "15",
                                          "--name",
                                          "film",
                                          "--music",
                                          "/music/t0.mp3"};
  // --music is followed by twelve paths in one run of arguments, t0 to t11, so the thirteenth
  // track is dropped.
  ASSERT_EQ(command.size(), start.size() + 11);
  EXPECT_EQ(std::vector<std::string>(command.begin(), command.begin() + start.size()), start);
  EXPECT_EQ(command.back(), "/music/t11.mp3");
}

TEST(AppFolders, FreeSpaceBelowFiveGigabytesRefusesUnlessUnknown) {
  // The limit is 5,000,000,000 bytes and includes the limit itself.
  EXPECT_FALSE(enough_free_bytes(4900000000));
  EXPECT_TRUE(enough_free_bytes(5000000000));
  EXPECT_TRUE(enough_free_bytes(std::nullopt));
  // Free space that cannot be read counts as enough.
  EXPECT_TRUE(enough_disk_space("/nonexistent/folder")) << "unknown free space allows a run";
}

TEST(WindowText, LabelsPathsAndTimes) {
  // Labels keep 19 characters; a longer name keeps 18 plus an ellipsis.
  EXPECT_EQ(folder_label("/m/abcdefghijklmnopqrs"), "abcdefghijklmnopqrs");
  EXPECT_EQ(folder_label("/m/abcdefghijklmnopqrst"), "abcdefghijklmnopqr…");
  // Characters are counted rather than bytes, so accented letters count once.
  EXPECT_EQ(folder_label("/m/Été à la plage de Nice/"), "Été à la plage de …");
  const fs::path home = home_folder();
  EXPECT_EQ(short_path(home / "Videos"), "~/Videos");
  EXPECT_EQ(short_path(home.string() + "x/Videos"), home.string() + "x/Videos")
      << "only the home folder itself becomes ~";
  // A width of 33 keeps the last 32 characters behind a leading ellipsis.
  EXPECT_EQ(short_path(home / "Videos/Cinevola/Summer 2024-07-14 18.05.09", 33),
            "…evola/Summer 2024-07-14 18.05.09");
  // Seconds are rounded down (59.9 shows 0:59), and hours appear from 3600 on.
  const std::vector<std::pair<double, std::string>> times = {{0, "0:00"},       {59, "0:59"},
                                                             {59.9, "0:59"},    {247, "4:07"},
                                                             {3600, "1:00:00"}, {3723, "1:02:03"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(elapsed_text(seconds), text) << seconds;
}

TEST(RunStatistics, HoldNoPathAndTolerateMissingOrBrokenDocuments) {
  TempFolder output;
  RunFacts facts;
  facts.return_code = 0;
  facts.failure = ParsedFailureLine{FailureCode::STALLED, Stage::MAP};
  facts.total_seconds = 12.34;
  facts.stage_seconds = {{"reading", 1.25}, {"analysing", 11.09}};
  facts.unsupported = {{".heic", 2}};
  facts.tracks_given = 3;
  // With no documents in the output folder, footage counts are null and the film has 0 clips.
  Json stats = run_statistics(facts, output.path());
  EXPECT_EQ(stats["finished"], false) << "no film.mp4";
  EXPECT_EQ(to_json_text(stats["failure"], JSON_ONE_LINE),
            R"({"code": "stalled", "stage": "map"})");
  EXPECT_EQ(to_json_text(stats["stage_seconds"], JSON_ONE_LINE),
            R"({"reading": 1.2, "analysing": 11.1})");
  EXPECT_EQ(to_json_text(stats["footage"], JSON_ONE_LINE),
            R"({"video_count": null, "photo_count": null, "total_video_duration_minutes": null, )"
            R"("scene_count": null, "unreadable_files": null, "unsupported_files": {".heic": 2}})");
  EXPECT_EQ(to_json_text(stats["film"], JSON_ONE_LINE), R"({"clips": 0, "length_seconds": null})");

  touch(output.path() / "film.mp4");
  // A plan that does not parse still gives 0 clips rather than an error.
  touch(output.path() / "movie_plan_film.json", "{\"clips\": [");
  touch(output.path() / "memory_map.json",
        R"({"trip_summary": {"video_count": 2, "photo_count": 1, "scene_count": "many"},
            "unreadable": [{"path": "/secret/broken.mp4"}]})");
  stats = run_statistics(facts, output.path());
  EXPECT_EQ(stats["finished"], true);
  EXPECT_EQ(stats["footage"]["video_count"], 2);
  EXPECT_EQ(stats["footage"]["scene_count"], nullptr) << "only numbers are copied";
  // Unreadable files are counted, and their paths are not copied, so "secret" never appears in the
  // text.
  EXPECT_EQ(stats["footage"]["unreadable_files"], 1);
  EXPECT_EQ(stats["film"]["clips"], 0);
  const std::string text = to_json_text(stats, JSON_ASCII_DOCUMENT);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  std::vector<std::string> keys;
  for (const auto& [key, value] : stats.items()) keys.push_back(key);
  // Keys keep this fixed order in the written document.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "app_version", "finished", "return_code",
                                      "failure", "watch", "total_seconds", "stage_seconds",
                                      "system", "footage", "music_tracks_given", "film"}));
  EXPECT_EQ(stats["system"]["os"], "Linux");
}

}  // namespace
}  // namespace cinevola
