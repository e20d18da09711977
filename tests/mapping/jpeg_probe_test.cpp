/*
 * Checks that JPEG photos probed in process give exactly the record ffprobe would, and that the
 * in-process reader declines the files it should leave to ffprobe. Fixture photos, and pictures
 * made once per suite with ffmpeg, OpenCV and exiftool, are each probed three ways and compared as
 * JSON text. Hand-built byte sequences then test jpeg_frame_header on its own: two frame layouts
 * it must read, and a list of inputs it must refuse with nullopt.
 */
#include "mapping/jpeg_probe.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <set>

#include "base/failure.hpp"
#include "base/media_tools.hpp"
#include "captured_run.hpp"
#include "mapping/media_probe.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

const fs::path EXIF_FIXTURES = CINEVOLA_FIXTURES_DIR "/exif";

// Records are compared as JSON document text, so any differing field or a different order of
// fields makes the texts differ.
std::string record_text(const ProbeRecord& record) {
  return to_json_text(record.to_json(), JSON_DOCUMENT);
}

// The in-process record, when there is one, must be ffprobe's own, field for field.
void expect_ffprobe_record(const fs::path& file, bool in_process) {
  const std::string expected = record_text(probe_with_ffprobe(file));
  const std::optional<ProbeRecord> record = probe_jpeg_in_process(file);
  EXPECT_EQ(record.has_value(), in_process) << file;
  if (record) {
    EXPECT_EQ(record_text(*record), expected) << file;
  }
  // probe_media must give ffprobe's record whether or not the in-process reader took the file.
  EXPECT_EQ(record_text(probe_media(file)), expected) << file;
}

TEST(JpegProbeMedia, EveryFixturePhotoGivesFfprobesRecord) {
  // Small enough for ffprobe to see the whole picture at once: read as a piped picture.
  const std::set<std::string> left_to_ffprobe = {"exiftool_CasioQVCI.jpg"};
  for (const fs::directory_entry& entry : fs::directory_iterator(EXIF_FIXTURES)) {
    const std::string name = entry.path().filename().string();
    // Every file in the folder is checked; only the names in the set expect no in-process record.
    expect_ffprobe_record(entry.path(), !left_to_ffprobe.contains(name));
  }
}

class JpegProbeGenerated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    const auto encode = [](const std::string& pixel_format, const std::string& size,
                           const std::string& name) {
      SystemMediaTools().run(
          {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size,
           "-frames:v", "1", "-pix_fmt", pixel_format, "-c:v", "mjpeg", "-f", "image2", path(name)},
          FailureCode::ANALYSIS_FAILED);
    };
    // The same 320x240 test picture in each pixel format, so the pixel format is the only
    // difference between these four files.
    for (const char* format : {"yuvj420p", "yuvj422p", "yuvj444p", "gray"}) {
      encode(format, "320x240", std::string(format) + ".jpg");
    }
    encode("yuvj420p", "16x16", "tiny.jpg");
    // A copy whose name holds %d, as a numbered-pattern name would.
    fs::copy_file(path("yuvj420p.jpg"), path("IMG_%d.jpg"));
    const cv::Mat picture = cv::imread(path("yuvj444p.jpg"));
    // Encoded again by OpenCV with progressive coding, starting from the 4:4:4 picture.
    cv::imwrite(path("progressive.jpg"), picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // A camera's rotation and time, as exiftool writes them.
    fs::copy_file(path("yuvj420p.jpg"), path("rotated.jpg"));
    EXPECT_EQ(run_captured({"exiftool", "-q", "-overwrite_original", "-Orientation#=6",
                            "-DateTimeOriginal=2024:07:01 09:30:00", path("rotated.jpg")})
                  .exit_status,
              0);
  }
  // Resetting the pointer destroys the folder object that every test in the suite shares.
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string path(const std::string& name) { return (folder_->path() / name).string(); }
  static std::unique_ptr<TempFolder> folder_;
};
using JpegProbeGeneratedMedia = JpegProbeGenerated;

