/*
 * Decides which map scenes may reach the film by running them through a fixed chain of filters,
 * then stores the survivors and their derived data in the plan context. apply_gates drives the
 * chain in order: scenes with a known asset and enough length, then scenes no earlier movie used,
 * then scenes that are neither off the trip dates, off topic nor single-object photos. After that,
 * photos that repeat a kept video are dropped, videos are cut at their first blank run, and fully
 * gated scenes are set aside when anything else remains. Each filter counts what it drops in one
 * shared Tally, whose nonzero counts go to left_out in a fixed reason order. Too little footage or
 * an unknown protagonist raises EngineFailure with PLAN_FAILED, and a vocabulary lacking a gate's
 * concept raises it with UNEXPECTED.
 */
#include "planner/gates.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <tuple>

#include "base/failure.hpp"
#include "base/json_paths.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "planner/beauty_aggregation.hpp"
#include "planner/place_grouping.hpp"

namespace cinevola {
namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

// These reason strings serve both as Tally keys and as the texts written to left_out.
const char* const USED_BEFORE = "already used by earlier movies";
const char* const OUTSIDE_TRIP = "outside the trip dates";
const char* const OFF_TOPIC = "off-topic footage";
const char* const SINGLE_OBJECT = "single-object photos";
const char* const REPEATING_VIDEO = "photos repeating a video";
const char* const DEAD_FOOTAGE = "dead footage (blank frames)";
const char* const GATED_FOOTAGE = "dark, blurry or blown-out footage";

// Raises the UNEXPECTED code, which check_vocabulary uses when the map and the settings disagree.
[[noreturn]] void fail(const std::string& message) {
  throw EngineFailure(FailureCode::UNEXPECTED, message);
}

// The footage cannot fill a film; the message tells what to add.
[[noreturn]] void too_little_footage(const std::string& message) {
  throw EngineFailure(FailureCode::PLAN_FAILED, message);
}

// foldCase changes the string in place, so it works on a copy and leaves the caller's text intact.
icu::UnicodeString folded(const icu::UnicodeString& text) {
  icu::UnicodeString copy = text;
  return copy.foldCase();
}

// The scene's highest score for any of `names` reaches `threshold`.
bool any_concept_reaches(const SceneSignals& signals, const std::vector<std::string>& names,
                         double threshold) {
  // An empty names list never reaches the threshold, so the gate it feeds lets the scene through.
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return signals.concept_score(name) >= threshold;
  });
}

// The scene as the dead-footage rule leaves it: none when too little comes before its first
// blank run, else the scene cut to end there (or a moment after, for a payoff).
std::optional<GatedScene> cut_at_blank_run(const MapScene& scene,
                                           const DecisionSettings& settings) {
  // Scenes with no blank-run data, or with an empty list, pass whole and with no payoff.
  if (!scene.blank_runs || scene.blank_runs->empty()) return GatedScene{scene, false};
  const std::vector<BlankRun>& runs = *scene.blank_runs;
  const BlankRun* first = &runs.front();
  // The list is not assumed to be sorted: the earliest start is searched for rather than taken
  // from the front.
  for (const BlankRun& run : runs) {
    if (run.start < first->start) first = &run;
  }
  // A payoff needs both a drop on that run and the finale setting; the cut then reaches
  // hold_seconds past the run's start.
  const bool payoff = first->drop == true && settings.finale.enabled;
  const double scene_start = scene.start_seconds;
  const double scene_end = scene_start + scene.duration_seconds.value_or(0.0);
  // Run starts are compared with start_seconds, so they lie on the asset's own timeline, and the
  // end never passes the scene's end. Example: start 10, duration 8 and a first run at 14 with a
  // payoff hold of 1.5 give a usable end of 15.5 and a span of 5.5; without the payoff the span is
  // 4.
  const double usable_end =
      std::min(first->start + (payoff ? settings.finale.hold_seconds : 0.0), scene_end);
  const double span = usable_end - scene_start;
  // A scene with no duration ends where it starts, so its span is at most zero and falls below any
  // positive minimum.
  if (span < settings.clip_limits.min_video_seconds) return std::nullopt;
  GatedScene cut{scene, payoff};
  // Only the duration changes, rounded to three decimals; the start stays where it was.
  cut.duration_seconds = Number(round_to(span, 3));
  return cut;
}

