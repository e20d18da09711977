// Feeds arbitrary bytes to the EXIF reader, as a JPEG file and as a bare TIFF block. The
// sanitizers catch every read outside the data; the checks below catch values the rest of
// the program could not use.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mapping/exif_reader.hpp"

namespace {

// Texts end up in JSON documents, which hold UTF-8 only: the reader passes ASCII and writes
// U+FFFD for every other byte.
bool is_ascii_or_replacement(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (static_cast<unsigned char>(text[index]) < 0x80) continue;
    if (text.substr(index, 3) != "\xEF\xBF\xBD") return false;
    index += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cinevola;
  const TiffBytes bytes(data, size);

  const ExifRecord record = read_jpeg_exif_data(bytes);
  if (record.capture_time &&
      (record.capture_time->empty() || !is_ascii_or_replacement(*record.capture_time))) {
    __builtin_trap();
  }
  if (record.location &&
      (!std::isfinite(record.location->latitude) || !std::isfinite(record.location->longitude))) {
    __builtin_trap();
  }

  if (size >= 8) {
    const ByteOrder order = data[0] == 'M' ? ByteOrder::big_endian : ByteOrder::little_endian;
    const std::int64_t offset =
        data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<std::int64_t>(data[7]) << 24);
    // A few entries are enough to reach every type; reading thousands of long values per
    // input would only slow the search down.
    int values_left = 64;
    for (const auto& [tag, entry] : tiff_ifd(bytes, 0, offset, order)) {
      if (values_left-- == 0) break;
      const TiffValue value = tiff_value(bytes, 0, entry, order);
      if (const auto* text = std::get_if<std::string>(&value);
          text != nullptr && !is_ascii_or_replacement(*text)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
