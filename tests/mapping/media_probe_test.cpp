/*
 * Tests media probing end to end and piece by piece. probe_media runs on fixture files and on
 * small videos made once per suite by ffmpeg. probe_record_from_ffprobe is fed hand-written
 * ffprobe JSON together with a real or built file, which supplies the EXIF data and the
 * modification time used when nothing else gives a capture time. merged_tags, parse_iso6709 and
 * utc_iso_time are checked against tables of inputs. An ffprobe script put first on PATH forces
 * each kind of failure, and several probes also run at once on separate threads.
 */
#include "mapping/media_probe.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

#include "base/failure.hpp"
#include "base/media_tools.hpp"
#include "exif_builder.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path VIDEO_FIXTURES = CINEVOLA_FIXTURES_DIR "/video";
const fs::path EXIF_FIXTURES = CINEVOLA_FIXTURES_DIR "/exif";

void write_text(const fs::path& path, const std::string& text) {
  // Binary mode writes the text byte for byte; it is used here for empty files and for shell
  // scripts.
  std::ofstream(path, std::ios::binary) << text;
}

fs::file_time_type file_time(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  // Converts a system-clock time to the file clock that last_write_time takes.
  return std::chrono::file_clock::from_sys(time);
}

// Midnight on 2024-06-01; the expected texts below show it in UTC.
constexpr auto JUNE_FIRST = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1};

// Small videos made once for the whole suite.
class ProbeGenerated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    // Each command runs ffmpeg quietly, never reads standard input and overwrites any earlier
    // output; a failing run is reported with ANALYSIS_FAILED.
    const auto make = [](std::vector<std::string> arguments) {
      std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
      command.insert(command.end(), arguments.begin(), arguments.end());
      SystemMediaTools().run(command, FailureCode::ANALYSIS_FAILED);
    };
    // One second of 160x90 picture at 10 frames a second.
    const std::string test_card = "testsrc=size=160x90:rate=10:duration=1";
    make({"-f", "lavfi", "-i", test_card, "-c:v", "libx264", "-pix_fmt", "yuv420p",
          path("silent.mp4")});
    // The rotation travels as a display matrix only when the stream is copied.
    make({"-i", path("silent.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90",
          path("rotated.mp4")});
    // A bare H.264 stream has neither a duration nor a bit rate.
    make({"-f", "lavfi", "-i", test_card, "-c:v", "libx264", "-pix_fmt", "yuv420p",
          path("bare.h264")});
    // A PNG picture that only calls itself a JPEG.
    make({"-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1", "-c:v", "png", "-f",
          "image2", path("fake.jpg")});
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string path(const std::string& name) { return (folder_->path() / name).string(); }

  // Created in SetUpTestSuite and destroyed in TearDownTestSuite; every test reaches its files
  // through path.
  static std::unique_ptr<TempFolder> folder_;
};
using ProbeGeneratedMedia = ProbeGenerated;

std::unique_ptr<TempFolder> ProbeGenerated::folder_;

TEST_F(ProbeGeneratedMedia, SilentVideoHasNoAudio) {
  const ProbeRecord record = probe_media(path("silent.mp4"));
  EXPECT_EQ(record.width, 160);
  EXPECT_EQ(record.display_width, 160);
  EXPECT_EQ(record.display_height, 90);
  EXPECT_EQ(record.rotation, 0);
  EXPECT_FALSE(record.has_audio);
  EXPECT_EQ(record.audio_codec, std::nullopt);
  EXPECT_EQ(record.video_codec, "h264");
  EXPECT_EQ(record.pixel_format, "yuv420p");
  // An absent duration reads as 0 here and fails the check.
  EXPECT_DOUBLE_EQ(record.duration_seconds.value_or(0), 1.0);
  EXPECT_GT(record.video_bitrate_bps.value_or(0), 0);
  EXPECT_EQ(record.location, std::nullopt);
  EXPECT_EQ(record.location_source, std::nullopt);
}

TEST_F(ProbeGeneratedMedia, RotationSwapsTheDisplaySize) {
  const ProbeRecord record = probe_media(path("rotated.mp4"));
  // Only the size of the rotation is checked, so either sign passes.
  EXPECT_EQ(std::abs(record.rotation), 90);
  EXPECT_EQ(record.width, 160);
  EXPECT_EQ(record.height, 90);
  // The coded size stays 160x90 while the display size is swapped to 90x160.
  EXPECT_EQ(record.display_width, 90);
  EXPECT_EQ(record.display_height, 160);
}

