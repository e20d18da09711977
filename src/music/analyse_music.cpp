#include "music/analyse_music.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace cinevola::analyse_music {
namespace {

static_assert(std::endian::native == std::endian::little,
              "FFmpeg writes little-endian samples, read here in place");

constexpr std::size_t BANDS = BAND_EDGES.size() - 1;
constexpr std::size_t SPECTRUM_BINS = FRAME / 2 + 1;
constexpr double COMPRESSION = 100.0;
constexpr std::size_t LOCAL_MEAN_FRAMES = 43;
constexpr double FASTEST_BPM = 190.0;
constexpr double SLOWEST_BPM = 60.0;
constexpr double PREFERRED_BPM = 120.0;

// The beats file: one line, ", " between items and ": " after keys, then a newline.
constexpr JsonStyle BEATS_FILE_STYLE{-1, ", ", ": ", false, false, true};
// The beats file's record of the track it was made from.
constexpr const char* TRACK_SIZE = "track_size_bytes";
constexpr const char* TRACK_MODIFIED = "track_modified_ns";

const std::vector<float>& hann_window() {
  static const std::vector<float> window = [] {
    std::vector<float> values(FRAME);
    for (std::size_t i = 0; i < FRAME; ++i) {
      values[i] =
          static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(FRAME - 1)));
    }
    return values;
  }();
  return window;
}

// The magnitude of bin `k` of a row in OpenCV's packed real-spectrum layout
// (Re0, Re1, Im1, ..., Re(N/2-1), Im(N/2-1), Re(N/2)).
float packed_magnitude(const float* row, std::size_t k) {
  if (k == 0) return std::abs(row[0]);
  if (k == FRAME / 2) return std::abs(row[FRAME - 1]);
  return std::sqrt(row[2 * k - 1] * row[2 * k - 1] + row[2 * k] * row[2 * k]);
}

// Compressed band values of frames [first, first + count) into `bands` (count x BANDS).
void compressed_bands(std::span<const float> samples, std::size_t first, std::size_t count,
                      cv::Mat& frames, std::vector<float>& bands) {
  const std::vector<float>& window = hann_window();
  frames.create(static_cast<int>(count), static_cast<int>(FRAME), CV_32F);
  for (std::size_t row = 0; row < count; ++row) {
    const float* source = samples.data() + (first + row) * HOP;
    float* target = frames.ptr<float>(static_cast<int>(row));
    for (std::size_t i = 0; i < FRAME; ++i) target[i] = source[i] * window[i];
  }
  cv::dft(frames, frames, cv::DFT_ROWS);

  bands.assign(count * BANDS, 0.0f);
  std::array<float, SPECTRUM_BINS> magnitudes{};
  for (std::size_t row = 0; row < count; ++row) {
    const float* spectrum = frames.ptr<float>(static_cast<int>(row));
    for (std::size_t k = BAND_EDGES.front(); k < SPECTRUM_BINS; ++k) {
      magnitudes[k] = packed_magnitude(spectrum, k);
    }
    float* out = bands.data() + row * BANDS;
    for (std::size_t band = 0; band < BANDS; ++band) {
      // The last band takes the top bin too.
      const std::size_t end = band + 1 == BANDS ? SPECTRUM_BINS : BAND_EDGES[band + 1];
      float sum = 0.0f;
      for (std::size_t k = BAND_EDGES[band]; k < end; ++k) sum += magnitudes[k];
      out[band] = std::log1p(static_cast<float>(COMPRESSION) * sum);
    }
  }
}

// Spectral flux, one value per hop, from samples given in pieces of any size. Only the samples
// of frames still to compute are kept, so a long track never sits in memory whole.
class FluxStream {
 public:
  void add(std::span<const float> piece) {
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    sample_count_ += piece.size();
    while (pending_.size() >= (BLOCK_FRAMES - 1) * HOP + FRAME) compute(BLOCK_FRAMES);
  }
  std::size_t sample_count() const { return sample_count_; }
  // The flux of every whole frame, once every sample has been added.
  std::vector<double> finish() {
    if (pending_.size() >= FRAME) compute(1 + (pending_.size() - FRAME) / HOP);
    pending_.clear();
    return std::move(flux_);
  }