// The concepts the map's settings let the analysis find: none when it does not say.
const Json* concept_vocabulary(const MemoryMap& memory_map) {
  // A vocabulary that is missing or is not an array reads as unknown, and check_vocabulary then
  // checks nothing.
  const Json* vocabulary = find_path(memory_map.scoring_config, "mapper.concepts.vocabulary");
  return vocabulary != nullptr && vocabulary->is_array() ? vocabulary : nullptr;
}

void check_vocabulary(const MemoryMap& memory_map, const DecisionSettings& settings) {
  const Json* vocabulary = concept_vocabulary(memory_map);
  if (vocabulary == nullptr) return;
  std::vector<std::string> gate_concepts;
  // Off-topic concepts are checked only while that gate is on; object concepts are always checked.
  if (settings.off_topic.enabled) gate_concepts = settings.off_topic.concepts;
  gate_concepts.insert(gate_concepts.end(), settings.photos.object_concepts.begin(),
                       settings.photos.object_concepts.end());
  // A set, so each missing name appears once and in sorted order in the message.
  std::set<std::string> missing;
  for (const std::string& name : gate_concepts) {
    if (std::find(vocabulary->begin(), vocabulary->end(), name) == vocabulary->end()) {
      missing.insert(name);
    }
  }
  if (missing.empty()) return;
  fail("The memory map's concept vocabulary lacks " + join({missing.begin(), missing.end()}, ", ") +
       "; re-map so off_topic and object_concepts can act on them, or switch them off.");
}

class Tally {
 public:
  // Keyed by std::string, so counts gather by the reason's text, not by pointer.
  void count(const char* reason) { ++counts_[reason]; }
  // Appends (reason, count) in the order of `reasons` and skips reasons that never fired, so
  // left_out lists only rules that removed something.
  void record(const std::vector<const char*>& reasons, LeftOut& left_out) const {
    for (const char* reason : reasons) {
      const auto found = counts_.find(reason);
      if (found != counts_.end() && found->second > 0) left_out.emplace_back(reason, found->second);
    }
  }

 private:
  std::map<std::string, long long> counts_;
};

// Scenes whose every sampled frame was gated fill a film only when nothing else can: then a
// dark film is better than none.
void set_aside_gated(std::vector<GatedScene>& kept, Tally& tally) {
  // If every kept scene is fully gated, all of them stay, so this rule never empties the film by
  // itself.
  const bool usable = std::any_of(kept.begin(), kept.end(),
                                  [](const GatedScene& scene) { return !all_frames_gated(scene); });
  if (!usable) return;
  // Otherwise each fully gated scene is removed and counted once under GATED_FOOTAGE.
  std::erase_if(kept, [&](const GatedScene& scene) {
    if (!all_frames_gated(scene)) return false;
    tally.count(GATED_FOOTAGE);
    return true;
  });
}

}  // namespace

bool scene_used(const MapScene& scene, const MapAsset& asset, const UsedRanges& used) {
  const auto ranges = used.find(asset.relative_path);
  // An asset with no entry, or with an empty range list, counts as unused.
  if (ranges == used.end() || ranges->second.empty()) return false;
  // Any recorded range on a non-video source marks the whole photo as used.
  if (scene.media_type != MediaType::VIDEO) return true;
  const double start = scene.start_seconds;
  const double end = start + scene.duration_seconds.value_or(0.0);
  // The comparisons are strict: an earlier range (5, 10) and a scene running from 10 to 14 only
  // touch, so the scene stays unused, while a range (5, 10.5) would overlap it.
  return std::any_of(ranges->second.begin(), ranges->second.end(),
                     [&](const auto& range) { return range.first < end && range.second > start; });
}