TEST_F(ProbeGeneratedMedia, BareStreamHasNoBitRateAndFallsBackToTheFileTime) {
  const fs::path bare = path("bare.h264");
  // 10:20:30.250 on June first; the fallback keeps the quarter second as six fraction digits.
  fs::last_write_time(bare, file_time(JUNE_FIRST + 10h + 20min + 30s + 250ms));
  const Json record = probe_media(bare).to_json();
  EXPECT_EQ(record["video_bitrate_bps"], nullptr);
  EXPECT_EQ(record["duration_seconds"], nullptr);
  EXPECT_EQ(record["container"], "h264");
  EXPECT_EQ(record["capture_time"], "2024-06-01T10:20:30.250000+00:00");
  EXPECT_EQ(record["capture_time_source"], "filesystem_mtime_fallback");
}

TEST_F(ProbeGeneratedMedia, RelativeNamesThatLookLikeOptionsOrProtocols) {
  const fs::path folder = fs::path(path("odd"));
  fs::create_directory(folder);
  // The name starts with a dash and holds a colon, the shapes of an option and of a protocol
  // prefix.
  fs::copy_file(path("silent.mp4"), folder / "-i:1.mp4");
  const fs::path working_directory = fs::current_path();
  // The probe is given the bare relative name, so the working directory must be the folder; it is
  // restored before the checks.
  fs::current_path(folder);
  ProbeRecord record;
  // If the probe throws, record keeps its default value and the width check fails as well.
  EXPECT_NO_THROW(record = probe_media("-i:1.mp4"));
  fs::current_path(working_directory);
  EXPECT_EQ(record.width, 160);
}

// The image reader takes "%d" in a name as a numbered pattern and would look for other files.
TEST_F(ProbeGeneratedMedia, PhotoNamesThatReadAsNumberedPatternsAreTakenLiterally) {
  // PNG bytes under a name holding %03d.
  const fs::path photo = path("Party 100%03d.png");
  fs::copy_file(path("fake.jpg"), photo);
  ProbeRecord record;
  EXPECT_NO_THROW(record = probe_media(photo));
  EXPECT_EQ(record.video_codec, "png");
  EXPECT_EQ(record.width, 32);
}

TEST_F(ProbeGeneratedMedia, FileNamedJpegWithoutJpegBytesIsStillProbed) {
  // fake.jpg holds PNG bytes, so the probe still reports png, and with no EXIF found the capture
  // time falls back to the file's time.
  const ProbeRecord record = probe_media(path("fake.jpg"));
  EXPECT_EQ(record.video_codec, "png");
  EXPECT_EQ(record.width, 32);
  EXPECT_EQ(record.capture_time_source, "filesystem_mtime_fallback");
}

TEST(ProbeMedia, IphoneMovieRecordInFieldOrder) {
  const ProbeRecord record =
      probe_media(VIDEO_FIXTURES / "iphone14pro_dolbyvision_hevc_location.MOV");
  // The whole record is compared as JSON text, so the order of fields counts as well as their
  // values.
  const Json expected = parse_json(R"({
      "duration_seconds": 0.106667, "width": 1280, "height": 720,
      "display_width": 720, "display_height": 1280, "rotation": -90,
      "video_codec": "hevc", "pixel_format": "yuv420p10le", "video_bitrate_bps": 2690160,
      "audio_codec": "aac", "has_audio": true, "container": "mov,mp4,m4a,3gp,3g2,mj2",
      "capture_time": "2023-05-09T11:48:30.000000Z", "capture_time_source": "embedded_metadata",
      "location": {"latitude": 51.5334, "longitude": -0.1255},
      "location_source": "video_tag:com.apple.quicktime.location.iso6709"})");
  EXPECT_EQ(to_json_text(record.to_json(), JSON_DOCUMENT), to_json_text(expected, JSON_DOCUMENT));
  // Turning the JSON back into a record gives an equal record.
  EXPECT_EQ(ProbeRecord::from_json(record.to_json()), record);
}

