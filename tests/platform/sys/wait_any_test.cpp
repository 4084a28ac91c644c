/*
 * Pins down which index a wait on several sources reports and what it consumes. Handles wrap
 * events, plain descriptors or an always-ready entry; the lowest ready index wins, and a queue, if
 * given, takes the index after the last handle. Reporting an auto-reset event resets it, whereas
 * manual-reset events, sockets and queues stay ready. Most tests poll with a zero timeout to read
 * the present state, and a few use real delays or a second thread.
 */
#include "platform/sys/wait_any.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/sys/thread_queue.h"
#include "platform/sys/unique_fd.h"

namespace kx {
namespace {

using Mode = Event::Mode;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(WaitAnyTest, TwoReadyEventsGiveTheLowerIndexAndConsumeOnlyIt) {
  Event first(Mode::kAutoReset, false), second(Mode::kAutoReset, false);
  first.Set();
  second.Set();
  const WaitHandle handles[] = {WaitHandle::Of(first), WaitHandle::Of(second)};
  // The first call resets `first` alone, so the second call finds index 1 and the third nothing.
  EXPECT_EQ(WaitAny(handles, nullptr, 0), 0);
  EXPECT_FALSE(first.IsSet());
  EXPECT_TRUE(second.IsSet());
  EXPECT_EQ(WaitAny(handles, nullptr, 0), 1);
  EXPECT_EQ(WaitAny(handles, nullptr, 0), kWaitTimeout);
}

TEST(WaitAnyTest, ManualResetEntryIsReportedWithoutBeingReset) {
  Event manual(Mode::kManualReset, true);
  Event automatic(Mode::kAutoReset, true);
  const WaitHandle handles[] = {WaitHandle::Of(manual), WaitHandle::Of(automatic)};
  EXPECT_EQ(WaitAny(handles, nullptr, 0), 0);
  // The manual event stays set and wins again; the automatic one behind it is neither reported nor
  // reset.
  EXPECT_EQ(WaitAny(handles, nullptr, 0), 0);
  EXPECT_TRUE(automatic.IsSet());
}

TEST(WaitAnyTest, QueueComesAfterEveryHandle) {
  ThreadQueue queue;
  Event event(Mode::kAutoReset, false);
  const WaitHandle handles[] = {WaitHandle::Of(event)};

  EXPECT_EQ(WaitAny(handles, &queue, 0), kWaitTimeout);

  // With one handle the queue's index is 1. It is checked after the event, so it shows once the
  // event has been consumed.
  Message msg{0x400, 1, 2, nullptr};
  ASSERT_TRUE(queue.Post(msg));
  event.Set();
  EXPECT_EQ(WaitAny(handles, &queue, 0), 0) << "event and queue ready: the event wins";
  EXPECT_EQ(WaitAny(handles, &queue, 0), 1) << "only the queue: n";
  EXPECT_EQ(WaitAny(handles, &queue, 0), 1) << "the queue stays ready until emptied";

  Message out;
  ASSERT_TRUE(queue.Peek(&out, true));
  EXPECT_EQ(WaitAny(handles, &queue, 0), kWaitTimeout);
  EXPECT_EQ(WaitAny({}, &queue, 0), kWaitTimeout);
}

TEST(WaitAnyTest, TimesOutAfterItsTime) {
  Event event(Mode::kAutoReset, false);
  const WaitHandle handles[] = {WaitHandle::Of(event)};
  const auto start = steady_clock::now();
  EXPECT_EQ(WaitAny(handles, nullptr, 40), kWaitTimeout);
  // Only the lower limit is checked, since a busy machine may wake the thread much later.
  EXPECT_GE(steady_clock::now() - start, milliseconds(40));
}

TEST(WaitAnyTest, SignalledNowEntryReturnsAtOnceEvenWithoutLimit) {
  Event never(Mode::kAutoReset, false);
  Event ready(Mode::kAutoReset, true);
  {
    const WaitHandle handles[] = {WaitHandle::Of(never), WaitHandle::SignalledNow()};
    // The first event is not set by anyone, so an infinite wait would hang here if the
    // always-ready entry did not end it.
    EXPECT_EQ(WaitAny(handles, nullptr, kInfinite), 1);
  }
  {
    // A lower ready index still comes first.
    const WaitHandle handles[] = {WaitHandle::Of(ready), WaitHandle::SignalledNow()};
    EXPECT_EQ(WaitAny(handles, nullptr, kInfinite), 0);
  }
}

// An entry that poll() finds ready but whose auto-reset event is already taken (here: the
// descriptor of another, set event) is a lost race: not reported, and the wait goes on.
TEST(WaitAnyTest, LostAutoResetSignalIsNotReported) {
  Event readable(Mode::kManualReset, true);
  Event taken(Mode::kAutoReset, false);
  Event late(Mode::kAutoReset, false);
  WaitHandle lost = WaitHandle::Of(taken);
  // The entry now polls the set event's descriptor but tries to take the unset one: poll() reports
  // it ready each time, and the take fails each time.
  lost.fd = readable.fd();
  {
    const WaitHandle handles[] = {lost};
    const auto start = steady_clock::now();
    // The descriptor stays ready throughout, so the wait has to keep track of the time already
    // spent to end after 40 ms.
    EXPECT_EQ(WaitAny(handles, nullptr, 40), kWaitTimeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(40));
  }
  {
    const WaitHandle handles[] = {lost, WaitHandle::Of(late)};
    std::thread setter([&] {
      std::this_thread::sleep_for(milliseconds(20));
      late.Set();
    });
    // Entry 0 keeps looking ready and must be passed over until the setter signals entry 1 after
    // about 20 ms.
    EXPECT_EQ(WaitAny(handles, nullptr, kInfinite), 1);
    setter.join();
  }
}

TEST(WaitAnyTest, SocketReadiness) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  Event idle(Mode::kAutoReset, false);

