/*
 * Turns the sound of a media file into a timeline of rows. FFmpeg decodes the sound to mono 16 kHz
 * f32le samples on a pipe, and SoundWindows fills fixed-size windows straight from that pipe. It
 * scores each full window with the model and hands its score rows on. AudioAnalyzer then reduces
 * each row to one value per configured column: the highest score among that column's classes.
 * Class names come from a CSV class map whose index and display_name columns must name every class
 * index exactly once, and the column settings are checked against those names when the analyser is
 * built.
 */
#include "analysis/audio_analyzer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/process.hpp"
#include "base/quoted_values.hpp"
#include "base/text.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

// The pipe's bytes are written directly into a float buffer, so the host's float layout must match
// f32le; a big-endian build stops here instead of reading swapped samples.
static_assert(std::endian::native == std::endian::little,
              "FFmpeg's f32le samples are read in place");

using CsvRecord = std::vector<std::string>;

// Every class-map problem becomes MODEL_UNAVAILABLE, with the file name passed through printable.
EngineFailure unusable_class_map(const std::filesystem::path& class_map, const std::string& why) {
  return EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                       "The class map " + printable(class_map.filename().string()) +
                           " cannot be used (" + why +
                           "); delete it so that it is downloaded again");
}

// The records of a CSV text: fields split by commas, records by CRLF, LF or CR; a field in
// double quotes may hold commas, line ends and doubled quotes. Blank lines are skipped.
std::vector<CsvRecord> csv_records(std::string_view text, const std::filesystem::path& source) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  bool quoted = false;     // the field began with a quote
  bool in_quotes = false;  // and that quote is still open
  const auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
    quoted = false;
  };
  const auto end_record = [&] {
    // A line end with nothing pending adds no record, so blank lines vanish; a line holding only
    // "" still has quoted set and yields one empty field.
    if (record.empty() && field.empty() && !quoted) return;
    end_field();
    records.push_back(std::move(record));
    record.clear();
  };
  const auto fail = [&](const std::string& problem) {
    // The record number counts records already ended plus one, so skipped blank lines are not
    // counted.
    throw unusable_class_map(source,
                             "record " + std::to_string(records.size() + 1) + " " + problem);
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // Inside quotes a doubled quote stands for one quote; the second is skipped.
        field += '"';
        ++i;
      } else {
        // A lone quote closes the field; after it only a comma, a line end or the end of text may
        // follow, as the quoted branch below enforces.
        in_quotes = false;
      }
    } else if (c == ',') {
      end_field();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
    } else if (quoted) {
      fail("has text after the closing quote of a field");
    } else if (c == '"') {
      // For example, a"b fails here, while "a""b" gives the field a"b.
      if (!field.empty()) fail("has a quote inside a field that does not begin with one");
      quoted = in_quotes = true;
    } else {
      field += c;
    }
  }
  if (in_quotes) fail("has a quoted field that is never closed");
  // A text without a final line end still closes its last record, and a trailing line end adds
  // nothing.
  end_record();
  return records;
}

std::size_t column_of(const CsvRecord& header, const std::string& name,
                      const std::filesystem::path& class_map) {
  // Matches header fields exactly: no trimming and no case folding; the first match wins.
  const auto found = std::find(header.begin(), header.end(), name);
  if (found == header.end()) {
    throw unusable_class_map(class_map, "its header has no column '" + name + "'");
  }
  return static_cast<std::size_t>(found - header.begin());
}

