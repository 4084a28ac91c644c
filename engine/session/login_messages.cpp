/*
 * Fills the bodies of the registration, login, logout and auto-login requests and judges the
 * broker's answers. Each builder clears the caller's container, then adds its keys in one &&
 * chain, so the first key that cannot be added stops the rest. After a false result the container
 * may hold part of a body and must not be sent.
 */
#include "engine/session/login_messages.h"

#include <sodium.h>

#include <cstring>
#include <string>

#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/util/bounded_text.h"
#include "engine/core/util/md5.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"

namespace morvelta {

bool BuildRegisterEndpoint(std::string_view login_name, std::string_view system_text,
                           MessageContainer& out) {
  out.Clear();
  const std::string registrar(login_name);
  const std::string system(
      system_text.substr(0, Utf8CutLength(system_text, kMaxSystemConfigurationBytes)));
  return out.AddString(kKeyMethod, kMethodRegisterEndpoint) &&
         out.AddString(kKeyRegistrar, registrar.c_str()) &&
         out.AddString(kKeySystemConfiguration, system.c_str());
}

bool BuildLoginUser(const char* name, const char* password, bool auto_login, MessageContainer& out,
                    PasswordForm form) {
  // Clearing comes before the null check, so a refused call leaves no older body in `out`.
  out.Clear();
  if (name == nullptr || password == nullptr) return false;
  if (form == PasswordForm::kClearText) {
    // strnlen stops at the limit, so a longer password is cut, not refused.
    return out.AddString(kKeyMethod, kMethodLoginUser) && out.AddString(kKeyName, name) &&
           out.AddBinary(kKeyPassword, password, ::strnlen(password, kMaxPasswordBytes)) &&
           (!auto_login || out.AddBool(kKeyAutoLogin, true));
  }
  char digest[kMd5HexBytes];
  if (Md5Hex(password, digest, sizeof digest) != 0) return false;
  // The result waits in a variable so that the digest is wiped whether or not every key went in. A
  // plain memset could be optimised away here, because nothing reads the buffer afterwards;
  // sodium_memzero is not.
  const bool built = out.AddString(kKeyMethod, kMethodLoginUser) && out.AddString(kKeyName, name) &&
                     out.AddBinary(kKeyPassword, digest, kMd5HexBytes - 1) &&
                     (!auto_login || out.AddBool(kKeyAutoLogin, true));
  sodium_memzero(digest, sizeof digest);
  return built;
}

bool BuildLogoutUser(std::string_view user_name, MessageContainer& out) {
  out.Clear();
  const std::string name(user_name);
  return out.AddString(kKeyMethod, kMethodLogoutUser) && out.AddString(kKeyUserName, name.c_str());
}

bool BuildSetAutoLogin(bool on, MessageContainer& out) {
  out.Clear();
  return out.AddString(kKeyMethod, kMethodSetAutoLogin) && out.AddBool(kKeyAutoLogin, on);
}

EndpointRegisteredAnswer ReadEndpointRegistered(const MessageContainer& body) {
  EndpointRegisteredAnswer answer;
  answer.has_result = body.GetInt(kKeyResult, answer.result);
  answer.name = body.GetString(kKeyName);
  answer.key = body.GetString(kKeyPassword);
  // Both pointers are tested before strlen and IsValidName use them. An answer that fails still
  // carries its result, name and key, with `usable` left false.
  if (answer.has_result && answer.result == 0 && answer.name != nullptr && answer.key != nullptr) {
    const std::size_t key_chars = std::strlen(answer.key);
    answer.usable = EndpointList::IsValidName(answer.name) && key_chars != 0 &&
                    key_chars <= kMaxEndpointKeyChars;
  }
  return answer;
}

uint32_t UserLoggedoutCode(const MessageContainer& body) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  // Result 1 returns before "Cause" is read: Result 1 with Cause 1 gives KXE_LOGIN_STATE, while
  // Result 0 with Cause 1 gives KXE_LOGGED_ELSEWHERE.
  if (result == 1) return KXE_LOGIN_STATE;
  if (result != 0) return KXE_BAD_RESULT;
  int32_t cause = 0;
  body.GetInt(kKeyCause, cause);
  if (cause == 0) return KXE_LOGIN_STATE;
  if (cause == 1) return KXE_LOGGED_ELSEWHERE;
  return KXE_BAD_RESULT;
}

}  // namespace morvelta
