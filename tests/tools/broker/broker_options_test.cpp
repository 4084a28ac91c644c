// kxbroker's command line and config files: a bad option or config line ends the program with
// a message naming it and status 2; a good config file sets the run.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/child_process.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

constexpr int kUsageStatus = 2;

struct Ended {
  int status = -1;
  std::string output;
};

// Runs kxbroker with `args` to its end (it must end by itself within a few seconds).
Ended RunBroker(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {KXBROKER_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  kx::testing::ChildProcess process;
  const std::string log = dir + "/out.log";
  Ended ended;
  if (!process.Start(argv, log)) return ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  process.Stop();
  ended.status = process.exit_status();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  ended.output = text.str();
  return ended;
}

TEST(BrokerOptionsTest, ABadOptionOrConfigLineEndsItNamingTheCulprit) {
  kx::testing::TempDir dir("kx-broker-options");
  ASSERT_FALSE(dir.path().empty());
  const std::string config = dir.path() + "/broker.conf";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* config_text;  // written to broker.conf first when not null
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"unknown option", {"--colour", "red"}, nullptr, {"colour"}},
      {"port out of range", {"--port", "65536"}, nullptr, {"--port", "65536"}},
      {"answer with a word in it", {"--answer", "0,4,soon"}, nullptr, {"--answer", "0,4,soon"}},
      {"answer with five fields", {"--answer", "0,4,1,1,1"}, nullptr, {"--answer"}},
      {"version above 31", {"--answer", "0,32"}, nullptr, {"--answer"}},
      {"keepalives neither on nor off", {"--keepalives", "sometimes"}, nullptr, {"keepalives"}},
      {"an option without its value", {"--name"}, nullptr, {"--name"}},
      {"a stream reply of another kind", {"--stream-reply", "maybe"}, nullptr, {"stream-reply"}},
      {"track 0 in the stream tracks", {"--stream-tracks", "0,1"}, nullptr, {"stream-tracks"}},
      {"a track twice", {"--stream-tracks", "1,2,1"}, nullptr, {"stream-tracks"}},
      {"stream keep-alives neither forwarded nor dropped",
       {"--stream-keepalives", "keep"},
       nullptr,
       {"stream-keepalives"}},
      {"no stream connections", {"--stream-connections", "0"}, nullptr, {"stream-connections"}},
      {"a queue smaller than a frame",
       {"--stream-queue-bytes", "65507"},
       nullptr,
       {"stream-queue-bytes", "65508"}},
      {"no party time-out", {"--party-timeout", "0"}, nullptr, {"party-timeout"}},
      {"a party time-out above ten minutes",
       {"--party-timeout", "600001"},
       nullptr,
       {"party-timeout", "600000"}},
      {"an empty name", {"--name="}, nullptr, {"--name"}},
      {"a bandwidth reply of another kind", {"--bwt-reply", "later"}, nullptr, {"bwt-reply"}},
      {"a bandwidth result above 255", {"--bwt-reply", "256"}, nullptr, {"bwt-reply", "256"}},
      {"a negative busy count", {"--bwt-busy", "-1"}, nullptr, {"bwt-busy"}},
      {"no bandwidth connections", {"--bwt-connections", "0"}, nullptr, {"bwt-connections"}},
      {"a shortest duration above two minutes",
       {"--bwt-min-duration-ms", "120001"},
       nullptr,
       {"bwt-min-duration-ms", "120000"}},
      {"an unknown bandwidth option", {"--bwt-colour", "red"}, nullptr, {"bwt-colour"}},
      {"a word that is no option", {"port", "5"}, nullptr, {"port"}},
      {"unknown key in a config file",
       {"--config", config},
       "# a broker\nport 0\n\nwhisper quietly\n",
       {"broker.conf:4", "whisper"}},
      {"bad value in a config file",
       {"--port", "0", "--config", config},
       "answer 4\nanswer 0,99\n",
       {"broker.conf:2", "0,99"}},
      {"a config file that is not there",
       {"--config", dir.path() + "/none.conf"},
       nullptr,
       {"none.conf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config_text != nullptr) {
      std::ofstream(config, std::ios::trunc) << c.config_text;
    }
    const Ended ended = RunBroker(c.args, dir.path());
    EXPECT_EQ(ended.status, kUsageStatus) << ended.output;
    for (const std::string& word : c.named) {
      EXPECT_NE(ended.output.find(word), std::string::npos) << ended.output;
    }
  }
}

// The ports process `pid` listens on (its sockets in the LISTEN state, from /proc).
std::set<int> ListeningPorts(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fds.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      char target[256] = {};
      const std::string link = fds + "/" + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(dir);
  }
  std::set<int> ports;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state != "0A" || inodes.count(inode) == 0) continue;
    ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return ports;
}

TEST(BrokerOptionsTest, ARefusedStartFileFailsTheStartWithItsReason) {
  kx::testing::TempDir dir("kx-broker-start-files");
  ASSERT_FALSE(dir.path().empty());
  const std::string bad_users = dir.path() + "/users.json";
  std::ofstream(bad_users) << R"({"users": [{"name": "a", "rights": 1, "password_md5": "abc"}]})";
  const std::string bad_props = dir.path() + "/props.json";
  std::ofstream(bad_props) << R"({"help_url": 5})";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"a users file the directory refuses", {"--users", bad_users}, {"users", bad_users}},
      {"a users file that is not there",
       {"--users", dir.path() + "/none.json"},
       {"users", "none.json"}},
      {"properties that are not texts", {"--net-props", bad_props}, {"net-props", bad_props}},
      {"a properties file that is not there",
       {"--net-props", dir.path() + "/none.json"},
       {"net-props", "none.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = RunBroker(c.args, dir.path());
    EXPECT_EQ(ended.status, 1) << ended.output;
    for (const std::string& word : c.named) {
      EXPECT_NE(ended.output.find(word), std::string::npos) << ended.output;
    }
  }
  EXPECT_EQ(RunBroker({"--users="}, dir.path()).status, kUsageStatus) << "users needs a path";
}

