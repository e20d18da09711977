/*
 * Builds the beat grid that clip lengths are snapped to. BeatGrid shifts its beats so the first
 * lies at 0 and goes on past the last at their average interval; given fewer than two beats it is
 * uniform at the tempo. load_beat_grid joins each track's beats in playlist order into film time
 * and fills long gaps. It falls back to a uniform grid at the template tempo when there is no
 * music or when any track has too few beats.
 */
#include "music/beat_grid.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "music/analyse_music.hpp"
#include "music/music_playlist.hpp"

namespace cinevola {

BeatGrid::BeatGrid(std::vector<double> beats, double bpm) : beats_(std::move(beats)) {
  for (std::size_t i = 1; i < beats_.size(); ++i) {
    if (!(beats_[i] > beats_[i - 1])) {
      throw std::invalid_argument("beat times must rise: " + format_number(beats_[i]) +
                                  " follows " + format_number(beats_[i - 1]));
    }
  }
  if (beats_.size() >= 2) {
    // Average interval over the whole list: beats 1.0, 1.5, 2.0, 2.5 give (2.5 - 1.0) / 3 = 0.5,
    // and bpm is then unused.
    beat_length_ = (beats_.back() - beats_.front()) / static_cast<double>(beats_.size() - 1);
  } else {
    if (!(bpm > 0.0) || !std::isfinite(bpm)) {
      throw std::invalid_argument("a beat grid needs a positive tempo, not " + format_number(bpm));
    }
    beat_length_ = 60.0 / bpm;
  }
  if (!beats_.empty()) offset_ = beats_.front();
  bpm_ = round_to(60.0 / beat_length_, 2);
}

double BeatGrid::time(std::size_t index) const {
  if (beats_.empty()) return static_cast<double>(index) * beat_length_;
  if (index < beats_.size()) return beats_[index] - offset_;
  // With those beats, index 6 gives 1.5 + (6 - 3) * 0.5 = 3.0.
  return (beats_.back() - offset_) +
         static_cast<double>(index - (beats_.size() - 1)) * beat_length_;
}

std::size_t BeatGrid::beats_for(std::size_t cursor, double seconds) const {
  const double origin = time(cursor);
  const auto span = [&](std::size_t count) { return time(cursor + count) - origin; };
  std::size_t count = 1;
  while (span(count + 1) <= seconds) ++count;
  // The count grows while one more beat still fits, then the larger count is taken only if it is
  // strictly nearer. At 0.5 s per beat and 1.2 s, count reaches 2 (1.0 s), and 1.5 s is 0.3 off
  // against 0.2, so 2.
  return span(count + 1) - seconds < seconds - span(count) ? count + 1 : count;
}

std::vector<double> fill_beat_gaps(const std::vector<double>& beats, double factor) {
  if (beats.size() < 3) return beats;
  constexpr std::size_t LOCAL_BEATS = 9;
  std::vector<double> filled = {beats.front()};
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    // The median covers at most the last 8 intervals of the filled list, inserted beats included.
    // The first gap has no interval before it and is never filled.
    const std::size_t first = filled.size() > LOCAL_BEATS ? filled.size() - LOCAL_BEATS : 0;
    intervals.clear();
    for (std::size_t j = first + 1; j < filled.size(); ++j) {
      intervals.push_back(filled[j] - filled[j - 1]);
    }
    std::sort(intervals.begin(), intervals.end());
    const double local = intervals.empty() ? 0.0 : intervals[intervals.size() / 2];
    const double last = filled.back();
    const double gap = beats[i] - last;
    if (local > 0.0 && gap > factor * local) {
      // With a local interval of 0.5 and a gap of 1.6 s (over 2.5 * 0.5), steps is 3, and two
      // beats go in at thirds of the gap.
      const long long steps = round_to_whole(gap / local);
      for (long long step = 1; step < steps; ++step) {
        filled.push_back(last + gap * static_cast<double>(step) / static_cast<double>(steps));
      }
    }
    filled.push_back(beats[i]);
  }
  return filled;
}

LoadedGrid load_beat_grid(const std::vector<std::filesystem::path>& music_paths,
                          double template_bpm, double cover_seconds) {
  if (music_paths.empty()) return {BeatGrid({}, template_bpm), {}};

  std::map<std::filesystem::path, std::vector<double>> track_beats;
  std::vector<std::string> unusable;
  for (const std::filesystem::path& track : music_paths) {
    std::vector<double> beats = analyse_music::read_beats(track).beats;
    // A missing or stale beats file reads as empty and so counts as unusable.
    if (beats.size() < analyse_music::MIN_BEATS) unusable.push_back(track.filename().string());
    track_beats[track] = std::move(beats);
  }
  if (!unusable.empty()) {
    return {
        BeatGrid({}, template_bpm),
        {"No usable beat analysis for " + join(unusable, ", ") +
         ", so the clips follow the template tempo of " + format_number(template_bpm) + " bpm"}};
  }

  // During a crossfade the outgoing track keeps its beats; the incoming one's start after them.
  std::vector<double> joined;
  double last = -1.0;
  for (const PlaylistEntry& entry :
       music_playlist(SystemMediaTools(), music_paths, cover_seconds)) {
    // Maps track time to film time: the entry's trimmed point plays at its start.
    const double shift = entry.start - entry.trim;
    for (double beat : track_beats[entry.track]) {
      // Drops the incoming track's beats that fall at or before the outgoing track's last kept
      // beat, so the list stays strictly rising as BeatGrid requires.
      if (beat + shift > last) {
        last = beat + shift;
        joined.push_back(last);
      }
    }
  }
  return {BeatGrid(fill_beat_gaps(joined), template_bpm), {}};
}

}  // namespace cinevola
