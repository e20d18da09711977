/*
 * Checks the beat analysis from start to end. Samples become an onset envelope with one value per
 * hop. beat_period finds the pulse length in frames, track_beats places the beats, and beat_times
 * turns frames into seconds. make_beats_record turns the times into a record with tempo and
 * duration. decode and analyse read real files, and ensure_beats writes a beats file beside each
 * track unless a current one is already there. The synthetic click and impulse inputs make the
 * expected frames and tempos exact, and the last tests run the separate beats executable as a
 * child process.
 */
#include "music/analyse_music.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/numbers.hpp"
#include "base/process.hpp"
#include "music/music_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace am = analyse_music;

// 20 ms clicks of a 1.5 kHz tone every `period` seconds, starting at `first`.
std::vector<float> click_samples(double seconds, double period, double first = 0.25) {
  // The buffer length is seconds times the sample rate, cut to a whole sample, and the buffer
  // starts silent.
  std::vector<float> samples(static_cast<std::size_t>(seconds * am::SAMPLE_RATE), 0.0f);
  for (double click = first; click < seconds; click += period) {
    const auto start = static_cast<std::size_t>(click * am::SAMPLE_RATE);
    // 441 samples is the 20 ms click at 22050 Hz. The bound on samples.size() cuts short a click
    // that would run past the end of the buffer.
    for (std::size_t i = 0; i < 441 && start + i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / am::SAMPLE_RATE;
      samples[start + i] =
          static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 1500 * t) * std::exp(-150 * t));
    }
  }
  return samples;
}

// An envelope with unit impulses at the given frames.
std::vector<float> impulses(std::size_t frames, const std::vector<std::size_t>& at) {
  std::vector<float> envelope(frames, 0.0f);
  for (std::size_t frame : at) envelope[frame] = 1.0f;
  return envelope;
}

// every(5, 20, 1000) gives 5, 25, ..., 985. The end frame is never included.
std::vector<std::size_t> every(std::size_t first, std::size_t step, std::size_t end) {
  std::vector<std::size_t> frames;
  for (std::size_t frame = first; frame < end; frame += step) frames.push_back(frame);
  return frames;
}

TEST(BeatsPath, ReplacesOnlyTheLastExtension) {
  EXPECT_EQ(am::beats_path("/m/song.mp3"), "/m/song.beats.json");
  EXPECT_EQ(am::beats_path("/m/a.b.mp3"), "/m/a.b.beats.json");
  EXPECT_EQ(am::beats_path("/m/song"), "/m/song.beats.json");
}

// The 41 values of 4 times 256 to the power i/40 run from 4 up to 1024. Rounding repeats some low
// values (i = 1 and i = 2 both give 5), and the set keeps one of each.
TEST(OnsetEnvelopeMedia, BandEdgesAreTheRoundedGeometricSeries) {
  std::set<std::size_t> edges;
  for (int i = 0; i <= 40; ++i) {
    edges.insert(static_cast<std::size_t>(round_to_whole(4.0 * std::pow(256.0, i / 40.0))));
  }
  EXPECT_EQ(std::vector<std::size_t>(edges.begin(), edges.end()),
            std::vector<std::size_t>(am::BAND_EDGES.begin(), am::BAND_EDGES.end()));
}

// The counts fit frames of 2048 samples taken every 512: (5000 - 2048) / 512 is 5.77, which gives
// 5 whole hops plus the first frame, so 6 frames.
TEST(OnsetEnvelopeMedia, HasOneValuePerHopWithUnitDeviation) {
  struct Case {
    std::size_t samples;
    std::size_t frames;
  };
  for (const Case& c :
       {Case{2047, 0}, Case{2048, 1}, Case{2559, 1}, Case{2560, 2}, Case{5000, 6}}) {
    EXPECT_EQ(am::onset_envelope(std::vector<float>(c.samples, 0.0f)).size(), c.frames)
        << c.samples;
  }

  // With a fixed seed the noise is the same on every run. The envelope is expected to be scaled to
  // a population standard deviation of 1.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(22050 * 5);
  for (float& sample : samples) sample = noise(random);
  const std::vector<float> envelope = am::onset_envelope(samples);
  double mean = 0.0;
  for (float value : envelope) mean += value;
  mean /= static_cast<double>(envelope.size());
  double variance = 0.0;
  for (float value : envelope) variance += (value - mean) * (value - mean);
  EXPECT_NEAR(std::sqrt(variance / static_cast<double>(envelope.size())), 1.0, 1e-5);
}

