/*
 * Tests the sound analysis. SoundWindows cuts a sound into overlapping model windows and keeps
 * each hop's scores once. AudioAnalyzer runs the YAMNet model over those windows and folds the
 * class scores into named columns. read_class_names parses the model's class map CSV. The
 * SoundWindows tests swap the model for WindowLog, so they need no ONNX Runtime. The AudioAnalyzer
 * tests compare windowed scores with one model call over the whole sound, and the media tests
 * write WAV files or have FFmpeg build videos, then read them back through analyse.
 */
#include "analysis/audio_analyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "base/failure.hpp"
#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "settings/parameter_manifest.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path YAMNET =
    std::filesystem::path(CINEVOLA_STANDIN_MODELS_DIR) / "yamnet.onnx";
const std::filesystem::path CLASS_MAP =
    std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "models" / "yamnet_class_map.csv";

constexpr std::size_t WINDOW = AudioAnalyzer::WINDOW_SAMPLES;
constexpr std::size_t HOP = AudioAnalyzer::HOP_SAMPLES;
// The samples one YAMNet patch spans: a hop plus the receptive field's overlap, so a sound of
// PATCH samples or fewer gives exactly one row.
constexpr std::size_t PATCH = AudioAnalyzer::HOP_SAMPLES + AudioAnalyzer::RECEPTIVE_FIELD_OVERLAP;

AudioSettings default_audio() {
  return read_audio_settings(
      default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters"))["mapper"]["audio"]);
}

// YAMNet's hops for n samples: one whole patch, then a hop for every further (started) hop.
std::size_t hops_of(std::size_t samples) {
  // Worked values: samples ≤ PATCH gives 1, even for 0 samples; PATCH + 1 gives 1 + (1 + HOP −
  // 1)/HOP = 2; PATCH + HOP gives 2; PATCH + HOP + 1 gives 3.
  return samples <= PATCH ? 1 : 1 + (samples - PATCH + HOP - 1) / HOP;
}

// Noise whose loudness drifts, so that no two hops sound alike.
std::vector<float> varied_sound(std::size_t count) {
  // A fixed seed makes the sound the same on every run and every call, so a WAV written from it
  // and scores computed from the same vector can be compared.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Loudness swings between 0.1 and 0.9 over a period of 2π·9000, about 56,500 samples, so it
    // changes across hops.
    const double loudness = 0.5 + 0.4 * std::sin(static_cast<double>(i) / 9000.0);
    samples[i] = static_cast<float>(loudness) * noise(random);
  }
  return samples;
}

