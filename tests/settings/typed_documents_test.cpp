// The memory map and the movie plan read into their records after their contracts, and written
// again in the exact form they were read in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json_io.hpp"
#include "settings/contracts.hpp"
#include "settings/memory_map.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {
namespace {

// JSON_DOCUMENT text is the form compared in every round trip, so key order and whether a number
// carries a decimal point both count.
std::string text_of(const Json& document) {
  return to_json_text(document, JSON_DOCUMENT);
}

// Only the cleaned document is kept from the sanitize result; records are always read from cleaned
// input, which is what drops fields such as label_free.
Json cleaned(const contracts::Contract& contract, const Json& document) {
  return contract.sanitize(document).document;
}

// Document to sanitized document to MemoryMap and back to Json text; it matches the cleaned text
// only if the record keeps key order, whole numbers and absent against null.
std::string map_round_trip(const Json& document) {
  return text_of(Json(read_memory_map(cleaned(contracts::MEMORY_MAP, document))));
}

std::string plan_round_trip(const Json& document) {
  return text_of(Json(read_movie_plan(cleaned(contracts::PLAN, document))));
}

// Documents kept in the source tree must survive the round trip character for character.
TEST(TypedDocuments, TheRepositorysDocumentsComeBackAsTheSameText) {
  const std::filesystem::path root(CINEVOLA_SOURCE_DIR);
  for (const char* file :
       {"tests/planner/golden/memory_map.json", "tests/fuzz/readers_seeds/memory_map.json"}) {
    const Json document = read_json_file(root / file);
    EXPECT_EQ(map_round_trip(document), text_of(cleaned(contracts::MEMORY_MAP, document))) << file;
  }
  for (const char* file : {"tests/planner/golden/movie_plan.json",
                           "tests/planner/golden/movie_plan_no_template.json"}) {
    const Json document = read_json_file(root / file);
    EXPECT_EQ(plan_round_trip(document), text_of(cleaned(contracts::PLAN, document))) << file;
  }
}

// A map in an order of its own, with whole numbers where numbers are declared, and fields
// both absent and null.
const Json ODD_MAP = parse_json(R"({
  "assets": [
    {"media_type": "photo", "id": "a1", "path": "/f/p.jpg", "relative_path": "p.jpg",
     "filename": "p.jpg", "size_bytes": 12, "duration_seconds": null,
     "location": {"longitude": 6, "latitude": 46.5}, "label_free": true},
    {"id": "a2", "path": "/f/v.mp4", "relative_path": "v.mp4", "filename": "v.mp4",
     "media_type": "video", "size_bytes": 34, "duration_seconds": 12, "location": null}
  ],
  "schema_version": 6,
  "people": [{"id": "p1", "label": null}, {"id": "p2", "seconds": 3}],
  "scenes": [
    {"id": "a1-t0", "asset_id": "a1", "media_type": "photo", "start_seconds": 0,
     "beauty": {"frames": [{"sharpness": 10, "color": [0, 255, 17], "t": 0,
                            "metrics": {"balance": 50, "entropy": 0.5},
                            "faces": {"pose": [[0, 0.5, 1]], "count": 1}}]}},
    {"id": "a2-t0", "asset_id": "a2", "media_type": "video", "start_seconds": 0.0,
     "duration_seconds": 12.0, "capture_time": null, "beauty": {},
     "audio": {"columns": ["wind"], "rows": [[0.5, 1]]},
     "blank_runs": [{"end": 12, "start": 10.5, "drop": false}]}
  ],
  "warnings": [{"file": "x.mov"}],
  "id_aliases": {"asset-0001": "a1"}
})");

