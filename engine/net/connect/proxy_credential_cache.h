#pragma once

// ProxyCredentialCache: the process's proxy user names and passwords that the user typed
// (answer 2 of the prompt) or refused to type (answer 0), in 16 slots keyed by {kind, proxy
// host} without case and the 16-bit port. Memory only: never written to a file or a log,
// wiped when a slot is dropped.
//
// Threads: every operation is thread-safe on its own. The credential lock (prompt_lock())
// is separate: the credential exchange holds it across its cache look-ups and the prompt,
// so that one question per process is asked at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace morvelta {

class ProxyCredentialCache {
 public:
  static constexpr size_t kSlotCount = 16;

  static ProxyCredentialCache& Get();

  ProxyCredentialCache() = default;
  ~ProxyCredentialCache();
  ProxyCredentialCache(const ProxyCredentialCache&) = delete;
  ProxyCredentialCache& operator=(const ProxyCredentialCache&) = delete;

  // When the proxy has a slot: copies its texts into the buffers (cut to size - 1 and
  // NUL-terminated; either buffer may be null), sets *cancelled and answers true.
  bool Find(std::string_view kind, std::string_view host, uint16_t port, char* user,
            size_t user_size, char* password, size_t password_size, bool* cancelled) const;
  // Updates the proxy's slot or fills an empty one; false when all 16 hold other proxies.
  bool Store(std::string_view kind, std::string_view host, uint16_t port, std::string_view user,
             std::string_view password, bool cancelled);
  void Remove(std::string_view kind, std::string_view host, uint16_t port);
  size_t Count() const;
  // Empties every slot (tests; the engine never clears the cache as a whole).
  void Clear();

  std::mutex& prompt_lock() { return prompt_lock_; }

 private:
  struct Slot {
    bool used = false;
    std::string kind;
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
    bool cancelled = false;
  };

  // The slot of the key, or null; the caller holds mutex_.
  const Slot* FindSlot(std::string_view kind, std::string_view host, uint16_t port) const;
  static void Wipe(std::string* text);
  static void Empty(Slot* slot);

  mutable std::mutex mutex_;
  std::array<Slot, kSlotCount> slots_;
  std::mutex prompt_lock_;
};

}  // namespace morvelta