// A tone with a whole number of cycles per hop gives identical frames: no flux anywhere, also
// where one block of 2000 frames hands over to the next.
TEST(OnsetEnvelopeMedia, CarriesTheLastFrameAcrossBlocks) {
  const std::size_t frames = am::BLOCK_FRAMES + 100;
  // This length gives exactly `frames` frames: one full window, then one hop for each further
  // frame.
  std::vector<float> samples(am::FRAME + (frames - 1) * am::HOP);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Taking i modulo HOP makes every hop hold the same 20 whole cycles, so every frame sees the
    // same spectrum.
    samples[i] = static_cast<float>(
        0.5 * std::sin(2 * std::numbers::pi * 20.0 * static_cast<double>(i % am::HOP) / am::HOP));
  }
  const std::vector<float> envelope = am::onset_envelope(samples);
  ASSERT_EQ(envelope.size(), frames);
  // The first frame also has to be zero, since it has no earlier frame to differ from.
  for (std::size_t k = 0; k < frames; ++k) ASSERT_EQ(envelope[k], 0.0f) << k;
}

TEST(BeatPeriod, FindsThePulseOfAnImpulseTrain) {
  // Unit impulses every 20 frames must give a period of 20 to within 0.05 of a frame.
  EXPECT_NEAR(am::beat_period(impulses(1000, every(5, 20, 1000))), 20.0, 0.05);
  // Beats 21.3 frames apart fall on frames 21 or 22 apart: the parabola places the peak between.
  std::vector<std::size_t> uneven;
  // The beats fall at 3.0, 24.3, 45.6, ... and are rounded to whole frames, so the gaps are 21 or
  // 22 frames.
  for (double beat = 3.0; beat < 1000.0; beat += 21.3) {
    uneven.push_back(static_cast<std::size_t>(round_to_whole(beat)));
  }
  const double period = am::beat_period(impulses(1000, uneven));
  EXPECT_GT(period, 21.0);
  EXPECT_LT(period, 21.5);
}

// Envelope lengths run from 45 to 45 + 19 * 37 = 748 frames. Whatever the values, the period must
// stay within 12 to 44 frames.
TEST(BeatPeriod, StaysInsideTheSearchedBandForAnyEnvelope) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 3.0f);
  for (int round = 0; round < 20; ++round) {
    std::vector<float> envelope(45 + round * 37);
    for (float& v : envelope) v = value(random);
    const double period = am::beat_period(envelope);
    EXPECT_GE(period, 12.0);
    EXPECT_LE(period, 44.0);
  }
  // 44 frames is one too few: beat_period needs at least 45 values.
  EXPECT_THROW(am::beat_period(std::vector<float>(44, 1.0f)), std::invalid_argument);
}

TEST(TrackBeats, FollowsThePulseAndBridgesADroppedBeat) {
  // When the true period is given, the tracker returns exactly the impulse frames.
  EXPECT_EQ(am::track_beats(impulses(1000, every(7, 20, 1000)), 20.0), every(7, 20, 1000));

  std::vector<std::size_t> dropped = every(7, 20, 1000);
  // Index 10 is frame 207. The tracker must still place a beat there even though the envelope has
  // nothing at that frame.
  dropped.erase(dropped.begin() + 10);
  EXPECT_EQ(am::track_beats(impulses(1000, dropped), 20.0), every(7, 20, 1000));
}

