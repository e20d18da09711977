/*
 * Checks the movie-plan validator against a hand-built memory map and a plan that breaks no rule.
 * Each parameterised case changes one copy of that plan, converts both JSON documents to the typed
 * MoviePlan and MemoryMap, runs validate_plan, and compares the violation texts in order and in
 * number. The cases use the 120 bpm grid and the chapter template, so the beat and chapter rules
 * are on. The stand-alone tests cover scene reuse, photo groups, a grid with uneven beats, running
 * without grid or chapters, the text and record forms of a violation, and the PlanInvalid message.
 */
#include "planner/validator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace cinevola::validator {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One 40 s video in four 10 s scenes, a copy of it in another folder, and three photos.
Json memory_map() {
  // Every video asset lasts 40 s at 1920 x 1080 and weighs 5000 bytes, so "av" and its copy "ac"
  // differ only in id and path.
  const auto video = [](const char* id, const char* path) {
    return Json{{"id", id},
                {"path", std::string("/f/") + path},
                {"relative_path", path},
                {"filename", path},
                {"media_type", "video"},
                {"size_bytes", 5000},
                {"duration_seconds", 40.0},
                {"width", 1920},
                {"height", 1080}};
  };
  // Photos carry a null duration, which the scene helper below turns into a photo scene.
  const auto photo = [](const char* id, const char* path) {
    return Json{{"id", id},
                {"path", std::string("/f/") + path},
                {"relative_path", path},
                {"filename", path},
                {"media_type", "photo"},
                {"size_bytes", 300},
                {"duration_seconds", nullptr}};
  };
  // The media type follows the duration: a null duration makes a photo scene, and any number makes
  // a video scene.
  const auto scene = [](const char* id, const char* asset, double start, Json duration) {
    return Json{{"id", id},
                {"asset_id", asset},
                {"media_type", duration.is_null() ? "photo" : "video"},
                {"start_seconds", start},
                {"duration_seconds", duration}};
  };
  // Scenes s1 to s4 tile "av" at 0-10, 10-20, 20-30 and 30-40 s, c1 covers all 40 s of the copy,
  // and each photo has one scene.
  return {{"schema_version", 6},
          {"assets",
           {video("av", "day1/beach.mp4"), video("ac", "copy/beach.mp4"), photo("p1", "day1/a.jpg"),
            photo("p2", "day1/b.jpg"), photo("p3", "day1/c.jpg")}},
          {"scenes",
           {scene("s1", "av", 0.0, 10.0), scene("s2", "av", 10.0, 10.0),
            scene("s3", "av", 20.0, 10.0), scene("s4", "av", 30.0, 10.0),
            scene("c1", "ac", 0.0, 40.0), scene("sp1", "p1", 0.0, nullptr),
            scene("sp2", "p2", 0.0, nullptr), scene("sp3", "p3", 0.0, nullptr)}}};
}

// Each call makes a cut clip from "av" in chapter Arrival with no fades and gains 0.5 / 0.8.
// Callers set only the scene and the window.
Json video_clip(const char* scene, double start, double duration) {
  return {{"scene_id", scene},     {"asset_id", "av"},       {"source", "day1/beach.mp4"},
          {"media_type", "video"}, {"start_seconds", start}, {"duration_seconds", duration},
          {"chapter", "Arrival"},  {"original_gain", 0.5},   {"music_gain", 0.8},
          {"fade_in", 0.0},        {"fade_out", 0.0},        {"transition_in", "cut"}};
}

// Starts from a video clip so gains, chapter and fades match, then points it at a photo with start
// 0.
Json photo_clip(const char* scene, const char* asset, const char* source, double duration) {
  Json clip = video_clip(scene, 0.0, duration);
  clip["asset_id"] = asset;
  clip["source"] = source;
  clip["media_type"] = "photo";
  return clip;
}

