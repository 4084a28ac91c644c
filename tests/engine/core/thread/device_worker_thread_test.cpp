/*
 * Checks the bounded text that a device worker carries, and that such a worker can be started and
 * joined. The device used here has a thread that only waits for the stop event and then reports
 * that it is done.
 */
#include "engine/core/thread/device_worker_thread.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelta {
namespace {

class IdleDevice : public DeviceWorkerThread {
 public:
  // Joined here because the thread runs this class's Run, which must not outlive the object.
  ~IdleDevice() override { StopAndJoin(); }
  int BuildGraph(std::string_view) override { return -1; }

 protected:
  uint32_t Run(void*) override {
    stop_event().Wait(kx::kInfinite);
    done_event().Set();
    return 0;
  }
};

TEST(DeviceWorkerThreadTest, TextStartsClearAndRefusesWhatDoesNotFit) {
  IdleDevice device;
  EXPECT_EQ(device.text(), "");

  const std::string longest(DeviceWorkerThread::kTextBytes - 1, 'c');
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    std::string after;
  };
  // The rows share one device, so their order matters: the two refused texts must leave the
  // longest one from the row before in place.
  const Case cases[] = {
      {"short", "USB Camera", true, "USB Camera"},
      {"shorter overwrites fully", "Cam", true, "Cam"},
      {"longest that fits", longest, true, longest},
      {"one too long", longest + "x", false, longest},
      {"embedded NUL", std::string("a\0b", 3), false, longest},
      {"empty", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device.SetText(c.text), c.accepted);
    EXPECT_EQ(device.text(), c.after);
  }
}

TEST(DeviceWorkerThreadTest, RunsAsAWorker) {
  IdleDevice device;
  ASSERT_EQ(device.Start(), 0);
  device.StopAndJoin();
  EXPECT_FALSE(device.has_thread());
}

}  // namespace
}  // namespace morvelta
