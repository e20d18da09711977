#include "planner/validator.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "planner/document_fields.hpp"
#include "planner/scoring.hpp"

namespace cinevola::validator {
namespace {

constexpr std::array<std::string_view, ALL_CODES.size()> CODE_VALUES = {
    "no_clips",        "clip_no_length",       "scene_used_twice",      "photo_shown_twice",
    "unknown_asset",   "window_outside_scene", "window_outside_source", "length_limit",
    "source_overused", "length_mismatch",      "movie_too_long",        "gain_range",
    "fade_range",      "fade_mismatch",        "movie_not_faded",       "off_beat",
    "finale_not_last", "chapter_order",
};

// The error lists this many violations; the rest are shown as " ...".
constexpr std::size_t LISTED_VIOLATIONS = 5;

// A number of the plan or the configuration, written as it is stored.
std::string stored(const Json& number) {
  return to_json_text(number, JSON_ONE_LINE);
}

// The rules the plan carries with it: the limits it was made with, not today's configuration.
struct PlanRules {
  Json min_video_seconds;
  Json max_video_seconds;
  long long max_clips_per_asset = 1;
  double seconds_per_extra_clip = 0.0;
  bool treat_identical_files_as_one = false;
};

PlanRules plan_rules(const Json& plan) {
  const Json& decision = plan.at("scoring_config").at("decision");
  const Json& limits = decision.at("clip_limits");
  const Json& duplicates = decision.at("duplicates");
  return {limits.at("min_video_seconds"), limits.at("max_video_seconds"),
          duplicates.at("max_clips_per_asset").get<long long>(),
          duplicates.at("seconds_per_extra_clip").get<double>(),
          duplicates.at("treat_identical_files_as_one").get<bool>()};
}

bool is_dump(const Json& clip) {
  return clip.at("scene_id").get<std::string>().starts_with("dump-");
}

std::unordered_map<std::string, const Json*> by_id(const Json& items) {
  std::unordered_map<std::string, const Json*> found;
  if (!items.is_array()) return found;
  for (const Json& item : items) found.emplace(item.at("id").get<std::string>(), &item);
  return found;
}

template <typename Item>
bool all_distinct(const std::vector<Item>& items) {
  std::set<Item> seen(items.begin(), items.end());
  return seen.size() == items.size();
}

long long allowed_clips(const Json& clip, const Json& asset, const PlanRules& rules) {
  if (clip.at("media_type") != "video") return 1;
  if (rules.seconds_per_extra_clip <= 0.0) return rules.max_clips_per_asset;
  const double extra =
      std::floor(number_or(asset, "duration_seconds", 0.0) / rules.seconds_per_extra_clip);
  return static_cast<long long>(
      std::min(static_cast<double>(rules.max_clips_per_asset), 1.0 + extra));
}

class Checker {
 public:
  Checker(const Json& plan, const Json& memory_map)
      : clips_(plan.at("clips")),
        rules_(plan_rules(plan)),
        assets_(by_id(memory_map.at("assets"))),
        scenes_(by_id(memory_map.at("scenes"))) {}

  std::vector<Violation> run(const Json& plan, const BeatGrid* grid,
                             const std::vector<std::string>* chapters) {
    if (clips_.empty()) return {{Code::NO_CLIPS, std::nullopt, "the plan has no clips"}};
    check_scene_reuse();
    for (std::size_t index = 0; index < clips_.size(); ++index) check_clip(index);
    check_totals(plan);
    check_fades();
    check_finale();
    if (chapters != nullptr) check_chapters(*chapters);
    if (grid != nullptr) check_beats(*grid);
    return std::move(violations_);
  }

 private:
  void add(Code code, std::string detail) {
    violations_.push_back({code, std::nullopt, std::move(detail)});
  }
  void add(Code code, std::size_t index, std::string detail) {
    violations_.push_back({code, static_cast<int>(index + 1), std::move(detail)});
  }

  void check_scene_reuse() {
    std::vector<std::string> real_scenes;
    std::set<std::string> single_scenes;  // real clips that are not photo groups
    std::vector<std::string> member_scenes;
    for (const Json& clip : clips_) {
      if (!is_dump(clip)) {
        const std::string scene = clip.at("scene_id").get<std::string>();
        real_scenes.push_back(scene);
        if (clip.at("media_type") != "photo_group") single_scenes.insert(scene);
      }
      for (const Json& member : field_or_null(clip, "members")) {
        member_scenes.push_back(member.at("scene_id").get<std::string>());
      }
    }
    if (!all_distinct(real_scenes)) {
      add(Code::SCENE_USED_TWICE, "a scene is used by more than one clip");
    }
    const bool member_alone_too =
        std::any_of(member_scenes.begin(), member_scenes.end(),
                    [&](const std::string& scene) { return single_scenes.contains(scene); });
    if (!all_distinct(member_scenes) || member_alone_too) {
      add(Code::PHOTO_SHOWN_TWICE, "a photo is shown as a group member and elsewhere");
    }
  }

