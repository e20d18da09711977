#include "mapping/jpeg_probe.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace cinevola {
namespace {

constexpr std::uint8_t MARKER_PREFIX = 0xFF;
constexpr std::uint8_t MARKER_START_OF_IMAGE = 0xD8;
constexpr std::uint8_t MARKER_END_OF_IMAGE = 0xD9;
constexpr std::uint8_t MARKER_TEMPORARY = 0x01;
constexpr std::uint8_t MARKER_RESTART_FIRST = 0xD0;
constexpr std::uint8_t MARKER_RESTART_LAST = 0xD7;
constexpr std::uint8_t MARKER_BASELINE = 0xC0;
constexpr std::uint8_t MARKER_EXTENDED = 0xC1;
constexpr std::uint8_t MARKER_PROGRESSIVE = 0xC2;
constexpr std::uint8_t MARKER_HUFFMAN_TABLE = 0xC4;
constexpr std::uint8_t MARKER_ARITHMETIC_TABLE = 0xCC;
constexpr std::uint8_t MARKER_LAST_FRAME = 0xCF;
constexpr std::uint8_t MARKER_START_OF_SCAN = 0xDA;
constexpr std::uint8_t MARKER_APP0 = 0xE0;
constexpr std::uint8_t MARKER_APP3 = 0xE3;
constexpr std::uint8_t MARKER_APP14 = 0xEE;
constexpr std::uint8_t MARKER_JPEG_LS = 0xF7;
constexpr std::uint8_t MARKER_COMMENT = 0xFE;

// The one frame length ffprobe gives a still picture (25 frames a second).
constexpr std::string_view PICTURE_DURATION = "0.040000";
constexpr long long PICTURE_DURATION_US = 40000;

// Segments that make ffprobe's decoder choose another pixel format, size or orientation.
struct SegmentMark {
  std::uint8_t marker;
  std::string_view text;
};
constexpr std::array<SegmentMark, 7> DIVERTING_MARKS = {{
    {MARKER_APP14, "Adobe"},    // colour transform: RGB or CMYK
    {MARKER_APP0, "AVI1"},      // interlaced fields
    {MARKER_APP3, "_JPSJPS_"},  // stereo pairs
    {MARKER_COMMENT, "AVID"},   // the broken AVID field order
    {MARKER_COMMENT, "CS=ITU601"},
    {MARKER_COMMENT, "Intel(R) JPEG Library"},  // upside down
    {MARKER_COMMENT, "Metasoft MJPEG Codec"},
}};

std::uint16_t big_endian_u16(TiffBytes data, std::size_t position) {
  return static_cast<std::uint16_t>((data[position] << 8) | data[position + 1]);
}

bool diverts(std::uint8_t marker, TiffBytes segment) {
  const std::string_view text(reinterpret_cast<const char*>(segment.data()), segment.size());
  return std::any_of(DIVERTING_MARKS.begin(), DIVERTING_MARKS.end(), [&](const SegmentMark& mark) {
    return mark.marker == marker && text.find(mark.text) != std::string_view::npos;
  });
}

// The decoder's subsampling code: four components' horizontal and vertical factors, one nibble
// each, halved while every factor allows it.
std::uint32_t subsampling_code(TiffBytes components, std::size_t count) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t factors = components[i * 3 + 1];
    code |= static_cast<std::uint32_t>(factors >> 4) << (28 - 8 * i);
    code |= static_cast<std::uint32_t>(factors & 0x0F) << (24 - 8 * i);
  }
  if ((code & 0xD0D0D0D0u) == 0) code -= (code & 0xF0F0F0F0u) >> 1;
  if ((code & 0x0D0D0D0Du) == 0) code -= (code & 0x0F0F0F0Fu) >> 1;
  return code;
}

std::optional<std::string> pixel_format_of(std::uint32_t code, std::size_t components) {
  if (components == 1) {
    if (code == 0x11000000u) return "gray";
    return std::nullopt;
  }
  switch (code) {
    case 0x11111100u:
      return "yuvj444p";
    case 0x21111100u:
      return "yuvj422p";
    case 0x22111100u:
      return "yuvj420p";
    case 0x12111100u:
      return "yuvj440p";
    case 0x41111100u:
      return "yuvj411p";
    default:
      return std::nullopt;
  }
}

