// kxbroker's command line and config files: a bad option or config line ends the program with
// a message naming it and status 2; a good config file sets the run.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

class BrokerConfigTest : public BrokerTest {};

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
