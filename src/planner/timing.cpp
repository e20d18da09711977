#include "planner/timing.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "base/numbers.hpp"
#include "music/music_gains.hpp"

namespace cinevola {
namespace {

// Lengths below the minimum by less than this are rounding, not too short.
constexpr double LENGTH_TOLERANCE = 0.000001;
// Without a beat grid, clips this near the clips' seconds have landed.
constexpr double LANDED_SECONDS = 0.001;
// Rounds of placing the clips on the film's clock; one is mostly enough.
constexpr int LANDING_ROUNDS = 4;

// One clip's place on the grid.
struct Placed {
  std::size_t position = 0;  // among the clips handed in, dropped ones included
  std::size_t cursor = 0;    // the beat it starts on
  std::size_t beats = 0;
  double wanted = 0.0;                // its slot's wanted length
  const GatedScene* scene = nullptr;  // a video's scene; null for photos and groups
};

const GatedScene& scene_of(const PlanContext& ctx, const PlanClip& clip) {
  static const GatedScene NO_SCENE;
  const auto found = ctx.scenes_by_id.find(clip.scene_id);
  return found == ctx.scenes_by_id.end() ? NO_SCENE : *found->second;
}

// A scene's usable length (the gates cut it where its dead footage begins).
double usable_length(const GatedScene& scene) {
  return scene.duration_seconds.value_or(0.0);
}

double span(const BeatGrid& grid, std::size_t cursor, std::size_t beats) {
  return grid.time(cursor + beats) - grid.time(cursor);
}

// The longest a video of this scene may last.
double longest(const PlanContext& ctx, const GatedScene& scene) {
  return std::min(usable_length(scene), ctx.decision.clip_limits.max_video_seconds);
}

// `beats` from `cursor` fitted into the scene and the clip limits; none when no whole number of
// beats reaches the minimum within them.
std::optional<std::size_t> fitted_beats(const PlanContext& ctx, const GatedScene& scene,
                                        std::size_t cursor, std::size_t beats) {
  const BeatGrid& grid = *ctx.grid;
  const ClipLimits& limits = ctx.decision.clip_limits;
  const auto spans = [&](std::size_t count) { return span(grid, cursor, count); };
  while (beats > 1 &&
         (spans(beats) > usable_length(scene) || spans(beats) > limits.max_video_seconds)) {
    --beats;
  }
  while (spans(beats) < limits.min_video_seconds && spans(beats + 1) <= longest(ctx, scene)) {
    ++beats;
  }
  // A single beat may outlast the scene: cut inside it, the clip would cross into the next.
  if (spans(beats) < limits.min_video_seconds - LENGTH_TOLERANCE ||
      spans(beats) > longest(ctx, scene)) {
    return std::nullopt;
  }
  return beats;
}

// Where each clip ends on the film's clock, in seconds from its start; none where the clip
// simply takes its slot's beats.
using Clock = std::vector<std::optional<double>>;

// The clips at `positions` placed one after another from beat 0: each takes the beats of its
// slot, or of the photo or group length; a video that the clock gives an end takes the beats
// that end nearest to it. Videos are fitted into their scenes and the clip limits, and dropped
// when they cannot reach the minimum length.
std::vector<Placed> place_on_grid(const PlanContext& ctx, const std::vector<PlanClip>& clips,
                                  const std::vector<std::size_t>& positions, const Clock& clock) {
  const BeatGrid& grid = *ctx.grid;
  std::vector<Placed> placed;
  std::size_t cursor = 0;
  for (std::size_t position : positions) {
    const PlanClip& clip = clips[position];
    const SlotDefinition& slot = *slot_for(ctx, position, clips.size());
    Placed here{position, cursor, grid.beats_for(cursor, slot.wanted), slot.wanted, nullptr};
    if (clip.media_type == ClipMedia::PHOTO_GROUP) {
      here.beats = grid.beats_for(cursor, ctx.photo_groups.group_seconds);
    } else if (clip.media_type == ClipMedia::PHOTO) {
      here.beats = grid.beats_for(cursor, ctx.photos_config.seconds);
    } else {
      here.scene = &scene_of(ctx, clip);
      if (clock[position])
        here.beats = grid.beats_for(cursor, *clock[position] - grid.time(cursor));
      const std::optional<std::size_t> beats = fitted_beats(ctx, *here.scene, cursor, here.beats);
      if (!beats) continue;
      here.beats = *beats;
    }
    cursor += here.beats;
    placed.push_back(here);
  }
  return placed;
}

// How far a video runs against its slot's wanted length.
double share_of_wanted(const BeatGrid& grid, const Placed& clip) {
  return clip.wanted > 0.0 ? span(grid, clip.cursor, clip.beats) / clip.wanted : 1.0;
}

// The video that takes the next beat: the one furthest below its slot's length that has room
// for it in its scene and the clip limits (the earliest on a tie); none when none has room.
Placed* next_to_lengthen(const PlanContext& ctx, std::vector<Placed>& placed) {
  const BeatGrid& grid = *ctx.grid;
  Placed* chosen = nullptr;
  for (Placed& clip : placed) {
    if (clip.scene == nullptr) continue;
    if (span(grid, clip.cursor, clip.beats + 1) > longest(ctx, *clip.scene)) continue;
    if (chosen == nullptr || share_of_wanted(grid, clip) < share_of_wanted(grid, *chosen)) {
      chosen = &clip;
    }
  }
  return chosen;
}

// The video that gives up the next beat: the one furthest above its slot's length that keeps
// the minimum length without it (the earliest on a tie); none when none can.
Placed* next_to_shorten(const PlanContext& ctx, std::vector<Placed>& placed) {
  const BeatGrid& grid = *ctx.grid;
  Placed* chosen = nullptr;
  for (Placed& clip : placed) {
    if (clip.scene == nullptr || clip.beats <= 1) continue;
    if (span(grid, clip.cursor, clip.beats - 1) <
        ctx.decision.clip_limits.min_video_seconds - LENGTH_TOLERANCE) {
      continue;
    }
    if (chosen == nullptr || share_of_wanted(grid, clip) > share_of_wanted(grid, *chosen)) {
      chosen = &clip;
    }
  }
  return chosen;
}

// The film's clock for clips as placed: what their whole beats leave between the film's end and
// the clips' seconds is shared out among the videos a beat at a time, each beat to the video
// furthest from its slot's length that has room for it. Photos and groups keep their lengths.
// None when the film already ends on the beat nearest the clips' seconds, or no video can move.
std::optional<Clock> landing_clock(const PlanContext& ctx, std::vector<Placed> placed,
                                   std::size_t count) {
  if (placed.empty() || ctx.clips_seconds <= 0.0) return std::nullopt;
  const BeatGrid& grid = *ctx.grid;
  std::size_t total = 0;
  for (const Placed& clip : placed) total += clip.beats;
  const std::size_t wanted = grid.beats_for(0, ctx.clips_seconds);
  bool moved = false;
  for (; total < wanted; ++total, moved = true) {
    Placed* clip = next_to_lengthen(ctx, placed);
    if (clip == nullptr) break;
    ++clip->beats;
  }
  for (; total > wanted; --total, moved = true) {
    Placed* clip = next_to_shorten(ctx, placed);
    if (clip == nullptr) break;
    --clip->beats;
  }
  if (!moved) return std::nullopt;
  // The ends in seconds, so that a clip placed a little later or earlier than here still ends
  // where the film's length needs it to.
  Clock clock(count);
  double end = 0.0;
  for (const Placed& clip : placed) {
    end += span(grid, clip.cursor, clip.beats);
    if (clip.scene != nullptr) clock[clip.position] = end;
  }
  return clock;
}

// How far the placed clips end from the clips' seconds.
double miss(const PlanContext& ctx, const std::vector<Placed>& placed) {
  std::size_t beats = 0;
  for (const Placed& clip : placed) beats += clip.beats;
  return std::abs(ctx.grid->time(beats) - ctx.clips_seconds);
}

std::vector<std::size_t> positions_of(const std::vector<Placed>& placed) {
  std::vector<std::size_t> positions;
  for (const Placed& clip : placed) positions.push_back(clip.position);
  return positions;
}

// A video's window of `length` moved to fit its scene (a payoff clip ends where the scene's
// usable part ends), with the music gains of that window.
void fit_window(const PlanContext& ctx, PlanClip& clip, const GatedScene& scene, double length) {
  const double scene_start = scene.start_seconds;
  const double latest = scene_start + usable_length(scene) - length;
  const double current = clip.start_seconds;
  const double start = clip.payoff == true ? std::max(scene_start, latest)
                                           : std::max(scene_start, std::min(current, latest));
  clip.start_seconds = round_to(start, 3);
  const auto asset = ctx.assets.find(clip.asset_id);
  const bool has_audio = asset != ctx.assets.end() && asset->second.has_audio.value_or(false);
  const SoundSummary window =
      scene_audio(scene.audio, ctx.decision.signals.sound,
                  TimeWindow{clip.start_seconds, clip.start_seconds + length});
  const MusicGains gains = music_gains(window, ctx.decision.music, has_audio);
  clip.original_gain = round_to(gains.original, 2);
  clip.music_gain = round_to(gains.music, 2);
}

// The clip as placed: its chapter, beats and length, and a video's window.
PlanClip timed_clip(const PlanContext& ctx, PlanClip clip, const Placed& placed,
                    std::size_t count) {
  const double length = span(*ctx.grid, placed.cursor, placed.beats);
  if (placed.scene != nullptr) fit_window(ctx, clip, *placed.scene, length);
  clip.chapter = slot_for(ctx, placed.position, count)->chapter;
  clip.beats = static_cast<long long>(placed.beats);
  clip.duration_seconds = round_to(length, 3);
  return clip;
}

// A video without a beat grid: how long it runs, and how short and long it may run.
struct FreeVideo {
  PlanClip* clip = nullptr;
  const GatedScene* scene = nullptr;
  double length = 0.0;
  double shortest = 0.0;
  double longest = 0.0;
};

// Shares `left` seconds out among the videos evenly, each within its bounds: a round gives
// every video that can still move an even share, and one that reaches its bound leaves the rest
// of its share to the others in the next round.
void share_out(std::vector<FreeVideo>& videos, double left) {
  while (std::abs(left) > LANDED_SECONDS) {
    std::vector<FreeVideo*> movable;
    for (FreeVideo& video : videos) {
      if (left > 0.0 ? video.length < video.longest : video.length > video.shortest) {
        movable.push_back(&video);
      }
    }
    if (movable.empty()) return;
    const double share = left / static_cast<double>(movable.size());
    for (FreeVideo* video : movable) {
      const double length = std::clamp(video->length + share, video->shortest, video->longest);
      left -= length - video->length;
      video->length = length;
    }
  }
}

// Without a beat grid the videos share out what the clips' lengths leave between them and the
// clips' seconds evenly, each within its scene and the clip limits; photos and groups keep
// their lengths.
std::vector<PlanClip> fitted_without_grid(const PlanContext& ctx, std::vector<PlanClip> clips) {
  if (ctx.clips_seconds <= 0.0) return clips;
  std::vector<FreeVideo> videos;
  double left = ctx.clips_seconds;
  for (PlanClip& clip : clips) {
    left -= clip.duration_seconds;
    if (clip.media_type != ClipMedia::VIDEO) continue;
    const GatedScene& scene = scene_of(ctx, clip);
    const double length = clip.duration_seconds;
    videos.push_back({&clip, &scene, length,
                      std::min(length, ctx.decision.clip_limits.min_video_seconds),
                      std::max(length, longest(ctx, scene))});
  }
  share_out(videos, left);
  for (const FreeVideo& video : videos) {
    if (video.length == video.clip->duration_seconds) continue;
    fit_window(ctx, *video.clip, *video.scene, video.length);
    video.clip->duration_seconds = round_to(video.length, 3);
  }
  return clips;
}

// The clips placed on their slots, then on the film's clock until the film ends on the beat
// nearest the clips' seconds. Placed again on the clock, a video may drop out where a beat
// outlasts its scene, and the photos after the last video may take a beat more or less where
// the tempo changes: the next round lands what that moved. The round that ends nearest the
// clips' seconds is kept.
std::vector<Placed> landed_on_grid(const PlanContext& ctx, const std::vector<PlanClip>& clips) {
  std::vector<std::size_t> every(clips.size());
  std::iota(every.begin(), every.end(), 0);
  std::vector<Placed> placed = place_on_grid(ctx, clips, every, Clock(clips.size()));
  std::vector<Placed> best = placed;
  for (int round = 0; round < LANDING_ROUNDS; ++round) {
    const std::optional<Clock> clock = landing_clock(ctx, placed, clips.size());
    if (!clock) break;
    placed = place_on_grid(ctx, clips, positions_of(placed), *clock);
    if (miss(ctx, placed) < miss(ctx, best)) best = placed;
  }
  return best;
}

}  // namespace

const SlotDefinition* slot_for(const PlanContext& ctx, std::size_t position, std::size_t count) {
  if (!ctx.slot_defs || ctx.slot_defs->empty()) return nullptr;
  const std::size_t slots = ctx.slot_defs->size();
  const double spread = static_cast<double>(position) * static_cast<double>(slots - 1) /
                        static_cast<double>(std::max<std::size_t>(1, count - 1));
  const auto index = static_cast<std::size_t>(round_to_whole(spread));
  return &(*ctx.slot_defs)[std::min(index, slots - 1)];
}

std::vector<PlanClip> schedule_on_grid(const PlanContext& ctx, std::vector<PlanClip> selected) {
  if (!ctx.slot_defs || !ctx.grid) return fitted_without_grid(ctx, std::move(selected));
  const std::vector<Placed> placed = landed_on_grid(ctx, selected);
  std::vector<PlanClip> timed;
  timed.reserve(placed.size());
  for (const Placed& clip : placed) {
    timed.push_back(timed_clip(ctx, std::move(selected[clip.position]), clip, selected.size()));
  }
  return timed;
}

}  // namespace cinevola