TEST(TypedDocuments, AMapKeepsItsOrderItsWholeNumbersAndAbsentAgainstNull) {
  // The memory map contract removes label_free, so the expected text lacks it.
  const Json expected = cleaned(contracts::MEMORY_MAP, ODD_MAP);
  EXPECT_FALSE(expected.at("assets")[0].contains("label_free"));
  EXPECT_EQ(map_round_trip(ODD_MAP), text_of(expected));

  const MemoryMap memory_map = read_memory_map(expected);
  const MapAsset& photo = memory_map.assets[0];
  // present() separates a null field from an absent one: the photo's duration is null, so present
  // without a value, while width never appears at all.
  EXPECT_TRUE(photo.duration_seconds.present());
  EXPECT_FALSE(photo.duration_seconds.has_value());
  EXPECT_FALSE(photo.width.present());
  EXPECT_EQ(photo.media_type, MediaType::PHOTO);
  // The longitude was written as 6, and it stays whole, so it is written back without a decimal
  // point.
  EXPECT_TRUE(photo.location->longitude->is_whole());
  EXPECT_FALSE(memory_map.assets[1].location.has_value());
  EXPECT_EQ(memory_map.assets[1].duration_seconds.value_or(0.0), 12.0);
  // Metrics keep their written order, balance then entropy, so entry 1 is entropy.
  const FrameRecord& frame = memory_map.scenes[0].sampled_frames().at(0);
  EXPECT_EQ(frame.metrics->at(1).first, "entropy");
  EXPECT_EQ(frame.faces->pose->at(0).at(2), 1.0);
  // An empty beauty object still has a value; it just yields no sampled frames.
  EXPECT_TRUE(memory_map.scenes[1].beauty.has_value());
  EXPECT_TRUE(memory_map.scenes[1].sampled_frames().empty());
}

// Values assigned by the program are written as floats: start_seconds read as 0 comes out "0.0".
// Assigning {} makes the duration absent, so its key disappears, while the untouched color
// integers stay whole.
TEST(TypedDocuments, NumbersTheProgramComputesAreWrittenWithTheirDecimalPoint) {
  MemoryMap memory_map = read_memory_map(cleaned(contracts::MEMORY_MAP, ODD_MAP));
  memory_map.scenes[0].start_seconds = 0.0;
  memory_map.assets[1].duration_seconds = 12.0;
  memory_map.assets[0].duration_seconds = {};
  const Json written(memory_map);
  EXPECT_EQ(to_json_text(written.at("scenes")[0].at("start_seconds"), JSON_ONE_LINE), "0.0");
  EXPECT_EQ(to_json_text(written.at("assets")[1].at("duration_seconds"), JSON_ONE_LINE), "12.0");
  EXPECT_FALSE(written.at("assets")[0].contains("duration_seconds"));
  EXPECT_EQ(to_json_text(written.at("scenes")[0]["beauty"]["frames"][0]["color"], JSON_ONE_LINE),
            "[0, 255, 17]");
}

// A plan with whole numbers, nulls and absent fields, used both for the text round trip and for
// typed reads.
const Json SMALL_PLAN = parse_json(R"({
  "schema_version": 5,
  "target_length_seconds": 60,
  "estimated_length_seconds": 7.5,
  "music": null,
  "protagonist": "p1",
  "scoring_config": {"schema_version": 1, "decision": {
    "clip_limits": {"min_video_seconds": 2, "max_video_seconds": 8.0},
    "duplicates": {"max_clips_per_asset": 3, "seconds_per_extra_clip": 30.0,
                   "treat_identical_files_as_one": true, "min_gap_seconds": 10.0},
    "photos": {"share": 0.2}}},
  "clips": [
    {"scene_id": "a2-t0", "asset_id": "a2", "source": "v.mp4", "media_type": "video",
     "start_seconds": 1, "duration_seconds": 4.0, "chapter": "Arrival", "original_gain": 1,
     "music_gain": 0.6, "fade_in": 0.6, "fade_out": 0, "transition_in": "fade",
     "capture_time": null, "beauty_score": null, "why": {"total": 1}, "attention": null},
    {"scene_id": "dump-1", "asset_id": "a1", "source": "p.jpg", "media_type": "photo_group",
     "role": "dump", "members": [{"scene_id": "a1-t0", "asset_id": "a1", "source": "p.jpg"}],
     "start_seconds": 0.0, "duration_seconds": 3.5, "chapter": "Arrival", "original_gain": 1.0,
     "music_gain": 1.0, "beats": 4, "fade_out": 0.6, "transition_in": "cut", "fade_in": 0.0}
  ],
  "recipe": {"layers": [{"name": "basic", "note": "", "paths": ["decision.template"]}]}
})");

