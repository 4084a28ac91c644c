/*
 * Plays a short sound in a loop on its own thread. Run picks the sound, opens the device, queues
 * silent blocks and then refills blocks as the completion callback reports them finished. The
 * callback does no copying: it raises done_blocks_ and sets an event, and the loop lowers the
 * counter by one for each block it writes again. The stop event ends the loop, after which the
 * device is torn down and the done event is set.
 */
#include "engine/media/audio/playback/test_playback_thread.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/media/audio/playback/playback_constants.h"
#include "engine/media/audio/playback/test_sound.h"
#include "platform/audio/wave_out.h"
#include "platform/sys/wait_any.h"

namespace morvelta {

TestPlaybackThread::TestPlaybackThread(kx::AudioBackend& backend, int device_index,
                                       std::vector<std::string> sound_paths)
    : backend_(backend), device_index_(device_index), sound_paths_(std::move(sound_paths)) {}

// Joins here, while this class's members still exist, because Run uses them until it returns.
TestPlaybackThread::~TestPlaybackThread() { StopAndJoin(); }

std::vector<std::string> TestPlaybackThread::DefaultSoundPaths() {
  std::vector<std::string> paths;
  std::error_code error;
  // With the error code passed in, a failed lookup does not throw; the list then holds just the
  // bare file name.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) paths.push_back((program.parent_path() / playback::kTestSoundName).string());
  paths.emplace_back(playback::kTestSoundName);
  return paths;
}

uint32_t TestPlaybackThread::Run(void* /*param*/) {
  kx::Event wake(kx::Event::Mode::kAutoReset, false);
  std::optional<TestSound> sound;
  for (const std::string& path : sound_paths_) {
    sound = TestSound::Load(path);
    if (sound) break;
  }
  if (!sound) sound = TestSound::Tone();

  std::vector<std::string> devices;
  if (backend_.ListDevices(kx::AudioDirection::kPlayback, &devices)) {
    kx::WaveOut out(backend_);
    // Turns the list index back into a device identifier, so index 0 opens device -1.
    const int opened = out.Open(device_index_ - 1, sound->format, nullptr, [&](kx::WaveBlock&) {
      done_blocks_.fetch_add(1, std::memory_order_acq_rel);
      wake.Set();
    });
    if (opened == kx::kAudioOk) {
      // 8-bit PCM is unsigned and rests at 0x80, while 16-bit PCM is signed and rests at 0.
      const uint8_t silence = sound->format.bits == 8 ? 0x80 : 0x00;
      std::vector<uint8_t> memory(playback::kTestBlocks * playback::kTestBlockBytes, silence);
      std::array<kx::WaveBlock, playback::kTestBlocks> blocks;
      for (int i = 0; i < playback::kTestBlocks; ++i) {
        blocks[i].data = memory.data() + i * playback::kTestBlockBytes;
        blocks[i].buffer_length = playback::kTestBlockBytes;
        out.Prepare(blocks[i]);
      }
      // The device is paused while the blocks are queued, so that playback starts with the full
      // queue in place. The counter is zeroed before the restart, so the loop starts counting from
      // completions of this run.
      out.Pause();
      for (kx::WaveBlock& block : blocks) out.Write(block);
      done_blocks_.store(0, std::memory_order_release);
      out.Restart();

      const size_t length = sound->data.size();
      size_t p = 0;
      int r = 0;
      kx::Event* waits[] = {&stop_event(), &wake};
      for (;;) {
        const int woke = kx::WaitAny(waits, playback::kTestWaitMs);
        if (woke == 0 || woke == kx::kWaitFailed) break;
        if (woke != 1) continue;
        // The auto-reset event can merge several completions into one wake-up, so the loop drains
        // the counter instead of refilling one block per wake. Blocks are reused in the order they
        // were queued, which is what `r` tracks.
        while (done_blocks_.load(std::memory_order_acquire) > 0) {
          kx::WaveBlock& block = blocks[static_cast<size_t>(r)];
          std::memcpy(block.data, sound->data.data() + p, playback::kTestBlockBytes);
          out.Write(block);
          r = (r + 1) % playback::kTestBlocks;
          done_blocks_.fetch_sub(1, std::memory_order_acq_rel);
          // The sound loops; a tail shorter than a block is not played.
          p = p + playback::kTestBlockBytes > length - playback::kTestBlockBytes
                  ? 0
                  : p + playback::kTestBlockBytes;
        }
      }
      // The device works on pointers into `memory` and `blocks`, and its callback refers to
      // `wake`, so it must let go of the blocks and be closed before these locals are destroyed.
      out.Reset();
      for (kx::WaveBlock& block : blocks) out.Unprepare(block);
      out.Close();
    }
  }
  done_event().Set();
  return 0;
}

}  // namespace morvelta
