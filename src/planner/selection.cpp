#include "planner/selection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <tuple>

#include "base/numbers.hpp"
#include "music/music_gains.hpp"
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

std::string id_of(const Json& scene) {
  return text_or(scene, "id");
}

bool is_photo(const Json& scene) {
  return text_or(scene, "media_type") == "photo";
}

double duration_of(const Json& scene) {
  return number_or(scene, "duration_seconds", 0.0);
}

std::optional<std::uint64_t> parse_hash(const Json& frame) {
  const std::string hash = text_or(frame, "hash");
  if (hash.empty() || hash.size() > 16) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(hash.c_str(), &end, 16);
  if (end != hash.c_str() + hash.size()) return std::nullopt;
  return value;
}

std::vector<double> color_of(const Json& frame) {
  std::vector<double> color;
  const Json& values = field_or_null(frame, "color");
  if (!values.is_array()) return color;
  for (const Json& value : values) color.push_back(value.is_number() ? value.get<double>() : 0.0);
  return color;
}

bool has_person(const SceneSignals& signals, const std::optional<std::string>& person) {
  return person && std::binary_search(signals.people.begin(), signals.people.end(), *person);
}

struct Score {
  double total = 0.0;
  double length = 0.0;
  std::string scene_id;
  Json why;

  bool operator<(const Score& other) const {
    return std::tie(total, length, scene_id) < std::tie(other.total, other.length, other.scene_id);
  }
};

Score score_scene(Selection& sel, const Json& scene, std::size_t slot) {
  const PlanContext& ctx = sel.ctx;
  const DecisionSettings& decision = ctx.decision;
  const std::optional<SceneBeauty> beauty = sel.beauty_of(scene);
  const SceneSignals& signals = sel.signals_of(scene);
  const double technical = quality_assessment(sel.asset_of(scene)).score;
  const auto used_count = sel.source_counts.find(sel.source_key(scene));
  const double repeat_penalty =
      decision.duplicates.reuse_penalty *
          static_cast<double>(used_count == sel.source_counts.end() ? 0 : used_count->second) +
      (sel.selected_scenes.contains(id_of(scene)) ? USED_SCENE_PENALTY : 0.0);

  Score score;
  score.scene_id = id_of(scene);
  score.length = is_photo(scene) ? PHOTO_TIE_LENGTH
                                 : std::min(std::min(duration_of(scene), LONGEST_VIDEO_TIE),
                                            DEFAULT_CLIP_SECONDS);
  double quality = 0.0;
  double shake = 0.0;
  if (is_photo(scene) && ctx.photos_config.beauty_only) {
    quality = beauty ? beauty->score / 100.0 : 0.0;
    score.why["beauty"] = round_to(quality, 3);
    if (has_person(signals, ctx.protagonist)) {
      quality += ctx.photos_config.protagonist_boost;
      score.why["protagonist"] = round_to(ctx.photos_config.protagonist_boost, 3);
    }
  } else {
    quality = technical;
    if (beauty) {
      quality =
          (decision.blend.technical * technical + decision.blend.beauty * beauty->score / 100.0) /
          (decision.blend.technical + decision.blend.beauty);
    }
    score.why["technical"] = round_to(technical, 3);
    score.why["blended"] = round_to(quality, 3);
    const double signal = round_to(signal_bonus(signals, decision.signals, ctx.protagonist), 3);
    const double attention = round_to(attention_bonus(signals.attention, decision.attention), 3);
    quality += signal + attention;
    score.why["signals"] = signal;
    score.why["attention"] = attention;
    if (ctx.slot_defs && slot < ctx.slot_defs->size() &&
        duration_of(scene) >= FIT_SHARE * (*ctx.slot_defs)[slot].seconds) {
      quality += ctx.fit_bonus;
      score.why["fit"] = round_to(ctx.fit_bonus, 3);
    }
    shake = round_to(shake_penalty(signals, decision.shake), 3);
    // Shown only when it costs something, so plans of maps without shake keep their reasons.
    if (shake != 0.0) score.why["shake_penalty"] = shake;
  }
  score.total = quality - shake - repeat_penalty;
  score.why["repeat_penalty"] = round_to(repeat_penalty, 3);
  score.why["total"] = round_to(score.total, 3);
  sel.score_log[score.scene_id] = score.why;
  return score;
}

