/*
 * Converts each movie plan record to and from JSON through a to_json/from_json pair that the Json
 * library finds by name, so get<MoviePlan>() and every nested vector, optional and record pass
 * through these functions. Each from_json reads keys through a FieldReader and ends by storing
 * read.order(). Each to_json writes keys through a FieldWriter in a fixed sequence and hands that
 * stored FieldOrder to finish. read_movie_plan is the entry point for a whole document, and
 * recorded_rules reads the clip limits back out of the plan's stored scoring_config.
 */
#include "settings/movie_plan.hpp"

namespace cinevola {

// Each enumerator maps to its own text, and every case returns, so a value outside the three
// enumerators leaves json as it was.
void to_json(Json& json, const ClipMedia& media) {
  switch (media) {
    case ClipMedia::VIDEO:
      json = "video";
      return;
    case ClipMedia::PHOTO:
      json = "photo";
      return;
    case ClipMedia::PHOTO_GROUP:
      json = "photo_group";
      return;
  }
}

// Only "photo" and "photo_group" are told apart; any other text reads as VIDEO. get_ref throws
// when the value is not a string instead of converting it.
void from_json(const Json& json, ClipMedia& media) {
  const std::string& text = json.get_ref<const std::string&>();
  media = text == "photo"         ? ClipMedia::PHOTO
          : text == "photo_group" ? ClipMedia::PHOTO_GROUP
                                  : ClipMedia::VIDEO;
}

// Keys come out as scene_id, asset_id, source, and then finish receives the order this member was
// read with.
void to_json(Json& json, const ClipMember& member) {
  json = FieldWriter()
             .required("scene_id", member.scene_id)
             .required("asset_id", member.asset_id)
             .required("source", member.source)
             .finish(member.order);
}

// The braced list fills the fields in declaration order and evaluates its elements left to right,
// so order() is taken after the three reads.
void from_json(const Json& json, ClipMember& member) {
  const FieldReader read(json);
  member = {read.required<std::string>("scene_id"), read.required<std::string>("asset_id"),
            read.required<std::string>("source"), read.order()};
}

namespace {

// A dump clip names its role and members before its times; every other clip is written in the
// order the planner's stages fill it in: the selection's record, then the group's members, then
// the timing and the transitions.
Json clip_json(const PlanClip& clip) {
  FieldWriter writer;
  writer.required("scene_id", clip.scene_id)
      .required("asset_id", clip.asset_id)
      .required("source", clip.source)
      .required("media_type", clip.media_type);
  // The test looks at the role field, not at the "dump-" scene id prefix that is_dump checks, so
  // the layout follows the role alone.
  const bool dump = clip.has_role("dump");
  // The two writes of role and members depend on opposite values of dump, so each clip writes
  // these keys once: before start_seconds for a dump clip, after payoff for any other.
  if (dump) writer.optional("role", clip.role).optional("members", clip.members);
  writer.required("start_seconds", clip.start_seconds)
      .required("duration_seconds", clip.duration_seconds)
      .nullable("capture_time", clip.capture_time)
      .required("chapter", clip.chapter)
      .required("original_gain", clip.original_gain)
      .required("music_gain", clip.music_gain)
      .optional("source_quality", clip.source_quality)
      .optional("quality_score", clip.quality_score)
      .optional("quality_notes", clip.quality_notes)
      .nullable("beauty_score", clip.beauty_score)
      .nullable("best_frame_seconds", clip.best_frame_seconds)
      .optional("faces", clip.faces)
      .optional("people", clip.people)
      .optional("concepts", clip.concepts)
      .number_map("sound", clip.sound)
      .optional("wind_fraction", clip.wind_fraction)
      .nullable_number_map("attention", clip.attention)
      .nullable_number_map("why", clip.why)
      .optional("payoff", clip.payoff);
  if (!dump) writer.optional("role", clip.role).optional("members", clip.members);
  return writer.optional("beats", clip.beats)
      .required("fade_out", clip.fade_out)
      .required("transition_in", clip.transition_in)
      .required("fade_in", clip.fade_in)
      .finish(clip.order);
}

}  // namespace

// Delegates so that the clip's whole key layout lives in one function.
void to_json(Json& json, const PlanClip& clip) {
  json = clip_json(clip);
}

void from_json(const Json& json, PlanClip& clip) {
  const FieldReader read(json);
  // Designated initialisers must follow PlanClip's declaration order, which is why these reads run
  // in a different sequence from the keys clip_json writes; the key names, not their positions,
  // tie reading and writing together.
  clip = {
      .scene_id = read.required<std::string>("scene_id"),
      .asset_id = read.required<std::string>("asset_id"),
      .source = read.required<std::string>("source"),
      .media_type = read.required<ClipMedia>("media_type"),
      .start_seconds = read.required<Number>("start_seconds"),
      .duration_seconds = read.required<Number>("duration_seconds"),
      .chapter = read.required<std::string>("chapter"),
      .original_gain = read.required<Number>("original_gain"),
      .music_gain = read.required<Number>("music_gain"),
      .fade_in = read.required<Number>("fade_in"),
      .fade_out = read.required<Number>("fade_out"),
      .transition_in = read.required<std::string>("transition_in"),
      .beats = read.optional<long long>("beats"),
      .capture_time = read.nullable<std::string>("capture_time"),
      .role = read.optional<std::string>("role"),
      .payoff = read.optional<bool>("payoff"),
      .members = read.optional<std::vector<ClipMember>>("members"),
      .source_quality = read.optional<std::string>("source_quality"),
      .quality_score = read.optional<Number>("quality_score"),
      .quality_notes = read.optional<std::vector<std::string>>("quality_notes"),
      .beauty_score = read.nullable<Number>("beauty_score"),
      .best_frame_seconds = read.nullable<Number>("best_frame_seconds"),
      .faces = read.optional<long long>("faces"),
      .people = read.optional<std::vector<std::string>>("people"),
      .concepts = read.optional<std::vector<ConceptTag>>("concepts"),
      .sound = read.number_map("sound"),
      .wind_fraction = read.optional<Number>("wind_fraction"),
      .attention = read.nullable_number_map("attention"),
      .why = read.nullable_number_map("why"),
      .order = read.order(),
  };
}

// Every music field goes through optional or nullable, so none of these keys is required in the
// written object.
void to_json(Json& json, const PlanMusic& music) {
  json = FieldWriter()
             .optional("track", music.track)
             .optional("tracks", music.tracks)
             .optional("bpm", music.bpm)
             .optional("offset_seconds", music.offset_seconds)
             .optional("ramp_seconds", music.ramp_seconds)
             .nullable("grid", music.grid)
             .finish(music.order);
}

// Each read uses the same key and the same optional or nullable form as the matching to_json call,
// so a record read here writes back under the same keys.
void from_json(const Json& json, PlanMusic& music) {
  const FieldReader read(json);
  music = {
      .track = read.optional<std::string>("track"),
      .tracks = read.optional<std::vector<std::string>>("tracks"),
      .bpm = read.optional<Number>("bpm"),
      .offset_seconds = read.optional<Number>("offset_seconds"),
      .ramp_seconds = read.optional<Number>("ramp_seconds"),
      .grid = read.nullable<std::string>("grid"),
      .order = read.order(),
  };
}

void to_json(Json& json, const PlanFlag& flag) {
  json = FieldWriter()
             .required("code", flag.code)
             .required("path", flag.path)
             .required("count", flag.count)
             .finish(flag.order);
}

// The aggregate fills code, path, count and order in PlanFlag's declaration order.
void from_json(const Json& json, PlanFlag& flag) {
  const FieldReader read(json);
  flag = {read.required<std::string>("code"), read.required<std::string>("path"),
          read.required<long long>("count"), read.order()};
}

// Builds one record per contract flag, in the flags' order; reserve sizes the vector once because
// the count is known up front.
std::vector<PlanFlag> plan_flags(const std::vector<contracts::Flag>& flags) {
  std::vector<PlanFlag> recorded;
  recorded.reserve(flags.size());
  for (const contracts::Flag& flag : flags) {
    // code_value turns the flag's code into its text, and the FieldOrder stays empty because these
    // records are built here, not read from a document.
    recorded.push_back({std::string(contracts::code_value(flag.code)), flag.path, flag.count, {}});
  }
  return recorded;
}

void to_json(Json& json, const RecipeLayerSummary& layer) {
  json = FieldWriter()
             .required("name", layer.name)
             .optional("note", layer.note)
             .optional("paths", layer.paths)
             .finish(layer.order);
}

void from_json(const Json& json, RecipeLayerSummary& layer) {
  const FieldReader read(json);
  layer = {read.required<std::string>("name"), read.optional<std::string>("note"),
           read.optional<std::vector<std::string>>("paths"), read.order()};
}

// A recipe summary carries only its optional layer list and its order.
void to_json(Json& json, const RecipeSummary& recipe) {
  json = FieldWriter().optional("layers", recipe.layers).finish(recipe.order);
}

void from_json(const Json& json, RecipeSummary& recipe) {
  const FieldReader read(json);
  recipe = {read.optional<std::vector<RecipeLayerSummary>>("layers"), read.order()};
}

namespace {

using Counts = std::vector<std::pair<std::string, long long>>;

// Reads left_out directly from the object instead of through FieldReader, keeping each name with
// its count in the sequence items() yields. An absent key gives nullopt, while an empty object
// gives an empty list.
std::optional<Counts> counts(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  Counts pairs;
  for (const auto& [name, value] : found->items()) pairs.emplace_back(name, value.get<long long>());
  return pairs;
}

// Inverse of counts: nullopt stays absent, and a repeated name keeps its last count because each
// assignment overwrites the key.
std::optional<Json> counts_json(const std::optional<Counts>& pairs) {
  if (!pairs) return std::nullopt;
  Json object = Json::object();
  for (const auto& [name, value] : *pairs) object[name] = value;
  return object;
}

}  // namespace

// The contract requires these settings in every plan it lets through.
RecordedRules MoviePlan::recorded_rules() const {
  // at() throws when a section or key is missing, so a plan without any of these five settings
  // fails here instead of yielding zeros. Example: clip_limits {min_video_seconds: 1.5,
  // max_video_seconds: 8} with duplicates {max_clips_per_asset: 2, seconds_per_extra_clip: 20,
  // treat_identical_files_as_one: true} gives RecordedRules{1.5, 8, 2, 20, true}.
  const Json& decision = scoring_config.at("decision");
  const Json& limits = decision.at("clip_limits");
  const Json& duplicates = decision.at("duplicates");
  return {limits.at("min_video_seconds").get<Number>(),
          limits.at("max_video_seconds").get<Number>(),
          duplicates.at("max_clips_per_asset").get<long long>(),
          duplicates.at("seconds_per_extra_clip").get<Number>(),
          duplicates.at("treat_identical_files_as_one").get<bool>()};
}

// template_name is written under the key "template", left_out is turned back into an object by
// counts_json, and the three Json sections go through any().
void to_json(Json& json, const MoviePlan& plan) {
  json = FieldWriter()
             .required("schema_version", plan.schema_version)
             .optional("pipeline_version", plan.pipeline_version)
             .optional("recipe_hash", plan.recipe_hash)
             .optional("template", plan.template_name)
             .optional("destination", plan.destination)
             .optional("family_name", plan.family_name)
             .optional("ending_text", plan.ending_text)
             .nullable("protagonist", plan.protagonist)
             .nullable("story_template", plan.story_template)
             .optional("grade", plan.grade)
             .nullable("music", plan.music)
             .optional("left_out", counts_json(plan.left_out))
             .optional("switched_off", plan.switched_off)
             .optional("flags", plan.flags)
             .nullable("trip_dates", plan.trip_dates)
             .required("target_length_seconds", plan.target_length_seconds)
             .required("estimated_length_seconds", plan.estimated_length_seconds)
             .any("scoring_config", plan.scoring_config)
             .any("render_profile", plan.render_profile)
             .any("draft_profile", plan.draft_profile)
             .required("clips", plan.clips)
             .optional("recipe", plan.recipe)
             .finish(plan.order);
}

void from_json(const Json& json, MoviePlan& plan) {
  const FieldReader read(json);
  // left_out alone bypasses the reader and goes through counts on the raw object; every other
  // field reads the key that to_json writes for it.
  plan = {
      .schema_version = read.required<long long>("schema_version"),
      .pipeline_version = read.optional<long long>("pipeline_version"),
      .recipe_hash = read.optional<std::string>("recipe_hash"),
      .template_name = read.optional<std::string>("template"),
      .destination = read.optional<std::string>("destination"),
      .family_name = read.optional<std::string>("family_name"),
      .ending_text = read.optional<std::string>("ending_text"),
      .protagonist = read.nullable<std::string>("protagonist"),
      .story_template = read.nullable<std::string>("story_template"),
      .grade = read.optional<std::string>("grade"),
      .music = read.nullable<PlanMusic>("music"),
      .left_out = counts(json, "left_out"),
      .switched_off = read.optional<std::vector<std::string>>("switched_off"),
      .flags = read.optional<std::vector<PlanFlag>>("flags"),
      .trip_dates = read.nullable<std::string>("trip_dates"),
      .target_length_seconds = read.required<Number>("target_length_seconds"),
      .estimated_length_seconds = read.required<Number>("estimated_length_seconds"),
      .scoring_config = read.any("scoring_config"),
      .render_profile = read.any("render_profile"),
      .draft_profile = read.any("draft_profile"),
      .clips = read.required<std::vector<PlanClip>>("clips"),
      .recipe = read.optional<RecipeSummary>("recipe"),
      .order = read.order(),
  };
}

// Converts through the MoviePlan from_json above, using the Json library's get.
MoviePlan read_movie_plan(const Json& sanitized) {
  return sanitized.get<MoviePlan>();
}

}  // namespace cinevola
