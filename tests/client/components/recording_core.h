#pragma once

// An ICore over a TKXCore that also notes the engine's answers to chosen requests (from any
// thread: the AVI player pushes from its own), so that a test sees what the real engine said
// to the components.

#include <mutex>
#include <string>
#include <vector>

#include "client/components/core/tkx_core.h"

namespace brisvane::testing {

class RecordingCore final : public ICore {
 public:
  // Requests whose path ends with one of `suffixes` are noted.
  RecordingCore(TKXCore& core, std::vector<std::string> suffixes)
      : core_(core), suffixes_(std::move(suffixes)) {}

  // The results noted for paths ending with `suffix`, in order.
  std::vector<int> Results(const std::string& suffix) const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [path, result] : results_) {
      if (EndsWith(path, suffix)) out.push_back(result);
    }
    return out;
  }

  int Process(int op, const std::string& path, kx::Variant* value) override {
    const int result = core_.Process(op, path, value);
    for (const std::string& suffix : suffixes_) {
      if (!EndsWith(path, suffix)) continue;
      std::lock_guard lock(mutex_);
      results_.emplace_back(path, result);
    }
    return result;
  }
  void RegisterClient(CoreClient* client) override { core_.RegisterClient(client); }
  void UnregisterClient(CoreClient* client) override { core_.UnregisterClient(client); }
  void AddEngineReleasedHook(std::function<void()> hook) override {
    core_.AddEngineReleasedHook(std::move(hook));
  }
  const KXWindow* Window() const override { return core_.Window(); }
  TKXCallState State() const override { return core_.State(); }
  const QString& MyDisplayName() const override { return core_.MyDisplayName(); }
  bool ReadUserInfo(const std::string& user_id, TUserInfo* info) override {
    return core_.ReadUserInfo(user_id, info);
  }
  int GetReceiverState(int index, std::string* name) override {
    return core_.GetReceiverState(index, name);
  }
  std::recursive_mutex& UserListLock() override { return core_.UserListLock(); }
  void SetSaturation(int value) override { core_.SetSaturation(value); }
  void LoadAudioRenderDevices() override { core_.LoadAudioRenderDevices(); }
  const std::vector<std::string>& AudioRenderDevices() const override {
    return core_.AudioRenderDevices();
  }
  int BookRequestList(int kind) override { return core_.BookRequestList(kind); }
  int BookAddUser(const std::string& user_id) override { return core_.BookAddUser(user_id); }
  int BookDeleteUser(const std::string& user_id) override { return core_.BookDeleteUser(user_id); }
  int BookSearch(const QString& condition) override { return core_.BookSearch(condition); }
  int BookAddByAddress(const std::string& address) override {
    return core_.BookAddByAddress(address);
  }
  void SetOnUserListReady(TUserListHandler handler) override {
    core_.SetOnUserListReady(std::move(handler));
  }
  void SetOnBookResult(TBookResultHandler handler) override {
    core_.SetOnBookResult(std::move(handler));
  }

 private:
  static bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  TKXCore& core_;
  const std::vector<std::string> suffixes_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> results_;
};

}  // namespace brisvane::testing