std::optional<std::string> resolve_protagonist(const std::string& requested,
                                               const MemoryMap& memory_map,
                                               const LocalLabels& labels_local) {
  // Leading and trailing whitespace is trimmed first; an empty or all-blank request means no
  // protagonist.
  const icu::UnicodeString request = icu::UnicodeString::fromUTF8(requested).trim();
  if (request.isEmpty()) return std::nullopt;
  std::string request_text;
  request.toUTF8String(request_text);

  // The map's labels come first, and empty labels are skipped so they cannot match.
  LocalLabels labels;
  std::vector<std::string> ids;
  if (memory_map.people) {
    for (const Person& person : *memory_map.people) {
      ids.push_back(person.id);
      const std::string label = person.label.value_or(std::string());
      if (!label.empty()) labels.emplace_back(person.id, label);
    }
  }
  // A local label replaces the map's label for the same id, or adds one for an id the map does not
  // label.
  for (const auto& [id, label] : labels_local) {
    const auto same = std::find_if(labels.begin(), labels.end(),
                                   [&](const auto& entry) { return entry.first == id; });
    if (same != labels.end()) {
      same->second = label;
    } else {
      labels.emplace_back(id, label);
    }
  }

  // Labels are tried in that merged order, and the first whose case-folded text equals the folded
  // request wins.
  const icu::UnicodeString wanted = folded(request);
  for (const auto& [id, label] : labels) {
    if (folded(icu::UnicodeString::fromUTF8(label)) == wanted) return id;
  }
  // Only then is the trimmed request matched exactly, case included, against the map's person ids.
  if (std::find(ids.begin(), ids.end(), request_text) != ids.end()) return request_text;
  // A request that matches neither a label nor an id ends planning with PLAN_FAILED and lists the
  // known ids.
  too_little_footage("Protagonist '" + request_text +
                     "' is not a known person id or label (people in the map: " +
                     (ids.empty() ? std::string("none found") : join(ids, ", ")) +
                     "); name one of them, or add a reference photo of the person "
                     "(--reference NAME=PHOTO) and map the footage again");
}

OffTrip off_trip_assets(const std::vector<MapAsset>& assets, const TripWindowSettings& settings) {
  OffTrip result;
  // With the window off, no asset is off the trip and the range stays empty.
  if (!settings.enabled) return result;

  struct Dated {
    double seconds;
    std::string id;
    std::string date;
  };
  std::vector<Dated> dated;
  for (const MapAsset& asset : assets) {
    // Times taken from file modification dates are ignored, as are times parse_time rejects, so
    // such assets are never marked off-trip.
    if (asset.capture_time_source.value_or(std::string()) == "filesystem_mtime_fallback") continue;
    if (const std::optional<CaptureTime> time =
            parse_time(asset.capture_time.value_or(std::string()))) {
      dated.push_back({time->seconds, asset.id, time->date});
    }
  }
  // With fewer than two dated assets there is nothing to split.
  if (dated.size() < 2) return result;
  // Ties on time are broken by id, so the clusters and the main cluster do not depend on the asset
  // order.
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    return std::tie(a.seconds, a.id) < std::tie(b.seconds, b.id);
  });

  // Clusters as [first, last) index ranges of the sorted list.
  std::vector<std::pair<std::size_t, std::size_t>> clusters = {{0, 1}};
  // A new cluster starts only when the gap to the previous asset is strictly more than gap_days
  // days.
  const double gap = settings.gap_days * SECONDS_PER_DAY;
  for (std::size_t i = 1; i < dated.size(); ++i) {
    if (dated[i].seconds - dated[i - 1].seconds > gap) clusters.emplace_back(i, i);
    clusters.back().second = i + 1;
  }
  // A single cluster means every dated asset is on the trip, and no range is reported.
  if (clusters.size() == 1) return result;

  const auto size = [](const auto& cluster) { return cluster.second - cluster.first; };
  std::size_t main = 0;
  for (std::size_t i = 1; i < clusters.size(); ++i) {
    // The largest cluster becomes the main one; on a tie the earlier cluster keeps the role.
    if (size(clusters[i]) > size(clusters[main])) main = i;
  }
  // Other clusters are removed only when they are no larger than max_outlier_share of all dated
  // assets. Example: 20 dated assets and a share of 0.2 give a limit of 4, so clusters of 3 and 4
  // are marked off-trip while one of 5 stays.
  const double outlier_limit = settings.max_outlier_share * static_cast<double>(dated.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (i == main || static_cast<double>(size(clusters[i])) > outlier_limit) continue;
    for (std::size_t j = clusters[i].first; j < clusters[i].second; ++j) {
      result.asset_ids.insert(dated[j].id);
    }
  }
  // These are the dates of the main cluster's earliest and latest assets, taken as written in the
  // capture text rather than from the UTC seconds.
  result.range = dated[clusters[main].first].date + " to " + dated[clusters[main].second - 1].date;
  return result;
}

