#pragma once

// ffprobe's view of a JPEG photo, read from the file's own frame header. Starting one ffprobe
// process per photo costs more than a reduced decode of the photo itself, so the kinds of JPEG
// whose ffprobe fields are known exactly are probed in-process; any other file is left to
// ffprobe.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_io.hpp"
#include "mapping/exif_reader.hpp"

namespace cinevola {

// ffprobe reads the first JPEG_PROBE_LOOK bytes to choose its reader; a whole small JPEG seen in
// them goes to another reader, with other fields.
inline constexpr std::size_t JPEG_PROBE_LOOK = 2048;

struct JpegFrameHeader {
  long long width = 0;
  long long height = 0;
  std::string pixel_format;  // as ffprobe names it
  bool operator==(const JpegFrameHeader&) const = default;
};

// The frame header of JPEG data, when it is of a kind that ffprobe reports exactly so: 8-bit
// Huffman-coded (baseline, extended or progressive) grey or YCbCr in a common subsampling,
// without the marks (Adobe transform, interlaced or studio-range comments) that change how
// ffprobe reads it. Nothing otherwise.
std::optional<JpegFrameHeader> jpeg_frame_header(TiffBytes data);

// What `ffprobe -show_format -show_streams` prints for the file, given its first bytes (at most
// EXIF_READ_LIMIT), its size and the path ffprobe would be given; nothing when only ffprobe
// itself can tell.
std::optional<Json> jpeg_ffprobe_output(TiffBytes data, std::uintmax_t file_size,
                                        const std::string& path_text);

}  // namespace cinevola
