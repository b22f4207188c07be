// Fuzz target for the logo reader's JPEG header scan: any bytes, no crash, no read past the
// end, and a size only for data that begins like a JPEG.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "render/image_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto found = kestrune::render::jpeg_size(bytes)) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) std::abort();
    if (found->width < 0 || found->height < 0 || found->width > 0xFFFF || found->height > 0xFFFF) std::abort();
  }
  return 0;
}
