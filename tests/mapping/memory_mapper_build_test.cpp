// The map stage on a small folder made here: listing, probing, analysis with its cache, and the
// document it writes.

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "mapping/memory_mapper.hpp"
#include "settings/contracts.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

Json sequential_config() {
  Json config = full_default_config();
  config["mapper"]["workers"] = 1;
  return config;
}

class MemoryMapperBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    footage_ = new TempFolder;
    const auto& root = footage_->path();
    std::filesystem::create_directories(root / "Day1");
    make_video(root / "Day1" / "B.mp4", "320x180", {{"testsrc2", 6.0}, {"smptebars", 6.0}});
    run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=400x300",
         "-frames:v", "1", (root / "a.jpg").string()},
        true);
    write_file_atomic(root / "Day1" / "broken.mp4", std::string(4096, 'x'));
    write_file_atomic(root / ".notes.jpg", "not a picture");
    write_file_atomic(root / "IMG_9.heic", "heic");
  }
  static void TearDownTestSuite() { delete footage_; }
  static TempFolder* footage_;
};
TempFolder* MemoryMapperBuild::footage_ = nullptr;

TEST_F(MemoryMapperBuild, WritesTheMapAndReusesTheCache) {
  TempFolder out;
  const auto map_path = out.path() / "memory_map.json";
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  const Json map = read_json_file(map_path);

  EXPECT_TRUE(contracts::MEMORY_MAP.sanitize(map).flags.empty());
  EXPECT_EQ(map["schema_version"], 6);
  EXPECT_EQ(map["source_folder"], footage_->path().string());

  // Sorted by lower-cased path: ".notes.jpg", "a.jpg", "day1/b.mp4", "day1/broken.mp4". The
  // text file named like a photo passes the probe but cannot be decoded.
  ASSERT_EQ(map["assets"].size(), 3u);
  EXPECT_EQ(map["assets"][0]["relative_path"], ".notes.jpg");
  EXPECT_EQ(map["assets"][1]["relative_path"], "a.jpg");
  EXPECT_EQ(map["assets"][2]["relative_path"], "Day1/B.mp4");
  EXPECT_EQ(map["assets"][2]["media_type"], "video");
  EXPECT_EQ(map["id_aliases"]["asset-0003"], map["assets"][2]["id"]);

  EXPECT_EQ(map["unreadable"][0], Json::parse(R"({"file": ".notes.jpg", "stage": "photo",
                "message": "The photo could not be decoded; it has no beauty score."})"));
  EXPECT_EQ(map["unreadable"][1]["file"], "Day1/broken.mp4");
  EXPECT_EQ(map["unreadable"][1]["stage"], "probe");
  EXPECT_EQ(map["unreadable"].size(), 2u);

  // One scene per photo (the undecodable one without beauty), then the video's two scenes.
  const Json& scenes = map["scenes"];
  ASSERT_EQ(scenes.size(), 4u);
  EXPECT_FALSE(scenes[0].contains("beauty"));
  EXPECT_EQ(scenes[1]["beauty"]["frames"][0]["t"], 0.0);
  EXPECT_EQ(scenes[2]["start_seconds"], 0.0);
  EXPECT_NEAR(scenes[3]["start_seconds"].get<double>(), 6.0, 0.1);
  EXPECT_EQ(map["id_aliases"]["asset-0003-scene-002"], scenes[3]["id"]);
  EXPECT_TRUE(scenes[2].contains("beauty"));
  EXPECT_EQ(map["trip_summary"], Json::parse(R"({"video_count": 1, "photo_count": 2,
                "total_video_duration_minutes": 0.2, "scene_count": 4})"));

  // A second map of unchanged footage decodes no video: the cache is not rewritten.
  const auto cache = out.path() / "analysis_cache.json";
  const std::string cached = read_file(cache);
  const auto written = std::filesystem::last_write_time(cache);
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  EXPECT_EQ(std::filesystem::last_write_time(cache), written);
  const Json again = read_json_file(map_path);
  EXPECT_EQ(again["assets"], map["assets"]);
  EXPECT_EQ(again["scenes"], map["scenes"]);
  EXPECT_EQ(read_file(cache), cached);
}

TEST(MemoryMapperFailures, MissingFolderAndNoMedia) {
  TempFolder folder;
  write_file_atomic(folder.path() / "IMG_1.heic", "heic");
  const auto code_of = [&](const std::filesystem::path& input) {
    try {
      build_memory_map(input, folder.path() / "out" / "memory_map.json", sequential_config(), {});
    } catch (const EngineFailure& failure) {
      return failure.code();
    }
    return FailureCode::UNEXPECTED;
  };
  EXPECT_EQ(code_of(folder.path() / "missing"), FailureCode::INPUT_MISSING);
  EXPECT_EQ(code_of(folder.path()), FailureCode::NO_MEDIA);
}

}  // namespace
}  // namespace cinevola
