/*
 * Fetches a picture through the core into a temporary block and turns it over row by row into the
 * caller's image.
 */
#include "client/components/hardware/renderer_image.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/components/core/core_constants.h"
#include "client/components/core/icore.h"

namespace brisvane {
namespace {

constexpr QSize kLargeImage(320, 240);
constexpr QSize kSmallImage(160, 120);

}  // namespace

bool GetRendererImage(ICore* core, const std::string& path, QImage& image) {
  const bool small = image.size() == kSmallImage;
  if (core == nullptr || (!small && image.size() != kLargeImage)) return false;
  const int width = image.width();
  const int height = image.height();
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> block(row_bytes * static_cast<size_t>(height));
  kx::Variant value =
      kx::Variant::Array({kx::Variant::FromPointer(block.data()), kx::Variant::Bool(small)});
  if (core->Process(kOpGet, path, &value) != 0) return false;
  // Converted only after the engine has answered, so a failed request leaves even the format
  // unchanged.
  if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
  // Format_RGB32's bytes, the other way up.
  for (int y = 0; y < height; ++y) {
    // At 320 x 240 a row is 1280 bytes, so row 0 is read from offset 1280 x 239 = 305920, the
    // block's last row.
    std::memcpy(image.scanLine(y), block.data() + row_bytes * static_cast<size_t>(height - 1 - y),
                row_bytes);
  }
  return true;
}

}  // namespace brisvane