TEST(BeatTimesMedia, SteadyClicksAt120BpmLieHalfASecondApart) {
  const std::vector<float> samples = click_samples(20.0, 0.5);
  const std::vector<float> onset = am::onset_envelope(samples);
  // Clicks every 0.5 s, at 22050 / 512 = 43.07 frames per second, are about 21.5 frames apart.
  EXPECT_NEAR(am::beat_period(onset), 22050.0 / 512.0 / 2.0, 0.5);

  const std::vector<double> times = am::beat_times(samples);
  // 20 s of clicks every 0.5 s gives up to 40 clicks, and at least 30 beats are required, each gap
  // within 15 ms of 0.5 s.
  ASSERT_GE(times.size(), 30u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.5, 0.015);
  // Every beat is the end of a frame's window, rounded to milliseconds.
  for (double time : times) {
    // This inverts time = (frame * HOP + FRAME) / rate. Rounding to a millisecond moves a time by
    // at most 0.0005 s, which is about 0.022 frames, so 0.03 frames is enough room.
    const double frame = (time * am::SAMPLE_RATE - am::FRAME) / am::HOP;
    EXPECT_NEAR(frame, std::round(frame), 0.03) << time;
  }
}

TEST(BeatTimesMedia, TooShortTracksHaveNoBeats) {
  EXPECT_TRUE(am::beat_times(std::vector<float>(am::MIN_SAMPLES - 1, 0.5f)).empty());
  // Long enough for frames but not for a tempo search: no beats either.
  EXPECT_TRUE(am::beat_times(click_samples(1.1, 0.1)).empty());
}

TEST(BeatsRecord, NeedsEightBeatsAndTakesTheMedianInterval) {
  try {
    am::make_beats_record("song.mp3", 100000, {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5});
    FAIL() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::MUSIC_UNUSABLE);
    EXPECT_STREQ(failure.what(),
                 "Found only 7 beats in song.mp3; the track may have no steady pulse");
  }

  // Intervals 0.5 x3 and 0.6 x4: the median is 0.6.
  const am::BeatsRecord odd =
      am::make_beats_record("song.mp3", 51708, {0.0, 0.5, 1.0, 1.5, 2.1, 2.7, 3.3, 3.9});
  // The median interval of 0.6 s gives 60 / 0.6 = 100 bpm. The duration is 51708 samples / 22050
  // Hz, rounded to two places.
  EXPECT_DOUBLE_EQ(odd.bpm, 100.0);
  EXPECT_DOUBLE_EQ(odd.duration_seconds, 2.35);  // 2.34503... rounded, not cut
  // With an even number of intervals the median is the mean of the middle two (0.5 and 0.6).
  const am::BeatsRecord even =
      am::make_beats_record("song.mp3", 0, {0.0, 0.5, 1.0, 1.5, 2.0, 2.6, 3.2, 3.8, 4.4});
  // 60 / 0.55 = 109.0909..., rounded to 109.09. With zero samples the duration is 0.0. The JSON
  // keys come out in the order track, duration_seconds, bpm, beats.
  EXPECT_DOUBLE_EQ(even.bpm, round_to(60.0 / 0.55, 2));
  EXPECT_EQ(to_json_text(even.to_json(), JSON_ONE_LINE),
            "{\"track\": \"song.mp3\", \"duration_seconds\": 0.0, \"bpm\": 109.09, \"beats\": "
            "[0.0, 0.5, 1.0, 1.5, 2.0, 2.6, 3.2, 3.8, 4.4]}");
}

TEST(DecodeMedia, ReadsEverySampleAndReportsFFmpegFailures) {
  TempFolder folder;
  // An odd count of 30001 samples shows that decode returns every sample and does not drop a
  // trailing partial block. Every 997th sample is checked against the original.
  std::vector<float> samples(30001);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 0.5);
  }
  write_wav(folder.path() / "tone.wav", samples);
  const std::vector<float> decoded = am::decode(folder.path() / "tone.wav");
  ASSERT_EQ(decoded.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); i += 997) EXPECT_FLOAT_EQ(decoded[i], samples[i]);

  write_file_atomic(folder.path() / "notes.mp3", "not music");
  // A file that FFmpeg cannot read surfaces as ToolRunError and is not turned into an
  // EngineFailure here.
  EXPECT_THROW(am::decode(folder.path() / "notes.mp3"), ToolRunError);
}

