#pragma once

// ICore: what the engine-facing components (devices, the group layout, the address book) use
// of the engine binding. TKXCore implements it; the components take an ICore&, so that forms
// and tests may run them over another core.
//
// Threads: the main thread, except Process (see TKXCore) and UserListLock.

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/components/core/core_client.h"
#include "client/components/core/core_types.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"

namespace brisvane {

// A list the service sent, as the core copied it; called with the user-list lock held.
using TUserListHandler = std::function<void(uint32_t kind, const std::vector<UserListRow>& list)>;
// The answer to an address-book request: its kind (TBookMessages) and the request's id.
using TBookResultHandler = std::function<void(int32_t kind, int32_t request_id)>;

class ICore {
 public:
  virtual ~ICore() = default;

  // 4 when the engine is not started; otherwise the engine's result. Any thread while started.
  virtual int Process(int op, const std::string& path, kx::Variant* value) = 0;
  virtual void RegisterClient(CoreClient* client) = 0;
  virtual void UnregisterClient(CoreClient* client) = 0;
  // Run after the engine is released, when no engine thread can use what they free.
  virtual void AddEngineReleasedHook(std::function<void()> hook) = 0;
  // The hidden window the engine posts to.
  virtual const KXWindow* Window() const = 0;

  virtual TKXCallState State() const = 0;
  virtual const QString& MyDisplayName() const = 0;
  // True when the engine was asked (the details may come later).
  virtual bool ReadUserInfo(const std::string& user_id, TUserInfo* info) = 0;
  // A group participant's filter, 0 for one that left; its name into *name (may be null).
  virtual int GetReceiverState(int index, std::string* name) = 0;
  // Taken before any lock of a component, never after one.
  virtual std::recursive_mutex& UserListLock() = 0;

  virtual void SetSaturation(int value) = 0;
  virtual void LoadAudioRenderDevices() = 0;
  virtual const std::vector<std::string>& AudioRenderDevices() const = 0;

  // Address-book requests: the request's id, 0 when nothing was sent.
  virtual int BookRequestList(int kind) = 0;
  virtual int BookAddUser(const std::string& user_id) = 0;
  virtual int BookDeleteUser(const std::string& user_id) = 0;
  virtual int BookSearch(const QString& condition) = 0;
  virtual int BookAddByAddress(const std::string& address) = 0;
  // Where the lists and the address-book answers go (one receiver each).
  virtual void SetOnUserListReady(TUserListHandler handler) = 0;
  virtual void SetOnBookResult(TBookResultHandler handler) = 0;
};

}  // namespace brisvane
