#pragma once

// The sound summary of a scene's sound timeline, or of the rows of one time window of it: what
// the planner scores a scene's sound with and what the music gains of a clip are chosen from.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

// A hop whose group score is at least this counts towards that group's share.
inline constexpr double SUSTAINED_SCORE = 0.5;

struct SoundSummary {
  // Per timeline column, in column order ("wind" included); empty without rows.
  std::vector<std::pair<std::string, double>> groups;  // mean of the three highest clear hops
  std::vector<std::pair<std::string, double>> shares;  // share of clear hops >= SUSTAINED_SCORE
  double wind_fraction = 0.0;                          // share of hops that are windy
  std::optional<double> best_seconds;                  // time of the best clear hop

  // The value of a column; 0.0 for a column the summary lacks.
  double group(std::string_view name) const;
  double share(std::string_view name) const;
};

// Rows whose time t satisfies start <= t < end.
struct TimeWindow {
  double start = 0.0;
  double end = 0.0;
};

// The `decision.signals` settings a sound summary reads.
struct SoundSettings {
  double wind_threshold = 0.35;  // a hop whose "wind" score is at least this is windy
  std::vector<std::pair<std::string, double>> audio_weights;  // by group, for the best moment
};

// The sound settings of a `decision.signals` section.
SoundSettings sound_settings(const Json& signals_config);

// Summarises a scene's "audio" timeline ({"columns": [...], "rows": [[t, score, ...], ...]}),
// all of it or only the rows inside `window`, with the `decision.signals` settings
// ("wind_threshold", "audio_weights"). A null or missing timeline gives the empty summary.
SoundSummary scene_audio(const Json& audio, const Json& signals_config,
                         std::optional<TimeWindow> window = std::nullopt);
SoundSummary scene_audio(const Json& audio, const SoundSettings& settings,
                         std::optional<TimeWindow> window = std::nullopt);

}  // namespace cinevola
