/*
 * Carries out the control connection's "net-push" command by sending a configuration message to
 * one client. Execute unescapes the words, reads client, optional source and kind in that order,
 * and fills a message body; update and redirect use the body builders, which turn address lists
 * into blobs through BuildWaysBlob. BuildPush then wraps the body in an envelope for the router. A
 * failure at any of these steps ends in one error line.
 */
#include "tools/broker/net_config_control.h"

#include <charconv>
#include <map>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "engine/core/message/message_container.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/control_text.h"
#include "tools/broker/net_config_service.h"

namespace kxbroker {
namespace {

constexpr char kFromPrefix[] = "from=";
constexpr char kDamagedWays[] = "damaged";
constexpr char kWayProtocol[] = "TCP";

std::vector<std::string> Error(const std::string& why) { return {"error " + why}; }

// Accepts only a whole decimal number from 1 to 65535: "80a" leaves text over and is refused, as
// are "" and "0". Parsing into 32 bits lets 70000 be read and then refused by the range test.
std::optional<uint16_t> ParsePort(std::string_view text) {
  uint32_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

bool BuildPush(const std::string& source, const std::string& source_service,
               const std::string& destination, const morvelta::MessageContainer& body,
               uint32_t message_id, std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  if (!body.Serialize(bytes)) return false;
  morvelta::EnvelopeAddress address;
  address.source_endpoint = source;
  address.source_service = source_service;
  address.destination_endpoint = destination;
  address.destination_service = kNetConfigServiceName;
  morvelta::TransportEnvelope request;
  if (!request.Build(true, message_id, address, kReplyTimeToLiveMs, bytes)) return false;
  out = request.TakeBuffer();
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildWaysBlob(std::string_view ways) {
  const bool damaged = ways == kDamagedWays;
  // A well-formed way takes the word's place, so the list is built in full and only the flipped
  // bit below spoils it.
  if (damaged) ways = "127.0.0.1:9";
  std::vector<std::vector<uint8_t>> records;
  // One way per turn: "a:80,b:81" gives two records, and an empty text none. A trailing comma
  // leaves an empty last way, which has no colon and fails the whole list.
  for (bool more = !ways.empty(); more;) {
    const std::size_t comma = ways.find(',');
    const std::string_view way = ways.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) ways.remove_prefix(comma + 1);
    // The last colon splits host from port, so "a:b:80" gives host "a:b" and port 80.
    const std::size_t colon = way.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::optional<uint16_t> port = ParsePort(way.substr(colon + 1));
    if (!port) return std::nullopt;
    morvelta::EndpointRecord record;
    record.valid = true;
    record.host = std::string(way.substr(0, colon));
    record.port = *port;
    record.protocol = kWayProtocol;
    std::vector<uint8_t> blob;
    if (!morvelta::endpoint::SerializeEndpointBlob(record, &blob)) return std::nullopt;
    records.push_back(std::move(blob));
  }
  std::vector<uint8_t> list;
  if (!morvelta::endpoint::BuildEndpointListBlob(records, &list)) return std::nullopt;
  if (damaged) list[0] ^= 0x01;  // the checksum no longer matches
  return list;
}

bool BuildUpdateConfigurationBody(const std::vector<std::pair<std::string, std::string>>& lists,
                                  morvelta::MessageContainer& out) {
  out.Clear();
  if (!out.AddString("Method", "UpdateConfiguration")) return false;
  // Name and EpConfig repeat under the same keys, so a list is tied to its id only by order:
  // Method, Name, EpConfig, Name, EpConfig for two lists. On false `out` may be partly filled and
  // must not be sent.
  for (const auto& [id, ways] : lists) {
    const std::optional<std::vector<uint8_t>> blob = BuildWaysBlob(ways);
    if (!blob || !out.AddString("Name", id.c_str()) ||
        !out.AddBinary("EpConfig", blob->data(), blob->size())) {
      return false;
    }
  }
  return true;
}

bool BuildRedirectToBody(const std::string& id, std::string_view ways,
                         morvelta::MessageContainer& out) {
  out.Clear();
  const std::optional<std::vector<uint8_t>> blob = BuildWaysBlob(ways);
  return blob && out.AddString("Method", "RedirectTo") && out.AddString("Name", id.c_str()) &&
         out.AddBinary("EpConfig", blob->data(), blob->size());
}

std::optional<std::vector<std::string>> NetConfigControl::Execute(
    const std::vector<std::string_view>& words) {
  // nullopt tells the caller that the command is not this one; a bad net-push gets an error line
  // instead.
  if (words.empty() || words[0] != "net-push") return std::nullopt;
  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::optional<std::string> word = UnescapeWord(words[i]);
    if (!word) return Error("bad escape");
    args.push_back(std::move(*word));
  }
  if (args.size() < 2) return Error("net-push needs a client and a push");
  const std::string destination = args[0];
  std::size_t at = 1;
  std::string source = router_.broker_name();
  if (args[at].rfind(kFromPrefix, 0) == 0) {
    // sizeof counts the closing zero byte, so 6 - 1 skips the five characters of "from=".
    source = args[at].substr(sizeof(kFromPrefix) - 1);
    ++at;
  }
  // Checked again because a client and a source alone pass the size test above: `at` is then 2,
  // past the last word.
  if (at >= args.size()) return Error("net-push needs a push");
  const std::string kind = args[at++];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());

  morvelta::MessageContainer body;
  std::string source_service = kNetConfigServiceName;
  if (kind == "setprops") {
    if (rest.size() != 1) return Error("setprops needs a file");
    std::map<std::string, std::string> properties;
    std::string why;
    if (!LoadStringProperties(rest[0], properties, why)) return Error(why);
    bool built = body.AddString("Method", "SetProps");
    for (const auto& [key, value] : properties) {
      built = built && body.AddString(key.c_str(), value.c_str());
    }
    if (!built) return Error("cannot build");
  } else if (kind == "update") {
    // A service and whole pairs make an odd count: 3 words are one list, 5 are two, and 4 leave an
    // id without ways.
    if (rest.size() < 3 || rest.size() % 2 != 1) {
      return Error("update needs a service and ID WAYS pairs");
    }
    source_service = rest[0];
    std::vector<std::pair<std::string, std::string>> lists;
    for (std::size_t i = 1; i + 1 < rest.size(); i += 2) lists.emplace_back(rest[i], rest[i + 1]);
    if (!BuildUpdateConfigurationBody(lists, body)) return Error("bad ways");
  } else if (kind == "redirect") {
    if (rest.size() != 2) return Error("redirect needs ID WAYS");
    if (!BuildRedirectToBody(rest[0], rest[1], body)) return Error("bad ways");
  } else {
    return Error("setprops, update or redirect");
  }
  // The id is spent even when building or sending fails, so the ids reported can have gaps.
  const uint32_t id = next_id_++;
  std::vector<uint8_t> envelope;
  if (!BuildPush(source, source_service, destination, body, id, envelope)) {
    return Error("cannot build");
  }
  if (!router_.SendRaw(destination, std::move(envelope))) return Error("unknown client");
  return std::vector<std::string>{"ok id=" + std::to_string(id)};
}

}  // namespace kxbroker
