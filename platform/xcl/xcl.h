/* The video codec library the engine's VideoCodec adapter calls: one codec context per encoder
 * or decoder, VP8 (libvpx, real time) underneath, and two bitmap to I420 conversions (libyuv).
 *
 * A context is owned by one thread at a time; the library keeps no global state, so separate
 * contexts may be used on separate threads.
 *
 * Every call answers XC_OK (0) or a negative XC_ERR_ value; the calls that take a context
 * also set its error flag to 1 on failure and to 0 on success. */
#ifndef KX_PLATFORM_XCL_XCL_H_
#define KX_PLATFORM_XCL_XCL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Context modes. */
#define XC_MODE_ENCODE 0
#define XC_MODE_DECODE 1

/* Output pixel codes of the decoder. CLJR (7) and IF09 (8) are refused. */
#define XC_PIXEL_YUY2 2
#define XC_PIXEL_RGB24 3
#define XC_PIXEL_RGB32 5
#define XC_PIXEL_UYVY 6
#define XC_PIXEL_CLJR 7
#define XC_PIXEL_IF09 8
#define XC_PIXEL_I420 9
#define XC_PIXEL_YV12 10

/* The FOURCC the engine advertises for this codec: bytes 'x','c','0','2'. */
#define XC_FOURCC_XC02 0x32306378u

/* Answers of the calls. */
#define XC_OK 0
#define XC_ERR_ARGUMENT -1 /* a context field, size or rate block is not acceptable */
#define XC_ERR_STATE -2    /* not initialised, or initialised for the other mode */
#define XC_ERR_CODEC -3    /* the VP8 codec failed */
#define XC_ERR_FRAME -4    /* a compressed frame was refused or is damaged */
#define XC_ERR_MEMORY -5

#define XC_MAX_DIMENSION 1024
#define XC_RATE_BLOCK_BYTES 16
/* Byte 12 of a rate block: XOR of all 16 bytes (byte 12 taken as 0) XOR this constant. */
#define XC_RATE_CHECK_OFFSET 12
#define XC_RATE_CHECK_CONSTANT 0xA7u

/* Frame header in front of every compressed frame: LE16, bits 13..15 the kind, bits 0..12 the
 * codec id and version. */
#define XC_FRAME_HEADER_BYTES 2
#define XC_FRAME_KIND_INTRA 0
#define XC_FRAME_KIND_INTER 1
#define XC_CODEC_ID_VP8_V1 1

typedef struct XCcodecContext {
  /* Non-zero once XCcodecInit succeeded; 0 again after XCcodecAbort or XCcodecRelease. */
  int32_t initialised;

  /* Set by the adapter, recorded but not interpreted: the FOURCC, its variant (0 "xc00",
   * 1 "xc02", 2 "xcj0") and the fixed setting 10000. */
  uint32_t fourcc;
  int32_t variant;
  int32_t fixed_setting;
  /* Frames per second of the virtual time base the rate value is spread over (the adapter
   * fixes 7); 0 means 7. */
  int32_t budget_fps;

  /* XC_MODE_ENCODE or XC_MODE_DECODE; width and height even, 2..1024 (decoding: multiples of
   * 16). */
  int32_t mode;
  int32_t width;
  int32_t height;
  /* Encoding: the longest run of frames without a key frame; 0 or less places none. */
  int32_t key_interval;
  /* Set by the adapter when encoding starts (150, 1 and 0); recorded, not interpreted. */
  int32_t start_setting;
  int32_t start_flag;
  int32_t start_extra;

  /* Encoding: in, 1 forces a key frame; out, 1 when the frame produced is a key frame (so the
   * caller sets it before every compress, or the answer forces the next frame to be a key).
   * Decoding: out, 1 when the frame decoded was a key frame. */
  int32_t key_flag;
  int32_t error_flag;

  /* Encoding: out, the frame (valid until the next call on this context), at most
   * width * height * 6 bytes. Decoding: in, the frame to decode. */
  const uint8_t* compressed;
  uint32_t compressed_size;

  /* Encoding: the I420 picture to compress (width * height * 3 / 2 bytes: Y, then U, then V),
   * provided by the library at XCcodecInit and kept across XCcodecAbort. */
  uint8_t* input_frame;

  /* Decoding: where the picture goes, in out_pixel_code. For the planar codes the two chroma
   * planes go to out_u and out_v when set (by position: for YV12 out_u receives V), else
   * they follow the luma plane. out_stride is the row length in bytes of the packed codes;
   * 0 means the tight one. RGB output is a bottom-up bitmap, B,G,R(,A). */
  uint8_t* output;
  uint8_t* out_u;
  uint8_t* out_v;
  int32_t out_pixel_code;
  int32_t out_stride;

  /* Owned by the adapter; the library never touches it. */
  int32_t needs_key;

  /* The library's own state; NULL in a fresh (zeroed) context. */
  void* state;
} XCcodecContext;

/* Starts the codec of ctx->mode for ctx->width x ctx->height. Encoding also provides
 * ctx->input_frame. Calling it again restarts the codec (keeping the rate value). */
int XCcodecInit(XCcodecContext* ctx);

/* Compresses ctx->input_frame into exactly one frame. Restarts the encoder first when the
 * context was aborted. */
int XCcodecCompressFrame(XCcodecContext* ctx);

/* Decodes ctx->compressed / ctx->compressed_size into ctx->output. A frame whose header, kind
 * or picture size does not match, or that the decoder reports as damaged, is an error. */
int XCcodecDecompressFrame(XCcodecContext* ctx);

/* Fills a 16-byte rate block: bytes 0..3 the rate value (LE32), byte 12 the check byte. */
int XCcodecGetBitrate(XCcodecContext* ctx, uint8_t* block);

/* Takes a 16-byte rate block with a valid check byte; the rate value m (1..100000) applies
 * from the next frame: a budget of m * 1000 / budget_fps bits per frame. */
int XCcodecSetBitrate(XCcodecContext* ctx, const uint8_t* block);

/* Drops the codec so that XCcodecInit works again; keeps the rate value and the input frame. */
int XCcodecAbort(XCcodecContext* ctx);

/* Frees everything the library holds for ctx. */
int XCcodecRelease(XCcodecContext* ctx);

/* Converts a bottom-up bitmap of B,G,R (BMP24) or B,G,R,X (BMP32) pixels into I420 planes
 * (luma rows of dst_width bytes, chroma rows of (dst_width + 1) / 2). The source and
 * destination sizes must be equal (1..4096); src_stride is at least 3 (4) * width. ctx may be
 * NULL. BT.601 limited range. */
int BMP24ToYUV420(XCcodecContext* ctx, const uint8_t* src, uint8_t* dst_y, uint8_t* dst_u,
                  uint8_t* dst_v, int src_width, int src_height, int dst_width, int dst_height,
                  int src_stride);
int BMP32ToYUV420(XCcodecContext* ctx, const uint8_t* src, uint8_t* dst_y, uint8_t* dst_u,
                  uint8_t* dst_v, int src_width, int src_height, int dst_width, int dst_height,
                  int src_stride);

#ifdef __cplusplus
}
#endif

#endif /* KX_PLATFORM_XCL_XCL_H_ */