Json top_concepts(const SceneSignals& signals) {
  NamedWeights concepts = signals.concepts;
  std::stable_sort(concepts.begin(), concepts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json result = Json::array();
  for (std::size_t i = 0; i < concepts.size() && i < 3; ++i) {
    result.push_back({{"name", concepts[i].first}, {"score", concepts[i].second}});
  }
  return result;
}

Json clip_record(Selection& sel, const Json& scene, std::size_t slot, double start, double duration,
                 const MusicGains& gains, const Json& why) {
  const PlanContext& ctx = sel.ctx;
  const Json& asset = sel.asset_of(scene);
  const std::optional<SceneBeauty> beauty = sel.beauty_of(scene);
  const SceneSignals& signals = sel.signals_of(scene);
  const QualityAssessment quality = quality_assessment(asset);

  Json clip;
  clip["scene_id"] = id_of(scene);
  clip["asset_id"] = text_or(scene, "asset_id");
  clip["source"] = text_or(asset, "relative_path");
  clip["media_type"] = is_photo(scene) ? "photo" : "video";
  clip["start_seconds"] = round_to(start, 3);
  clip["duration_seconds"] = round_to(duration, 3);
  clip["capture_time"] = field_or_null(asset, "capture_time");
  if (ctx.slot_defs && slot < ctx.slot_defs->size()) {
    clip["chapter"] = (*ctx.slot_defs)[slot].chapter;
  } else {
    clip["chapter"] =
        ctx.chapters.empty() ? std::string() : spread_chapter(ctx.chapters, slot, sel.slot_count);
  }
  clip["original_gain"] = round_to(gains.original, 2);
  clip["music_gain"] = round_to(gains.music, 2);
  clip["source_quality"] = quality.label;
  clip["quality_score"] = round_to(quality.score, 3);
  clip["quality_notes"] = quality.notes;
  clip["beauty_score"] = beauty ? Json(round_to(beauty->score, 2)) : Json();
  clip["best_frame_seconds"] = beauty ? Json(beauty->best_frame_seconds) : Json();
  clip["faces"] = signals.faces;
  clip["people"] = signals.people;
  clip["concepts"] = top_concepts(signals);
  Json sound = Json::object();
  for (const auto& [name, peak] : signals.audio.groups) {
    if (name != "wind" && peak >= 0.1) sound[name] = round_to(peak, 2);
  }
  clip["sound"] = sound;
  clip["wind_fraction"] = round_to(signals.audio.wind_fraction, 2);
  clip["attention"] = signals.attention.frames == 0
                          ? Json()
                          : Json{{"down", round_to(signals.attention.down, 2)},
                                 {"facing", round_to(signals.attention.facing, 2)}};
  clip["why"] = why;
  if (field_or_null(scene, "payoff") == true) clip["payoff"] = true;
  if (&scene == sel.finale_scene) clip["role"] = "finale";
  return clip;
}

// Positions of `pool` ordered by distance from `centre` (then position), the first `limit`.
std::vector<std::size_t> nearest_positions(std::vector<std::size_t> pool, std::size_t centre,
                                           std::size_t limit) {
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
  slot_count = std::min(count, ctx.target_clip_count);
  bucket_size = slot_count == 0 ? 0 : (count + slot_count - 1) / slot_count;
  // Keys once per scene, not once per comparison; the stable sort keeps map order on ties.
  std::vector<std::pair<SceneTimeKey, std::size_t>> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    keys.emplace_back(scene_time_key(scenes[i], ctx.assets), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> sorted;
  sorted.reserve(count);
  for (const auto& [key, index] : keys) sorted.push_back(std::move(scenes[index]));
  scenes = std::move(sorted);
  ctx.scenes_by_id.clear();
  for (const Json& scene : scenes) {
    ctx.scenes_by_id[id_of(scene)] = &scene;
    const Json* frame = best_frame(scene, beauty_of(scene));
    scene_hashes[id_of(scene)] = frame == nullptr ? std::nullopt : parse_hash(*frame);
    ctx.scene_colors[id_of(scene)] = frame == nullptr ? std::vector<double>() : color_of(*frame);
  }

  std::tuple<long long, double> finale_rank;
  for (const Json& scene : scenes) {
    if (field_or_null(scene, "payoff") != true) continue;
    const std::optional<SceneBeauty> beauty = beauty_of(scene);
    const std::tuple<long long, double> rank = {std::min<long long>(signals_of(scene).faces, 2),
                                                beauty ? beauty->score : 0.0};
    if (finale_scene == nullptr || rank > finale_rank) {
      finale_scene = &scene;
      finale_rank = rank;
    }
  }
  if (finale_scene != nullptr) finale_key = source_key(*finale_scene);

  std::vector<double> photo_scores;
  for (const Json& scene : scenes) {
    if (!is_photo(scene)) continue;
    if (const std::optional<SceneBeauty> beauty = beauty_of(scene)) {
      photo_scores.push_back(beauty->score);
    }
  }
  std::sort(photo_scores.begin(), photo_scores.end());
  const auto cutoff = [&](double fraction) {
    const double n = static_cast<double>(photo_scores.size());
    const auto index = static_cast<std::size_t>(std::max(0.0, std::floor(n * (1.0 - fraction))));
    return photo_scores[std::min(photo_scores.size() - 1, index)];
  };
  if (!photo_scores.empty()) {
    people_cutoff = cutoff(ctx.photos_config.top_fraction);
    scenic_cutoff = cutoff(ctx.photos_config.scenic_fraction);
  }

  const PhotoGroupSettings& groups = ctx.photo_groups;
  if (groups.enabled && groups.dump_clips > 0) {
    std::vector<const Json*> portraits;
    for (const Json& scene : scenes) {
      if (is_photo(scene) && is_portrait(scene) && good_photo(scene)) portraits.push_back(&scene);
    }
    const auto score = [&](const Json* scene) {
      const std::optional<SceneBeauty> beauty = beauty_of(*scene);
      return beauty ? beauty->score : 0.0;
    };
    std::stable_sort(portraits.begin(), portraits.end(),
                     [&](const Json* a, const Json* b) { return score(a) < score(b); });
    const auto limit =
        static_cast<std::size_t>(std::max(0LL, groups.dump_clips * groups.dump_members));
    for (std::size_t i = 0; i < portraits.size() && i < limit; ++i) {
      held_back.insert(id_of(*portraits[i]));
    }
  }
}

const Json& Selection::asset_of(const Json& scene) const {
  static const Json NO_ASSET = Json::object();
  const auto found = ctx.assets.find(text_or(scene, "asset_id"));
  return found == ctx.assets.end() ? NO_ASSET : found->second;
}

std::optional<SceneBeauty> Selection::beauty_of(const Json& scene) const {
  const auto found = ctx.beauty_by_scene.find(id_of(scene));
  if (found == ctx.beauty_by_scene.end()) return std::nullopt;
  return found->second;
}

const SceneSignals& Selection::signals_of(const Json& scene) const {
  static const SceneSignals NO_SIGNALS;
  const auto found = ctx.signals_by_scene.find(id_of(scene));
  return found == ctx.signals_by_scene.end() ? NO_SIGNALS : found->second;
}

SourceKey Selection::source_key(const Json& scene) const {
  const Json& asset = asset_of(scene);
  if (asset.contains("id")) {
    return cinevola::source_key(asset, ctx.decision.duplicates.treat_identical_files_as_one);
  }
  return cinevola::source_key(Json{{"id", text_or(scene, "asset_id")}},
                              ctx.decision.duplicates.treat_identical_files_as_one);
}

double Selection::anchor(const Json& scene) const {
  if (const std::optional<SceneBeauty> beauty = beauty_of(scene)) return beauty->best_frame_seconds;
  return number_or(scene, "start_seconds", 0.0) + duration_of(scene) / 2.0;
}

long long Selection::allowed_clips(const Json& scene) const {
  if (is_photo(scene)) return 1;
  const DuplicateSettings& duplicates = ctx.decision.duplicates;
  if (duplicates.seconds_per_extra_clip <= 0.0) return duplicates.max_clips_per_asset;
  const double extra = std::floor(number_or(asset_of(scene), "duration_seconds", 0.0) /
                                  duplicates.seconds_per_extra_clip);
  return static_cast<long long>(
      std::min(static_cast<double>(duplicates.max_clips_per_asset), 1.0 + extra));
}

bool Selection::is_duplicate(const Json& scene) const {
  const std::string id = id_of(scene);
  if (held_back.contains(id) || &scene == finale_scene) return true;
  const SourceKey key = source_key(scene);
  const auto counted = source_counts.find(key);
  const long long used = (counted == source_counts.end() ? 0 : counted->second) +
                         (finale_key && key == *finale_key ? 1 : 0);
  if (used >= allowed_clips(scene)) return true;
  const auto anchors = source_anchors.find(key);
  if (anchors != source_anchors.end()) {
    const double here = anchor(scene);
    for (double other : anchors->second) {
      if (std::abs(other - here) < ctx.decision.duplicates.min_gap_seconds) return true;
    }
  }
  const auto hash = scene_hashes.find(id);
  if (hash != scene_hashes.end() && hash->second) {
    for (std::uint64_t used_hash : selected_hashes) {
      if (std::popcount(used_hash ^ *hash->second) <=
          ctx.decision.duplicates.max_hamming_distance) {
        return true;
      }
    }
  }
  return false;
}

bool Selection::selfie_dominant(const Json& scene) const {
  if (text_or(scene, "media_type") != "video") return false;
  const SceneSignals& signals = signals_of(scene);
  return signals.selfie_times.size() > signals.content_times.size();
}

bool Selection::good_photo(const Json& scene) const {
  if (!is_photo(scene)) return false;
  if (!people_cutoff) return true;
  const std::optional<SceneBeauty> beauty = beauty_of(scene);
  if (!beauty) return false;
  return beauty->score >= (signals_of(scene).faces > 0 ? *people_cutoff : *scenic_cutoff);
}

bool Selection::is_portrait(const Json& scene) const {
  const Json& asset = asset_of(scene);
  const auto shown = [&](const char* display, const char* stored) {
    const double value = number_or(asset, display, 0.0);
    return value != 0.0 ? value : number_or(asset, stored, 0.0);
  };
  const double width = shown("display_width", "width");
  const double height = shown("display_height", "height");
  return width > 0.0 && height > 0.0 && height > width;
}

void Selection::take(const Json& scene) {
  selected_scenes.insert(id_of(scene));
  selected_assets.insert(text_or(scene, "asset_id"));
  ++source_counts[source_key(scene)];
  const auto hash = scene_hashes.find(id_of(scene));
  if (hash != scene_hashes.end() && hash->second) selected_hashes.push_back(*hash->second);
}

void fill_slots(Selection& sel) {
  PlanContext& ctx = sel.ctx;
  const std::vector<Json>& scenes = sel.scenes;
  const std::size_t n = scenes.size();
  const std::size_t slots = sel.slot_count;
  if (slots == 0) return;
  const auto selfie_limit = static_cast<std::size_t>(
      std::ceil(ctx.decision.selfie.max_share * static_cast<double>(slots)));
  std::size_t selfie_count = 0;
  const double share = ctx.photos_config.share;

  for (std::size_t s = 0; s < slots; ++s) {
    const std::size_t first = s * n / slots;
    const std::size_t end = std::max(first + 1, (s + 1) * n / slots);
    const std::size_t centre = std::min(n - 1, first + sel.bucket_size / 2);
    const bool finale_slot = sel.finale_scene != nullptr && s == slots - 1;
    const std::size_t nearby = std::max<std::size_t>(1, sel.bucket_size);

    bool wants_photo =
        std::floor(static_cast<double>(s + 1) * share) > std::floor(static_cast<double>(s) * share);
    const auto good_free_photo = [&](const Json& scene) {
      return sel.good_photo(scene) && !sel.is_duplicate(scene);
    };
    if (wants_photo && std::none_of(scenes.begin(), scenes.end(), good_free_photo)) {
      wants_photo = false;
    }
    const auto of_type = [&](const Json& scene) { return is_photo(scene) == wants_photo; };

    std::vector<std::size_t> preferred;
    for (std::size_t p = first; p < end; ++p) {
      if (of_type(scenes[p])) preferred.push_back(p);
    }
    if (preferred.empty()) {
      std::vector<std::size_t> unused;
      for (std::size_t p = 0; p < n; ++p) {
        if (of_type(scenes[p]) && !sel.selected_assets.contains(text_or(scenes[p], "asset_id"))) {
          unused.push_back(p);
        }
      }
      preferred = nearest_positions(std::move(unused), centre, nearby);
    }
    std::vector<std::size_t> candidates = preferred;
    if (candidates.empty()) {
      for (std::size_t p = first; p < end; ++p) candidates.push_back(p);
    }
    std::erase_if(candidates, [&](std::size_t p) { return sel.is_duplicate(scenes[p]); });
    if (candidates.empty()) {
      std::vector<std::size_t> free;
      for (std::size_t p = 0; p < n; ++p) {
        if (!sel.is_duplicate(scenes[p])) free.push_back(p);
      }
      candidates = nearest_positions(std::move(free), centre, nearby);
      if (candidates.empty() && !finale_slot) continue;
    }

    const auto keep_unless_all_go = [&](auto drop) {
      std::vector<std::size_t> kept = candidates;
      std::erase_if(kept, drop);
      if (!kept.empty()) candidates = std::move(kept);
    };
    if (selfie_count >= selfie_limit) {
      keep_unless_all_go([&](std::size_t p) { return sel.selfie_dominant(scenes[p]); });
    }
    if (wants_photo && std::none_of(candidates.begin(), candidates.end(),
                                    [&](std::size_t p) { return sel.good_photo(scenes[p]); })) {
      std::vector<std::size_t> good;
      for (std::size_t p = 0; p < n; ++p) {
        if (good_free_photo(scenes[p])) good.push_back(p);
      }
      const std::vector<std::size_t> nearest = nearest_positions(std::move(good), centre, 1);
      if (!nearest.empty()) candidates = nearest;
    }
    keep_unless_all_go(
        [&](std::size_t p) { return is_photo(scenes[p]) && !sel.good_photo(scenes[p]); });

    const Json* chosen = nullptr;
    Score best;
    if (finale_slot) {
      chosen = sel.finale_scene;
      best = score_scene(sel, *chosen, s);
    } else {
      for (std::size_t p : candidates) {
        Score score = score_scene(sel, scenes[p], s);
        if (chosen == nullptr || best < score) {
          chosen = &scenes[p];
          best = std::move(score);
        }
      }
    }
    const Json& scene = *chosen;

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
      const SoundSummary window =
          scene_audio(field_or_null(scene, "audio"), ctx.decision.signals.sound,
                      TimeWindow{start, start + length});
      gains = music_gains(window, ctx.decision.music,
                          field_or_null(sel.asset_of(scene), "has_audio") == true);
    }
    sel.selected.push_back(clip_record(sel, scene, s, start, length, gains, best.why));

    if (sel.selfie_dominant(scene)) ++selfie_count;
    sel.take(scene);
    sel.source_anchors[sel.source_key(scene)].push_back(sel.anchor(scene));
  }
}

std::vector<Json> add_photo_groups(Selection& sel) {
  PlanContext& ctx = sel.ctx;
  const std::set<std::string> reserved = std::move(sel.held_back);
  sel.held_back.clear();
  const PhotoGroupSettings& settings = ctx.photo_groups;
  if (!settings.enabled) return {};

  const auto beauty_score = [&](const Json& scene) {
    const std::optional<SceneBeauty> beauty = sel.beauty_of(scene);
    return beauty ? beauty->score : 0.0;
  };
  std::vector<const Json*> pool;
  for (const Json& scene : sel.scenes) {
    if (is_photo(scene) && !sel.selected_scenes.contains(id_of(scene)) && sel.is_portrait(scene) &&
        sel.good_photo(scene)) {
      pool.push_back(&scene);
    }
  }
  std::stable_sort(pool.begin(), pool.end(), [&](const Json* a, const Json* b) {
    return beauty_score(*a) > beauty_score(*b);
  });
  const auto place_of = [&](const Json& scene) {
    const auto color = ctx.scene_colors.find(id_of(scene));
    return place_signal(sel.asset_of(scene), scene,
                        color == ctx.scene_colors.end() ? std::vector<double>() : color->second);
  };
  const auto member = [&](const Json& scene) {
    return Json{{"scene_id", id_of(scene)},
                {"asset_id", text_or(scene, "asset_id")},
                {"source", text_or(sel.asset_of(scene), "relative_path")}};
  };
  const auto remove_from_pool = [&](const std::vector<const Json*>& used) {
    std::erase_if(pool, [&](const Json* scene) {
      return std::find(used.begin(), used.end(), scene) != used.end();
    });
  };

  std::vector<Json*> singles;
  for (Json& clip : sel.selected) {
    if (clip.at("media_type") == "photo") singles.push_back(&clip);
  }
  const auto budget = static_cast<std::size_t>(
      std::max(0LL, round_to_whole(settings.group_share * static_cast<double>(singles.size()))));
  std::vector<Json*> group_candidates;
  for (Json* clip : singles) {
    if (sel.is_portrait(*ctx.scenes_by_id.at(clip->at("scene_id").get<std::string>()))) {
      group_candidates.push_back(clip);
    }
  }
  const auto clip_beauty = [](const Json* clip) {
    const Json& score = clip->at("beauty_score");
    return score.is_number() ? score.get<double>() : 0.0;
  };
  std::stable_sort(group_candidates.begin(), group_candidates.end(),
                   [&](const Json* a, const Json* b) { return clip_beauty(a) < clip_beauty(b); });
  if (group_candidates.size() > budget) group_candidates.resize(budget);

  const auto most_mates = static_cast<std::size_t>(std::max(0LL, settings.max_members - 1));
  for (Json* clip : group_candidates) {
    const Json& primary = *ctx.scenes_by_id.at(clip->at("scene_id").get<std::string>());
    const PlaceSignal primary_place = place_of(primary);
    std::vector<const Json*> mates;
    for (const Json* photo : pool) {
      if (mates.size() >= most_mates) break;
      if (reserved.contains(id_of(*photo)) || sel.is_duplicate(*photo)) continue;
      if (!same_place(primary_place, place_of(*photo), ctx.decision.grouping)) continue;
      sel.take(*photo);
      mates.push_back(photo);
    }
    if (mates.empty()) continue;
    remove_from_pool(mates);
    Json members = Json::array({member(primary)});
    for (const Json* mate : mates) members.push_back(member(*mate));
    (*clip)["media_type"] = "photo_group";
    (*clip)["members"] = std::move(members);
    (*clip)["duration_seconds"] = settings.group_seconds;
  }

  const auto same_moment = [&](const Json& a, const Json& b) {
    const PlaceSignal first = place_of(a);
    const PlaceSignal second = place_of(b);
    if (first.time && second.time && first.time_reliable && second.time_reliable) {
      return std::abs(first.time->seconds - second.time->seconds) <=
             settings.dump_window_minutes * 60.0;
    }
    return same_place(first, second, ctx.decision.grouping);
  };
  std::vector<Json> dumps;
  const std::string last_chapter = ctx.chapters.empty() ? std::string() : ctx.chapters.back();
  const auto most_members = static_cast<std::size_t>(std::max(0LL, settings.dump_members));
  for (long long number = 1; number <= settings.dump_clips; ++number) {
    std::vector<const Json*> ordered;
    for (bool want_reserved : {true, false}) {
      for (const Json* photo : pool) {
        if (reserved.contains(id_of(*photo)) == want_reserved && !sel.is_duplicate(*photo)) {
          ordered.push_back(photo);
        }
      }
    }
    std::vector<const Json*> best;
    for (std::size_t seed = 0; seed < ordered.size() && seed < DUMP_SEEDS; ++seed) {
      std::vector<const Json*> set = {ordered[seed]};
      for (std::size_t other = 0; other < ordered.size() && set.size() < most_members; ++other) {
        if (other != seed && same_moment(*ordered[seed], *ordered[other])) {
          set.push_back(ordered[other]);
        }
      }
      if (set.size() > best.size()) best = std::move(set);
    }
    for (const Json* photo : best) sel.take(*photo);
    remove_from_pool(best);
    if (best.size() < 2) continue;
    Json members = Json::array();
    for (const Json* photo : best) members.push_back(member(*photo));
    const Json& first = *best.front();
    dumps.push_back({{"scene_id", "dump-" + std::to_string(number)},
                     {"asset_id", text_or(first, "asset_id")},
                     {"source", text_or(sel.asset_of(first), "relative_path")},
                     {"media_type", "photo_group"},
                     {"role", "dump"},
                     {"members", std::move(members)},
                     {"start_seconds", 0.0},
                     {"duration_seconds", settings.group_seconds},
                     {"capture_time", nullptr},
                     {"chapter", last_chapter},
                     {"original_gain", 1.0},
                     {"music_gain", 1.0}});
  }
  return dumps;
}

}  // namespace cinevola
