/*
 * Turns the words of a chat-push command into a ChatPush, has BuildChatRequest seal it and hands
 * the bytes to the router. The checks on the words all come before the send, so a command refused
 * for its form has sent nothing.
 */
#include "tools/broker/chat_control.h"

#include <charconv>

#include "tools/broker/chat_service.h"
#include "tools/broker/control_text.h"

namespace kxbroker {

std::optional<std::vector<std::string>> ChatControl::Execute(
    const std::vector<std::string_view>& words) {
  if (words.empty() || words[0] != "chat-push") return std::nullopt;
  const size_t n = words.size();
  // The command word counts in n, so 5 to 7 words are 4 to 6 arguments: args[0] to args[3] exist
  // from here on, args[4] and args[5] may not.
  if (n < 5 || n > 7) return std::vector<std::string>{"error chat-push needs 4 to 6 words"};
  std::vector<std::string> args;
  for (size_t i = 1; i < n; ++i) {
    std::optional<std::string> word = UnescapeWord(words[i]);
    if (!word) return std::vector<std::string>{"error bad escape"};
    args.push_back(std::move(*word));
  }
  ChatPush push;
  push.destination = args[0];
  if (args[1] == "send") {
    push.method = "SendMessage";
  } else if (args[1] == "command") {
    push.method = "SendCommand";
  } else {
    return std::vector<std::string>{"error send or command"};
  }
  push.from = args[2];
  push.message = args[3];
  if (args.size() > 4) {
    int32_t type = 0;
    const std::string& text = args[4];
    // from_chars stops at the first character that does not fit, so "12x" gives 12 with `end`
    // before the text's end. The end test refuses that; a number beyond int32_t comes back as an
    // error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), type);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return std::vector<std::string>{"error bad type"};
    }
    push.type = type;
  }
  push.source = args.size() > 5 ? args[5] : router_.broker_name();
  const uint32_t id = next_id_++;
  std::vector<uint8_t> envelope;
  if (!BuildChatRequest(push, id, envelope)) return std::vector<std::string>{"error cannot build"};
  if (!router_.SendRaw(push.destination, std::move(envelope))) {
    return std::vector<std::string>{"error unknown client"};
  }
  return std::vector<std::string>{"ok id=" + std::to_string(id)};
}

}  // namespace kxbroker
