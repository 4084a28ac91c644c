/*
 * Turns one line of control text into an action on the running broker and a list of answer lines.
 * Execute splits the line into words and tries the built-in commands in order, with Envelope, Wait
 * and Stream handling the larger ones, then the bandwidth commands and at the end the registered
 * extensions. The actions work on the broker's own table, router, pairing, settings and report,
 * reached through parts_. Single answers start with "ok" or "error"; listings close with a line
 * "end", so an empty listing is that line alone.
 */
#include "tools/broker/control_commands.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_constants.h"
#include "engine/net/transport/transport_envelope.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/control_envelopes.h"
#include "tools/broker/control_text.h"

namespace kxbroker {
namespace {

using Lines = std::vector<std::string>;

// Longer waits are cut to this bound without an error.
constexpr uint32_t kMaxWaitMs = 120000;
constexpr auto kWaitStep = std::chrono::milliseconds(5);

Lines Ok(const std::string& detail = "") { return {detail.empty() ? "ok" : "ok " + detail}; }
Lines Error(const std::string& why) { return {"error " + why}; }

// Accepts plain decimal digits only: "-1", "+5", "12x" and "4294967296" all fail. "12x" fails with
// 12 already stored in `out`, so the result must be checked before the value is used.
bool ParseU32(std::string_view text, uint32_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Polls `done` until it holds, the time is up or the broker stops. The condition is tested first,
// so one that already holds succeeds even with 0 ms or during a stop.
bool WaitFor(uint32_t ms, const std::atomic<bool>& stopping, const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, kMaxWaitMs));
  while (!done()) {
    if (stopping.load() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kWaitStep);
  }
  return true;
}

// Edits a finished envelope in place. An unknown `how` gives false and leaves the bytes untouched.
bool Damage(std::string_view how, std::vector<uint8_t>& bytes) {
  if (how == "none") return true;
  if (how == "header-checksum") {
    // Flipping all eight bits changes the checksum whatever it was: 0x3C becomes 0xC3.
    bytes[morvelta::kEnvelopeHeaderChecksumOffset] ^= 0xFF;
  } else if (how == "body-checksum") {
    // Only the body checksum is wrong: the header checksum is made to cover the bad byte.
    bytes[morvelta::kEnvelopeBodyChecksumOffset] ^= 0xFF;
    uint8_t header_checksum = 0;
    morvelta::EnvelopeHeaderChecksum(bytes, header_checksum);
    bytes[morvelta::kEnvelopeHeaderChecksumOffset] = header_checksum;
  } else if (how == "bit7") {
    bytes[morvelta::kEnvelopeFlagsOffset] &= static_cast<uint8_t>(~morvelta::kEnvelopeMarkBit);
  } else if (how == "version") {
    bytes[morvelta::kEnvelopeFlagsOffset] &= static_cast<uint8_t>(~morvelta::kEnvelopeVersionMask);
  } else if (how == "header-len-21") {
    // The length is written low byte first: 0x15, then 0x00.
    bytes[morvelta::kEnvelopeHeaderLengthOffset] = 21;
    bytes[morvelta::kEnvelopeHeaderLengthOffset + 1] = 0;
  } else if (how == "id0") {
    for (size_t i = 0; i < 4; ++i) bytes[morvelta::kEnvelopeMessageIdOffset + i] = 0;
    // Only this edit is followed by a reseal; the flag and length edits leave the checksum bytes
    // as they were.
    morvelta::SealEnvelope(bytes);
  } else {
    return false;
  }
  return true;
}

}  // namespace

ControlCommands::ControlCommands(BrokerParts parts) : parts_(std::move(parts)) {}

