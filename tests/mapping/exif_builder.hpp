#pragma once

// Builds small JPEG files with an EXIF block made to order, for the cases real photos rarely
// show: either byte order, dangling offsets, odd types, zero denominators.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapping/exif_reader.hpp"

namespace cinevola::testing {

using Bytes = std::vector<std::uint8_t>;

struct TestEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  Bytes value;  // already in the block's byte order
  // Written into the value field in place of the real position of a value longer than 4 bytes.
  std::optional<std::uint32_t> forced_offset;
};

class ExifBuilder {
 public:
  explicit ExifBuilder(ByteOrder order) : order_(order) {}

  Bytes u16(std::uint16_t value) const {
    return order_ == ByteOrder::little_endian
               ? Bytes{std::uint8_t(value), std::uint8_t(value >> 8)}
               : Bytes{std::uint8_t(value >> 8), std::uint8_t(value)};
  }
  Bytes u32(std::uint32_t value) const {
    Bytes low = u16(std::uint16_t(value)), high = u16(std::uint16_t(value >> 16));
    if (order_ == ByteOrder::little_endian) return join(low, high);
    return join(high, low);
  }

  TestEntry ascii(std::uint16_t tag, std::string_view text) const {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return {tag, TIFF_ASCII, std::uint32_t(value.size()), value, std::nullopt};
  }
  TestEntry longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) const {
    Bytes value;
    for (const std::uint32_t number : values) value = join(value, u32(number));
    return {tag, TIFF_LONG, std::uint32_t(values.size()), value, std::nullopt};
  }
  TestEntry rationals(std::uint16_t tag,
                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) const {
    Bytes value;
    for (const auto& [numerator, denominator] : values) {
      value = join(join(value, u32(numerator)), u32(denominator));
    }
    return {tag, TIFF_RATIONAL, std::uint32_t(values.size()), value, std::nullopt};
  }
  // Degrees, minutes and seconds as whole rationals, seconds in thousandths.
  TestEntry degrees(std::uint16_t tag, std::uint32_t d, std::uint32_t m,
                    std::uint32_t milliseconds) const {
    return rationals(tag, {{d, 1}, {m, 1}, {milliseconds, 1000}});
  }

  // A TIFF block: header, IFD0 (with pointers to the Exif and GPS directories when those are
  // given), the Exif IFD, the GPS IFD, then the values that do not fit in their entries.
  Bytes tiff(std::vector<TestEntry> ifd0, const std::vector<TestEntry>& exif,
             const std::vector<TestEntry>& gps) const {
    const auto directory_size = [](std::size_t entries) { return 2 + 12 * entries + 4; };
    if (!exif.empty()) ifd0.push_back({34665, TIFF_LONG, 1, {}, std::nullopt});
    if (!gps.empty()) ifd0.push_back({34853, TIFF_LONG, 1, {}, std::nullopt});
    const std::uint32_t ifd0_at = 8;
    const std::uint32_t exif_at = ifd0_at + std::uint32_t(directory_size(ifd0.size()));
    const std::uint32_t gps_at =
        exif_at + std::uint32_t(exif.empty() ? 0 : directory_size(exif.size()));
    std::uint32_t data_at = gps_at + std::uint32_t(gps.empty() ? 0 : directory_size(gps.size()));
    for (TestEntry& entry : ifd0) {
      if (entry.tag == 34665 && entry.value.empty()) entry.value = u32(exif_at);
      if (entry.tag == 34853 && entry.value.empty()) entry.value = u32(gps_at);
    }

    Bytes block =
        order_ == ByteOrder::little_endian ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    block = join(block, u32(ifd0_at));
    Bytes data;
    const auto write_directory = [&](const std::vector<TestEntry>& entries) {
      block = join(block, u16(std::uint16_t(entries.size())));
      for (const TestEntry& entry : entries) {
        block = join(join(join(block, u16(entry.tag)), u16(entry.type)), u32(entry.count));
        if (entry.value.size() <= 4 && !entry.forced_offset) {
          Bytes field = entry.value;
          field.resize(4, 0);
          block = join(block, field);
        } else {
          block = join(block, u32(entry.forced_offset.value_or(data_at)));
          data = join(data, entry.value);
          data_at += std::uint32_t(entry.value.size());
        }
      }
      block = join(block, u32(0));  // no next directory
    };
    write_directory(ifd0);
    if (!exif.empty()) write_directory(exif);
    if (!gps.empty()) write_directory(gps);
    return join(block, data);
  }

  static Bytes join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

 private:
  ByteOrder order_;
};

// A JPEG segment: marker, big-endian length (counting itself), payload.
inline Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  const std::size_t length = payload.size() + 2;
  Bytes segment = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
  return ExifBuilder::join(segment, payload);
}

inline Bytes exif_segment(const Bytes& tiff) {
  return jpeg_segment(0xE1, ExifBuilder::join(Bytes{'E', 'x', 'i', 'f', 0, 0}, tiff));
}

// Start of image, the given segments, a start of scan with a little "image data", the end.
inline Bytes jpeg_file(const std::vector<Bytes>& segments) {
  Bytes file = {0xFF, 0xD8};
  for (const Bytes& segment : segments) file = ExifBuilder::join(file, segment);
  file = ExifBuilder::join(file, jpeg_segment(0xDA, Bytes{1, 2, 3}));
  return ExifBuilder::join(file, Bytes{0x12, 0x34, 0x56, 0xFF, 0xD9});
}

}  // namespace cinevola::testing
