/*
 * Builds a small film project under a root folder: generated videos, photos and a sine-tone song
 * with a credits sidecar, plus a memory map and a movie plan as JSON. Folder names and plan texts
 * hold characters that need escaping in FFmpeg arguments and filters. make_film_fixture generates
 * the media first, because map_asset reads each file's size from disk. It then builds both
 * documents and writes them into the output folder. FilmFixture keeps the paths and documents, so
 * a test can edit the documents and call write() again before rendering.
 */
#pragma once

// A small library of generated footage with a memory map and a movie plan written by hand, as
// the earlier stages would write them, for the render stage's end-to-end tests.

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "render_fixtures.hpp"

namespace cinevola::render_test {

struct FilmFixture {
  std::filesystem::path library;
  std::filesystem::path output;
  std::filesystem::path memory_map;
  std::filesystem::path plan;
  std::filesystem::path music;
  Json map_document;
  Json plan_document;

  // The film path sits inside the output folder, whose name holds quotes.
  std::filesystem::path film() const { return output / "vacation_movie.mp4"; }
  // Rewrites both JSON files from the in-memory documents, so later edits to them take effect.
  void write() const {
    write_json_file(memory_map, map_document, JSON_DOCUMENT);
    write_json_file(plan, plan_document, JSON_DOCUMENT);
  }
};

inline Json map_asset(const std::filesystem::path& library, const std::string& relative,
                      const std::string& kind, int width, int height, double seconds,
                      bool has_audio) {
  const std::filesystem::path path = library / relative;
  // The id comes from the relative path's std::hash, so a path gets the same id throughout one
  // run.
  return {{"id", "a" + std::to_string(std::hash<std::string>{}(relative) % 10000000000ULL)},
          {"path", path.string()},
          {"relative_path", relative},
          {"filename", path.filename().string()},
          {"media_type", kind},
          {"size_bytes", static_cast<long long>(std::filesystem::file_size(path))},
          {"duration_seconds", kind == "video" ? Json(seconds) : Json()},
          {"width", width},
          {"height", height},
          {"display_width", width},
          {"display_height", height},
          {"has_audio", has_audio}};
}

// The scene id "<asset id>-t0" matches the one scene per asset that make_film_fixture puts in the
// map.
inline Json plan_clip(const Json& asset, const std::string& kind, double start, double seconds,
                      double fade_in, double fade_out, const std::string& transition) {
  // Every asset is one scene starting at 0.
  return {{"scene_id", asset["id"].get<std::string>() + "-t0"},
          {"asset_id", asset["id"]},
          {"source", asset["relative_path"]},
          {"media_type", kind},
          {"start_seconds", start},
          {"duration_seconds", seconds},
          {"chapter", "arrival"},
          {"original_gain", 0.6},
          {"music_gain", 0.5},
          {"fade_in", fade_in},
          {"fade_out", fade_out},
          {"transition_in", transition}};
}

// Four clips (a landscape video with sound and the title, an untagged portrait video without
// sound, a portrait photo, a group of two photos) at 640 x 360 with ultrafast encoding; folder
// names hold an apostrophe, a colon, a percent sign, a backslash and non-ASCII letters.
inline FilmFixture make_film_fixture(const std::filesystem::path& root) {
  FilmFixture fixture;
  fixture.library = root / "Ana's trip: 100% C\\x Zoë";
  fixture.output = root / "out 'film'";
  std::filesystem::create_directories(fixture.library / "Day1");
  std::filesystem::create_directories(fixture.output);
  make_video(fixture.library / "Day1/beach.mp4",
             {.width = 1280, .height = 720, .seconds = 4.0, .source = "testsrc2"});
  make_video(fixture.library / "Day1/tower 50%d.mp4",
             {.width = 720, .height = 1280, .seconds = 3.0, .with_sound = false, .tagged = false});
  make_photo(fixture.library / "Day1/statue.jpg", 360, 640);
  make_photo(fixture.library / "Day1/left.jpg", 360, 640, "testsrc");
  make_photo(fixture.library / "Day1/right.png", 360, 640, "smptebars");
  fixture.music = root / "music" / "song.m4a";
  std::filesystem::create_directories(fixture.music.parent_path());
  // An 8 s 220 Hz AAC tone serves as the music. A failed run is reported as RENDER_FAILED.
  SystemMediaTools().run(
      {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "sine=f=220:sample_rate=48000:d=8", "-c:a", "aac", fixture.music.string()},
      FailureCode::RENDER_FAILED);
  // The sidecar shares the song's stem, which is how music_credits finds it.
  write_file_atomic(root / "music" / "song.credits.txt", "Song by Zoë\nLicence CC BY 4.0\n");

  const Json beach = map_asset(fixture.library, "Day1/beach.mp4", "video", 1280, 720, 4.0, true);
  const Json tower =
      map_asset(fixture.library, "Day1/tower 50%d.mp4", "video", 720, 1280, 3.0, false);
  // The 0 is ignored for photos, since map_asset writes a null duration for anything but video.
  const Json statue = map_asset(fixture.library, "Day1/statue.jpg", "photo", 360, 640, 0, false);
  const Json left = map_asset(fixture.library, "Day1/left.jpg", "photo", 360, 640, 0, false);
  const Json right = map_asset(fixture.library, "Day1/right.png", "photo", 360, 640, 0, false);
  Json scenes = Json::array();
  for (const Json& asset : {beach, tower, statue, left, right}) {
    scenes.push_back({{"id", asset["id"].get<std::string>() + "-t0"},
                      {"asset_id", asset["id"]},
                      {"media_type", asset["media_type"]},
                      {"start_seconds", 0.0},
                      {"duration_seconds", asset["duration_seconds"]}});
  }
  fixture.map_document = {{"schema_version", 6},
                          {"source_folder", fixture.library.string()},
                          {"assets", {beach, tower, statue, left, right}},
                          {"scenes", scenes}};

  Json group = plan_clip(left, "photo_group", 0.0, 2.0, 0.5, 0.5, "fade");
  group["members"] = {{{"scene_id", left["id"].get<std::string>() + "-t0"},
                       {"asset_id", left["id"]},
                       {"source", left["relative_path"]}},
                      {{"scene_id", right["id"].get<std::string>() + "-t0"},
                       {"asset_id", right["id"]},
                       {"source", right["relative_path"]}}};
  // The group gets its own scene id, so neither member's map scene is claimed by the group clip
  // itself.
  group["scene_id"] = "group-1";
  // Family name, destination and ending text hold quotes, percent signs, colons, backslashes and
  // an emoji to exercise escaping on cards. The estimate is 3 + 3 + 2 + 2 = 10 s.
  fixture.plan_document = {
      {"schema_version", 5},
      {"grade", "none"},
      {"family_name", "Ana's 100% Family"},
      {"destination", "C:\\Music\\two Zoë 🎉"},
      {"ending_text", "Fin: 100% done"},
      {"target_length_seconds", 10.0},
      {"estimated_length_seconds", 10.0},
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
        {"end_card_seconds", 2.0},
        {"credits_seconds", 2.0},
        {"music_volume", 0.7}}},
      {"draft_profile", {{"width", 426}, {"height", 240}, {"crf", 28}, {"preset", "ultrafast"}}},
      {"clips",
       {plan_clip(beach, "video", 0.5, 3.0, 0.0, 0.5, "fade"),
        plan_clip(tower, "video", 0.0, 3.0, 0.5, 0.0, "fade"),
        plan_clip(statue, "photo", 0.0, 2.0, 0.0, 0.5, "cut"), group}}};
  fixture.memory_map = fixture.output / "memory_map.json";
  fixture.plan = fixture.output / "movie_plan.json";
  // The documents are written once here. Later edits need another write().
  fixture.write();
  return fixture;
}

}  // namespace cinevola::render_test
