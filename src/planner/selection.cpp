/*
 * Chooses one scene per slot from the scenes sorted chronologically, builds plan clips from them,
 * then turns some single photos into photo groups and adds closing collections of photos. The
 * Selection constructor sorts and indexes the scenes, caches each scene's frame hash and colour,
 * picks the finale, computes the photo beauty cutoffs and holds back weaker portraits for the
 * collections. fill_slots walks the slots in order; each slot gathers candidates from its bucket,
 * narrows and scores them, and take() records the chosen scene, asset, source count and hash that
 * is_duplicate consults for every later choice. add_photo_groups runs after fill_slots: it
 * releases the held-back portraits, groups portraits of one place and builds the collection clips
 * from what remains.
 */
#include "planner/selection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <tuple>

#include "base/numbers.hpp"
#include "music/music_gains.hpp"
#include "music/slot_plan.hpp"
#include "planner/ordering.hpp"
#include "planner/place_grouping.hpp"

namespace cinevola {
namespace {

// A video clip is at most this long without a template, and longer scenes score no better.
constexpr double DEFAULT_CLIP_SECONDS = 6.0;
// The length a photo counts with when scores tie.
constexpr double PHOTO_TIE_LENGTH = 4.0;
// A scene's length counts at most this much before the tie cap.
constexpr double LONGEST_VIDEO_TIE = 8.0;
// Penalty for choosing a scene that is already used.
constexpr double USED_SCENE_PENALTY = 2.0;
// A scene fits its slot from this share of the slot's length.
constexpr double FIT_SHARE = 0.9;
// Seeds tried for each closing collection.
constexpr std::size_t DUMP_SEEDS = 12;

bool is_photo(const MapScene& scene) {
  return scene.media_type == MediaType::PHOTO;
}

double duration_of(const MapScene& scene) {
  return scene.duration_seconds.value_or(0.0);
}

std::optional<std::uint64_t> parse_hash(const FrameRecord& frame) {
  const std::string hash = frame.hash.value_or(std::string());
  // Accepts 1 to 16 hexadecimal characters, the most a 64-bit value can hold; longer or missing
  // hashes count as no hash.
  if (hash.empty() || hash.size() > 16) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(hash.c_str(), &end, 16);
  // The whole text must parse, so a value with trailing non-hex characters such as "12zz" gives no
  // hash.
  if (end != hash.c_str() + hash.size()) return std::nullopt;
  return value;
}

std::vector<double> color_of(const FrameRecord& frame) {
  if (!frame.color) return {};
  return {frame.color->begin(), frame.color->end()};
}

bool has_person(const SceneSignals& signals, const std::optional<std::string>& person) {
  // binary_search requires signals.people to be sorted; with no protagonist the answer is false.
  return person && std::binary_search(signals.people.begin(), signals.people.end(), *person);
}

struct Score {
  double total = 0.0;
  double length = 0.0;
  std::string scene_id;
  NumberMap why;