// `quit` comes back true only for "shutdown" and "quit". A command that tests its word count does
// not match when the count is wrong: "ping x" falls through to the error at the end, unless a
// later handler claims it.
std::vector<std::string> ControlCommands::Execute(std::string_view line, bool& quit) {
  quit = false;
  const Words words = SplitWords(line);
  if (words.empty()) return Error("empty command");
  const std::string_view command = words[0];
  const size_t n = words.size();
  std::optional<std::string> name;
  // Unescaped once for the commands whose first argument is a name. A bad escape leaves it empty,
  // and the branches that test it then do not match.
  if (n >= 2) name = UnescapeWord(words[1]);

  if (command == "ping" && n == 1) return Ok();
  if (command == "name" && n == 1) return Ok("name=" + EscapeWord(parts_.name));
  if ((command == "silent" || command == "resume") && n == 1) {
    parts_.settings.silent = command == "silent";
    // The setting is stored before the wake, so a woken waiter finds the new value.
    parts_.table.WakeAll();
    return Ok();
  }
  if (command == "keepalives" && n == 2 && (words[1] == "on" || words[1] == "off")) {
    parts_.settings.keepalives = words[1] == "on";
    parts_.table.WakeAll();
    return Ok();
  }
  // The whole script is parsed before it replaces the current one, so a bad word changes nothing.
  // Without words the script becomes empty.
  if (command == "answers") {
    std::vector<HelloAnswer> script;
    for (size_t i = 1; i < n; ++i) {
      HelloAnswer answer;
      if (!HelloAnswer::Parse(words[i], answer)) {
        return Error("bad answer " + std::string(words[i]));
      }
      script.push_back(answer);
    }
    parts_.answers.Replace(std::move(script));
    return Ok();
  }
  if (command == "hold" && n == 3 && name && (words[2] == "on" || words[2] == "off")) {
    return parts_.table.SetHold(*name, words[2] == "on") ? Ok() : Error("unknown client");
  }
  if (command == "clients" && n == 1) {
    Lines lines;
    for (const ClientSummary& c : parts_.table.Clients()) {
      lines.push_back("client name=" + EscapeWord(c.name) + " write=" + (c.write_link ? "1" : "0") +
                      " read=" + (c.read_link ? "1" : "0") + " queued=" + std::to_string(c.queued) +
                      " held=" + (c.held ? "1" : "0"));
    }
    lines.push_back("end");
    return lines;
  }
  if (command == "report" && n == 1) {
    Lines lines = parts_.report.Lines();
    lines.push_back("end");
    return lines;
  }
  if (command == "reset" && n == 1) {
    parts_.report.Clear();
    return Ok();
  }
  // "push" hands the bytes to the router, while "poke" writes them straight to the connection of
  // the client's write link, and the command waits for that write up to its timeout.
  if ((command == "poke" || command == "push") && n == 3 && name) {
    const auto bytes = FromHex(words[2]);
    if (!bytes || bytes->empty()) return Error("bad hex");
    if (command == "push") {
      return parts_.router.SendRaw(*name, std::move(*bytes)) ? Ok() : Error("unknown client");
    }
    const auto link = parts_.table.Find(*name, LinkRole::kClientWrites);
    if (!link) return Error("no write link");
    return link->connection().WriteAll(*bytes, DeadlineIn(kWriteTimeoutMs)) ? Ok()
                                                                            : Error("write failed");
  }
  // The test of `name` matters here: Envelope unescapes the same word again and dereferences the
  // result unchecked.
  if (command == "envelope" && n >= 2 && name) return Envelope(words);
  if (command == "log-request" && n == 2 && name) {
    std::vector<uint8_t> bytes;
    if (!BuildLogRequest(parts_.name, *name, bytes)) return Error("cannot build");
    return parts_.router.SendRaw(*name, std::move(bytes)) ? Ok() : Error("unknown client");
  }
  if (command == "close" && (n == 2 || n == 3) && name) {
    const std::string_view which = n == 3 ? words[2] : "both";
    if (which != "write" && which != "read" && which != "both") return Error("bad link");
    // Each flag excludes the other link's name: "write" gives true and false, "read" false and
    // true, "both" true and true.
    return parts_.table.Close(*name, which != "read", which != "write") ? Ok()
                                                                        : Error("unknown client");
  }
  if (command == "wait") return Wait(words);
  // An empty optional means that the command was not recognised there, and the next handler is
  // tried.
  if (auto answer = Stream(words)) return *answer;
  if (auto answer = parts_.bandwidth.Execute(words)) return *answer;
  if (command == "shutdown" && n == 1) {
    if (parts_.request_shutdown) parts_.request_shutdown();
    quit = true;
    return Ok();
  }
  if (command == "quit" && n == 1) {
    quit = true;
    return Ok();
  }
  // Extensions come last, so they cannot replace a command answered above; the first one that
  // returns lines wins.
  for (const Extension& extension : extensions_) {
    if (std::optional<Lines> lines = extension(words)) return *lines;
  }
  return Error("unknown command or arguments: " + std::string(command));
}

