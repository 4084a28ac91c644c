// The C interface over CodecState. Nothing may throw out of these calls: every entry point
// turns an exception (only allocation can raise one) into XC_ERR_MEMORY.
#include "platform/xcl/xcl.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "platform/xcl/codec_state.h"
#include "platform/xcl/frame_header.h"
#include "platform/xcl/picture_writer.h"
#include "platform/xcl/rate_block.h"

namespace {

using kx::xcl::CodecState;

// The XC_ constants and the internal ones must describe the same bytes; a mismatch stops the build
// here.
static_assert(XC_RATE_CHECK_CONSTANT == kx::xcl::kRateCheckConstant);
static_assert(XC_RATE_BLOCK_BYTES == kx::xcl::kRateBlockBytes);
static_assert(XC_RATE_CHECK_OFFSET == kx::xcl::kRateCheckOffset);
static_assert(XC_FRAME_HEADER_BYTES == kx::xcl::kFrameHeaderBytes);
static_assert(XC_CODEC_ID_VP8_V1 == kx::xcl::kCodecIdVp8V1);

// Neither a compressed frame nor anything the engine's buffers hold may exceed this.
constexpr std::size_t kMaxFrameBytesPerPixel = 6;

CodecState* StateOf(const XCcodecContext* ctx) { return static_cast<CodecState*>(ctx->state); }

// The context owns the state through a raw pointer until XCcodecRelease. ctx->state must be null
// or come from here, as StateOf casts it unchecked.
CodecState& EnsureState(XCcodecContext* ctx) {
  if (ctx->state == nullptr) ctx->state = std::make_unique<CodecState>().release();
  return *StateOf(ctx);
}

int Finish(XCcodecContext* ctx, int result) {
  if (ctx != nullptr) ctx->error_flag = result == XC_OK ? 0 : 1;
  return result;
}

int BudgetFps(const XCcodecContext* ctx) {
  return ctx->budget_fps == 0 ? kx::xcl::kDefaultBudgetFps : ctx->budget_fps;
}

// Encoding takes even sizes, which the quarter-size chroma planes need. Decoding is stricter: 184
// is even but 8 past a multiple of 16, so it is refused there.
bool ValidGeometry(const XCcodecContext* ctx) {
  const auto valid = [&](int size) {
    if (size <= 0 || size > XC_MAX_DIMENSION || size % 2 != 0) return false;
    // The engine's decoder only opens sizes in whole macroblocks.
    return ctx->mode != XC_MODE_DECODE || size % 16 == 0;
  };
  return valid(ctx->width) && valid(ctx->height);
}

// For 176 x 144 this allows 152064 bytes, our header included.
std::size_t MaxFrameBytes(const CodecState& state) {
  return static_cast<std::size_t>(state.width) * state.height * kMaxFrameBytesPerPixel;
}

// The caller can change the context's fields between calls, while the codec and buffers were sized
// from the values in the state. A changed mode or size therefore fails here until XCcodecInit runs
// again.
bool MatchesState(const XCcodecContext* ctx, int mode) {
  const CodecState* state = StateOf(ctx);
  return ctx->initialised != 0 && state != nullptr && state->mode == mode && ctx->mode == mode &&
         state->width == ctx->width && state->height == ctx->height;
}

int Init(XCcodecContext* ctx) {
  // The argument checks come before any change, so a refused call leaves the codec of an earlier
  // start running.
  if (ctx->mode != XC_MODE_ENCODE && ctx->mode != XC_MODE_DECODE) return XC_ERR_ARGUMENT;
  if (!ValidGeometry(ctx)) return XC_ERR_ARGUMENT;
  if (ctx->budget_fps < 0 || ctx->budget_fps > kx::xcl::kMaxBudgetFps) return XC_ERR_ARGUMENT;
  if (ctx->mode == XC_MODE_DECODE && !kx::xcl::IsSupportedPixelCode(ctx->out_pixel_code)) {
    return XC_ERR_ARGUMENT;
  }
  CodecState& state = EnsureState(ctx);
  // Cleared before the old codec goes, so that a codec that fails to open, or a failed allocation,
  // leaves the context marked as not started.
  ctx->initialised = 0;
  state.encoder.reset();
  state.decoder.reset();
  state.mode = ctx->mode;
  state.width = ctx->width;
  state.height = ctx->height;

  if (ctx->mode == XC_MODE_DECODE) {
    state.input_frame = {};
    ctx->input_frame = nullptr;
    state.decoder = kx::xcl::Vp8Decoder::Create(static_cast<unsigned>(ctx->width),
                                                static_cast<unsigned>(ctx->height));
    if (!state.decoder) return XC_ERR_CODEC;
  } else {
    // Kept as it is when the size did not change: a restart after XCcodecAbort compresses
    // the picture the caller already put there.
    const std::size_t input_bytes = static_cast<std::size_t>(ctx->width) * ctx->height * 3 / 2;
    // 176 x 144 needs 38016 bytes. A buffer of a new size starts zeroed.
    if (state.input_frame.size() != input_bytes) state.input_frame.assign(input_bytes, 0);
    // The caller puts its I420 picture here. The address may change when the size does, so it must
    // be read again after each start.
    ctx->input_frame = state.input_frame.data();
    kx::xcl::EncoderSettings settings;
    settings.width = ctx->width;
    settings.height = ctx->height;
    settings.key_interval = ctx->key_interval;
    // Taken from the state, so a rate set before the first start or before an abort reaches the
    // new encoder.
    settings.rate_value = state.rate_value;
    settings.budget_fps = BudgetFps(ctx);
    state.encoder = kx::xcl::Vp8Encoder::Create(settings);
    if (!state.encoder) return XC_ERR_CODEC;
  }
  ctx->initialised = 1;
  return XC_OK;
}

int Compress(XCcodecContext* ctx) {
  // Cleared first, so that a failed call does not leave the previous frame on show.
  ctx->compressed = nullptr;
  ctx->compressed_size = 0;
  // key_flag works both ways: on entry it asks for a key frame, on success it tells whether one
  // came out. After a failure it is 0, so the request has to be made again.
  const bool force_key = ctx->key_flag != 0;
  ctx->key_flag = 0;
  CodecState* state = StateOf(ctx);
  if (ctx->initialised == 0) {
    // Only a context that was started once is restarted: a fresh one has no picture yet.
    if (state == nullptr || state->mode != XC_MODE_ENCODE || ctx->mode != XC_MODE_ENCODE) {
      return XC_ERR_STATE;
    }
    if (const int result = Init(ctx); result != XC_OK) return result;
  }
  if (!MatchesState(ctx, XC_MODE_ENCODE) || !state->encoder) return XC_ERR_STATE;

  const auto frame = state->encoder->Encode(state->input_frame.data(), force_key);
  if (!frame) return XC_ERR_CODEC;
  const std::size_t total = kx::xcl::kFrameHeaderBytes + frame->data.size();
  if (total > MaxFrameBytes(*state)) return XC_ERR_CODEC;
  state->output.resize(total);
  const kx::xcl::FrameHeader header{
      frame->key ? kx::xcl::kFrameKindIntra : kx::xcl::kFrameKindInter, kx::xcl::kCodecIdVp8V1};
  kx::xcl::WriteFrameHeader(header, std::span<std::uint8_t, kx::xcl::kFrameHeaderBytes>(
                                        state->output.data(), kx::xcl::kFrameHeaderBytes));
  std::memcpy(state->output.data() + kx::xcl::kFrameHeaderBytes, frame->data.data(),
              frame->data.size());
  // Points into the state's own buffer: valid until the next compression or XCcodecRelease, and
  // kept across XCcodecAbort.
  ctx->compressed = state->output.data();
  ctx->compressed_size = static_cast<std::uint32_t>(total);
  ctx->key_flag = frame->key ? 1 : 0;
  return XC_OK;
}

int Decompress(XCcodecContext* ctx) {
  ctx->key_flag = 0;
  if (!MatchesState(ctx, XC_MODE_DECODE)) return XC_ERR_STATE;
  CodecState& state = *StateOf(ctx);
  if (!state.decoder) return XC_ERR_STATE;
  // A bare header is refused too, since the key bit is read from the first payload byte. The upper
  // limit bounds what reaches libvpx.
  if (ctx->compressed == nullptr || ctx->compressed_size <= kx::xcl::kFrameHeaderBytes ||
      ctx->compressed_size > MaxFrameBytes(state)) {
    return XC_ERR_FRAME;
  }
  const std::span<const std::uint8_t> frame(ctx->compressed, ctx->compressed_size);
  const auto header = kx::xcl::ReadFrameHeader(frame);
  if (!header || header->codec_id != kx::xcl::kCodecIdVp8V1) return XC_ERR_FRAME;
  const auto payload = frame.subspan(kx::xcl::kFrameHeaderBytes);
  const bool key = kx::xcl::IsVp8KeyFrame(payload);
  // Our header and the VP8 key bit must tell the same story, which also refuses kinds 2 to 7.
  if (header->kind != (key ? kx::xcl::kFrameKindIntra : kx::xcl::kFrameKindInter)) {
    return XC_ERR_FRAME;
  }
  const vpx_image_t* picture = state.decoder->Decode(payload);
  if (picture == nullptr) return XC_ERR_FRAME;
  // A peer may encode any size; only the negotiated one fits the caller's buffer.
  if (picture->d_w != static_cast<unsigned>(state.width) ||
      picture->d_h != static_cast<unsigned>(state.height)) {
    return XC_ERR_FRAME;
  }
  kx::xcl::PictureTarget target;
  target.pixel_code = ctx->out_pixel_code;
  target.width = state.width;
  target.height = state.height;
  target.output = ctx->output;
  target.chroma1 = ctx->out_u;
  target.chroma2 = ctx->out_v;
  target.stride = ctx->out_stride;
  // The decoder has already taken the frame in by now, so a null output or a short stride loses
  // this picture but not the ones that follow.
  if (!kx::xcl::WritePicture(*picture, target)) return XC_ERR_ARGUMENT;
  ctx->key_flag = key ? 1 : 0;
  return XC_OK;
}

int SetBitrate(XCcodecContext* ctx, const std::uint8_t* block) {
  const auto value =
      kx::xcl::ReadRateBlock(kx::xcl::ConstRateBlock(block, kx::xcl::kRateBlockBytes));
  if (!value || *value == 0 || *value > kx::xcl::kMaxRateValue) return XC_ERR_ARGUMENT;
  // Creates the state when there is none, so a rate can be set before XCcodecInit. The mode stays
  // -1 then, and compressing still gives XC_ERR_STATE.
  CodecState& state = EnsureState(ctx);
  // A running encoder is asked first: if it refuses, rate_value keeps the rate in force, which
  // XCcodecGetBitrate reports.
  if (state.encoder && !state.encoder->SetRate(*value)) return XC_ERR_CODEC;
  state.rate_value = *value;
  return XC_OK;
}

// Runs the body of an entry point and records its outcome, so error_flag agrees with the returned
// code. A null context has no place for the flag and gets only the code.
template <typename Call>
int Guarded(XCcodecContext* ctx, Call call) {
  if (ctx == nullptr) return XC_ERR_ARGUMENT;
  try {
    return Finish(ctx, call());
  } catch (...) {
    return Finish(ctx, XC_ERR_MEMORY);
  }
}

}  // namespace