// A valid plan of 10 s: two video clips and a closing photo, at 120 bpm (0.5 s a beat).
Json valid_plan() {
  // The estimate 10.0 is 4 + 4 + 2. With 30 s for each extra clip, the 40 s source may give 2
  // clips, the cap here. At 45 s it may give only 1 (see a_short_source_is_allowed_one_clip).
  Json plan = {{"schema_version", 5},
               {"target_length_seconds", 120.0},
               {"estimated_length_seconds", 10.0},
               {"scoring_config",
                {{"schema_version", 1},
                 {"decision",
                  {{"clip_limits", {{"min_video_seconds", 1.5}, {"max_video_seconds", 8.0}}},
                   {"duplicates",
                    {{"max_clips_per_asset", 2},
                     {"seconds_per_extra_clip", 30.0},
                     {"treat_identical_files_as_one", false}}}}}}},
               {"clips",
                {video_clip("s1", 2.0, 4.0), video_clip("s2", 12.0, 4.0),
                 photo_clip("sp1", "p1", "day1/a.jpg", 2.0)}}};
  Json& clips = plan["clips"];
  // A fade into the first clip and the 1.0 s fade out of the last one are what keep
  // movie_not_faded quiet.
  clips[0]["transition_in"] = "fade";
  clips[0]["fade_in"] = 0.5;
  // Each clip's fade in must equal the previous clip's fade out. Clip 1 ends with 0.0 and clip 2
  // starts with 0.0, and 0.25 is passed from clip 2 to clip 3.
  clips[1]["fade_out"] = 0.25;
  clips[2]["fade_in"] = 0.25;
  clips[2]["fade_out"] = 1.0;
  clips[2]["chapter"] = "Highlights";
  // The finale must be the only one and the last clip. Highlights after Arrival follows the
  // template order.
  clips[2]["role"] = "finale";
  for (Json& clip : clips)
    clip["beats"] = static_cast<int>(clip["duration_seconds"].get<double>() * 2);
  return plan;
}

// A grid with no beat times and only a tempo, so each beat lasts 0.5 s.
const BeatGrid GRID_120({}, 120.0);
// The template order that chapter_order walks. Chapters may repeat and be skipped but not go back.
const std::vector<std::string> CHAPTERS = {"Journey", "Arrival", "Highlights"};

std::vector<std::string> texts(const std::vector<Violation>& violations) {
  std::vector<std::string> result;
  for (const Violation& violation : violations) result.push_back(violation.text());
  return result;
}

// The validator reads the typed plan and map; the cases change the plan's document.
std::vector<Violation> validate(const Json& plan, const BeatGrid* grid = nullptr,
                                const std::vector<std::string>* chapters = nullptr) {
  // The map is rebuilt and both documents are converted on every call, so a case's edits to the
  // JSON show up in the typed plan.
  return validate_plan(plan.get<MoviePlan>(), memory_map().get<MemoryMap>(), grid, chapters);
}

std::vector<std::string> check(const Json& plan) {
  // Supplies both the grid and the chapters, which switches the beat and chapter checks on.
  return texts(validate(plan, &GRID_120, &CHAPTERS));
}

struct Case {
  std::string name;
  // Mutates a fresh copy of valid_plan(). The expected texts are compared as an ordered list.
  std::function<void(Json& plan)> change;
  std::vector<std::string> expected;
};

class RuleCase : public ::testing::TestWithParam<Case> {};

TEST_P(RuleCase, GivesExactlyItsViolations) {
  Json plan = valid_plan();
  GetParam().change(plan);
  // Vector equality, so a missing, extra or reordered violation fails the case.
  EXPECT_EQ(check(plan), GetParam().expected);
}

// Changes the plan's estimate along with a clip, so that only the rule under test breaks; the
// clip's beats go, which switches the beat check off.
void set_duration(Json& plan, std::size_t index, double duration) {
  Json& clip = plan["clips"][index];
  const double before = clip["duration_seconds"].get<double>();
  clip["duration_seconds"] = duration;
  clip.erase("beats");
  // Keeps the estimate equal to the clip sum, for example 10 + 0.3 - 2 = 8.3 when clip 3 goes from
  // 2 s to 0.3 s.
  plan["estimated_length_seconds"] =
      plan["estimated_length_seconds"].get<double>() + duration - before;
}