std::optional<std::size_t> whole_number(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only plain digits pass: a sign, a space or "12x" leaves end short or sets an error, an
  // overflow sets an error, and an empty text is refused.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

AudioSettings read_audio_settings(const Json& audio_section) {
  // Each key under groups becomes one column, in the order keys returns, with that key's list of
  // class names.
  const SettingsSection audio(audio_section, "mapper.audio");
  const SettingsSection groups = audio.section("groups");
  AudioSettings settings;
  for (const std::string& column : audio.keys("groups")) {
    settings.columns.push_back({column, groups.texts(column)});
  }
  return settings;
}

std::vector<std::string> read_class_names(const std::filesystem::path& class_map) {
  std::string text;
  try {
    text = read_file(class_map);
  } catch (const std::filesystem::filesystem_error& error) {
    throw unusable_class_map(class_map, printable(error.code().message()));
  }
  const std::vector<CsvRecord> records = csv_records(text, class_map);
  if (records.empty()) throw unusable_class_map(class_map, "it is empty");
  const CsvRecord& header = records.front();
  const std::size_t index_column = column_of(header, "index", class_map);
  const std::size_t name_column = column_of(header, "display_name", class_map);

  constexpr std::size_t CLASS_COUNT = AudioAnalyzer::CLASS_COUNT;
  // One slot per class index stays empty until a record fills it, so repeats and gaps can both be
  // caught.
  std::vector<std::optional<std::string>> names(CLASS_COUNT);
  for (std::size_t number = 1; number < records.size(); ++number) {
    const CsvRecord& record = records[number];
    const std::string where = "record " + std::to_string(number + 1);
    if (record.size() != header.size()) {
      throw unusable_class_map(class_map, where + " has " + std::to_string(record.size()) +
                                              " fields where the header has " +
                                              std::to_string(header.size()));
    }
    const std::optional<std::size_t> index = whole_number(record[index_column]);
    if (!index || *index >= CLASS_COUNT) {
      throw unusable_class_map(class_map,
                               where + " has the index " + quoted_value(record[index_column]) +
                                   ", not one of 0 to " + std::to_string(CLASS_COUNT - 1));
    }
    if (names[*index]) {
      throw unusable_class_map(class_map,
                               "the index " + std::to_string(*index) + " is given twice");
    }
    names[*index] = record[name_column];
  }
  std::vector<std::string> result;
  result.reserve(CLASS_COUNT);
  // For example, a map giving indices 0 and 2 but not 1 fails here, naming index 1.
  for (std::size_t index = 0; index < CLASS_COUNT; ++index) {
    if (!names[index]) {
      throw unusable_class_map(class_map,
                               "it gives no name for the index " + std::to_string(index));
    }
    result.push_back(std::move(*names[index]));
  }
  return result;
}

SoundWindows::SoundWindows(Model model, Take take)
    : model_(std::move(model)), take_(std::move(take)), window_(AudioAnalyzer::WINDOW_SAMPLES) {}

// Callers write into this unfilled tail of the window and then report the count written through
// commit.
std::span<float> SoundWindows::free_space() {
  return std::span<float>(window_).subspan(filled_);
}

// sample_count_ counts every committed sample once; the overlap copied forward is not counted
// again.
void SoundWindows::commit(std::size_t count) {
  filled_ += count;
  sample_count_ += count;
  if (filled_ < window_.size()) return;
  // More sound follows the pending window, so it was not the last.
  if (pending_) hand_on_pending(AudioAnalyzer::CHUNK_HOPS);
  pending_ = model_(window_);
  // The next window starts CHUNK_HOPS hops later and begins with this one's overlap.
  constexpr std::size_t OVERLAP = AudioAnalyzer::RECEPTIVE_FIELD_OVERLAP;
  std::copy(window_.end() - static_cast<std::ptrdiff_t>(OVERLAP), window_.end(), window_.begin());
  filled_ = OVERLAP;
}

// Copies as much as fits and commits each piece, so one call may fill and score several windows.
void SoundWindows::add(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::span<float> space = free_space();
    const std::size_t count = std::min(space.size(), samples.size());
    std::copy_n(samples.begin(), count, space.begin());
    samples = samples.subspan(count);
    commit(count);
  }
}

void SoundWindows::finish() {
  if (pending_) {
    // Nothing came after the last full window: it ends the sound and keeps all its rows.
    if (filled_ == AudioAnalyzer::RECEPTIVE_FIELD_OVERLAP) {
      hand_on_pending(pending_->rows());
      filled_ = 0;
      return;
    }
    // Sound followed the pending window, so it keeps CHUNK_HOPS rows, and the partial window below
    // supplies the rest.
    hand_on_pending(AudioAnalyzer::CHUNK_HOPS);
  }
  // The model runs on exactly the filled samples, fewer than WINDOW_SAMPLES. A sound shorter than
  // one window is scored only here, and filled_ is reset so a second finish adds nothing.
  if (filled_ > 0) {
    const FloatTensor scores = model_(std::span<const float>(window_.data(), filled_));
    take_(scores, scores.rows());
  }
  filled_ = 0;
}

void SoundWindows::hand_on_pending(std::size_t rows) {
  // take_ receives exactly the rows asked for, and pending_ is then dropped; a model that returns
  // too few rows stops the analysis.
  if (pending_->rows() < rows) {
    throw EngineFailure(FailureCode::ANALYSIS_FAILED,
                        "The sound model gave " + std::to_string(pending_->rows()) +
                            " rows for a window of " + std::to_string(window_.size()) +
                            " samples, fewer than the " + std::to_string(rows) + " expected");
  }
  take_(*pending_, rows);
  pending_.reset();
}

AudioAnalyzer::AudioAnalyzer(const AudioSettings& settings, const std::filesystem::path& model,
                             const std::filesystem::path& class_map,
                             std::optional<int> thread_count)
    : session_(model, {"waveform", "output_0"}, thread_count) {
  // When a display name repeats in the class map, emplace keeps its first index.
  const std::vector<std::string> names = read_class_names(class_map);
  std::unordered_map<std::string_view, std::size_t> index_of;
  for (std::size_t index = 0; index < names.size(); ++index) index_of.emplace(names[index], index);

  for (const SoundColumn& column : settings.columns) {
    std::vector<std::size_t> classes;
    // Unknown names are gathered once each, so one error lists all of a column's unknown classes.
    std::vector<std::string> unknown;
    for (const std::string& name : column.classes) {
      if (const auto found = index_of.find(name); found != index_of.end()) {
        classes.push_back(found->second);
      } else if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
        unknown.push_back(name);
      }
    }
    if (!unknown.empty()) {
      throw InvalidValue(SettingFault{"mapper.audio.groups." + column.name,
                                      "has unknown YAMNet classes: " + quoted_list(unknown)});
    }
    columns_.push_back(column.name);
    column_classes_.push_back(std::move(classes));
  }
}

