// Starting and ending the engine again and again leaves nothing behind: no memory (the
// sanitizer's leak check at exit) and no thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/core/config/config_key.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/lib/morvelta_library.h"

namespace morvelta::testing {
namespace {

std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

void IgnorePost(void*, uint32_t, uintptr_t, intptr_t) {}

class EngineLifetimeTest : public ConfigStoreTest {};

TEST_F(EngineLifetimeTest, RepeatedStartAndEndLeaveNoThreads) {
  const MorveltaLibrary& lib = MorveltaLibrary::Get();
  ASSERT_TRUE(lib.loaded);
  KXWindow window{&IgnorePost, nullptr};
  // A thread started and joined first: a sanitizer's runtime starts a helper thread of its own
  // with the process's first thread, and that one must count as there before.
  std::thread([] {}).join();
  // So must the process's device backends, which the first engine makes and which stay (the
  // virtual sound backend pumps on a thread of its own).
  int first_flags = 0;
  lib.Release(lib.Initialize(&first_flags, &window, ConfigKey::kDefaultRootName));
  const std::size_t threads_before = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    int flags = -1;
    KXHandle h = lib.Initialize(&flags, &window, ConfigKey::kDefaultRootName);
    ASSERT_NE(h, nullptr) << i;
    ASSERT_EQ(flags, 0);
    lib.Release(h);
  }
  EXPECT_EQ(ThreadCount(), threads_before);
}

TEST_F(EngineLifetimeTest, ASenderLeftRunningEndsWithTheEngine) {
  const MorveltaLibrary& lib = MorveltaLibrary::Get();
  ASSERT_TRUE(lib.loaded);
  KXWindow window{&IgnorePost, nullptr};
  std::thread([] {}).join();
  int first_flags = 0;
  lib.Release(lib.Initialize(&first_flags, &window, ConfigKey::kDefaultRootName));
  const std::size_t threads_before = ThreadCount();
  for (int i = 0; i < 20; ++i) {
    int flags = -1;
    KXHandle h = lib.Initialize(&flags, &window, ConfigKey::kDefaultRootName);
    ASSERT_NE(h, nullptr) << i;
    ASSERT_EQ(lib.StartSender(h, 320, 240, 8000), 0);
    lib.Release(h);
  }
  EXPECT_EQ(ThreadCount(), threads_before);
}

}  // namespace
}  // namespace morvelta::testing
