/*
 * Runs the engine inside the test program and keeps what it posts in a log that tests can wait on.
 * Start points the environment at the client's folder, then creates the node in root_, which
 * Process needs. The engine's posts reach OnPost, which appends them to posts_ under mutex_ and
 * wakes the waiters. The waits share cursor_, so a post passed over by a successful wait is not
 * seen by the next one unless Rewind moves back.
 */
#include "tests/integration/session/in_process_client.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "engine/core/process/process_settings.h"
#include "engine/core/servers/server_list.h"
#include "morvelta/morvelta.h"
#include "tests/integration/session/engine_folder.h"

namespace kx::testing {

InProcessClient::InProcessClient(std::string dir, uint16_t listen_port)
    : dir_(std::move(dir)), listen_port_(listen_port) {}

InProcessClient::~InProcessClient() {
  // The engine's threads end before the posts they write into go.
  root_.reset();
}

bool InProcessClient::Start(const std::string& broker_name, uint16_t broker_port) {
  UseEngineFolder(dir_, listen_port_);

  const KXWindow host{&InProcessClient::OnPost, this};
  root_ =
      std::make_unique<morvelta::ClientNode>(nullptr, &host, morvelta::ProcessSettings::Instance());
  root_->Start();
  if (root_->session() == nullptr) return false;
  // The entry goes in under the broker's name first, because SetCurrentServer selects it by that
  // name.
  morvelta::SetServer(broker_name.c_str(), "127.0.0.1", std::to_string(broker_port).c_str());
  return root_->session()->SetCurrentServer(broker_name.c_str()) == 0;
}

void InProcessClient::OnPost(void* user, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* self = static_cast<InProcessClient*>(user);
  // An ended stream's name is the program's to free.
  if (message == WM_KX_MEDIA && wparam == KXM_STREAM_ENDED && lparam != 0) {
    std::free(reinterpret_cast<void*>(lparam));
    // The log keeps 1 instead of the freed pointer, which still tells that a name came.
    lparam = 1;
  }
  std::lock_guard lock(self->mutex_);
  self->posts_.push_back({message, wparam, lparam});
  self->changed_.notify_all();
}

// With cursor_ at 2 and a match at index 4, cursor_ becomes 5; on a timeout it stays at 2. The
// match runs with mutex_ held, so it must not call cursor, Rewind or Log.
std::optional<EnginePost> InProcessClient::WaitFor(
    const std::function<bool(const EnginePost&)>& match, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(mutex_);
  size_t next = cursor_;
  for (;;) {
    for (; next < posts_.size(); ++next) {
      if (match(posts_[next])) {
        cursor_ = next + 1;
        return posts_[next];
      }
    }
    // Waiting releases the lock, so a post can arrive just as time runs out; it is still scanned
    // before giving up.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == posts_.size()) {
      return std::nullopt;
    }
  }
}

std::optional<EnginePost> InProcessClient::WaitWord(uint32_t word, int timeout_ms) {
  return WaitFor(
      [word](const EnginePost& post) {
        return post.message == WM_KX_EVENT && static_cast<uint32_t>(post.wparam) == word;
      },
      timeout_ms);
}

std::optional<EnginePost> InProcessClient::WaitCode(uint32_t code, int timeout_ms) {
  return WaitFor(
      [code](const EnginePost& post) {
        // The low 16 bits carry the event code, so 0x00351080 matches 0x1080 whatever the state
        // bits above; WaitWord compares all 32.
        return post.message == WM_KX_EVENT && (static_cast<uint32_t>(post.wparam) & 0xFFFF) == code;
      },
      timeout_ms);
}

size_t InProcessClient::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void InProcessClient::Rewind(size_t cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}

std::string InProcessClient::Log() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  for (const EnginePost& post : posts_) {
    out << std::hex << "post 0x" << post.message << " wParam 0x" << post.wparam << std::dec
        << " lParam " << post.lparam << "\n";
  }
  return out.str();
}

int InProcessClient::Process(int op, const char* path, Variant* value) {
  return root_->Process(op, path, value);
}

}  // namespace kx::testing
