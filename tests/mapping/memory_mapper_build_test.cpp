// The map stage on a small folder made here: listing, probing, analysis with its cache, and the
// document it writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string_view>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/media_tools.hpp"
#include "mapping/analysis_scheduler.hpp"
#include "mapping/memory_mapper.hpp"
#include "settings/contracts.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

// The file's path within a cache key "vN|PATH|SIZE|MTIME_NS|FINGERPRINT".
std::filesystem::path video_of_cache_key(const std::string& key) {
  // Takes the text between the first and second '|': for "v1|/f/a.jpg|9|5|c" this is /f/a.jpg.
  const std::size_t first = key.find('|');
  return key.substr(first + 1, key.find('|', first + 1) - first - 1);
}

Json sequential_config() {
  Json config = full_default_config();
  // Sets mapper.workers to 1 on top of the full defaults; every build in this file uses this
  // config.
  config["mapper"]["workers"] = 1;
  return config;
}

// Footage shared by the whole suite and made once: a photo at the root, a two-part video in Day1,
// a damaged video, a text file named as a hidden photo and an unsupported HEIC file.
class MemoryMapperBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    footage_ = new TempFolder;
    const auto& root = footage_->path();
    std::filesystem::create_directories(root / "Day1");
    // Two six-second patterns one after the other, from which the map later finds two scenes, the
    // second starting near 6 s.
    make_video(root / "Day1" / "B.mp4", "320x180", {{"testsrc2", 6.0}, {"smptebars", 6.0}});
    // A one-frame ffmpeg render gives a real JPEG photo of 400x300 pixels.
    SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=400x300", "-frames:v", "1", (root / "a.jpg").string()},
                           FailureCode::ANALYSIS_FAILED);
    // 4096 bytes of 'x' with a video suffix: listed as media but refused at the probe stage.
    write_file_atomic(root / "Day1" / "broken.mp4", std::string(4096, 'x'));
    // The leading dot does not keep it out of the listing; sorted by lower-cased path, it becomes
    // the first unreadable entry.
    write_file_atomic(root / ".notes.jpg", "not a picture");
    // Only counted as an unsupported kind, so it appears neither among assets nor among unreadable
    // files.
    write_file_atomic(root / "IMG_9.heic", "heic");
  }
  // The folder was made with new in SetUpTestSuite and is deleted once every test of the suite has
  // run.
  static void TearDownTestSuite() { delete footage_; }
  static TempFolder* footage_;
};
using MemoryMapperBuildMedia = MemoryMapperBuild;
TempFolder* MemoryMapperBuild::footage_ = nullptr;

