/*
 * Runs a whole planning pass, from the input documents to a checked movie plan, and writes that
 * plan to disk. plan_movie sanitizes the map and the questionnaire, gathering contract flags as it
 * goes, and adapts the configuration to the map. It then runs the stages in a fixed order on one
 * PlanContext: the gates fill the scenes; setup_template sets the length, chapters, story
 * template, photo settings and beat grid; film_clips selects, orders and times the clips. The
 * finished plan goes through the validator before it is returned. create_movie_plan reads the
 * files around a run, writes the plan and prints a summary.
 */
#include "planner/decision_maker.hpp"

#include <algorithm>
#include <cmath>

#include "base/failure.hpp"
#include "base/hashing.hpp"
#include "base/json_paths.hpp"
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

// The shortest film in seconds, and the seconds per clip used for the clip count before any slot
// plan exists.
constexpr double SHORTEST_FILM_SECONDS = 30.0;
constexpr double SECONDS_PER_TARGET_CLIP = 5.0;

// Appends the contract's flags to the shared list with `prefix` added, so questionnaire flags read
// "questionnaire." plus their path.
Json sanitized(const contracts::Contract& contract, const Json& document,
               std::vector<contracts::Flag>& flags, const std::string& prefix = {}) {
  contracts::Sanitized result = contract.sanitize(document);
  for (contracts::Flag& flag : result.flags) {
    flag.path = prefix + flag.path;
    flags.push_back(std::move(flag));
  }
  return std::move(result.document);
}

// Keeps only file names, so the recipe hash and the music record do not change when the music
// folder moves.
std::vector<std::string> file_names(
    const std::optional<std::vector<std::filesystem::path>>& paths) {
  std::vector<std::string> names;
  if (paths) {
    for (const std::filesystem::path& path : *paths) names.push_back(path.filename().string());
  }
  return names;
}

// `base` with the keys of `overrides` that it names laid over it.
Json with_overrides(Json base, const Json* overrides, const std::vector<std::string>& keys) {
  // Overrides that are null or not an object leave `base` as it is. Keys outside `keys` are
  // ignored, even when the template sets them.
  if (overrides == nullptr || !overrides->is_object()) return base;
  for (const std::string& key : keys) {
    if (overrides->contains(key)) base[key] = (*overrides)[key];
  }
  return base;
}

