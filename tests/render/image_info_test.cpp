/*
 * Checks that jpeg_size reads width and height from a JPEG's frame header and gives no value for
 * data that is cut short, lacks the start marker or reaches a scan first. Several cases are cut or
 * patched copies of one header, so their offsets depend on its byte layout.
 */
#include "render/image_info.hpp"

#include <gtest/gtest.h>

namespace kestrune::render {
namespace {

// SOI, an APP0 segment, then a baseline frame header of 400 x 200 pixels.
const std::string kHeader(
    "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    "\xff\xc0\x00\x11\x08\x00\xc8\x01\x90\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9",
    41);

// The APP0 segment ends at byte 19, so offset 21 holds the frame's marker code and a cut at 26
// keeps one of the two height bytes.
TEST(JpegSize, ReadsTheFrameHeaderOnly) {
  const struct {
    const char* name;
    std::string data;
    int width;  // 0: none
    int height;
  } cases[] = {
      {"baseline frame", kHeader, 400, 200},
      {"fill bytes before a marker", std::string("\xff\xd8\xff", 3) + kHeader.substr(2), 400, 200},
      {"progressive frame", kHeader.substr(0, 21) + "\xc2" + kHeader.substr(22), 400, 200},

      {"no start of image", kHeader.substr(2), 0, 0},
      {"cut inside the frame header", kHeader.substr(0, 26), 0, 0},
      {"segment longer than the data", kHeader.substr(0, 4) + "\xff\xff" + kHeader.substr(6), 0, 0},
      {"scan before any frame", std::string("\xff\xd8\xff\xda\x00\x02", 6), 0, 0},
      {"png", "\x89PNG\r\n\x1a\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = jpeg_size(c.data);
    EXPECT_EQ(size.has_value(), c.width > 0);
    // EXPECT_EQ lets the test go on, so an empty result must not reach the dereferences.
    if (size) {
      EXPECT_EQ(size->width, c.width);
      EXPECT_EQ(size->height, c.height);
    }
  }
}

}  // namespace
}  // namespace kestrune::render
