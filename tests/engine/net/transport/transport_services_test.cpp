// The API around the thread: what works only while running, the settings' bounds, service
// bindings to threads and to window sinks, and local delivery.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_constants.h"
#include "tests/engine/net/transport/transport_fixture.h"

namespace morvelta {
namespace {

using testing::kClientName;
using testing::kLongTimeToLiveMs;
using testing::kService;
using testing::kServiceMessage;
using testing::MethodBody;
using testing::TransportTest;

using TransportServicesTest = TransportTest;

// A window sink that keeps what it was handed, as the program's mailbox would.
struct RecordingSink {
  // Guards messages, which Post fills and the test reads; code that looks at messages directly
  // takes this lock as well.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<kx::Message> messages;

  // Matches the post callback of KXWindow, so the sink itself comes back through user.
  // TakeWindowPost turns the posted lparam into a kx::Message, and the sink keeps it, payload
  // included, until a test wraps it or the sink goes.
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    auto* sink = static_cast<RecordingSink*>(user);
    EXPECT_EQ(wparam, 0u);
    std::lock_guard lock(sink->mutex);
    sink->messages.push_back(TakeWindowPost(msg, lparam));
    sink->arrived.notify_all();
  }
  // Returns false after ten seconds without enough messages, so a lost post fails the test instead
  // of hanging it. The predicate is checked before the first wait, so a message that arrived
  // earlier counts too.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10),
                            [&] { return messages.size() >= count; });
  }
};

// An envelope from the own endpoint to its own service `service`.
std::vector<uint8_t> ToOwnService(const char* service, uint32_t id) {
  // Both endpoints are the client's own name, so delivery needs no broker and no link; only the
  // service name decides where it ends up.
  TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, id, {kClientName, kService, "", kClientName, service},
                             kLongTimeToLiveMs, MethodBody("Local")));
  return envelope.TakeBuffer();
}

TEST_F(TransportServicesTest, NothingWorksBeforeTheStart) {
  // With the endpoint name set, the one thing still lacking is the start, so the failures below
  // can't be blamed on a missing name.
  ASSERT_TRUE(NetInitialize(kClientName));
  const std::vector<std::string> names = {"B"};
  EXPECT_FALSE(TransportIsRunning());
  EXPECT_EQ(TransportThreadId(), 0u);
  EXPECT_FALSE(TransportSetCredential("x"));
  EXPECT_FALSE(TransportSetDefaultRoute("x"));
  EXPECT_FALSE(TransportSetBrokerNames(names));
  EXPECT_FALSE(TransportRegisterService(kService, queue_->id(), kServiceMessage));
  EXPECT_FALSE(TransportLookUpService(kService, nullptr));
  EXPECT_FALSE(TransportUnbindService(kService));
  EXPECT_FALSE(TransportDropEndpoint("x"));
  size_t needed = 0;
  char buffer[8];
  EXPECT_EQ(TransportGetCredential(buffer, sizeof buffer, &needed), nullptr);
  // The needed size counts the terminator: an empty credential takes 1 byte. The 8-byte buffer
  // would have held it, so the null result comes from the transport not running.
  EXPECT_EQ(needed, 1u);
  TransportMessage message(kService, "", "B", kService, 1000, MethodBody("M"));
  ASSERT_TRUE(message.IsValid());
  EXPECT_EQ(message.Send(), 0u);
  // A refused Send leaves the envelope with the message, so the caller still holds it.
  EXPECT_TRUE(message.IsValid());
}

TEST_F(TransportServicesTest, AStartNeedsTheOwnEndpointName) {
  EXPECT_FALSE(TransportStart());
  EXPECT_FALSE(TransportIsRunning());
  ASSERT_TRUE(NetInitialize(kClientName));
  EXPECT_TRUE(TransportStart());
  // A start while already running reports success, and a stop after the stop is accepted just the
  // same.
  EXPECT_TRUE(TransportStart());  // once
  TransportStop();
  TransportStop();
  EXPECT_FALSE(TransportIsRunning());
}

