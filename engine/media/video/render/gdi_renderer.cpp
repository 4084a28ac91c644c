/*
 * Prepare lays out the pictures of the software path and Draw runs it. The chain is an I420
 * picture, an enlarged copy in some modes, and a 32-bit display picture for Present; the pointers
 * and ownership bits set here steer the base class's Render. A successful Prepare has to come
 * before Draw, which otherwise answers 1.
 */
#include "engine/media/video/render/gdi_renderer.h"

#include "engine/media/video/render/render_constants.h"

namespace morvelta {
namespace {

constexpr uint32_t kI420 = FourCc('I', '4', '2', '0');
constexpr uint32_t kIyuv = FourCc('I', 'Y', 'U', 'V');

}  // namespace

GdiRenderer::GdiRenderer(EngineNode* owner, const kx::Clock& clock, ProcessSettings& settings)
    : VideoRenderer(owner, clock, settings) {
  // Registered here and not in the base constructor, because from this moment a window message may
  // reach the virtual Prepare and Draw.
  Register();
}

GdiRenderer::~GdiRenderer() {
  // Out of the table before anything of this kind goes.
  Unregister();
}

int GdiRenderer::Prepare(int mode, const KXRenderWindow* window) {
  // Init and Draw come here with lock_ held, so it has to be a lock that its own thread can take
  // again.
  std::lock_guard<kx::CriticalSection> lock(lock_);
  prepared_ = false;
  if (mode == render::kModeFromWindow) mode = ScaleModeFor(window);
  depth_ = render::kDisplayDepth;
  FreeOwned();
  const int w = input_width_, h = input_height_;
  if (frame_buffer_ == nullptr || w <= 0 || h <= 0) return render::kPrepareBadMode;

  const size_t picture_bytes = static_cast<size_t>(w) * h * 3 / 2;
  if (input_header_.compression == kI420 || input_header_.compression == kIyuv) {
    // Both codes mean the same plane layout, so the frame buffer itself is the picture and Render
    // skips ToI420.
    picture_ = frame_buffer_;
  } else {
    picture_buffer_.assign(picture_bytes, 0);
    picture_ = picture_buffer_.data();
    owned_ |= render::kOwnsPicture;
  }
  scaled_ = picture_;
  int display_width = w, display_height = h;
  // Kept for Draw, which prepares again when the setting has changed since.
  upscale_seen_ = settings_.force_bicubic();
  if (upscale_seen_ != 0 && (mode == render::kModeOneAndHalf || mode == render::kModeDouble)) {
    // For 320x240 this gives 480x360 or 640x480.
    display_width = mode == render::kModeDouble ? 2 * w : w * 3 / 2;
    display_height = mode == render::kModeDouble ? 2 * h : h * 3 / 2;
    scaled_buffer_.assign(static_cast<size_t>(display_width) * display_height * 3 / 2, 0);
    scaled_ = scaled_buffer_.data();
    owned_ |= render::kOwnsScaled;
  }
  display_header_ = BitmapHeader{};
  display_header_.size = kBitmapHeaderBytes;
  display_header_.width = display_width;
  display_header_.height = display_height;
  display_header_.planes = 1;
  display_header_.bit_count = static_cast<uint16_t>(depth_);
  display_header_.compression = kRgbCompression;
  display_header_.size_image =
      static_cast<uint32_t>(static_cast<size_t>(display_width) * display_height * depth_ / 8);
  display_buffer_.assign(display_header_.size_image, 0);
  display_ = display_buffer_.data();
  owned_ |= render::kOwnsDisplay;
  display_stride_ = display_width * depth_ / 8;
  // The display picture is blank again, so the next Render has to fill it even without a new
  // frame.
  holding_frame_ = true;
  scale_mode_ = mode;
  if (mode < render::kModeSmaller || mode > render::kModeDouble) return render::kPrepareBadMode;
  prepared_ = true;
  return 0;
}

int GdiRenderer::Draw(const KXRenderWindow* window) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  if (!prepared_) return 1;
  if (settings_.force_bicubic() != upscale_seen_) {
    Prepare(render::kModeFromWindow, window);
    if (!prepared_) return 1;
  }
  if (!Render()) return 1;
  return Present(window);
}

}  // namespace morvelta
