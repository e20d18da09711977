/*
 * Tests the EXIF reader from two sides. Small JPEGs built by ExifBuilder, in either byte order,
 * drive read_jpeg_exif_data through date fallbacks, GPS forms and damaged structures. Lower-level
 * tests hand raw byte runs straight to tiff_ifd and tiff_value. read_photo wraps one TIFF block
 * into a one-segment JPEG, so each case only names its IFD0, Exif and GPS entries. The file-based
 * tests cover read_jpeg_exif's size limit and bad paths, and the last test compares every fixture
 * photo with exiftool's reading when that program is installed.
 */
#include "mapping/exif_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/json_io.hpp"
#include "base/process.hpp"
#include "exif_builder.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ExifBuilder;
using testing::TestEntry;

// Two adjacent string literals concatenate at compile time, so the fixture macro must expand to a
// string literal.
const fs::path EXIF_FIXTURES = CINEVOLA_FIXTURES_DIR "/exif";

// The first three are the date tags, which the reader tries in the order DATE_TIME_ORIGINAL,
// DATE_TIME_DIGITIZED, DATE_TIME, as the fallback test shows. The last four are GPS directory
// tags.
constexpr std::uint16_t DATE_TIME = 306;
constexpr std::uint16_t DATE_TIME_ORIGINAL = 36867;
constexpr std::uint16_t DATE_TIME_DIGITIZED = 36868;
constexpr std::uint16_t LATITUDE_REF = 1;
constexpr std::uint16_t LATITUDE = 2;
constexpr std::uint16_t LONGITUDE_REF = 3;
constexpr std::uint16_t LONGITUDE = 4;

// A file that cannot be opened reads as an empty vector, which the real-photo test guards with
// ASSERT_FALSE.
Bytes read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Binary mode keeps the bytes exactly as built, with no newline translation inside the JPEG.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Everything stays in memory: the TIFF block goes into an APP1 "Exif" segment, then into a minimal
// JPEG, then to the reader.
ExifRecord read_photo(const ExifBuilder& exif, const std::vector<TestEntry>& ifd0,
                      const std::vector<TestEntry>& exif_ifd, const std::vector<TestEntry>& gps) {
  return read_jpeg_exif_data(
      testing::jpeg_file({testing::exif_segment(exif.tiff(ifd0, exif_ifd, gps))}));
}

// Each TEST_P below runs once per byte order, so every u16 and u32 the builder writes is decoded
// in both orders.
class BothByteOrders : public ::testing::TestWithParam<ByteOrder> {};

INSTANTIATE_TEST_SUITE_P(Exif, BothByteOrders,
                         ::testing::Values(ByteOrder::little_endian, ByteOrder::big_endian));

TEST_P(BothByteOrders, ReadsCaptureTimeAndPosition) {
  const ExifBuilder exif(GetParam());
  const ExifRecord record =
      read_photo(exif, {exif.ascii(DATE_TIME, "2020:01:01 00:00:00")},
                 {exif.ascii(DATE_TIME_ORIGINAL, "2023:07:14 18:22:05"),
                  exif.ascii(DATE_TIME_DIGITIZED, "2023:07:15 09:00:00")},
                 {exif.ascii(LATITUDE_REF, "S"), exif.degrees(LATITUDE, 33, 51, 54360),
                  exif.ascii(LONGITUDE_REF, "W"), exif.degrees(LONGITUDE, 151, 12, 3000)});
  // The colons of the date part become dashes and the space becomes T. The IFD0 and digitized
  // dates lose to the original.
  EXPECT_EQ(record.capture_time, "2023-07-14T18:22:05");
  ASSERT_TRUE(record.location);
  // Worked example: 54360/1000 seconds is 54.36, so 33 + 0.85 + 0.0151 = 33.8651 degrees, negated
  // because the reference is S.
  EXPECT_DOUBLE_EQ(record.location->latitude, -(33 + 51 / 60.0 + 54.36 / 3600));
  EXPECT_DOUBLE_EQ(record.location->longitude, -(151 + 12 / 60.0 + 3.0 / 3600));
}

