/*
 * Brings up a broker and client processes and talks to them in lines: a command goes out, and
 * replies and posts come back as JSON read through a cursor. StartLoggedIn chains the steps, each
 * waiting for its reply or status word before the next. That works because Run puts the cursor
 * back where it was before the command, so a following WaitWord can still find a post that
 * overtook the reply.
 */
#include "bench/bench_kxclient.h"

#include <vector>

#include "morvelta/morvelta.h"
#include "tests/support/proxies/free_port.h"

namespace kx::bench {
namespace {

// Status words are compared whole, so the online report and the logged-in report never match each
// other.
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;

// The name a reply is matched by: "KXLoginToServer alice password 0" gives "KXLoginToServer", and
// a line without a space is its own name.
std::string CommandOf(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

std::unique_ptr<testing::TestBroker> StartBenchBroker(const std::string& name,
                                                      const std::string& dir,
                                                      std::span<const testing::TestUser> users,
                                                      std::string* error) {
  testing::TestBrokerOptions options;
  options.name = name;
  std::unique_ptr<testing::TestBroker> broker = testing::TestBroker::Start(options, error);
  if (!broker) return nullptr;
  *error = testing::LoadTestUsers(*broker, dir, users);
  if (!error->empty()) {
    broker->Stop();
    return nullptr;
  }
  return broker;
}

std::unique_ptr<KxclientProcess> StartLoggedIn(const std::string& program, const std::string& dir,
                                               const testing::TestBroker& broker,
                                               const std::string& broker_name,
                                               const std::string& user, std::string* error,
                                               const KxclientSetUp& set_up) {
  auto p =
      std::make_unique<KxclientProcess>(program, dir + "/" + user, testing::PickFreeLoopbackPort());
  for (const auto& [name, value] : set_up.environment) p->SetEnvironment(name, value);
  if (!p->Start(error)) return nullptr;
  const std::string server =
      "KXSetServer " + broker_name + " 127.0.0.1 " + std::to_string(broker.port());
  // Copies the log into the error while the process object still exists; `p` is destroyed when the
  // caller returns this null.
  const auto give_up = [&](const std::string& what) -> std::unique_ptr<KxclientProcess> {
    *error = user + " " + what + "\n" + p->Log();
    return nullptr;
  };
  if (!Run(*p, "KXInitialize @host -")) return give_up("was not set up");
  // These lines run before the server is set, and a missing result counts as a failure just like a
  // different one.
  for (const auto& [line, result] : set_up.before_server) {
    const std::optional<Json> reply = Run(*p, line);
    if (!reply || !reply->contains("result") || (*reply)["result"] != result) {
      return give_up("answered " + line + " with " + (reply ? reply->dump() : "nothing"));
    }
  }
  if (!Run(*p, server)) return give_up("was not set up");
  if (!Run(*p, "KXSetCurrentServer " + broker_name) || !WaitWord(*p, kOnline)) {
    return give_up("did not connect");
  }
  if (!Run(*p, "KXLoginToServer " + user + " password 0") || !WaitWord(*p, kLoggedIn)) {
    return give_up("did not log in");
  }
  return p;
}

// `contains` comes first because a const Json must not be indexed with a key it lacks.
bool IsWordPost(const Json& line) { return line.contains("post") && line["post"] == WM_KX_EVENT; }

uint32_t CodeOf(const Json& line) { return testing::WordOf(line) & 0xFFFF; }

bool IsMediaReport(const Json& line) {
  return line.contains("post") && line["post"] == WM_KX_MEDIA &&
         (line["kind"] == KXM_MEDIA_CONNECTED || line["kind"] == KXM_MEDIA_FAILED);
}

bool IsMediaConnected(const std::optional<Json>& report) {
  return report && (*report)["kind"] == KXM_MEDIA_CONNECTED;
}

bool WaitWord(KxclientProcess& p, uint32_t word, int ms) {
  return p
      .WaitFor(
          [word](const Json& line) { return IsWordPost(line) && testing::WordOf(line) == word; },
          ms)
      .has_value();
}

std::optional<Json> Run(KxclientProcess& p, const std::string& line, int ms) {
  const size_t before = p.cursor();
  if (!p.Send(line)) return std::nullopt;
  std::optional<Json> reply = p.WaitForReply(CommandOf(line), ms);
  p.Rewind(before);
  return reply;
}

std::optional<Json> SendAndWait(KxclientProcess& p, const std::string& line,
                                const std::function<bool(const Json&)>& match, int ms) {
  if (!p.Send(line)) return std::nullopt;
  return p.WaitFor(match, ms);
}

void SkipToEnd(KxclientProcess& p) {
  // The count is taken once, so a line that arrives during the loop stays for later waits.
  for (size_t left = p.LinesAfterCursor().size(); left > 0; --left) {
    p.WaitFor([](const Json&) { return true; }, 0);
  }
}

std::string TailOf(const KxclientProcess& p, size_t count) {
  const std::vector<Json> lines = p.Lines();
  std::string out;
  // The comparison keeps the unsigned subtraction from wrapping: with a count of 30, 50 lines
  // start at 20 and 12 lines at 0.
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    out += lines[i].dump() + "\n";
  }
  return out;
}

}  // namespace kx::bench
