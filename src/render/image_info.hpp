// Reading the pixel size of a logo without decoding it.
#pragma once

#include <optional>
#include <string_view>

namespace kestrune::render {

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The size in a JPEG's first frame header (baseline, progressive or lossless SOF): the data
// must begin with SOI and reach that header through well-formed segments. Empty for anything
// else; the image data after the header is not looked at.
std::optional<PixelSize> jpeg_size(std::string_view data);

}  // namespace kestrune::render
