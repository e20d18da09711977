/*
 * Checks a finished movie plan against the memory map and the rules recorded in the plan,
 * collecting every violation instead of stopping at the first. A Checker is built for one
 * validation, holding the plan's clips by reference and the map's assets and scenes indexed by id;
 * run calls the checks in a fixed order, which is also the order of the violations returned.
 * Per-clip checks share the source counter, so clips must be checked in plan order. PlanInvalid
 * turns a list of violations into an error whose message names the first few.
 */
#include "planner/validator.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "planner/scoring.hpp"

namespace cinevola::validator {
namespace {

// code_value indexes this array with the numeric value of a Code, so the strings must stay in the
// same order as the Code enumerators.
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
std::string stored(const Number& number) {
  // Written through the JSON writer so the message shows a number exactly as the plan file would
  // store it.
  return to_json_text(Json(number), JSON_ONE_LINE);
}

// On a duplicate id emplace keeps the first item. The map holds pointers into `items`, so the
// vector must outlive it; here both come from the memory map, which outlives the Checker.
template <typename Item>
std::unordered_map<std::string, const Item*> by_id(const std::vector<Item>& items) {
  std::unordered_map<std::string, const Item*> found;
  for (const Item& item : items) found.emplace(item.id, &item);
  return found;
}

// Duplicates collapse in the set, so a smaller set means a repeat; an empty list counts as
// distinct.
template <typename Item>
bool all_distinct(const std::vector<Item>& items) {
  std::set<Item> seen(items.begin(), items.end());
  return seen.size() == items.size();
}

// Photos and groups get one clip per asset. For videos, each full `seconds_per_extra_clip` of
// source adds one, capped at the maximum: a 95 s source with 30 s per extra clip and a cap of 3
// gives min(3, 1 + 3) = 3. A source without a duration gets 1.
long long allowed_clips(const PlanClip& clip, const MapAsset& asset, const RecordedRules& rules) {
  if (clip.media_type != ClipMedia::VIDEO) return 1;
  if (rules.seconds_per_extra_clip <= 0.0) return rules.max_clips_per_asset;
  const double extra =
      std::floor(asset.duration_seconds.value_or(0.0) / rules.seconds_per_extra_clip);
  return static_cast<long long>(
      std::min(static_cast<double>(rules.max_clips_per_asset), 1.0 + extra));
}

class Checker {
 public:
  // `clips_` is a reference into `plan`, so the plan must outlive the Checker.
  Checker(const MoviePlan& plan, const MemoryMap& memory_map)
      : clips_(plan.clips),
        // The rules the plan carries with it: the limits it was made with, not today's
        // configuration.
        rules_(plan.recorded_rules()),
        assets_(by_id(memory_map.assets)),
        scenes_(by_id(memory_map.scenes)) {}