INSTANTIATE_TEST_SUITE_P(
    Validator, RuleCase,
    ::testing::Values(
        Case{"valid", [](Json&) {}, {}},
        Case{"empty_clip_list_checks_nothing_else",
             [](Json& plan) {
               plan["clips"] = Json::array();
               // The estimate of 99 s is not reported, so an empty clip list stops every other
               // check.
               plan["estimated_length_seconds"] = 99.0;
             },
             {"no_clips: the plan has no clips"}},
        Case{"fade_within_tolerance",
             [](Json& plan) {
               set_duration(plan, 2, 0.3);
               // The fades run 0.001 s past the 0.3 s clip and are still accepted; the next case
               // shows 0.003 s is refused.
               plan["clips"][1]["fade_out"] = 0.301;
               plan["clips"][2]["fade_in"] = 0.301;
               plan["clips"][2]["fade_out"] = 0.3;
             },
             {}},
        Case{"fade_beyond_tolerance",
             [](Json& plan) {
               set_duration(plan, 2, 0.3);
               plan["clips"][1]["fade_out"] = 0.303;
               plan["clips"][2]["fade_in"] = 0.303;
               // A negative fade is out of range too. A last fade out that is not positive also
               // leaves the movie unfaded.
               plan["clips"][2]["fade_out"] = -0.1;
             },
             {"fade_range (clip 3): fade_in 0.303 is outside the clip",
              "fade_range (clip 3): fade_out -0.1 is outside the clip",
              "movie_not_faded: the movie does not open and close with a fade"}},
        Case{"gains",
             [](Json& plan) {
               plan["clips"][0]["original_gain"] = 1.2;
               plan["clips"][0]["music_gain"] = -0.01;
               plan["clips"][1]["original_gain"] = 1;
               // The bounds are inclusive: 1 and 0 pass. The two faults of clip 1 come in order,
               // original gain first.
               plan["clips"][1]["music_gain"] = 0;
             },
             {"gain_range (clip 1): original_gain 1.2 is outside 0 to 1",
              "gain_range (clip 1): music_gain -0.01 is outside 0 to 1"}},
        Case{"no_length",
             [](Json& plan) {
               set_duration(plan, 2, 0.0);
               // A zero-length clip also makes its 0.25 s fade in fall outside it. A zero fade out
               // leaves the close unfaded.
               plan["clips"][2]["fade_out"] = 0.0;
             },
             {"clip_no_length (clip 3): the clip has no length",
              "fade_range (clip 3): fade_in 0.25 is outside the clip",
              "movie_not_faded: the movie does not open and close with a fade"}},
        Case{"unknown_asset_skips_the_clips_other_checks",
             [](Json& plan) {
               plan["clips"][0]["asset_id"] = "a9";
               plan["clips"][0]["original_gain"] = 3.0;
               // A clip counts as unknown when either its asset id or its source path differs from
               // the map's. The gain of 3.0 then goes unreported.
               plan["clips"][1]["source"] = "day2/beach.mp4";
             },
             {"unknown_asset (clip 1): a9 / day1/beach.mp4 is not an asset of the memory map",
              "unknown_asset (clip 2): av / day2/beach.mp4 is not an asset of the memory map"}},
        Case{"window_within_tolerance",
             [](Json& plan) { plan["clips"][0]["start_seconds"] = 6.001; },
             {}},
        Case{"window_past_its_scene",
             [](Json& plan) { plan["clips"][0]["start_seconds"] = 6.003; },
             {"window_outside_scene (clip 1): the clip window is not inside its scene"}},
        Case{"window_before_its_scene",
             [](Json& plan) { plan["clips"][1]["start_seconds"] = 9.99; },
             {"window_outside_scene (clip 2): the clip window is not inside its scene"}},
        Case{"window_of_a_scene_not_in_the_map",
             [](Json& plan) { plan["clips"][1]["scene_id"] = "s9"; },
             {"window_outside_scene (clip 2): the clip window is not inside its scene"}},
        Case{"window_past_the_source",
             [](Json& plan) {
               plan["clips"][1]["scene_id"] = "s4";
               // Scene s4 runs 30-40 s, and 36.5 + 4 = 40.5 s passes both the scene and the 40 s
               // source, giving two violations.
               plan["clips"][1]["start_seconds"] = 36.5;
             },
             {"window_outside_scene (clip 2): the clip window is not inside its scene",
              "window_outside_source (clip 2): the clip ends at 40.50 s but the source is "
              "40.00 s long"}},
        Case{"length_limits",
             [](Json& plan) {
               set_duration(plan, 0, 8.002);
               // 8.002 s passes the 8.0 s maximum within tolerance, while 1.4 s falls short of 1.5
               // s.
               set_duration(plan, 1, 1.4);
             },
             {"length_limit (clip 2): 1.4 s is outside 1.5 to 8.0 s"}},
        Case{"third_clip_of_a_source_allowed_two_and_no_second_report",
             [](Json& plan) {
               Json& clips = plan["clips"];
               clips.insert(clips.begin() + 2, video_clip("s3", 22.0, 4.0));
               clips.insert(clips.begin() + 3, video_clip("s4", 32.0, 4.0));
               // Four clips of "av" against an allowance of 2. Only the first excess clip, clip 3,
               // is reported; clip 4 is not. Each new 4 s clip gets 8 beats.
               for (std::size_t i = 2; i < 4; ++i) clips[i]["beats"] = 8;
               clips[1]["fade_out"] = 0.0;
               // Zero fades join the inserted cut clips to their neighbours. The estimate becomes
               // 4 x 4 + 2 = 18.
               clips[4]["fade_in"] = 0.0;
               plan["estimated_length_seconds"] = 18.0;
             },
             {"source_overused (clip 3): day1/beach.mp4 gives more than the 2 clip(s) it is "
              "allowed"}},
        Case{"a_short_source_is_allowed_one_clip",
             [](Json& plan) {
               plan["scoring_config"]["decision"]["duplicates"]["seconds_per_extra_clip"] = 45.0;
             },
             {"source_overused (clip 2): day1/beach.mp4 gives more than the 1 clip(s) it is "
              "allowed"}},
        Case{"copies_in_two_folders_are_one_source",
             [](Json& plan) {
               plan["scoring_config"]["decision"]["duplicates"]["max_clips_per_asset"] = 1;
               // With identical files treated as one, the copy's clip counts against the same 40 s
               // source as clip 1.
               plan["scoring_config"]["decision"]["duplicates"]["treat_identical_files_as_one"] =
                   true;
               plan["clips"][1]["scene_id"] = "c1";
               plan["clips"][1]["asset_id"] = "ac";
               plan["clips"][1]["source"] = "copy/beach.mp4";
             },
             {"source_overused (clip 2): copy/beach.mp4 gives more than the 1 clip(s) it is "
              "allowed"}},
        Case{"copies_count_apart_by_default",
             [](Json& plan) {
               plan["scoring_config"]["decision"]["duplicates"]["max_clips_per_asset"] = 1;
               plan["clips"][1]["scene_id"] = "c1";
               plan["clips"][1]["asset_id"] = "ac";
               // Without that setting the copy is its own source, so one clip each is within the
               // limit of 1.
               plan["clips"][1]["source"] = "copy/beach.mp4";
             },
             {}},
        Case{"estimate_within_tolerance_of_three_clips",
             [](Json& plan) { plan["estimated_length_seconds"] = 10.024; },
             {}},
        Case{"estimate_beyond_tolerance_of_three_clips",
             [](Json& plan) { plan["estimated_length_seconds"] = 10.026; },
             {"length_mismatch: the clips add up to 10.00 s but the plan says 10.026 s"}},
        Case{"two_minute_target_tolerates_166_seconds",
             [](Json& plan) { set_duration(plan, 2, 158.0); },
             {}},
        Case{"two_minute_target_refuses_more",
             [](Json& plan) { set_duration(plan, 2, 158.6); },
             {"movie_too_long: 167 s is far over the 120.0 s target"}},
        Case{"fade_in_must_match_the_previous_fade_out",
             [](Json& plan) { plan["clips"][2]["fade_in"] = 0.2; },
             {"fade_mismatch (clip 3): the fade in does not match the previous clip's fade out"}},
        Case{"film_opens_with_a_cut",
             [](Json& plan) { plan["clips"][0]["transition_in"] = "dip"; },
             {"movie_not_faded: the movie does not open and close with a fade"}},
        Case{"finale_before_the_end",
             [](Json& plan) {
               plan["clips"][1]["role"] = "finale";
               // A finale anywhere but last is reported at its own clip.
               plan["clips"][2].erase("role");
             },
             {"finale_not_last (clip 2): the finale is not the one and last clip"}},
        Case{"two_finales",
             [](Json& plan) { plan["clips"][1]["role"] = "finale"; },
             {"finale_not_last (clip 2): the finale is not the one and last clip"}},
        Case{"chapters_may_repeat_and_skip",
             [](Json& plan) { plan["clips"][1]["chapter"] = "Arrival"; },
             {}},
        Case{"chapter_going_back_stops_the_walk",
             [](Json& plan) {
               plan["clips"][0]["chapter"] = "Highlights";
               plan["clips"][2]["chapter"] = "Journey";
             },
             {"chapter_order (clip 2): chapter 'Arrival' is out of the template's order"}},
        Case{"chapter_not_in_the_template",
             [](Json& plan) { plan["clips"][0]["chapter"] = "Epilogue"; },
             {"chapter_order (clip 1): chapter 'Epilogue' is out of the template's order"}},
        Case{"clip_off_the_beat",
             [](Json& plan) { plan["clips"][1]["beats"] = 7; },
             {"off_beat (clip 2): the clip lasts 4.0 s but 7 beats here last 3.500 s"}},
        Case{"one_clip_without_beats_skips_the_beat_check",
             [](Json& plan) {
               plan["clips"][1]["beats"] = 7;
               // One clip without beats turns the beat check off for the whole plan, so clip 2's 7
               // beats pass.
               plan["clips"][0].erase("beats");
             },
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Validator, SceneReuse) {
  Json plan = valid_plan();
  plan["clips"][1]["scene_id"] = "s1";
  // The same scene and window twice. This is a plan-level violation with no clip number.
  plan["clips"][1]["start_seconds"] = 2.0;
  EXPECT_THAT(check(plan), ElementsAre("scene_used_twice: a scene is used by more than one clip"));
}

TEST(Validator, GroupAndDumpClipsDoNotReuseScenesButAPhotoShownTwiceDoes) {
  Json plan = valid_plan();
  const auto member = [](const char* scene, const char* asset, const char* source) {
    return Json{{"scene_id", scene}, {"asset_id", asset}, {"source", source}};
  };
  Json group = photo_clip("sp2", "p2", "day1/b.jpg", 2.0);
  group["media_type"] = "photo_group";
  group["members"] = {member("sp2", "p2", "day1/b.jpg"), member("sp3", "p3", "day1/c.jpg")};
  Json dump = photo_clip("dump-1", "p1", "day1/a.jpg", 2.0);
  dump["role"] = "dump";
  Json second_dump = dump;
  second_dump["scene_id"] = "dump-2";
  Json& clips = plan["clips"];
  // Each insert goes to index 2, so the clips end up ordered: two videos, second_dump, dump,
  // group, then the closing photo. Dump scene ids are absent from the map, yet no violation
  // follows.
  for (Json clip : {group, dump, second_dump}) {
    clip["beats"] = 4;
    clips.insert(clips.begin() + 2, clip);
  }
  // 4 + 4 + 4 x 2 = 16 s. The zero fades match the inserted clips, whose fades are 0.
  plan["estimated_length_seconds"] = 16.0;
  clips[1]["fade_out"] = 0.0;
  clips[5]["fade_in"] = 0.0;
  EXPECT_THAT(check(plan), IsEmpty());

  // The photo of the last clip is also a group member.
  clips[2]["members"].push_back(member("sp1", "p1", "day1/a.jpg"));
  EXPECT_THAT(check(plan),
              ElementsAre("photo_shown_twice: a photo is shown as a group member and elsewhere"));
}

TEST(Validator, BeatsAreCountedFromTheCursorOnTheMusicsGrid) {
  // Half-second beats to 8 s, quarter-second beats after.
  std::vector<double> beats;
  // Beats every 0.5 s from 1.0 to 9.0 s (indices 0 to 16), then every 0.25 s up to 11.0 s.
  for (int i = 0; i <= 16; ++i) beats.push_back(1.0 + 0.5 * i);
  for (int i = 1; i <= 8; ++i) beats.push_back(9.0 + 0.25 * i);
  const BeatGrid grid(beats, 120.0);
  Json plan = valid_plan();
  // Beats 8 to 17 span 5.0 to 9.25 s, giving 4.25 s for 9 beats. Past beat 16 the spacing is 0.25
  // s, so clip 3's 4 beats span 1.000 s.
  plan["clips"][1]["beats"] = 9;  // 4 s from beat 8 is beat 16; this clip claims one more
  EXPECT_EQ(texts(validate(plan, &grid)),
            (std::vector<std::string>{
                "off_beat (clip 2): the clip lasts 4.0 s but 9 beats here last 4.250 s",
                "off_beat (clip 3): the clip lasts 2.0 s but 4 beats here last 1.000 s"}));
}

TEST(Validator, WithoutGridAndChaptersNeitherBeatsNorChapterOrderAreChecked) {
  Json plan = valid_plan();
  plan["clips"][0]["beats"] = 3;
  plan["clips"][0]["chapter"] = "Epilogue";
  // Both faults would be reported by check(), which passes the grid and the template.
  EXPECT_THAT(validate(plan), IsEmpty());
}

TEST(Validator, ViolationRecordsAndTexts) {
  const Violation of_clip{Code::OFF_BEAT, 4, "late"};
  const Violation of_plan{Code::NO_CLIPS, std::nullopt, "the plan has no clips"};
  EXPECT_EQ(of_clip.text(), "off_beat (clip 4): late");
  EXPECT_EQ(of_clip.record(), Json::parse(R"({"code": "off_beat", "clip": 4, "detail": "late"})"));
  // A plan-level violation drops the "(clip N)" part of its text and records a null clip.
  EXPECT_EQ(to_json_text(of_plan.record(), JSON_ONE_LINE),
            R"({"code": "no_clips", "clip": null, "detail": "the plan has no clips"})");
}

TEST(PlanInvalid, ListsFiveViolationsThenEllipsisAndIsClassifiedAsPlanInvalid) {
  std::vector<Violation> violations;
  for (int clip = 1; clip <= 6; ++clip) violations.push_back({Code::CLIP_NO_LENGTH, clip, "x"});
  const PlanInvalid six(violations);
  EXPECT_EQ(std::string(six.what()),
            "The movie plan breaks 6 rule(s): clip_no_length (clip 1): x; clip_no_length (clip "
            "2): x; clip_no_length (clip 3): x; clip_no_length (clip 4): x; clip_no_length "
            "(clip 5): x ...");
  EXPECT_EQ(six.violations().size(), 6u);
  EXPECT_EQ(classify(six), FailureCode::PLAN_INVALID);

  violations.resize(5);
  // Exactly five violations are listed in full, with no ellipsis.
  EXPECT_FALSE(std::string(PlanInvalid(violations).what()).ends_with("..."));
}

}  // namespace
}  // namespace cinevola::validator