 private:
  void compute(std::size_t count) {
    compressed_bands(pending_, 0, count, frames_, bands_);
    for (std::size_t row = 0; row < count; ++row) {
      const float* current = bands_.data() + row * BANDS;
      double rise = 0.0;
      if (!previous_.empty()) {
        for (std::size_t band = 0; band < BANDS; ++band) {
          rise += std::max(0.0f, current[band] - previous_[band]);
        }
      }
      flux_.push_back(previous_.empty() ? 0.0 : rise / static_cast<double>(BANDS));
      previous_.assign(current, current + BANDS);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count * HOP));
  }

  std::vector<float> pending_;
  std::vector<double> flux_;
  std::vector<float> previous_;
  std::vector<float> bands_;
  cv::Mat frames_;
  std::size_t sample_count_ = 0;
};

// The onset envelope of the flux: the centred local mean removed, scaled to unit deviation.
std::vector<float> envelope_of_flux(const std::vector<double>& flux) {
  const std::size_t frame_count = flux.size();
  if (frame_count == 0) return {};
  // Frames beyond either end count as 0.
  constexpr std::size_t REACH = LOCAL_MEAN_FRAMES / 2;
  std::vector<double> running(frame_count + 1, 0.0);
  for (std::size_t k = 0; k < frame_count; ++k) running[k + 1] = running[k] + flux[k];
  std::vector<double> centred(frame_count);
  for (std::size_t k = 0; k < frame_count; ++k) {
    const std::size_t low = k >= REACH ? k - REACH : 0;
    const std::size_t high = std::min(frame_count, k + REACH + 1);
    centred[k] = flux[k] - (running[high] - running[low]) / LOCAL_MEAN_FRAMES;
  }

  double mean = 0.0;
  for (double value : centred) mean += value;
  mean /= static_cast<double>(frame_count);
  double variance = 0.0;
  for (double value : centred) variance += (value - mean) * (value - mean);
  double deviation = std::sqrt(variance / static_cast<double>(frame_count));
  if (deviation == 0.0) deviation = 1.0;

  std::vector<float> envelope(frame_count);
  for (std::size_t k = 0; k < frame_count; ++k) {
    envelope[k] = static_cast<float>(centred[k] / deviation);
  }
  return envelope;
}

// Beat times in seconds from a track's onset envelope.
std::vector<double> beats_of_envelope(const std::vector<float>& onset) {
  if (onset.size() < MIN_ENVELOPE_FRAMES) return {};
  const std::vector<std::size_t> frames = track_beats(onset, beat_period(onset));
  std::vector<double> times;
  times.reserve(frames.size());
  for (std::size_t frame : frames) {
    // A beat lies at the end of its frame's window.
    times.push_back(round_to(static_cast<double>(HOP * frame + FRAME) / SAMPLE_RATE, 3));
  }
  return times;
}

// Decodes the track with FFmpeg and hands its samples on in pieces as they arrive.
void decode_in_pieces(const std::filesystem::path& track,
                      const std::function<void(std::span<const float>)>& take) {
  ProcessOptions spec;
  spec.arguments = {"ffmpeg", "-v",  "error", "-i", track.string(), "-vn",   "-ac",
                    "1",      "-ar", "22050", "-f", "f32le",        "pipe:1"};
  spec.stdout_mode = OutputMode::pipe;
  spec.stderr_mode = OutputMode::capture;
  ChildProcess child(spec);

  // About three seconds at a time; a float split between two reads waits for its other bytes.
  constexpr std::size_t PIECE_SAMPLES = 1 << 16;
  std::vector<float> piece(PIECE_SAMPLES);
  const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(piece.data()),
                                   piece.size() * sizeof(float));
  for (;;) {
    const std::size_t read = child.read_output_exact(bytes);
    take(std::span<const float>(piece.data(), read / sizeof(float)));
    if (read < bytes.size()) break;
  }

  ProcessResult result = child.wait();
  if (result.exit_status != 0) {
    throw ToolRunError(spec.arguments, result.exit_status, std::string(),
                       std::move(result.error_output), FailureCode::MUSIC_UNUSABLE);
  }
}

