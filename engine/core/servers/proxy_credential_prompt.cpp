#include "engine/core/servers/proxy_credential_prompt.h"

namespace morvelta {

ProxyCredentialPrompt::ProxyCredentialPrompt(ProxyDialog& dialog) : dialog_(dialog) {}

ProxyCredentialPrompt::~ProxyCredentialPrompt() { Stop(); }

int ProxyCredentialPrompt::Ask(const char* /*kind*/, const char* /*proxy_host*/,
                               uint16_t /*proxy_port*/, char* user, size_t user_size,
                               char* password, size_t password_size) {
  // Read before the stop flag: a Stop after the check then moves the generation on, and
  // the dialog refuses the question.
  const uint64_t generation = dialog_.cancel_generation();
  if (stopped_.load()) return kCancel;
  return dialog_.Ask(generation, user, user_size, password, password_size);
}

void ProxyCredentialPrompt::Stop() {
  stopped_.store(true);
  dialog_.CancelPending();
}

}  // namespace morvelta
