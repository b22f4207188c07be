#include "render/image_info.hpp"

#include <cstdint>

namespace kestrune::render {

// A JPEG is SOI (FF D8) followed by segments: FF, a marker byte, and, for all but the
// stand-alone markers, a two-byte big-endian length that counts itself. The frame header
// (SOF0-SOF15 except DHT C4, JPG C8 and DAC CC) holds precision, height, width.
std::optional<PixelSize> jpeg_size(std::string_view data) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 1 < data.size()) {
    if (byte(i) != 0xFF) return std::nullopt;
    const std::uint8_t marker = byte(i + 1);
    if (marker == 0xFF) {  // fill byte before a marker
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // end, or scan before a frame
    if (i + 2 > data.size()) return std::nullopt;
    const std::size_t length = std::size_t(byte(i)) << 8 | byte(i + 1);
    if (length < 2 || i + length > data.size()) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return std::nullopt;
      const int height = byte(i + 3) << 8 | byte(i + 4);
      const int width = byte(i + 5) << 8 | byte(i + 6);
      return PixelSize{width, height};
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace kestrune::render