[[noreturn]] void malformed_beats_file(const std::filesystem::path& path,
                                       const std::string& problem) {
  throw EngineFailure(FailureCode::DOCUMENT_INVALID,
                      "Beats file " + path.string() + " is not a beats record: " + problem);
}

// The track a beats file records it was made from, none when it records none.
std::optional<FileStamp> recorded_track(const Json& document, const std::filesystem::path& path) {
  if (!document.contains(TRACK_SIZE) && !document.contains(TRACK_MODIFIED)) return std::nullopt;
  const Json& size = document.value(TRACK_SIZE, Json());
  const Json& modified = document.value(TRACK_MODIFIED, Json());
  if (!size.is_number_unsigned() || !modified.is_number_integer()) {
    malformed_beats_file(
        path, std::string(TRACK_SIZE) + " and " + TRACK_MODIFIED + " must both be whole numbers");
  }
  return FileStamp{size.get<std::uintmax_t>(), modified.get<long long>()};
}

// Whether the file now at the track's place is the one the stamp was taken of.
bool still_there(const std::filesystem::path& track, const FileStamp& stamp) {
  try {
    return file_stamp(track) == stamp;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

double median(std::vector<double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2.0;
}

}  // namespace

Json BeatsRecord::to_json() const {
  Json record = Json::object();
  record["track"] = track;
  record["duration_seconds"] = duration_seconds;
  record["bpm"] = bpm;
  record["beats"] = beats;
  if (made_from) {
    record[TRACK_SIZE] = made_from->size_bytes;
    record[TRACK_MODIFIED] = made_from->modified_ns;
  }
  return record;
}

std::filesystem::path beats_path(const std::filesystem::path& track) {
  std::filesystem::path path = track;
  path.replace_extension(".beats.json");
  return path;
}

std::vector<float> decode(const std::filesystem::path& track) {
  std::vector<float> samples;
  decode_in_pieces(track, [&](std::span<const float> piece) {
    samples.insert(samples.end(), piece.begin(), piece.end());
  });
  return samples;
}

std::vector<float> onset_envelope(std::span<const float> samples) {
  if (samples.size() < FRAME) return {};
  FluxStream stream;
  constexpr std::size_t PIECE = 1 << 16;
  for (std::size_t offset = 0; offset < samples.size(); offset += PIECE) {
    stream.add(samples.subspan(offset, std::min(PIECE, samples.size() - offset)));
  }
  return envelope_of_flux(stream.finish());
}

double beat_period(std::span<const float> onset) {
  const std::size_t n = onset.size();
  if (n < MIN_ENVELOPE_FRAMES) {
    throw std::invalid_argument("an onset envelope of " + std::to_string(n) +
                                " frames is too short for a tempo (at least " +
                                std::to_string(MIN_ENVELOPE_FRAMES) + " are needed)");
  }

  // Linear autocorrelation through the power spectrum of the zero-padded envelope.
  const std::size_t padded_size = std::bit_ceil(2 * n);
  cv::Mat padded = cv::Mat::zeros(1, static_cast<int>(padded_size), CV_64F);
  for (std::size_t i = 0; i < n; ++i) padded.at<double>(0, static_cast<int>(i)) = onset[i];
  cv::Mat spectrum;
  cv::dft(padded, spectrum);
  cv::Mat power;
  cv::mulSpectrums(spectrum, spectrum, power, 0, true);
  cv::Mat correlation;
  cv::dft(power, correlation, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
  const auto a = [&](std::size_t lag) { return correlation.at<double>(0, static_cast<int>(lag)); };

  const auto shortest = static_cast<std::size_t>(std::floor(FRAME_RATE * 60.0 / FASTEST_BPM));
  const auto longest = static_cast<std::size_t>(std::floor(FRAME_RATE * 60.0 / SLOWEST_BPM));
  std::size_t best = shortest;
  double best_value = 0.0;
  for (std::size_t lag = shortest; lag <= longest; ++lag) {
    const double octaves = std::log2(FRAME_RATE * 60.0 / static_cast<double>(lag) / PREFERRED_BPM);
    const double value = a(lag) * std::exp(-0.5 * octaves * octaves);
    if (lag == shortest || value > best_value) {
      best = lag;
      best_value = value;
    }
  }

  // A parabola through the neighbours places the peak between whole lags.
  const double low = a(best - 1);
  const double centre = a(best);
  const double high = a(best + 1);
  const double curvature = low - 2.0 * centre + high;
  const double shift =
      curvature != 0.0 ? std::clamp(0.5 * (low - high) / curvature, -1.0, 1.0) : 0.0;
  return static_cast<double>(best) + shift;
}

std::vector<std::size_t> track_beats(std::span<const float> onset, double period,
                                     double tightness) {
  const std::size_t n = onset.size();
  if (n == 0) return {};
  const auto shortest = static_cast<std::size_t>(std::max(1LL, round_to_whole(period / 2.0)));
  const auto longest = static_cast<std::size_t>(std::max(0LL, round_to_whole(2.0 * period)));

  std::vector<double> spacing_cost;
  for (std::size_t s = shortest; s <= longest; ++s) {
    const double ratio = std::log(static_cast<double>(s) / period);
    spacing_cost.push_back(-tightness * ratio * ratio);
  }

  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<double> score(onset.begin(), onset.end());
  std::vector<std::size_t> predecessor(n, NONE);
  for (std::size_t t = shortest; t < n; ++t) {
    double best_value = 0.0;
    std::size_t best_frame = NONE;
    // Latest predecessor first, so that equal values keep the smallest spacing.
    for (std::size_t s = shortest; s <= longest && s <= t; ++s) {
      const double value = score[t - s] + spacing_cost[s - shortest];
      if (best_frame == NONE || value > best_value) {
        best_value = value;
        best_frame = t - s;
      }
    }
    if (best_frame != NONE && best_value > 0.0) {
      score[t] += best_value;
      predecessor[t] = best_frame;
    }
  }

  const double tail = std::floor(static_cast<double>(n) - std::max(2.0, period));
  std::size_t last = tail > 0.0 ? static_cast<std::size_t>(tail) : 0;
  for (std::size_t t = last + 1; t < n; ++t) {
    if (score[t] > score[last]) last = t;
  }

  std::vector<std::size_t> beats;
  for (std::size_t frame = last; frame != NONE; frame = predecessor[frame]) {
    beats.push_back(frame);
  }
  std::reverse(beats.begin(), beats.end());
  return beats;
}

std::vector<double> beat_times(std::span<const float> samples) {
  if (samples.size() < MIN_SAMPLES) return {};
  return beats_of_envelope(onset_envelope(samples));
}

BeatsRecord make_beats_record(const std::string& track_name, std::size_t sample_count,
                              std::vector<double> times) {
  if (times.size() < MIN_BEATS) {
    throw EngineFailure(FailureCode::MUSIC_UNUSABLE, "Found only " + std::to_string(times.size()) +
                                                         " beats in " + track_name +
                                                         "; the track may have no steady pulse");
  }
  std::vector<double> intervals;
  intervals.reserve(times.size() - 1);
  for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);

  BeatsRecord record;
  record.track = track_name;
  record.duration_seconds = round_to(static_cast<double>(sample_count) / SAMPLE_RATE, 2);
  record.bpm = round_to(60.0 / median(std::move(intervals)), 2);
  record.beats = std::move(times);
  return record;
}

BeatsRecord analyse(const std::filesystem::path& track) {
  std::error_code error;
  if (std::filesystem::exists(track, error) && !std::filesystem::is_regular_file(track, error)) {
    // FFmpeg would wait for ever on a pipe or a device.
    throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                        "Music track " + track.string() +
                            " is not a regular file (a pipe, device or folder); only music "
                            "files can be used");
  }
  // Taken first: a track changed while it is decoded leaves a record that no longer matches.
  const FileStamp stamp = file_stamp(track);
  FluxStream stream;
  decode_in_pieces(track, [&](std::span<const float> piece) { stream.add(piece); });
  const std::size_t sample_count = stream.sample_count();
  const std::vector<double> flux = stream.finish();
  BeatsRecord record =
      make_beats_record(track.filename().string(), sample_count,
                        sample_count < MIN_SAMPLES ? std::vector<double>()
                                                   : beats_of_envelope(envelope_of_flux(flux)));
  record.made_from = stamp;
  return record;
}