TEST(AnalyseMedia, ATrackTooShortForBeatsIsUnusable) {
  TempFolder folder;
  write_wav(folder.path() / "short.wav", std::vector<float>(am::MIN_SAMPLES - 1, 0.25f));
  try {
    // A track that is too short gets through analyse to the record rule and is refused there, with
    // a count of 0 beats.
    am::analyse(folder.path() / "short.wav");
    FAIL() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::MUSIC_UNUSABLE);
    EXPECT_STREQ(failure.what(),
                 "Found only 0 beats in short.wav; the track may have no steady pulse");
  }
}

// ensure_beats prints a line for each track it analyses and does not stop at a failure. A track
// that fails gets no beats file, and an existing beats file is kept unchanged even though its
// track cannot be decoded.
TEST(EnsureBeatsMedia, AnalysesOnlyTracksWithoutABeatsFileAndSkipsFailures) {
  TempFolder folder;
  const std::filesystem::path known = folder.path() / "known.wav";
  write_file_atomic(known, "not decodable: a beats file is trusted as it is");
  write_file_atomic(am::beats_path(known), "{\"beats\": []}\n");
  const std::filesystem::path short_track = folder.path() / "short.wav";
  write_wav(short_track, std::vector<float>(am::MIN_SAMPLES - 1, 0.25f));
  const std::filesystem::path broken = folder.path() / "broken.mp3";
  write_file_atomic(broken, "not music");
  const std::filesystem::path good = folder.path() / "good.wav";
  write_wav(good, click_samples(12.0, 0.5));

  testing::internal::CaptureStdout();
  am::ensure_beats({known, short_track, broken, good});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Analysing beats of short.wav ...\n"
            "Analysing beats of broken.mp3 ...\n"
            "Analysing beats of good.wav ...\n");

  EXPECT_EQ(read_file(am::beats_path(known)), "{\"beats\": []}\n");
  EXPECT_FALSE(std::filesystem::exists(am::beats_path(short_track)));
  EXPECT_FALSE(std::filesystem::exists(am::beats_path(broken)));
  const std::string written = read_file(am::beats_path(good));
  EXPECT_THAT(written, testing::StartsWith("{\"track\": \"good.wav\", \"duration_seconds\": 12.0, "
                                           "\"bpm\": "));
  // The only newline is the last character, so the record is written as one line followed by a
  // newline.
  EXPECT_EQ(written.find('\n'), written.size() - 1);
  EXPECT_GE(parse_json(written).at("beats").size(), 20u);
}