TEST(ProbeMedia, AndroidVideosArePortraitWithTheirLocation) {
  const ProbeRecord hevc = probe_media(VIDEO_FIXTURES / "android_hevc_rotation_location.mp4");
  EXPECT_EQ(hevc.display_width, 1080);
  EXPECT_EQ(hevc.display_height, 1920);
  // Android videos carry their place in a tag named location.
  EXPECT_EQ(hevc.location, (GeoLocation{51.5932, -0.2431}));
  EXPECT_EQ(hevc.location_source, "video_tag:location");
  EXPECT_EQ(hevc.capture_time, "2023-04-28T17:52:17.000000Z");

  const ProbeRecord portrait = probe_media(VIDEO_FIXTURES / "android_portrait_4k60_rotation.mp4");
  EXPECT_EQ(portrait.display_width, 2160);
  EXPECT_EQ(portrait.display_height, 3840);
  EXPECT_EQ(portrait.video_bitrate_bps, 66330326);
  EXPECT_EQ(portrait.location, std::nullopt);

  // The stream gives no bit rate: the container's is taken.
  const ProbeRecord webm = probe_media(VIDEO_FIXTURES / "bbb_642x642_vp9.webm");
  EXPECT_EQ(webm.video_bitrate_bps, 1040839);
  EXPECT_FALSE(webm.has_audio);
  EXPECT_EQ(webm.display_width, 642);
}

TEST(ProbeMedia, PhotosTakeTheirExifTimeAndPosition) {
  TempFolder folder;
  const ProbeRecord kodak = probe_media(EXIF_FIXTURES / "Kodak_CX7530.jpg");
  EXPECT_EQ(kodak.capture_time, "2005-08-13T09:47:23");
  EXPECT_EQ(kodak.capture_time_source, "exif");
  // ASSERT stops the test before location is dereferenced if it is absent.
  ASSERT_TRUE(kodak.location);
  EXPECT_NEAR(kodak.location->latitude, -0.3713, 1e-6);
  EXPECT_EQ(kodak.location_source, "exif_gps");

  // Only files named as JPEGs are searched for EXIF.
  for (const auto& [name, source] :
       {std::pair{"upper.JPEG", "exif"}, std::pair{"renamed.png", "filesystem_mtime_fallback"}}) {
    // Canon_40D.jpg has an EXIF time, so only the file name decides the source: upper.JPEG counts
    // as a JPEG despite its case, renamed.png does not.
    fs::copy_file(EXIF_FIXTURES / "Canon_40D.jpg", folder.path() / name);
    EXPECT_EQ(probe_media(folder.path() / name).capture_time_source, source) << name;
  }
}

TEST(ProbeRecordFromFfprobeMedia, ExifOutranksTagsExceptWhenItsDateIsUnusable) {
  TempFolder folder;
  const Json tagged = parse_json(R"({"format": {"tags": {
      "creation_time": "2001-01-01T00:00:00Z", "location": "+10.5+020.25/"}}})");
  // The tags carry their own time and place, yet Canon_40D's EXIF time still wins over
  // creation_time.
  const ProbeRecord canon = probe_record_from_ffprobe(tagged, EXIF_FIXTURES / "Canon_40D.jpg");
  EXPECT_EQ(canon.capture_time, "2008-05-30T15:56:01");
  EXPECT_EQ(canon.capture_time_source, "exif");
  EXPECT_EQ(canon.location_source, "video_tag:location");  // Canon_40D has no GPS

  const ProbeRecord kodak = probe_record_from_ffprobe(tagged, EXIF_FIXTURES / "Kodak_CX7530.jpg");
  // Kodak's EXIF GPS position likewise outranks the location tag.
  EXPECT_EQ(kodak.location_source, "exif_gps");

  // DateTimeOriginal that cannot be read: neither DateTimeDigitized nor DateTime is tried.
  const testing::ExifBuilder exif(ByteOrder::big_endian);
  testing::TestEntry dangling = exif.ascii(36867, "2023:07:14 18:22:05");
  // The forced offset makes the value of this tag unreadable while the tag itself is still
  // present.
  dangling.forced_offset = 60000;
  // The other two dates in the built EXIF are readable but passed over, so the tag time or the
  // file time decides.
  const testing::Bytes photo = testing::jpeg_file(
      {testing::exif_segment(exif.tiff({exif.ascii(306, "2020:01:01 00:00:00")},
                                       {dangling, exif.ascii(36868, "2021:01:01 00:00:00")}, {}))});
  const fs::path broken = folder.path() / "broken.jpg";
  std::ofstream(broken, std::ios::binary)
      .write(reinterpret_cast<const char*>(photo.data()), std::streamsize(photo.size()));
  fs::last_write_time(broken, file_time(JUNE_FIRST));

  const ProbeRecord with_tags = probe_record_from_ffprobe(tagged, broken);
  // With the EXIF date unusable, the tag's creation_time is taken as written.
  EXPECT_EQ(with_tags.capture_time, "2001-01-01T00:00:00Z");
  EXPECT_EQ(with_tags.capture_time_source, "embedded_metadata");
  // With no tags either, the modification time set above is used.
  const ProbeRecord without = probe_record_from_ffprobe(Json::object(), broken);
  EXPECT_EQ(without.capture_time, "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(without.capture_time_source, "filesystem_mtime_fallback");
}