// A start-of-frame segment's data: precision, height, width, components (id, factors, table).
std::optional<JpegFrameHeader> frame_header(TiffBytes segment) {
  if (segment.size() < 6) return std::nullopt;
  const std::size_t components = segment[5];
  if (segment[0] != 8 || (components != 1 && components != 3) ||
      segment.size() < 6 + 3 * components) {
    return std::nullopt;
  }
  const TiffBytes component_data = segment.subspan(6, 3 * components);
  for (std::size_t i = 0; i < components; ++i) {
    // Letters as component ids mark RGB pictures.
    if (component_data[i * 3] >= 'A') return std::nullopt;
    const std::uint8_t factors = component_data[i * 3 + 1];
    if ((factors >> 4) == 0 || (factors >> 4) > 4 || (factors & 0x0F) == 0 ||
        (factors & 0x0F) > 4) {
      return std::nullopt;
    }
  }
  JpegFrameHeader header;
  header.height = big_endian_u16(segment, 1);
  header.width = big_endian_u16(segment, 3);
  if (header.width == 0 || header.height == 0) return std::nullopt;
  std::optional<std::string> format =
      pixel_format_of(subsampling_code(component_data, components), components);
  if (!format) return std::nullopt;
  header.pixel_format = std::move(*format);
  return header;
}

// Whether ffprobe's first look at the file already holds an end of image: it then reads the
// file as a piped picture, without a duration or bit rate.
bool ends_within_first_look(TiffBytes data, std::uintmax_t file_size) {
  if (file_size <= JPEG_PROBE_LOOK) return true;
  const TiffBytes look = data.first(std::min(data.size(), JPEG_PROBE_LOOK));
  for (std::size_t i = 0; i + 1 < look.size(); ++i) {
    if (look[i] == MARKER_PREFIX && look[i + 1] == MARKER_END_OF_IMAGE) return true;
  }
  return false;
}

// ffprobe reads a name that holds "%" literally when told to, but then gives no bit rate.
bool leaves_out_the_bit_rate(const std::string& path_text) {
  return path_text.find('%') != std::string::npos;
}

}  // namespace

std::optional<JpegFrameHeader> jpeg_frame_header(TiffBytes data) {
  if (data.size() < 4 || data[0] != MARKER_PREFIX || data[1] != MARKER_START_OF_IMAGE) {
    return std::nullopt;
  }
  std::size_t position = 2;
  while (position + 4 <= data.size()) {
    if (data[position] != MARKER_PREFIX) return std::nullopt;
    const std::uint8_t marker = data[position + 1];
    if (marker == MARKER_PREFIX) {  // fill byte
      ++position;
      continue;
    }
    position += 2;
    if (marker == MARKER_TEMPORARY ||
        (marker >= MARKER_RESTART_FIRST && marker <= MARKER_RESTART_LAST)) {
      continue;
    }
    if (marker == MARKER_START_OF_IMAGE || marker == MARKER_END_OF_IMAGE ||
        marker == MARKER_START_OF_SCAN || marker == MARKER_JPEG_LS) {
      return std::nullopt;
    }
    const std::size_t length = big_endian_u16(data, position);
    if (length < 2 || position + length > data.size()) return std::nullopt;
    const TiffBytes segment = data.subspan(position + 2, length - 2);
    if (marker == MARKER_BASELINE || marker == MARKER_EXTENDED || marker == MARKER_PROGRESSIVE) {
      return frame_header(segment);
    }
    // Lossless, hierarchical and arithmetic-coded frames.
    if (marker >= MARKER_BASELINE && marker <= MARKER_LAST_FRAME &&
        marker != MARKER_HUFFMAN_TABLE && marker != MARKER_ARITHMETIC_TABLE) {
      return std::nullopt;
    }
    if (diverts(marker, segment)) return std::nullopt;
    position += length;
  }
  return std::nullopt;
}

std::optional<Json> jpeg_ffprobe_output(TiffBytes data, std::uintmax_t file_size,
                                        const std::string& path_text) {
  if (leaves_out_the_bit_rate(path_text) || ends_within_first_look(data, file_size)) {
    return std::nullopt;
  }
  const std::optional<JpegFrameHeader> header = jpeg_frame_header(data);
  if (!header) return std::nullopt;
  // ffprobe's bit rate: the file's bits over the one frame's duration, truncated.
  const auto bit_rate = static_cast<long long>(static_cast<double>(file_size) * 8.0 * 1e6 /
                                               static_cast<double>(PICTURE_DURATION_US));
  Json stream = {{"codec_name", "mjpeg"},           {"codec_type", "video"},
                 {"width", header->width},          {"height", header->height},
                 {"pix_fmt", header->pixel_format}, {"duration", PICTURE_DURATION}};
  Json format = {{"format_name", "image2"},
                 {"duration", PICTURE_DURATION},
                 {"bit_rate", std::to_string(bit_rate)}};
  return Json{{"streams", Json::array({std::move(stream)})}, {"format", std::move(format)}};
}

}  // namespace cinevola