// Builds one envelope from key=value words and sends it to the client named in words[1]. By
// default it is a request from this broker to that client; a repeated key takes its last value.
// Routing uses the client and not "dst": "envelope c1 kind=reply id=7 dst=c2" sends c1 a reply
// that is addressed to c2.
std::vector<std::string> ControlCommands::Envelope(const Words& words) {
  const std::string client = *UnescapeWord(words[1]);
  bool request = true;
  bool returned = false;
  uint32_t id = 0;
  bool id_given = false;
  uint32_t ttl = kReplyTimeToLiveMs;
  std::string src = parts_.name;
  std::string src_service;
  std::string tag;
  std::string dst = client;
  std::string dst_service;
  std::vector<uint8_t> body;
  std::string damage = "none";
  for (size_t i = 2; i < words.size(); ++i) {
    // The first "=" splits the word, so "tag=a=b" gives the tag "a=b".
    const size_t equals = words[i].find('=');
    if (equals == std::string_view::npos) return Error("bad word " + std::string(words[i]));
    const std::string_view key = words[i].substr(0, equals);
    const std::string_view raw = words[i].substr(equals + 1);
    const std::optional<std::string> value = UnescapeWord(raw);
    if (!value) return Error("bad escape in " + std::string(key));
    bool ok = true;
    if (key == "kind") {
      ok = *value == "request" || *value == "reply";
      request = *value == "request";
    } else if (key == "returned") {
      ok = *value == "0" || *value == "1";
      returned = *value == "1";
    } else if (key == "id") {
      ok = ParseU32(*value, id);
      // Kept apart from the value, so that an explicit id=0 is not replaced by a generated number.
      id_given = true;
    } else if (key == "ttl") {
      ok = ParseU32(*value, ttl);
    } else if (key == "src") {
      src = *value;
    } else if (key == "src-service") {
      src_service = *value;
    } else if (key == "tag") {
      tag = *value;
    } else if (key == "dst") {
      dst = *value;
    } else if (key == "dst-service") {
      dst_service = *value;
    } else if (key == "body") {
      // Hex is read from the raw word, not from its unescaped form.
      const auto bytes = FromHex(raw);
      ok = bytes.has_value();
      if (ok) body = *bytes;
    } else if (key == "damage") {
      damage = *value;
    } else {
      ok = false;
    }
    if (!ok) return Error("bad " + std::string(key));
  }
  if (!id_given) id = next_id_.fetch_add(1);
  // Without body bytes a small container goes out, holding only "Method" = "Push".
  if (body.empty()) {
    morvelta::MessageContainer container;
    if (!container.AddString("Method", "Push") || !container.Serialize(body)) {
      return Error("cannot build the body");
    }
  }
  morvelta::EnvelopeAddress address;
  address.source_endpoint = src;
  address.source_service = src_service;
  address.tag = tag;
  address.destination_endpoint = dst;
  address.destination_service = dst_service;
  morvelta::TransportEnvelope envelope;
  if (!envelope.Build(request, id, address, ttl, body)) return Error("cannot build");
  std::vector<uint8_t> bytes = envelope.TakeBuffer();
  // The returned mark is set before the damage, so that the damage is the last change to the
  // bytes.
  if (returned) morvelta::SetEnvelopeReturned(bytes);
  if (!Damage(damage, bytes)) return Error("bad damage");
  if (!parts_.router.SendRaw(client, std::move(bytes))) return Error("unknown client");
  // The id is reported because it may have been generated here.
  return Ok("id=" + std::to_string(id));
}

