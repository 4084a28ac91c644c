/*
 * Hands each replaced run to a new thread that joins its test, frees it and then raises a flag.
 * Later Retire calls collect the threads whose flag is up, and JoinAll waits for those that are
 * left.
 */
#include "engine/net/nettest/retired_tests.h"

#include <exception>
#include <utility>

namespace morvelta {

void RetiredTests::Retire(std::unique_ptr<NetworkTestRun> run) {
  if (!run) return;
  if (run->test) run->test->Silence();
  Reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    // Room is made before the thread starts: if push_back had to allocate and threw, destroying
    // the still joinable thread would terminate the program.
    ending_.reserve(ending_.size() + 1);
    std::thread thread([run = std::move(run), done]() mutable {
      if (run->test) run->test->Join();
      run.reset();
      done->store(true, std::memory_order_release);
    });
    ending_.push_back(Ending{std::move(thread), std::move(done)});
  } catch (const std::exception&) {
    // Without a thread the lambda, and with it the run, was destroyed here: ended and joined.
  }
}

void RetiredTests::Reap() {
  for (auto it = ending_.begin(); it != ending_.end();) {
    // The flag is raised as the thread's last step, so this join hardly waits.
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = ending_.erase(it);
    } else {
      ++it;
    }
  }
}

void RetiredTests::JoinAll() {
  for (Ending& ending : ending_) ending.thread.join();
  ending_.clear();
}

}  // namespace morvelta