TEST(ProbeRecordFromFfprobeMedia, ImpossibleTimesAndPositionsCountAsAbsent) {
  TempFolder folder;
  const testing::ExifBuilder exif(ByteOrder::big_endian);
  // The EXIF time has impossible fields and one coordinate is built from 999, so neither may be
  // used.
  const testing::Bytes photo = testing::jpeg_file(
      {testing::exif_segment(exif.tiff({}, {exif.ascii(36867, "9999:99:99 99:99:99")},
                                       {exif.degrees(2, 999, 0, 0), exif.degrees(4, 10, 0, 0)}))});
  const fs::path path = folder.path() / "odd.jpg";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(photo.data()), std::streamsize(photo.size()));
  fs::last_write_time(path, file_time(JUNE_FIRST));

  // Each tag time is impossible (February 30, month 13, all zeros, hour 24, or not a date) and
  // falls back to the file time.
  for (const char* time : {"2023-02-30T10:00:00Z", "2023-13-01", "0000:00:00 00:00:00",
                           "2023-01-01T24:00:00", "garbage"}) {
    // The tag's latitude of 95 is out of range, so the record has no location either.
    const Json tagged = {
        {"format", {{"tags", {{"creation_time", time}, {"location", "+95.0+020.0/"}}}}}};
    const ProbeRecord record = probe_record_from_ffprobe(tagged, path);
    EXPECT_EQ(record.capture_time, "2024-06-01T00:00:00+00:00") << time;
    EXPECT_EQ(record.capture_time_source, "filesystem_mtime_fallback") << time;
    EXPECT_FALSE(record.location) << time;
  }
  // A leap second at 23:59:60 is accepted and kept exactly as written.
  const Json leap = {{"format", {{"tags", {{"creation_time", "2024-02-29 23:59:60"}}}}}};
  EXPECT_EQ(probe_record_from_ffprobe(leap, path).capture_time, "2024-02-29 23:59:60");
}

TEST(ProbeRecordFromFfprobeMedia, SizesRatesAndDurations) {
  TempFolder folder;
  const fs::path file = folder.path() / "clip.mp4";
  // An empty file exists so that the time fallback can read a modification time.
  write_text(file, "");
  struct Case {
    const char* output;
    const char* expected;  // fields of the record that the case is about
  };
  // Rotation comes from the first side_data entry that has one and swaps the display size for -90
  // but not for 180; with a zero width and 270 the display size stays as coded. Duration prefers
  // the container's value and bit rate the stream's, each falling back to the other; a stream rate
  // of 0 or N/A gives null, and an empty output gives nulls and no audio.
  const Case cases[] = {
      {R"({"streams": [{"codec_type": "video", "width": 1920, "height": 1080,
           "side_data_list": [{"side_data_type": "DOVI"}, {"rotation": -90}, {"rotation": 0}]}]})",
       R"({"width": 1920, "height": 1080, "display_width": 1080, "display_height": 1920,
           "rotation": -90})"},
      {R"({"streams": [{"codec_type": "video", "width": 1920, "height": 1080,
           "side_data_list": [{"rotation": 180}]}]})",
       R"({"display_width": 1920, "display_height": 1080, "rotation": 180})"},
      {R"({"streams": [{"codec_type": "video", "width": 0, "height": 1080,
           "side_data_list": [{"rotation": 270}]}]})",
       R"({"display_width": 0, "display_height": 1080, "rotation": 270})"},
      // The first video and audio streams count, wherever they are.
      {R"({"streams": [{"codec_type": "data"}, {"codec_type": "audio", "codec_name": "aac"},
           {"codec_type": "video", "codec_name": "hevc", "duration": "3.5"},
           {"codec_type": "audio", "codec_name": "mp3"}]})",
       R"({"duration_seconds": 3.5, "video_codec": "hevc", "audio_codec": "aac",
           "has_audio": true, "rotation": 0})"},
      {R"({"format": {"duration": "2.000000", "bit_rate": "800"},
           "streams": [{"codec_type": "video", "duration": "3.5", "bit_rate": "500"}]})",
       R"({"duration_seconds": 2.0, "video_bitrate_bps": 500})"},
      {R"({"format": {"bit_rate": "800"}, "streams": [{"codec_type": "video"}]})",
       R"({"duration_seconds": null, "video_bitrate_bps": 800})"},
      // A stream rate of 0 means unknown.
      {R"({"format": {"bit_rate": "800"}, "streams": [{"codec_type": "video", "bit_rate": "0"}]})",
       R"({"video_bitrate_bps": null})"},
      {R"({"format": {"duration": "N/A", "bit_rate": "N/A", "format_name": "h264"}})",
       R"({"duration_seconds": null, "video_bitrate_bps": null, "container": "h264",
           "width": null, "display_width": null, "video_codec": null, "has_audio": false})"},
      {R"({})", R"({"container": null, "has_audio": false, "location": null})"},
  };
  for (const Case& c : cases) {
    const Json record = probe_record_from_ffprobe(parse_json(c.output), file).to_json();
    const Json expected = parse_json(c.expected);
    // Only the fields each case names are compared, so one case's other fields do not matter.
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(record.at(key), value) << c.output << " " << key;
    }
  }
}

