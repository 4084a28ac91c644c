/*
 * Looks for credentials that a proxy accepts and returns the socket that connected with them. Run
 * tries the entry's or the cached pair without the credential lock, then takes the lock, looks in
 * the cache again and, if that brings no connection, enters AskLoop. Every try goes through Try,
 * which dials the proxy anew and runs RunProxyHandshake with whatever the exchange's buffers hold
 * at that moment. The cache and the installed prompt are shared by the whole process; the buffers
 * belong to one exchange.
 */
#include "engine/net/connect/credential_exchange.h"

#include <string.h>

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "engine/net/connect/proxy_credential_cache.h"
#include "engine/net/proxy/proxy_connect.h"
#include "engine/net/proxy/proxy_constants.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

constexpr size_t kCredentialBufferBytes = KX_PROXY_TEXT_BYTES;

std::mutex g_prompt_mutex;
std::shared_ptr<ProxyCredentialPrompt> g_prompt;

// The user name and password of one exchange: NUL-terminated at all times, wiped at the end.
struct CredentialBuffers {
  std::array<char, kCredentialBufferBytes> user{};
  std::array<char, kCredentialBufferBytes> password{};

  CredentialBuffers() = default;
  CredentialBuffers(const CredentialBuffers&) = delete;
  CredentialBuffers& operator=(const CredentialBuffers&) = delete;
  ~CredentialBuffers() {
    kx::SecureZero(user.data(), user.size());
    kx::SecureZero(password.data(), password.size());
  }

  // Copies at most 255 bytes and zeroes the rest, so nothing of a longer earlier text remains
  // behind a shorter one and the last byte is NUL. Null gives an empty text.
  static void Fill(std::array<char, kCredentialBufferBytes>& out, const char* text) {
    const size_t n = text == nullptr ? 0 : ::strnlen(text, out.size() - 1);
    if (n != 0) ::memcpy(out.data(), text, n);
    ::memset(out.data() + n, 0, out.size() - n);
  }
  // Needed after the prompt has had the buffers: a text that fills all the bytes loses its last
  // one instead of being read past the end.
  void Terminate() {
    user.back() = '\0';
    password.back() = '\0';
  }
};

struct Exchange {
  ProxyKind kind;
  const char* kind_text;
  std::string proxy_host;
  uint16_t proxy_port;
  ConnectAttempt& attempt;
  CredentialBuffers buffers;

  bool Cancelled() const { return attempt.cancel != nullptr && attempt.cancel->cancelled(); }

  // Connects to the proxy anew and runs the handshake with the buffers: the socket when
  // connected, else null with *answer telling why.
  std::unique_ptr<TcpSocket> Try(int* answer) {
    *answer = kProxyFailed;
    auto socket =
        ConnectTcp(proxy_host.c_str(), proxy_port, attempt.budget_ms, attempt.tune, attempt.cancel);
    if (!socket) return nullptr;
    uint32_t budget_ms = attempt.budget_ms;
    buffers.Terminate();
    {
      const ConnectCancel::Watch watch(attempt.cancel, *socket);
      *answer = RunProxyHandshake(kind, *socket, *attempt.entry, buffers.user.data(),
                                  buffers.password.data(), &budget_ms);
    }
    // On any other answer the socket is closed on return, so the next try never continues on a
    // connection the proxy refused.
    if (*answer == kProxyConnected) return socket;
    return nullptr;
  }

  void SaveIntoEntry() {
    buffers.Terminate();
    Endpoint& entry = *attempt.entry;
    if (kind == ProxyKind::kSocks) {
      entry.SetSocksUser(buffers.user.data());
      entry.SetSocksPassword(buffers.password.data());
    } else {
      entry.SetHttpProxyUser(buffers.user.data());
      entry.SetHttpProxyPassword(buffers.password.data());
    }
    // Tells NetConnect, which owns the entry list, to write this entry back after the attempt.
    attempt.entry_changed = true;
  }

