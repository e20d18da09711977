// The four documents that pass between the stages, field by field in declaration order (which
// is also the order of the generated manual).

#include "settings/contracts.hpp"

namespace cinevola::contracts {
namespace {

// Shorthand options for Int, Num, Bool, List and Map declarations; every other option keeps its
// default, so REQUIRED is not nullable and NULLABLE is not required, and neither carries a
// description.
const FieldRulesOptions REQUIRED{.required = true};
const FieldRulesOptions NULLABLE{.nullable = true};

// A text that must be present, limited to NAME_LIMIT characters unless a longer limit is passed;
// paths such as relative_path, source and file pass TEXT_LIMIT.
TextOptions required_text(std::size_t max_length = NAME_LIMIT) {
  return {.required = true, .max_length = max_length};
}

// An optional, non-nullable text allowed up to TEXT_LIMIT characters, for folder names, messages,
// notes and place names.
TextOptions long_text() {
  return {.max_length = TEXT_LIMIT};
}

// An optional text that may be null, still held to the default NAME_LIMIT.
TextOptions nullable_text() {
  return {.nullable = true};
}

// Copies RECIPE_LAYERS into owned strings because TextOptions::one_of holds std::string; the order
// is kept, so "auto" comes first.
std::vector<std::string> layer_names() {
  return {RECIPE_LAYERS.begin(), RECIPE_LAYERS.end()};
}

// The code texts in ALL_CODES order, used as the closed set for the plan's recorded flag codes; a
// Code not listed in ALL_CODES would have no text here for a flag to use.
std::vector<std::string> code_values() {
  std::vector<std::string> values;
  for (Code code : ALL_CODES) values.emplace_back(code_value(code));
  return values;
}

// A concept label with its score, shared by frames and clips; both fields must be present.
FieldRules concept_tag() {
  return Obj({
      {"name", Str(required_text())},
      {"score", Num(REQUIRED)},
  });
}

// One library file in the map. Only id, path, relative_path, filename, media_type and size_bytes
// are required; the probe fields may be absent or null, and location, when it is an object, holds
// optional latitude and longitude.
FieldRules asset() {
  return Obj({
      {"id", Str(required_text())},
      {"path", Str({.required = true,
                    .max_length = TEXT_LIMIT,
                    .doc = "Absolute local path; never leaves the computer."})},
      {"relative_path", Str(required_text(TEXT_LIMIT))},
      {"filename", Str(required_text())},
      {"media_type", Str({.required = true, .one_of = {"video", "photo"}})},
      {"size_bytes", Int(REQUIRED)},
      {"duration_seconds", Num(NULLABLE)},
      {"width", Int(NULLABLE)},
      {"height", Int(NULLABLE)},
      {"display_width", Int(NULLABLE)},
      {"display_height", Int(NULLABLE)},
      {"rotation", Int(NULLABLE)},
      {"has_audio", Bool(NULLABLE)},
      {"video_bitrate_bps", Int(NULLABLE)},
      {"video_codec", Str(nullable_text())},
      {"audio_codec", Str(nullable_text())},
      {"container", Str(nullable_text())},
      {"pixel_format", Str(nullable_text())},
      {"capture_time", Str(nullable_text())},
      {"capture_time_source", Str(nullable_text())},
      {"location", Obj(
                       {
                           {"latitude", Num()},
                           {"longitude", Num()},
                       },
                       {.nullable = true})},
      {"location_source", Str(nullable_text())},
  });
}

// A person found across the scenes; only id is required, and label may be null.
FieldRules person() {
  return Obj({
      {"id", Str(required_text())},
      {"rank", Int()},
      {"scene_count", Int()},
      {"frame_count", Int()},
      {"seconds", Num()},
      {"likely_protagonist", Bool()},
      {"label", Str(nullable_text())},
  });
}

// One sampled frame of a scene; only its time t is required. hash is limited to 64 characters,
// metrics maps each measure name to a number, and faces.pose is a list of number lists.
FieldRules frame() {
  return Obj({
      {"t", Num(REQUIRED)},
      {"sharpness", Num()},
      {"brightness", Num()},
      {"hash", Str({.max_length = 64})},
      {"motion", Num()},
      {"shake", Num({.doc = "Camera shake of the scene's burst nearest this frame: frame-to-frame "
                            "jitter with even movement taken out, percent of the frame width."})},
      {"color", List(Num())},
      {"gated", Str()},
      {"metrics",
       Map(Num(), {.doc = "Raw 0-100 composition measures; absent when the frame was gated."})},
      {"faces", Obj({
                    {"count", Int()},
                    {"max_area", Num()},
                    {"pose", List(List(Num()))},
                })},
      {"people", List(Str())},
      {"concepts", List(concept_tag())},
      {"focus", List(Num())},
  });
}

// One scene of the map. asset_id is checked here only as a required text; nothing in this
// declaration ties it to an id in the map's assets.
FieldRules map_scene() {
  return Obj({
      {"id", Str(required_text())},
      {"asset_id", Str(required_text())},
      {"media_type", Str({.required = true, .one_of = {"video", "photo"}})},
      {"start_seconds", Num(REQUIRED)},
      {"duration_seconds", Num(NULLABLE)},
      {"capture_time", Str(nullable_text())},
      {"beauty", Obj({{"frames", List(frame())}})},
      {"audio", Obj({
                    {"columns", List(Str())},
                    {"rows", List(List(Num()))},
                })},
      {"blank_runs", List(Obj({
                         {"start", Num(REQUIRED)},
                         {"end", Num(REQUIRED)},
                         {"drop", Bool()},
                     }))},
      {"similar_video_scenes", List(Obj({
                                   {"scene_id", Str(required_text())},
                                   {"similarity", Num(REQUIRED)},
                               }))},
  });
}

// The map accepts schema versions 4, 5 and 6 in the default schema_version field, which is also
// declared required in the spec. The legacy warnings list stays declared so that maps of schemas 4
// and 5 keep it without a flag, although nothing reads it.
Contract memory_map() {
  return {
      .name = "memory map",
      .versions = {4, 5, 6},
      .spec = Obj({
          {"schema_version", Int(REQUIRED)},
          {"generated_at", Str()},
          {"source_folder", Str(long_text())},
          {"scoring_config",
           Anything({.doc = "The mapper and render settings the map was made with (contract: the "
                            "parameter manifest)."})},
          {"trip_summary", Obj({
                               {"video_count", Int()},
                               {"photo_count", Int()},
                               {"scene_count", Int()},
                               {"total_video_duration_minutes", Num()},
                           })},
          {"id_aliases", Map(Str(), {.doc = "Older positional id -> stable id (schema 5)."})},
          {"assets", List(asset(), REQUIRED)},
          {"people", List(person())},
          {"scenes", List(map_scene(), REQUIRED)},
          {"unreadable",
           List(Obj({
                    {"file", Str(required_text(TEXT_LIMIT))},
                    {"stage",
                     Str({.required = true,
                          .one_of = {"probe", "analysis", "photo"},
                          .doc = "probe: the file is not in the map; analysis: mapped as one "
                                 "scene without signals; photo: kept without a beauty score."})},
                    {"message", Str(long_text())},
                }),
                {.doc = "Files that could not be read completely (schema 6)."})},
          {"warnings",
           List(Obj({
                    {"file", Str(long_text())},
                    {"stage", Str()},
                    {"message", Str(long_text())},
                }),
                {.doc = "Legacy (schemas 4 and 5), replaced by `unreadable`; never read."})},
      }),
      .hint = "re-map the library with the current program (main --stage memory-map)",
  };
}

// One entry of the plan's clips. media_type here also allows photo_group, members lists the photos
// of a group or dump clip, and attention and why may be null.
FieldRules clip() {
  return Obj({
      {"scene_id", Str(required_text())},
      {"asset_id", Str(required_text())},
      {"source", Str(required_text(TEXT_LIMIT))},
      {"media_type", Str({.required = true, .one_of = {"video", "photo", "photo_group"}})},
      {"start_seconds", Num(REQUIRED)},
      {"duration_seconds", Num(REQUIRED)},
      {"chapter", Str(required_text())},
      {"original_gain", Num(REQUIRED)},
      {"music_gain", Num(REQUIRED)},
      {"fade_in", Num(REQUIRED)},
      {"fade_out", Num(REQUIRED)},
      {"transition_in", Str({.required = true, .one_of = {"fade", "cut", "dip"}})},
      {"beats", Int({.doc = "Whole beats on the beat grid; absent without a story template."})},
      {"capture_time", Str(nullable_text())},
      {"role", Str({.one_of = {"finale", "dump"}})},
      {"payoff", Bool()},
      {"members", List(Obj({
                           {"scene_id", Str(required_text())},
                           {"asset_id", Str(required_text())},
                           {"source", Str(required_text(TEXT_LIMIT))},
                       }),
                       {.doc = "Photos of a group or dump clip."})},
      {"source_quality", Str({.one_of = {"high", "medium", "low", "unknown"}})},
      {"quality_score", Num()},
      {"quality_notes", List(Str())},
      {"beauty_score", Num(NULLABLE)},
      {"best_frame_seconds", Num(NULLABLE)},
      {"faces", Int()},
      {"people", List(Str())},
      {"concepts", List(concept_tag())},
      {"sound", Map(Num())},
      {"wind_fraction", Num()},
      {"attention", Map(Num(), NULLABLE)},
      {"why",
       Map(Num(), {.nullable = true, .doc = "Score breakdown of the slot this clip filled."})},
  });
}

// Every object level here is open, so the many other settings recorded in scoring_config pass
// unflagged, while the four values the validator reads must be present.
FieldRules recorded_decision_settings() {
  // Shared by the three nested objects, each required and open.
  const ObjectOptions required_open{.required = true, .open = true};
  // The outer object is itself required and open; schema_version inside it is optional.
  return Obj(
      {
          {"schema_version", Int()},
          {"decision",
           Obj(
               {
                   {"clip_limits", Obj(
                                       {
                                           {"min_video_seconds", Num(REQUIRED)},
                                           {"max_video_seconds", Num(REQUIRED)},
                                       },
                                       required_open)},
                   {"duplicates", Obj(
                                      {
                                          {"max_clips_per_asset", Int(REQUIRED)},
                                          {"seconds_per_extra_clip", Num(REQUIRED)},
                                          {"treat_identical_files_as_one", Bool(REQUIRED)},
                                      },
                                      required_open)},
               },
               required_open)},
      },
      {.required = true,
       .open = true,
       .doc = "The effective decision settings the plan was made with (contract: the parameter "
              "manifest); the validator reads the clip limits and duplicate rules."});
}

// The plan accepts schema versions 4 and 5. Its flags field has the same shape as flags_to_json
// writes (code, path, count), with code limited to the texts of code_values().
Contract plan() {
  return {
      .name = "movie plan",
      .versions = {4, 5},
      .spec = Obj({
          {"schema_version", Int(REQUIRED)},
          {"pipeline_version", Int({.doc = "The planner version that made the plan (bumped when "
                                           "its behaviour changes on purpose)."})},
          {"recipe_hash",
           Str({.max_length = 64,
                .doc = "Names the settings, questionnaire and music the plan was made with: the "
                       "same map and hash give the same plan."})},
          {"template", Str()},
          {"story_template", Str(nullable_text())},
          {"grade", Str()},
          {"destination", Str(long_text())},
          {"family_name", Str(long_text())},
          {"ending_text", Str(long_text())},
          {"protagonist", Str(nullable_text())},
          {"music",
           Obj(
               {
                   {"track", Str()},
                   {"tracks", List(Str())},
                   {"bpm", Num()},
                   {"offset_seconds", Num()},
                   {"ramp_seconds", Num()},
                   {"grid", Str({.nullable = true, .one_of = {"music", "template_tempo"}})},
               },
               {.nullable = true})},
          {"target_length_seconds", Num(REQUIRED)},
          {"estimated_length_seconds", Num(REQUIRED)},
          {"left_out", Map(Int(), {.doc = "How many scenes each gate removed, by reason."})},
          {"trip_dates", Str(nullable_text())},
          {"switched_off",
           List(Str(), {.doc = "Parameters switched off because the map lacks their signal."})},
          {"flags", List(Obj({
                             {"code", Str({.required = true, .one_of = code_values()})},
                             {"path", Str(required_text())},
                             {"count", Int(REQUIRED)},
                         }),
                         {.doc = "What the planner removed from its inputs because the contract "
                                 "does not know it."})},
          {"scoring_config", recorded_decision_settings()},
          {"render_profile", Obj({
                                 {"width", Int()},
                                 {"height", Int()},
                                 {"frame_rate", Int()},
                                 {"crf", Int()},
                                 {"preset", Str()},
                                 {"parallel_segments", Int()},
                                 {"end_card_seconds", Num()},
                                 {"credits_seconds", Num()},
                                 {"music_volume", Num()},
                                 {"photo_motion", Str({.one_of = {"ken_burns", "still"}})},
                                 {"video_codec", Str()},
                                 {"portrait_background", Str()},
                             })},
          {"draft_profile", Obj({
                                {"width", Int()},
                                {"height", Int()},
                                {"crf", Int()},
                                {"preset", Str()},
                            })},
          {"clips", List(clip(), REQUIRED)},
          {"recipe",
           Obj(
               {
                   {"layers", List(Obj({
                                  {"name", Str({.required = true, .one_of = layer_names()})},
                                  {"note", Str(long_text())},
                                  {"paths", List(Str())},
                              }))},
               },
               {.doc = "The recipe layers the settings came from, in order, with the "
                       "note of each (the auto layer says what was chosen and why)."})},
      }),
      .hint = "re-plan with the current program (main --stage decision)",
  };
}

// The answers a user gives about the film, alone or inside a recipe layer.
Fields questionnaire_fields() {
  // Returned by value and used twice, as the standalone questionnaire and as a recipe layer's
  // questionnaire object. No field is required, so an empty object satisfies both.
  return {
      {"movie_length_minutes", Num({.doc = "Target length of the movie in minutes."})},
      {"protagonist", Str({.nullable = true, .doc = "A person id (p1) or a label."})},
      {"template", Str({.doc = "A story template from templates/."})},
      {"style", Str()},
      {"destination", Str(long_text())},
      {"family_name", Str(long_text())},
  };
}

// The recipe accepts only version 1. Each layer's name must be one of RECIPE_LAYERS, and set maps
// parameter paths to values kept unexamined.
Contract recipe() {
  return {
      .name = "recipe",
      .versions = {1},
      .spec = Obj({
          {"schema_version", Int(REQUIRED)},
          {"layers",
           List(Obj({
                    {"name", Str({.required = true,
                                  .one_of = layer_names(),
                                  .doc = "Later layers override earlier ones; see recipe for what "
                                         "each layer may set."})},
                    {"note",
                     Str({.max_length = TEXT_LIMIT,
                          .doc = "Why: what was chosen, or what the user or the AI asked for."})},
                    {"profile", Str({.nullable = true,
                                     .doc = "A profile from profiles/ applied as a preset."})},
                    {"set",
                     Map(Anything(),
                         {.doc = "Dotted parameter path -> value (see docs/parameters.md)."})},
                    {"questionnaire", Obj(questionnaire_fields())},
                }),
                REQUIRED)},
      }),
      .hint =
          "write the recipe as {\"schema_version\": 1, \"layers\": [...]}; recipe show prints "
          "the current one",
  };
}

// Empty versions means the questionnaire carries no version field, as Contract declares.
Contract questionnaire() {
  return {
      .name = "questionnaire",
      .versions = {},
      .spec = Obj(questionnaire_fields()),
      .hint = "see docs/contracts.md for the questionnaire fields",
  };
}

// What the map builder reads from an entry; the rest (frame fields, sound rows) is kept
// unexamined for the readers that know it.
Contract analysis_cache_entry() {
  // Builds a fresh open frame declaration on each call: only t is checked, and every other field
  // of a frame is kept as it is.
  const auto timed = [] { return Obj({{"t", Num(REQUIRED)}}, {.open = true}); };
  // Shared by problem and warning: a text that may be null, up to TEXT_LIMIT characters.
  const TextOptions problem{.nullable = true, .max_length = TEXT_LIMIT};
  // One run of the tail: start and end are required numbers, and drop must be present but may be
  // any value.
  const FieldRules run =
      Obj({{"start", Num(REQUIRED)}, {"end", Num(REQUIRED)}, {"drop", Anything(REQUIRED)}},
          {.open = true});
  // The entry itself is open, so fields it does not declare are kept unflagged; ranges and frames
  // are the only required fields, while audio and tail may be null.
  return {
      .name = "analysis cache entry",
      .versions = {},
      .spec = Obj(
          {
              {"ranges", List(List(Num()), REQUIRED)},
              {"frames", List(timed(), REQUIRED)},
              {"problem", Str(problem)},
              {"warning", Str(problem)},
              // Sound rows: [time, one score per sound column].
              {"audio", List(List(Num(), REQUIRED), NULLABLE)},
              {"tail", Obj({{"runs", List(run, REQUIRED)}}, {.nullable = true, .open = true})},
          },
          {.open = true}),
      .hint = "the video is analysed again",
  };
}

}  // namespace

// Each global is built by its own function call, so every contract holds its own FieldRules trees;
// within this file they are initialized top to bottom.
const Contract MEMORY_MAP = memory_map();
const Contract PLAN = plan();
const Contract RECIPE = recipe();
const Contract QUESTIONNAIRE = questionnaire();
const Contract ANALYSIS_CACHE_ENTRY = analysis_cache_entry();

// sanitize runs first and its cleaned copy is discarded; it is called only so that a refused entry
// throws ContractError before the range check. The loop then reads the original entry, not the
// cleaned copy.
void check_cache_entry(const Json& entry) {
  ANALYSIS_CACHE_ENTRY.sanitize(entry);
  // Position of the current range, reported in the message so the failing item can be found.
  std::size_t index = 0;
  for (const Json& range : entry["ranges"]) {
    // The size test comes first, so range[0] and range[1] are only read from a two-element range.
    // For example, [0, 0] and [2.5, 7] pass; [-1, 2] fails on the negative start, [3, 1.5] fails
    // because end is below start, and [1, 2, 3] fails on its size. An empty ranges list raises
    // nothing.
    if (range.size() != 2 || range[0].get<double>() < 0.0 ||
        range[1].get<double>() < range[0].get<double>()) {
      // The shape error is reported as WRONG_TYPE at the generic path "ranges[]", with the item
      // index in the message and the contract's hint. A bad third range thus reads as the
      // wrong_type code at ranges[], ending in "(item 2)" followed by "(the video is analysed
      // again)".
      throw ContractError(
          Code::WRONG_TYPE, "ranges[]",
          "must be [start, end] with 0 <= start <= end (item " + std::to_string(index) + ")",
          ANALYSIS_CACHE_ENTRY.hint);
    }
    // The index only advances after an item passes, so when the check fails it equals the failing
    // item's position.
    ++index;
  }
}

}  // namespace cinevola::contracts