// A field of a story template (or another settings object), none when it lacks it.
const Json* field_of(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Nullable<PlanMusic> music_record(const PlanContext& ctx) {
  // No record when there is no music or no grid. The first file name is given as the track and
  // every file name is listed in `tracks`.
  if (!ctx.music_paths || ctx.music_paths->empty() || !ctx.grid) return nullptr;
  const std::vector<std::string> names = file_names(ctx.music_paths);
  return PlanMusic{
      .track = names.front(),
      .tracks = names,
      .bpm = ctx.grid->bpm(),
      .offset_seconds = round_to(ctx.grid->offset(), 3),
      .ramp_seconds = get_path(ctx.config, "decision.music.ramp_seconds").get<Number>(),
      .grid = Nullable<std::string>::or_null(ctx.grid_source),
      .order = {},
  };
}

// Copies every render setting except draft, then sets the codec and portrait background, replacing
// any configured values for those two keys.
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

Questionnaire read_questionnaire(const Json& sanitized) {
  const FieldReader read(sanitized);
  return {
      .movie_length_minutes = read.optional<double>("movie_length_minutes"),
      .protagonist = read.optional<std::string>("protagonist"),
      .template_name = read.optional<std::string>("template"),
      .style = read.optional<std::string>("style"),
      .destination = read.optional<std::string>("destination"),
      .family_name = read.optional<std::string>("family_name"),
  };
}

const Json& default_questionnaire() {
  // Built once and used when the questionnaire is null or an empty object. It still passes through
  // the questionnaire contract.
  static const Json questionnaire = {{"family_name", DEFAULT_FAMILY_NAME},
                                     {"destination", DEFAULT_DESTINATION},
                                     {"style", DEFAULT_STYLE},
                                     {"movie_length_minutes", DEFAULT_MOVIE_MINUTES}};
  return questionnaire;
}

const Json& default_templates() {
  static const Json templates = {{DEFAULT_STYLE, CHAPTERS}};
  return templates;
}

namespace {

// The chapter names of the style, else of the default style, else CHAPTERS.
std::vector<std::string> style_chapters(const std::string& style, const Json& templates) {
  // An entry counts as usable unless it is missing, null, an empty array or an empty string. Any
  // other non-list value, such as a number, is taken and then fails the check below instead of
  // falling back.
  const auto usable = [&](const std::string& key) {
    const Json* entry = field_of(templates, key.c_str());
    return entry != nullptr && !entry->is_null() && !(entry->is_array() && entry->empty()) &&
           !(entry->is_string() && entry->get<std::string>().empty());
  };
  Json chapters = CHAPTERS;
  if (usable(style)) {
    chapters = *field_of(templates, style.c_str());
  } else if (usable(DEFAULT_STYLE)) {
    chapters = *field_of(templates, DEFAULT_STYLE);
  }
  if (!chapters.is_array() || chapters.empty() ||
      !std::all_of(chapters.begin(), chapters.end(),
                   [](const Json& name) { return name.is_string(); })) {
    throw EngineFailure(FailureCode::SETTINGS_INVALID,
                        "Template '" + style + "' must contain a non-empty chapter list");
  }
  return chapters.get<std::vector<std::string>>();
}

// The photo and photo-group settings with the story template's own laid over them.
void merge_photo_settings(PlanContext& ctx) {
  // Overrides apply only when a template was loaded and has "photos"; load_template already
  // requires that field to be an object.
  const Json* overrides = ctx.story_template ? field_of(*ctx.story_template, "photos") : nullptr;
  Json decision = get_path(ctx.config, "decision");
  decision["photos"] = with_overrides(decision["photos"], overrides, {"share", "seconds"});
  decision["photo_groups"] =
      with_overrides(decision["photo_groups"], overrides,
                     {"group_share", "group_seconds", "dump_clips", "dump_members", "max_members"});
  // The merged section is read by the same reader as the configuration, so the template's values
  // get the same checks.
  const DecisionSettings merged = read_decision_settings(decision);
  ctx.photos_config = merged.photos;
  ctx.photo_groups = merged.photo_groups;
}

// What the slots' clips take besides the template's rhythm: the photos the gates kept, shown for
// the photo length in their share of the slots, and videos no shorter than the shortest clip.
SlotClips slot_clips(const PlanContext& ctx) {
  // Counts the photo scenes that passed the gates, so setup_template needs the gates to have run.
  const auto photos =
      std::count_if(ctx.scenes.begin(), ctx.scenes.end(),
                    [](const GatedScene& scene) { return scene.media_type == MediaType::PHOTO; });
  return {.photo_share = ctx.photos_config.share,
          .photo_seconds = ctx.photos_config.seconds,
          .photos = static_cast<std::size_t>(photos),
          .shortest_video = ctx.decision.clip_limits.min_video_seconds};
}

// Lays the story template's beat grid, for a film of `target_seconds`, and its slots for the
// clips' seconds on the context.
void lay_on_beats(PlanContext& ctx, double target_seconds) {
  const Json& story = *ctx.story_template;
  // The grid spans the longest film the validator accepts for this target, not just the target
  // itself.
  const double cover = target_seconds * validator::MAX_OVERRUN + validator::MAX_OVERRUN_SECONDS;
  LoadedGrid loaded = load_beat_grid(ctx.music_paths.value_or(std::vector<std::filesystem::path>{}),
                                     field_of(story, "tempo_bpm")->get<double>(), cover);
  // The source is "template_tempo" when the loader returned notes or there is no music; only a
  // clean load from music counts as "music".
  ctx.grid_source = (!loaded.notes.empty() || !ctx.music_paths || ctx.music_paths->empty())
                        ? "template_tempo"
                        : "music";
  ctx.grid = std::move(loaded.grid);
  // Slots fill only the clips' seconds, the film less the cards, while the grid spans the whole
  // film.
  ctx.slot_defs = slot_plan(story, ctx.clips_seconds, *ctx.grid, slot_clips(ctx));
  // The slot count replaces the provisional count that setup_template derived from the length.
  ctx.target_clip_count = ctx.slot_defs->size();
  const Json* fit_bonus = field_of(story, "fit_bonus");
  ctx.fit_bonus = fit_bonus != nullptr ? fit_bonus->get<double>() : DEFAULT_FIT_BONUS;
}

}  // namespace

// Order matters here: the length comes first, because lay_on_beats needs clips_seconds;
// merge_photo_settings comes before lay_on_beats, because slot_clips reads photos_config.
TemplateSetup setup_template(PlanContext& ctx, const Json& templates) {
  TemplateSetup setup;
  setup.style = ctx.questionnaire.style.value_or(DEFAULT_STYLE);
  ctx.chapters = style_chapters(setup.style, templates);

  const double minutes = ctx.questionnaire.movie_length_minutes.value_or(DEFAULT_MOVIE_MINUTES);
  // The length is whole seconds and at least 30: 2.5 minutes give 150 s, and 0.3 minutes give 18
  // s, which is raised to 30 s.
  setup.target_seconds = std::max(SHORTEST_FILM_SECONDS, std::floor(minutes * 60.0));
  ctx.clips_seconds = setup.target_seconds - ctx.card_seconds;
  // For example, 150 s / 5 gives 30 clips. This count stands only when no story template is
  // loaded.
  ctx.target_clip_count = static_cast<std::size_t>(
      std::max(1.0, std::ceil(setup.target_seconds / SECONDS_PER_TARGET_CLIP)));
  ctx.fit_bonus = 0.0;

  setup.template_name = ctx.questionnaire.template_name.value_or(std::string());
  // The questionnaire's template wins, then decision.template. An empty name means no story
  // template, so no grid or slots are laid.
  if (setup.template_name.empty()) setup.template_name = ctx.decision.template_name;
  if (!setup.template_name.empty()) ctx.story_template = load_template(setup.template_name);
  merge_photo_settings(ctx);
  if (ctx.story_template) lay_on_beats(ctx, setup.target_seconds);
  return setup;
}

std::string recipe_hash(const Json& decision_config, const Json& questionnaire,
                        const std::optional<std::vector<std::filesystem::path>>& music_paths) {
  const Json canonical = {{"decision", decision_config},
                          {"questionnaire", questionnaire},
                          {"music", file_names(music_paths)}};
  // The hash is the first 16 hex digits of a SHA-256 over canonical JSON, so equal inputs give
  // equal hashes whatever their key order.
  return sha256_hex(to_json_text(canonical, JSON_CANONICAL)).substr(0, 16);
}

UsedRanges used_ranges(const std::vector<std::filesystem::path>& plans) {
  UsedRanges used;
  for (const std::filesystem::path& path : plans) {
    MoviePlan plan;
    try {
      // A contract error is raised again with the earlier plan's file name, so the message says
      // which file failed.
      plan = read_movie_plan(contracts::PLAN.sanitize(read_json_file(path)).document);
    } catch (const contracts::ContractError& error) {
      throw contracts::ContractError(
          error.code(), error.path(),
          path.filename().string() + " cannot be used as an earlier movie: " + error.message(),
          error.hint());
    }
    // Each clip marks its start to its end on its source. Group members from the second one on
    // mark 0 to the clip's duration on their own sources.
    for (const PlanClip& clip : plan.clips) {
      const double start = clip.start_seconds;
      const double duration = clip.duration_seconds;
      used[clip.source].emplace_back(start, start + duration);
      if (!clip.members) continue;
      for (std::size_t i = 1; i < clip.members->size(); ++i) {
        used[(*clip.members)[i].source].emplace_back(0.0, duration);
      }
    }
  }
  return used;
}

LocalLabels local_labels(const std::filesystem::path& memory_map_path) {
  const std::filesystem::path path = memory_map_path.parent_path() / "people_local.json";
  LocalLabels labels;
  // A missing file, a missing or non-object "labels" field and non-string labels all give fewer
  // labels, never an error.
  if (!std::filesystem::exists(path)) return labels;
  const Json people = read_json_file(path);
  const Json* found = field_of(people, "labels");
  if (found == nullptr || !found->is_object()) return labels;
  for (const auto& [id, label] : found->items()) {
    if (label.is_string()) labels.emplace_back(id, label.get<std::string>());
  }
  return labels;
}

namespace {

// The selected clips and photo groups in place order, the dump clips after them and the finale
// last, timed on the grid with their transitions.
std::vector<PlanClip> film_clips(PlanContext& ctx) {
  Selection selection(ctx);
  fill_slots(selection);
  // Photo groups are added after the slots are filled. Their dump clips are kept apart and go
  // after the place-ordered selection.
  std::vector<PlanClip> dumps = add_photo_groups(selection);
  std::vector<PlanClip> clips = order_by_places(ctx, selection.selected);
  clips.insert(clips.end(), std::make_move_iterator(dumps.begin()),
               std::make_move_iterator(dumps.end()));
  // Moves finale clips to the end while keeping the relative order within both groups.
  std::stable_partition(clips.begin(), clips.end(),
                        [](const PlanClip& clip) { return !clip.has_role("finale"); });
  clips = schedule_on_grid(ctx, std::move(clips));
  if (clips.empty()) {
    throw EngineFailure(FailureCode::PLAN_FAILED,
                        "No clip fits the beat grid and the clip length limits; lower "
                        "decision.clip_limits.min_video_seconds or use a faster tempo");
  }
  apply_transitions(ctx, clips);
  return clips;
}

void check_plan(const MoviePlan& plan, const PlanContext& ctx) {
  const std::vector<std::string> chapters =
      ctx.story_template ? chapter_names(*ctx.story_template) : std::vector<std::string>();
  std::vector<validator::Violation> violations =
      validator::validate_plan(plan, ctx.memory_map, ctx.grid ? &*ctx.grid : nullptr,
                               ctx.story_template ? &chapters : nullptr);
  if (!violations.empty()) throw validator::PlanInvalid(std::move(violations));
}

}  // namespace

MoviePlan plan_movie(const Json& memory_map, const Json& questionnaire, const Json& templates,
                     const Json& config, const UsedRanges& used, const LocalLabels& labels_local,
                     const std::optional<std::vector<std::filesystem::path>>& music_paths,
                     const Json& recipe, double card_seconds) {
  std::vector<contracts::Flag> flags;
  PlanContext ctx;
  ctx.memory_map = read_memory_map(sanitized(contracts::MEMORY_MAP, memory_map, flags));
  // A null questionnaire or an empty object both fall back to the default answers.
  const bool no_answers =
      questionnaire.is_null() || (questionnaire.is_object() && questionnaire.empty());
  const Json answers =
      sanitized(contracts::QUESTIONNAIRE, no_answers ? default_questionnaire() : questionnaire,
                flags, "questionnaire.");
  ctx.questionnaire = read_questionnaire(answers);

  // A null config loads the default configuration.
  const Json requested = config.is_null() ? load_config(std::nullopt, std::nullopt) : config;
  AdaptedConfig adapted = adapt_to_map(requested, ctx.memory_map);
  ctx.config = std::move(adapted.config);
  ctx.decision = read_decision_settings(get_path(ctx.config, "decision"));
  ctx.used = used;
  ctx.labels_local = labels_local;
  ctx.music_paths = music_paths;
  ctx.card_seconds = card_seconds;

  // The gates must run before setup_template, because slot_clips counts the scenes they keep.
  apply_gates(ctx);
  const TemplateSetup setup =
      setup_template(ctx, templates.is_null() ? default_templates() : templates);
  std::vector<PlanClip> clips = film_clips(ctx);
  const double length = estimated_length(clips);

  MoviePlan plan;
  plan.schema_version = PLAN_SCHEMA_VERSION;
  plan.pipeline_version = PIPELINE_VERSION;
  // The hash uses the requested decision section from before adaptation, while scoring_config
  // records the adapted one.
  plan.recipe_hash = recipe_hash(get_path(requested, "decision"), answers, music_paths);
  // template_name records the style; story_template records the loaded template's name, or null.
  plan.template_name = setup.style;
  plan.destination = ctx.questionnaire.destination.value_or(DEFAULT_DESTINATION);
  plan.family_name = ctx.questionnaire.family_name.value_or(DEFAULT_FAMILY_NAME);
  plan.protagonist = Nullable<std::string>::or_null(ctx.protagonist);
  plan.story_template = setup.template_name.empty() ? Nullable<std::string>(nullptr)
                                                    : Nullable<std::string>(setup.template_name);
  const Json* grade = ctx.story_template ? field_of(*ctx.story_template, "grade") : nullptr;
  // load_template has already checked that any grade is one of GRADES; without a template the plan
  // gets NO_GRADE.
  plan.grade = grade != nullptr ? grade->get<std::string>() : std::string(NO_GRADE);
  plan.music = music_record(ctx);
  plan.left_out = ctx.left_out;
  plan.switched_off = std::move(adapted.switched_off);
  plan.flags = plan_flags(flags);
  plan.trip_dates = Nullable<std::string>::or_null(ctx.trip_dates);
  plan.target_length_seconds = setup.target_seconds;
  plan.estimated_length_seconds = round_to(length, 2);
  plan.scoring_config = {{"schema_version", CONFIG_SCHEMA_VERSION},
                         {"decision", get_path(ctx.config, "decision")}};
  plan.render_profile = render_profile(get_path(ctx.config, "render"));
  const Json* draft = find_path(ctx.config, "render.draft");
  plan.draft_profile = draft != nullptr ? *draft : Json();
  plan.clips = std::move(clips);
  // An empty recipe object leaves the plan's recipe unset.
  if (recipe.is_object() && !recipe.empty()) plan.recipe = recipe.get<RecipeSummary>();
  check_plan(plan, ctx);
  return plan;
}

std::filesystem::path create_movie_plan(
    const std::filesystem::path& memory_map_path, const std::filesystem::path& output_path,
    const Json& questionnaire, const Json& templates, const Json& config,
    const std::vector<std::filesystem::path>& previous_plans,
    const std::optional<std::vector<std::filesystem::path>>& music_paths, const Json& recipe,
    double card_seconds) {
  const Json memory_map = read_json_file(memory_map_path);
  const UsedRanges used = used_ranges(previous_plans);
  const LocalLabels labels = local_labels(memory_map_path);
  const MoviePlan plan = plan_movie(memory_map, questionnaire, templates, config, used, labels,
                                    music_paths, recipe, card_seconds);
  if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path());
  // The plan is written before the summary, so a short film still produces a plan file.
  write_json_file(output_path, Json(plan), JSON_DOCUMENT);

  print_line("Movie plan: " + output_path.string() + " (" + std::to_string(plan.clips.size()) +
             " clips, about " + format_fixed(plan.estimated_length_seconds, 0) + "s)");
  if (plan.left_out && !plan.left_out->empty()) {
    std::vector<std::string> parts;
    for (const auto& [reason, count] : *plan.left_out) {
      parts.push_back(std::to_string(count) + " " + reason);
    }
    print_line("  Left out: " + join(parts, ", "));
  }
  // Adds the cards back before comparing with the target, and only warns when the film falls below
  // target × (1 − LENGTH_TOLERANCE_SHARE).
  const double film_seconds = plan.estimated_length_seconds + card_seconds;
  if (film_seconds < plan.target_length_seconds * (1.0 - LENGTH_TOLERANCE_SHARE)) {
    print_line("Not enough usable footage for the " + format_fixed(plan.target_length_seconds, 0) +
               " s asked: the film runs " + format_fixed(film_seconds, 1) + " s, " +
               format_fixed(plan.target_length_seconds - film_seconds, 1) + " s short.");
  }
  return output_path;
}

}  // namespace cinevola
