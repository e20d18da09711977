/*
 * Summarises a file's sound table for one optional time window. In the table, cell 0 of each row
 * is the hop's time in seconds and column i sits in cell i + 1. Hops at or above the wind
 * threshold in the "wind" column are dropped first. The remaining clear hops then give each
 * column's peak (the mean of its three highest scores), its share of hops at or above
 * SUSTAINED_SCORE, and the time of the hop with the highest weighted score; wind_fraction is the
 * share of hops dropped.
 */
#include "analysis/sound_summary.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>

namespace cinevola {
namespace {

constexpr std::size_t PEAK_HOPS = 3;

// A linear search where the first matching name wins and an absent name gives 0.
double lookup(const std::vector<std::pair<std::string, double>>& values, std::string_view name) {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return 0.0;
}

// A row's value at `index`; a missing or non-numeric cell counts as 0.
double cell(const Json& row, std::size_t index) {
  if (index >= row.size() || !row[index].is_number()) return 0.0;
  return row[index].get<double>();
}

}  // namespace

double SoundSummary::group(std::string_view name) const {
  return lookup(groups, name);
}

double SoundSummary::share(std::string_view name) const {
  return lookup(shares, name);
}

SoundSettings sound_settings(const Json& signals_config) {
  SoundSettings settings;
  // at() raises when either key is missing, and the weights are kept in the configuration's order.
  settings.wind_threshold = signals_config.at("wind_threshold").get<double>();
  for (const auto& [name, weight] : signals_config.at("audio_weights").items()) {
    settings.audio_weights.emplace_back(name, weight.get<double>());
  }
  return settings;
}

SoundSummary scene_audio(const Json& audio, const Json& signals_config,
                         std::optional<TimeWindow> window) {
  return scene_audio(audio, sound_settings(signals_config), window);
}

SoundSummary scene_audio(const Json& audio, const SoundSettings& settings,
                         std::optional<TimeWindow> window) {
  SoundSummary summary;
  // Input without a "rows" array yields the default summary, with no groups or shares.
  if (!audio.is_object() || !audio.contains("rows") || !audio["rows"].is_array()) return summary;

  std::vector<std::string> columns;
  if (audio.contains("columns") && audio["columns"].is_array()) {
    for (const Json& column : audio["columns"]) {
      // A non-string name becomes an empty string rather than being skipped, so that name indices
      // stay aligned with the row cells.
      columns.push_back(column.is_string() ? column.get<std::string>() : std::string());
    }
  }

  std::vector<const Json*> rows;
  for (const Json& row : audio["rows"]) {
    if (!row.is_array()) continue;
    const double time = cell(row, 0);
    // The window is half-open, [start, end), and a row without a numeric time counts as time 0.
    if (window && !(window->start <= time && time < window->end)) continue;
    rows.push_back(&row);
  }
  if (rows.empty()) return summary;

  // Without a "wind" column no hop is windy.
  const auto wind = std::find(columns.begin(), columns.end(), "wind");
  const double wind_threshold = settings.wind_threshold;
  std::vector<const Json*> clear;
  for (const Json* row : rows) {
    if (wind == columns.end() ||
        cell(*row, static_cast<std::size_t>(wind - columns.begin()) + 1) < wind_threshold) {
      clear.push_back(row);
    }
  }

  for (std::size_t column = 0; column < columns.size(); ++column) {
    std::vector<double> scores;
    scores.reserve(clear.size());
    std::size_t sustained = 0;
    for (const Json* row : clear) {
      const double score = cell(*row, column + 1);
      scores.push_back(score);
      if (score >= SUSTAINED_SCORE) ++sustained;
    }
    // With fewer than three clear hops, the peak averages the ones there are, and with none it
    // stays 0. For example, scores 0.9, 0.2, 0.7 and 0.5 give (0.9 + 0.7 + 0.5) / 3 = 0.7.
    const std::size_t peak_count = std::min(PEAK_HOPS, scores.size());
    std::partial_sort(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(peak_count),
                      scores.end(), std::greater<>());
    double peak = 0.0;
    for (std::size_t i = 0; i < peak_count; ++i) peak += scores[i];
    if (peak_count > 0) peak /= static_cast<double>(peak_count);
    summary.groups.emplace_back(columns[column], peak);
    summary.shares.emplace_back(
        columns[column],
        clear.empty() ? 0.0 : static_cast<double>(sustained) / static_cast<double>(clear.size()));
  }

  const auto& weights = settings.audio_weights;
  // Without weights or clear hops, best_seconds keeps its default. Because the comparison is
  // strict, ties keep the earliest hop.
  if (!weights.empty() && !clear.empty()) {
    std::optional<double> best_value;
    for (const Json* row : clear) {
      double value = 0.0;
      for (const auto& [name, weight] : weights) {
        const auto column = std::find(columns.begin(), columns.end(), name);
        // A weight that names an absent column adds nothing.
        if (column == columns.end()) continue;
        value += weight * cell(*row, static_cast<std::size_t>(column - columns.begin()) + 1);
      }
      if (!best_value || value > *best_value) {
        best_value = value;
        summary.best_seconds = cell(*row, 0);
      }
    }
  }

  // rows is non-empty here, because of the early return above. For example, 10 hops with 7 clear
  // give 0.3.
  summary.wind_fraction =
      1.0 - static_cast<double>(clear.size()) / static_cast<double>(rows.size());
  return summary;
}

}  // namespace cinevola
