/*
 * Reads a JPEG photo's capture time and GPS position from its EXIF block. read_jpeg_exif loads the
 * start of the file, and read_jpeg_exif_data walks the marker segments up to the first APP1
 * segment that carries the Exif signature. read_exif_block takes the byte order from the TIFF
 * header that follows the signature. It then reads IFD0 and, through its pointers, the Exif and
 * GPS directories. tiff_ifd and tiff_value check every offset and length against the whole buffer,
 * so broken data leaves a field empty instead of reading past the end. All value offsets are
 * counted from the TIFF header, passed around as `base`.
 */
#include "mapping/exif_reader.hpp"

#include <cmath>
#include <fstream>
#include <string_view>

#include "base/text.hpp"

namespace cinevola {
namespace {

constexpr std::uint16_t TAG_EXIF_IFD = 34665;
constexpr std::uint16_t TAG_GPS_IFD = 34853;
constexpr std::uint16_t TAG_DATE_TIME_ORIGINAL = 36867;
constexpr std::uint16_t TAG_DATE_TIME_DIGITIZED = 36868;
constexpr std::uint16_t TAG_DATE_TIME = 306;
constexpr std::uint16_t TAG_GPS_LATITUDE_REF = 1;
constexpr std::uint16_t TAG_GPS_LATITUDE = 2;
constexpr std::uint16_t TAG_GPS_LONGITUDE_REF = 3;
constexpr std::uint16_t TAG_GPS_LONGITUDE = 4;

constexpr std::uint8_t MARKER_PREFIX = 0xFF;
constexpr std::uint8_t MARKER_START_OF_IMAGE = 0xD8;
constexpr std::uint8_t MARKER_END_OF_IMAGE = 0xD9;
constexpr std::uint8_t MARKER_RESTART_FIRST = 0xD0;
constexpr std::uint8_t MARKER_RESTART_LAST = 0xD7;
constexpr std::uint8_t MARKER_APP1 = 0xE1;
constexpr std::uint8_t MARKER_START_OF_SCAN = 0xDA;
constexpr std::string_view EXIF_SIGNATURE{"Exif\0\0", 6};
constexpr std::size_t TIFF_HEADER_SIZE = 8;
constexpr std::size_t IFD_ENTRY_SIZE = 12;

// Whether `length` bytes from `position` lie inside data of `size` bytes, without overflow.
bool fits(std::size_t size, std::uint64_t position, std::uint64_t length) {
  // Testing `position <= size` first keeps `size - position` from wrapping. With size 100,
  // position 98 and length 4, 4 ≤ 2 fails.
  return position <= size && length <= size - position;
}

// Callers check the bounds first.
std::uint16_t read_u16(TiffBytes data, std::size_t position, ByteOrder order) {
  // Little-endian bytes 0x34 0x12 give 0x1234; big-endian bytes give 0x3412.
  const std::uint16_t first = data[position];
  const std::uint16_t second = data[position + 1];
  return order == ByteOrder::little_endian ? static_cast<std::uint16_t>(first | (second << 8))
                                           : static_cast<std::uint16_t>((first << 8) | second);
}

std::uint32_t read_u32(TiffBytes data, std::size_t position, ByteOrder order) {
  const std::uint32_t first = read_u16(data, position, order);
  const std::uint32_t second = read_u16(data, position + 2, order);
  // Two 16-bit halves are joined in the same byte order.
  return order == ByteOrder::little_endian ? (first | (second << 16)) : ((first << 16) | second);
}

// The absolute position of a value offset relative to the header, when it lies in the data.
std::optional<std::size_t> value_position(TiffBytes data, std::size_t base, const IfdEntry& entry) {
  // Only the start of the value is checked here; tiff_value checks its length.
  if (entry.value_offset < 0 || base > data.size()) return std::nullopt;
  // Comparing against the bytes left after `base` cannot overflow, unlike adding the offset to
  // `base`.
  if (static_cast<std::uint64_t>(entry.value_offset) > data.size() - base) return std::nullopt;
  return base + static_cast<std::size_t>(entry.value_offset);
}

std::string ascii_text(TiffBytes bytes) {
  // Each byte at or above 0x80 becomes one UTF-8 replacement character, so the result is always
  // valid UTF-8.
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // Text ends at the first NUL byte; the result is trimmed at both ends.
    if (byte == 0) break;
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += REPLACEMENT;
    }
  }
  return std::string(trim(text));
}

