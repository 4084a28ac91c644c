// Feeds arbitrary pieces to a FrameAssembler as a receive thread would, taking after every
// piece into a destination of a chosen capacity with guard bytes behind it: no read or write
// out of bounds (sanitizers), no more than the capacity copied, the guard untouched.
//
// Input: an LE16 capacity, then pieces, each an LE16 length followed by that many bytes (a
// short last piece takes what is left).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/packet/frame_assembler.h"

namespace {

constexpr uint8_t kGuard = 0x55;
constexpr size_t kGuardBytes = 64;
// Small enough that the fuzzer reaches the frame cap with a few pieces.
constexpr size_t kMaxFrameBytes = 40000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = data[0] | (data[1] << 8);
  std::span<const uint8_t> rest(data + 2, size - 2);

  morvelta::FrameAssembler assembler(kMaxFrameBytes);
  std::vector<uint8_t> destination(capacity + kGuardBytes, kGuard);
  while (!rest.empty()) {
    size_t length = rest.size();
    if (rest.size() >= 2) {
      length = std::min<size_t>(rest[0] | (rest[1] << 8), rest.size() - 2);
      rest = rest.subspan(2);
    }
    // A copy of exactly the piece's length, so a read past it is caught.
    const std::vector<uint8_t> piece(rest.begin(), rest.begin() + length);
    rest = rest.subspan(length);
    assembler.Add(piece);

    uint32_t out_length = 0;
    int32_t kind = 0;
    uint32_t interval = 0;
    const int answer =
        assembler.Take(std::span(destination).first(capacity), out_length, kind, interval);
    if (answer == morvelta::FrameAssembler::kTakeOk) {
      if (out_length == 0 || out_length > capacity || out_length > kMaxFrameBytes) {
        __builtin_trap();
      }
      if (kind != morvelta::FrameAssembler::kTakenKind) __builtin_trap();
    } else if (out_length != 0 || kind != 0 || interval != 0) {
      __builtin_trap();
    }
    for (size_t i = capacity; i < destination.size(); ++i) {
      if (destination[i] != kGuard) __builtin_trap();
    }
  }
  return 0;
}
