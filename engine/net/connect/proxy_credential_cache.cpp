/*
 * Keeps proxy credentials for the whole process in a set of slots keyed by kind, host and port.
 * The public calls take mutex_ and then work through FindSlot, Empty and Wipe, which do not lock
 * and rely on the caller holding it. Credentials leave only as copies made under the lock, and
 * replaced or removed ones are zeroed in place.
 */
#include "engine/net/connect/proxy_credential_cache.h"

#include <string.h>

#include <algorithm>

#include "engine/core/util/bounded_text.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

ProxyCredentialCache& ProxyCredentialCache::Get() {
  static ProxyCredentialCache cache;
  return cache;
}

ProxyCredentialCache::~ProxyCredentialCache() { Clear(); }

void ProxyCredentialCache::Wipe(std::string* text) {
  // The whole capacity: an earlier, longer text may still sit past size().
  text->resize(text->capacity());
  kx::SecureZero(text->data(), text->size());
  text->clear();
}

void ProxyCredentialCache::Empty(Slot* slot) {
  Wipe(&slot->user);
  Wipe(&slot->password);
  slot->kind.clear();
  slot->host.clear();
  slot->port = 0;
  slot->cancelled = false;
  slot->used = false;
}

// Call with mutex_ held, and use the returned slot only while it stays held. The same host and
// port under "Socks" and "HttpTnl" are two separate slots.
const ProxyCredentialCache::Slot* ProxyCredentialCache::FindSlot(std::string_view kind,
                                                                 std::string_view host,
                                                                 uint16_t port) const {
  for (const Slot& slot : slots_) {
    if (slot.used && slot.port == port && EqualNoCase(slot.kind, kind) &&
        EqualNoCase(slot.host, host)) {
      return &slot;
    }
  }
  return nullptr;
}

bool ProxyCredentialCache::Find(std::string_view kind, std::string_view host, uint16_t port,
                                char* user, size_t user_size, char* password, size_t password_size,
                                bool* cancelled) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot* slot = FindSlot(kind, host, port);
  // A miss leaves the caller's buffers and *cancelled untouched, which Exchange::Run relies on to
  // keep the entry's own pair.
  if (slot == nullptr) return false;
  CopyTextBounded(slot->user, user, user_size);
  CopyTextBounded(slot->password, password, password_size);
  if (cancelled != nullptr) *cancelled = slot->cancelled;
  return true;
}

bool ProxyCredentialCache::Store(std::string_view kind, std::string_view host, uint16_t port,
                                 std::string_view user, std::string_view password, bool cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = const_cast<Slot*>(FindSlot(kind, host, port));
  if (slot == nullptr) {
    for (Slot& candidate : slots_) {
      if (!candidate.used) {
        slot = &candidate;
        break;
      }
    }
    // With all slots in use a new proxy is not cached; no existing slot is evicted.
    if (slot == nullptr) return false;
    slot->used = true;
    slot->kind.assign(kind);
    slot->host.assign(host);
    slot->port = port;
  }
  // Wiped before the assignment, since a longer text may move the string to new memory and release
  // the old block with the former text in it.
  if (slot->user != user) {
    Wipe(&slot->user);
    slot->user.assign(user);
  }
  if (slot->password != password) {
    Wipe(&slot->password);
    slot->password.assign(password);
  }
  // Overwritten on each store, so a later answer to use credentials lifts an earlier cancel.
  slot->cancelled = cancelled;
  return true;
}

void ProxyCredentialCache::Remove(std::string_view kind, std::string_view host, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = const_cast<Slot*>(FindSlot(kind, host, port));
  // An unknown proxy is no error; ProxyAttempt calls this after every success, cached or not.
  if (slot != nullptr) Empty(slot);
}

size_t ProxyCredentialCache::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.used; }));
}

void ProxyCredentialCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) Empty(&slot);
}

}  // namespace morvelta