TEST(BrokerOptionsTest, ControlPortOffOpensNoControlListener) {
  kx::testing::TempDir dir("kx-broker-no-control");
  ASSERT_FALSE(dir.path().empty());
  const std::string ready = dir.path() + "/ready";
  const std::string log = dir.path() + "/out.log";
  kx::testing::ChildProcess process;
  ASSERT_TRUE(process.Start(
      {KXBROKER_PROGRAM, "--port", "0", "--control-port", "off", "--ready-file", ready}, log));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while ((text = kx::testing::ReadFile(ready)).empty() && process.Running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int port = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "port %d\n", &port), 1) << text;
  EXPECT_EQ(text, "port " + std::to_string(port) + "\n") << "no control-port line";
  EXPECT_EQ(ListeningPorts(process.pid()), std::set<int>{port});
  EXPECT_NE(kx::testing::ReadFile(log).find("kxbroker port " + std::to_string(port) + "\n"),
            std::string::npos);
  EXPECT_EQ(kx::testing::ReadFile(log).find("control-port"), std::string::npos);

  // Its clients' port works as ever.
  LoopbackClient link;
  ASSERT_TRUE(link.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(link.Send(Hello(morvelta::kLinkSenderWrites, kClientName, "DEMO:1")));
  EXPECT_TRUE(link.Read(kReplyBytes, kWaitMs).has_value());
  process.Stop();
  EXPECT_EQ(process.exit_status(), 0) << kx::testing::LogText(log);

  // A later "control-port N" opens it again.
  kx::testing::ChildProcess again;
  ASSERT_TRUE(again.Start({KXBROKER_PROGRAM, "--control-port", "off", "--control-port", "0",
                           "--ready-file", ready + "2"},
                          log + "2"));
  while ((text = kx::testing::ReadFile(ready + "2")).empty() && again.Running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(text.find("control-port "), std::string::npos) << text;
  again.Stop();
}

class BrokerConfigTest : public BrokerTest {};

TEST_F(BrokerConfigTest, UsersAndPropertiesFilesAreLoadedAtTheStart) {
  kx::testing::TempDir dir("kx-broker-start-files");
  ASSERT_FALSE(dir.path().empty());
  const kx::testing::TestUser users[] = {{.name = "alice", .call_id = "alice@demo"}};
  const std::string users_file = kx::testing::WriteTestUsersFile(dir.path(), users);
  ASSERT_FALSE(users_file.empty());
  const std::string props = dir.path() + "/properties.json";
  std::ofstream(props) << R"({"registration_url": "https://r.example/"})";
  kx::testing::TestBrokerOptions options;
  options.keepalives = false;
  options.extra_args = {"--users", users_file, "--net-props", props};
  ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  EXPECT_TRUE(broker_->Do("login-arm * alice")) << "alice came with the users file";
  EXPECT_FALSE(broker_->Do("login-arm * bob"));

  Links client = OpenBoth(kClientName);
  morvelta::MessageContainer request;
  std::vector<uint8_t> body;
  ASSERT_TRUE(request.AddString("Method", "GetAppProps") && request.Serialize(body));
  morvelta::EnvelopeAddress address{kClientName, "NET_CONFIG", "", kBrokerName, "NET_CONFIG"};
  morvelta::TransportEnvelope envelope;
  ASSERT_TRUE(envelope.Build(true, 7, address, 20000, body));
  ASSERT_TRUE(client.write.Send(envelope.TakeBuffer()));
  const auto got = ReadOne(client);
  EXPECT_EQ(got->Text("Method"), "SetProps");
  EXPECT_EQ(got->Text("registration_url"), "https://r.example/");
}

TEST_F(BrokerConfigTest, AConfigFileSetsNameAnswersAndKeepAlives) {
  kx::testing::TempDir dir("kx-broker-config");
  ASSERT_FALSE(dir.path().empty());
  const std::string config = dir.path() + "/broker.conf";
  std::ofstream(config) << "# the answers in order\nanswer 4\nanswer 1,3,100,2\n"
                        << "keepalives off\n";
  kx::testing::TestBrokerOptions options;
  options.extra_args = {"--config", config};
  ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  EXPECT_EQ(broker_->Command("name"), std::vector<std::string>{"ok name=ABCD:1"});

  std::vector<uint8_t> reply;
  OpenLink(kClientName, 1, &reply);
  EXPECT_EQ(kx::testing::BrokerHex(reply),
            kx::testing::BrokerHex(VectorBytes("net", "transport_reply_retry")));
  for (int i = 0; i < 2; ++i) {
    OpenLink(kClientName, 1, &reply);
    ASSERT_EQ(reply.size(), kReplyBytes);
    EXPECT_EQ(reply[kReplyBytes - 5 + 1], 1) << "the last answer repeats";
    EXPECT_EQ(reply[kReplyBytes - 5 + 2], 100);
  }
  // "keepalives off" holds the keep-alive back on an idle link answered 100 ms x 2.
  Links links = OpenBoth("quiet:1");
  EXPECT_TRUE(links.read.Quiet(300));
}

}  // namespace
}  // namespace kxbroker::test