TEST(ProbeRecordFromFfprobeMedia, MergedTagsGiveTimeAndPlace) {
  const Json output = parse_json(R"({
      "format": {"tags": {"Creation_Time": "", "com.apple.quicktime.location.accuracy.horizontal":
                          "35.000000", "major_brand": "qt"}},
      "streams": [{"codec_type": "video", "tags": {"CREATION_TIME": "2020-02-02T02:02:02Z"}},
                  {"codec_type": "data", "tags": {"Location": "+4852.123+00217.456/",
                   "com.apple.quicktime.location.ISO6709": "+48.8577+002.2950+035.000/"}}]})");
  // Tag keys are matched regardless of case, so six tags merge into five entries; creation_time
  // keeps the place of its empty format entry but takes the stream's value, and location comes
  // fourth.
  const MergedTags tags = merged_tags(output);
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags[0],
            (std::pair<std::string, std::string>{"creation_time", "2020-02-02T02:02:02Z"}));
  EXPECT_EQ(tags[3].first, "location");

  const ProbeRecord record = probe_record_from_ffprobe(output, "clip.mov");
  EXPECT_EQ(record.capture_time, "2020-02-02T02:02:02Z");
  EXPECT_EQ(record.capture_time_source, "embedded_metadata");
  // The location tag's digits cannot be parsed, so the ISO 6709 tag supplies the place.
  EXPECT_EQ(record.location, (GeoLocation{48.8577, 2.295}));
  EXPECT_EQ(record.location_source, "video_tag:com.apple.quicktime.location.iso6709");

  // Capture tags in their order of preference; empty values are passed over.
  const Json dates = parse_json(R"({"format": {"tags": {
      "com.apple.quicktime.creationdate": "2023-05-09T12:41:46+0100", "creation_time": "",
      "datetimeoriginal": "2019:01:01 01:01:01", "date_time_original": "2018:01:01 01:01:01"}}})");
  // date_time_original wins over the other three dates here, and the empty creation_time is
  // skipped.
  EXPECT_EQ(probe_record_from_ffprobe(dates, "x.mov").capture_time, "2018:01:01 01:01:01");
}

TEST(ParseIso6709, FindsTheLeftmostLatitudeLongitudePair) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<GeoLocation> location;
  };
  // A pair that fails to parse, such as +123+45, is skipped in favour of a later one. Longitude
  // digits past the third end the number, so +12+1234 gives 123. A dot with no digits after it, a
  // space between the parts or an unsigned latitude make the text give nothing.
  const Case cases[] = {
      {"+48.8577+002.2950+035.000/", GeoLocation{48.8577, 2.295}},
      {"+51.5334-000.1255+026.756/", GeoLocation{51.5334, -0.1255}},
      {"-33.8688+151.2093/", GeoLocation{-33.8688, 151.2093}},
      {"+1-2", GeoLocation{1, -2}},
      {"at +07.5-170.25 home", GeoLocation{7.5, -170.25}},
      {"+123+45/ then +12+045.5/", GeoLocation{12, 45.5}},
      {"+12+1234/", GeoLocation{12, 123}},  // at most 3 longitude digits
      {"+4852.123+00217.456/", std::nullopt},
      {"+48.+002/", std::nullopt},
      {"+48.5 +002.5", std::nullopt},
      {"48.5+002.5", std::nullopt},  // an unsigned latitude is no latitude
      {"35.000000", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_iso6709(c.text), c.location) << c.text.value_or("(none)");
  }
}

