/*
 * Takes video frames through conversion to a 32-bit picture and on to the window. Init sets the
 * input size and has the derived class's Prepare build the buffers; DrawFrame hands a frame to
 * Draw, which in GdiRenderer runs Render and then Present. holding_frame_ says the display picture
 * is out of date, and pending_frame_ points at a frame not yet copied into the frame buffer.
 * Frames, window messages and image requests share this state under lock_, which one thread takes
 * several times over in nested calls.
 */
#include "engine/media/video/render/video_renderer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/util/cpu_info.h"
#include "engine/media/video/render/render_constants.h"
#include "engine/media/video/render/renderer_table.h"

namespace morvelta {
namespace {

constexpr uint32_t kYv12 = FourCc('Y', 'V', '1', '2');
constexpr uint32_t kYuy2 = FourCc('Y', 'U', 'Y', '2');
constexpr uint32_t kUyvy = FourCc('U', 'Y', 'V', 'Y');

// The converter is built once with this choice: its fast forms where the processor reports MMX,
// its plain ones elsewhere.
VideoConverter::Forms FormsForThisProcessor() {
  return (GetCpuFeatures() & kCpuFeatureMmx) != 0 ? VideoConverter::Forms::kFast
                                                  : VideoConverter::Forms::kPlain;
}

int RoundUpTo4(int side) { return (side + 3) / 4 * 4; }

}  // namespace

VideoRenderer::VideoRenderer(EngineNode* owner, const kx::Clock& clock, ProcessSettings& settings)
    : EngineNode(kNodeName, owner, nullptr, /*own_key=*/false),
      clock_(clock),
      settings_(settings),
      converter_(FormsForThisProcessor()),
      capability_(render::kCapability) {}

// GdiRenderer has already unregistered by now. The number is kept, so the table is asked a second
// time, which is harmless because numbers are not reused.
VideoRenderer::~VideoRenderer() { Unregister(); }

void VideoRenderer::Register() {
  if (instance_ == 0) instance_ = RendererTable::Instance().Add(this);
}

void VideoRenderer::Unregister() {
  if (instance_ != 0) RendererTable::Instance().Remove(instance_);
}

bool VideoRenderer::prepared() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return prepared_;
}

int VideoRenderer::scale_mode() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return scale_mode_;
}

int VideoRenderer::display_width() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return display_header_.width;
}

int VideoRenderer::display_height() const {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  return display_header_.height;
}

void VideoRenderer::MarkHoldingFrame() {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  holding_frame_ = true;
}

int VideoRenderer::DrawFrame(std::span<const uint8_t> frame, std::span<uint8_t> frame_buffer,
                             const KXRenderWindow* window) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  const size_t bytes = std::min(frame.size(), frame_buffer.size());
  // The frame can be read in place only when it is complete and goes with the buffer given to
  // Init. Otherwise whatever fits is copied and Draw works from the buffer.
  if (!prepared_ || frame_buffer.data() != frame_buffer_ || input_header_.size_image == 0 ||
      bytes < input_header_.size_image) {
    std::copy_n(frame.begin(), bytes, frame_buffer.begin());
    holding_frame_ = true;
    return Draw(window);
  }
  pending_frame_ = frame.data();
  holding_frame_ = true;
  const int drawn = Draw(window);
  // Draw may return before Render has used the frame, for instance when a renewed Prepare fails.
  // Copying it now saves it for the next draw and clears the pointer, which is borrowed from the
  // caller for this call alone.
  TakePendingFrame();
  return drawn;
}

void VideoRenderer::TakePendingFrame() {
  if (pending_frame_ == nullptr) return;
  if (frame_buffer_ != nullptr) {
    std::memcpy(frame_buffer_, pending_frame_, input_header_.size_image);
  }
  pending_frame_ = nullptr;
}

