#include "planner/gates.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <tuple>

#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "planner/beauty_aggregation.hpp"
#include "planner/place_grouping.hpp"

namespace cinevola {
namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

const char* const USED_BEFORE = "already used by earlier movies";
const char* const OUTSIDE_TRIP = "outside the trip dates";
const char* const OFF_TOPIC = "off-topic footage";
const char* const SINGLE_OBJECT = "single-object photos";
const char* const REPEATING_VIDEO = "photos repeating a video";
const char* const DEAD_FOOTAGE = "dead footage (blank frames)";
const char* const GATED_FOOTAGE = "dark, blurry or blown-out footage";

[[noreturn]] void fail(const std::string& message) {
  throw EngineFailure(FailureCode::UNEXPECTED, message);
}

// The footage cannot fill a film; the message tells what to add.
[[noreturn]] void too_little_footage(const std::string& message) {
  throw EngineFailure(FailureCode::PLAN_FAILED, message);
}

std::string scene_id(const Json& scene) {
  return text_or(scene, "id");
}

bool is_video(const Json& scene) {
  return text_or(scene, "media_type") == "video";
}

icu::UnicodeString folded(const icu::UnicodeString& text) {
  icu::UnicodeString copy = text;
  return copy.foldCase();
}

// The scene's highest score for any of `names` reaches `threshold`.
bool any_concept_reaches(const SceneSignals& signals, const std::vector<std::string>& names,
                         double threshold) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return signals.concept_score(name) >= threshold;
  });
}

// The scene as the dead-footage rule leaves it: none when too little comes before its first
// blank run, else the scene cut to end there (or a moment after, for a payoff).
std::optional<Json> cut_at_blank_run(const Json& scene, const DecisionSettings& settings) {
  const Json& runs = field_or_null(scene, "blank_runs");
  if (!runs.is_array() || runs.empty()) return scene;
  const Json* first = &runs.front();
  for (const Json& run : runs) {
    if (number_or(run, "start", 0.0) < number_or(*first, "start", 0.0)) first = &run;
  }
  const bool payoff = field_or_null(*first, "drop") == true && settings.finale.enabled;
  const double scene_start = number_or(scene, "start_seconds", 0.0);
  const double scene_end = scene_start + number_or(scene, "duration_seconds", 0.0);
  const double usable_end = std::min(
      number_or(*first, "start", 0.0) + (payoff ? settings.finale.hold_seconds : 0.0), scene_end);
  const double span = usable_end - scene_start;
  if (span < settings.clip_limits.min_video_seconds) return std::nullopt;
  Json cut = scene;
  cut["duration_seconds"] = round_to(span, 3);
  cut["payoff"] = payoff;
  return cut;
}

void check_vocabulary(const Json& memory_map, const DecisionSettings& settings) {
  const Json& vocabulary = field_or_null(
      field_or_null(field_or_null(field_or_null(memory_map, "scoring_config"), "mapper"),
                    "concepts"),
      "vocabulary");
  if (!vocabulary.is_array()) return;
  std::vector<std::string> gate_concepts;
  if (settings.off_topic.enabled) gate_concepts = settings.off_topic.concepts;
  gate_concepts.insert(gate_concepts.end(), settings.photos.object_concepts.begin(),
                       settings.photos.object_concepts.end());
  std::set<std::string> missing;
  for (const std::string& name : gate_concepts) {
    if (std::find(vocabulary.begin(), vocabulary.end(), name) == vocabulary.end()) {
      missing.insert(name);
    }
  }
  if (missing.empty()) return;
  fail("The memory map's concept vocabulary lacks " + join({missing.begin(), missing.end()}, ", ") +
       "; re-map so off_topic and object_concepts can act on them, or switch them off.");
}

class Tally {
 public:
  void count(const char* reason) { ++counts_[reason]; }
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
void set_aside_gated(std::vector<Json>& kept, Tally& tally) {
  const bool usable = std::any_of(kept.begin(), kept.end(),
                                  [](const Json& scene) { return !all_frames_gated(scene); });
  if (!usable) return;
  std::erase_if(kept, [&](const Json& scene) {
    if (!all_frames_gated(scene)) return false;
    tally.count(GATED_FOOTAGE);
    return true;
  });
}

}  // namespace

bool scene_used(const Json& scene, const Json& asset, const UsedRanges& used) {
  const auto ranges = used.find(text_or(asset, "relative_path"));
  if (ranges == used.end() || ranges->second.empty()) return false;
  if (!is_video(scene)) return true;
  const double start = number_or(scene, "start_seconds", 0.0);
  const double end = start + number_or(scene, "duration_seconds", 0.0);
  return std::any_of(ranges->second.begin(), ranges->second.end(),
                     [&](const auto& range) { return range.first < end && range.second > start; });
}