// A directory pointer; anything but one whole number points nowhere (an empty directory).
std::int64_t directory_offset(TiffBytes data, std::size_t base, const IfdEntries& directory,
                              std::uint16_t tag, ByteOrder order) {
  const auto entry = directory.find(tag);
  // A missing tag gives 0, which tiff_ifd reads as no directory.
  if (entry == directory.end()) return 0;
  const TiffValue value = tiff_value(data, base, entry->second, order);
  const double* number = std::get_if<double>(&value);
  // A string, a list (any count but one), an unreadable value or a fraction also gives 0.
  if (number == nullptr || *number != std::floor(*number)) return 0;
  return static_cast<std::int64_t>(*number);
}

std::optional<std::string> capture_time(TiffBytes data, std::size_t base, const IfdEntries& ifd0,
                                        const IfdEntries& exif_ifd, ByteOrder order) {
  // Only the first of these present is consulted, even when its value is unusable.
  const IfdEntry* entry = nullptr;
  if (const auto found = exif_ifd.find(TAG_DATE_TIME_ORIGINAL); found != exif_ifd.end()) {
    entry = &found->second;
  } else if (const auto digitized = exif_ifd.find(TAG_DATE_TIME_DIGITIZED);
             digitized != exif_ifd.end()) {
    entry = &digitized->second;
  } else if (const auto modified = ifd0.find(TAG_DATE_TIME); modified != ifd0.end()) {
    entry = &modified->second;
  }
  // None of the three tags present means no capture time.
  if (entry == nullptr) return std::nullopt;
  const TiffValue value = tiff_value(data, base, *entry, order);
  const std::string* text = std::get_if<std::string>(&value);
  if (text == nullptr || text->empty()) return std::nullopt;

  // "2023:07:14 18:22:05" becomes "2023-07-14T18:22:05".
  std::string time = *text;
  // Only the first two colons are replaced, the date's, so the time's colons stay: "2023:07:14
  // 18:22:05" keeps "18:22:05".
  std::size_t colon = time.find(':');
  for (int replaced = 0; replaced < 2 && colon != std::string::npos; ++replaced) {
    time[colon] = '-';
    colon = time.find(':', colon + 1);
  }
  if (const std::size_t space = time.find(' '); space != std::string::npos) time[space] = 'T';
  return time;
}

// One coordinate from degrees, minutes and seconds. Degrees of 0/0 are undefined: a camera
// without a fix writes them, and reading them as 0 would put the photo at 0°.
std::optional<double> coordinate(TiffBytes data, std::size_t base, const IfdEntry& entry,
                                 ByteOrder order) {
  const TiffValue value = tiff_value(data, base, entry, order);
  const auto* parts = std::get_if<std::vector<double>>(&value);
  // Exactly three numbers are needed: degrees, minutes and seconds.
  if (parts == nullptr || parts->size() != 3) return std::nullopt;
  if (entry.type == TIFF_RATIONAL || entry.type == TIFF_SRATIONAL) {
    // tiff_value turns a zero denominator into 0.0, which hides 0/0, so the raw denominator of the
    // degrees is read again. The position exists because tiff_value just read from it.
    const std::size_t degrees = *value_position(data, base, entry);
    if (read_u32(data, degrees + 4, order) == 0) return std::nullopt;
  }
  // 48, 51 and 30 give 48 + 0.85 + 0.008333 = 48.858333.
  return (*parts)[0] + (*parts)[1] / 60.0 + (*parts)[2] / 3600.0;
}

std::string reference(TiffBytes data, std::size_t base, const IfdEntries& gps, std::uint16_t tag,
                      std::string_view fallback, ByteOrder order) {
  const auto entry = gps.find(tag);
  // A missing reference takes the fallback. A reference that is present but not text gives an
  // empty string, which matches neither "S" nor "W", so the sign stays positive.
  if (entry == gps.end()) return std::string(fallback);
  const TiffValue value = tiff_value(data, base, entry->second, order);
  const std::string* text = std::get_if<std::string>(&value);
  return text == nullptr ? std::string() : *text;
}