// `words` must hold at least the command, which Execute has checked. Pause, resume and drop take
// any number of filter words; the other commands need their exact count and otherwise give an
// empty optional.
std::optional<std::vector<std::string>> ControlCommands::Stream(const Words& words) {
  const std::string_view command = words[0];
  const size_t n = words.size();
  const std::span<const std::string_view> rest = std::span(words).subspan(1);
  if (command == "stream-reply" && n == 2) {
    const auto mode = ParseStreamReplyMode(words[1]);
    if (!mode) return Error("bad stream-reply");
    parts_.stream_answers.SetMode(*mode);
    return Ok();
  }
  if (command == "stream-tracks" && n == 2) {
    const auto tracks = ParseTrackList(words[1]);
    if (!tracks) return Error("bad tracks");
    parts_.stream_answers.SetTracks(*tracks);
    return Ok();
  }
  if (command == "stream-keepalives" && n == 2 && (words[1] == "forward" || words[1] == "drop")) {
    parts_.settings.stream_keepalives_forwarded = words[1] == "forward";
    return Ok();
  }
  if (command == "stream-drop-video" && n == 2) {
    uint32_t every = 0;
    if (!ParseU32(words[1], every)) return Error("bad count");
    parts_.settings.video_drop_every = every;
    return Ok();
  }
  if (command == "stream-name" && n == 3) {
    const auto conference = UnescapeWord(words[1]);
    const auto name = UnescapeWord(words[2]);
    if (!conference || !name) return Error("bad escape");
    return parts_.pairing.AddGroupStream(*conference, *name) ? Ok() : Error("too many");
  }
  if (command == "stream-pause" || command == "stream-resume" || command == "stream-drop") {
    const auto filter = StreamFilter::Parse(rest);
    if (!filter) return Error("bad filter");
    if (command == "stream-pause") {
      return parts_.pairing.Pause(*filter) ? Ok() : Error("too many");
    }
    if (command == "stream-resume") {
      // Without filter words a null pointer is passed instead of an empty filter, so Resume can
      // tell the two apart.
      parts_.pairing.Resume(rest.empty() ? nullptr : &*filter);
      return Ok();
    }
    return Ok("count=" + std::to_string(parts_.pairing.Drop(*filter)));
  }
  if (command == "stream-events" && n == 1) {
    Lines lines;
    for (const StreamEventRecord& e : parts_.report.StreamEvents()) {
      lines.push_back("stream-event link=" + std::to_string(e.link) +
                      " own=" + EscapeWord(e.own_user) + " what=" + e.what);
    }
    lines.push_back("end");
    return lines;
  }
  if (command == "streams" && n == 1) {
    Lines lines;
    // Names are escaped as in commands, while kinds, flags and counts are plain numbers.
    for (const StreamSummary& s : parts_.pairing.Streams()) {
      lines.push_back(
          "stream id=" + std::to_string(s.id) + " kind=" + std::to_string(s.hello.kind) +
          " conference=" + EscapeWord(s.hello.conference) + " own=" + EscapeWord(s.hello.own_user) +
          " other=" + EscapeWord(s.hello.other_user) +
          " endpoint=" + EscapeWord(s.hello.own_endpoint) + " group=" + (s.group ? "1" : "0") +
          " paused=" + (s.paused ? "1" : "0") + " frames=" + std::to_string(s.counts.frames) +
          " bytes=" + std::to_string(s.counts.bytes) +
          " keepalives=" + std::to_string(s.counts.keepalives) +
          " queued=" + std::to_string(s.counts.queued_frames) + " queued-bytes=" +
          std::to_string(s.counts.queued_bytes) + " peers=" + std::to_string(s.peers));
    }
    lines.push_back("end");
    return lines;
  }
  return std::nullopt;
}

// The time in milliseconds is the last word. "wait counter x 3 500" has five words: the name is x,
// the count 3, and the answer is "ok" once counter x reaches 3 within 500 ms. "links", "gone" and
// "hellos" take four words.
std::vector<std::string> ControlCommands::Wait(const Words& words) {
  const size_t n = words.size();
  if (n < 3) return Error("bad wait");
  const std::string_view what = words[1];
  uint32_t ms = 0;
  if (!ParseU32(words[n - 1], ms)) return Error("bad time");
  const std::optional<std::string> name = UnescapeWord(words[2]);
  uint32_t count = 0;
  // The conditions capture locals by reference, which holds because WaitFor ends before this
  // method returns.
  std::function<bool()> done;
  if (what == "links" && n == 4 && name) {
    done = [&] {
      // Both links must be present in the same poll.
      return parts_.table.Find(*name, LinkRole::kClientWrites) &&
             parts_.table.Find(*name, LinkRole::kClientReads);
    };
  } else if (what == "gone" && n == 4 && name) {
    // Met at once for a name the table does not hold.
    done = [&] { return !parts_.table.Knows(*name); };
  } else if (what == "hellos" && n == 4 && ParseU32(words[2], count)) {
    // At least, not exactly: a count that runs past the target between two polls still ends the
    // wait.
    done = [&] { return parts_.report.Hellos() >= count; };
  } else if (n == 5 && name && ParseU32(words[3], count)) {
    if (what == "keepalives") {
      done = [&] { return parts_.report.KeepAlivesIn(*name) >= count; };
    } else if (what == "keepalives-out") {
      done = [&] { return parts_.report.KeepAlivesOut(*name) >= count; };
    } else if (what == "service") {
      done = [&] { return parts_.report.ServiceEnvelopes(*name) >= count; };
    } else if (what == "counter") {
      done = [&] { return parts_.report.Counter(*name) >= count; };
    }
  }
  // An unknown word or an unreadable count leaves `done` empty. It must be caught here, since
  // calling an empty std::function throws.
  if (!done) return Error("bad wait");
  // A stopping broker ends the wait with the same "timeout" answer as a deadline that has passed.
  return WaitFor(ms, parts_.stopping, done) ? Ok() : Error("timeout");
}

}  // namespace kxbroker