TEST_F(MemoryMapperBuildMedia, WritesTheMapAndReusesTheCache) {
  TempFolder out;
  const auto map_path = out.path() / "memory_map.json";
  // No reference photos are passed.
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  const Json map = read_json_file(map_path);

  // The written map passes its own contract without a single sanitising flag.
  EXPECT_TRUE(contracts::MEMORY_MAP.sanitize(map).flags.empty());
  EXPECT_EQ(map["schema_version"], 6);
  EXPECT_EQ(map["source_folder"], footage_->path().string());

  // Sorted by lower-cased path: ".notes.jpg", "a.jpg", "day1/b.mp4", "day1/broken.mp4". The
  // text file named like a photo holds no picture and is left out like the broken video.
  ASSERT_EQ(map["assets"].size(), 2u);
  EXPECT_EQ(map["assets"][0]["relative_path"], "a.jpg");
  EXPECT_EQ(map["assets"][1]["relative_path"], "Day1/B.mp4");
  EXPECT_EQ(map["assets"][1]["media_type"], "video");
  // asset-0002 is an alias of the second asset's real id, counted from 1 in map order.
  EXPECT_EQ(map["id_aliases"]["asset-0002"], map["assets"][1]["id"]);

  // Unreadable files keep the sorted listing order, so the hidden text file comes before the
  // broken video; each entry names the file, the refusing stage and a message.
  EXPECT_EQ(map["unreadable"][0], Json::parse(R"({"file": ".notes.jpg", "stage": "probe",
                "message": "The file holds no picture (damaged, or not a photo); it is not a usable photo."})"));
  EXPECT_EQ(map["unreadable"][1]["file"], "Day1/broken.mp4");
  EXPECT_EQ(map["unreadable"][1]["stage"], "probe");
  EXPECT_EQ(map["unreadable"].size(), 2u);

  // One scene for the photo, then the video's two scenes.
  const Json& scenes = map["scenes"];
  ASSERT_EQ(scenes.size(), 3u);
  // A photo's scene holds its single frame, taken at t = 0.
  EXPECT_EQ(scenes[0]["beauty"]["frames"][0]["t"], 0.0);
  EXPECT_EQ(scenes[1]["start_seconds"], 0.0);
  // The second video scene starts at the change between the two six-second patterns, within 0.1 s.
  EXPECT_NEAR(scenes[2]["start_seconds"].get<double>(), 6.0, 0.1);
  // Scene aliases count from 1 within their asset: scene-002 is the video's second scene, which is
  // scenes[2] overall.
  EXPECT_EQ(map["id_aliases"]["asset-0002-scene-002"], scenes[2]["id"]);
  EXPECT_TRUE(scenes[1].contains("beauty"));
  // Two 6 s parts make 12 s, which is 0.2 minutes; the three scenes are one photo scene plus two
  // video scenes.
  EXPECT_EQ(map["trip_summary"], Json::parse(R"({"video_count": 1, "photo_count": 1,
                "total_video_duration_minutes": 0.2, "scene_count": 3})"));

  // A second map of unchanged footage analyses nothing again: the cache is not rewritten.
  const auto cache = out.path() / "analysis_cache.json";
  // The bytes and the write time are taken before the second build, so any rewrite is caught, even
  // one with equal contents.
  const std::string cached = read_file(cache);
  const auto written = std::filesystem::last_write_time(cache);
  // Output is captured to show that no 'Analysed' line is printed for either asset.
  testing::internal::CaptureStdout();
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Analysed a.jpg"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Analysed B.mp4"), std::string::npos) << printed;
  EXPECT_EQ(std::filesystem::last_write_time(cache), written);
  const Json again = read_json_file(map_path);
  EXPECT_EQ(again["assets"], map["assets"]);
  EXPECT_EQ(again["scenes"], map["scenes"]);
  // The bytes match as well as the time: nothing was added, removed or reordered.
  EXPECT_EQ(read_file(cache), cached);
}

// The probe records come from the cache too: a second map probes nothing it knows.
TEST_F(MemoryMapperBuildMedia, ProbeRecordsAreTakenFromTheCache) {
  TempFolder out;
  const auto map_path = out.path() / "memory_map.json";
  const auto cache_path = out.path() / "analysis_cache.json";
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  Json cache = read_json_file(cache_path);
  std::size_t failed = 0;
  // Each probe record must equal a fresh probe of the file its key names; entries of failed probes
  // hold 'probe_failed' instead and are only counted.
  for (auto& [key, entry] : cache.items()) {
    if (entry.contains("probe_failed")) {
      ++failed;
      continue;
    }
    EXPECT_EQ(entry["probe"], probe_media(video_of_cache_key(key)).to_json()) << key;
    // A capture time no real probe of this footage gives marks each entry, so the next map can
    // only have taken it from the cache.
    entry["probe"]["capture_time"] = "2001-02-03T04:05:06";
  }
  EXPECT_EQ(failed, 2u) << "the text file named like a photo and the broken video";
  write_json_file(cache_path, cache, JSON_ONE_LINE);
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  for (const Json& asset : read_json_file(map_path)["assets"]) {
    EXPECT_EQ(asset["capture_time"], "2001-02-03T04:05:06") << asset["relative_path"];
  }
}

