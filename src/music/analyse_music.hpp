#pragma once

// Beat detection and the beats file. The tracker is the program's own: an onset envelope from
// spectral flux, a tempo period from the envelope's autocorrelation, and dynamic-programming
// beat tracking after Ellis (2007). The beats of a track are kept in TRACK.beats.json beside it.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json_io.hpp"

namespace cinevola::analyse_music {

inline constexpr int SAMPLE_RATE = 22050;
inline constexpr std::size_t FRAME = 2048;
inline constexpr std::size_t HOP = 512;
inline constexpr double FRAME_RATE = static_cast<double>(SAMPLE_RATE) / HOP;
inline constexpr double TIGHTNESS = 100.0;
// Spectrum frames held at once while the envelope is computed.
inline constexpr std::size_t BLOCK_FRAMES = 2000;
// Fewer samples than this (about 0.74 s) give no beats.
inline constexpr std::size_t MIN_SAMPLES = 8 * FRAME;
// The tempo search reads the autocorrelation one lag past the slowest candidate (43 frames),
// and the local mean spans 43 frames: shorter envelopes give no beats.
inline constexpr std::size_t MIN_ENVELOPE_FRAMES = 45;
// A track with fewer beats cannot carry a beat grid.
inline constexpr std::size_t MIN_BEATS = 8;

// The FFT bins that bound the 39 onset bands: the rounded distinct values of a 41-point
// geometric series from 4 to 1024.
inline constexpr std::array<std::size_t, 40> BAND_EDGES = {
    4,   5,   6,   7,   8,   9,   11,  12,  14,  16,  18,  21,  24,  28,
    32,  37,  42,  49,  56,  64,  74,  84,  97,  111, 128, 147, 169, 194,
    223, 256, 294, 338, 388, 446, 512, 588, 676, 776, 891, 1024};

// What a beats file holds. A missing file reads as the empty record.
struct BeatsRecord {
  std::string track;              // the track's file name
  double duration_seconds = 0.0;  // 0 when unknown
  double bpm = 0.0;
  std::vector<double> beats;  // seconds from the track's start, ascending
  // The track as it was analysed; none in a file written by hand or by an older version.
  std::optional<FileStamp> made_from = {};

  Json to_json() const;
};

// TRACK.beats.json: the track's last extension replaced ("a.b.mp3" gives "a.b.beats.json").
std::filesystem::path beats_path(const std::filesystem::path& track);

// The track's samples, mono at SAMPLE_RATE, decoded by FFmpeg. A failing FFmpeg run raises
// ToolRunError.
std::vector<float> decode(const std::filesystem::path& track);

// One onset strength per hop: spectral flux of log-compressed band magnitudes, with the local
// mean removed and scaled to unit deviation.
std::vector<float> onset_envelope(std::span<const float> samples);

// The beat period in envelope frames (between 12 and 44), from the envelope's autocorrelation
// weighted towards 120 bpm. Needs at least MIN_ENVELOPE_FRAMES values.
double beat_period(std::span<const float> onset);

// The envelope frames of the beats, ascending.
std::vector<std::size_t> track_beats(std::span<const float> onset, double period,
                                     double tightness = TIGHTNESS);

// Beat times in seconds, rounded to 3 decimals; empty for a track that is too short.
std::vector<double> beat_times(std::span<const float> samples);

// The record of a track with `sample_count` samples and these beats; raises EngineFailure
// MUSIC_UNUSABLE with fewer than MIN_BEATS beats.
BeatsRecord make_beats_record(const std::string& track_name, std::size_t sample_count,
                              std::vector<double> times);

// Decodes the track and finds its beats; the record names the track as it was before decoding.
BeatsRecord analyse(const std::filesystem::path& track);

// Analyses the track and writes its beats file.
BeatsRecord write_beats(const std::filesystem::path& track);

// The track's beats file, or the empty record when there is none or when it was made from
// another file than the one now at the track's place (a song replaced under the same name). A
// file that is not a beats record raises EngineFailure DOCUMENT_INVALID.
BeatsRecord read_beats(const std::filesystem::path& track);

// Raises EngineFailure MUSIC_UNUSABLE, "Music file does not exist: PATH", for the first track
// that is not a regular file open for reading: a mistyped path, a folder or a pipe.
void require_tracks(const std::vector<std::filesystem::path>& tracks);

// Writes the beats file of every track that has none yet, or one made from another file than
// the one now at its place, in order, announcing each with "Analysing beats of NAME ...". A file
// that does not say what it was made from (written by hand) is kept. A track that cannot be
// analysed gets no beats file; the next is tried.
void ensure_beats(const std::vector<std::filesystem::path>& tracks);

}  // namespace cinevola::analyse_music
