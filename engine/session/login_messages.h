#pragma once

// Bodies of the registration and login requests the session sends, and what it reads from
// the broker's answers to them. Plain functions; any thread.

#include <cstdint>
#include <string_view>

#include "engine/core/message/message_container.h"

namespace morvelta {

// "RegisterEndpoint": "Registrar" = the login name, "SystemConfiguration" = the system text
// cut to kMaxSystemConfigurationBytes on a character boundary. False when a key cannot be
// added.
bool BuildRegisterEndpoint(std::string_view login_name, std::string_view system_text,
                           MessageContainer& out);

// How "LoginUser" carries the password: the digest, or as given for a server that asks for
// it in clear.
enum class PasswordForm { kDigest, kClearText };

// "LoginUser": "Name", "Password" as binary without a NUL: the 32 upper-case hex digits of
// the password's MD5, or in the clear-text form the password's bytes (kMaxPasswordBytes at
// most, as the digest covers); "AutoLogin" true only when `auto_login` is set. No copy of the
// digest is left behind. False for a null name or password, or when a key cannot be added.
bool BuildLoginUser(const char* name, const char* password, bool auto_login, MessageContainer& out,
                    PasswordForm form = PasswordForm::kDigest);

// "LogoutUser": "UserName" = the own user name.
bool BuildLogoutUser(std::string_view user_name, MessageContainer& out);

// "SetAutoLogin": "AutoLogin" as a bool.
bool BuildSetAutoLogin(bool on, MessageContainer& out);

// "EndpointRegistered" as the handler reads it. `name` and `key` point into the body (the
// key is a secret: copy it only into its protected store) and are null when absent.
struct EndpointRegisteredAnswer {
  bool has_result = false;
  int32_t result = 0;
  const char* name = nullptr;
  const char* key = nullptr;
  // Result 0 with a name that can name an endpoint list and a key of 1..kMaxEndpointKeyChars
  // characters: the only answer that is stored and followed by a login.
  bool usable = false;
};
EndpointRegisteredAnswer ReadEndpointRegistered(const MessageContainer& body);

// The event code of a "UserLoggedout": no "Result" KXE_BAD_REPLY; Result 1 KXE_LOGIN_STATE;
// Result 0 by "Cause" (absent counts as 0): 0 KXE_LOGIN_STATE, 1 KXE_LOGGED_ELSEWHERE, other
// KXE_BAD_RESULT; any other Result KXE_BAD_RESULT.
uint32_t UserLoggedoutCode(const MessageContainer& body);

}  // namespace morvelta
