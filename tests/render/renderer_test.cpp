/*
 * Unit tests for the renderer's pure helpers, each compared with an exact expected result: gain
 * expressions and the music mix filter graph, worker and thread counts from the machine's cores
 * and memory, the order jobs run in, render profiles read from a plan and checked against the
 * parameter manifest, and the chapters a template names.
 */
#include "render/renderer.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "render/render_profile.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {
namespace {

// Gains {0.4, 0.4, 1.0} start at 0, 5 and 9 s. There is no change at 5 s. The 0.6 rise at 9 s is a
// 0.5 s ramp from 8.75 to 9.25 s, centred on the change, or a step at 9 s when the ramp is 0.
TEST(GainExpression, RampsOrJumpsAtEachChangeOfGain) {
  EXPECT_EQ(gain_expression({0.4, 0.4, 1.0}, {0, 5, 9}, 0.5),
            "0.400+(0.600*clip((t-8.750)/0.500,0,1))");
  EXPECT_EQ(gain_expression({0.4, 0.4, 1.0}, {0, 5, 9}, 0.0), "0.400+(0.600*gte(t,9.000))");
  EXPECT_EQ(gain_expression({1.0, 0.2, 1.0}, {0, 4, 8}, 0.5),
            "1.000+(-0.800*clip((t-3.750)/0.500,0,1))+(0.800*clip((t-7.750)/0.500,0,1))");
}

TEST(MusicMix, TwoClipsAnEndingCardAndTwoTracks) {
  const std::vector<PlaylistEntry> playlist = {{"/music/a.mp3", 0.42, 0.0, 60.0},
                                               {"/music/b.mp3", 0.0, 57.0, 60.0}};
  // Each step is a duration, the original sound's gain and the music's gain. The original rises
  // from 0.4 to 1.0 at 4 s. The music drops to 0.3 at 4 s and returns at 7 s, scaled by 0.7
  // throughout, and fades out over the last 3 s of the 10 s film.
  const std::vector<GainStep> steps = {{4.0, 0.4, 1.0}, {3.0, 1.0, 0.3}, {3.0, 1.0, 1.0}};
  // The limiter says level=0: with its automatic level it would lift the mix to full scale.
  EXPECT_EQ(music_mix_graph(playlist, steps, 10.0, 0.5, 0.7),
            "[0:a]volume='0.400+(0.600*clip((t-3.750)/0.500,0,1))':eval=frame[original];[1:a]"
            "atrim=start=0.420,asetpts=PTS-STARTPTS[t0];[2:a]atrim=start=0.000,asetpts=PTS-"
            "STARTPTS[t1];[t0][t1]acrossfade=d=3.0:c1=tri:c2=tri[x1];[x1]atrim=duration=10.0,"
            "volume='0.7*(1.000+(-0.700*clip((t-3.750)/0.500,0,1))+(0.700*clip((t-6.750)/0.500,"
            "0,1)))':eval=frame,afade=t=out:st=7.00:d=3[music];[original][music]amix=inputs=2:"
            "duration=first:normalize=0,alimiter=limit=0.95:level=0[a]");
  // With a single track there is no crossfade, the music's gain stays at 1.0, and the fade-out
  // starts 3 s before the 48 s end.
  EXPECT_NE(
      music_mix_graph({{"/music/a.mp3", 0.0, 0.0, 60.0}},
                      {{40.0, 0.4, 1.0}, {3.0, 1, 1}, {5.0, 1, 1}}, 48.0, 0.5, 0.7)
          .find("[t0]atrim=duration=48.0,volume='0.7*(1.000)':eval=frame,afade=t=out:st=45.00:d=3"),
      std::string::npos);
}

TEST(Parallelism, WorkersThreadsAndHeavySlotsFollowTheMachine) {
  struct Case {
    long long parallel_segments;
    unsigned cores;
    double memory_gb;
    int workers, threads, heavy_slots;
  };
  for (const Case& c : std::vector<Case>{{0, 8, 16.0, 4, 2, 3},
                                         {0, 8, 8.0, 4, 2, 1},
                                         {0, 1, 24.0, 1, 1, 1},
                                         {0, 0, 24.0, 1, 2, 1},  // unknown: 2 processors
                                         {1, 16, 64.0, 1, 16, 1},
                                         {3, 2, 4.0, 3, 1, 1}}) {
    // A parallel_segments of zero derives the workers from the cores and memory. A non-zero value
    // sets the worker count directly: 1 worker with 16 cores gets 16 threads.
    const Parallelism result = parallelism(c.parallel_segments, c.cores, c.memory_gb);
    EXPECT_EQ(result.workers, c.workers) << c.cores;
    EXPECT_EQ(result.threads, c.threads) << c.cores;
    EXPECT_EQ(result.heavy_slots, c.heavy_slots) << c.cores;
  }
}

// With 8 cores there are 4 workers of 2 threads. Once fewer jobs remain than workers, the idle
// workers' cores go to the last jobs: 2 jobs get 4 threads each, 1 job gets 8, while 3 jobs still
// get 2.
TEST(Parallelism, TheLastJobsTakeTheCoresOfIdleWorkers) {
  struct Case {
    long long parallel_segments;
    unsigned cores;
    std::size_t jobs_left;
    int threads;
  };
  for (const Case& c : std::vector<Case>{{0, 8, 10, 2},
                                         {0, 8, 4, 2},
                                         {0, 8, 3, 2},
                                         {0, 8, 2, 4},
                                         {0, 8, 1, 8},
                                         {0, 2, 5, 2},
                                         {0, 2, 1, 2},
                                         {3, 2, 3, 1},
                                         {3, 2, 1, 2},
                                         {16, 4, 0, 4}}) {
    EXPECT_EQ(encoder_threads(parallelism(c.parallel_segments, c.cores, 16.0), c.jobs_left),
              c.threads)
        << c.cores << " cores, " << c.jobs_left << " jobs left";
  }
}

TEST(JobOrder, HeavySourcesFirstThenTheLongestClips) {
  const AssetIndex assets = {
      {"hd", {.width = 1920, .height = 1080}},
      {"uhd", {.width = 3840, .height = 2160}},
      {"tall", {.width = 2160, .height = 3840}},
  };
  const auto clip = [](const std::string& asset, ClipMedia kind, double seconds) {
    return PlanClip{.asset_id = asset, .media_type = kind, .duration_seconds = seconds};
  };
  const std::vector<PlanClip> clips = {
      clip("hd", ClipMedia::VIDEO, 3.0),   clip("uhd", ClipMedia::VIDEO, 2.0),
      clip("hd", ClipMedia::VIDEO, 5.0),   clip("uhd", ClipMedia::PHOTO, 9.0),
      clip("tall", ClipMedia::VIDEO, 2.0), clip("hd", ClipMedia::VIDEO, 3.0)};
  // The two 2160-line videos come first. The rest follow by decreasing length: the 9 s UHD photo,
  // the 5 s clip, then the two 3 s clips in plan order.
  EXPECT_EQ(job_order(clips, assets), (std::vector<std::size_t>{1, 4, 3, 2, 0, 5}));
}

// A plan edited by hand is held to the ranges of the settings its render profile came from.
TEST(RenderProfile, AValueOutsideItsSettingsRangeIsAnInvalidPlanNamingTheField) {
  // The manifest is loaded from the source tree's parameter folder and supplies each setting's
  // range.
  const auto manifest = load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters");
  const MoviePlan plan{.render_profile = {{"width", 1280},
                                          {"height", 720},
                                          {"crf", 20},
                                          {"preset", "fast"},
                                          {"parallel_segments", 2},
                                          {"end_card_seconds", 0.0},
                                          {"credits_seconds", 4.0},
                                          {"music_volume", 0.5},
                                          {"video_codec", "h264"}},
                       .draft_profile = {{"width", 640}, {"height", 360}, {"crf", 30}}};
  // When reading a draft, the draft profile's width and crf override the render profile.
  // parallel_segments still comes from the render profile.
  const RenderProfile read = render_profile_of(plan, true, *manifest);
  EXPECT_EQ(read.width, 640);
  EXPECT_EQ(read.crf, 30);
  EXPECT_EQ(read.parallel_segments, 2);

  struct Case {
    const char* field;
    const char* key;
    Json value;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"render_profile", "end_card_seconds", 1e6,
            "Invalid render_profile.end_card_seconds in the plan: render.end_card_seconds must "
            "be at most 30.0"},
           {"render_profile", "parallel_segments", 1000,
            "Invalid render_profile.parallel_segments in the plan: render.parallel_segments "
            "must be at most 32"},
           {"render_profile", "crf", 1000, nullptr},
           {"render_profile", "width", 1281, nullptr},
           {"render_profile", "music_volume", -0.5, nullptr},
           {"render_profile", "preset", "fastest", nullptr},
           {"draft_profile", "crf", 99, nullptr},
       }) {
    MoviePlan edited = plan;
    (std::string_view(c.field) == "render_profile" ? edited.render_profile
                                                   : edited.draft_profile)[c.key] = c.value;
    try {
      render_profile_of(edited, true, *manifest);
      ADD_FAILURE() << c.key << " passed";
    } catch (const EngineFailure& failure) {
      EXPECT_EQ(failure.code(), FailureCode::PLAN_INVALID);
      const std::string message = failure.what();
      EXPECT_TRUE(
          message.starts_with("Invalid " + std::string(c.field) + "." + c.key + " in the plan: "))
          << message;
      // Only some cases pin the whole message. Every case must name the profile and key.
      if (c.message) {
        EXPECT_EQ(message, c.message);
      }
    }
  }
  // The draft profile is read, and so checked, for drafts only.
  MoviePlan edited = plan;
  edited.draft_profile["crf"] = 99;
  // With the draft flag off, the out-of-range draft crf is never read, so the render profile's crf
  // of 20 is returned.
  EXPECT_EQ(render_profile_of(edited, false, *manifest).crf, 20);
}

TEST(TemplateChapters, NamesTheChaptersOfALoadableTemplateOnly) {
  const std::optional<std::vector<std::string>> chapters =
      template_chapters(CINEVOLA_SOURCE_DIR "/data/templates/family_album.json");
  ASSERT_TRUE(chapters);
  EXPECT_FALSE(chapters->empty());
  // No path, an empty path and a missing file each give an empty optional rather than an empty
  // chapter list.
  EXPECT_FALSE(template_chapters(std::nullopt));
  EXPECT_FALSE(template_chapters(""));
  EXPECT_FALSE(template_chapters("/nowhere/missing.json"));
}

}  // namespace
}  // namespace cinevola
