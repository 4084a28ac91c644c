/*
 * Runs the store and the text protector from several threads at once. Two threads first write and
 * read back values of one key, then a writer has to wait for another thread's transaction, and
 * finally eight threads race to create the same key file. Results are checked after the threads
 * are joined, so the plain arrays and vectors they fill need no lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/registry/protected_text.h"
#include "platform/registry/reg_key.h"
#include "tests/platform/registry/temp_store.h"

namespace kx {
namespace {

using testing::TempStoreTest;

class RegistryThreadsTest : public TempStoreTest {};

constexpr int kRoundsPerThread = 10000;

TEST_F(RegistryThreadsTest, TwoThreadsSetAndGetTenThousandTimesEach) {
  auto file = Registry::Get(Hive::kCurrentUser);
  ASSERT_NE(file, nullptr);
  RegKey shared_key = MustOpen(file, "Software\\Morvelta\\Client");
  int failures[2] = {0, 0};

  auto work = [&](int thread) {
    // One handle per thread plus one shared handle: both paths must be safe.
    RegKey own;
    if (RegKey::Open(Hive::kCurrentUser, "Software\\Morvelta\\Client", false, false, &own) !=
        RegStatus::kOk) {
      // Counts every round as failed, so that a thread which never got its handle cannot pass as
      // one without errors.
      failures[thread] = kRoundsPerThread;
      return;
    }
    const std::string name = "Value" + std::to_string(thread);
    RegValue value;
    for (int i = 0; i < kRoundsPerThread; ++i) {
      // Even rounds use the thread's own handle and odd rounds the shared one. Each thread has its
      // own value name, so it must read back exactly the bytes it has just written.
      RegKey& key = (i % 2 == 0) ? own : shared_key;
      uint8_t data[4];
      std::memcpy(data, &i, sizeof data);
      if (key.SetValue(name, kRegDword, data) != RegStatus::kOk ||
          key.QueryValue(name, &value) != RegStatus::kOk || value.data.size() != 4 ||
          std::memcmp(value.data.data(), data, 4) != 0) {
        ++failures[thread];
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("2 x %d SetValue+QueryValue: %lld ms\n", kRoundsPerThread,
              static_cast<long long>(elapsed.count()));
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  EXPECT_THAT(ValueNames(shared_key), ::testing::UnorderedElementsAre("Value0", "Value1"));
}

TEST_F(RegistryThreadsTest, TransactionKeepsOtherThreadsOut) {
  auto file = OpenFile();
  ASSERT_NE(file, nullptr);
  RegKey key = MustOpen(file, "k");
  std::atomic<bool> started{false};
  // Declared outside the block because the join must come after the rollback: joining while the
  // transaction holds the lock would wait forever.
  std::thread writer;
  {
    RegTransaction transaction(*file);
    ASSERT_EQ(key.SetValue("mine", kRegSz, Bytes("1")), RegStatus::kOk);
    writer = std::thread([&] {
      started = true;
      // Blocks on the file's lock until the transaction below has rolled back.
      RegKey other = MustOpen(file, "k");
      EXPECT_EQ(other.SetValue("theirs", kRegSz, Bytes("2")), RegStatus::kOk);
    });
    while (!started) std::this_thread::yield();
  }
  writer.join();
  // "mine" went with the rollback. Had the other thread's write slipped into the open transaction,
  // "theirs" would be gone too.
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"theirs"}));
}

TEST_F(RegistryThreadsTest, RacingKeyFileCreationAgreesOnOneKey) {
  const std::string key_path = dir_ + "/race/user.key";
  constexpr int kThreads = 8;
  std::vector<std::vector<uint8_t>> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing i. Each thread fills its
    // own element of a vector that is already at full size.
    threads.emplace_back([&, i] { sealed[i] = TextProtector(key_path).Seal("secret123"); });
  }
  for (auto& thread : threads) thread.join();
  // A protector made after the race uses the key that stayed in the file, so a text sealed with
  // any other key would fail to unseal.
  const TextProtector protector(key_path);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(protector.Unseal(sealed[i]), "secret123");
  }
}

}  // namespace
}  // namespace kx