TEST_P(BothByteOrders, DateFallsBackOnlyWhenTheEarlierTagIsAbsent) {
  const ExifBuilder exif(GetParam());
  const TestEntry modified = exif.ascii(DATE_TIME, "2020:01:01 10:00:00");
  EXPECT_EQ(
      read_photo(exif, {modified}, {exif.ascii(DATE_TIME_DIGITIZED, "2021:02:02 11:00:00")}, {})
          .capture_time,
      "2021-02-02T11:00:00");
  EXPECT_EQ(read_photo(exif, {modified}, {}, {}).capture_time, "2020-01-01T10:00:00");

  // DateTimeOriginal present but its value lies outside the data: no other date is tried.
  TestEntry dangling = exif.ascii(DATE_TIME_ORIGINAL, "2023:07:14 18:22:05");
  dangling.forced_offset = 900000;
  const ExifRecord record = read_photo(
      exif, {modified}, {dangling, exif.ascii(DATE_TIME_DIGITIZED, "2021:02:02 11:00:00")}, {});
  EXPECT_FALSE(record.capture_time);

  // A blank string after trimming gives no time. A date stored as a LONG instead of text gives
  // none either.
  EXPECT_FALSE(read_photo(exif, {exif.ascii(DATE_TIME, "   ")}, {}, {}).capture_time);
  EXPECT_FALSE(read_photo(exif, {}, {exif.longs(DATE_TIME_ORIGINAL, {20230714})}, {}).capture_time);
}

TEST_P(BothByteOrders, GpsNeedsBothCoordinatesOfThreeNumbers) {
  const ExifBuilder exif(GetParam());
  const TestEntry latitude = exif.degrees(LATITUDE, 48, 51, 27720);
  const TestEntry longitude = exif.degrees(LONGITUDE, 2, 17, 42000);

  // References default to north and east.
  const auto position = read_photo(exif, {}, {}, {latitude, longitude}).location;
  ASSERT_TRUE(position);
  EXPECT_DOUBLE_EQ(position->latitude, 48 + 51 / 60.0 + 27.72 / 3600);
  EXPECT_DOUBLE_EQ(position->longitude, 2 + 17 / 60.0 + 42.0 / 3600);

  // A latitude alone, a latitude of two numbers and a latitude of one number each give no location
  // at all.
  EXPECT_FALSE(read_photo(exif, {}, {}, {latitude}).location);
  EXPECT_FALSE(
      read_photo(exif, {}, {}, {exif.rationals(LATITUDE, {{48, 1}, {51, 1}}), longitude}).location);
  EXPECT_FALSE(read_photo(exif, {}, {}, {exif.rationals(LATITUDE, {{48, 1}}), longitude}).location);

  // Seconds of 0/0 count as 0.
  const auto no_seconds =
      read_photo(exif, {}, {}, {exif.rationals(LATITUDE, {{48, 1}, {30, 1}, {0, 0}}), longitude})
          .location;
  ASSERT_TRUE(no_seconds);
  // 48 + 30/60 + 0 = 48.5.
  EXPECT_DOUBLE_EQ(no_seconds->latitude, 48.5);

  // Degrees of 0/0 mean the camera had no position, not a place at 0°.
  EXPECT_FALSE(read_photo(exif, {}, {},
                          {exif.rationals(LATITUDE, {{0, 0}, {0, 0}, {0, 0}}),
                           exif.rationals(LONGITUDE, {{0, 0}, {0, 0}, {0, 0}})})
                   .location);

  // Signed rationals, as Android phones write them.
  TestEntry signed_latitude = exif.degrees(LATITUDE, 60, 8, 48140);
  // Only the type field changes. The written values are small enough to read the same as signed
  // numbers, so the expected result is unchanged.
  signed_latitude.type = TIFF_SRATIONAL;
  const auto android = read_photo(exif, {}, {}, {signed_latitude, longitude});
  ASSERT_TRUE(android.location);
  EXPECT_DOUBLE_EQ(android.location->latitude, 60 + 8 / 60.0 + 48.14 / 3600);

  // Whole-number types with three values serve as well.
  const auto whole = read_photo(exif, {}, {}, {exif.longs(LATITUDE, {10, 30, 0}), longitude});
  ASSERT_TRUE(whole.location);
  // The LONG values 10, 30, 0 read as 10 + 30/60 + 0 = 10.5.
  EXPECT_DOUBLE_EQ(whole.location->latitude, 10.5);
}

