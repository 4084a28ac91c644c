#pragma once

// The engine run inside the test program as one more client of the broker: the root node made
// as KXInitialize makes it, its posts collected, so that a test can call what only code inside
// the engine reaches (the session's GetReceiverState, as the receivers call it) and read the
// channels it hands out. The process's environment is pointed at the client's own folder
// before the engine starts (UseEngineFolder); one such client per test program run (the store
// of the process is one).
//
// Threads: one test thread drives it; the engine's threads only append posts under the lock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/root/client_node.h"
#include "engine/session/broker_session.h"

namespace kx::testing {

// One post the engine made to the client's window.
struct EnginePost {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

class InProcessClient {
 public:
  // `dir` holds its files (made when missing).
  InProcessClient(std::string dir, uint16_t listen_port);
  ~InProcessClient();
  InProcessClient(const InProcessClient&) = delete;
  InProcessClient& operator=(const InProcessClient&) = delete;

  // Points the environment at its folder, starts the engine and connects it to the broker
  // `broker_name` at 127.0.0.1:`broker_port`. False when the engine did not start.
  bool Start(const std::string& broker_name, uint16_t broker_port);

  // The first post after the cursor for which `match` holds, within `timeout_ms`; the cursor
  // moves past it.
  std::optional<EnginePost> WaitFor(const std::function<bool(const EnginePost&)>& match,
                                    int timeout_ms);
  // The next WM_KX_EVENT post whose wParam is `word`.
  std::optional<EnginePost> WaitWord(uint32_t word, int timeout_ms);
  // The next WM_KX_EVENT post whose code (low 16 bits) is `code`.
  std::optional<EnginePost> WaitCode(uint32_t code, int timeout_ms);
  size_t cursor() const;
  void Rewind(size_t cursor);
  // Every post so far, as text (for failure messages).
  std::string Log() const;

  // A node command on the engine's tree, as KXProcess runs it.
  int Process(int op, const char* path, Variant* value);
  morvelta::BrokerSession& session() { return *root_->session(); }

 private:
  static void OnPost(void* user, uint32_t message, uintptr_t wparam, intptr_t lparam);

  const std::string dir_;
  const uint16_t listen_port_;
  std::unique_ptr<morvelta::ClientNode> root_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EnginePost> posts_;
  size_t cursor_ = 0;
};

}  // namespace kx::testing