std::optional<std::vector<SoundRow>> AudioAnalyzer::analyse(
    const std::filesystem::path& path) const {
  ProcessOptions spec;
  // No video, one channel, 16000 Hz, raw little-endian floats on standard output; only errors go
  // to the captured stderr.
  spec.arguments = {"ffmpeg",      "-hide_banner", "-loglevel", "error", "-i",
                    path.string(), "-vn",          "-ac",       "1",     "-ar",
                    "16000",       "-f",           "f32le",     "pipe:1"};
  spec.stdout_mode = OutputMode::pipe;
  spec.stderr_mode = OutputMode::capture;
  ChildProcess ffmpeg(spec);

  // The samples go straight from the pipe into the window, and each window is scored as soon as
  // it is full.
  std::vector<SoundRow> timeline;
  SoundWindows windows(
      [this](std::span<const float> window) { return run_model(window); },
      [&](const FloatTensor& scores, std::size_t rows) { add_rows(scores, rows, timeline); });
  for (;;) {
    const std::span<std::byte> space = std::as_writable_bytes(windows.free_space());
    // read_output_exact fills the span unless the output ends first; for example, 10 bytes read
    // commit two samples.
    const std::size_t read = ffmpeg.read_output_exact(space);
    // A last sample cut short is dropped.
    windows.commit(read / sizeof(float));
    if (read < space.size()) break;
  }
  // A failed FFmpeg or less than one second of sound (SAMPLE_RATE samples) yields no timeline; any
  // rows already scored are discarded and finish is not called.
  if (ffmpeg.wait().exit_status != 0 ||
      windows.sample_count() < static_cast<std::size_t>(SAMPLE_RATE)) {
    return std::nullopt;
  }
  windows.finish();
  return timeline;
}

FloatTensor AudioAnalyzer::scores(std::span<const float> samples) const {
  // The tensor starts with zero rows; each handed-on chunk appends only its kept rows' values and
  // grows shape[0] to match.
  FloatTensor joined{{0, static_cast<std::int64_t>(CLASS_COUNT)}, {}};
  SoundWindows windows([this](std::span<const float> window) { return run_model(window); },
                       [&](const FloatTensor& scores, std::size_t rows) {
                         const auto kept = scores.values.begin() +
                                           static_cast<std::ptrdiff_t>(rows * CLASS_COUNT);
                         joined.values.insert(joined.values.end(), scores.values.begin(), kept);
                         joined.shape[0] += static_cast<std::int64_t>(rows);
                       });
  windows.add(samples);
  windows.finish();
  return joined;
}

FloatTensor AudioAnalyzer::run_model(std::span<const float> window) const {
  FloatTensor scores = session_.run(window, {static_cast<std::int64_t>(window.size())});
  // Only a two-dimensional [hops, CLASS_COUNT] result passes; the error message lists the sides
  // the model actually gave.
  if (scores.shape.size() != 2 || scores.shape[1] != static_cast<std::int64_t>(CLASS_COUNT)) {
    std::vector<std::string> sides;
    for (const std::int64_t side : scores.shape) sides.push_back(std::to_string(side));
    throw EngineFailure(FailureCode::ANALYSIS_FAILED,
                        "The model " + printable(session_.model().filename().string()) +
                            " gave scores of shape [" + join(sides, ", ") + "] where [hops, " +
                            std::to_string(CLASS_COUNT) + "] is expected");
  }
  return scores;
}

void AudioAnalyzer::add_rows(const FloatTensor& scores, std::size_t rows,
                             std::vector<SoundRow>& timeline) const {
  for (std::size_t hop = 0; hop < rows; ++hop) {
    const std::span<const float> classes = scores.row(hop);
    // Each row's time comes from the timeline's length, so rows must arrive in order. Hop n gives
    // (n + 1) × HOP_SECONDS, rounded to two places, which is the end of that hop.
    const double position = static_cast<double>(timeline.size());
    SoundRow row;
    row.reserve(columns_.size() + 1);
    row.push_back(round_to(HOP_SECONDS + position * HOP_SECONDS, 2));
    // Columns follow the settings' order, so each row holds its time first, followed by one
    // rounded score per column.
    for (const std::vector<std::size_t>& column : column_classes_) {
      // A column without classes hears nothing.
      float best = column.empty() ? 0.0F : classes[column.front()];
      for (const std::size_t index : column) best = std::max(best, classes[index]);
      row.push_back(round_to(best, 2));
    }
    timeline.push_back(std::move(row));
  }
}

}  // namespace cinevola
