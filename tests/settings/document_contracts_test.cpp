// The four document contracts on documents shaped like the ones the stages write.

#include <gtest/gtest.h>

#include <string>

#include "base/json_io.hpp"
#include "contract_helpers.hpp"
#include "settings/contracts.hpp"

namespace cinevola::contracts {
namespace {

// These are the hints as they end each refusal. As macros they join the adjacent string literals
// in the expected texts.
#define MAP_HINT "(re-map the library with the current program (main --stage memory-map))"
#define PLAN_HINT "(re-plan with the current program (main --stage decision))"

// Every field the memory map declares, with the names as the map stage writes them.
const Json COMPLETE_MAP = parse(R"({
  "schema_version": 6,
  "generated_at": "2024-07-01T10:00:00+00:00",
  "source_folder": "/home/ana/Holiday",
  "scoring_config": {"schema_version": 1, "mapper": {"people": {"upload_labels": false}}},
  "trip_summary": {"video_count": 1, "photo_count": 1, "scene_count": 2,
                   "total_video_duration_minutes": 0.5},
  "id_aliases": {"asset-0001": "a0123456789", "asset-0001-scene-001": "a0123456789-t0"},
  "assets": [
    {"id": "a0123456789", "path": "/home/ana/Holiday/beach.mp4", "relative_path": "beach.mp4",
     "filename": "beach.mp4", "media_type": "video", "size_bytes": 1048576,
     "duration_seconds": 30.0, "width": 1920, "height": 1080, "display_width": 1080,
     "display_height": 1920, "rotation": 90, "has_audio": true, "video_bitrate_bps": 8000000,
     "video_codec": "h264", "audio_codec": "aac", "container": "mov,mp4,m4a,3gp,3g2,mj2",
     "pixel_format": "yuv420p", "capture_time": "2024-06-30T09:15:00+02:00",
     "capture_time_source": "embedded_metadata",
     "location": {"latitude": 38.7, "longitude": -9.1}, "location_source": "video_tag:location"},
    {"id": "a9876543210", "path": "/home/ana/Holiday/Café.jpg", "relative_path": "Café.jpg",
     "filename": "Café.jpg", "media_type": "photo", "size_bytes": 2048,
     "duration_seconds": null, "width": null, "height": null, "display_width": null,
     "display_height": null, "rotation": null, "has_audio": null, "video_bitrate_bps": null,
     "video_codec": null, "audio_codec": null, "container": null, "pixel_format": null,
     "capture_time": null, "capture_time_source": null, "location": null,
     "location_source": null}
  ],
  "people": [{"id": "p1", "rank": 1, "scene_count": 2, "frame_count": 3, "seconds": 12.5,
              "likely_protagonist": true, "label": null}],
  "scenes": [
    {"id": "a0123456789-t0", "asset_id": "a0123456789", "media_type": "video",
     "start_seconds": 0, "duration_seconds": 12.5, "capture_time": "2024-06-30T09:15:00+02:00",
     "beauty": {"frames": [
       {"t": 1.5, "sharpness": 310.25, "brightness": 128.5, "hash": "00ff00ff00ff00ff",
        "motion": 0.12, "color": [0, 12.5, 255],
        "metrics": {"composition": 61.2, "colorfulness": 40},
        "faces": {"count": 1, "max_area": 0.0412, "pose": [[0.1, 0.4, 0.0412]]},
        "people": ["p1"], "concepts": [{"name": "beach", "score": 0.731}]},
       {"t": 3.0, "sharpness": 2.5, "brightness": 12.0, "gated": "too_dark"}
     ]},
     "audio": {"columns": ["speech", "wind"], "rows": [[0.48, 0.9, 0.1]]},
     "blank_runs": [{"start": 10.5, "end": 12.5, "drop": true}]},
    {"id": "a9876543210-t0", "asset_id": "a9876543210", "media_type": "photo",
     "start_seconds": 0, "duration_seconds": null, "capture_time": null,
     "similar_video_scenes": [{"scene_id": "a0123456789-t0", "similarity": 0.912}]}
  ],
  "unreadable": [{"file": "broken.mp4", "stage": "probe", "message": "moov atom not found"}],
  "warnings": [{"file": "old.mov", "stage": "analysis", "message": "no frames"}]
})");

// A plan with a video clip and a photo_group clip; the second clip's null fields show which clip
// fields accept null.
const Json COMPLETE_PLAN = parse(R"({
  "schema_version": 5,
  "pipeline_version": 3,
  "recipe_hash": "0123456789abcdef",
  "template": "adventure",
  "story_template": "three_acts",
  "grade": "warm",
  "destination": "Lisbon",
  "family_name": "The Silvas",
  "ending_text": "See you next summer",
  "protagonist": "p1",
  "music": {"track": "song.mp3", "tracks": ["song.mp3", "two.mp3"], "bpm": 120.0,
            "offset_seconds": 0.25, "ramp_seconds": 0.5, "grid": "music"},
  "target_length_seconds": 60.0,
  "estimated_length_seconds": 59.5,
  "left_out": {"blurry": 3, "too_short": 1},
  "trip_dates": "2024-06-30 to 2024-07-01",
  "switched_off": ["decision.weights.faces"],
  "flags": [{"code": "unknown_field", "path": "questionnaire.mood", "count": 1}],
  "scoring_config": {"schema_version": 1, "decision": {
    "clip_limits": {"min_video_seconds": 1.5, "max_video_seconds": 8.0, "min_photo_seconds": 2},
    "duplicates": {"max_clips_per_asset": 2, "seconds_per_extra_clip": 20.0,
                   "treat_identical_files_as_one": true},
    "weights": {"faces": 0.5}}},
  "render_profile": {"width": 1920, "height": 1080, "frame_rate": 30, "crf": 20,
                     "preset": "medium", "parallel_segments": 2, "end_card_seconds": 3.0,
                     "credits_seconds": 4.0, "music_volume": 0.8, "video_codec": "h264",
                     "portrait_background": "blurred_duplicate"},
  "draft_profile": {"width": 640, "height": 360, "crf": 30, "preset": "ultrafast"},
  "clips": [
    {"scene_id": "a0123456789-t0", "asset_id": "a0123456789", "source": "beach.mp4",
     "media_type": "video", "start_seconds": 1.0, "duration_seconds": 4.0, "chapter": "arrival",
     "original_gain": 0.3, "music_gain": 0.7, "fade_in": 0.5, "fade_out": 0.25,
     "transition_in": "fade", "beats": 8, "capture_time": "2024-06-30T09:15:00+02:00",
     "payoff": true, "source_quality": "high", "quality_score": 0.912,
     "quality_notes": ["sharp"], "beauty_score": 72.25, "best_frame_seconds": 1.5, "faces": 1,
     "people": ["p1"], "concepts": [{"name": "beach", "score": 0.731}],
     "sound": {"speech": 0.9}, "wind_fraction": 0.1, "attention": {"faces": 0.5},
     "why": {"score": 0.8}},
    {"scene_id": "dump-1", "asset_id": "a9876543210", "source": "Café.jpg",
     "media_type": "photo_group", "start_seconds": 0, "duration_seconds": 3.0,
     "chapter": "finale", "original_gain": 0, "music_gain": 1.0, "fade_in": 0, "fade_out": 1.0,
     "transition_in": "dip", "capture_time": null, "role": "dump",
     "members": [{"scene_id": "a9876543210-t0", "asset_id": "a9876543210", "source": "Café.jpg"}],
     "beauty_score": null, "best_frame_seconds": null, "attention": null, "why": null}
  ],
  "recipe": {"layers": [{"name": "auto", "note": "promo for a short trip",
                         "paths": ["decision.music.ramp_seconds", "questionnaire.style"]}]}
})");