// Each kind of damage is written into one entry in turn; the build must not throw, must report the
// dropped entry, must rebuild the same map and must restore the cache.
TEST_F(MemoryMapperBuildMedia, DamagedCacheEntriesAreDroppedAndAnalysedAgain) {
  TempFolder out;
  const auto map_path = out.path() / "memory_map.json";
  const auto cache_path = out.path() / "analysis_cache.json";
  build_memory_map(footage_->path(), map_path, sequential_config(), {});
  const Json good_map = read_json_file(map_path);
  const Json cache = read_json_file(cache_path);
  // Four entries: the photo, the video, and one 'probe_failed' entry for each of the two files
  // that could not be probed.
  ASSERT_EQ(cache.size(), 4u) << "the photo's entry, the video's and the two failed probes";
  std::string key;
  for (const auto& [entry_key, entry] : cache.items()) {
    // The entry holding scene 'ranges' is the one damaged below; if several hold them, the last
    // one found is taken.
    if (entry.contains("ranges")) key = entry_key;
  }

  // The damage ranges from the whole entry replaced by {} or null to single fields of the wrong
  // shape: a one-value range, an end before its start, frames without fields, and probe records
  // that are empty, partial or not objects.
  for (const char* damage :
       {R"({})", "null", R"({"frames": "x"})", R"({"ranges": [[0.0]]})", R"({"ranges": [[5, 1]]})",
        R"({"frames": [{}]})", R"({"tail": {"dense": true}})", R"({"audio": [{"t": 0.48}]})",
        // The probe record is checked too: one without its fields would lose the duration.
        R"({"probe": {}})", R"({"probe": {"duration_seconds": 12.0}})", R"({"probe": [1]})"}) {
    Json damaged = cache;
    const Json patch = Json::parse(damage);
    // A non-empty object is merged field by field into the entry; null, {} and other values
    // replace the whole entry.
    if (patch.is_object() && !patch.empty()) {
      for (const auto& [field, value] : patch.items()) damaged[key][field] = value;
    } else {
      damaged[key] = patch;
    }
    // Each round starts again from the good cache, so every damage is tried alone.
    write_json_file(cache_path, damaged, JSON_ONE_LINE);
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(build_memory_map(footage_->path(), map_path, sequential_config(), {}))
        << damage;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Analysis cache: dropped the damaged entry of "), std::string::npos)
        << damage << "\n"
        << printed;
    const Json map = read_json_file(map_path);
    EXPECT_EQ(map["assets"], good_map["assets"]) << damage;
    EXPECT_EQ(map["scenes"], good_map["scenes"]) << damage;
    // Entries are found by key: the mended entry may come last.
    EXPECT_EQ(nlohmann::json::parse(read_file(cache_path)), nlohmann::json::parse(cache.dump()))
        << damage;
  }
}