std::unique_ptr<TempFolder> JpegProbeGenerated::folder_;

TEST_F(JpegProbeGeneratedMedia, SubsamplingsProgressiveAndRotatedPhotosGiveFfprobesRecord) {
  for (const char* name : {"yuvj420p.jpg", "yuvj422p.jpg", "yuvj444p.jpg", "gray.jpg",
                           "progressive.jpg", "rotated.jpg"}) {
    expect_ffprobe_record(path(name), true);
  }
  // The DateTimeOriginal written in SetUpTestSuite comes back as the capture time, with the colons
  // of the date turned into dashes and a T between date and time.
  EXPECT_EQ(probe_media(path("rotated.jpg")).capture_time, "2024-07-01T09:30:00");
}

TEST_F(JpegProbeGeneratedMedia, WholeTinyPicturesAndPatternNamesAreLeftToFfprobe) {
  // A 16x16 picture is expected to get no in-process record.
  expect_ffprobe_record(path("tiny.jpg"), false);
  // ffprobe reads such a name as the one file it names, but without a bit rate.
  expect_ffprobe_record(path("IMG_%d.jpg"), false);
}

// A start of image, one segment and whatever follows.
std::vector<std::uint8_t> jpeg_with(std::uint8_t marker, std::vector<std::uint8_t> segment) {
  std::vector<std::uint8_t> data = {0xFF, 0xD8, 0xFF, marker};
  // The length field counts its own two bytes: a 15-byte frame gives 17, written high byte first
  // as 0x00 0x11.
  const std::size_t length = segment.size() + 2;
  data.push_back(static_cast<std::uint8_t>(length >> 8));
  data.push_back(static_cast<std::uint8_t>(length & 0xFF));
  data.insert(data.end(), segment.begin(), segment.end());
  // The end marker follows the one segment directly, with no scan data between them.
  data.insert(data.end(), {0xFF, 0xD9});
  return data;
}

// Precision, height 8, width 16, and three components with the given factors.
std::vector<std::uint8_t> frame(std::uint8_t precision, std::uint8_t luma_factors,
                                std::uint8_t first_id = 1) {
  // Each component is an id, its sampling factors and a table number; the second and third are
  // fixed at 0x11, so luma factors 0x22 give yuvj420p and 0x21 give yuvj422p, and a first id of
  // 'R' gives the ids refused as RGB.
  return {precision, 0, 8, 0, 16, 3, first_id, luma_factors, 0, 2, 0x11, 1, 3, 0x11, 1};
}

TEST(JpegFrameHeader, ReadsCommonFramesAndRefusesTheRest) {
  EXPECT_EQ(jpeg_frame_header(jpeg_with(0xC0, frame(8, 0x22))),
            (JpegFrameHeader{16, 8, "yuvj420p"}));
  EXPECT_EQ(jpeg_frame_header(jpeg_with(0xC2, frame(8, 0x21))),
            (JpegFrameHeader{16, 8, "yuvj422p"}));
  const struct {
    const char* what;
    std::vector<std::uint8_t> data;
  } refused[] = {
      {"12-bit samples", jpeg_with(0xC0, frame(12, 0x22))},
      {"arithmetic coding", jpeg_with(0xC9, frame(8, 0x22))},
      {"lossless", jpeg_with(0xC3, frame(8, 0x22))},
      {"unusual subsampling", jpeg_with(0xC0, frame(8, 0x31))},
      {"RGB component ids", jpeg_with(0xC0, frame(8, 0x11, 'R'))},
      {"Adobe transform", jpeg_with(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0})},
      {"scan before frame", jpeg_with(0xDA, {1, 1, 0, 0, 63, 0})},
      {"truncated frame", jpeg_with(0xC0, {8, 0, 8, 0})},
      {"no JPEG", {0x89, 'P', 'N', 'G'}},
  };
  // Each refusal carries its label into the failure message, so a failing case can be told apart.
  for (const auto& [what, data] : refused) EXPECT_EQ(jpeg_frame_header(data), std::nullopt) << what;
}

}  // namespace
}  // namespace cinevola