TEST(TypedDocuments, APlanKeepsItsOrderItsWholeNumbersAndAbsentAgainstNull) {
  EXPECT_EQ(plan_round_trip(SMALL_PLAN), text_of(cleaned(contracts::PLAN, SMALL_PLAN)));

  const MoviePlan plan = read_movie_plan(cleaned(contracts::PLAN, SMALL_PLAN));
  // music is null, so present without a value; story_template is absent. beauty_score is null, so
  // present, while best_frame_seconds is absent.
  EXPECT_TRUE(plan.music.present());
  EXPECT_FALSE(plan.music.has_value());
  EXPECT_FALSE(plan.story_template.present());
  EXPECT_FALSE(plan.clips[0].best_frame_seconds.present());
  EXPECT_TRUE(plan.clips[0].beauty_score.present());
  // The second clip's role is "dump", which is what is_dump reads.
  EXPECT_TRUE(plan.clips[1].is_dump());
  EXPECT_EQ(plan.clips[1].media_type, ClipMedia::PHOTO_GROUP);

  // The rules come from the scoring_config recorded in the plan; min_video_seconds was written as
  // 2 and stays whole.
  const RecordedRules rules = plan.recorded_rules();
  EXPECT_TRUE(rules.min_video_seconds.is_whole());
  EXPECT_EQ(rules.max_video_seconds, 8.0);
  EXPECT_EQ(rules.max_clips_per_asset, 3);
  EXPECT_TRUE(rules.treat_identical_files_as_one);
}

// Clips built by the program are written in the order the planner's stages fill them in; a
// dump clip names its role and members before its times.
TEST(TypedDocuments, ClipsBuiltByTheProgramAreWrittenInTheStagesOrder) {
  // Only the three ids are given; the remaining fields keep their defaults, and those written
  // below still appear.
  PlanClip clip{.scene_id = "a2-t0", .asset_id = "a2", .source = "v.mp4"};
  clip.capture_time = nullptr;
  clip.why = NumberMap{{"total", 0.5}};
  clip.payoff = true;
  clip.role = "finale";
  clip.beats = 4;
  PlanClip dump{.scene_id = "dump-1", .asset_id = "a1", .source = "p.jpg"};
  dump.media_type = ClipMedia::PHOTO_GROUP;
  dump.role = "dump";
  // The member's fourth field is left empty, and the dump's role comes before members in the
  // output.
  dump.members = std::vector<ClipMember>{{"a1-t0", "a1", "p.jpg", {}}};
  // Joins the key names in written order, each followed by a space, so one string compare checks
  // the whole order.
  const auto keys = [](const Json& object) {
    std::string names;
    for (const auto& [key, value] : object.items()) names += key + " ";
    return names;
  };
  // The finale clip writes role after payoff and before beats, while the dump clip writes role and
  // members right after media_type.
  EXPECT_EQ(keys(Json(clip)),
            "scene_id asset_id source media_type start_seconds duration_seconds capture_time "
            "chapter original_gain music_gain why payoff role beats fade_out transition_in "
            "fade_in ");
  EXPECT_EQ(keys(Json(dump)),
            "scene_id asset_id source media_type role members start_seconds duration_seconds "
            "chapter original_gain music_gain fade_out transition_in fade_in ");
}

}  // namespace
}  // namespace cinevola