// Runs action, checks that it throws a CodedError with the expected code, and returns the error's
// message. If nothing is thrown, the test fails and the message is empty. what() is reached by a
// cross-cast to std::exception, so the thrown object must also derive from std::exception, or the
// cast throws std::bad_cast.
std::string failure_message(const std::function<void()>& action, FailureCode expected) {
  try {
    action();
  } catch (const CodedError& error) {
    EXPECT_EQ(error.failure_code(), expected);
    return dynamic_cast<const std::exception&>(error).what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

// A model that needs no ONNX Runtime: each row holds the first sample of its patch, so a sound
// whose samples count 0, 1, 2... shows which samples every kept row saw.
struct WindowLog {
  // The length of each window handed to the model, in call order.
  std::vector<std::size_t> sizes;
  // How many leading rows of each window's scores the keep callback was told to keep.
  std::vector<std::size_t> kept;
  // The values of every kept row, concatenated across windows: one value per kept hop.
  std::vector<float> rows;

  SoundWindows windows() {
    return SoundWindows(
        [this](std::span<const float> window) {
          sizes.push_back(window.size());
          // One column, and as many rows as YAMNet gives for this window's length. Row k holds the
          // window's first sample plus k·HOP; since sample i holds i, that is the index in the
          // whole sound where hop k starts.
          FloatTensor scores{{static_cast<std::int64_t>(hops_of(window.size())), 1}, {}};
          for (std::size_t hop = 0; hop < scores.rows(); ++hop) {
            scores.values.push_back(window.front() + static_cast<float>(hop * HOP));
          }
          return scores;
        },
        [this](const FloatTensor& scores, std::size_t count) {
          // The keep callback gets each window's scores with the number of leading rows to keep.
          // The row check in the test proves that the kept rows of all windows join without a gap
          // or a repeat.
          kept.push_back(count);
          rows.insert(rows.end(), scores.values.begin(),
                      scores.values.begin() + static_cast<std::ptrdiff_t>(count));
        });
  }
};

TEST(SoundWindows, WindowsOverlapByTheReceptiveFieldAndKeepTheirOwnHops) {
  struct Case {
    std::size_t samples;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> kept;
  };
  // Each case gives the sound's length, the window sizes the model must see, and the rows kept
  // from each window. With WINDOW + 1 samples, the second window takes the first window's last
  // 7920 samples plus the new one (7921) and keeps one row. 2·WINDOW − 7920 is the longest sound
  // two windows cover; one more sample opens a third window.
  const std::vector<Case> cases = {
      {16000, {16000}, {2}},
      {WINDOW, {WINDOW}, {250}},
      {WINDOW + 1, {WINDOW, 7921}, {250, 1}},
      // The second window's last patch lies wholly inside it.
      {WINDOW + HOP, {WINDOW, 7920 + HOP}, {250, 1}},
      {WINDOW + HOP + 1, {WINDOW, 7920 + HOP + 1}, {250, 2}},
      {2 * WINDOW - 7920, {WINDOW, WINDOW}, {250, 250}},
      {2 * WINDOW - 7919, {WINDOW, WINDOW, 7921}, {250, 250, 1}},
  };
  for (const Case& test : cases) {
    std::vector<float> sound(test.samples);
    // Sample i holds the value i, so each model row names the sample where its hop starts.
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<float>(i);
    // Whole, and in pieces that end anywhere in a window.
    for (const std::size_t piece : {test.samples, std::size_t{100003}}) {
      SCOPED_TRACE(std::to_string(test.samples) + " samples in pieces of " + std::to_string(piece));
      WindowLog log;
      SoundWindows windows = log.windows();
      for (std::size_t start = 0; start < sound.size(); start += piece) {
        windows.add(
            std::span<const float>(sound).subspan(start, std::min(piece, sound.size() - start)));
      }
      windows.finish();
      EXPECT_EQ(log.sizes, test.sizes);
      EXPECT_EQ(log.kept, test.kept);
      // sample_count counts every added sample, however the sound was split.
      EXPECT_EQ(windows.sample_count(), test.samples);
      // The kept rows are one call's rows over the whole sound: hop after hop, none twice.
      ASSERT_EQ(log.rows.size(), hops_of(test.samples));
      for (std::size_t hop = 0; hop < log.rows.size(); ++hop) {
        ASSERT_EQ(log.rows[hop], static_cast<float>(hop * HOP)) << "hop " << hop;
      }
    }
  }
}

// finish on a stream with no samples must run no window and keep no rows. Without that check,
// WindowLog's hops_of would report one row even for an empty sound.
TEST(SoundWindows, NoSoundRunsNoModel) {
  WindowLog log;
  SoundWindows windows = log.windows();
  windows.finish();
  EXPECT_TRUE(log.sizes.empty());
  EXPECT_TRUE(log.rows.empty());
}

TEST(SoundWindows, AModelGivingTooFewHopsForAWindowFailsTheAnalysis) {
  // This model gives one row for every window. The first window of WINDOW + 1 samples needs 250
  // rows, so the test expects add to accept the samples and finish to raise ANALYSIS_FAILED.
  SoundWindows windows(
      [](std::span<const float>) {
        return FloatTensor{{1, 1}, {0.5F}};
      },
      [](const FloatTensor&, std::size_t) {});
  windows.add(std::vector<float>(WINDOW + 1));
  failure_message([&] { windows.finish(); }, FailureCode::ANALYSIS_FAILED);
}

TEST(AudioAnalyzer, WindowedScoresEqualOneCallOverTheWholeSound) {
  const AudioAnalyzer analyser(default_audio(), YAMNET, CLASS_MAP, 1);
  // Runs the same model file once over the full sound, with the sound's length as the input shape,
  // as the reference for the windowed scores.
  const OnnxSession whole(YAMNET, {"waveform", "output_0"}, 1);
  // Counts below one window, at one window, just past it, and past 2·WINDOW − 7920, which needs
  // three windows.
  for (const std::size_t count : {std::size_t{16000}, WINDOW, WINDOW + 1, 2 * WINDOW + 12000}) {
    SCOPED_TRACE(std::to_string(count) + " samples");
    const std::vector<float> sound = varied_sound(count);
    const FloatTensor windowed = analyser.scores(sound);
    const FloatTensor single = whole.run(sound, {static_cast<std::int64_t>(count)});
    EXPECT_EQ(windowed.shape, single.shape);
    EXPECT_EQ(windowed.rows(), hops_of(count));
    ASSERT_EQ(windowed.values.size(), single.values.size());
    // ONNX Runtime may sum in another order for another input length; a hop from the wrong
    // samples would be far off.
    for (std::size_t i = 0; i < single.values.size(); ++i) {
      ASSERT_NEAR(windowed.values[i], single.values[i], 1e-6) << "score " << i;
    }
  }
}

TEST(AudioAnalyzer, TheStandInHearsTheDifferenceBetweenSoundAndSilence) {
  const AudioAnalyzer analyser(default_audio(), YAMNET, CLASS_MAP, std::nullopt);
  // A 440 Hz tone sampled at 16 kHz for one patch, so each sound gives a single row of CLASS_COUNT
  // scores.
  std::vector<float> sine(PATCH);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  const FloatTensor tone = analyser.scores(sine);
  const FloatTensor silence = analyser.scores(std::vector<float>(PATCH, 0.0F));
  ASSERT_EQ(tone.values.size(), AudioAnalyzer::CLASS_COUNT);
  EXPECT_NE(tone.values, silence.values);
  EXPECT_NE(tone.values[0], tone.values[1]);
  // Every score lies strictly between 0 and 1.
  for (const float score : tone.values) {
    EXPECT_GT(score, 0.0F);
    EXPECT_LT(score, 1.0F);
  }
}

TEST(AudioAnalyzer, DefaultColumnsAreKnownClassesInTheManifestsOrder) {
  const AudioAnalyzer analyser(default_audio(), YAMNET, CLASS_MAP, 1);
  // The eight default columns, named as the manifest's mapper.audio groups and in its order.
  // analyse puts a time before them, which gives the 9 values per row checked in the media tests.
  EXPECT_EQ(analyser.columns(), (std::vector<std::string>{"music", "singing", "birds", "bells",
                                                          "joy", "speech", "wind", "ambience"}));
}

TEST(AudioAnalyzer, UnknownClassNamesAreRefusedByColumn) {
  AudioSettings settings = default_audio();
  // Column 1 holds two unknown names, one of them twice, and column 2 holds one. The message names
  // only the singing group, lists each unknown name once in first-seen order, and leaves out the
  // known Singing and Choir.
  settings.columns[1].classes = {"Singing", "Jazz hands", "Choir", "Not a class", "Jazz hands"};
  settings.columns[2].classes = {"Tweeting"};
  const std::string message = failure_message(
      [&] { AudioAnalyzer(settings, YAMNET, CLASS_MAP, 1); }, FailureCode::SETTINGS_INVALID);
  EXPECT_EQ(
      message,
      "mapper.audio.groups.singing has unknown YAMNet classes: ['Jazz hands', 'Not a class']");
}

// Checks the real map file: 521 names by index, and a name with a comma, held in a quoted field,
// kept whole.
TEST(ClassMap, TheRealMapNamesAll521Classes) {
  const std::vector<std::string> names = read_class_names(CLASS_MAP);
  ASSERT_EQ(names.size(), 521U);
  EXPECT_EQ(names[0], "Speech");
  EXPECT_EQ(names[1], "Child speech, kid speaking");
  EXPECT_EQ(names[3], "Narration, monologue");
  EXPECT_EQ(names[520], "Field recording");
}

// A class map of 521 classes named "c0", "c1"... with the given lines in place of the first
// classes' lines.
std::filesystem::path class_map_with(const TempFolder& folder, const std::string& header,
                                     const std::vector<std::string>& first_lines,
                                     const std::string& line_end = "\r\n") {
  // Filler lines carry the index, mid /m/x and name c<index>, so the file stays complete at 521
  // classes unless first_lines leaves a gap or repeats an index.
  std::string text = header + line_end;
  for (const std::string& line : first_lines) text += line + line_end;
  for (std::size_t index = first_lines.size(); index < 521; ++index) {
    text += std::to_string(index) + ",/m/x,c" + std::to_string(index) + line_end;
  }
  const std::filesystem::path path = folder.path() / "yamnet_class_map.csv";
  // Binary mode writes line_end to the file unchanged.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(ClassMap, QuotedFieldsHoldCommasQuotesAndLineEnds) {
  TempFolder folder;
  // The first name holds a doubled quote, a comma and a CRLF inside quotes. The second is an empty
  // quoted field, and the third keeps its surrounding spaces without quotes.
  const std::vector<std::string> first = {"0,/m/a,\"Say \"\"hi\"\", then\r\nleave\"", "1,/m/b,\"\"",
                                          "2,/m/c, spaced "};
  // Both line endings must parse alike. A CRLF inside quotes stays part of the name even when
  // records end with LF.
  for (const char* line_end : {"\r\n", "\n"}) {
    const std::vector<std::string> names =
        read_class_names(class_map_with(folder, "index,mid,display_name", first, line_end));
    EXPECT_EQ(names[0], "Say \"hi\", then\r\nleave");
    EXPECT_EQ(names[1], "");
    EXPECT_EQ(names[2], " spaced ");
    EXPECT_EQ(names[3], "c3");
  }
  // The columns are found by name.
  const std::vector<std::string> names =
      read_class_names(class_map_with(folder, "index,display_name,mid", {"0,\"A, b\",/m/a"}));
  // With display_name in the second column, each filler line's second field, /m/x, becomes the
  // name.
  EXPECT_EQ(names[0], "A, b");
  EXPECT_EQ(names[1], "/m/x");
}

TEST(ClassMap, AMapThatCannotBeUsedIsUnavailable) {
  TempFolder folder;
  struct Case {
    std::string header;
    std::vector<std::string> first;
    std::string problem;
  };
  // Each case breaks one rule, and record 2 is the first line after the header. 521 is out of
  // range for indices 0 to 520. "1,/m/a,A" clashes with the filler line that also starts at index
  // 1.
  const std::vector<Case> cases = {
      {"index,mid,name", {}, "its header has no column 'display_name'"},
      {"index,mid,display_name", {"0,/m/a,\"Open"}, "has a quoted field that is never closed"},
      {"index,mid,display_name", {"0,/m/a,\"Shut\" x"}, "record 2 has text after the closing"},
      {"index,mid,display_name", {"0,/m/a,Half\"quoted"}, "record 2 has a quote inside a field"},
      {"index,mid,display_name", {"0,/m/a"}, "record 2 has 2 fields where the header has 3"},
      {"index,mid,display_name", {"zero,/m/a,A"}, "record 2 has the index 'zero'"},
      {"index,mid,display_name", {"521,/m/a,A"}, "record 2 has the index '521'"},
      {"index,mid,display_name", {"1,/m/a,A"}, "the index 1 is given twice"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.problem);
    const std::filesystem::path path = class_map_with(folder, test.header, test.first);
    const std::string message =
        failure_message([&] { read_class_names(path); }, FailureCode::MODEL_UNAVAILABLE);
    // Every message names the file, and the problem follows inside the bracket.
    EXPECT_NE(message.find("The class map yamnet_class_map.csv cannot be used ("),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(test.problem), std::string::npos) << message;
  }
  // A well-formed map that stops after index 0, so index 1 has no name.
  std::ofstream(folder.path() / "short.csv") << "index,mid,display_name\n0,/m/a,A\n";
  EXPECT_NE(failure_message([&] { read_class_names(folder.path() / "short.csv"); },
                            FailureCode::MODEL_UNAVAILABLE)
                .find("it gives no name for the index 1"),
            std::string::npos);
  // A missing file is also MODEL_UNAVAILABLE; its message is not checked.
  failure_message([&] { read_class_names(folder.path() / "missing.csv"); },
                  FailureCode::MODEL_UNAVAILABLE);
}

// A 16 kHz mono WAV file of 32-bit floats: FFmpeg decodes it to exactly these samples.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  // RIFF fields are little-endian: the least significant byte is written first.
  const auto u32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  };
  const auto u16 = [](std::uint16_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
  };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  std::ofstream out(path, std::ios::binary);
  // The RIFF size counts the rest of the file: 36 header bytes after it plus the data. Format 3 is
  // IEEE float, with 1 channel, 16000 Hz, 64000 bytes per second, and 4-byte frames of 32 bits.
  out << "RIFF" << u32(36 + data_bytes) << "WAVE"
      << "fmt " << u32(16) << u16(3) << u16(1) << u32(16000) << u32(16000 * 4) << u16(4) << u16(32)
      << "data" << u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

class AudioAnalyzerMedia : public ::testing::Test {
 protected:
  TempFolder folder_;

  // Has FFmpeg render lavfi source filters into a file in the test folder and returns its path.
  // -nostdin keeps FFmpeg off the terminal and -y overwrites earlier output. An FFmpeg failure
  // raises ANALYSIS_FAILED and ends the test.
  std::filesystem::path lavfi(const std::string& name, const std::vector<std::string>& inputs,
                              const std::vector<std::string>& options) {
    std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    for (const std::string& input : inputs)
      command.insert(command.end(), {"-f", "lavfi", "-i", input});
    command.insert(command.end(), options.begin(), options.end());
    const std::filesystem::path path = folder_.path() / name;
    command.push_back(path.string());
    SystemMediaTools().run(command, FailureCode::ANALYSIS_FAILED);
    return path;
  }
};

TEST_F(AudioAnalyzerMedia, RowsAreHopTimesAndTheHighestScoreOfEachColumnsClasses) {
  // speech and laughter each read one class. either reads both, with Laughter listed twice.
  // nothing reads no class.
  const AudioSettings settings{{{"speech", {"Speech"}},
                                {"laughter", {"Laughter"}},
                                {"either", {"Laughter", "Speech", "Laughter"}},
                                {"nothing", {}}}};
  const AudioAnalyzer analyser(settings, YAMNET, CLASS_MAP, 1);
  // Laughter's index in the class map, checked first so that the comparison below reads the right
  // score column.
  const std::size_t laughter = 13;
  ASSERT_EQ(read_class_names(CLASS_MAP)[laughter], "Laughter");

  // Two windows' worth, read from FFmpeg's pipe.
  const std::vector<float> sound = varied_sound(WINDOW + 3 * HOP + 100);
  write_wav(folder_.path() / "sound.wav", sound);
  // analyse decodes the WAV, while scores takes the same samples directly; their rows must agree.
  const std::optional<std::vector<SoundRow>> rows = analyser.analyse(folder_.path() / "sound.wav");
  const FloatTensor scores = analyser.scores(sound);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), hops_of(sound.size()));
  ASSERT_EQ(rows->size(), scores.rows());
  // Each row starts with a time: row k gives 0.48·(k+1) seconds, so row 249 is 120.0.
  EXPECT_EQ(rows->at(0).at(0), 0.48);
  EXPECT_EQ(rows->at(1).at(0), 0.96);
  EXPECT_EQ(rows->at(249).at(0), 120.0);
  EXPECT_EQ(rows->back().at(0), round_to(0.48 * static_cast<double>(rows->size()), 2));
  // Each column is the highest score among its classes, rounded to two places; a column with no
  // classes reads 0.0.
  for (std::size_t hop = 0; hop < rows->size(); ++hop) {
    const double speech = round_to(scores.row(hop)[0], 2);
    const double laughs = round_to(scores.row(hop)[laughter], 2);
    ASSERT_EQ(rows->at(hop),
              (SoundRow{rows->at(hop)[0], speech, laughs, std::max(speech, laughs), 0.0}))
        << "hop " << hop;
  }
}