extern "C" {

int XCcodecInit(XCcodecContext* ctx) {
  return Guarded(ctx, [&] { return Init(ctx); });
}

int XCcodecCompressFrame(XCcodecContext* ctx) {
  return Guarded(ctx, [&] { return Compress(ctx); });
}

int XCcodecDecompressFrame(XCcodecContext* ctx) {
  return Guarded(ctx, [&] { return Decompress(ctx); });
}

int XCcodecGetBitrate(XCcodecContext* ctx, uint8_t* block) {
  return Guarded(ctx, [&] {
    if (block == nullptr) return XC_ERR_ARGUMENT;
    // On a fresh context this creates the state and reports the default rate, 100. The caller's
    // block must have room for all 16 bytes.
    kx::xcl::WriteRateBlock(EnsureState(ctx).rate_value,
                            kx::xcl::RateBlock(block, kx::xcl::kRateBlockBytes));
    return XC_OK;
  });
}

int XCcodecSetBitrate(XCcodecContext* ctx, const uint8_t* block) {
  return Guarded(ctx, [&] { return block == nullptr ? XC_ERR_ARGUMENT : SetBitrate(ctx, block); });
}

// Closes the codec but keeps the state with its mode and size. XCcodecCompressFrame can then
// restart by itself, while XCcodecDecompressFrame gives XC_ERR_STATE until XCcodecInit is called.
int XCcodecAbort(XCcodecContext* ctx) {
  return Guarded(ctx, [&] {
    ctx->initialised = 0;
    if (CodecState* state = StateOf(ctx)) {
      state->encoder.reset();
      state->decoder.reset();
    }
    return XC_OK;
  });
}

int XCcodecRelease(XCcodecContext* ctx) {
  return Guarded(ctx, [&] {
    // Takes the ownership back, so the state is freed when the lambda returns. A second call finds
    // null and still succeeds.
    std::unique_ptr<CodecState> state(StateOf(ctx));
    // When encoding, compressed points into the state about to be freed; when decoding it is the
    // caller's own buffer and is left alone.
    if (state && state->mode == XC_MODE_ENCODE) {
      ctx->compressed = nullptr;
      ctx->compressed_size = 0;
    }
    ctx->state = nullptr;
    ctx->initialised = 0;
    ctx->input_frame = nullptr;
    return XC_OK;
  });
}

}  // extern "C"