void VideoRenderer::FreeOwned() {
  picture_buffer_ = {};
  scaled_buffer_ = {};
  display_buffer_ = {};
  resize_buffer_ = {};
  // picture_ may point at the caller's frame buffer and scaled_ at picture_, so the pointers are
  // dropped together with the buffers. image_buffer_ is not part of the layout and stays.
  picture_ = scaled_ = display_ = nullptr;
  owned_ = 0;
}

int VideoRenderer::Init(const KXRenderWindow* window, uint8_t* frame_buffer,
                        const VideoFormat& format) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  Uninit();
  BitmapHeader header;
  if (!format.ToBitmapHeader(&header) || header.width <= 0 || header.height <= 0 ||
      header.width > kMaxPictureSide || header.height > kMaxPictureSide ||
      frame_buffer == nullptr) {
    return 1;
  }
  input_header_ = header;
  display_header_ = header;
  input_width_ = header.width;
  input_height_ = header.height;
  frame_buffer_ = frame_buffer;
  return Prepare(render::kModeDouble, window) + Prepare(render::kModeNear, window) +
         Prepare(render::kModeSmaller, window) + Prepare(render::kModeFromWindow, window);
}

void VideoRenderer::Uninit() {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  prepared_ = false;
  FreeOwned();
  holding_frame_ = false;
  // Zero sides make GdiRenderer::Prepare refuse, so a window message that comes after this cannot
  // build on the old frame_buffer_, which keeps its value.
  input_width_ = input_height_ = 0;
}

int VideoRenderer::ScaleModeFor(const KXRenderWindow* window) const {
  int client_width = 0, client_height = 0;
  if (window != nullptr && window->client_size != nullptr) {
    window->client_size(window->user, &client_width, &client_height);
  }
  // Comparing twice the client with three times the picture tests 1.5x without rounding.
  const int64_t w = input_width_, twice_client = 2 * static_cast<int64_t>(client_width);
  if (client_width < w) return render::kModeSmaller;
  if (twice_client < 3 * w) return render::kModeNear;
  if (client_width < 2 * w) return render::kModeOneAndHalf;
  return render::kModeDouble;
}

bool VideoRenderer::ToI420() {
  const int w = input_width_, h = input_height_;
  uint8_t* y = picture_;
  uint8_t* u = y + static_cast<size_t>(w) * h;
  // At 160x120 the luma takes 19200 bytes, so U starts there and V at 24000.
  uint8_t* v = y + static_cast<size_t>(w) * h * 5 / 4;
  switch (input_header_.compression) {
    case kRgbCompression:
      return input_header_.bit_count == 24
                 ? converter_.Rgb24ToI420(frame_buffer_, y, u, v, 3 * w, h, w)
                 : converter_.Rgb32ToI420(frame_buffer_, y, u, v, 4 * w, h, w);
    case kYv12:
      return converter_.Yv12ToI420(frame_buffer_, y, u, v, w, h, w);
    case kYuy2:
      return converter_.Yuy2ToI420(frame_buffer_, y, u, v, 2 * w, h, w);
    case kUyvy:
      return converter_.UyvyToI420(frame_buffer_, y, u, v, 2 * w, h, w);
    // I420 and IYUV do not come here, since Render calls this only for a picture of the renderer's
    // own. Another format, such as one with kNoCompression, makes the draw fail.
    default:
      return false;
  }
}

