/*
 * Exercises a per-thread message queue: posting by thread id, taking in order, the descriptor that
 * shows whether something is queued, and the bounds on message count and payload bytes. The main
 * thread runs through most tests is ownership. A successful post moves the payload out of the
 * sender's message, a refused one leaves it there, and a queue that ends frees what it still
 * holds. Payload types that count or act in their destructor make those moments visible. Tests
 * that use the calling thread's own queue detach it at the end, so that the next test does not
 * inherit it.
 */
#include "platform/sys/thread_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/unique_fd.h"
#include "platform/sys/wait_any.h"

namespace kx {
namespace {

// Counts its own destruction, so that a test sees who freed it and that nobody freed it
// twice (ASan).
class CountedPayload : public Payload {
 public:
  explicit CountedPayload(std::atomic<int>* freed) : freed_(freed) {}
  // The counter is written when the payload dies, so it has to outlive every holder. The tests
  // therefore declare it before the queue and the messages, which are destroyed first.
  ~CountedPayload() override { ++*freed_; }

 private:
  std::atomic<int>* freed_;
};

// The three numbers differ, so that swapped or dropped fields show: msg 3 carries wparam 4 and
// lparam -3. A null counter gives a message without a payload.
Message MakeMessage(uint32_t msg, std::atomic<int>* freed) {
  return Message{msg, msg + 1, -static_cast<intptr_t>(msg),
                 freed ? std::make_unique<CountedPayload>(freed) : nullptr};
}

bool Readable(int fd) {
  // A zero timeout makes poll() report the present state without blocking.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(ThreadQueueTest, PeekKeepsOrderAndFdFollowsContents) {
  ThreadQueue queue;
  ASSERT_TRUE(queue.valid());
  EXPECT_NE(queue.id(), 0u);
  EXPECT_FALSE(Readable(queue.fd()));

  for (uint32_t m = 1; m <= 3; ++m) {
    // The message is a named variable because a post works on the sender's own object and empties
    // its payload on success.
    Message msg = MakeMessage(m, nullptr);
    ASSERT_TRUE(PostThreadMessage(queue.id(), msg));
  }
  EXPECT_TRUE(Readable(queue.fd()));

  Message out;
  // With false the front message is reported but stays queued, so the size is still 3 and the loop
  // below starts again at 1.
  ASSERT_TRUE(queue.Peek(&out, false));
  EXPECT_EQ(out.msg, 1u);
  EXPECT_EQ(queue.size(), 3u);
  for (uint32_t m = 1; m <= 3; ++m) {
    ASSERT_TRUE(queue.Peek(&out, true));
    EXPECT_EQ(out.msg, m);
    EXPECT_EQ(out.wparam, m + 1);
    EXPECT_EQ(out.lparam, -static_cast<intptr_t>(m));
  }
  // An empty queue makes Peek return false at once, and taking the last message must also have
  // made the descriptor unreadable, or a poll on it would keep waking for nothing.
  EXPECT_FALSE(queue.Peek(&out, true));
  EXPECT_FALSE(Readable(queue.fd()));
}

TEST(ThreadQueueTest, PayloadTravelsWithTheMessage) {
  std::atomic<int> freed{0};
  ThreadQueue queue;
  Message msg = MakeMessage(7, &freed);
  // Remembered before the post, which nulls msg.payload; comparing it later proves that the same
  // object arrived, not a copy.
  Payload* sent = msg.payload.get();
  ASSERT_TRUE(PostThreadMessage(queue.id(), msg));
  EXPECT_EQ(msg.payload, nullptr);

  Message peeked;
  ASSERT_TRUE(queue.Peek(&peeked, false));
  EXPECT_EQ(peeked.payload, nullptr) << "a peek leaves the payload queued";

  Message out;
  ASSERT_TRUE(queue.Peek(&out, true));
  EXPECT_EQ(out.payload.get(), sent);
  EXPECT_EQ(freed, 0);
  out.payload.reset();
  EXPECT_EQ(freed, 1);
}

TEST(ThreadQueueTest, PostToGoneThreadFailsAndSenderKeepsPayload) {
  ThreadId gone = 0;
  // ForCurrentThread creates the queue inside the short-lived thread, and it ends with that
  // thread. After join() the id is readable here and names no queue any more.
  std::thread([&] { gone = ThreadQueue::ForCurrentThread().id(); }).join();
  ASSERT_NE(gone, 0u);

  std::atomic<int> freed{0};
  Message msg = MakeMessage(9, &freed);
  EXPECT_FALSE(PostThreadMessage(gone, msg));
  ASSERT_NE(msg.payload, nullptr);
  EXPECT_EQ(freed, 0);
  msg.payload.reset();
  EXPECT_EQ(freed, 1);

  Message to_nobody = MakeMessage(9, &freed);
  // Id 0 belongs to no queue, so a post to it is refused like one to a finished thread.
  EXPECT_FALSE(PostThreadMessage(0, to_nobody));
  EXPECT_NE(to_nobody.payload, nullptr);
}

TEST(ThreadQueueTest, DyingQueueFreesPendingPayloads) {
  std::atomic<int> freed{0};
  ThreadId id = 0;
  {
    // The inner scope ends the queue with three messages still in it, while the id and the counter
    // live on for the checks that follow.
    ThreadQueue queue;
    id = queue.id();
    for (uint32_t m = 0; m < 3; ++m) {
      Message msg = MakeMessage(m, &freed);
      ASSERT_TRUE(PostThreadMessage(id, msg));
    }
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 3);
  Message late = MakeMessage(4, &freed);
  EXPECT_FALSE(PostThreadMessage(id, late));
}

TEST(ThreadQueueTest, ThreadEndFreesItsPendingPayloads) {
  std::atomic<int> freed{0};
  // The two events fix the order: the owner publishes its id before the post, and stays alive
  // until the post is done. Without the second, the thread could end first and the post would
  // fail.
  Event attached(Event::Mode::kAutoReset, false), posted(Event::Mode::kAutoReset, false);
  ThreadId id = 0;
  std::thread owner([&] {
    id = ThreadQueue::ForCurrentThread().id();
    attached.Set();
    posted.Wait(kInfinite);
  });
  attached.Wait(kInfinite);
  Message msg = MakeMessage(1, &freed);
  ASSERT_TRUE(PostThreadMessage(id, msg));
  posted.Set();
  owner.join();
  EXPECT_EQ(freed, 1);
}

TEST(ThreadQueueTest, CurrentThreadQueueLifecycle) {
  // Starts from a known state, as an earlier test may have left a queue on this thread.
  ThreadQueue::DetachCurrentThread();
  EXPECT_EQ(ThreadQueue::Current(), nullptr);
  ThreadQueue& queue = ThreadQueue::ForCurrentThread();
  EXPECT_EQ(&ThreadQueue::ForCurrentThread(), &queue);
  EXPECT_EQ(ThreadQueue::Current(), &queue);

  std::atomic<int> freed{0};
  const ThreadId id = queue.id();
  Message msg = MakeMessage(1, &freed);
  ASSERT_TRUE(PostThreadMessage(id, msg));
  // Detaching ends the queue while the thread goes on: the pending payload is freed at once and
  // the old id stops accepting posts.
  ThreadQueue::DetachCurrentThread();
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(ThreadQueue::Current(), nullptr);
  Message again = MakeMessage(1, &freed);
  EXPECT_FALSE(PostThreadMessage(id, again));

  auto adopted = std::make_unique<ThreadQueue>();
  // The raw pointer is kept for the identity check, since ownership passes to the thread on the
  // next line.
  ThreadQueue* raw = adopted.get();
  ThreadQueue::AdoptForCurrentThread(std::move(adopted));
  EXPECT_EQ(&ThreadQueue::ForCurrentThread(), raw);
  ThreadQueue::DetachCurrentThread();
}

TEST(ThreadQueueTest, FullQueueRefusesAndSenderKeepsPayload) {
  // Outlives the queue, whose end frees the payload posted last.
  std::atomic<int> freed{0};
  ThreadQueue queue;
  // Messages without payloads fill the queue up to its count limit, so the refusal that follows
  // cannot come from payload bytes.
  for (size_t i = 0; i < kMaxQueuedMessages; ++i) {
    Message msg{1, 0, 0, nullptr};
    ASSERT_TRUE(queue.Post(msg));
  }
  Message msg = MakeMessage(2, &freed);
  EXPECT_FALSE(PostThreadMessage(queue.id(), msg));
  EXPECT_NE(msg.payload, nullptr);
  Message out;
  // Taking one message frees one place, and the refused message, still complete, can be posted
  // unchanged.
  ASSERT_TRUE(queue.Peek(&out, true));
  EXPECT_TRUE(PostThreadMessage(queue.id(), msg));
}

// A payload of a given size, as an envelope counts against a queue's byte bound.
class SizedPayload : public Payload {
 public:
  explicit SizedPayload(size_t bytes) : bytes_(bytes) {}
  size_t ByteSize() const override { return bytes_; }

