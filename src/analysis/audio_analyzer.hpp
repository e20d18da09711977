#pragma once

// The sound timeline of a video: every 0.48 seconds one score between 0 and 1 for each sound
// column (music, speech, wind...), each the highest YAMNet score among the column's classes. The
// sound is decoded by FFmpeg straight into windows of two minutes, so that memory stays bounded
// however long the video is.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "models/onnx_session.hpp"

namespace cinevola {

// One sound column and the YAMNet display names whose highest score is its score.
struct SoundColumn {
  std::string name;
  std::vector<std::string> classes;
};

// mapper.audio: the sound columns in the configuration's order.
struct AudioSettings {
  std::vector<SoundColumn> columns;
};

// `audio_section` is the configuration's "mapper.audio" object.
AudioSettings read_audio_settings(const Json& audio_section);

// [time, score of the first column, score of the second, ...]: the time is the centre of the
// row's 0.96-second window; time and scores are rounded to 2 decimals.
using SoundRow = std::vector<double>;

// The display names of the class map, a CSV file with a header row naming at least the
// columns "index" and "display_name": names[i] is the name of YAMNet's output i. A file that
// cannot be read or does not give every class one name raises EngineFailure model_unavailable.
std::vector<std::string> read_class_names(const std::filesystem::path& class_map);

// Runs a sound model over a sound that arrives in pieces, one window at a time: windows start
// CHUNK_HOPS hops apart and hold RECEPTIVE_FIELD_OVERLAP samples more, so that their last full
// patch can be computed. Every window but the last hands on its first CHUNK_HOPS rows, the last
// all of its rows; joined, they are the rows of one call over the whole sound.
class SoundWindows {
 public:
  using Model = std::function<FloatTensor(std::span<const float> window)>;
  // The scores of one window and how many of its first rows belong to the timeline.
  using Take = std::function<void(const FloatTensor& scores, std::size_t rows)>;

  SoundWindows(Model model, Take take);

  // The part of the window still to fill; never empty before finish().
  std::span<float> free_space();
  // `count` samples were written to the start of free_space().
  void commit(std::size_t count);
  // Copies the samples in.
  void add(std::span<const float> samples);
  // The sound has ended: its last window is scored.
  void finish();

  std::size_t sample_count() const { return sample_count_; }

 private:
  void hand_on_pending(std::size_t rows);

  Model model_;
  Take take_;
  std::vector<float> window_;
  std::size_t filled_ = 0;
  std::size_t sample_count_ = 0;
  // A full window's scores wait until the sound shows whether the window was its last.
  std::optional<FloatTensor> pending_;
};

class AudioAnalyzer {
 public:
  static constexpr int SAMPLE_RATE = 16000;
  static constexpr double HOP_SECONDS = 0.48;
  static constexpr std::size_t HOP_SAMPLES = 7680;
  static constexpr std::size_t RECEPTIVE_FIELD_OVERLAP = 7920;
  static constexpr std::size_t CHUNK_HOPS = 250;
  static constexpr std::size_t WINDOW_SAMPLES = CHUNK_HOPS * HOP_SAMPLES + RECEPTIVE_FIELD_OVERLAP;
  static constexpr std::size_t CLASS_COUNT = 521;

  // Loads the YAMNet model and its class map and resolves every column's classes. A class name
  // missing from the class map raises InvalidValue; a model or class map that cannot be used
  // raises EngineFailure model_unavailable. `thread_count` sets the model's intra-operation
  // threads (none or 0: ONNX Runtime's choice).
  AudioAnalyzer(const AudioSettings& settings, const std::filesystem::path& model,
                const std::filesystem::path& class_map, std::optional<int> thread_count);

  const std::vector<std::string>& columns() const { return columns_; }

  // The sound rows of a media file, or none when FFmpeg cannot decode its sound or the sound
  // lasts less than one second.
  std::optional<std::vector<SoundRow>> analyse(const std::filesystem::path& path) const;

  // The class scores of mono 16 kHz samples: one row of CLASS_COUNT scores per hop.
  FloatTensor scores(std::span<const float> samples) const;

 private:
  FloatTensor run_model(std::span<const float> window) const;
  void add_rows(const FloatTensor& scores, std::size_t rows, std::vector<SoundRow>& timeline) const;

  OnnxSession session_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::size_t>> column_classes_;
};

}  // namespace cinevola
