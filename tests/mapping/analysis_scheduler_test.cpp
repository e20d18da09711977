/*
 * Checks how the map stage plans its analysis work. It covers how many workers to start, and which
 * models to fetch for the layers that are on. When a model cannot be had, a layer on by default is
 * dropped and one asked for by name fails the stage. When the video pass fails in the engine's own
 * process, the video gets a full-clip fallback that the next run retries.
 */
#include "mapping/analysis_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

// With the setting at 0 the count is the smallest of the cores, 4 and the number of files:
// {0,100,8} gives 4 and {0,3,8} gives 3. A positive setting is used even above the cores
// ({3,100,2} gives 3) but never above the file count ({8,1,8} gives 1).
TEST(AnalysisSchedulerMedia, WorkerCountFollowsTheSettingAndTheMachine) {
  Json config = full_default_config();
  struct Case {
    long long setting;
    std::size_t total;
    int cores;
    int expected;
  };
  for (const Case& test : std::vector<Case>{{0, 100, 8, 4},
                                            {0, 100, 2, 2},
                                            {0, 100, 3, 3},
                                            {0, 100, 32, 4},
                                            {0, 100, 1, 1},
                                            {0, 3, 8, 3},
                                            {8, 1, 8, 1},
                                            {3, 100, 2, 3}}) {
    config["mapper"]["workers"] = test.setting;
    EXPECT_EQ(analysis_workers(read_mapper_settings(config), test.total, test.cores), test.expected)
        << test.setting << " " << test.total << " " << test.cores;
  }
}

// A model store that has every model but those it is told are unreachable.
ModelAccess store_without(std::vector<std::string> unreachable, AnalyserSwitches asked_for = {}) {
  // Any name in `unreachable` throws MODEL_UNAVAILABLE with a download message; every other name
  // maps to a path under /models without checking that a file exists.
  return {[unreachable](const std::string& name) -> std::filesystem::path {
            if (std::find(unreachable.begin(), unreachable.end(), name) != unreachable.end()) {
              throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                                  "Could not download model " + name + " (no route)");
            }
            return "/models/" + name;
          },
          asked_for};
}

// With faces on but recognition off, only the detection model yunet is fetched for faces; the
// expected names are alphabetical, the order in which `files` yields them.
TEST(AnalysisSchedulerMedia, PrefetchGetsTheModelsOfTheLayersThatAreOn) {
  Json config = full_default_config();
  for (const char* layer : {"faces", "concepts", "audio"})
    config["mapper"][layer]["enabled"] = true;
  config["mapper"]["faces"]["recognise"] = false;
  MapperSettings settings = read_mapper_settings(config);
  const ModelFiles files = prefetch_models(settings, config, store_without({}));
  std::vector<std::string> names;
  for (const auto& [name, file] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"clip_text", "clip_tokenizer", "clip_vision", "yamnet",
                                             "yamnet_classes", "yunet"}));

  // With all four layers off, nothing is fetched and no scorer is loaded.
  for (const char* layer : {"beauty", "faces", "concepts", "audio"}) {
    config["mapper"][layer]["enabled"] = false;
  }
  settings = read_mapper_settings(config);
  EXPECT_TRUE(prefetch_models(settings, config, store_without({})).empty());
  EXPECT_EQ(load_scorer(settings, {}, std::nullopt), nullptr);
}

// A layer on only by default is left out when its models cannot be had; one asked for by name
// stops the stage.
TEST(AnalysisSchedulerMedia, UnavailableModelsDropDefaultLayersButFailLayersAskedFor) {
  Json config = full_default_config();
  for (const char* layer : {"faces", "concepts", "audio"})
    config["mapper"][layer]["enabled"] = true;
  MapperSettings settings = read_mapper_settings(config);
  // Stdout is captured because each dropped layer is reported as one printed line carrying the
  // store's message.
  testing::internal::CaptureStdout();
  const ModelFiles files = prefetch_models(settings, config, store_without({"sface", "yamnet"}));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "Mapping without face analysis: Could not download model sface (no route)\n"
            "Mapping without the sound timeline: Could not download model yamnet (no route)\n");
  // prefetch_models edits both the settings and the config: faces and audio are switched off, and
  // concepts stays on because its models were reachable.
  EXPECT_FALSE(settings.analysers.faces || settings.analysers.audio);
  EXPECT_TRUE(settings.analysers.concepts);
  EXPECT_EQ(config["mapper"]["faces"]["enabled"], false);
  EXPECT_EQ(config["mapper"]["audio"]["enabled"], false);
  // yunet itself was reachable; it is left out only because face analysis was dropped after sface
  // failed.
  EXPECT_EQ(files.count("yunet"), 0U) << "a dropped layer keeps none of its models";
  EXPECT_EQ(files.count("clip_vision"), 1U);

  config = full_default_config();
  config["mapper"]["faces"]["enabled"] = true;
  settings = read_mapper_settings(config);
  // Marking faces as asked for by name turns the same missing model into a thrown failure instead
  // of a dropped layer.
  AnalyserSwitches asked;
  asked.faces = true;
  try {
    prefetch_models(settings, config, store_without({"yunet"}, asked));
    FAIL() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::MODEL_UNAVAILABLE);
    EXPECT_STREQ(failure.what(), "Could not download model yunet (no route)");
  }
}

// The engine's own process treats a failing video as a worker does: the video gets the full
// clip and the problem, the others are analysed, and the next run tries it again.
TEST(AnalysisSchedulerMedia, AFailingVideoCostsOnlyItselfWithoutWorkers) {
  TempFolder folder;
  const auto video = folder.path() / "v.mp4";
  make_video(video, "160x120", {{"testsrc2", 2.0}});
  Json config = full_default_config();
  for (const char* layer : {"beauty", "faces", "concepts", "audio"}) {
    config["mapper"][layer]["enabled"] = false;
  }
  // Each layer is off and there is one worker, so the video is analysed in the engine's own
  // process.
  config["mapper"]["workers"] = 1;
  AnalysisCache cache(folder.path() / "analysis_cache.json", analysis_fingerprint(config));
  const std::string key = video_cache_key(video, cache.fingerprint());
  // A known probe, so that the pass is what fails.
  cache.store_probe(key, {probe_media(video), {}});

  // Without FFmpeg on the search path the video pass cannot start.
  const std::string search_path = std::getenv("PATH");
  ::setenv("PATH", folder.path().c_str(), 1);
  // Stdout is captured only to keep the run's progress lines out of the test output.
  testing::internal::CaptureStdout();
  // The failed pass must be handled inside the call rather than thrown to the caller.
  EXPECT_NO_THROW(probe_and_analyse({video}, read_mapper_settings(config), config, {}, cache));
  testing::internal::GetCapturedStdout();
  ::setenv("PATH", search_path.c_str(), 1);

  const Json* entry = cache.find(key);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(
      (*entry)["problem"].get<std::string>().starts_with("Analysis failed; using the full clip. "))
      << (*entry)["problem"];
  // The fallback range spans the whole 2-second clip made above.
  EXPECT_EQ((*entry)["ranges"], Json::parse("[[0.0, 2.0]]"));
  // An entry with a problem is not finished, so the next run analyses the video again.
  EXPECT_FALSE(cache.finished(key)) << "a problem is tried again";
}

}  // namespace
}  // namespace cinevola