TEST_F(AudioAnalyzerMedia, SoundShorterThanASecondOrUndecodableGivesNone) {
  const AudioAnalyzer analyser(default_audio(), YAMNET, CLASS_MAP, 1);
  // 15999 samples is one short of a second at 16 kHz and gives none. 16000 samples gives rows of 9
  // values.
  write_wav(folder_.path() / "short.wav", varied_sound(15999));
  write_wav(folder_.path() / "second.wav", varied_sound(16000));
  EXPECT_FALSE(analyser.analyse(folder_.path() / "short.wav"));
  const auto second = analyser.analyse(folder_.path() / "second.wav");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), hops_of(16000));
  EXPECT_EQ(second->front().size(), 9U);

  // A video with no sound track.
  const std::filesystem::path quiet_video =
      lavfi("quiet.mp4", {"testsrc2=size=160x90:rate=10:duration=2"},
            {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  // A video whose sound lasts only 0.9 s.
  const std::filesystem::path brief_sound = lavfi(
      "brief.mp4", {"testsrc2=size=160x90:rate=10:duration=0.9", "sine=frequency=440:duration=0.9"},
      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  // A text file named as a video; gone.mp4 is never created.
  std::ofstream(folder_.path() / "notes.mp4") << "not a video";
  // Each of these inputs gives no rows rather than throwing.
  for (const std::filesystem::path& path :
       {quiet_video, brief_sound, folder_.path() / "notes.mp4", folder_.path() / "gone.mp4"}) {
    EXPECT_FALSE(analyser.analyse(path)) << path.filename();
  }
}

TEST_F(AudioAnalyzerMedia, AVideosSoundTrackGivesRows) {
  const AudioAnalyzer analyser(default_audio(), YAMNET, CLASS_MAP, 1);
  // A stereo AAC track at 44.1 kHz. The 3 s of sound must still give at least 5 rows, each score
  // column between 0 and 1.
  const std::filesystem::path video = lavfi(
      "holiday.mp4", {"testsrc2=size=160x90:rate=10:duration=3", "sine=frequency=440:duration=3"},
      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
       "-ar", "44100"});
  const auto rows = analyser.analyse(video);
  ASSERT_TRUE(rows);
  EXPECT_GE(rows->size(), 5U);
  for (const SoundRow& row : *rows) {
    ASSERT_EQ(row.size(), 9U);
    for (std::size_t column = 1; column < row.size(); ++column) {
      EXPECT_GE(row[column], 0.0);
      EXPECT_LE(row[column], 1.0);
    }
  }
}

}  // namespace
}  // namespace cinevola