TEST_F(TransportServicesTest, SettingsAreBoundedCopiesClearedByTheStop) {
  StartClient();
  const std::string longest(255, 'c');
  const std::string too_long(256, 'c');
  struct Case {
    const char* name;
    // Both settings share these signatures, so one loop can check the same bounds for each.
    bool (*set)(const char*);
    const char* (*get)(char*, size_t, size_t*);
  };
  const Case cases[] = {{"credential", TransportSetCredential, TransportGetCredential},
                        {"default route", TransportSetDefaultRoute, TransportGetDefaultRoute}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.set(too_long.c_str()));
    ASSERT_TRUE(c.set(longest.c_str()));
    char small[10];
    size_t needed = 0;
    EXPECT_EQ(c.get(small, sizeof small, &needed), nullptr);
    // 255 characters plus the terminator. The failed get still reports the size to come back with,
    // and the 256-byte buffer below is exactly enough.
    EXPECT_EQ(needed, 256u);
    char big[256];
    ASSERT_EQ(c.get(big, sizeof big, &needed), big);
    EXPECT_EQ(std::string(big), longest);
    // A null pointer clears the setting; the get then succeeds with an empty string.
    ASSERT_TRUE(c.set(nullptr));
    ASSERT_EQ(c.get(big, sizeof big, &needed), big);
    EXPECT_EQ(std::string(big), "");
    // Leaves a value behind in each setting, so that the empty strings after the restart prove the
    // stop cleared them.
    ASSERT_TRUE(c.set("kept"));
  }
  TransportStop();
  // The getters give null while stopped, so the cleared values can be seen only after a new start.
  // It needs no second NetInitialize: the endpoint name outlives the stop.
  ASSERT_TRUE(TransportStart());
  char buffer[16];
  size_t needed = 0;
  ASSERT_EQ(TransportGetCredential(buffer, sizeof buffer, &needed), buffer);
  EXPECT_EQ(std::string(buffer), "");
  ASSERT_EQ(TransportGetDefaultRoute(buffer, sizeof buffer, &needed), buffer);
  EXPECT_EQ(std::string(buffer), "");
}

TEST_F(TransportServicesTest, RegistrationLimitsLookUpAndUnbind) {
  StartClient();
  // Counting starts at 2 because kService is already bound once the client runs: 59 names here
  // plus that one make the limit of 60, and S61 is refused.
  for (int i = 2; i <= 60; ++i) {
    ASSERT_TRUE(TransportRegisterService(("S" + std::to_string(i)).c_str(), queue_->id(), i)) << i;
  }
  EXPECT_FALSE(TransportRegisterService("S61", queue_->id(), 61));
  // Frees one place, so the refusals in the table below come from their own arguments and not from
  // a full table.
  EXPECT_TRUE(TransportUnbindService("S60"));
  EXPECT_FALSE(TransportUnbindService("S60"));
  EXPECT_FALSE(TransportLookUpService("S60", nullptr));

  struct Case {
    const char* name;
    std::string service;
    kx::ThreadId thread;
    bool bound;
  };
  // The order matters: the first four cases run with one place free, the 255-character name takes
  // it, and only then can the last case fail for want of room.
  const Case cases[] = {
      {"bound already", kService, queue_->id(), false},
      {"thread id 0", "ZERO", 0, false},
      {"empty name", "", queue_->id(), false},
      {"256 characters", std::string(256, 's'), queue_->id(), false},
      {"255 characters fill the freed place", std::string(255, 's'), queue_->id(), true},
      {"61 services", "ONE-TOO-MANY", queue_->id(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransportRegisterService(c.service.c_str(), c.thread, 7), c.bound);
  }
  ServiceLookup found;
  ASSERT_TRUE(TransportLookUpService(kService, &found));
  EXPECT_EQ(found.thread, queue_->id());
  // The refused second registration of kService passed message id 7; the first binding keeps its
  // own id.
  EXPECT_EQ(found.message_id, kServiceMessage);
  EXPECT_EQ(found.window.post, nullptr);
  // Names match exactly, case included.
  EXPECT_FALSE(TransportLookUpService("login", nullptr));
}

TEST_F(TransportServicesTest, AWindowSinkOwnsWhatItIsHanded) {
  StartClient();
  RecordingSink sink;
  // The binding holds a plain pointer to the local sink, so the service is unbound before the sink
  // goes out of scope.
  const KXWindow window{RecordingSink::Post, &sink};
  ASSERT_TRUE(TransportRegisterServiceWindow("WINDOW", window, 0x4321));
  ServiceLookup found;
  ASSERT_TRUE(TransportLookUpService("WINDOW", &found));
  // A lookup tells the two kinds of binding apart: a window has thread id 0, a thread has a null
  // post function.
  EXPECT_EQ(found.thread, 0u);
  EXPECT_EQ(found.window.user, &sink);

  ASSERT_TRUE(Post(ToOwnService("WINDOW", 501)));
  ASSERT_TRUE(sink.WaitFor(1));
  {
    // The lock is confined to this block, because a post has to take the same mutex.
    std::lock_guard lock(sink.mutex);
    kx::Message& message = sink.messages.front();
    EXPECT_EQ(message.msg, 0x4321u);
    TransportMessage wrapped(message);
    ASSERT_TRUE(wrapped.IsValid());
    EXPECT_EQ(wrapped.GetMessageId(), 501u);
    // Wrapping moves the payload out of the message kept in the sink, so the envelope has one
    // owner and is freed once.
    EXPECT_EQ(message.payload, nullptr);
  }
  // Unbound, the next one is freed in the transport (LeakSanitizer watches).
  ASSERT_TRUE(TransportUnbindService("WINDOW"));
  ASSERT_TRUE(Post(ToOwnService("WINDOW", 502)));
  EXPECT_TRUE(NothingDelivered());
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.messages.size(), 1u);
}