TEST(UtcIsoTime, WritesMicrosecondsOnlyWhenThereIsAFraction) {
  // Fractions are rounded to whole microseconds with ties going to the even one: 500 ns gives no
  // fraction, 1500 ns gives .000002, and 999999500 ns before midnight lands exactly on 23:59:59.
  EXPECT_EQ(utc_iso_time(file_time(JUNE_FIRST + 10h + 20min + 30s)), "2024-06-01T10:20:30+00:00");
  EXPECT_EQ(utc_iso_time(file_time(JUNE_FIRST + 1ns)), "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(utc_iso_time(file_time(JUNE_FIRST + 500ns)), "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(utc_iso_time(file_time(JUNE_FIRST + 1500ns)), "2024-06-01T00:00:00.000002+00:00");
  EXPECT_EQ(utc_iso_time(file_time(JUNE_FIRST - 500ns)), "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(utc_iso_time(file_time(JUNE_FIRST - 999999500ns)), "2024-05-31T23:59:59+00:00");
  // Before the epoch the second is still rounded down, so 1.5 seconds before it is 23:59:58 plus
  // half a second.
  EXPECT_EQ(utc_iso_time(file_time(std::chrono::sys_days{} - 1500ms)),
            "1969-12-31T23:59:58.500000+00:00");
}

// Sets PATH for one test and puts it back afterwards.
class ScopedPath {
 public:
  // Puts the given folder first on PATH so a program there is found before any other of that name;
  // the destructor writes back the saved value.
  explicit ScopedPath(const fs::path& first) : saved_(::getenv("PATH")) {
    ::setenv("PATH", (first.string() + ":" + saved_).c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(ProbeMedia, RaisesTheThreeKindsOfFailure) {
  TempFolder folder;
  write_text(folder.path() / "notes.mp4", "not a video at all\n");
  // A text file and a missing file both make ffprobe fail with a nonzero status and some error
  // text.
  for (const char* name : {"notes.mp4", "missing.mp4"}) {
    try {
      probe_media(folder.path() / name);
      FAIL() << name;
    } catch (const ToolRunError& error) {
      EXPECT_NE(error.exit_status(), 0);
      EXPECT_FALSE(error.error_output().empty()) << name;
    }
  }

  // A stand-in ffprobe whose output is the text given.
  const fs::path tools = folder.path() / "tools";
  fs::create_directory(tools);
  const auto fake_ffprobe = [&](const std::string& output) {
    // The script prints the given text as its whole output; owner_all makes it executable.
    write_text(tools / "ffprobe", "#!/bin/sh\nprintf '%s' '" + output + "'\n");
    fs::permissions(tools / "ffprobe", fs::perms::owner_all);
  };
  const ScopedPath path(tools);
  fake_ffprobe("{\"format\": ");
  // Output cut off in the middle of the JSON raises a syntax error.
  EXPECT_THROW(probe_media(folder.path() / "notes.mp4"), JsonSyntaxError);
  // Nothing gives a capture time and the file's own time cannot be read.
  fake_ffprobe("{}");
  // With empty output and no file, reading the file time raises a filesystem error; the same
  // output with an existing file succeeds through the time fallback.
  EXPECT_THROW(probe_media(folder.path() / "missing.mp4"), fs::filesystem_error);
  EXPECT_NO_THROW(probe_media(folder.path() / "notes.mp4"));
}

TEST(ProbeMedia, ProbesOnSeveralThreadsAtOnce) {
  const std::vector<fs::path> files = {VIDEO_FIXTURES / "iphone14pro_dolbyvision_hevc_location.MOV",
                                       VIDEO_FIXTURES / "android_hevc_rotation_location.mp4",
                                       VIDEO_FIXTURES / "sample_mpeg4_mp3.avi",
                                       EXIF_FIXTURES / "iphone_hdr_NO.jpg",
                                       EXIF_FIXTURES / "exiftool_GoPro.jpg",
                                       VIDEO_FIXTURES / "bbb_176x144_h263.3gp"};
  std::vector<std::future<ProbeRecord>> running;
  for (const fs::path& file : files) {
    // Each probe runs on its own thread, and every result must equal a probe of the same file made
    // afterwards on the test's thread.
    running.push_back(std::async(std::launch::async, [file] { return probe_media(file); }));
  }
  for (std::size_t index = 0; index < files.size(); ++index) {
    EXPECT_EQ(running[index].get(), probe_media(files[index])) << files[index];
  }
}

}  // namespace
}  // namespace cinevola
