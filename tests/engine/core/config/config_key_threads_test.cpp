/*
 * Two threads run the same loop against one store, alternating between a number set and read back
 * through a shared key and a text set and read back through a key private to the thread. A round
 * passes when the value just written comes back unchanged. Failures are counted per thread and
 * compared with zero once both threads have joined.
 */
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

constexpr int kRoundsPerThread = 10000;

class ConfigKeyThreadsTest : public ConfigStoreTest {};

TEST_F(ConfigKeyThreadsTest, TwoThreadsSetAndGetOnOneStore) {
  ConfigKey shared(ConfigKey::kCurrentUser, "Client", false, true);
  ASSERT_TRUE(shared.IsOpen());
  // Each thread increments just the slot of its own index, and the slots are read after the joins,
  // so plain ints need no lock.
  int failures[2] = {0, 0};
  auto work = [&](int index) {
    // Numbers go through the key both threads share, texts through each thread's own
    // key on the same path.
    ConfigKey own(ConfigKey::kCurrentUser, "Client", false, false);
    // Names differ by thread, "Number0" against "Number1", so the other thread cannot replace a
    // value between the set and the read.
    const std::string number_name = "Number" + std::to_string(index);
    const std::string text_name = "Text" + std::to_string(index);
    for (int i = 0; i < kRoundsPerThread; ++i) {
      bool ok;
      if (i % 2 == 0) {
        int read = -1;
        ok = shared.SetValue(&i, 4, ConfigKey::kNumber, number_name.c_str()) &&
             shared.GetValue(&read, 4, ConfigKey::kNumber, number_name.c_str()) == 4 && read == i;
      } else {
        const std::string text = std::to_string(i);
        char read_text[16] = {};
        ok = own.SetValue(text.c_str(), 1, ConfigKey::kText, text_name.c_str()) &&
             own.GetValue(read_text, sizeof read_text, ConfigKey::kText, text_name.c_str()) > 0 &&
             text == read_text;
      }
      if (!ok) ++failures[index];
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

}  // namespace
}  // namespace morvelta::testing