TEST(ReadJpegExifMedia, WalksSegmentsToTheFirstExifBlockAndStopsAtTheScan) {
  const ExifBuilder exif(ByteOrder::big_endian);
  const Bytes block = exif.tiff({exif.ascii(DATE_TIME, "2019:05:05 05:05:05")}, {}, {});
  // An APP0 segment placed before the Exif one, which the reader has to step over.
  const Bytes jfif = testing::jpeg_segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2});
  // An APP1 segment whose payload does not begin with the Exif signature. The reader must skip it
  // and go on to the next APP1.
  const Bytes xmp = testing::jpeg_segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/'});

  EXPECT_EQ(read_jpeg_exif_data(testing::jpeg_file({jfif, xmp, testing::exif_segment(block)}))
                .capture_time,
            "2019-05-05T05:05:05");

  // A block placed after the start of scan is image data, not metadata.
  Bytes late = testing::jpeg_file({jfif});
  // Drops the final 0xFF 0xD9 end marker so the Exif segment follows the start-of-scan segment and
  // its data bytes.
  late.resize(late.size() - 2);
  late = ExifBuilder::join(late, testing::exif_segment(block));
  EXPECT_FALSE(read_jpeg_exif_data(late).capture_time);

  // Only the first EXIF block counts, even when it gives nothing.
  const Bytes empty_block = exif.tiff({}, {}, {});
  EXPECT_FALSE(read_jpeg_exif_data(testing::jpeg_file({testing::exif_segment(empty_block),
                                                       testing::exif_segment(block)}))
                   .capture_time);

  // Not a JPEG, an unknown byte order, a header cut short.
  Bytes not_jpeg = testing::jpeg_file({testing::exif_segment(block)});
  // The file no longer begins with the 0xFF 0xD8 start-of-image marker.
  not_jpeg[1] = 0xD9;
  EXPECT_FALSE(read_jpeg_exif_data(not_jpeg).capture_time);
  Bytes bad_order = block;
  // Overwrites the II or MM byte-order mark at the start of the TIFF header.
  bad_order[0] = bad_order[1] = 'X';
  EXPECT_FALSE(
      read_jpeg_exif_data(testing::jpeg_file({testing::exif_segment(bad_order)})).capture_time);
  // A TIFF header of three bytes, shorter than the eight a header needs.
  EXPECT_FALSE(
      read_jpeg_exif_data(testing::jpeg_file({testing::exif_segment({'M', 'M', 0})})).capture_time);
}

TEST(ReadJpegExifMedia, ExifPointerThatIsNoNumberMeansAnEmptyDirectory) {
  const ExifBuilder exif(ByteOrder::little_endian);
  // The Exif pointer written as text, as some editors do.
  const ExifRecord record = read_photo(
      exif, {exif.ascii(DATE_TIME, "2013:07:07 17:20:59"), exif.ascii(34665, "1234")}, {}, {});
  EXPECT_EQ(record.capture_time, "2013-07-07T17:20:59");
}

TEST(ReadJpegExifMedia, LooksOnlyAtTheFirstMillionBytesOfAFile) {
  const ExifBuilder exif(ByteOrder::little_endian);
  const Bytes block = exif.tiff({exif.ascii(DATE_TIME, "2019:05:05 05:05:05")}, {}, {});
  const auto photo_after = [&](int comments) {
    // Each comment segment is 65537 bytes: 2 marker bytes, 2 length bytes and 65533 payload bytes,
    // so the length field holds its largest value, 65535.
    std::vector<Bytes> segments(comments, testing::jpeg_segment(0xFE, Bytes(65533, 'x')));
    segments.push_back(testing::exif_segment(block));
    return testing::jpeg_file(segments);
  };
  TempFolder folder;
  // 15 comments end at byte 983057, 16 at byte 1048594.
  write_bytes(folder.path() / "near.jpg", photo_after(15));
  write_bytes(folder.path() / "far.jpg", photo_after(16));
  EXPECT_EQ(read_jpeg_exif(folder.path() / "near.jpg").capture_time, "2019-05-05T05:05:05");
  // With 16 comments the Exif segment starts past byte 1,000,000, so the file read never reaches
  // it.
  EXPECT_FALSE(read_jpeg_exif(folder.path() / "far.jpg").capture_time);
  // The same bytes read from memory still give the date, so the limit belongs to read_jpeg_exif's
  // file read alone.
  EXPECT_TRUE(read_jpeg_exif_data(photo_after(16)).capture_time);  // the block itself is fine

  // A missing file and a folder each give an empty record. Neither throws.
  EXPECT_FALSE(read_jpeg_exif(folder.path() / "missing.jpg").capture_time);
  EXPECT_FALSE(read_jpeg_exif(folder.path()).capture_time);  // a folder
}