  // Steps 5 and 6: ask until the user cancels, the proxy connects or fails otherwise.
  std::unique_ptr<TcpSocket> AskLoop(ProxyCredentialPrompt& prompt) {
    ProxyCredentialCache& cache = ProxyCredentialCache::Get();
    for (;;) {
      // A cancelled connect asks nobody.
      if (Cancelled()) return nullptr;
      // The buffers go in holding the pair tried last and come back with the user's answer, which
      // the cache, the entry and the next try then read.
      const int choice =
          prompt.Ask(kind_text, proxy_host.c_str(), proxy_port, buffers.user.data(),
                     buffers.user.size(), buffers.password.data(), buffers.password.size());
      buffers.Terminate();
      switch (choice) {
        // The slot marked as cancelled makes later exchanges with this proxy end in Run without a
        // question, until it is removed or stored again.
        case ProxyCredentialPrompt::kCancel:
          cache.Store(kind_text, proxy_host, proxy_port, buffers.user.data(),
                      buffers.password.data(), true);
          return nullptr;
        // The pair in the buffers is still tried below; it is only kept out of the cache.
        case ProxyCredentialPrompt::kForget:
          cache.Remove(kind_text, proxy_host, proxy_port);
          break;
        // Stored before the try, so a pair the proxy then refuses stays cached until a later
        // answer replaces or removes it.
        case ProxyCredentialPrompt::kUse:
          cache.Store(kind_text, proxy_host, proxy_port, buffers.user.data(),
                      buffers.password.data(), false);
          break;
        case ProxyCredentialPrompt::kUseAndSave:
          SaveIntoEntry();
          // A cached pair would take precedence over the entry's in Run, so it has to go for the
          // saved one to be used next time.
          cache.Remove(kind_text, proxy_host, proxy_port);
          break;
        default:
          return nullptr;
      }
      int answer = kProxyFailed;
      auto socket = Try(&answer);
      if (socket) return socket;
      // Only a refusal of the credentials is worth another question; new ones would not mend an
      // unreachable proxy or a failed handshake.
      if (answer != kProxyNeedsCredentials) return nullptr;
    }
  }

  std::unique_ptr<TcpSocket> Run() {
    ProxyCredentialCache& cache = ProxyCredentialCache::Get();
    const Endpoint& entry = *attempt.entry;
    const bool socks = kind == ProxyKind::kSocks;
    CredentialBuffers::Fill(buffers.user, socks ? entry.GetSocksUser() : entry.GetHttpProxyUser());
    CredentialBuffers::Fill(buffers.password,
                            socks ? entry.GetSocksPassword() : entry.GetHttpProxyPassword());
    bool cancelled = false;
    // A hit overwrites both buffers, while a miss leaves the entry's pair in them and `cancelled`
    // false.
    cache.Find(kind_text, proxy_host, proxy_port, buffers.user.data(), buffers.user.size(),
               buffers.password.data(), buffers.password.size(), &cancelled);
    if (cancelled) return nullptr;

    int answer = kProxyFailed;
    auto socket = Try(&answer);
    if (socket) return socket;
    if (answer != kProxyNeedsCredentials || Cancelled()) return nullptr;

    // Taken only after the first try, so an exchange whose pair works never waits for another
    // thread's question.
    std::lock_guard<std::mutex> credential_lock(cache.prompt_lock());
    const std::shared_ptr<ProxyCredentialPrompt> prompt = InstalledCredentialPrompt();
    if (prompt == nullptr) return nullptr;
    // Another thread may have asked meanwhile.
    CredentialBuffers cached;
    // Read into separate buffers so that the result can be compared with the pair just refused. A
    // cancel the user gave to another thread meanwhile ends this exchange too.
    if (cache.Find(kind_text, proxy_host, proxy_port, cached.user.data(), cached.user.size(),
                   cached.password.data(), cached.password.size(), &cancelled)) {
      if (cancelled) return nullptr;
      // An unchanged pair was refused a moment ago and is not sent again; the user is asked
      // instead.
      if (cached.user != buffers.user || cached.password != buffers.password) {
        buffers.user = cached.user;
        buffers.password = cached.password;
        socket = Try(&answer);
        if (socket) return socket;
      }
    }
    return AskLoop(*prompt);
  }
};

}  // namespace

// ProxyAttempt and Exchange both build their cache keys from this text. If the two differed, a
// successful connect would not remove the stale slot.
const char* ProxyKindText(ProxyKind kind) {
  return kind == ProxyKind::kSocks ? "Socks" : "HttpTnl";
}

void InstallCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt) {
  std::lock_guard lock(g_prompt_mutex);
  g_prompt = std::move(prompt);
}

std::shared_ptr<ProxyCredentialPrompt> InstalledCredentialPrompt() {
  std::lock_guard lock(g_prompt_mutex);
  return g_prompt;
}

int RunProxyHandshake(ProxyKind kind, TcpSocket& socket, const Endpoint& entry, const char* user,
                      const char* password, uint32_t* budget_ms) {
  // The destination the proxy is asked to reach; the proxy itself is already at the other end of
  // the socket.
  const char* host = entry.GetHost();
  if (host == nullptr) return kProxyFailed;
  if (kind == ProxyKind::kSocks) {
    return ConnectSocks5(socket, host, entry.GetPort(), user, password, budget_ms);
  }
  return ConnectHttpProxy(socket, host, entry.GetPort(), user, password, budget_ms);
}

std::unique_ptr<TcpSocket> RunCredentialExchange(ProxyKind kind, const char* proxy_host,
                                                 uint16_t proxy_port, ConnectAttempt& attempt) {
  Exchange exchange{
      kind, ProxyKindText(kind), proxy_host == nullptr ? "" : proxy_host, proxy_port, attempt, {}};
  return exchange.Run();
}

}  // namespace morvelta
