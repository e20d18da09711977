#pragma once

// A small EXIF reader for JPEG photos: the capture time and the GPS position, nothing else.
// It reads one bounded prefix of the file, checks every offset against the data it read, and
// never fails: whatever it cannot read is simply not found.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cinevola {

// How much of a file the reader looks at (one million bytes).
inline constexpr std::size_t EXIF_READ_LIMIT = 1000000;

inline constexpr std::string_view CAPTURE_SOURCE_EXIF = "exif";
inline constexpr std::string_view LOCATION_SOURCE_EXIF_GPS = "exif_gps";

struct GeoLocation {
  double latitude = 0.0;   // signed decimal degrees, south negative
  double longitude = 0.0;  // west negative
  bool operator==(const GeoLocation&) const = default;
};

// What a photo's EXIF block gave; each part only when found.
struct ExifRecord {
  std::optional<std::string> capture_time;  // "2023-07-14T18:22:05", no time zone
  std::optional<GeoLocation> location;
};

enum class ByteOrder { little_endian, big_endian };

// The TIFF value types read, with their sizes in bytes; every other type counts as size 0
// and its values as absent.
inline constexpr std::uint16_t TIFF_BYTE = 1;
inline constexpr std::uint16_t TIFF_ASCII = 2;
inline constexpr std::uint16_t TIFF_SHORT = 3;
inline constexpr std::uint16_t TIFF_LONG = 4;
inline constexpr std::uint16_t TIFF_RATIONAL = 5;  // unsigned numerator and denominator
inline constexpr std::uint16_t TIFF_UNDEFINED = 7;
// Signed numerator and denominator: outside the EXIF standard for GPS, but Android phones
// write their coordinates this way.
inline constexpr std::uint16_t TIFF_SRATIONAL = 10;

inline constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 7> TIFF_TYPE_SIZES = {{
    {TIFF_BYTE, 1},
    {TIFF_ASCII, 1},
    {TIFF_SHORT, 2},
    {TIFF_LONG, 4},
    {TIFF_RATIONAL, 8},
    {TIFF_UNDEFINED, 1},
    {TIFF_SRATIONAL, 8},
}};

inline constexpr std::uint32_t tiff_type_size(std::uint16_t type) {
  for (const auto& [known, size] : TIFF_TYPE_SIZES) {
    if (known == type) return size;
  }
  return 0;
}

// One directory entry as read; the value offset is relative to the TIFF header.
struct IfdEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::int64_t value_offset = 0;
  bool operator==(const IfdEntry&) const = default;
};

using TiffBytes = std::span<const std::uint8_t>;
using IfdEntries = std::map<std::uint16_t, IfdEntry>;

// Absent, one number, a list of numbers, a text, or raw bytes.
using TiffValue = std::variant<std::monostate, double, std::vector<double>, std::string,
                               std::vector<std::uint8_t>>;

// The entries of the directory at `offset` (relative to the TIFF header at `base`). Entries
// that do not fit in the data are left out; a later entry replaces an earlier one of its tag.
IfdEntries tiff_ifd(TiffBytes data, std::size_t base, std::int64_t offset, ByteOrder order);

// The value of one entry, or std::monostate when its type is unknown or it lies outside the
// data. Rationals with a zero denominator read as 0.0.
TiffValue tiff_value(TiffBytes data, std::size_t base, const IfdEntry& entry, ByteOrder order);

// The capture time and GPS position from the first EXIF segment of JPEG data.
ExifRecord read_jpeg_exif_data(TiffBytes data);

// The same for the first EXIF_READ_LIMIT bytes of a file; an unreadable file gives nothing.
ExifRecord read_jpeg_exif(const std::filesystem::path& path);

}  // namespace cinevola