// Three layers named auto, basic and patch. basic carries a null profile, set paths and
// questionnaire answers.
const Json COMPLETE_RECIPE = parse(R"({
  "schema_version": 1,
  "layers": [
    {"name": "auto", "note": "chosen for 40 videos", "profile": "promo"},
    {"name": "basic", "profile": null, "set": {"render.crf": 22, "mapper.audio.groups": ["speech"]},
     "questionnaire": {"movie_length_minutes": 3, "protagonist": null, "template": "promo",
                       "style": "adventure", "destination": "Lisbon", "family_name": "Silva"}},
    {"name": "patch", "note": "user asked for a longer film"}
  ]
})");

// No schema_version, because the questionnaire contract has no versions.
const Json COMPLETE_QUESTIONNAIRE = parse(R"({
  "movie_length_minutes": 2.5, "protagonist": "p1", "template": "promo", "style": "adventure",
  "destination": "Lisbon", "family_name": "Silva"
})");

// The photo asset and photo scene in COMPLETE_MAP and the dump clip in COMPLETE_PLAN hold null in
// many fields, so passing unchanged shows each of those fields accepts null.
TEST(DocumentContracts, CompleteDocumentsPassUnchangedAndUnflagged) {
  const std::vector<std::pair<const Contract*, const Json*>> documents = {
      {&MEMORY_MAP, &COMPLETE_MAP},
      {&PLAN, &COMPLETE_PLAN},
      {&RECIPE, &COMPLETE_RECIPE},
      {&QUESTIONNAIRE, &COMPLETE_QUESTIONNAIRE},
  };
  // Each pair is a contract and the sample written for it.
  for (const auto& [contract, document] : documents) {
    SCOPED_TRACE(contract->name);
    const Sanitized result = contract->sanitize(*document);
    // An empty flag list means every field is declared and every value is within its set and
    // limit.
    EXPECT_EQ(flags_to_json(result.flags), Json::array());
    // Comparing text rather than Json values also catches a number that changes form, such as 30.0
    // becoming 30, and any reordered field.
    EXPECT_EQ(to_json_text(result.document, JSON_DOCUMENT), to_json_text(*document, JSON_DOCUMENT));
  }
}