std::optional<std::string> resolve_protagonist(const std::string& requested, const Json& memory_map,
                                               const LocalLabels& labels_local) {
  const icu::UnicodeString request = icu::UnicodeString::fromUTF8(requested).trim();
  if (request.isEmpty()) return std::nullopt;
  std::string request_text;
  request.toUTF8String(request_text);

  LocalLabels labels;
  std::vector<std::string> ids;
  const Json& people = field_or_null(memory_map, "people");
  if (people.is_array()) {
    for (const Json& person : people) {
      const std::string id = text_or(person, "id");
      ids.push_back(id);
      const std::string label = text_or(person, "label");
      if (!label.empty()) labels.emplace_back(id, label);
    }
  }
  for (const auto& [id, label] : labels_local) {
    const auto same = std::find_if(labels.begin(), labels.end(),
                                   [&](const auto& entry) { return entry.first == id; });
    if (same != labels.end()) {
      same->second = label;
    } else {
      labels.emplace_back(id, label);
    }
  }

  const icu::UnicodeString wanted = folded(request);
  for (const auto& [id, label] : labels) {
    if (folded(icu::UnicodeString::fromUTF8(label)) == wanted) return id;
  }
  if (std::find(ids.begin(), ids.end(), request_text) != ids.end()) return request_text;
  too_little_footage("Protagonist '" + request_text +
                     "' is not a known person id or label (people in the map: " +
                     (ids.empty() ? std::string("none found") : join(ids, ", ")) +
                     "); name one of them, or add a reference photo of the person "
                     "(--reference NAME=PHOTO) and map the footage again");
}

OffTrip off_trip_assets(const Json& assets, const TripWindowSettings& settings) {
  OffTrip result;
  if (!settings.enabled || !assets.is_array()) return result;

  struct Dated {
    double seconds;
    std::string id;
    std::string date;
  };
  std::vector<Dated> dated;
  for (const Json& asset : assets) {
    if (text_or(asset, "capture_time_source") == "filesystem_mtime_fallback") continue;
    if (const std::optional<CaptureTime> time = parse_time(text_or(asset, "capture_time"))) {
      dated.push_back({time->seconds, text_or(asset, "id"), time->date});
    }
  }
  if (dated.size() < 2) return result;
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    return std::tie(a.seconds, a.id) < std::tie(b.seconds, b.id);
  });

  // Clusters as [first, last) index ranges of the sorted list.
  std::vector<std::pair<std::size_t, std::size_t>> clusters = {{0, 1}};
  const double gap = settings.gap_days * SECONDS_PER_DAY;
  for (std::size_t i = 1; i < dated.size(); ++i) {
    if (dated[i].seconds - dated[i - 1].seconds > gap) clusters.emplace_back(i, i);
    clusters.back().second = i + 1;
  }
  if (clusters.size() == 1) return result;

  const auto size = [](const auto& cluster) { return cluster.second - cluster.first; };
  std::size_t main = 0;
  for (std::size_t i = 1; i < clusters.size(); ++i) {
    if (size(clusters[i]) > size(clusters[main])) main = i;
  }
  const double outlier_limit = settings.max_outlier_share * static_cast<double>(dated.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (i == main || static_cast<double>(size(clusters[i])) > outlier_limit) continue;
    for (std::size_t j = clusters[i].first; j < clusters[i].second; ++j) {
      result.asset_ids.insert(dated[j].id);
    }
  }
  result.range = dated[clusters[main].first].date + " to " + dated[clusters[main].second - 1].date;
  return result;
}

