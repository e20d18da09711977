#include "planner/decision_maker.hpp"

#include <algorithm>
#include <cmath>

#include "base/failure.hpp"
#include "base/hashing.hpp"
#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "music/beat_grid.hpp"
#include "music/slot_plan.hpp"
#include "music/story_template.hpp"
#include "planner/finish.hpp"
#include "planner/gates.hpp"
#include "planner/layers.hpp"
#include "planner/ordering.hpp"
#include "planner/selection.hpp"
#include "planner/timing.hpp"
#include "planner/validator.hpp"
#include "settings/contracts.hpp"
#include "settings/scoring_config.hpp"

namespace cinevola {
namespace {

constexpr double SHORTEST_FILM_SECONDS = 30.0;
constexpr double SECONDS_PER_TARGET_CLIP = 5.0;

Json sanitized(const contracts::Contract& contract, const Json& document,
               std::vector<contracts::Flag>& flags, const std::string& prefix = {}) {
  contracts::Sanitized result = contract.sanitize(document);
  for (contracts::Flag& flag : result.flags) {
    flag.path = prefix + flag.path;
    flags.push_back(std::move(flag));
  }
  return std::move(result.document);
}

std::vector<std::string> file_names(
    const std::optional<std::vector<std::filesystem::path>>& paths) {
  std::vector<std::string> names;
  if (paths) {
    for (const std::filesystem::path& path : *paths) names.push_back(path.filename().string());
  }
  return names;
}

// `base` with the keys of `overrides` that it names laid over it.
Json with_overrides(Json base, const Json& overrides, const std::vector<std::string>& keys) {
  if (!overrides.is_object()) return base;
  for (const std::string& key : keys) {
    if (overrides.contains(key)) base[key] = overrides[key];
  }
  return base;
}

std::string questionnaire_text(const Json& questionnaire, const char* key,
                               const std::string& fallback) {
  const Json& value = field_or_null(questionnaire, key);
  if (value.is_null()) return fallback;
  return value.is_string() ? value.get<std::string>() : to_json_text(value, JSON_ONE_LINE);
}

Json music_record(const PlanContext& ctx) {
  if (!ctx.music_paths || ctx.music_paths->empty() || !ctx.grid) return nullptr;
  const std::vector<std::string> names = file_names(ctx.music_paths);
  return {{"track", names.front()},
          {"tracks", names},
          {"bpm", ctx.grid->bpm()},
          {"offset_seconds", round_to(ctx.grid->offset(), 3)},
          {"ramp_seconds", ctx.config.at("decision").at("music").at("ramp_seconds")},
          {"grid", ctx.grid_source ? Json(*ctx.grid_source) : Json()}};
}

Json render_profile(const Json& render) {
  Json profile = Json::object();
  for (const auto& [key, value] : render.items()) {
    if (key != "draft") profile[key] = value;
  }
  profile["video_codec"] = "h264";
  profile["portrait_background"] = "blurred_duplicate";
  return profile;
}

}  // namespace

const Json& default_questionnaire() {
  static const Json questionnaire = {{"family_name", "Our Family"},
                                     {"destination", "Family Memories"},
                                     {"style", "family"},
                                     {"movie_length_minutes", 2}};
  return questionnaire;
}

const Json& default_templates() {
  static const Json templates = {{"family", CHAPTERS}};
  return templates;
}

TemplateSetup setup_template(PlanContext& ctx, const Json& templates) {
  TemplateSetup setup;
  const Json& style = field_or_null(ctx.questionnaire, "style");
  setup.style = style.is_null() ? "family"
                                : (style.is_string() ? style.get<std::string>()
                                                     : to_json_text(style, JSON_ONE_LINE));
  const auto usable = [&](const std::string& key) {
    const Json& entry = field_or_null(templates, key);
    return !entry.is_null() && !(entry.is_array() && entry.empty()) &&
           !(entry.is_string() && entry.get<std::string>().empty());
  };
  Json chapters = CHAPTERS;
  if (usable(setup.style)) {
    chapters = templates.at(setup.style);
  } else if (usable("family")) {
    chapters = templates.at("family");
  }
  if (!chapters.is_array() || chapters.empty() ||
      !std::all_of(chapters.begin(), chapters.end(),
                   [](const Json& name) { return name.is_string(); })) {
    throw EngineFailure(FailureCode::SETTINGS_INVALID,
                        "Template '" + setup.style + "' must contain a non-empty chapter list");
  }

  const double minutes = number_or(ctx.questionnaire, "movie_length_minutes", 2.0);
  setup.target_seconds = std::max(SHORTEST_FILM_SECONDS, std::floor(minutes * 60.0));
  ctx.target_clip_count = static_cast<std::size_t>(
      std::max(1.0, std::ceil(setup.target_seconds / SECONDS_PER_TARGET_CLIP)));

  setup.template_name = text_or(ctx.questionnaire, "template");
  if (setup.template_name.empty()) setup.template_name = ctx.decision.template_name;

  ctx.chapters = chapters.get<std::vector<std::string>>();
  ctx.fit_bonus = 0.0;
  Json photos_overrides;
  if (!setup.template_name.empty()) {
    Json story = load_template(setup.template_name);
    const double cover =
        setup.target_seconds * validator::MAX_OVERRUN + validator::MAX_OVERRUN_SECONDS;
    LoadedGrid loaded =
        load_beat_grid(ctx.music_paths.value_or(std::vector<std::filesystem::path>{}),
                       story.at("tempo_bpm").get<double>(), cover);
    ctx.grid_source = (!loaded.notes.empty() || !ctx.music_paths || ctx.music_paths->empty())
                          ? "template_tempo"
                          : "music";
    ctx.grid = std::move(loaded.grid);
    ctx.slot_defs = slot_plan(story, setup.target_seconds, *ctx.grid);
    ctx.target_clip_count = ctx.slot_defs->size();
    ctx.fit_bonus = number_or(story, "fit_bonus", DEFAULT_FIT_BONUS);
    photos_overrides = field_or_null(story, "photos");
    ctx.story_template = std::move(story);
  }

  Json decision = ctx.config.at("decision");
  decision["photos"] = with_overrides(decision["photos"], photos_overrides, {"share", "seconds"});
  decision["photo_groups"] =
      with_overrides(decision["photo_groups"], photos_overrides,
                     {"group_share", "group_seconds", "dump_clips", "dump_members", "max_members"});
  const DecisionSettings merged = read_decision_settings(decision);
  ctx.photos_config = merged.photos;
  ctx.photo_groups = merged.photo_groups;
  return setup;
}

std::string recipe_hash(const Json& decision_config, const Json& questionnaire,
                        const std::optional<std::vector<std::filesystem::path>>& music_paths) {
  const Json canonical = {{"decision", decision_config},
                          {"questionnaire", questionnaire},
                          {"music", file_names(music_paths)}};
  return sha256_hex(to_json_text(canonical, JSON_CANONICAL)).substr(0, 16);
}

UsedRanges used_ranges(const std::vector<std::filesystem::path>& plans) {
  UsedRanges used;
  for (const std::filesystem::path& path : plans) {
    Json plan;
    try {
      plan = contracts::PLAN.sanitize(read_json_file(path)).document;
    } catch (const contracts::ContractError& error) {
      throw contracts::ContractError(
          error.code(), error.path(),
          path.filename().string() + " cannot be used as an earlier movie: " + error.message(),
          error.hint());
    }
    for (const Json& clip : plan.at("clips")) {
      const double start = clip.at("start_seconds").get<double>();
      const double duration = clip.at("duration_seconds").get<double>();
      used[clip.at("source").get<std::string>()].emplace_back(start, start + duration);
      const Json& members = field_or_null(clip, "members");
      if (!members.is_array()) continue;
      for (std::size_t i = 1; i < members.size(); ++i) {
        used[members[i].at("source").get<std::string>()].emplace_back(0.0, duration);
      }
    }
  }
  return used;
}

LocalLabels local_labels(const std::filesystem::path& memory_map_path) {
  const std::filesystem::path path = memory_map_path.parent_path() / "people_local.json";
  LocalLabels labels;
  if (!std::filesystem::exists(path)) return labels;
  const Json people = read_json_file(path);
  const Json& found = field_or_null(people, "labels");
  if (!found.is_object()) return labels;
  for (const auto& [id, label] : found.items()) {
    if (label.is_string()) labels.emplace_back(id, label.get<std::string>());
  }
  return labels;
}

Json plan_movie(const Json& memory_map, const Json& questionnaire, const Json& templates,
                const Json& config, const UsedRanges& used, const LocalLabels& labels_local,
                const std::optional<std::vector<std::filesystem::path>>& music_paths,
                const Json& recipe) {
  std::vector<contracts::Flag> flags;
  PlanContext ctx;
  ctx.memory_map = sanitized(contracts::MEMORY_MAP, memory_map, flags);
  const bool no_answers =
      questionnaire.is_null() || (questionnaire.is_object() && questionnaire.empty());
  ctx.questionnaire =
      sanitized(contracts::QUESTIONNAIRE, no_answers ? default_questionnaire() : questionnaire,
                flags, "questionnaire.");

  const Json requested = config.is_null() ? load_config(std::nullopt, std::nullopt) : config;
  AdaptedConfig adapted = adapt_to_map(requested, ctx.memory_map);
  ctx.config = std::move(adapted.config);
  ctx.decision = read_decision_settings(ctx.config.at("decision"));
  ctx.used = used;
  ctx.labels_local = labels_local;
  ctx.music_paths = music_paths;

  apply_gates(ctx);
  const TemplateSetup setup =
      setup_template(ctx, templates.is_null() ? default_templates() : templates);

  Selection selection(ctx);
  fill_slots(selection);
  std::vector<Json> dumps = add_photo_groups(selection);
  std::vector<Json> clips = order_by_places(ctx, selection.selected);
  clips.insert(clips.end(), std::make_move_iterator(dumps.begin()),
               std::make_move_iterator(dumps.end()));
  std::stable_partition(clips.begin(), clips.end(),
                        [](const Json& clip) { return text_or(clip, "role") != "finale"; });
  clips = schedule_on_grid(ctx, std::move(clips));
  if (clips.empty()) {
    throw EngineFailure(FailureCode::PLAN_FAILED,
                        "No clip fits the beat grid and the clip length limits; lower "
                        "decision.clip_limits.min_video_seconds or use a faster tempo");
  }
  apply_transitions(ctx, clips);
  const double length = estimated_length(clips);

  Json left_out = Json::object();
  for (const auto& [reason, count] : ctx.left_out) left_out[reason] = count;
  Json plan;
  plan["schema_version"] = PLAN_SCHEMA_VERSION;
  plan["pipeline_version"] = PIPELINE_VERSION;
  plan["recipe_hash"] = recipe_hash(requested.at("decision"), ctx.questionnaire, music_paths);
  plan["template"] = setup.style;
  plan["destination"] = questionnaire_text(ctx.questionnaire, "destination", "Family Memories");
  plan["family_name"] = questionnaire_text(ctx.questionnaire, "family_name", "Our Family");
  plan["protagonist"] = ctx.protagonist ? Json(*ctx.protagonist) : Json();
  plan["story_template"] = setup.template_name.empty() ? Json() : Json(setup.template_name);
  plan["grade"] = ctx.story_template ? text_or(*ctx.story_template, "grade", "none") : "none";
  plan["music"] = music_record(ctx);
  plan["left_out"] = left_out;
  plan["switched_off"] = adapted.switched_off;
  plan["flags"] = contracts::flags_to_json(flags);
  plan["trip_dates"] = ctx.trip_dates ? Json(*ctx.trip_dates) : Json();
  plan["target_length_seconds"] = setup.target_seconds;
  plan["estimated_length_seconds"] = round_to(length, 2);
  plan["scoring_config"] = {{"schema_version", CONFIG_SCHEMA_VERSION},
                            {"decision", ctx.config.at("decision")}};
  plan["render_profile"] = render_profile(ctx.config.at("render"));
  plan["draft_profile"] = field_or_null(ctx.config.at("render"), "draft");
  plan["clips"] = clips;
  if (recipe.is_object() && !recipe.empty()) plan["recipe"] = recipe;

  std::vector<std::string> chapter_names;
  if (ctx.story_template) {
    for (const Json& chapter : ctx.story_template->at("chapters")) {
      chapter_names.push_back(chapter.at("name").get<std::string>());
    }
  }
  std::vector<validator::Violation> violations =
      validator::validate_plan(plan, ctx.memory_map, ctx.grid ? &*ctx.grid : nullptr,
                               ctx.story_template ? &chapter_names : nullptr);
  if (!violations.empty()) throw validator::PlanInvalid(std::move(violations));
  return plan;
}

std::filesystem::path create_movie_plan(
    const std::filesystem::path& memory_map_path, const std::filesystem::path& output_path,
    const Json& questionnaire, const Json& templates, const Json& config,
    const std::vector<std::filesystem::path>& previous_plans,
    const std::optional<std::vector<std::filesystem::path>>& music_paths, const Json& recipe) {
  const Json memory_map = read_json_file(memory_map_path);
  const UsedRanges used = used_ranges(previous_plans);
  const LocalLabels labels = local_labels(memory_map_path);
  const Json plan =
      plan_movie(memory_map, questionnaire, templates, config, used, labels, music_paths, recipe);
  if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path());
  write_json_file(output_path, plan, JSON_DOCUMENT);

  print_line("Movie plan: " + output_path.string() + " (" +
             std::to_string(plan.at("clips").size()) + " clips, about " +
             format_fixed(plan.at("estimated_length_seconds").get<double>(), 0) + "s)");
  if (!plan.at("left_out").empty()) {
    std::vector<std::string> parts;
    for (const auto& [reason, count] : plan.at("left_out").items()) {
      parts.push_back(std::to_string(count.get<long long>()) + " " + reason);
    }
    print_line("  Left out: " + join(parts, ", "));
  }
  return output_path;
}

}  // namespace cinevola