TEST(DocumentContracts, NamesVersionsAndOrder) {
  std::vector<std::string> names;
  // CONTRACTS holds the four in this order, and the manual test relies on the same order.
  for (const Contract& contract : CONTRACTS) names.push_back(contract.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"memory map", "movie plan", "recipe", "questionnaire"}));
  // Versions are whole numbers held as long long; an empty list means the contract has none.
  EXPECT_EQ(MEMORY_MAP.versions, (std::vector<long long>{4, 5, 6}));
  EXPECT_EQ(PLAN.versions, (std::vector<long long>{4, 5}));
  EXPECT_EQ(RECIPE.versions, (std::vector<long long>{1}));
  EXPECT_TRUE(QUESTIONNAIRE.versions.empty());
}

TEST(MemoryMapContract, SceneOfAnUnknownMediaTypeIsDroppedWithAFlag) {
  Json map = COMPLETE_MAP;
  // audio is outside the closed set of media types, and the whole first scene goes, not just the
  // field, which leaves the photo scene.
  map["scenes"][0]["media_type"] = "audio";
  const Sanitized result = MEMORY_MAP.sanitize(map);
  ASSERT_EQ(result.document["scenes"].size(), 1u);
  EXPECT_EQ(result.document["scenes"][0]["id"], "a9876543210-t0");
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "unknown_value", "path": "scenes[].media_type", "count": 1}])"));
}

TEST(MemoryMapContract, UnknownFieldsOfSeveralAssetsShareOneFlag) {
  Json map = COMPLETE_MAP;
  // Two assets whose x values differ in type still count under one path, assets[].x, with count 2.
  map["assets"][0]["x"] = 1;
  map["assets"][1]["x"] = "two";
  const Sanitized result = MEMORY_MAP.sanitize(map);
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "unknown_field", "path": "assets[].x", "count": 2}])"));
  // The unknown field is removed from the kept asset, not just flagged.
  EXPECT_FALSE(result.document["assets"][0].contains("x"));
}