  // Ties on total go to the longer tie length, then to the scene id; since best_candidate replaces
  // only when best < score, the greater id wins a full tie.
  bool operator<(const Score& other) const {
    return std::tie(total, length, scene_id) < std::tie(other.total, other.length, other.scene_id);
  }
};

Score score_scene(Selection& sel, const MapScene& scene, std::size_t slot) {
  const PlanContext& ctx = sel.ctx;
  const DecisionSettings& decision = ctx.decision;
  const std::optional<SceneBeauty> beauty = sel.beauty_of(scene);
  const SceneSignals& signals = sel.signals_of(scene);
  const double technical = quality_assessment(sel.asset_of(scene)).score;
  const auto used_count = sel.source_counts.find(sel.source_key(scene));
  // Reuse costs reuse_penalty for each earlier clip of the same source, plus a fixed 2 when this
  // very scene was already taken: penalty 0.3, two earlier uses, scene already taken gives 0.6 + 2
  // = 2.6.
  const double repeat_penalty =
      decision.duplicates.reuse_penalty *
          static_cast<double>(used_count == sel.source_counts.end() ? 0 : used_count->second) +
      (sel.selected_scenes.contains(scene.id) ? USED_SCENE_PENALTY : 0.0);

  Score score;
  score.scene_id = scene.id;
  // Photos count as 4 s for ties; videos as their duration capped at 6 s, so a 10 s scene counts 6
  // and a 3 s scene counts 3.
  score.length = is_photo(scene) ? PHOTO_TIE_LENGTH
                                 : std::min(std::min(duration_of(scene), LONGEST_VIDEO_TIE),
                                            DEFAULT_CLIP_SECONDS);
  const auto why = [&](const char* reason, double value) { score.why.emplace_back(reason, value); };
  double quality = 0.0;
  double shake = 0.0;
  // In beauty-only mode a photo scores its beauty out of 100 (0 without a beauty record) plus any
  // protagonist boost; technical quality, signals, fit and shake do not apply.
  if (is_photo(scene) && ctx.photos_config.beauty_only) {
    quality = beauty ? beauty->score / 100.0 : 0.0;
    why("beauty", round_to(quality, 3));
    if (has_person(signals, ctx.protagonist)) {
      quality += ctx.photos_config.protagonist_boost;
      why("protagonist", round_to(ctx.photos_config.protagonist_boost, 3));
    }
  } else {
    quality = technical;
    if (beauty) {
      // A weighted mean of technical quality and beauty: technical 0.6, beauty 80, weights 1 and 2
      // give (0.6 + 1.6) / 3 ≈ 0.733.
      quality =
          (decision.blend.technical * technical + decision.blend.beauty * beauty->score / 100.0) /
          (decision.blend.technical + decision.blend.beauty);
    }
    why("technical", round_to(technical, 3));
    why("blended", round_to(quality, 3));
    const double signal = round_to(signal_bonus(signals, decision.signals, ctx.protagonist), 3);
    const double attention = round_to(attention_bonus(signals.attention, decision.attention), 3);
    quality += signal + attention;
    why("signals", signal);
    why("attention", attention);
    // The fit bonus needs a template slot and a scene at least 90% of the slot's length: a 4 s
    // slot needs 3.6 s or more.
    if (ctx.slot_defs && slot < ctx.slot_defs->size() &&
        duration_of(scene) >= FIT_SHARE * (*ctx.slot_defs)[slot].seconds) {
      quality += ctx.fit_bonus;
      why("fit", round_to(ctx.fit_bonus, 3));
    }
    shake = round_to(shake_penalty(signals, decision.shake), 3);
    // Shown only when it costs something, so plans of maps without shake keep their reasons.
    if (shake != 0.0) why("shake_penalty", shake);
  }
  score.total = quality - shake - repeat_penalty;
  why("repeat_penalty", round_to(repeat_penalty, 3));
  why("total", round_to(score.total, 3));
  // The log keeps the latest reasons per scene, so a scene scored for several slots shows its last
  // scoring.
  sel.score_log[score.scene_id] = score.why;
  return score;
}

std::vector<ConceptTag> top_concepts(const SceneSignals& signals) {
  NamedWeights concepts = signals.concepts;
  // Stable sort by descending weight keeps the listed order among equal weights; at most the first
  // three become tags.
  std::stable_sort(concepts.begin(), concepts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<ConceptTag> result;
  for (std::size_t i = 0; i < concepts.size() && i < 3; ++i) {
    result.push_back({concepts[i].first, concepts[i].second, {}});
  }
  return result;
}

PlanClip clip_record(Selection& sel, const GatedScene& scene, std::size_t slot, double start,
                     double duration, const MusicGains& gains, const NumberMap& why) {
  const PlanContext& ctx = sel.ctx;
  const MapAsset& asset = sel.asset_of(scene);
  const std::optional<SceneBeauty> beauty = sel.beauty_of(scene);
  const SceneSignals& signals = sel.signals_of(scene);
  const QualityAssessment quality = quality_assessment(asset);

  PlanClip clip;
  clip.scene_id = scene.id;
  clip.asset_id = scene.asset_id;
  clip.source = asset.relative_path;
  clip.media_type = is_photo(scene) ? ClipMedia::PHOTO : ClipMedia::VIDEO;
  clip.start_seconds = round_to(start, 3);
  clip.duration_seconds = round_to(duration, 3);
  clip.capture_time = Nullable<std::string>::or_null(asset.capture_time.value());
  if (ctx.slot_defs && slot < ctx.slot_defs->size()) {
    clip.chapter = (*ctx.slot_defs)[slot].chapter;
  } else {
    // Without a template slot, the chapter is spread over the slots by position, or empty when
    // there are no chapters.
    clip.chapter =
        ctx.chapters.empty() ? std::string() : spread_chapter(ctx.chapters, slot, sel.slot_count);
  }
  clip.original_gain = round_to(gains.original, 2);
  clip.music_gain = round_to(gains.music, 2);
  clip.source_quality = quality.label;
  clip.quality_score = round_to(quality.score, 3);
  clip.quality_notes = quality.notes;
  clip.beauty_score = Nullable<Number>::or_null(
      beauty ? std::optional<Number>(round_to(beauty->score, 2)) : std::nullopt);
  clip.best_frame_seconds = Nullable<Number>::or_null(
      beauty ? std::optional<Number>(beauty->best_frame_seconds) : std::nullopt);
  clip.faces = signals.faces;
  clip.people = signals.people;
  clip.concepts = top_concepts(signals);
  NumberMap sound;
  for (const auto& [name, peak] : signals.audio.groups) {
    // Wind is reported separately as a fraction, and groups peaking below 0.1 are left out of the
    // sound list.
    if (name != "wind" && peak >= 0.1) sound.emplace_back(name, round_to(peak, 2));
  }
  clip.sound = std::move(sound);
  clip.wind_fraction = round_to(signals.audio.wind_fraction, 2);
  // Attention is null when no frame was analysed, rather than zeros that would read as measured.
  clip.attention =
      signals.attention.frames == 0
          ? Nullable<NumberMap>(nullptr)
          : Nullable<NumberMap>(NumberMap{{"down", round_to(signals.attention.down, 2)},
                                          {"facing", round_to(signals.attention.facing, 2)}});
  clip.why = why;
  if (scene.payoff) clip.payoff = true;
  // The finale is recognised by address, which is valid because scenes are not moved after the
  // constructor.
  if (&scene == sel.finale_scene) clip.role = "finale";
  return clip;
}

// Positions of `pool` ordered by distance from `centre` (then position), the first `limit`.
std::vector<std::size_t> nearest_positions(std::vector<std::size_t> pool, std::size_t centre,
                                           std::size_t limit) {
  // Distance computed without subtracting below zero on unsigned positions: centre 5 and pool {2,
  // 7, 8, 3} sort to 3, 7, 2, 8.
  const auto distance = [&](std::size_t p) { return p > centre ? p - centre : centre - p; };
  std::stable_sort(pool.begin(), pool.end(), [&](std::size_t a, std::size_t b) {
    return std::make_pair(distance(a), a) < std::make_pair(distance(b), b);
  });
  if (pool.size() > limit) pool.resize(limit);
  return pool;
}

}  // namespace

Selection::Selection(PlanContext& context) : ctx(context), scenes(context.scenes) {
  const std::size_t count = scenes.size();
  // There are no more slots than scenes, and bucket_size is the ceiling of scenes per slot: 10
  // scenes and 4 slots give 3.
  slot_count = std::min(count, ctx.target_clip_count);
  bucket_size = slot_count == 0 ? 0 : (count + slot_count - 1) / slot_count;
  // Keys once per scene, not once per comparison; the stable sort keeps map order on ties.
  std::vector<std::pair<SceneTimeKey, std::size_t>> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    keys.emplace_back(scene_time_key(scenes[i], ctx.assets), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<GatedScene> sorted;
  sorted.reserve(count);
  // Scenes are moved out in key order, leaving the old vector's entries empty until it is replaced
  // on the next line.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(scenes[index]));
  scenes = std::move(sorted);
  // scenes_by_id stores addresses into scenes, so it is rebuilt after the reorder and stays valid
  // only while scenes is not reallocated.
  ctx.scenes_by_id.clear();
  for (const GatedScene& scene : scenes) {
    ctx.scenes_by_id[scene.id] = &scene;
    // Each scene's best frame supplies a hash for near-duplicate checks and a colour for place
    // matching; without frames the hash is none and the colour empty.
    const FrameRecord* frame = best_frame(scene, beauty_of(scene));
    scene_hashes[scene.id] = frame == nullptr ? std::nullopt : parse_hash(*frame);
    ctx.scene_colors[scene.id] = frame == nullptr ? std::vector<double>() : color_of(*frame);
  }

  // Among payoff scenes the finale has the most faces (capped at 2), then the highest beauty;
  // strict > keeps the chronologically earlier scene on ties, so (2, 70) beats (2, 50).
  std::tuple<long long, double> finale_rank;
  for (const GatedScene& scene : scenes) {
    if (!scene.payoff) continue;
    const std::optional<SceneBeauty> beauty = beauty_of(scene);
    const std::tuple<long long, double> rank = {std::min<long long>(signals_of(scene).faces, 2),
                                                beauty ? beauty->score : 0.0};
    if (finale_scene == nullptr || rank > finale_rank) {
      finale_scene = &scene;
      finale_rank = rank;
    }
  }
  // Storing the finale's source lets is_duplicate count that source as used once before the finale
  // is placed in the last slot.
  if (finale_scene != nullptr) finale_key = source_key(*finale_scene);

  std::vector<double> photo_scores;
  for (const GatedScene& scene : scenes) {
    if (!is_photo(scene)) continue;
    if (const std::optional<SceneBeauty> beauty = beauty_of(scene)) {
      photo_scores.push_back(beauty->score);
    }
  }
  std::sort(photo_scores.begin(), photo_scores.end());
  // The cutoff is the ascending score at floor(n × (1 − fraction)), clamped to the last: 10 scores
  // and fraction 0.3 give index 7, so about the top 30% pass with >=; fractions above 1 clamp to
  // index 0.
  const auto cutoff = [&](double fraction) {
    const double n = static_cast<double>(photo_scores.size());
    const auto index = static_cast<std::size_t>(std::max(0.0, std::floor(n * (1.0 - fraction))));
    return photo_scores[std::min(photo_scores.size() - 1, index)];
  };
  // Without any beauty-scored photo both cutoffs stay unset, and good_photo then accepts every
  // photo.
  if (!photo_scores.empty()) {
    people_cutoff = cutoff(ctx.photos_config.top_fraction);
    scenic_cutoff = cutoff(ctx.photos_config.scenic_fraction);
  }

  const PhotoGroupSettings& groups = ctx.photo_groups;
  // The least beautiful good portraits, up to dump_clips × dump_members of them, are held back so
  // fill_slots cannot choose them and add_photo_groups can use them for collections.
  if (groups.enabled && groups.dump_clips > 0) {
    std::vector<const GatedScene*> portraits;
    for (const GatedScene& scene : scenes) {
      if (is_photo(scene) && is_portrait(scene) && good_photo(scene)) portraits.push_back(&scene);
    }
    const auto score = [&](const GatedScene* scene) {
      const std::optional<SceneBeauty> beauty = beauty_of(*scene);
      return beauty ? beauty->score : 0.0;
    };
    std::stable_sort(portraits.begin(), portraits.end(),
                     [&](const GatedScene* a, const GatedScene* b) { return score(a) < score(b); });
    const auto limit =
        static_cast<std::size_t>(std::max(0LL, groups.dump_clips * groups.dump_members));
    for (std::size_t i = 0; i < portraits.size() && i < limit; ++i) {
      held_back.insert(portraits[i]->id);
    }
  }
}

const MapAsset& Selection::asset_of(const MapScene& scene) const {
  // A static empty asset lets callers always get a reference for an unknown asset id.
  static const MapAsset NO_ASSET;
  const auto found = ctx.assets.find(scene.asset_id);
  return found == ctx.assets.end() ? NO_ASSET : found->second;
}

std::optional<SceneBeauty> Selection::beauty_of(const MapScene& scene) const {
  const auto found = ctx.beauty_by_scene.find(scene.id);
  if (found == ctx.beauty_by_scene.end()) return std::nullopt;
  return found->second;
}

const SceneSignals& Selection::signals_of(const MapScene& scene) const {
  static const SceneSignals NO_SIGNALS;
  const auto found = ctx.signals_by_scene.find(scene.id);
  return found == ctx.signals_by_scene.end() ? NO_SIGNALS : found->second;
}

SourceKey Selection::source_key(const MapScene& scene) const {
  const bool identical_as_one = ctx.decision.duplicates.treat_identical_files_as_one;
  const auto found = ctx.assets.find(scene.asset_id);
  if (found != ctx.assets.end()) return cinevola::source_key(found->second, identical_as_one);
  // An unknown asset gets a key built from an asset carrying only its id.
  MapAsset unknown;
  unknown.id = scene.asset_id;
  return cinevola::source_key(unknown, identical_as_one);
}

double Selection::anchor(const MapScene& scene) const {
  // The anchor is the best frame's time, else the scene's midpoint; duplicate spacing compares
  // anchors.
  if (const std::optional<SceneBeauty> beauty = beauty_of(scene)) return beauty->best_frame_seconds;
  return scene.start_seconds + duration_of(scene) / 2.0;
}

long long Selection::allowed_clips(const MapScene& scene) const {
  if (is_photo(scene)) return 1;
  const DuplicateSettings& duplicates = ctx.decision.duplicates;
  // A non-positive spacing turns the limit into max_clips_per_asset for every video.
  if (duplicates.seconds_per_extra_clip <= 0.0) return duplicates.max_clips_per_asset;
  // Longer videos earn more clips: a 95 s asset at 30 s per extra allows 1 + 3 = 4, capped by
  // max_clips_per_asset.
  const double extra = std::floor(asset_of(scene).duration_seconds.value_or(0.0) /
                                  duplicates.seconds_per_extra_clip);
  return static_cast<long long>(
      std::min(static_cast<double>(duplicates.max_clips_per_asset), 1.0 + extra));
}

bool Selection::is_duplicate(const GatedScene& scene) const {
  // Held-back portraits and the finale always count as duplicates, so ordinary slots skip them;
  // the finale is placed only by best_candidate's finale branch.
  if (held_back.contains(scene.id) || &scene == finale_scene) return true;
  const SourceKey key = source_key(scene);
  const auto counted = source_counts.find(key);
  const long long used = (counted == source_counts.end() ? 0 : counted->second) +
                         (finale_key && key == *finale_key ? 1 : 0);
  if (used >= allowed_clips(scene)) return true;
  const auto anchors = source_anchors.find(key);
  if (anchors != source_anchors.end()) {
    const double here = anchor(scene);
    for (double other : anchors->second) {
      // A scene whose anchor lies within min_gap_seconds of an anchor already chosen from the same
      // source is refused.
      if (std::abs(other - here) < ctx.decision.duplicates.min_gap_seconds) return true;
    }
  }
  const auto hash = scene_hashes.find(scene.id);
  if (hash != scene_hashes.end() && hash->second) {
    for (std::uint64_t used_hash : selected_hashes) {
      // Hashes compare by Hamming distance, the set bits of their XOR: 1011 and 0010 differ in 2
      // bits.
      if (std::popcount(used_hash ^ *hash->second) <=
          ctx.decision.duplicates.max_hamming_distance) {
        return true;
      }
    }
  }
  return false;
}

bool Selection::selfie_dominant(const MapScene& scene) const {
  if (scene.media_type != MediaType::VIDEO) return false;
  const SceneSignals& signals = signals_of(scene);
  // Photos never count; a video counts when it has more selfie times than content times.
  return signals.selfie_times.size() > signals.content_times.size();
}

bool Selection::good_photo(const MapScene& scene) const {
  if (!is_photo(scene)) return false;
  if (!people_cutoff) return true;
  const std::optional<SceneBeauty> beauty = beauty_of(scene);
  if (!beauty) return false;
  // Photos with faces are held to the people cutoff and others to the scenic cutoff; both are set
  // together, so dereferencing the scenic one is covered by the check above.
  return beauty->score >= (signals_of(scene).faces > 0 ? *people_cutoff : *scenic_cutoff);
}

bool Selection::is_portrait(const MapScene& scene) const {
  return asset_of(scene).is_portrait();
}

// take records usage but not anchors; fill_slots adds anchors itself, so photos taken into groups
// and collections add none.
void Selection::take(const MapScene& scene) {
  selected_scenes.insert(scene.id);
  selected_assets.insert(scene.asset_id);
  ++source_counts[source_key(scene)];
  const auto hash = scene_hashes.find(scene.id);
  if (hash != scene_hashes.end() && hash->second) selected_hashes.push_back(*hash->second);
}

namespace {

// Where one slot looks for its scene among the chronological scenes.
struct SlotReach {
  std::size_t slot = 0;
  std::size_t first = 0;  // the slot's bucket is [first, end)
  std::size_t end = 0;
  std::size_t centre = 0;
  std::size_t nearby = 0;  // how many scenes elsewhere count as near
  bool finale = false;
  bool wants_photo = false;
};

SlotReach slot_reach(const Selection& sel, std::size_t s) {
  const std::size_t n = sel.scenes.size();
  const std::size_t slots = sel.slot_count;
  SlotReach reach;
  reach.slot = s;
  // Buckets split the positions evenly and are at least one wide: 10 scenes and 4 slots give
  // [0,2), [2,5), [5,7), [7,10).
  reach.first = s * n / slots;
  reach.end = std::max(reach.first + 1, (s + 1) * n / slots);
  // The centre is half a bucket_size past the bucket's first position, clamped to the last scene:
  // with bucket_size 3, slot 1 centres on 3.
  reach.centre = std::min(n - 1, reach.first + sel.bucket_size / 2);
  // Only the last slot is the finale slot, and only when a finale exists.
  reach.finale = sel.finale_scene != nullptr && s == slots - 1;
  reach.nearby = std::max<std::size_t>(1, sel.bucket_size);
  reach.wants_photo = photo_slot(s, sel.ctx.photos_config.share);
  return reach;
}

bool good_free_photo(const Selection& sel, const GatedScene& scene) {
  return sel.good_photo(scene) && !sel.is_duplicate(scene);
}

// The positions the slot may choose from before the finer rules: its bucket's scenes of the
// wanted kind, else the nearest of that kind from unused assets, else any free scene nearby.
std::vector<std::size_t> slot_candidates(const Selection& sel, const SlotReach& reach) {
  const std::vector<GatedScene>& scenes = sel.scenes;
  const std::size_t n = scenes.size();
  const auto of_type = [&](const GatedScene& scene) {
    return is_photo(scene) == reach.wants_photo;
  };
  std::vector<std::size_t> preferred;
  for (std::size_t p = reach.first; p < reach.end; ++p) {
    if (of_type(scenes[p])) preferred.push_back(p);
  }
  // When the bucket has nothing of the wanted kind, scenes of that kind from assets not yet used
  // are taken from anywhere, the nearest to the centre, at most `nearby` of them.
  if (preferred.empty()) {
    std::vector<std::size_t> unused;
    for (std::size_t p = 0; p < n; ++p) {
      if (of_type(scenes[p]) && !sel.selected_assets.contains(scenes[p].asset_id)) {
        unused.push_back(p);
      }
    }
    preferred = nearest_positions(std::move(unused), reach.centre, reach.nearby);
  }
  std::vector<std::size_t> candidates = preferred;
  // Failing that, the whole bucket is offered whatever its kind.
  if (candidates.empty()) {
    for (std::size_t p = reach.first; p < reach.end; ++p) candidates.push_back(p);
  }
  // Duplicates are dropped last; when that empties the list, the nearest free scenes anywhere
  // replace it.
  std::erase_if(candidates, [&](std::size_t p) { return sel.is_duplicate(scenes[p]); });
  if (candidates.empty()) {
    std::vector<std::size_t> free;
    for (std::size_t p = 0; p < n; ++p) {
      if (!sel.is_duplicate(scenes[p])) free.push_back(p);
    }
    candidates = nearest_positions(std::move(free), reach.centre, reach.nearby);
  }
  return candidates;
}

// The candidates left after the selfie limit and the photo rules, each rule applied only when
// something passes it.
std::vector<std::size_t> narrowed(const Selection& sel, const SlotReach& reach,
                                  std::vector<std::size_t> candidates, bool selfies_full) {
  const std::vector<GatedScene>& scenes = sel.scenes;
  // Each rule filters a copy and keeps the result only when something survives, so no rule can
  // leave the slot empty.
  const auto keep_unless_all_go = [&](auto drop) {
    std::vector<std::size_t> kept = candidates;
    std::erase_if(kept, drop);
    if (!kept.empty()) candidates = std::move(kept);
  };
  if (selfies_full) {
    keep_unless_all_go([&](std::size_t p) { return sel.selfie_dominant(scenes[p]); });
  }
  // A photo slot whose candidates hold no good photo switches to the single good free photo
  // nearest the centre, when one exists anywhere.
  if (reach.wants_photo && std::none_of(candidates.begin(), candidates.end(),
                                        [&](std::size_t p) { return sel.good_photo(scenes[p]); })) {
    std::vector<std::size_t> good;
    for (std::size_t p = 0; p < scenes.size(); ++p) {
      if (good_free_photo(sel, scenes[p])) good.push_back(p);
    }
    const std::vector<std::size_t> nearest = nearest_positions(std::move(good), reach.centre, 1);
    if (!nearest.empty()) candidates = nearest;
  }
  // Below-cutoff photos are dropped, unless they are all that is left.
  keep_unless_all_go(
      [&](std::size_t p) { return is_photo(scenes[p]) && !sel.good_photo(scenes[p]); });
  return candidates;
}

// The finale in its slot, else the best-scoring candidate.
std::pair<const GatedScene*, Score> best_candidate(Selection& sel, const SlotReach& reach,
                                                   const std::vector<std::size_t>& candidates) {
  // The finale slot ignores the candidates, which may be empty there, and always takes the finale
  // scene.
  if (reach.finale) {
    return {sel.finale_scene, score_scene(sel, *sel.finale_scene, reach.slot)};
  }
  const GatedScene* chosen = nullptr;
  Score best;
  for (std::size_t p : candidates) {
    Score score = score_scene(sel, sel.scenes[p], reach.slot);
    // The first candidate is always taken, then replaced only by a strictly greater Score.
    if (chosen == nullptr || best < score) {
      chosen = &sel.scenes[p];
      best = std::move(score);
    }
  }
  return {chosen, std::move(best)};
}

// The clip of the chosen scene: a photo for the photo length, a video window of the slot's
// length within the clip limits, with the music gains of that window.
PlanClip slot_clip(Selection& sel, const GatedScene& scene, std::size_t s, const NumberMap& why) {
  const PlanContext& ctx = sel.ctx;
  double start = 0.0;
  double length = ctx.photos_config.seconds;
  MusicGains gains;
  if (!is_photo(scene)) {
    const double wanted = ctx.slot_defs && s < ctx.slot_defs->size() ? (*ctx.slot_defs)[s].seconds
                                                                     : DEFAULT_CLIP_SECONDS;
    // The clip limits cap the window here too: without a template no later stage fits it.
    length = std::min({wanted, duration_of(scene), ctx.decision.clip_limits.max_video_seconds});
    const SceneSignals& signals = sel.signals_of(scene);
    start = window_start(scene, length, sel.beauty_of(scene), signals, ctx.decision,
                         has_person(signals, ctx.protagonist));
    // Gains come from the sound inside the chosen window only; photos keep start 0 and default
    // gains.
    const SoundSummary window =
        scene_audio(scene.audio, ctx.decision.signals.sound, TimeWindow{start, start + length});
    gains = music_gains(window, ctx.decision.music, sel.asset_of(scene).has_audio.value_or(false));
  }
  return clip_record(sel, scene, s, start, length, gains, why);
}

}  // namespace

void fill_slots(Selection& sel) {
  const std::size_t slots = sel.slot_count;
  if (slots == 0) return;
  // The selfie limit rounds up: a 0.25 share of 10 slots allows 3 selfie-dominant clips.
  const auto selfie_limit = static_cast<std::size_t>(
      std::ceil(sel.ctx.decision.selfie.max_share * static_cast<double>(slots)));
  std::size_t selfie_count = 0;

  for (std::size_t s = 0; s < slots; ++s) {
    SlotReach reach = slot_reach(sel, s);
    // When no good free photo remains anywhere, a photo slot takes a video instead.
    if (reach.wants_photo &&
        std::none_of(sel.scenes.begin(), sel.scenes.end(),
                     [&](const GatedScene& scene) { return good_free_photo(sel, scene); })) {
      reach.wants_photo = false;
    }
    std::vector<std::size_t> candidates = slot_candidates(sel, reach);
    // A slot with no candidate is skipped, so the plan can have fewer clips than slots; the finale
    // slot still proceeds.
    if (candidates.empty() && !reach.finale) continue;
    candidates = narrowed(sel, reach, std::move(candidates), selfie_count >= selfie_limit);

    const auto [chosen, best] = best_candidate(sel, reach, candidates);
    const GatedScene& scene = *chosen;
    sel.selected.push_back(slot_clip(sel, scene, s, best.why));

    // Once the count reaches the limit, narrowed drops selfie-dominant candidates for the
    // following slots.
    if (sel.selfie_dominant(scene)) ++selfie_count;
    sel.take(scene);
    // The anchor makes later slots refuse scenes of this source within the minimum gap of this
    // moment.
    sel.source_anchors[sel.source_key(scene)].push_back(sel.anchor(scene));
  }
}

namespace {

using Photos = std::vector<const GatedScene*>;

// Unchosen good portrait photos, the most beautiful first: the mates of groups and dump clips.
Photos group_pool(const Selection& sel) {
  const auto beauty_score = [&](const GatedScene& scene) {
    const std::optional<SceneBeauty> beauty = sel.beauty_of(scene);
    return beauty ? beauty->score : 0.0;
  };
  Photos pool;
  // Held-back portraits were released before this runs, so they are in the pool unless already
  // chosen.
  for (const GatedScene& scene : sel.scenes) {
    if (is_photo(scene) && !sel.selected_scenes.contains(scene.id) && sel.is_portrait(scene) &&
        sel.good_photo(scene)) {
      pool.push_back(&scene);
    }
  }
  std::stable_sort(pool.begin(), pool.end(), [&](const GatedScene* a, const GatedScene* b) {
    return beauty_score(*a) > beauty_score(*b);
  });
  return pool;
}

PlaceSignal place_of(const Selection& sel, const GatedScene& scene) {
  const auto color = sel.ctx.scene_colors.find(scene.id);
  return place_signal(sel.asset_of(scene), scene.start_seconds,
                      color == sel.ctx.scene_colors.end() ? std::vector<double>() : color->second);
}

ClipMember member_of(const Selection& sel, const MapScene& scene) {
  return {scene.id, scene.asset_id, sel.asset_of(scene).relative_path, {}};
}

void remove_from_pool(Photos& pool, const Photos& used) {
  std::erase_if(pool, [&](const GatedScene* scene) {
    return std::find(used.begin(), used.end(), scene) != used.end();
  });
}

// The single portrait photos that may become groups, the least beautiful first, as many as the
// group share of all single photos allows.
std::vector<PlanClip*> group_candidates(Selection& sel, const PhotoGroupSettings& settings) {
  std::vector<PlanClip*> singles;
  for (PlanClip& clip : sel.selected) {
    if (clip.media_type == ClipMedia::PHOTO) singles.push_back(&clip);
  }
  // The budget is the group share of all single photo clips, rounded: 0.4 of 7 gives 3; portraits
  // are then kept least beautiful first and cut to the budget.
  const auto budget = static_cast<std::size_t>(
      std::max(0LL, round_to_whole(settings.group_share * static_cast<double>(singles.size()))));
  std::vector<PlanClip*> candidates;
  for (PlanClip* clip : singles) {
    if (sel.is_portrait(*sel.ctx.scenes_by_id.at(clip->scene_id))) candidates.push_back(clip);
  }
  const auto clip_beauty = [](const PlanClip* clip) { return clip->beauty_score.value_or(0.0); };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const PlanClip* a, const PlanClip* b) {
    return clip_beauty(a) < clip_beauty(b);
  });
  if (candidates.size() > budget) candidates.resize(budget);
  return candidates;
}

// Each candidate takes up to max_members - 1 free mates of its place from the pool.
void form_groups(Selection& sel, const std::vector<PlanClip*>& candidates, Photos& pool,
                 const std::set<std::string>& reserved, const PhotoGroupSettings& settings) {
  // The primary photo is itself a member, so it takes at most max_members − 1 mates; a max of 1 or
  // less forms no groups.
  const auto most_mates = static_cast<std::size_t>(std::max(0LL, settings.max_members - 1));
  for (PlanClip* clip : candidates) {
    const GatedScene& primary = *sel.ctx.scenes_by_id.at(clip->scene_id);
    const PlaceSignal primary_place = place_of(sel, primary);
    Photos mates;
    for (const GatedScene* photo : pool) {
      if (mates.size() >= most_mates) break;
      // Reserved portraits stay for the collections, and duplicates by source, spacing or hash are
      // skipped.
      if (reserved.contains(photo->id) || sel.is_duplicate(*photo)) continue;
      if (!same_place(primary_place, place_of(sel, *photo), sel.ctx.decision.grouping)) continue;
      // Each mate is taken at once so later is_duplicate checks, including the hash check, see it.
      sel.take(*photo);
      mates.push_back(photo);
    }
    if (mates.empty()) continue;
    remove_from_pool(pool, mates);
    std::vector<ClipMember> members = {member_of(sel, primary)};
    for (const GatedScene* mate : mates) members.push_back(member_of(sel, *mate));
    clip->media_type = ClipMedia::PHOTO_GROUP;
    clip->members = std::move(members);
    // The clip keeps its primary's other fields; only its kind, members and length change.
    clip->duration_seconds = settings.group_seconds;
  }
}

// The largest set of free photos of one moment, seeded by each of the first DUMP_SEEDS photos:
// the reserved portraits first, then the rest of the pool.
Photos dump_set(const Selection& sel, const Photos& pool, const std::set<std::string>& reserved,
                const PhotoGroupSettings& settings) {
  // Two photos share a moment when both have reliable times within dump_window_minutes; otherwise
  // place matching decides.
  const auto same_moment = [&](const GatedScene& a, const GatedScene& b) {
    const PlaceSignal first = place_of(sel, a);
    const PlaceSignal second = place_of(sel, b);
    if (first.time && second.time && first.time_reliable && second.time_reliable) {
      return std::abs(first.time->seconds - second.time->seconds) <=
             settings.dump_window_minutes * 60.0;
    }
    return same_place(first, second, sel.ctx.decision.grouping);
  };
  Photos ordered;
  // Reserved portraits come first so they seed the collections; within each pass the pool's beauty
  // order holds.
  for (bool want_reserved : {true, false}) {
    for (const GatedScene* photo : pool) {
      if (reserved.contains(photo->id) == want_reserved && !sel.is_duplicate(*photo)) {
        ordered.push_back(photo);
      }
    }
  }
  const auto most_members = static_cast<std::size_t>(std::max(0LL, settings.dump_members));
  Photos best;
  for (std::size_t seed = 0; seed < ordered.size() && seed < DUMP_SEEDS; ++seed) {
    Photos set = {ordered[seed]};
    // Members are compared only with the seed, not with each other, and the set stops at
    // dump_members; the largest set wins, the earlier seed on ties.
    for (std::size_t other = 0; other < ordered.size() && set.size() < most_members; ++other) {
      if (other != seed && same_moment(*ordered[seed], *ordered[other])) {
        set.push_back(ordered[other]);
      }
    }
    if (set.size() > best.size()) best = std::move(set);
  }
  return best;
}

PlanClip dump_clip(const Selection& sel, long long number, const Photos& photos,
                   const PhotoGroupSettings& settings) {
  PlanClip clip;
  // Collections are numbered "dump-1", "dump-2" and so on; the asset and source come from the
  // first member.
  clip.scene_id = "dump-" + std::to_string(number);
  clip.asset_id = photos.front()->asset_id;
  clip.source = sel.asset_of(*photos.front()).relative_path;
  clip.media_type = ClipMedia::PHOTO_GROUP;
  clip.role = "dump";
  std::vector<ClipMember> members;
  for (const GatedScene* photo : photos) members.push_back(member_of(sel, *photo));
  clip.members = std::move(members);
  clip.start_seconds = 0.0;
  clip.duration_seconds = settings.group_seconds;
  clip.capture_time = nullptr;
  clip.chapter = sel.ctx.chapters.empty() ? std::string() : sel.ctx.chapters.back();
  clip.original_gain = DUMP_CLIP_GAIN;
  clip.music_gain = DUMP_CLIP_GAIN;
  return clip;
}

}  // namespace

std::vector<PlanClip> add_photo_groups(Selection& sel) {
  // Moving the held-back set out and clearing it ends its duplicate rule, so is_duplicate accepts
  // those portraits from here on.
  const std::set<std::string> reserved = std::move(sel.held_back);
  sel.held_back.clear();
  const PhotoGroupSettings& settings = sel.ctx.photo_groups;
  if (!settings.enabled) return {};

  Photos pool = group_pool(sel);
  form_groups(sel, group_candidates(sel, settings), pool, reserved, settings);

  std::vector<PlanClip> dumps;
  for (long long number = 1; number <= settings.dump_clips; ++number) {
    const Photos best = dump_set(sel, pool, reserved, settings);
    // Members are taken and removed from the pool even when fewer than two, so a lone photo is not
    // offered to the next collection.
    for (const GatedScene* photo : best) sel.take(*photo);
    remove_from_pool(pool, best);
    // Only sets of two or more photos become collection clips.
    if (best.size() >= 2) dumps.push_back(dump_clip(sel, number, best, settings));
  }
  return dumps;
}

}  // namespace cinevola