TEST_F(TransportServicesTest, LocalDeliveryReachesTheServiceAndFreesWhatHasNone) {
  StartClient();
  // An envelope for an unbound local service vanishes without a returned copy, even though its
  // sender is local.
  ASSERT_TRUE(Post(ToOwnService("NOBODY", 601)));
  EXPECT_TRUE(NothingDelivered());
  ASSERT_TRUE(Post(ToOwnService(kService, 602)));
  TransportMessage delivered;
  ASSERT_TRUE(Receive(delivered));
  EXPECT_EQ(delivered.GetMessageId(), 602u);
  // A thread that is gone: the post fails and the transport frees the envelope.
  kx::ThreadId gone = 0;
  {
    kx::ThreadQueue short_lived;
    gone = short_lived.id();
  }
  // Registration accepts the id of a destroyed queue, so the failure shows only when an envelope
  // is posted to it.
  ASSERT_TRUE(TransportRegisterService("GONE", gone, 1));
  ASSERT_TRUE(Post(ToOwnService("GONE", 603)));
  EXPECT_TRUE(NothingDelivered());
  // Posted bytes that are no envelope are dropped.
  ASSERT_TRUE(Post({0x01, 0x02, 0x03}));
  kx::Message other;
  other.msg = 0x1234;
  ASSERT_TRUE(kx::PostThreadMessage(TransportThreadId(), other));
  EXPECT_TRUE(NothingDelivered());
}

// A service whose thread is held (its queue is never read): what would take the bytes waiting
// for it past the bound comes back to the local sender as undeliverable, as an expired envelope
// does; once the thread takes one, the next fits again.
TEST_F(TransportServicesTest, AServiceThreadThatFallsBehindGetsNoMoreThanItsBytes) {
  StartClient();
  kx::ThreadQueue held;
  ASSERT_TRUE(TransportRegisterService("HELD", held.id(), 1));
  // A quarter of the bound for the body alone: three envelopes fit with their headers, while a
  // fourth would pass the bound by its header bytes. So 1 to 3 wait and 4 to 6 come back.
  const std::vector<uint8_t> body(kMaxServiceQueueBytes / 4, 'b');
  const auto big = [&](uint32_t id) {
    TransportEnvelope envelope;
    EXPECT_TRUE(envelope.Build(true, id, {kClientName, kService, "", kClientName, "HELD"},
                               kLongTimeToLiveMs, body));
    return envelope.TakeBuffer();
  };
  for (uint32_t id = 1; id <= 6; ++id) ASSERT_TRUE(Post(big(id)));
  for (uint32_t id = 4; id <= 6; ++id) {
    SCOPED_TRACE(id);
    TransportMessage back;
    ASSERT_TRUE(Receive(back));
    EXPECT_EQ(back.GetKind(), kEnvelopeKindReturned);
    EXPECT_EQ(back.GetMessageId(), id);
  }
  EXPECT_EQ(held.size(), 3u);
  EXPECT_LE(held.queued_bytes(), kMaxServiceQueueBytes);

  kx::Message taken;
  // Peek with true removes the message, which leaves two waiting and makes room for number 7.
  ASSERT_TRUE(held.Peek(&taken, true));
  ASSERT_TRUE(Post(big(7)));
  // Number 7 was not returned to the sender, and the size of three below shows that it was queued.
  EXPECT_TRUE(NothingDelivered());
  EXPECT_EQ(held.size(), 3u);
}

}  // namespace
}  // namespace morvelta