TEST(MemoryMapContract, RefusalsNameThePathTheItemAndTheHint) {
  Json without_id = COMPLETE_MAP;
  // Without its id the first asset refuses the map; item 0 is its index in assets.
  without_id["assets"][0].erase("id");
  EXPECT_EQ(refusal(MEMORY_MAP, without_id),
            "[missing_field] assets[].id: is required (item 0) " MAP_HINT);

  Json text_time = COMPLETE_MAP;
  // This is frames[1] of scenes[0], so the inner index is printed first.
  text_time["scenes"][0]["beauty"]["frames"][1]["t"] = "1.5";
  EXPECT_EQ(
      refusal(MEMORY_MAP, text_time),
      "[wrong_type] scenes[].beauty.frames[].t: must be a number (item 1) (item 0) " MAP_HINT);

  Json no_scenes = COMPLETE_MAP;
  // A missing top-level field carries no item note.
  no_scenes.erase("scenes");
  EXPECT_EQ(refusal(MEMORY_MAP, no_scenes), "[missing_field] scenes: is required " MAP_HINT);
}

TEST(MemoryMapContract, MetricNamesAreLimitedLikeEveryKey) {
  Json map = COMPLETE_MAP;
  Json& metrics = map["scenes"][0]["beauty"]["frames"][0]["metrics"];
  // Metric keys fall under the key limit like any map key: NAME_LIMIT characters pass, and one
  // more is dropped with a flag.
  metrics[std::string(NAME_LIMIT, 'm')] = 1;
  metrics[std::string(NAME_LIMIT + 1, 'm')] = 2;
  const Sanitized result = MEMORY_MAP.sanitize(map);
  const Json& kept = result.document["scenes"][0]["beauty"]["frames"][0]["metrics"];
  // The three are composition, colorfulness and the NAME_LIMIT key.
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_TRUE(kept.contains(std::string(NAME_LIMIT, 'm')));
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "too_long", "path": "scenes[].beauty.frames[].metrics.*",
                       "count": 1}])"));
}

TEST(MemoryMapContract, OlderVersionWithWarningsIsAcceptedAndKeepsThem) {
  for (int version : {4, 5}) {
    Json map = COMPLETE_MAP;
    map["schema_version"] = version;
    // Versions 4 and 5 are tried without unreadable and still raise no flag, so that field is not
    // required; warnings pass through as written.
    map.erase("unreadable");
    const Sanitized result = MEMORY_MAP.sanitize(map);
    EXPECT_TRUE(result.flags.empty());
    EXPECT_EQ(result.document["warnings"], COMPLETE_MAP["warnings"]);
  }
  Json newer = COMPLETE_MAP;
  // 7 is above every supported version, and the refusal lists 4, 5, 6.
  newer["schema_version"] = 7;
  EXPECT_EQ(refusal(MEMORY_MAP, newer),
            "[version_mismatch] schema_version: memory map version 7 is not supported "
            "(supported: 4, 5, 6) " MAP_HINT);
}

TEST(PlanContract, UnsupportedVersionNamesTheSupportedOnes) {
  Json plan = COMPLETE_PLAN;
  // 3 is below the oldest supported plan version.
  plan["schema_version"] = 3;
  EXPECT_EQ(refusal(PLAN, plan),
            "[version_mismatch] schema_version: movie plan version 3 is not supported (supported: "
            "4, 5) " PLAN_HINT);
}

TEST(PlanContract, UndeclaredRenderSettingIsDroppedButDecisionSettingsAreKept) {
  Json plan = COMPLETE_PLAN;
  // render_profile is closed, so tune is flagged and dropped; scoring_config is open, so an
  // undeclared mapper section stays and raises no flag.
  plan["render_profile"]["tune"] = "film";
  plan["scoring_config"]["mapper"] = Json{{"x", 1}};
  const Sanitized result = PLAN.sanitize(plan);
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "unknown_field", "path": "render_profile.tune", "count": 1}])"));
  EXPECT_FALSE(result.document["render_profile"].contains("tune"));
  // The open section comes back exactly as given.
  EXPECT_EQ(result.document["scoring_config"], plan["scoring_config"]);
}