// A photo whose header declares `width` x `height` pixels, over the real picture's bytes.
std::string with_declared_size(std::string jpeg, unsigned width, unsigned height) {
  // FF C0 is the baseline start-of-frame marker; a two-byte length and a one-byte precision follow
  // it, so height sits at offsets 5-6 and width at 7-8, big-endian (16000 = 0x3E80 gives bytes 3E
  // 80).
  const std::size_t frame = jpeg.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

std::uint32_t crc32(std::string_view bytes) {
  // Bitwise CRC-32 as PNG chunks use it: start from all ones, XOR in each byte, shift eight times
  // and fold in 0xEDB88320 whenever the dropped bit was 1 (0u - bit is all ones or zero), then
  // invert.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header declares `side` x `side` pixels, with the header's checksum made to match.
std::string png_declaring(std::string png, unsigned side) {
  // After the 8-byte signature and the 4-byte chunk length, IHDR's type sits at 12, width at 16
  // and height at 20; after 13 data bytes the CRC sits at 29, taken over the 17 bytes of type and
  // data.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  const auto put = [&](std::size_t at, std::uint32_t value) {
    // Writes big-endian: 15000 = 0x3A98 becomes the bytes 00 00 3A 98.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put(16, side);
  put(20, side);
  put(29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}

// What a hostile but realistic folder holds: old archive names, pipes, bombs, files named as
// what they are not, and the program's own output folder inside the footage.
TEST(MemoryMapperHostileFootageMedia, OnlyUsableRegularFilesBecomeAssets) {
  TempFolder footage;
  const auto& root = footage.path();
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=160x120", "-frames:v", "1", (root / "a.jpg").string()},
                         FailureCode::ANALYSIS_FAILED);
  const std::string photo = read_file(root / "a.jpg");
  // The lone byte E9 is not valid UTF-8, so this name cannot go into the map unchanged.
  write_file_atomic(root / "caf\xE9.jpg", photo);
  // The real photo's header now claims 16000 x 16000 pixels, and only its first 1024 bytes are
  // kept.
  write_file_atomic(root / "bomb.jpg", with_declared_size(photo, 16000, 16000).substr(0, 1024));
  write_file_atomic(root / "text.jpg", "not a picture");
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=64x48", "-frames:v", "1", (root / "small.png").string()},
                         FailureCode::ANALYSIS_FAILED);
  // 15000 x 15000 is 225 megapixels, over the limit of 200, while the picture data is still that
  // of a 64x48 image.
  write_file_atomic(root / "huge.png", png_declaring(read_file(root / "small.png"), 15000));
  std::filesystem::remove(root / "small.png");
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=64x48", "-frames:v", "1", (root / "anim.gif").string()},
                         FailureCode::ANALYSIS_FAILED);
  // A GIF under a JPEG name; the message names what the file really holds.
  std::filesystem::rename(root / "anim.gif", root / "anim.jpg");
  // This file holds audio only.
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "sine=duration=1", "-c:a", "aac", (root / "sound.mp4").string()},
                         FailureCode::ANALYSIS_FAILED);
  // A named pipe with a video suffix: it becomes neither an asset nor an unreadable entry.
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0644), 0);
  std::filesystem::create_directories(root / "out");
  // A video inside the folder the map is written to is not taken as footage.
  std::filesystem::copy_file(root / "sound.mp4", root / "out" / "film.mp4");

  const auto map_path = root / "out" / "memory_map.json";
  build_memory_map(root, map_path, sequential_config(), {});
  // Every document the program writes reads back through its own contract.
  const Json map = read_json_file(map_path);
  EXPECT_TRUE(contracts::MEMORY_MAP.sanitize(map).flags.empty());

  ASSERT_EQ(map["assets"].size(), 1u);
  EXPECT_EQ(map["assets"][0]["relative_path"], "a.jpg");
  std::map<std::string, std::string> unreadable;
  for (const Json& entry : map["unreadable"]) {
    EXPECT_EQ(entry["stage"], "probe") << entry["file"];
    unreadable[entry["file"]] = entry["message"];
  }
  // Six refused files: the misnamed one, the bomb, the huge PNG, the text, the GIF and the
  // sound-only file; the pipe and out/film.mp4 are not among them.
  EXPECT_EQ(unreadable.size(), 6u) << to_json_text(map["unreadable"], JSON_ONE_LINE);
  // The invalid byte appears as the replacement character U+FFFD (EF BF BD), and the message asks
  // for a rename.
  EXPECT_NE(unreadable["caf\xEF\xBF\xBD.jpg"].find("rename"), std::string::npos);
  // ffprobe itself refuses to size the largest declared pictures; the limit catches the rest.
  EXPECT_NE(unreadable["bomb.jpg"].find("no picture"), std::string::npos);
  EXPECT_NE(unreadable["huge.png"].find("more than the limit of 200 megapixels"),
            std::string::npos);
  EXPECT_NE(unreadable["text.jpg"].find("no picture"), std::string::npos);
  EXPECT_NE(unreadable["anim.jpg"].find("gif picture"), std::string::npos);
  EXPECT_NE(unreadable["sound.mp4"].find("not a usable video"), std::string::npos);
}

TEST(MemoryMapperFailuresMedia, MissingFolderAndNoMedia) {
  TempFolder folder;
  write_file_atomic(folder.path() / "IMG_1.heic", "heic");
  // Returns the code of the EngineFailure thrown, or UNEXPECTED when the build succeeds, so a
  // missing failure shows up as a wrong code.
  const auto code_of = [&](const std::filesystem::path& input) {
    try {
      build_memory_map(input, folder.path() / "out" / "memory_map.json", sequential_config(), {});
    } catch (const EngineFailure& failure) {
      return failure.code();
    }
    return FailureCode::UNEXPECTED;
  };
  EXPECT_EQ(code_of(folder.path() / "missing"), FailureCode::INPUT_MISSING);
  // A folder holding only an unsupported HEIC file has no media to map.
  EXPECT_EQ(code_of(folder.path()), FailureCode::NO_MEDIA);
}

}  // namespace
}  // namespace cinevola
