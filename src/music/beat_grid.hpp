#pragma once

// The beat grid: the beat times of the music in film time, onto which every clip length is
// snapped.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace cinevola {

// The beat times of the music in film time. Without beats the grid is uniform at the tempo it
// was made with; past its last beat it goes on at the average interval.
class BeatGrid {
 public:
  // `beats` ascending (strictly); `bpm` > 0 is the tempo when fewer than two beats are given.
  BeatGrid(std::vector<double> beats, double bpm);

  // Film time of beat `index`; beat 0 is at 0.0.
  double time(std::size_t index) const;
  // The whole number of beats (at least 1) from beat `cursor` whose span is nearest to
  // `seconds`; on a tie the smaller count.
  std::size_t beats_for(std::size_t cursor, double seconds) const;

  // Empty for a uniform grid.
  const std::vector<double>& beats() const { return beats_; }
  double offset() const { return offset_; }
  double beat_length() const { return beat_length_; }
  // 60 / beat_length, rounded to 2 decimals: the tempo the plan records.
  double bpm() const { return bpm_; }

 private:
  std::vector<double> beats_;
  double offset_ = 0.0;
  double beat_length_ = 0.0;
  double bpm_ = 0.0;
};

struct LoadedGrid {
  BeatGrid grid;
  // Empty when the grid follows the music; one note naming the tracks without a usable beat
  // analysis when it fell back to the template tempo.
  std::vector<std::string> notes;
};

// The beat list with every gap longer than `factor` local intervals filled with evenly spaced
// beats.
std::vector<double> fill_beat_gaps(const std::vector<double>& beats, double factor = 2.5);

// The grid of the music's joined beats over `cover_seconds` of film, or a uniform grid at the
// template tempo without music or when any track lacks a usable beat analysis.
LoadedGrid load_beat_grid(const std::vector<std::filesystem::path>& music_paths,
                          double template_bpm, double cover_seconds = 0.0);

}  // namespace cinevola