TEST(ReadJpegExifMedia, EveryCutOfARealPhotoReadsWithoutFault) {
  const Bytes photo = read_bytes(EXIF_FIXTURES / "exiftool_GPS.jpg");
  ASSERT_FALSE(photo.empty());
  const ExifRecord whole = read_jpeg_exif_data(photo);
  ASSERT_TRUE(whole.capture_time && whole.location);
  const Bytes start_of_scan = {0xFF, 0xDA};
  // Position of the first 0xFF 0xDA pair, taken as the start of scan.
  const std::size_t scan =
      std::search(photo.begin(), photo.end(), start_of_scan.begin(), start_of_scan.end()) -
      photo.begin();
  std::size_t complete_from = photo.size();
  // Every prefix, from zero bytes to the whole file, must parse without fault. complete_from keeps
  // the shortest prefix that already yields both the time and the position.
  for (std::size_t length = 0; length <= photo.size(); ++length) {
    const ExifRecord cut = read_jpeg_exif_data(TiffBytes(photo.data(), length));
    if (cut.capture_time && cut.location) complete_from = std::min(complete_from, length);
  }
  // The metadata sits before the image data: a cut anywhere in the image still gives both.
  EXPECT_LT(complete_from, scan);
}

TEST(TiffIfd, ReadsEntriesThatFitAndRecordsWhereValuesLie) {
  const ExifBuilder exif(ByteOrder::little_endian);
  // Header, then a directory at 8 that claims 5 entries but holds 2 whole ones and a part.
  Bytes data = exif.tiff({}, {}, {});
  // Keeps only the 8-byte header so the directory built below starts at offset 8.
  data.resize(8);
  // The count claims 5 entries, but only two whole 12-byte entries and 3 stray bytes follow.
  // Entries that would run past the data are dropped, not reported as errors.
  data = ExifBuilder::join(data, exif.u16(5));
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint32_t field) {
    return ExifBuilder::join(ExifBuilder::join(exif.u16(tag), exif.u16(type)),
                             ExifBuilder::join(exif.u32(count), exif.u32(field)));
  };
  data = ExifBuilder::join(data, entry(DATE_TIME, TIFF_ASCII, 20, 500));
  data = ExifBuilder::join(data, entry(LATITUDE, TIFF_SHORT, 2, 0));
  data = ExifBuilder::join(data, Bytes{1, 2, 3});

  const IfdEntries entries = tiff_ifd(data, 0, 8, ByteOrder::little_endian);
  ASSERT_EQ(entries.size(), 2u);
  // Twenty ASCII bytes do not fit in the 4-byte field, so value_offset is the stored 500, relative
  // to the header, even though it lies past the data.
  EXPECT_EQ(entries.at(DATE_TIME), (IfdEntry{TIFF_ASCII, 20, 500}));
  // Two shorts fit in the value field: its own position, 8 + 2 + 12 + 8.
  EXPECT_EQ(entries.at(LATITUDE), (IfdEntry{TIFF_SHORT, 2, 30}));

  // The same directory seen from a header 4 bytes further on.
  Bytes shifted = ExifBuilder::join(Bytes{9, 9, 9, 9}, data);
  // value_offset stays relative to the header, so the shifted buffer gives an equal map, 30
  // included.
  EXPECT_EQ(tiff_ifd(shifted, 4, 8, ByteOrder::little_endian), entries);

  // Directory offsets of zero, negative, one byte before the end (no room for the two-byte count)
  // and far past the data all give an empty map.
  EXPECT_TRUE(tiff_ifd(data, 0, 0, ByteOrder::little_endian).empty());
  EXPECT_TRUE(tiff_ifd(data, 0, -8, ByteOrder::little_endian).empty());
  EXPECT_TRUE(tiff_ifd(data, 0, std::int64_t(data.size()) - 1, ByteOrder::little_endian).empty());
  EXPECT_TRUE(tiff_ifd(data, 0, 1LL << 40, ByteOrder::little_endian).empty());

  // A later entry for the same tag wins.
  Bytes twice = Bytes(8, 0);
  twice = ExifBuilder::join(twice, exif.u16(2));
  twice = ExifBuilder::join(twice, entry(DATE_TIME, TIFF_LONG, 1, 7));
  twice = ExifBuilder::join(twice, entry(DATE_TIME, TIFF_LONG, 1, 9));
  // The first entry's field sits at 8 + 2 + 8 = 18 and the second one's at 8 + 2 + 12 + 8 = 30.
  // The answer 30 shows the later entry replaced the earlier one.
  EXPECT_EQ(tiff_ifd(twice, 0, 8, ByteOrder::little_endian).at(DATE_TIME).value_offset, 30);
}