TEST(PlanContract, OpenSettingsStillNeedTheFieldsTheValidatorReads) {
  Json plan = COMPLETE_PLAN;
  // Being open does not relax the declared fields: a missing required one still refuses.
  plan["scoring_config"]["decision"]["duplicates"].erase("max_clips_per_asset");
  EXPECT_EQ(refusal(PLAN, plan),
            "[missing_field] scoring_config.decision.duplicates.max_clips_per_asset: is "
            "required " PLAN_HINT);
  // Reset so the earlier erase cannot refuse first.
  plan = COMPLETE_PLAN;
  plan["scoring_config"]["decision"]["clip_limits"]["min_video_seconds"] = "1.5";
  EXPECT_EQ(refusal(PLAN, plan),
            "[wrong_type] scoring_config.decision.clip_limits.min_video_seconds: must be a "
            "number " PLAN_HINT);
}

TEST(PlanContract, ClipWithAnUnknownTransitionIsDroppedWhole) {
  Json plan = COMPLETE_PLAN;
  // wipe is outside the transitions, and transition_in drops the whole clip, so only dump-1
  // remains.
  plan["clips"][0]["transition_in"] = "wipe";
  plan["clips"][1]["role"] = "opening";  // optional: only the field goes
  const Sanitized result = PLAN.sanitize(plan);
  ASSERT_EQ(result.document["clips"].size(), 1u);
  EXPECT_EQ(result.document["clips"][0]["scene_id"], "dump-1");
  EXPECT_FALSE(result.document["clips"][0].contains("role"));
  // Within unknown_value the flags run by path: clips[].role before clips[].transition_in.
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "unknown_value", "path": "clips[].role", "count": 1},
                      {"code": "unknown_value", "path": "clips[].transition_in", "count": 1}])"));
}

TEST(PlanContract, MatchesItsMapOnlyWhenEveryClipAssetIsMapped) {
  // Sanitizing keeps every asset id and clip reference, so the two documents still match.
  EXPECT_NO_THROW(check_references(PLAN.sanitize(COMPLETE_PLAN).document,
                                   MEMORY_MAP.sanitize(COMPLETE_MAP).document));
  Json map = COMPLETE_MAP;
  // Erasing the photo asset leaves the dump-1 clip and its member pointing at a9876543210, which
  // check_references refuses, even on unsanitized input.
  map["assets"].erase(1);
  EXPECT_THROW(check_references(COMPLETE_PLAN, map), ContractError);
}

TEST(RecipeContract, LayerOfAnUnknownNameIsDroppedWithAFlag) {
  Json recipe = COMPLETE_RECIPE;
  // draft is not a layer name, so that layer goes and two of the three remain.
  recipe["layers"][1]["name"] = "draft";
  const Sanitized result = RECIPE.sanitize(recipe);
  EXPECT_EQ(result.document["layers"].size(), 2u);
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "unknown_value", "path": "layers[].name", "count": 1}])"));
}

TEST(RecipeContract, AnswersInsideALayerFollowTheQuestionnaire) {
  Json recipe = COMPLETE_RECIPE;
  // Answers inside a layer are checked as the questionnaire checks them. Item 1 is the layer's
  // index, and the hint is the recipe's own.
  recipe["layers"][1]["questionnaire"]["movie_length_minutes"] = "3";
  EXPECT_EQ(refusal(RECIPE, recipe),
            "[wrong_type] layers[].questionnaire.movie_length_minutes: must be a number (item 1) "
            "(write the recipe as {\"schema_version\": 1, \"layers\": [...]}; recipe show prints "
            "the current one)");
}

TEST(QuestionnaireContract, HasNoVersionToRefuse) {
  // With no versions, schema_version is just an unknown field here, dropped with a flag whatever
  // its value.
  const Sanitized result =
      QUESTIONNAIRE.sanitize(parse(R"({"schema_version": 99, "destination": "Porto"})"));
  EXPECT_EQ(result.document, parse(R"({"destination": "Porto"})"));
  EXPECT_EQ(flags_to_json(result.flags),
            parse(R"([{"code": "unknown_field", "path": "schema_version", "count": 1}])"));
  // A wrong type still refuses, and this contract's hint points to the manual.
  EXPECT_EQ(refusal(QUESTIONNAIRE, parse(R"({"protagonist": 1})")),
            "[wrong_type] protagonist: must be text (see docs/contracts.md for the questionnaire "
            "fields)");
}

}  // namespace
}  // namespace cinevola::contracts