 private:
  size_t bytes_;
};

TEST(ThreadQueueTest, ByteBoundRefusesWhatWouldPassItAndTheSenderKeepsThePayload) {
  constexpr size_t kBound = 1000;
  struct Case {
    const char* name;
    std::vector<size_t> queued;  // posted first, each must be taken
    size_t bytes;
    PostOutcome outcome;
  };
  // The bound applies to the sum with what is already queued: 600 + 400 = 1000 is taken, 600 + 401
  // is not. An empty queue makes an exception, so that a message larger than the bound can still
  // be delivered. In the last row 1 + SIZE_MAX would wrap to 0, which a check on the plain sum
  // would let through.
  const Case cases[] = {
      {"an empty queue takes any size", {}, 5 * kBound, PostOutcome::kPosted},
      {"up to the bound", {600}, 400, PostOutcome::kPosted},
      {"one byte past it", {600}, 401, PostOutcome::kFull},
      {"past it behind one large message", {5 * kBound}, 1, PostOutcome::kFull},
      {"a message without bytes passes", {kBound}, 0, PostOutcome::kPosted},
      {"a size that would wrap the sum", {1}, SIZE_MAX, PostOutcome::kFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadQueue queue;
    for (const size_t bytes : c.queued) {
      Message msg{1, 0, 0, std::make_unique<SizedPayload>(bytes)};
      ASSERT_EQ(queue.PostWithin(msg, kBound), PostOutcome::kPosted);
    }
    Message msg{2, 0, 0, std::make_unique<SizedPayload>(c.bytes)};
    EXPECT_EQ(PostThreadMessageWithin(queue.id(), msg, kBound), c.outcome);
    // The payload must have left the sender exactly when the outcome is kPosted; both directions
    // are checked at once.
    EXPECT_EQ(msg.payload == nullptr, c.outcome == PostOutcome::kPosted);
    size_t expected = 0;
    for (const size_t bytes : c.queued) expected += bytes;
    if (c.outcome == PostOutcome::kPosted) expected += c.bytes;
    EXPECT_EQ(queue.queued_bytes(), expected);
  }

  SCOPED_TRACE("taking a message makes room again");
  ThreadQueue queue;
  Message first{1, 0, 0, std::make_unique<SizedPayload>(kBound)};
  ASSERT_EQ(queue.PostWithin(first, kBound), PostOutcome::kPosted);
  Message second{2, 0, 0, std::make_unique<SizedPayload>(kBound)};
  ASSERT_EQ(queue.PostWithin(second, kBound), PostOutcome::kFull);
  Message peeked;
  ASSERT_TRUE(queue.Peek(&peeked, false));
  EXPECT_EQ(queue.queued_bytes(), kBound) << "a peek that leaves the message leaves its bytes";
  Message out;
  ASSERT_TRUE(queue.Peek(&out, true));
  EXPECT_EQ(queue.queued_bytes(), 0u);
  // The refusal left the payload in `second`, so the same message can be tried again once the
  // count of queued bytes is back to 0.
  EXPECT_EQ(queue.PostWithin(second, kBound), PostOutcome::kPosted);
}

TEST(ThreadQueueTest, PostOutcomesTellAGoneQueueFromAFullOne) {
  ThreadId gone = 0;
  std::thread([&] { gone = ThreadQueue::ForCurrentThread().id(); }).join();
  Message msg{1, 0, 0, std::make_unique<SizedPayload>(1)};
  // With kNoByteBound the payload's size plays no part, which leaves a missing queue here and the
  // message count below as the reasons to refuse.
  EXPECT_EQ(PostThreadMessageWithin(gone, msg, kNoByteBound), PostOutcome::kNoQueue);
  ThreadQueue queue;
  for (size_t i = 0; i < kMaxQueuedMessages; ++i) {
    Message filler{1, 0, 0, nullptr};
    ASSERT_EQ(queue.PostWithin(filler, kNoByteBound), PostOutcome::kPosted);
  }
  EXPECT_EQ(PostThreadMessageWithin(queue.id(), msg, kNoByteBound), PostOutcome::kFull);
  EXPECT_NE(msg.payload, nullptr);
}

// A post signals the queue after letting go of its lock, so the signal may come after the
// receiver took the message. The wait clears such a stale wake-up instead of reporting an empty
// queue (or spinning on it), and a later post still wakes it.
TEST(ThreadQueueTest, AWaitPassesAStaleWakeUpAndStillSeesTheNextPost) {
  ThreadQueue& queue = ThreadQueue::ForCurrentThread();
  Message msg{1, 0, 0, nullptr};
  ASSERT_TRUE(queue.Post(msg));
  Message out;
  ASSERT_TRUE(queue.Peek(&out, true));
  // The late signal of that post, through a second write end of the queue's pipe.
  const UniqueFd signal(
      ::open(("/proc/self/fd/" + std::to_string(queue.fd())).c_str(), O_WRONLY | O_CLOEXEC));
  // Opening the /proc entry of a pipe's read end for writing gives a new descriptor for its write
  // end, which lets the test add a byte with no message behind it.
  ASSERT_TRUE(signal.valid());
  const char one = 1;
  ASSERT_EQ(::write(signal.get(), &one, 1), 1);
  ASSERT_TRUE(Readable(queue.fd()));

  // Without handles the queue itself would be result 0, so a wait that trusted the byte alone
  // would return 0 here instead of timing out.
  EXPECT_EQ(WaitAny({}, &queue, 50), kWaitTimeout);
  EXPECT_FALSE(Readable(queue.fd())) << "the stale wake-up was cleared";

  std::thread late([id = queue.id()] {
    Message next{2, 0, 0, nullptr};
    PostThreadMessage(id, next);
  });
  EXPECT_EQ(WaitAny({}, &queue, 10000), 0);
  late.join();
  ASSERT_TRUE(queue.Peek(&out, true));
  EXPECT_EQ(out.msg, 2u);
  ThreadQueue::DetachCurrentThread();
}

// Taking a message frees what `out` held; that payload may post to the same queue.
class PostingPayload : public Payload {
 public:
  explicit PostingPayload(ThreadId target) : target_(target) {}
  ~PostingPayload() override {
    // Posts by id from inside a destructor, so whoever frees this payload re-enters the queue.
    Message msg{99, 0, 0, nullptr};
    PostThreadMessage(target_, msg);
  }

 private:
  ThreadId target_;
};

TEST(ThreadQueueTest, PayloadFreedByPeekMayPostToTheQueue) {
  ThreadQueue queue;
  Message first{1, 0, 0, nullptr}, second{2, 0, 0, nullptr};
  ASSERT_TRUE(queue.Post(first));
  ASSERT_TRUE(queue.Post(second));
  Message out{0, 0, 0, std::make_unique<PostingPayload>(queue.id())};
  ASSERT_TRUE(queue.Peek(&out, true));
  // Two messages, minus the one taken, plus the one posted by the payload that `out` held, makes
  // 2. Freeing that payload under the queue's lock would risk a deadlock, as the post needs the
  // lock too.
  EXPECT_EQ(queue.size(), 2u);
}

TEST(ThreadQueueTest, PostsFromOtherThreadsArriveInOrderThroughTheWait) {
  constexpr uint32_t kPerSender = 500;
  constexpr uint32_t kSenders = 3;
  ThreadQueue& queue = ThreadQueue::ForCurrentThread();
  const ThreadId id = queue.id();
  std::atomic<int> freed{0};
  std::vector<std::thread> senders;
  for (uint32_t s = 0; s < kSenders; ++s) {
    // The sender number is captured by value because the loop changes `s` while the thread runs;
    // it travels as msg, with the running number as wparam.
    senders.emplace_back([&, s] {
      for (uint32_t i = 0; i < kPerSender; ++i) {
        Message msg{s, i, 0, std::make_unique<CountedPayload>(&freed)};
        while (!PostThreadMessage(id, msg)) std::this_thread::yield();
      }
    });
  }
  uint32_t next[kSenders] = {};
  uint32_t received = 0;
  while (received < kSenders * kPerSender) {
    ASSERT_EQ(WaitAny({}, &queue, 10000), 0);
    Message out;
    // One wake-up may stand for several messages, so the queue is drained before the next wait.
    // Each successful Peek frees the payload of the message before it, and the end of the scope
    // frees the last.
    while (queue.Peek(&out, true)) {
      ASSERT_LT(out.msg, kSenders);
      // Order is promised per sender, not between senders, so each has its own expected number.
      EXPECT_EQ(out.wparam, next[out.msg]++);
      ++received;
    }
  }
  for (auto& t : senders) t.join();
  ThreadQueue::DetachCurrentThread();
  EXPECT_EQ(freed, static_cast<int>(kSenders * kPerSender));
}

}  // namespace
}  // namespace kx
