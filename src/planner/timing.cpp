#include "planner/timing.hpp"

#include "base/numbers.hpp"
#include "music/music_gains.hpp"
#include "planner/document_fields.hpp"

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

std::vector<Json> schedule_on_grid(const PlanContext& ctx, std::vector<Json> selected) {
  if (!ctx.slot_defs || !ctx.grid) return selected;
  const BeatGrid& grid = *ctx.grid;
  const ClipLimits& limits = ctx.decision.clip_limits;
  const double stretch = stretch_for_empty_slots(ctx, selected.size());
  std::vector<Json> timed;
  std::size_t cursor = 0;
  const auto span = [&](std::size_t beats) {
    return grid.time(cursor + beats) - grid.time(cursor);
  };

  for (std::size_t position = 0; position < selected.size(); ++position) {
    Json& clip = selected[position];
    const SlotDefinition& slot = *slot_for(ctx, position, selected.size());
    const std::string media_type = clip.at("media_type").get<std::string>();
    std::size_t beats = grid.beats_for(cursor, slot.wanted * stretch);
    if (media_type == "photo_group") {
      beats = grid.beats_for(cursor, ctx.photo_groups.group_seconds);
    } else if (media_type == "photo") {
      beats = grid.beats_for(cursor, ctx.photos_config.seconds);
    } else {
      const auto scene = ctx.scenes_by_id.find(clip.at("scene_id").get<std::string>());
      static const Json NO_SCENE = Json::object();
      const Json& found = scene == ctx.scenes_by_id.end() ? NO_SCENE : *scene->second;
      const double scene_start = number_or(found, "start_seconds", 0.0);
      const double usable = number_or(found, "duration_seconds", 0.0);
      const double longest = std::min(usable, limits.max_video_seconds);
      while (beats > 1 && (span(beats) > usable || span(beats) > limits.max_video_seconds)) --beats;
      while (span(beats) < limits.min_video_seconds && span(beats + 1) <= longest) ++beats;
      // A single beat may outlast the scene: cut inside it, the clip would cross into the next.
      if (span(beats) < limits.min_video_seconds - LENGTH_TOLERANCE || span(beats) > longest) {
        continue;
      }

      const double latest = scene_start + usable - span(beats);
      const double current = clip.at("start_seconds").get<double>();
      const double start = field_or_null(clip, "payoff") == true
                               ? std::max(scene_start, latest)
                               : std::max(scene_start, std::min(current, latest));
      clip["start_seconds"] = round_to(start, 3);
      const auto asset = ctx.assets.find(clip.at("asset_id").get<std::string>());
      const bool has_audio =
          asset != ctx.assets.end() && field_or_null(asset->second, "has_audio") == true;
      const SoundSummary window =
          scene_audio(field_or_null(found, "audio"), ctx.decision.signals.sound,
                      TimeWindow{clip["start_seconds"].get<double>(),
                                 clip["start_seconds"].get<double>() + span(beats)});
      const MusicGains gains = music_gains(window, ctx.decision.music, has_audio);
      clip["original_gain"] = round_to(gains.original, 2);
      clip["music_gain"] = round_to(gains.music, 2);
    }
    clip["chapter"] = slot.chapter;
    clip["beats"] = beats;
    clip["duration_seconds"] = round_to(span(beats), 3);
    cursor += beats;
    timed.push_back(std::move(clip));
  }
  return timed;
}

}  // namespace cinevola
