/*
 * Resamples PCM pushed by the application into a ring of fixed-size entries and encodes one entry
 * per GetFrame call. Open makes the converter and the event, then Start makes the encoder and the
 * ring; pushes also need a rate from SetFormat, which outlasts Stop. A write_index_ of -1 means
 * stopped, and Push, GetFrame and SkipFrame return early on it. Push moves write_index_ and
 * count_, while the readers lower count_ alone, and the oldest entry is worked out from the two.
 */
#include "engine/media/audio/capture/pushed_audio_source.h"

#include <string_view>

#include "engine/core/wire/byte_reader.h"
#include "engine/media/audio/codec/pcm_format.h"

namespace morvelta {
namespace {

constexpr size_t kRateOffset = 4;  // in the wave format record

}  // namespace

PushedAudioSource::PushedAudioSource(const char* name, EngineNode* sender)
    : AudioSource(name, sender, nullptr, /*own_key=*/true), encoder_factory_(MakeEncoder) {}

PushedAudioSource::~PushedAudioSource() { Close(); }

void PushedAudioSource::set_encoder_factory(EncoderFactory factory) {
  std::lock_guard lock(mutex_);
  encoder_factory_ = std::move(factory);
}

// Both arguments are unused, since the send format arrives with Start. Setting write_index_ to -1
// undoes a Start made before Open, so Start has to follow.
void PushedAudioSource::Open(AudioCaptureDevices* /*devices*/, const MediaFormat& /*format*/) {
  std::lock_guard lock(mutex_);
  converter_ = std::make_unique<SampleRateConverter>();
  write_index_ = -1;
  event_ = std::make_unique<kx::Event>(kx::Event::Mode::kAutoReset, false);
  entries_.reset();
  opened_ = true;
}

void PushedAudioSource::Close() {
  std::lock_guard lock(mutex_);
  StopLocked();
  converter_.reset();
  event_.reset();
  opened_ = false;
}

void PushedAudioSource::Start(const MediaFormat* format) {
  // Checked before StopLocked, so a refused format leaves a running ring alone. A missing or
  // failing encoder further down leaves the source stopped instead.
  if (format == nullptr || !IsBoundedAudio(*format)) return;
  std::lock_guard lock(mutex_);
  StopLocked();
  send_rate_hz_ = format->audio_rate_hz;
  encoder_ = encoder_factory_(format->audio_tag);
  if (encoder_ == nullptr) return;
  if (encoder_->Open(PcmFormat{1, send_rate_hz_}) != 0) {
    encoder_.reset();
    return;
  }
  entries_ = std::make_unique<uint8_t[]>(static_cast<size_t>(capture::kPushedEntries) *
                                         capture::kPushedEntryBytes);
  lengths_.fill(0);
  write_index_ = 0;
  count_ = 0;
}

void PushedAudioSource::Stop() {
  std::lock_guard lock(mutex_);
  StopLocked();
}

// The caller holds mutex_. Resetting the event drops a signal for entries that are gone; event_ is
// null before Open and after Close. The converter and the pushed rate stay for the next Start.
void PushedAudioSource::StopLocked() {
  entries_.reset();
  encoder_.reset();
  if (event_ != nullptr) event_->Reset();
  write_index_ = -1;
  count_ = 0;
}

void PushedAudioSource::SetPushedRate(uint32_t rate_hz) {
  std::lock_guard lock(mutex_);
  // The upper bound is tested before the cast, because a rate above the int32_t range would turn
  // negative. The resulting 0 makes Push ignore its data.
  pushed_rate_hz_ = rate_hz <= static_cast<uint32_t>(SampleRateConverter::kMaxRateHz) &&
                            SampleRateConverter::RateSupported(static_cast<int32_t>(rate_hz))
                        ? rate_hz
                        : 0;
}

void PushedAudioSource::Push(const uint8_t* samples, size_t bytes) {
  std::lock_guard lock(mutex_);
  if (write_index_ < 0 || pushed_rate_hz_ == 0 || converter_ == nullptr || samples == nullptr) {
    return;
  }
  const auto from = static_cast<int32_t>(pushed_rate_hz_);
  const auto to = static_cast<int32_t>(send_rate_hz_);
  constexpr int64_t kEntrySamples = capture::kPushedEntryBytes / 2;
  // An odd last byte is dropped, and the count is capped at what the converter takes in one call.
  int64_t in_samples =
      std::min<int64_t>(static_cast<int64_t>(bytes / 2), SampleRateConverter::kMaxCallSamples);
  if (converter_->OutputSamples(in_samples, from, to) > kEntrySamples) {
    // The most whole input samples whose output fits one entry.
    int64_t lo = 0;
    int64_t hi = in_samples;
    // Binary search, relying on the output count not falling as the input grows. mid rounds up,
    // because with lo = 0 and hi = 1 a mid of 0 would loop forever. If the output were twice the
    // input, 20000 samples would be cut to 8192, which fill the 16384 of an entry.
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo + 1) / 2;
      if (converter_->OutputSamples(mid, from, to) <= kEntrySamples) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    in_samples = lo;
  }
  uint8_t* entry = entries_.get() + static_cast<size_t>(write_index_) * capture::kPushedEntryBytes;
  const int64_t written = converter_->ConvertBytes(
      std::span<const uint8_t>(samples, static_cast<size_t>(in_samples) * 2),
      std::span<uint8_t>(entry, capture::kPushedEntryBytes), from, to);
  // A failed conversion still takes its slot, with length 0, which the encoder later turns into no
  // output.
  lengths_[static_cast<size_t>(write_index_)] = written > 0 ? static_cast<int32_t>(written) : 0;
  write_index_ = (write_index_ + 1) % capture::kPushedEntries;
  // In a full ring count_ stays at 32 while write_index_ moves on, which also moves the oldest
  // entry forward by one.
  if (count_ < capture::kPushedEntries) ++count_;
  if (event_ != nullptr) event_->Set();
}