namespace {

// The scenes of known assets that can make a clip at all: photos, and videos that reach the
// shortest clip.
std::vector<const MapScene*> eligible_scenes(const MemoryMap& memory_map, const AssetsById& assets,
                                             const DecisionSettings& settings) {
  std::vector<const MapScene*> eligible;
  for (const MapScene& scene : memory_map.scenes) {
    // Scenes whose asset id is not in the map's asset list are dropped without a tally.
    if (!assets.contains(scene.asset_id)) continue;
    // Photos always qualify; any other media type needs a duration of at least min_video_seconds,
    // and a missing duration counts as zero.
    if (scene.media_type == MediaType::PHOTO ||
        scene.duration_seconds.value_or(0.0) >= settings.clip_limits.min_video_seconds) {
      eligible.push_back(&scene);
    }
  }
  // This check runs before any other gate, so the message can point at the clip length.
  if (eligible.empty()) {
    too_little_footage(
        "Memory map has no scenes long enough to plan; add photos, or videos of at least " +
        format_number(settings.clip_limits.min_video_seconds) + " s, to the footage folder");
  }
  return eligible;
}

std::vector<const MapScene*> unused_scenes(const std::vector<const MapScene*>& eligible,
                                           const AssetsById& assets, const UsedRanges& used,
                                           Tally& tally) {
  std::vector<const MapScene*> unused;
  for (const MapScene* scene : eligible) {
    // assets.at cannot miss here, because eligible_scenes kept only scenes with a known asset.
    if (scene_used(*scene, assets.at(scene->asset_id), used)) {
      tally.count(USED_BEFORE);
    } else {
      unused.push_back(scene);
    }
  }
  // This fails only when earlier movies used something; an empty map of used ranges leaves every
  // eligible scene.
  if (!used.empty() && unused.empty()) {
    too_little_footage(
        "Every scene in the memory map was already used by the earlier movies; add new footage, "
        "or name fewer earlier movie plans (--previous, --avoid-used)");
  }
  return unused;
}

std::unordered_map<std::string, SceneBeauty> scene_beauties(
    const std::vector<const MapScene*>& scenes, const BeautySettings& settings) {
  std::unordered_map<std::string, SceneBeauty> beauty_by_scene;
  for (const MapScene* scene : scenes) {
    // Scenes without frame-level beauty, or whose frames give no summary, get no entry in the map.
    if (!scene->beauty || !scene->beauty->frames) continue;
    if (const std::optional<SceneBeauty> summary = scene_beauty(*scene->beauty->frames, settings)) {
      beauty_by_scene.emplace(scene->id, *summary);
    }
  }
  return beauty_by_scene;
}

// The scenes that are neither off the trip, off topic nor single objects.
std::vector<const MapScene*> on_topic_scenes(
    const std::vector<const MapScene*>& scenes, const OffTrip& off_trip,
    const std::unordered_map<std::string, SceneSignals>& signals_by_scene,
    const DecisionSettings& settings, Tally& tally) {
  std::vector<const MapScene*> on_topic;
  for (const MapScene* scene : scenes) {
    // Every scene here must have signals: apply_gates builds them for the same list it passes in,
    // and at throws for a missing id.
    const SceneSignals& signals = signals_by_scene.at(scene->id);
    // The checks run in order, and a scene is counted only under the first reason that applies.
    if (off_trip.asset_ids.contains(scene->asset_id)) {
      tally.count(OUTSIDE_TRIP);
    } else if (settings.off_topic.enabled &&
               any_concept_reaches(signals, settings.off_topic.concepts,
                                   settings.off_topic.min_score)) {
      tally.count(OFF_TOPIC);
    } else if (scene->media_type != MediaType::VIDEO &&
               any_concept_reaches(signals, settings.photos.object_concepts,
                                   settings.photos.object_score)) {
      // Reached only for non-video scenes, so videos are never removed as single objects.
      tally.count(SINGLE_OBJECT);
    } else {
      on_topic.push_back(scene);
    }
  }
  return on_topic;
}

// Photos that repeat a kept video go; videos are cut at their dead footage.
std::vector<GatedScene> live_scenes(const std::vector<const MapScene*>& scenes,
                                    const DecisionSettings& settings, Tally& tally) {
  // A photo never gives way to a video whose every frame was gated.
  std::set<std::string> kept_videos;
  // The kept videos are collected first, so a photo can be matched against a video anywhere in the
  // list, before or after it.
  for (const MapScene* scene : scenes) {
    if (scene->media_type == MediaType::VIDEO && !all_frames_gated(*scene)) {
      kept_videos.insert(scene->id);
    }
  }
  std::vector<GatedScene> kept;
  for (const MapScene* scene : scenes) {
    if (scene->media_type != MediaType::VIDEO) {
      const auto& similar = scene->similar_video_scenes;
      // A photo with no similar-video links, or with links only to videos outside the set, is
      // kept.
      const bool repeats =
          similar && std::any_of(similar->begin(), similar->end(), [&](const SimilarScene& link) {
            return kept_videos.contains(link.scene_id);
          });
      if (repeats) {
        tally.count(REPEATING_VIDEO);
      } else {
        // Photos never carry a payoff.
        kept.push_back({*scene, false});
      }
      continue;
    }
    // Videos pass through the blank-run cut, which may shorten them or drop them as dead footage.
    if (std::optional<GatedScene> cut = cut_at_blank_run(*scene, settings)) {
      kept.push_back(std::move(*cut));
    } else {
      tally.count(DEAD_FOOTAGE);
    }
  }
  return kept;
}

}  // namespace