std::optional<GeoLocation> gps_location(TiffBytes data, std::size_t base, const IfdEntries& gps,
                                        ByteOrder order) {
  const auto latitude_entry = gps.find(TAG_GPS_LATITUDE);
  const auto longitude_entry = gps.find(TAG_GPS_LONGITUDE);
  // Both coordinates are needed; a position with only one of them is dropped.
  if (latitude_entry == gps.end() || longitude_entry == gps.end()) return std::nullopt;
  std::optional<double> latitude = coordinate(data, base, latitude_entry->second, order);
  std::optional<double> longitude = coordinate(data, base, longitude_entry->second, order);
  if (!latitude || !longitude) return std::nullopt;
  if (reference(data, base, gps, TAG_GPS_LATITUDE_REF, "N", order) == "S") {
    *latitude = -*latitude;
  }
  if (reference(data, base, gps, TAG_GPS_LONGITUDE_REF, "E", order) == "W") {
    *longitude = -*longitude;
  }
  return GeoLocation{*latitude, *longitude};
}

ExifRecord read_exif_block(TiffBytes data, std::size_t segment_data, std::size_t segment_end) {
  // The TIFF header starts right after the 6-byte Exif signature.
  const std::size_t header = segment_data + EXIF_SIGNATURE.size();
  // Eight bytes are needed: the byte order mark, two more bytes and IFD0's 32-bit offset.
  if (header + TIFF_HEADER_SIZE > segment_end) return {};
  ByteOrder order;
  if (data[header] == 'I' && data[header + 1] == 'I') {
    order = ByteOrder::little_endian;
  } else if (data[header] == 'M' && data[header + 1] == 'M') {
    order = ByteOrder::big_endian;
  } else {
    return {};
  }
  // IFD0's offset sits at header + 4. The Exif and GPS directories come only through IFD0's
  // pointer tags, so an empty IFD0 leaves both empty.
  const IfdEntries ifd0 = tiff_ifd(data, header, read_u32(data, header + 4, order), order);
  const IfdEntries exif_ifd =
      tiff_ifd(data, header, directory_offset(data, header, ifd0, TAG_EXIF_IFD, order), order);
  const IfdEntries gps_ifd =
      tiff_ifd(data, header, directory_offset(data, header, ifd0, TAG_GPS_IFD, order), order);
  return {capture_time(data, header, ifd0, exif_ifd, order),
          gps_location(data, header, gps_ifd, order)};
}

}  // namespace

IfdEntries tiff_ifd(TiffBytes data, std::size_t base, std::int64_t offset, ByteOrder order) {
  // An offset of 0 or less means no directory and gives no entries.
  if (offset <= 0 || base > data.size()) return {};
  if (static_cast<std::uint64_t>(offset) > data.size() - base) return {};
  const std::size_t start = base + static_cast<std::size_t>(offset);
  if (!fits(data.size(), start, 2)) return {};

  IfdEntries entries;
  // The directory starts with a 16-bit entry count, and the 12-byte entries follow it.
  const std::uint16_t count = read_u16(data, start, order);
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t position = start + 2 + index * IFD_ENTRY_SIZE;
    // A directory cut short by the end of the data keeps the entries read so far.
    if (!fits(data.size(), position, IFD_ENTRY_SIZE)) break;
    IfdEntry entry;
    entry.type = read_u16(data, position + 2, order);
    entry.count = read_u32(data, position + 4, order);
    const std::uint64_t bytes = std::uint64_t{tiff_type_size(entry.type)} * entry.count;
    // Values of up to 4 bytes sit inside the entry itself, so their position is recorded as an
    // offset from `base` like any other. A SHORT with count 2 (4 bytes) is inline, while a
    // RATIONAL with count 3 (24 bytes) is reached through the stored pointer.
    entry.value_offset =
        bytes <= 4 ? static_cast<std::int64_t>(position + 8) - static_cast<std::int64_t>(base)
                   : std::int64_t{read_u32(data, position + 8, order)};
    // A tag repeated in one directory keeps its last entry.
    entries[read_u16(data, position, order)] = entry;
  }
  return entries;
}