int PushedAudioSource::GetFrame(std::span<uint8_t> buffer, int* length) {
  if (length == nullptr) return 0;
  std::lock_guard lock(mutex_);
  if (write_index_ < 0 || count_ == 0 || encoder_ == nullptr) return *length;
  // Adding the ring size keeps the dividend from going negative: write index 2 with 5 entries
  // gives (2 - 5 + 32) % 32 = 29.
  const int32_t oldest =
      (write_index_ - count_ + capture::kPushedEntries) % capture::kPushedEntries;
  const uint8_t* entry = entries_.get() + static_cast<size_t>(oldest) * capture::kPushedEntryBytes;
  const int encoded =
      encoder_->Convert(entry, static_cast<size_t>(lengths_[static_cast<size_t>(oldest)]),
                        buffer.data(), buffer.size());
  // The entry is used up even when encoding fails, so it cannot hold up the ones behind it.
  --count_;
  if (encoded > 0) *length += encoded;
  return *length;
}

bool PushedAudioSource::SkipFrame() {
  std::lock_guard lock(mutex_);
  if (write_index_ < 0 || count_ == 0 || encoder_ == nullptr) return false;
  // Lowering the count is enough to move the oldest position forward; the encoder's state is
  // untouched.
  --count_;
  return true;
}

int PushedAudioSource::entry_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

int PushedAudioSource::write_index() const {
  std::lock_guard lock(mutex_);
  return write_index_;
}

// Names are matched exactly, case included. kNodeDone means the command was carried to its
// operation, which may still have ignored it, as Start does with a null format.
int PushedAudioSource::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr || op != kOpExecute) return kNodeUnknownCommand;
  const std::string_view name(command);
  if (name == "Start") {
    intptr_t address = 0;
    if (value == nullptr || !value->ReadAddress(&address)) return kNodeBadArgument;
    Start(reinterpret_cast<const MediaFormat*>(address));
    return kNodeDone;
  }
  if (name == "Stop") {
    Stop();
    return kNodeDone;
  }
  if (name == "SetFormat") {
    intptr_t address = 0;
    if (value == nullptr || !value->ReadAddress(&address) || address == 0) {
      return kNodeBadArgument;
    }
    ByteReader reader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(address),
                                               capture::kWaveFormatRecordBytes));
    uint32_t rate = 0;
    reader.Skip(kRateOffset);
    reader.ReadU32Le(rate);
    SetPushedRate(rate);
    return kNodeDone;
  }
  if (name == "PushData") {
    if (value == nullptr || !value->IsArrayOfVariants() || value->array().size() != 2) {
      return kNodeUnknownCommand;
    }
    int32_t length = 0;
    intptr_t address = 0;
    // The pair is the byte length, then the address. A negative length is refused before the cast
    // to size_t would make it huge.
    if (!value->array()[0].ReadInteger(&length) || !value->array()[1].ReadAddress(&address) ||
        length < 0 || address == 0) {
      return kNodeBadArgument;
    }
    Push(reinterpret_cast<const uint8_t*>(address), static_cast<size_t>(length));
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

}  // namespace morvelta
