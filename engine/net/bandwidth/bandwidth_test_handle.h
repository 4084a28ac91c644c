#pragma once

// What the owner of a running bandwidth test holds: the means to stop it and to wait for it.
// Destroying a handle stops the test and waits for it, so a listener may be freed once its
// handle is gone.
//
// Threads: the owner's thread; never from a listener call of the same test.

namespace morvelta {

class BandwidthTestHandle {
 public:
  virtual ~BandwidthTestHandle() = default;

  // Asks the test to end soon: no more events, connect attempts or packets. Any thread.
  virtual void Cancel() = 0;
  // Cancel, and waits until no event call of the test is under way: none comes after, so the
  // listener may serve another test at once. Any thread but a listener call's of this test.
  virtual void Silence() = 0;
  // Waits until the runner has ended and no thread of the test calls the listener any more.
  virtual void Join() = 0;
};

}  // namespace morvelta