TEST(TiffValue, ReadsEachTypeWithinTheData) {
  const auto order = ByteOrder::big_endian;
  const ExifBuilder exif(order);
  Bytes data = ExifBuilder::join(Bytes(4, 0), exif.u32(0xFFFFFFFF));                // 4: one long
  data = ExifBuilder::join(data, ExifBuilder::join(exif.u32(7), exif.u32(2)));      // 8: 7/2
  data = ExifBuilder::join(data, ExifBuilder::join(exif.u32(7), exif.u32(0)));      // 16: 7/0
  data = ExifBuilder::join(data, {' ', 'N', 0xE9, ' ', 0, 'x'});                    // 24: text
  data = ExifBuilder::join(data, ExifBuilder::join(exif.u16(3), exif.u16(65535)));  // 30

  const auto value = [&](std::uint16_t type, std::uint32_t count, std::int64_t offset) {
    return tiff_value(data, 0, IfdEntry{type, count, offset}, order);
  };
  // A LONG reads as unsigned, so 0xFFFFFFFF becomes 4294967295, not -1.
  EXPECT_EQ(value(TIFF_LONG, 1, 4), TiffValue(4294967295.0));
  EXPECT_EQ(value(TIFF_RATIONAL, 1, 8), TiffValue(3.5));
  // The second rational is 7/0, and a zero denominator reads as 0.0. With count 1 the value is a
  // single number; with count 2 it is a vector.
  EXPECT_EQ(value(TIFF_RATIONAL, 2, 8), TiffValue(std::vector<double>{3.5, 0.0}));
  // The numerator is the long at 4 and the denominator is the 7 at 8, giving -1/7.
  EXPECT_EQ(value(TIFF_SRATIONAL, 1, 4), TiffValue(-1.0 / 7));  // 0xFFFFFFFF is -1
  EXPECT_EQ(value(TIFF_SHORT, 2, 30), TiffValue(std::vector<double>{3, 65535}));
  // A count of zero gives an empty vector rather than no value.
  EXPECT_EQ(value(TIFF_SHORT, 0, 30), TiffValue(std::vector<double>{}));
  // The byte at 25 is the letter N, read as its code 78.
  EXPECT_EQ(value(TIFF_BYTE, 1, 25), TiffValue(78.0));
  // Up to the first NUL, non-ASCII bytes replaced, surrounding white space removed.
  EXPECT_EQ(value(TIFF_ASCII, 6, 24), TiffValue(std::string("N\xEF\xBF\xBD")));
  // UNDEFINED returns the raw bytes, with no trimming and no replacement.
  EXPECT_EQ(value(TIFF_UNDEFINED, 3, 24), TiffValue(std::vector<std::uint8_t>{' ', 'N', 0xE9}));

  // Unknown types, values reaching past the data, negative and huge offsets.
  EXPECT_EQ(value(9, 1, 4), TiffValue());   // SLONG
  EXPECT_EQ(value(11, 1, 4), TiffValue());  // FLOAT
  // The data is 34 bytes long. Two shorts at 32 would need bytes 32 to 35, so the result is empty;
  // one short at 32 still fits.
  EXPECT_EQ(value(TIFF_SHORT, 2, 32), TiffValue());
  EXPECT_EQ(value(TIFF_SHORT, 1, 32), TiffValue(65535.0));
  // A huge count of 8-byte rationals must be rejected as out of range, not read.
  EXPECT_EQ(value(TIFF_RATIONAL, 0xFFFFFFFF, 8), TiffValue());
  EXPECT_EQ(value(TIFF_LONG, 1, -4), TiffValue());
  EXPECT_EQ(value(TIFF_LONG, 1, 1LL << 40), TiffValue());
  // A header offset past the end of the data gives no value even when the count is zero.
  EXPECT_EQ(tiff_value(data, data.size() + 1, IfdEntry{TIFF_BYTE, 0, 0}, order), TiffValue());
}