bool VideoRenderer::Render() {
  // The display picture is still current, so a repaint goes straight to Present.
  if (!holding_frame_) return true;
  const int32_t saturation = settings_.saturation();
  // Without software up-scaling the picture goes to the display in one pass, two lines at a
  // time. The display picture is the renderer's own and only this writes it, so its fourth
  // bytes are 0, and the pass, which writes them 0, gives the bytes of the steps below. A frame
  // that DrawFrame handed over is read where it is when the picture is the frame buffer itself;
  // every other way takes it into the buffer first. Sizes the pass refuses go the long way,
  // whose partial effects (a saturated or quantised picture before a refused conversion) are
  // kept as they were.
  const bool one_pass = (owned_ & render::kOwnsScaled) == 0 && (owned_ & render::kOwnsDisplay) != 0;
  if (one_pass && pending_frame_ != nullptr && picture_ == frame_buffer_ &&
      converter_.DrawRgb32(pending_frame_, picture_, input_width_, input_height_, saturation,
                           render::kQuantiserLevel, display_, display_stride_)) {
    pending_frame_ = nullptr;
    holding_frame_ = false;
    return true;
  }
  TakePendingFrame();
  if ((owned_ & render::kOwnsPicture) != 0 && !ToI420()) return false;
  if (one_pass && converter_.DrawRgb32(picture_, picture_, input_width_, input_height_, saturation,
                                       render::kQuantiserLevel, display_, display_stride_)) {
    holding_frame_ = false;
    return true;
  }
  if (saturation != render::kNeutralSaturation &&
      !converter_.AdjustSaturation(picture_, input_width_, input_height_, saturation)) {
    return false;
  }
  if ((owned_ & render::kOwnsScaled) != 0) {
    // Prepare allocates the scaled picture for kModeOneAndHalf and kModeDouble alone, so anything
    // else here means 2x.
    const bool scaled = scale_mode_ == render::kModeOneAndHalf
                            ? converter_.Upscale15(picture_, scaled_, input_width_, input_height_)
                            : converter_.Upscale2(picture_, scaled_, input_width_, input_height_);
    if (!scaled) return false;
  }
  const int w = display_header_.width, h = display_header_.height;
  if (!converter_.QuantiseLuma(scaled_, w, h, render::kQuantiserLevel)) return false;
  if ((owned_ & render::kOwnsDisplay) != 0) {
    const size_t luma = static_cast<size_t>(w) * h;
    if (!converter_.I420ToRgb32(scaled_, scaled_ + luma, scaled_ + luma + luma / 4, display_, w, h,
                                display_stride_)) {
      return false;
    }
  }
  // Reached after the last step that can fail; an earlier failure leaves the flag set, and the
  // next Draw tries again.
  holding_frame_ = false;
  return true;
}

int VideoRenderer::Present(const KXRenderWindow* window) {
  if (window == nullptr || window->present == nullptr || display_ == nullptr) return 1;
  int client_width = 0, client_height = 0;
  if (window->client_size != nullptr) {
    window->client_size(window->user, &client_width, &client_height);
  }
  if (client_width <= 0 || client_height <= 0 || client_width > kMaxPictureSide ||
      client_height > kMaxPictureSide) {
    return 1;
  }
  // The picture handed over can exceed the client area by up to 3 pixels in each direction:
  // 501x375 gives 504x376.
  const int width = RoundUpTo4(client_width), height = RoundUpTo4(client_height);
  const int dw = display_header_.width, dh = display_header_.height;
  if (width == dw && height == dh) {
    return window->present(window->user, display_, dw, dh, display_stride_) == 0 ? 0 : 1;
  }
  resize_buffer_.resize(static_cast<size_t>(width) * height * 4);
  if (!VideoConverter::ResizeRGB32(display_, resize_buffer_.data(), dw, dh, width, height,
                                   render::kResizeInterpolation)) {
    return 1;
  }
  return window->present(window->user, resize_buffer_.data(), width, height, width * 4) == 0 ? 0
                                                                                             : 1;
}

// Delivers the I420 picture before up-scaling, as 32-bit rows without padding, so destination
// needs width * height * 4 bytes. The negative answers tell failures apart: -1 not prepared, -2
// bad arguments, -3 failed resize, -4 failed conversion.
int VideoRenderer::GetImage(uint8_t* destination, int width, int height) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  if (!prepared_) return -1;
  if (destination == nullptr || width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0 ||
      width > kMaxPictureSide || height > kMaxPictureSide) {
    return -2;
  }
  const uint8_t* picture = picture_;
  if (width != input_width_ || height != input_height_) {
    image_buffer_.resize(static_cast<size_t>(width) * height * 3 / 2);
    if (!VideoConverter::ResizeI420(picture_, image_buffer_.data(), input_width_, input_height_,
                                    width, height, render::kResizeInterpolation)) {
      return -3;
    }
    picture = image_buffer_.data();
  }
  const size_t luma = static_cast<size_t>(width) * height;
  if (!converter_.I420ToRgb32(picture, picture + luma, picture + luma + luma / 4, destination,
                              width, height, 4 * width)) {
    return -4;
  }
  return 0;
}