void apply_gates(PlanContext& ctx) {
  const DecisionSettings& settings = ctx.decision;
  AssetsById assets_by_id;
  // If two assets share an id, emplace keeps the first one.
  for (const MapAsset& asset : ctx.memory_map.assets) assets_by_id.emplace(asset.id, asset);

  Tally tally;
  const std::vector<const MapScene*> unused = unused_scenes(
      eligible_scenes(ctx.memory_map, assets_by_id, settings), assets_by_id, ctx.used, tally);
  // Beauty summaries are built for all unused scenes, including ones that later gates remove.
  std::unordered_map<std::string, SceneBeauty> beauty_by_scene =
      scene_beauties(unused, settings.beauty);

  // The protagonist is resolved before filtering, so an unknown one fails even when the footage
  // would otherwise pass.
  const std::optional<std::string> protagonist =
      ctx.questionnaire.protagonist.has_value()
          ? resolve_protagonist(*ctx.questionnaire.protagonist, ctx.memory_map, ctx.labels_local)
          : std::nullopt;

  std::unordered_map<std::string, SceneSignals> signals_by_scene;
  for (const MapScene* scene : unused) {
    signals_by_scene.emplace(
        scene->id, scene_signals(*scene, settings.selfie, settings.signals, settings.attention));
  }

  // Off-trip assets are judged over every asset of the map, not only over the unused scenes'
  // assets.
  const OffTrip off_trip = off_trip_assets(ctx.memory_map.assets, settings.trip_window);
  check_vocabulary(ctx.memory_map, settings);
  std::vector<GatedScene> kept = live_scenes(
      on_topic_scenes(unused, off_trip, signals_by_scene, settings, tally), settings, tally);
  // This runs last, so fully gated scenes are weighed against whatever the other gates left.
  set_aside_gated(kept, tally);

  // left_out gets the counts in this order, whatever order the rules fired in.
  tally.record({USED_BEFORE, OUTSIDE_TRIP, OFF_TOPIC, SINGLE_OBJECT, REPEATING_VIDEO, DEAD_FOOTAGE,
                GATED_FOOTAGE},
               ctx.left_out);
  // trip_dates and left_out are written before the empty check, so they stay set even when
  // planning then fails.
  if (!off_trip.range.empty()) ctx.trip_dates = off_trip.range;
  if (kept.empty()) {
    too_little_footage(
        "No scenes are left to plan after leaving out off-trip, off-topic, repeated and dead "
        "footage; add more footage of the trip");
  }
  // The context's scene data is filled only after every check has passed.
  ctx.assets = std::move(assets_by_id);
  ctx.scenes = std::move(kept);
  ctx.beauty_by_scene = std::move(beauty_by_scene);
  ctx.signals_by_scene = std::move(signals_by_scene);
  ctx.protagonist = protagonist;
}

}  // namespace cinevola