  void check_clip(std::size_t index) {
    const Json& clip = clips_[index];
    const std::string asset_id = clip.at("asset_id").get<std::string>();
    const std::string source = clip.at("source").get<std::string>();
    const auto asset_found = assets_.find(asset_id);
    if (asset_found == assets_.end() || text_or(*asset_found->second, "relative_path") != source) {
      add(Code::UNKNOWN_ASSET, index,
          asset_id + " / " + source + " is not an asset of the memory map");
      return;
    }
    const Json& asset = *asset_found->second;
    const Json& duration_field = clip.at("duration_seconds");
    const double duration = duration_field.get<double>();
    if (duration <= 0.0) add(Code::CLIP_NO_LENGTH, index, "the clip has no length");

    for (const char* gain : {"original_gain", "music_gain"}) {
      const double value = clip.at(gain).get<double>();
      if (value < 0.0 || value > 1.0) {
        add(Code::GAIN_RANGE, index,
            std::string(gain) + " " + stored(clip.at(gain)) + " is outside 0 to 1");
      }
    }
    for (const char* fade : {"fade_in", "fade_out"}) {
      const double value = clip.at(fade).get<double>();
      if (value < 0.0 || value > duration + EPSILON) {
        add(Code::FADE_RANGE, index,
            std::string(fade) + " " + stored(clip.at(fade)) + " is outside the clip");
      }
    }

    if (clip.at("media_type") == "video") check_video_window(index, asset, duration_field);
    count_source(index, asset);
  }

  void check_video_window(std::size_t index, const Json& asset, const Json& duration_field) {
    const Json& clip = clips_[index];
    const double duration = duration_field.get<double>();
    const double start = clip.at("start_seconds").get<double>();
    const double end = start + duration;

    const auto scene_found = scenes_.find(clip.at("scene_id").get<std::string>());
    const bool scene_missing = scene_found == scenes_.end();
    const double scene_start =
        scene_missing ? 0.0 : number_or(*scene_found->second, "start_seconds", 0.0);
    const double scene_length =
        scene_missing ? 0.0 : number_or(*scene_found->second, "duration_seconds", 0.0);
    if (scene_missing || start < scene_start - EPSILON ||
        end > scene_start + scene_length + EPSILON) {
      add(Code::WINDOW_OUTSIDE_SCENE, index, "the clip window is not inside its scene");
    }

    const double source_length = number_or(asset, "duration_seconds", 0.0);
    if (source_length != 0.0 && end > source_length + EPSILON) {
      add(Code::WINDOW_OUTSIDE_SOURCE, index,
          "the clip ends at " + format_fixed(end, 2) + " s but the source is " +
              format_fixed(source_length, 2) + " s long");
    }

    if (duration < rules_.min_video_seconds.get<double>() - EPSILON ||
        duration > rules_.max_video_seconds.get<double>() + EPSILON) {
      add(Code::LENGTH_LIMIT, index,
          stored(duration_field) + " s is outside " + stored(rules_.min_video_seconds) + " to " +
              stored(rules_.max_video_seconds) + " s");
    }
  }

  void count_source(std::size_t index, const Json& asset) {
    const Json& clip = clips_[index];
    if (is_dump(clip)) return;
    const long long allowed = allowed_clips(clip, asset, rules_);
    const long long count =
        ++clips_per_source_[source_key(asset, rules_.treat_identical_files_as_one)];
    if (count == allowed + 1) {
      add(Code::SOURCE_OVERUSED, index,
          clip.at("source").get<std::string>() + " gives more than the " + std::to_string(allowed) +
              " clip(s) it is allowed");
    }
  }

