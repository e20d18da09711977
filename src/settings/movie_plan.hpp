#pragma once

// The movie plan as the plan stage builds it and the render stage reads it: typed records filled
// from the document once its contract has cleaned it, and written in the document's exact form.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_io.hpp"
#include "settings/contracts.hpp"
#include "settings/document_values.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

// What the plan writes when the questionnaire leaves the film's title lines out.
inline constexpr const char* DEFAULT_FAMILY_NAME = "Our Family";
inline constexpr const char* DEFAULT_DESTINATION = "Family Memories";
// The grade of a film without a story template, and what a plan without a grade means.
inline constexpr const char* NO_GRADE = "none";
// What the render uses where the plan leaves the end card's text or the music's gain ramps out.
inline constexpr const char* DEFAULT_ENDING_TEXT = "A story worth keeping";
inline constexpr double DEFAULT_RAMP_SECONDS = 0.5;
// The level of a dump clip's own sound and of the music under it.
inline constexpr double DUMP_CLIP_GAIN = 1.0;

enum class ClipMedia { VIDEO, PHOTO, PHOTO_GROUP };

void to_json(Json& json, const ClipMedia& media);
void from_json(const Json& json, ClipMedia& media);

// A photo of a group or dump clip.
struct ClipMember {
  std::string scene_id{};
  std::string asset_id{};
  std::string source{};
  FieldOrder order{};
};

struct PlanClip {
  std::string scene_id{};  // "dump-N" for the N-th dump clip
  std::string asset_id{};
  std::string source{};
  ClipMedia media_type = ClipMedia::VIDEO;
  Number start_seconds{};
  Number duration_seconds{};
  std::string chapter{};
  Number original_gain{};
  Number music_gain{};
  Number fade_in{};
  Number fade_out{};
  std::string transition_in{};  // "fade", "cut" or "dip"
  std::optional<long long> beats{};
  Nullable<std::string> capture_time{};
  std::optional<std::string> role{};  // "finale" or "dump"
  std::optional<bool> payoff{};
  std::optional<std::vector<ClipMember>> members{};
  std::optional<std::string> source_quality{};
  std::optional<Number> quality_score{};
  std::optional<std::vector<std::string>> quality_notes{};
  Nullable<Number> beauty_score{};
  Nullable<Number> best_frame_seconds{};
  std::optional<long long> faces{};
  std::optional<std::vector<std::string>> people{};
  std::optional<std::vector<ConceptTag>> concepts{};
  std::optional<NumberMap> sound{};
  std::optional<Number> wind_fraction{};
  Nullable<NumberMap> attention{};
  Nullable<NumberMap> why{};
  FieldOrder order{};

  bool has_role(std::string_view name) const { return role && *role == name; }
  bool is_dump() const { return scene_id.starts_with("dump-"); }
};

struct PlanMusic {
  std::optional<std::string> track{};
  std::optional<std::vector<std::string>> tracks{};
  std::optional<Number> bpm{};
  std::optional<Number> offset_seconds{};
  std::optional<Number> ramp_seconds{};
  Nullable<std::string> grid{};  // "music" or "template_tempo"
  FieldOrder order{};
};

struct PlanFlag {
  std::string code{};
  std::string path{};
  long long count = 0;
  FieldOrder order{};
};

struct RecipeLayerSummary {
  std::string name{};
  std::optional<std::string> note{};
  std::optional<std::vector<std::string>> paths{};
  FieldOrder order{};
};

struct RecipeSummary {
  std::optional<std::vector<RecipeLayerSummary>> layers{};
  FieldOrder order{};
};

// The clip limits and duplicate rules a plan was made with, which its validator checks.
struct RecordedRules {
  Number min_video_seconds{};
  Number max_video_seconds{};
  long long max_clips_per_asset = 0;
  Number seconds_per_extra_clip{};
  bool treat_identical_files_as_one = false;
};

struct MoviePlan {
  long long schema_version = 0;
  std::optional<long long> pipeline_version{};
  std::optional<std::string> recipe_hash{};
  std::optional<std::string> template_name{};  // "template": the questionnaire's style
  std::optional<std::string> destination{};
  std::optional<std::string> family_name{};
  std::optional<std::string> ending_text{};
  Nullable<std::string> protagonist{};
  Nullable<std::string> story_template{};
  std::optional<std::string> grade{};
  Nullable<PlanMusic> music{};
  std::optional<std::vector<std::pair<std::string, long long>>> left_out{};
  std::optional<std::vector<std::string>> switched_off{};
  std::optional<std::vector<PlanFlag>> flags{};
  Nullable<std::string> trip_dates{};
  Number target_length_seconds{};
  Number estimated_length_seconds{};
  // {"schema_version": N, "decision": the decision section} (contract: the parameter manifest).
  Json scoring_config{};
  // The render section without its draft part, and the draft part (contract: the parameter
  // manifest); null when absent.
  Json render_profile{};
  Json draft_profile{};
  std::vector<PlanClip> clips{};
  std::optional<RecipeSummary> recipe{};
  FieldOrder order{};

  RecordedRules recorded_rules() const;
};

// The plan of a document that passed the movie plan's contract. Each record reads alone the same
// way: `json.get<PlanClip>()`.
MoviePlan read_movie_plan(const Json& sanitized);

// The flags as the plan records them.
std::vector<PlanFlag> plan_flags(const std::vector<contracts::Flag>& flags);

void to_json(Json& json, const ClipMember& member);
void from_json(const Json& json, ClipMember& member);
void to_json(Json& json, const PlanClip& clip);
void from_json(const Json& json, PlanClip& clip);
void to_json(Json& json, const PlanMusic& music);
void from_json(const Json& json, PlanMusic& music);
void to_json(Json& json, const PlanFlag& flag);
void from_json(const Json& json, PlanFlag& flag);
void to_json(Json& json, const RecipeLayerSummary& layer);
void from_json(const Json& json, RecipeLayerSummary& layer);
void to_json(Json& json, const RecipeSummary& recipe);
void from_json(const Json& json, RecipeSummary& recipe);
void to_json(Json& json, const MoviePlan& plan);
void from_json(const Json& json, MoviePlan& plan);

}  // namespace cinevola