BeatsRecord write_beats(const std::filesystem::path& track) {
  BeatsRecord record = analyse(track);
  write_json_file(beats_path(track), record.to_json(), BEATS_FILE_STYLE);
  return record;
}

BeatsRecord read_beats(const std::filesystem::path& track) {
  const std::filesystem::path path = beats_path(track);
  BeatsRecord record;
  if (!std::filesystem::exists(path)) return record;

  const Json document = read_json_file(path);
  if (!document.is_object()) malformed_beats_file(path, "it is not an object");
  const std::optional<FileStamp> made_from = recorded_track(document, path);
  // The beats of another song are no beats of this one.
  if (made_from && !still_there(track, *made_from)) return record;
  const auto number = [&](const char* key) {
    if (!document.contains(key)) return 0.0;
    if (!document[key].is_number()) malformed_beats_file(path, std::string(key) + " is no number");
    return document[key].get<double>();
  };
  if (document.contains("track")) {
    if (!document["track"].is_string()) malformed_beats_file(path, "track is no text");
    record.track = document["track"].get<std::string>();
  }
  record.duration_seconds = number("duration_seconds");
  record.bpm = number("bpm");
  if (document.contains("beats")) {
    if (!document["beats"].is_array()) malformed_beats_file(path, "beats is no list");
    for (const Json& beat : document["beats"]) {
      if (!beat.is_number()) malformed_beats_file(path, "beats holds something else than numbers");
      record.beats.push_back(beat.get<double>());
    }
  }
  record.made_from = made_from;
  return record;
}