  void check_totals(const Json& plan) {
    double total = 0.0;
    for (const Json& clip : clips_) total += clip.at("duration_seconds").get<double>();
    const Json& estimated = plan.at("estimated_length_seconds");
    const double tolerance = 0.005 * static_cast<double>(clips_.size()) + 0.01;
    if (std::abs(total - estimated.get<double>()) > tolerance) {
      add(Code::LENGTH_MISMATCH, "the clips add up to " + format_fixed(total, 2) +
                                     " s but the plan says " + stored(estimated) + " s");
    }
    const Json& target = plan.at("target_length_seconds");
    if (total > target.get<double>() * MAX_OVERRUN + MAX_OVERRUN_SECONDS) {
      add(Code::MOVIE_TOO_LONG,
          format_fixed(total, 0) + " s is far over the " + stored(target) + " s target");
    }
  }

  void check_fades() {
    for (std::size_t index = 1; index < clips_.size(); ++index) {
      if (clips_[index].at("fade_in").get<double>() !=
          clips_[index - 1].at("fade_out").get<double>()) {
        add(Code::FADE_MISMATCH, index, "the fade in does not match the previous clip's fade out");
      }
    }
    if (clips_.front().at("transition_in") != "fade" ||
        clips_.back().at("fade_out").get<double>() <= 0.0) {
      add(Code::MOVIE_NOT_FADED, "the movie does not open and close with a fade");
    }
  }

  void check_finale() {
    std::vector<std::size_t> finales;
    for (std::size_t index = 0; index < clips_.size(); ++index) {
      if (text_or(clips_[index], "role") == "finale") finales.push_back(index);
    }
    if (!finales.empty() && (finales.size() != 1 || finales.front() != clips_.size() - 1)) {
      add(Code::FINALE_NOT_LAST, finales.front(), "the finale is not the one and last clip");
    }
  }

  void check_chapters(const std::vector<std::string>& chapters) {
    std::size_t previous = 0;
    for (std::size_t index = 0; index < clips_.size(); ++index) {
      const std::string chapter = clips_[index].at("chapter").get<std::string>();
      const auto found = std::find(chapters.begin(), chapters.end(), chapter);
      const auto position = static_cast<std::size_t>(found - chapters.begin());
      if (found == chapters.end() || position < previous) {
        add(Code::CHAPTER_ORDER, index, "chapter '" + chapter + "' is out of the template's order");
        return;
      }
      previous = position;
    }
  }

  void check_beats(const BeatGrid& grid) {
    const bool all_have_beats = std::all_of(clips_.begin(), clips_.end(), [](const Json& clip) {
      return clip.contains("beats") && clip.at("beats").is_number();
    });
    if (!all_have_beats) return;
    std::size_t cursor = 0;
    for (std::size_t index = 0; index < clips_.size(); ++index) {
      const Json& clip = clips_[index];
      const auto beats = clip.at("beats").get<std::size_t>();
      const double expected = grid.time(cursor + beats) - grid.time(cursor);
      if (std::abs(expected - clip.at("duration_seconds").get<double>()) > EPSILON) {
        add(Code::OFF_BEAT, index,
            "the clip lasts " + stored(clip.at("duration_seconds")) + " s but " +
                std::to_string(beats) + " beats here last " + format_fixed(expected, 3) + " s");
      }
      cursor += beats;
    }
  }

  const Json& clips_;
  PlanRules rules_;
  std::unordered_map<std::string, const Json*> assets_;
  std::unordered_map<std::string, const Json*> scenes_;
  std::map<SourceKey, long long> clips_per_source_;
  std::vector<Violation> violations_;
};

std::string invalid_message(const std::vector<Violation>& violations) {
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < violations.size() && i < LISTED_VIOLATIONS; ++i) {
    listed.push_back(violations[i].text());
  }
  std::string message = "The movie plan breaks " + std::to_string(violations.size()) +
                        " rule(s): " + join(listed, "; ");
  if (violations.size() > LISTED_VIOLATIONS) message += " ...";
  return message;
}

}  // namespace

std::string_view code_value(Code code) {
  return CODE_VALUES[static_cast<std::size_t>(code)];
}

std::string Violation::text() const {
  std::string text(code_value(code));
  if (clip) text += " (clip " + std::to_string(*clip) + ")";
  return text + ": " + detail;
}

Json Violation::record() const {
  return {{"code", code_value(code)}, {"clip", clip ? Json(*clip) : Json()}, {"detail", detail}};
}

PlanInvalid::PlanInvalid(std::vector<Violation> violations)
    : InvalidValue(invalid_message(violations)), violations_(std::move(violations)) {}

std::vector<Violation> validate_plan(const Json& plan, const Json& memory_map, const BeatGrid* grid,
                                     const std::vector<std::string>* chapters) {
  return Checker(plan, memory_map).run(plan, grid, chapters);
}

}  // namespace cinevola::validator