void apply_gates(PlanContext& ctx) {
  const DecisionSettings& settings = ctx.decision;
  const Json& assets = field_or_null(ctx.memory_map, "assets");
  AssetsById assets_by_id;
  if (assets.is_array()) {
    for (const Json& asset : assets) assets_by_id.emplace(text_or(asset, "id"), asset);
  }

  std::vector<const Json*> eligible;
  const Json& map_scenes = field_or_null(ctx.memory_map, "scenes");
  if (map_scenes.is_array()) {
    for (const Json& scene : map_scenes) {
      if (!assets_by_id.contains(text_or(scene, "asset_id"))) continue;
      const std::string media_type = text_or(scene, "media_type");
      if (media_type == "photo" ||
          (media_type == "video" &&
           number_or(scene, "duration_seconds", 0.0) >= settings.clip_limits.min_video_seconds)) {
        eligible.push_back(&scene);
      }
    }
  }
  if (eligible.empty()) {
    too_little_footage(
        "Memory map has no scenes long enough to plan; add photos, or videos of at least " +
        format_number(settings.clip_limits.min_video_seconds) + " s, to the footage folder");
  }

  Tally tally;
  std::vector<const Json*> unused;
  for (const Json* scene : eligible) {
    if (scene_used(*scene, assets_by_id.at(text_or(*scene, "asset_id")), ctx.used)) {
      tally.count(USED_BEFORE);
    } else {
      unused.push_back(scene);
    }
  }
  if (!ctx.used.empty() && unused.empty()) {
    too_little_footage(
        "Every scene in the memory map was already used by the earlier movies; add new footage, "
        "or name fewer earlier movie plans (--previous, --avoid-used)");
  }

  std::unordered_map<std::string, SceneBeauty> beauty_by_scene;
  for (const Json* scene : unused) {
    const Json& beauty = field_or_null(*scene, "beauty");
    if (!beauty.is_object() || beauty.empty()) continue;
    if (const std::optional<SceneBeauty> summary =
            scene_beauty(field_or_null(beauty, "frames"), settings.beauty)) {
      beauty_by_scene.emplace(scene_id(*scene), *summary);
    }
  }

  const Json& requested = field_or_null(ctx.questionnaire, "protagonist");
  const std::optional<std::string> protagonist =
      requested.is_string()
          ? resolve_protagonist(requested.get<std::string>(), ctx.memory_map, ctx.labels_local)
          : std::nullopt;

  std::unordered_map<std::string, SceneSignals> signals_by_scene;
  for (const Json* scene : unused) {
    signals_by_scene.emplace(scene_id(*scene), scene_signals(*scene, settings.selfie,
                                                             settings.signals, settings.attention));
  }

  const OffTrip off_trip = off_trip_assets(assets, settings.trip_window);
  check_vocabulary(ctx.memory_map, settings);

  std::vector<const Json*> on_topic;
  for (const Json* scene : unused) {
    const SceneSignals& signals = signals_by_scene.at(scene_id(*scene));
    if (off_trip.asset_ids.contains(text_or(*scene, "asset_id"))) {
      tally.count(OUTSIDE_TRIP);
    } else if (settings.off_topic.enabled &&
               any_concept_reaches(signals, settings.off_topic.concepts,
                                   settings.off_topic.min_score)) {
      tally.count(OFF_TOPIC);
    } else if (!is_video(*scene) && any_concept_reaches(signals, settings.photos.object_concepts,
                                                        settings.photos.object_score)) {
      tally.count(SINGLE_OBJECT);
    } else {
      on_topic.push_back(scene);
    }
  }

  // A photo never gives way to a video whose every frame was gated.
  std::set<std::string> kept_videos;
  for (const Json* scene : on_topic) {
    if (is_video(*scene) && !all_frames_gated(*scene)) kept_videos.insert(scene_id(*scene));
  }
  std::vector<Json> kept;
  for (const Json* scene : on_topic) {
    if (!is_video(*scene)) {
      const Json& similar = field_or_null(*scene, "similar_video_scenes");
      const bool repeats =
          similar.is_array() && std::any_of(similar.begin(), similar.end(), [&](const Json& link) {
            return kept_videos.contains(text_or(link, "scene_id"));
          });
      if (repeats) {
        tally.count(REPEATING_VIDEO);
      } else {
        kept.push_back(*scene);
      }
      continue;
    }
    if (std::optional<Json> cut = cut_at_blank_run(*scene, settings)) {
      kept.push_back(std::move(*cut));
    } else {
      tally.count(DEAD_FOOTAGE);
    }
  }

  set_aside_gated(kept, tally);

  tally.record({USED_BEFORE, OUTSIDE_TRIP, OFF_TOPIC, SINGLE_OBJECT, REPEATING_VIDEO, DEAD_FOOTAGE,
                GATED_FOOTAGE},
               ctx.left_out);
  if (!off_trip.range.empty()) ctx.trip_dates = off_trip.range;
  if (kept.empty()) {
    too_little_footage(
        "No scenes are left to plan after leaving out off-trip, off-topic, repeated and dead "
        "footage; add more footage of the trip");
  }
  ctx.assets = std::move(assets_by_id);
  ctx.scenes = std::move(kept);
  ctx.beauty_by_scene = std::move(beauty_by_scene);
  ctx.signals_by_scene = std::move(signals_by_scene);
  ctx.protagonist = protagonist;
}

}  // namespace cinevola
