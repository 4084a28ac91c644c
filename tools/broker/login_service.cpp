#include "tools/broker/login_service.h"

#include <strings.h>
#include <time.h>

#include <chrono>

#include "engine/core/message/message_container.h"

namespace kxbroker {
namespace {

constexpr char kCheckMethod[] = "CheckUserLoginStatus";
constexpr char kAnswerMethod[] = "UserLoggedin";
constexpr int32_t kLoggedIn = 0;

void PutU16(std::array<uint8_t, 16>& out, size_t index, int value) {
  out[2 * index] = static_cast<uint8_t>(value & 0xFF);
  out[2 * index + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

std::array<uint8_t, 16> UtcTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<uint8_t, 16> out{};
  PutU16(out, 0, utc.tm_year + 1900);
  PutU16(out, 1, utc.tm_mon + 1);
  PutU16(out, 2, utc.tm_wday);
  PutU16(out, 3, utc.tm_mday);
  PutU16(out, 4, utc.tm_hour);
  PutU16(out, 5, utc.tm_min);
  PutU16(out, 6, utc.tm_sec);
  PutU16(out, 7, static_cast<int>(millis));
  return out;
}

void LoginService::OnEnvelope(const morvelta::TransportEnvelope& envelope,
                              ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* method = request.GetString("Method");
  if (method == nullptr || ::strcasecmp(method, kCheckMethod) != 0) return;

  const std::string client(envelope.GetSourceEndpoint());
  morvelta::MessageContainer answer;
  bool built = answer.AddString("Method", kAnswerMethod);
  const std::optional<std::string> name = control_.UserFor(client);
  const std::optional<BrokerUser> user = name ? users_.Find(*name) : std::nullopt;
  if (user) {
    const std::array<uint8_t, 16> time = UtcTimeNow();
    built = built && answer.AddInt("Result", kLoggedIn) &&
            answer.AddString("UserName", user->name.c_str()) &&
            answer.AddString("DisplayName", user->display.c_str()) &&
            answer.AddString("CallId", user->call_id.c_str()) &&
            answer.AddInt("Rights", user->rights) && answer.AddBool("AutoLogin", true) &&
            answer.AddBinary("time", time.data(), time.size());
  } else {
    built = built && answer.AddInt("Result", control_.result());
  }
  std::vector<uint8_t> body;
  std::vector<uint8_t> reply;
  if (!built || !answer.Serialize(body) ||
      !BuildServiceReply(envelope, context.broker_name(), body, reply)) {
    return;
  }
  if (user) control_.NoteLoggedIn(client, user->name);
  context.Send(std::move(reply));
}

}  // namespace kxbroker