TiffValue tiff_value(TiffBytes data, std::size_t base, const IfdEntry& entry, ByteOrder order) {
  const std::uint32_t size = tiff_type_size(entry.type);
  // A type of unknown size has no value.
  if (size == 0) return std::monostate{};
  const std::optional<std::size_t> start = value_position(data, base, entry);
  const std::uint64_t length = std::uint64_t{size} * entry.count;
  // A value that does not lie wholly inside the data has no value.
  if (!start || !fits(data.size(), *start, length)) return std::monostate{};
  const TiffBytes bytes = data.subspan(*start, static_cast<std::size_t>(length));

  if (entry.type == TIFF_ASCII) return ascii_text(bytes);
  if (entry.type == TIFF_UNDEFINED) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());

  std::vector<double> numbers;
  numbers.reserve(entry.count);
  // The loop steps through the value one element of `size` bytes at a time.
  for (std::size_t position = 0; position < bytes.size(); position += size) {
    switch (entry.type) {
      case TIFF_BYTE:
        numbers.push_back(bytes[position]);
        break;
      case TIFF_SHORT:
        numbers.push_back(read_u16(bytes, position, order));
        break;
      case TIFF_LONG:
        numbers.push_back(read_u32(bytes, position, order));
        break;
      case TIFF_RATIONAL: {
        const std::uint32_t numerator = read_u32(bytes, position, order);
        const std::uint32_t denominator = read_u32(bytes, position + 4, order);
        // A zero denominator gives 0.0 instead of dividing by zero.
        numbers.push_back(denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator);
        break;
      }
      case TIFF_SRATIONAL: {
        // The same 32 bits are read as signed for SRATIONAL.
        const auto numerator = static_cast<std::int32_t>(read_u32(bytes, position, order));
        const auto denominator = static_cast<std::int32_t>(read_u32(bytes, position + 4, order));
        numbers.push_back(denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator);
        break;
      }
    }
  }
  // A count of one gives a single number; any other count gives a list, empty for zero.
  if (entry.count == 1) return numbers.front();
  return numbers;
}

ExifRecord read_jpeg_exif_data(TiffBytes data) {
  // Data that does not begin with the start-of-image marker is not read as a JPEG.
  if (data.size() < 2 || data[0] != MARKER_PREFIX || data[1] != MARKER_START_OF_IMAGE) return {};
  std::size_t position = 2;
  while (position + 4 < data.size()) {
    // The walk stops at any byte where a marker should start but none does.
    if (data[position] != MARKER_PREFIX) break;
    const std::uint8_t marker = data[position + 1];
    position += 2;
    // These markers stand alone with no length field, so the walk moves straight to the next
    // marker.
    if (marker == MARKER_START_OF_IMAGE || marker == MARKER_END_OF_IMAGE ||
        (marker >= MARKER_RESTART_FIRST && marker <= MARKER_RESTART_LAST)) {
      continue;
    }
    if (position + 2 > data.size()) break;
    // The length counts its own two bytes.
    const std::size_t length = read_u16(data, position, ByteOrder::big_endian);
    const std::size_t segment_data = position + 2;
    // A length of 16 at position 20 gives data from 22 to 36.
    const std::size_t segment_end = position + length;
    if (segment_end > data.size()) break;
    // Only the first APP1 segment with the Exif signature is read.
    if (marker == MARKER_APP1 && segment_end >= segment_data + EXIF_SIGNATURE.size() &&
        std::equal(EXIF_SIGNATURE.begin(), EXIF_SIGNATURE.end(), data.begin() + segment_data)) {
      return read_exif_block(data, segment_data, segment_end);
    }
    position = segment_end;
    // Compressed picture data follows the start of scan, so no metadata segment is looked for
    // beyond it.
    if (marker == MARKER_START_OF_SCAN) break;
  }
  return {};
}

ExifRecord read_jpeg_exif(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  // Only the first EXIF_READ_LIMIT bytes are read. An EXIF block that ends beyond them is cut
  // short, and the bounds checks then drop whatever lies outside the buffer.
  std::vector<std::uint8_t> data(EXIF_READ_LIMIT);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A file shorter than the limit sets the end-of-file and fail flags but not `bad`, so it is
  // still parsed, with the buffer shrunk to the bytes actually read.
  if (file.bad()) return {};
  data.resize(static_cast<std::size_t>(file.gcount()));
  return read_jpeg_exif_data(data);
}

}  // namespace cinevola