void require_tracks(const std::vector<std::filesystem::path>& tracks) {
  for (const std::filesystem::path& track : tracks) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(track, ignored) || !std::ifstream(track)) {
      throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                          "Music file does not exist: " + track.string());
    }
  }
}

namespace {

// Whether the track has a beats file to keep: one made from the file now at the track's place,
// or one that does not say what it was made from (written by hand). A damaged one is kept for
// the plan to report, as it may be the user's own.
bool has_beats_to_keep(const std::filesystem::path& track) {
  const std::filesystem::path path = beats_path(track);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return false;
  try {
    const Json document = read_json_file(path);
    const std::optional<FileStamp> made_from =
        document.is_object() ? recorded_track(document, path) : std::nullopt;
    return !made_from || still_there(track, *made_from);
  } catch (const std::runtime_error&) {
    return true;
  } catch (const InvalidValue&) {
    return true;
  }
}

}  // namespace

void ensure_beats(const std::vector<std::filesystem::path>& tracks) {
  for (const std::filesystem::path& track : tracks) {
    if (has_beats_to_keep(track)) continue;
    print_line("Analysing beats of " + printable(track.filename().string()) + " ...");
    try {
      write_beats(track);
    } catch (const std::runtime_error&) {
      // File, FFmpeg and analysis failures alike: the track keeps no beats file and the plan
      // falls back to the template tempo.
    }
  }
}

}  // namespace cinevola::analyse_music
