#include "mapping/analysis_cache.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

// Worker count, people matching and photo-video matching leave the fingerprint unchanged, so
// changing them reuses earlier analyses; analysis width changes it and forces a new analysis. The
// last check only requires the fingerprint to be text that holds a quote-comma-space-quote
// separator.
TEST(AnalysisCache, FingerprintIgnoresPeopleWorkersAndMatching) {
  const Json config = full_default_config();
  const std::string fingerprint = analysis_fingerprint(config);
  Json changed = config;
  changed["mapper"]["workers"] = 3;
  changed["mapper"]["people"]["match_threshold"] = 0.9;
  changed["mapper"]["matching"]["photo_video_similarity"] = 0.5;
  EXPECT_EQ(analysis_fingerprint(changed), fingerprint);
  changed["mapper"]["analysis_width"] = 480;
  EXPECT_NE(analysis_fingerprint(changed), fingerprint);
  EXPECT_NE(fingerprint.find("\", \""), std::string::npos);
}

TEST(AnalysisCache, KeyChangesWithTheFileAndSurvivesABrokenCacheFile) {
  TempFolder folder;
  const auto video = folder.path() / "v.mp4";
  write_file_atomic(video, "0123456789");
  // The key starts with "v7|", the canonical path and the size (10 bytes here), and ends with the
  // fingerprint "F"; the part in between is not checked.
  const std::string key = video_cache_key(video, "F");
  EXPECT_TRUE(key.starts_with("v7|" + std::filesystem::canonical(video).string() + "|10|"));
  EXPECT_TRUE(key.ends_with("|F"));
  // Moving the modification time forward by one second must give a new key, so a touched file is
  // analysed again.
  std::filesystem::last_write_time(
      video, std::filesystem::last_write_time(video) + std::chrono::seconds(1));
  EXPECT_NE(video_cache_key(video, "F"), key);

  // An unparseable cache file must not stop the constructor; the cache simply starts empty.
  write_file_atomic(folder.path() / "analysis_cache.json", "{not json");
  AnalysisCache cache(folder.path() / "analysis_cache.json", "F");
  EXPECT_EQ(cache.find(key), nullptr);
  cache.store(key, {{"ranges", Json::array()}, {"frames", Json::array()}, {"note", "caf\xC3\xA9"}});
  cache.save();
  EXPECT_EQ(read_file(folder.path() / "analysis_cache.json"),
            "{\"" + key + "\": {\"ranges\": [], \"frames\": [], \"note\": \"caf\\u00e9\"}}");
  AnalysisCache reread(folder.path() / "analysis_cache.json", "F");
  ASSERT_NE(reread.find(key), nullptr);
}

// Results reach a journal at once and the cache file at the end; a run that ends between the
// two leaves them in the journal, where the next run finds them, torn last line and all.
TEST(AnalysisCache, JournalKeepsWhatAnInterruptedRunStored) {
  TempFolder folder;
  const auto file = folder.path() / "analysis_cache.json";
  const auto journal = folder.path() / "analysis_cache.journal";
  ProbeRecord probe;
  probe.width = 640;
  probe.capture_time = "2024-07-01T09:30:00";
  const Json analysis = {{"ranges", Json::array({Json::array({0.0, 2.0})})},
                         {"frames", Json::array()},
                         {"problem", nullptr}};
  {
    AnalysisCache cache(file, "F");
    // A photo stored with nullopt reads back as a JSON null entry, not as a missing one.
    cache.store_probe("photo", {probe, {}});
    cache.store_photo("photo", std::nullopt);
    cache.store_probe("video", {probe, {}});
    cache.store_probe("broken", {std::nullopt, "Invalid data found when processing input"});
    cache.store("video", analysis);
    // With the default interval, save_if_due here leaves no cache file (checked below), so only
    // the journal holds the results.
    cache.save_if_due();
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  // Appends half an entry, as a run killed during an append would leave; the reread must skip it.
  append_file(journal, "[\"torn\", {\"ran");

  AnalysisCache reread(file, "F");
  EXPECT_EQ(reread.probe("photo"), probe);
  ASSERT_NE(reread.photo("photo"), nullptr);
  EXPECT_TRUE(reread.photo("photo")->is_null()) << "a photo that cannot be decoded stays so";
  EXPECT_EQ(reread.find("photo"), nullptr) << "a photo's entry is no video analysis";
  EXPECT_TRUE(reread.finished("video"));
  EXPECT_EQ(reread.probe("video"), probe);
  EXPECT_TRUE(reread.probe_failed("broken"));
  EXPECT_EQ(reread.find("broken"), nullptr) << "a failed probe is no video analysis";
  EXPECT_FALSE(reread.probe_failed("video"));
  // Storing a good probe for the same key clears its failed mark.
  reread.store_probe("broken", {probe, {}});
  EXPECT_FALSE(reread.probe_failed("broken")) << "a mended file is no longer marked";
  reread.save();
  EXPECT_FALSE(std::filesystem::exists(journal));
  const Json saved = read_json_file(file);
  // Three entries (photo, video, broken); the torn line added nothing.
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved["video"]["ranges"], analysis["ranges"]);
}

// The final write reuses the text of entries already in the journal, but not of one that
// changed after its append.
TEST(AnalysisCache, FileIsTheSameWhateverWentToTheJournal) {
  TempFolder folder;
  const auto file = folder.path() / "analysis_cache.json";
  // The third argument is a zero interval, so the save_if_due call below is due immediately.
  AnalysisCache cache(file, "F", std::chrono::milliseconds(0));
  cache.store("a", {{"ranges", Json::array()}, {"note", "caf\xC3\xA9"}});
  cache.store("b", {{"ranges", Json::array()}, {"t", 0.1}});
  cache.save_if_due();
  // "b" changes after its journal append, so the final file must carry 2.5 and not the journaled
  // 0.1.
  cache.store("b", {{"ranges", Json::array()}, {"t", 2.5}});
  cache.save();
  EXPECT_EQ(read_file(file),
            R"({"a": {"ranges": [], "note": "caf\u00e9"}, "b": {"ranges": [], "t": 2.5}})");
}

}  // namespace
}  // namespace cinevola