// exiftool is the reference reader. The reader reads EXIF only: dates that exiftool takes
// from XMP or maker notes (30-type_error.jpg, long_description.jpg, Nikon_D70.jpg,
// exiftool_CasioQVCI.jpg) are not what it is meant to find, so the expectation is built from
// exiftool's EXIF groups alone, in the reader's order of dates, and its GPS group with the
// references applied.
TEST(ReadJpegExifMedia, AgreesWithExiftoolOnEveryFixturePhoto) {
  if (!find_executable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(EXIF_FIXTURES)) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  // Requires at least twenty fixtures, so an emptied folder cannot pass the loop without checking
  // anything.
  ASSERT_GE(photos.size(), 20u);

  for (const fs::path& photo : photos) {
    SCOPED_TRACE(photo.filename().string());
    ProcessOptions spec;
    // -j asks for JSON, -n for plain numbers (hence the is_number checks on GPS), -a keeps
    // duplicate tags and -G1 prefixes each key with its group, as in "ExifIFD:".
    spec.arguments = {"exiftool",
                      "-j",
                      "-n",
                      "-a",
                      "-G1",
                      "-DateTimeOriginal",
                      "-CreateDate",
                      "-ModifyDate",
                      "-GPSLatitude",
                      "-GPSLongitude",
                      "-GPSLatitudeRef",
                      "-GPSLongitudeRef",
                      photo.string()};
    spec.stdout_mode = OutputMode::capture;
    spec.stderr_mode = OutputMode::capture;
    const ProcessResult result = run_process(spec);
    ASSERT_EQ(result.exit_status, 0) << result.error_output;
    const Json tags = parse_json(result.output).at(0);

    std::optional<std::string> expected_time;
    // Only the first tag present decides, even when its text is empty, matching the reader's
    // refusal to fall back past a present tag.
    for (const char* tag : {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate"}) {
      if (!tags.contains(tag)) continue;
      std::string time = tags.at(tag).get<std::string>();
      if (!time.empty()) {
        // Turns "YYYY:MM:DD hh:mm:ss" into "YYYY-MM-DDThh:mm:ss" by replacing the first two colons
        // and the first space.
        for (int colons = 0; colons < 2 && time.find(':') != std::string::npos; ++colons) {
          time[time.find(':')] = '-';
        }
        if (time.find(' ') != std::string::npos) time[time.find(' ')] = 'T';
        expected_time = time;
      }
      break;
    }
    std::optional<GeoLocation> expected_position;
    if (tags.contains("GPS:GPSLatitude") && tags.at("GPS:GPSLatitude").is_number() &&
        tags.contains("GPS:GPSLongitude") && tags.at("GPS:GPSLongitude").is_number()) {
      GeoLocation position{tags.at("GPS:GPSLatitude").get<double>(),
                           tags.at("GPS:GPSLongitude").get<double>()};
      // With -n the GPS values come unsigned, so the references are applied here.
      if (tags.value("GPS:GPSLatitudeRef", "") == "S") position.latitude *= -1;
      if (tags.value("GPS:GPSLongitudeRef", "") == "W") position.longitude *= -1;
      expected_position = position;
    }

    const ExifRecord record = read_jpeg_exif(photo);
    EXPECT_EQ(record.capture_time, expected_time);
    EXPECT_EQ(record.location.has_value(), expected_position.has_value());
    if (record.location && expected_position) {
      EXPECT_NEAR(record.location->latitude, expected_position->latitude, 1e-6);
      EXPECT_NEAR(record.location->longitude, expected_position->longitude, 1e-6);
      // exiftool's own signed reading agrees too.
      EXPECT_NEAR(record.location->latitude, tags.at("Composite:GPSLatitude").get<double>(), 1e-6);
      EXPECT_NEAR(record.location->longitude, tags.at("Composite:GPSLongitude").get<double>(),
                  1e-6);
    }
  }
}

}  // namespace
}  // namespace cinevola