// A beats file says what it was made from: a song put in the track's place under the same name
// is analysed again, and its predecessor's beats are not read for it meanwhile.
TEST(EnsureBeatsMedia, AnalysesAgainASongReplacedUnderTheSameName) {
  TempFolder folder;
  const std::filesystem::path track = folder.path() / "song.wav";
  write_wav(track, click_samples(12.0, 0.5));
  am::ensure_beats({track});
  // made_from records the track's file stamp, and read_beats uses it to tell whether the beats
  // file still belongs to the track.
  const am::BeatsRecord first = am::read_beats(track);
  EXPECT_NEAR(first.bpm, 120.0, 5.0);
  EXPECT_EQ(first.made_from, file_stamp(track));

  // Another song of the same length: only the modification time tells them apart.
  const auto written = std::filesystem::last_write_time(track);
  // Clicks every 0.4 s are 150 bpm, where the first version was 120 bpm.
  write_wav(track, click_samples(12.0, 0.4));
  // Moving the modification time a second forward makes the stamp differ even if the rewrite lands
  // within the same tick of the file clock.
  std::filesystem::last_write_time(track, written + std::chrono::seconds(1));
  EXPECT_TRUE(am::read_beats(track).beats.empty());

  testing::internal::CaptureStdout();
  am::ensure_beats({track});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Analysing beats of song.wav ...\n");
  const am::BeatsRecord again = am::read_beats(track);
  EXPECT_NEAR(again.bpm, 150.0, 5.0);
  EXPECT_EQ(again.made_from, file_stamp(track));
  testing::internal::CaptureStdout();
  // The beats file is now current, so a further call analyses nothing and prints nothing.
  am::ensure_beats({track});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Runs the built beats program from CINEVOLA_BIN_DIR with track names relative to the working
// directory. Both output streams are captured so that messages and the exit status can be checked.
ProcessResult run_beats_tool(const std::vector<std::string>& tracks,
                             const std::filesystem::path& working_directory) {
  ProcessOptions spec;
  spec.arguments = {(std::filesystem::path(CINEVOLA_BIN_DIR) / "beats").string()};
  spec.arguments.insert(spec.arguments.end(), tracks.begin(), tracks.end());
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  spec.working_directory = working_directory;
  return run_process(spec);
}

// The expected report is built from the JSON written for each track, using format_number, so the
// numbers match the program's own formatting. The name b.song.wav also checks that only the last
// extension is replaced.
TEST(BeatsToolMedia, WritesEveryTrackAndReportsIt) {
  TempFolder folder;
  write_wav(folder.path() / "a.wav", click_samples(10.0, 0.5));
  write_wav(folder.path() / "b.song.wav", click_samples(10.0, 0.4));

  const ProcessResult result = run_beats_tool({"a.wav", "b.song.wav"}, folder.path());
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  std::string expected;
  for (const char* name : {"a", "b.song"}) {
    const Json record = read_json_file(folder.path() / (std::string(name) + ".beats.json"));
    expected += std::string(name) + ".wav: " + format_number(record["bpm"].get<double>()) +
                " bpm, " + std::to_string(record["beats"].size()) + " beats, first beat at " +
                format_number(record["beats"][0].get<double>()) + " s -> " + name + ".beats.json\n";
  }
  EXPECT_EQ(result.output, expected);
}

// The run stops at missing.wav with exit status 1. a.beats.json, written before the failure, is
// kept, and c.wav is never reached. Running with no tracks at all exits with status 2.
TEST(BeatsToolMedia, StopsAtTheFirstFailureAndKeepsEarlierFiles) {
  TempFolder folder;
  write_wav(folder.path() / "a.wav", click_samples(10.0, 0.5));
  write_wav(folder.path() / "c.wav", click_samples(10.0, 0.5));

  const ProcessResult result = run_beats_tool({"a.wav", "missing.wav", "c.wav"}, folder.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.error_output, testing::StartsWith("Music analysis error: "));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "a.beats.json"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "c.beats.json"));

  EXPECT_EQ(run_beats_tool({}, folder.path()).exit_status, 2);
}

// song.wav and song.m4a both map to song.beats.json, so the run is refused before any file is
// written.
TEST(BeatsToolMedia, RefusesPipesAndTracksThatWouldShareABeatsFile) {
  TempFolder folder;
  write_wav(folder.path() / "song.wav", click_samples(10.0, 0.5));
  std::filesystem::copy_file(folder.path() / "song.wav", folder.path() / "song.m4a");
  ProcessResult result = run_beats_tool({"song.wav", "song.m4a"}, folder.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "Music analysis error: song.wav and song.m4a would share the beats file "
            "song.beats.json; rename one of them\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "song.beats.json"));

  // FFmpeg would wait for a writer for ever.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.wav").c_str(), 0644), 0);
  result = run_beats_tool({"pipe.wav"}, folder.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.error_output, testing::HasSubstr("is not a regular file"));
}

}  // namespace
}  // namespace cinevola