  std::vector<Violation> run(const MoviePlan& plan, const BeatGrid* grid,
                             const std::vector<std::string>* chapters) {
    // An empty plan returns only this violation; the later checks read the first and last clip and
    // would fail on no clips.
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
  // Clip numbers in violations count from 1.
  void add(Code code, std::size_t index, std::string detail) {
    violations_.push_back({code, static_cast<int>(index + 1), std::move(detail)});
  }

  // Dump clips are left out of the scene reuse test, but members of every clip, dumps included,
  // are checked for repeats. A photo group's own scene id is not a single scene, so a group
  // sharing it with one of its members is not reported. Each of the two codes is added at most
  // once.
  void check_scene_reuse() {
    std::vector<std::string> real_scenes;
    std::set<std::string> single_scenes;  // real clips that are not photo groups
    std::vector<std::string> member_scenes;
    for (const PlanClip& clip : clips_) {
      if (!clip.is_dump()) {
        real_scenes.push_back(clip.scene_id);
        if (clip.media_type != ClipMedia::PHOTO_GROUP) single_scenes.insert(clip.scene_id);
      }
      if (clip.members) {
        for (const ClipMember& member : *clip.members) member_scenes.push_back(member.scene_id);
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
    const PlanClip& clip = clips_[index];
    const auto asset_found = assets_.find(clip.asset_id);
    // The asset must match both by id and by relative path; on a mismatch the clip gets no further
    // checks and is not counted against its source.
    if (asset_found == assets_.end() || asset_found->second->relative_path != clip.source) {
      add(Code::UNKNOWN_ASSET, index,
          clip.asset_id + " / " + clip.source + " is not an asset of the memory map");
      return;
    }
    const MapAsset& asset = *asset_found->second;
    if (clip.duration_seconds <= 0.0) add(Code::CLIP_NO_LENGTH, index, "the clip has no length");

    for (const auto& [name, gain] : {std::pair{"original_gain", clip.original_gain},
                                     std::pair{"music_gain", clip.music_gain}}) {
      if (gain < 0.0 || gain > 1.0) {
        add(Code::GAIN_RANGE, index, std::string(name) + " " + stored(gain) + " is outside 0 to 1");
      }
    }
    for (const auto& [name, fade] :
         {std::pair{"fade_in", clip.fade_in}, std::pair{"fade_out", clip.fade_out}}) {
      // A fade may be as long as the clip itself, with EPSILON of slack.
      if (fade < 0.0 || fade > clip.duration_seconds + EPSILON) {
        add(Code::FADE_RANGE, index,
            std::string(name) + " " + stored(fade) + " is outside the clip");
      }
    }

    if (clip.media_type == ClipMedia::VIDEO) check_video_window(index, asset);
    count_source(index, asset);
  }

  void check_video_window(std::size_t index, const MapAsset& asset) {
    const PlanClip& clip = clips_[index];
    const double duration = clip.duration_seconds;
    const double start = clip.start_seconds;
    const double end = start + duration;

    const auto scene_found = scenes_.find(clip.scene_id);
    const bool scene_missing = scene_found == scenes_.end();
    // A scene absent from the map is treated as zero length at zero, and the window is reported as
    // outside it.
    const double scene_start = scene_missing ? 0.0 : scene_found->second->start_seconds.value();
    const double scene_length =
        scene_missing ? 0.0 : scene_found->second->duration_seconds.value_or(0.0).value();
    if (scene_missing || start < scene_start - EPSILON ||
        end > scene_start + scene_length + EPSILON) {
      add(Code::WINDOW_OUTSIDE_SCENE, index, "the clip window is not inside its scene");
    }

    const double source_length = asset.duration_seconds.value_or(0.0);
    // A source length of zero means it is unknown, and the source bound is not checked.
    if (source_length != 0.0 && end > source_length + EPSILON) {
      add(Code::WINDOW_OUTSIDE_SOURCE, index,
          "the clip ends at " + format_fixed(end, 2) + " s but the source is " +
              format_fixed(source_length, 2) + " s long");
    }

    if (duration < rules_.min_video_seconds - EPSILON ||
        duration > rules_.max_video_seconds + EPSILON) {
      add(Code::LENGTH_LIMIT, index,
          stored(clip.duration_seconds) + " s is outside " + stored(rules_.min_video_seconds) +
              " to " + stored(rules_.max_video_seconds) + " s");
    }
  }

  void count_source(std::size_t index, const MapAsset& asset) {
    const PlanClip& clip = clips_[index];
    if (clip.is_dump()) return;
    const long long allowed = allowed_clips(clip, asset, rules_);
    // Counting is per source key, so identical files may share one count when the rules say so.
    // Only the first surplus clip is reported: with 2 allowed, the third clip of a source gets the
    // violation and a fourth gets none.
    const long long count =
        ++clips_per_source_[source_key(asset, rules_.treat_identical_files_as_one)];
    if (count == allowed + 1) {
      add(Code::SOURCE_OVERUSED, index,
          clip.source + " gives more than the " + std::to_string(allowed) +
              " clip(s) it is allowed");
    }
  }

  void check_totals(const MoviePlan& plan) {
    double total = 0.0;
    for (const PlanClip& clip : clips_) total += clip.duration_seconds;
    // Allows half a hundredth of a second of rounding per clip plus a hundredth overall: 20 clips
    // may differ from the plan's estimate by up to 0.11 s.
    const double tolerance = 0.005 * static_cast<double>(clips_.size()) + 0.01;
    if (std::abs(total - plan.estimated_length_seconds) > tolerance) {
      add(Code::LENGTH_MISMATCH, "the clips add up to " + format_fixed(total, 2) +
                                     " s but the plan says " +
                                     stored(plan.estimated_length_seconds) + " s");
    }
    // The target may be overrun by a factor and a fixed number of seconds before the movie counts
    // as too long.
    if (total > plan.target_length_seconds * MAX_OVERRUN + MAX_OVERRUN_SECONDS) {
      add(Code::MOVIE_TOO_LONG, format_fixed(total, 0) + " s is far over the " +
                                    stored(plan.target_length_seconds) + " s target");
    }
  }

  void check_fades() {
    for (std::size_t index = 1; index < clips_.size(); ++index) {
      // Fades are compared exactly, and the violation names the later clip of the pair.
      if (clips_[index].fade_in.value() != clips_[index - 1].fade_out.value()) {
        add(Code::FADE_MISMATCH, index, "the fade in does not match the previous clip's fade out");
      }
    }
    // The opening is judged by the first clip's transition, the close by the last clip's fade out.
    if (clips_.front().transition_in != "fade" || clips_.back().fade_out <= 0.0) {
      add(Code::MOVIE_NOT_FADED, "the movie does not open and close with a fade");
    }
  }

  void check_finale() {
    std::vector<std::size_t> finales;
    for (std::size_t index = 0; index < clips_.size(); ++index) {
      if (clips_[index].has_role("finale")) finales.push_back(index);
    }
    // A plan without a finale passes; otherwise there must be exactly one and it must be last, and
    // the violation names the first finale found.
    if (!finales.empty() && (finales.size() != 1 || finales.front() != clips_.size() - 1)) {
      add(Code::FINALE_NOT_LAST, finales.front(), "the finale is not the one and last clip");
    }
  }

  // Chapters may repeat but must never go back in the template's order. The check stops at the
  // first fault, so it adds at most one violation: with a template of intro, middle, end and clips
  // intro, end, middle, the third clip is reported.
  void check_chapters(const std::vector<std::string>& chapters) {
    std::size_t previous = 0;
    for (std::size_t index = 0; index < clips_.size(); ++index) {
      const std::string& chapter = clips_[index].chapter;
      const auto found = std::find(chapters.begin(), chapters.end(), chapter);
      const auto position = static_cast<std::size_t>(found - chapters.begin());
      if (found == chapters.end() || position < previous) {
        add(Code::CHAPTER_ORDER, index, "chapter '" + chapter + "' is out of the template's order");
        return;
      }
      previous = position;
    }
  }

  // The check applies only when every clip carries beats; one clip without them skips it. Each
  // clip's beats start where the previous clip's ended, counted from beat 0, as the scheduler
  // places them.
  void check_beats(const BeatGrid& grid) {
    const bool all_have_beats = std::all_of(
        clips_.begin(), clips_.end(), [](const PlanClip& clip) { return clip.beats.has_value(); });
    if (!all_have_beats) return;
    std::size_t cursor = 0;
    for (std::size_t index = 0; index < clips_.size(); ++index) {
      const PlanClip& clip = clips_[index];
      const auto beats = static_cast<std::size_t>(*clip.beats);
      const double expected = grid.time(cursor + beats) - grid.time(cursor);
      if (std::abs(expected - clip.duration_seconds) > EPSILON) {
        add(Code::OFF_BEAT, index,
            "the clip lasts " + stored(clip.duration_seconds) + " s but " + std::to_string(beats) +
                " beats here last " + format_fixed(expected, 3) + " s");
      }
      cursor += beats;
    }
  }

  const std::vector<PlanClip>& clips_;
  RecordedRules rules_;
  std::unordered_map<std::string, const MapAsset*> assets_;
  std::unordered_map<std::string, const MapScene*> scenes_;
  std::map<SourceKey, long long> clips_per_source_;
  std::vector<Violation> violations_;
};

std::string invalid_message(const std::vector<Violation>& violations) {
  std::vector<std::string> listed;
  // Only the first LISTED_VIOLATIONS texts go into the message; the total count still covers all
  // of them.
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

// The base class is initialized before the member, so the message is built from `violations`
// before they are moved into the member.
PlanInvalid::PlanInvalid(std::vector<Violation> violations)
    : InvalidValue(invalid_message(violations)), violations_(std::move(violations)) {}

std::vector<Violation> validate_plan(const MoviePlan& plan, const MemoryMap& memory_map,
                                     const BeatGrid* grid,
                                     const std::vector<std::string>* chapters) {
  return Checker(plan, memory_map).run(plan, grid, chapters);
}

}  // namespace cinevola::validator