void VideoRenderer::Redraw(const KXRenderWindow* window) {
  std::lock_guard<kx::CriticalSection> lock(lock_);
  const uint32_t now = clock_.NowMs();
  // A gap of 49 ms is skipped, one of 50 paints. Frames from DrawFrame do not pass here and are
  // not held back.
  if (kx::ElapsedMs(now, last_paint_ms_) <= render::kRedrawSpacingMs) return;
  last_paint_ms_ = now;
  Draw(window);
}

intptr_t VideoRenderer::OnWindowMessage(const KXRenderWindow* window, uint32_t message,
                                        uintptr_t /*wparam*/, intptr_t lparam) {
  switch (message) {
    case KX_WM_MOVE:
    case KX_WM_NCPAINT:
      Redraw(window);
      return 0;
    case KX_WM_SIZE: {
      // The low 16 bits are the width, the next 16 the height: 0x00F00140 is 320x240, an aspect of
      // 0.75, which lies in the range.
      const auto packed = static_cast<uintptr_t>(lparam);
      const int width = static_cast<int>(packed & 0xFFFF);
      const int height = static_cast<int>((packed >> 16) & 0xFFFF);
      std::lock_guard<kx::CriticalSection> lock(lock_);
      // A width of 0 would divide by zero; such a message goes on to Redraw.
      if (width > 0) {
        const double aspect = static_cast<double>(height) / width;
        if (aspect >= render::kMinResizeAspect && aspect <= render::kMaxResizeAspect) {
          // The mode comes from the window's client size, not from the message.
          const int mode = ScaleModeFor(window);
          if (mode != scale_mode_) Prepare(mode, window);
        }
      }
      Redraw(window);
      return 0;
    }
    case KX_WM_DISPLAYCHANGE: {
      std::lock_guard<kx::CriticalSection> lock(lock_);
      // Prepared again even when the mode stays the same, and the answer is Draw's, where the
      // other messages give 0.
      Prepare(render::kModeFromWindow, window);
      return Draw(window);
    }
    default:
      return 0;
  }
}

int VideoRenderer::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeBadArgument;
  if (std::strcmp(command, "GetCapability") == 0) {
    if (op != kOpGet || value == nullptr) return kNodeBadArgument;
    value->SetInt(capability_);
    return kNodeDone;
  }
  if (std::strcmp(command, "GetImage") == 0) {
    if (op != kOpGet || value == nullptr || !value->IsArrayOfVariants()) return kNodeBadArgument;
    const kx::VariantArray& args = value->array();
    intptr_t address = 0;
    int32_t small = 0;
    // The count is tested first, so the two elements exist when they are read.
    if (args.size() < 2 || !args[0].ReadAddress(&address) || !args[1].ReadInteger(&small) ||
        address == 0) {
      return kNodeBadArgument;
    }
    const int width = small != 0 ? render::kSmallImageWidth : render::kLargeImageWidth;
    const int height = small != 0 ? render::kSmallImageHeight : render::kLargeImageHeight;
    // The address is the caller's buffer in this process and must have room for 76800 bytes small
    // or 307200 large. A failure of GetImage, an unprepared renderer included, comes back as
    // kNodeBadArgument.
    return GetImage(reinterpret_cast<uint8_t*>(address), width, height) == 0 ? kNodeDone
                                                                             : kNodeBadArgument;
  }
  return kNodeUnknownCommand;
}

}  // namespace morvelta