  const WaitHandle read_a[] = {WaitHandle::Of(idle), WaitHandle::Readiness(a.get(), POLLIN)};
  EXPECT_EQ(WaitAny(read_a, nullptr, 0), kWaitTimeout);
  ASSERT_EQ(::write(b.get(), "x", 1), 1);
  EXPECT_EQ(WaitAny(read_a, nullptr, 0), 1);
  EXPECT_EQ(WaitAny(read_a, nullptr, 0), 1) << "readiness is level: nothing consumed";

  // A fresh socket has room in its send buffer, so it is writable at once.
  const WaitHandle write_b[] = {WaitHandle::Readiness(b.get(), POLLOUT)};
  EXPECT_EQ(WaitAny(write_b, nullptr, 0), 0);

  // A peer that has gone shows as ready, so that the read finds the end.
  char c;
  // Takes the single byte out, so that what the next waits see comes from the shutdown alone.
  ASSERT_EQ(::read(a.get(), &c, 1), 1);
  EXPECT_EQ(WaitAny(read_a, nullptr, 0), kWaitTimeout);
  ASSERT_EQ(::shutdown(b.get(), SHUT_WR), 0);
  const WaitHandle hangup_a[] = {WaitHandle::Readiness(a.get(), POLLRDHUP)};
  EXPECT_EQ(WaitAny(hangup_a, nullptr, 0), 0);
}

TEST(WaitAnyTest, SocketWrittenFromAnotherThreadWakesTheWait) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  const WaitHandle handles[] = {WaitHandle::Readiness(a.get(), POLLIN)};
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(::write(b.get(), "x", 1), 1);
  });
  EXPECT_EQ(WaitAny(handles, nullptr, 10000), 0);
  writer.join();
}

TEST(WaitAnyTest, ClosedDescriptorFailsTheWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  const WaitHandle handles[] = {WaitHandle::Readiness(fds[0], POLLIN)};
  // The number no longer names an open descriptor, which poll() flags as invalid. The wait has to
  // turn that into a failure, as with no time limit it would otherwise not end.
  EXPECT_EQ(WaitAny(handles, nullptr, kInfinite), kWaitFailed);
}

TEST(WaitAnyTest, LargeSetsWork) {
  // Events are held by pointer so that their addresses stay the same while the vector grows;
  // `plain` below refers to them too.
  std::vector<std::unique_ptr<Event>> events;
  std::vector<WaitHandle> handles;
  for (int i = 0; i < 100; ++i) {
    events.push_back(std::make_unique<Event>(Mode::kAutoReset, false));
    handles.push_back(WaitHandle::Of(*events.back()));
  }
  events[97]->Set();
  events[99]->Set();
  EXPECT_EQ(WaitAny(handles, nullptr, 0), 97);

  std::vector<Event*> plain;
  for (auto& e : events) plain.push_back(e.get());
  // The overload for plain event pointers shares the same state: 97 was consumed above, so 99 is
  // what remains.
  EXPECT_EQ(WaitAny(plain, 0), 99);
  EXPECT_EQ(WaitAny(plain, 0), kWaitTimeout);

  std::vector<WaitHandle> too_many(kMaxWaitHandles + 1, WaitHandle::SignalledNow());
  // Entry 0 is ready, so the failure can come only from the size of the set.
  EXPECT_EQ(WaitAny(too_many, nullptr, 0), kWaitFailed);
}

}  // namespace
}  // namespace kx
