#include "planner/timing.hpp"

#include "base/numbers.hpp"
#include "music/music_gains.hpp"

namespace cinevola {
namespace {

// Lengths below the minimum by less than this are rounding, not too short.
constexpr double LENGTH_TOLERANCE = 0.000001;

// A library too short for every slot leaves some of them empty: its clips then run longer, by
// the share of the film's wanted length that the filled slots miss, so that the film comes
// nearer its length. Each clip stays within its scene and the longest clip.
double stretch_for_empty_slots(const PlanContext& ctx, std::size_t filled) {
  const std::vector<SlotDefinition>& slots = *ctx.slot_defs;
  if (filled == 0 || filled >= slots.size()) return 1.0;
  double wanted = 0.0;
  for (const SlotDefinition& slot : slots) wanted += slot.wanted;
  double filled_wanted = 0.0;
  for (std::size_t position = 0; position < filled; ++position) {
    filled_wanted += slot_for(ctx, position, filled)->wanted;
  }
  return filled_wanted > 0.0 ? std::max(1.0, wanted / filled_wanted) : 1.0;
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
  if (!ctx.slot_defs || !ctx.grid) return selected;
  const BeatGrid& grid = *ctx.grid;
  const ClipLimits& limits = ctx.decision.clip_limits;
  const double stretch = stretch_for_empty_slots(ctx, selected.size());
  std::vector<PlanClip> timed;
  std::size_t cursor = 0;
  const auto span = [&](std::size_t beats) {
    return grid.time(cursor + beats) - grid.time(cursor);
  };

  for (std::size_t position = 0; position < selected.size(); ++position) {
    PlanClip& clip = selected[position];
    const SlotDefinition& slot = *slot_for(ctx, position, selected.size());
    std::size_t beats = grid.beats_for(cursor, slot.wanted * stretch);
    if (clip.media_type == ClipMedia::PHOTO_GROUP) {
      beats = grid.beats_for(cursor, ctx.photo_groups.group_seconds);
    } else if (clip.media_type == ClipMedia::PHOTO) {
      beats = grid.beats_for(cursor, ctx.photos_config.seconds);
    } else {
      const auto scene = ctx.scenes_by_id.find(clip.scene_id);
      static const GatedScene NO_SCENE;
      const GatedScene& found = scene == ctx.scenes_by_id.end() ? NO_SCENE : *scene->second;
      const double scene_start = found.start_seconds;
      const double usable = found.duration_seconds.value_or(0.0);
      const double longest = std::min(usable, limits.max_video_seconds);
      while (beats > 1 && (span(beats) > usable || span(beats) > limits.max_video_seconds)) --beats;
      while (span(beats) < limits.min_video_seconds && span(beats + 1) <= longest) ++beats;
      // A single beat may outlast the scene: cut inside it, the clip would cross into the next.
      if (span(beats) < limits.min_video_seconds - LENGTH_TOLERANCE || span(beats) > longest) {
        continue;
      }

      const double latest = scene_start + usable - span(beats);
      const double current = clip.start_seconds;
      const double start = clip.payoff == true ? std::max(scene_start, latest)
                                               : std::max(scene_start, std::min(current, latest));
      clip.start_seconds = round_to(start, 3);
      const auto asset = ctx.assets.find(clip.asset_id);
      const bool has_audio = asset != ctx.assets.end() && asset->second.has_audio.value_or(false);
      const SoundSummary window =
          scene_audio(found.audio, ctx.decision.signals.sound,
                      TimeWindow{clip.start_seconds, clip.start_seconds + span(beats)});
      const MusicGains gains = music_gains(window, ctx.decision.music, has_audio);
      clip.original_gain = round_to(gains.original, 2);
      clip.music_gain = round_to(gains.music, 2);
    }
    clip.chapter = slot.chapter;
    clip.beats = static_cast<long long>(beats);
    clip.duration_seconds = round_to(span(beats), 3);
    cursor += beats;
    timed.push_back(std::move(clip));
  }
  return timed;
}

}  // namespace cinevola
