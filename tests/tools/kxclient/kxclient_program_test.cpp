// The real kxclient program against the engine library, each run with a private store: the
// exports answer in JSON lines, and malformed lines give error lines rather than a crash.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

using Json = nlohmann::ordered_json;

// Gives each test its own temporary directory for the registry databases, the configuration and
// the machine id, so that tests can run side by side and never touch the user's own settings.
// RunCommands feeds one script to the program and returns its output line by line, in the order
// printed.
class KxclientProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
    // string, not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "kxclient-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up cannot fail a test that
    // passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  struct Run {
    int exit_code = -1;
    std::vector<Json> lines;
  };

  // kxclient with `commands` on its standard input; every output line must be one JSON object.
  Run RunCommands(const std::string& commands) {
    const std::string input = dir_ + "/commands";
    // The stream is a temporary and closes at the end of this statement, so the commands are on
    // disk before the shell opens the file.
    std::ofstream(input, std::ios::binary) << commands;
    // An inherited MORVELTA_KEY_FILE is removed so that the caller's environment cannot change the
    // outcome. Standard error is dropped, leaving only the JSON lines in the captured output.
    const std::string command =
        "env -u MORVELTA_KEY_FILE MORVELTA_HKCU_DB='" + dir_ + "/hkcu.sqlite' MORVELTA_HKLM_DB='" +
        dir_ + "/hklm.sqlite' XDG_CONFIG_HOME='" + dir_ + "/config' MORVELTA_MACHINE_ID_FILE='" +
        dir_ + "/machine-id' '" KXCLIENT_PROGRAM "' < '" + input + "' 2>/dev/null";
    const kx::testing::CommandResult result = kx::testing::RunShell(command);
    Run run;
    run.exit_code = result.exit_code;
    std::istringstream out(result.output);
    for (std::string line; std::getline(out, line);) {
      // With exceptions off, a line that is not JSON yields a discarded value. The check below
      // then fails and shows the line, and the remaining lines are still read.
      const Json json = Json::parse(line, nullptr, false);
      EXPECT_TRUE(json.is_object()) << line;
      run.lines.push_back(json);
    }
    return run;
  }

  std::string dir_;
};

TEST_F(KxclientProgramTest, RunsExportsAndPrintsTheirResults) {
  const Run run = RunCommands(
      "KXInterfaceGetVersion kxclient-test 1.0\n"
      "# a comment, then a blank line\n"
      "\n"
      "KXInitialize @host -\n"
      "KXProcess 4 Locale \"de_DE\"\n"
      "KXProcess 3 Locale \"\"\n"
      "KXProcess 1 NoSuchCommand\n"
      "KXProcess 0 NoSuchNode\\Value [0, \"bob-callid\", \"@host\", true]\n"
      "KXSetServer TEST:1 127.0.0.1 5050\n"
      "KXGetServers 8\n"
      "KXSetFlags {\"FontSize\": 3, \"SelfX\": -20}\n"
      "KXGetFlags\n"
      "KXRelease\n"
      "quit\n"
      "KXSetJitter 1\n");
  EXPECT_EQ(run.exit_code, 0);
  // Fifteen input lines give 13: the comment and the blank line print nothing, the command after
  // quit is not run, and a final "end" line is added.
  ASSERT_EQ(run.lines.size(), 13u);
  // A posted host message would be a line of its own and would shift the indexes used below.
  for (const Json& line : run.lines) EXPECT_FALSE(line.contains("post")) << line;

  EXPECT_EQ(run.lines[0]["command"], "KXInterfaceGetVersion");
  EXPECT_EQ(run.lines[0]["args"], Json::parse(R"(["kxclient-test", "1.0"])"));
  EXPECT_EQ(run.lines[0]["result"], 1000);

  EXPECT_EQ(run.lines[1]["command"], "KXInitialize");
  EXPECT_EQ(run.lines[1]["args"], Json::parse(R"(["@host", null])"));
  EXPECT_EQ(run.lines[1]["result"], true);
  EXPECT_EQ(run.lines[1]["out"]["flags"], 0);

  // KXProcess 4 stores the locale and the next command, KXProcess 3, reads it back, so these two
  // lines depend on their order.
  EXPECT_EQ(run.lines[2]["result"], 0);
  EXPECT_EQ(run.lines[3]["result"], 0);
  EXPECT_EQ(run.lines[3]["out"]["value"], "de_DE");
  EXPECT_EQ(run.lines[3]["out"]["vt"], "BSTR");
  EXPECT_EQ(run.lines[4]["result"], 1);
  EXPECT_EQ(run.lines[4]["out"]["value"], 0);  // an unanswered get reads as I4 0
  EXPECT_EQ(run.lines[4]["out"]["vt"], "I4");
  // The unknown node answers 2, and the array given as input is still there in the out value, its
  // elements unchanged.
  EXPECT_EQ(run.lines[5]["result"], 2);
  EXPECT_EQ(run.lines[5]["args"][2], Json::parse(R"([0, "bob-callid", "@host", true])"));
  EXPECT_EQ(run.lines[5]["out"]["vt"], "ARRAY");
  EXPECT_EQ(run.lines[5]["out"]["value"][1], "bob-callid");

  EXPECT_EQ(run.lines[6]["command"], "KXSetServer");
  // Null stands for an export without a return value, which keeps it apart from a result of 0.
  EXPECT_EQ(run.lines[6]["result"], nullptr);
  EXPECT_EQ(run.lines[7]["command"], "KXGetServers");
  // The result has to equal the number of entries listed. TEST is searched for and not expected at
  // a fixed place, because other servers may be listed as well.
  const Json& servers = run.lines[7]["out"]["entries"];
  EXPECT_EQ(run.lines[7]["result"], servers.size());
  EXPECT_NE(std::find(servers.begin(), servers.end(), Json("TEST")), servers.end()) << servers;

  EXPECT_EQ(run.lines[8]["result"], 0);
  EXPECT_EQ(run.lines[9]["out"]["flags"]["FontSize"], 3);
  EXPECT_EQ(run.lines[9]["out"]["flags"]["SelfX"], -20);
  EXPECT_EQ(run.lines[10]["command"], "KXRelease");
  EXPECT_EQ(run.lines[11]["meta"], "quit");
  EXPECT_EQ(run.lines[12]["meta"], "end");  // nothing after quit ran
}

// Passwords go to the engine as given but never come out: not in the echoed arguments, not in
// what is read back, not in the error line of a malformed command.
TEST_F(KxclientProgramTest, PrintsNoPassword) {
  const Run run = RunCommands(
      "KXInitialize @host -\n"
      "KXSetProxySet {\"type\": 2, \"host\": \"127.0.0.1\", \"port\": 1080, \"user\": \"u\", "
      "\"password\": \"s3cret-proxy\"}\n"
      "KXGetProxySet\n"
      "KXLoginToServer alice s3cret-login 0\n"
      "KXLoginToServer alice s3cret-login 0 extra\n"
      "KXProcess 2 Protocol\\Call [11, \"@room\", \"s3cret-room\"]\n"
      "proxy-answer 2 u s3cret-answer extra\n"
      "KXSetProxySet {\"password\": \"s3cret-unclosed\"\n"
      "KXProcess 2 Protocol\\Call [11, \"@room\", \"s3cret-unclosed\"\n"
      "KXRelease\n");
  EXPECT_EQ(run.exit_code, 0);
  // Only a lower bound, since the answers below are found by command name and not by index.
  ASSERT_GE(run.lines.size(), 10u);
  // Every password in the script begins with s3cret, so one search over all the output covers the
  // echoes, the values read back and the error lines together.
  std::string all;
  for (const Json& line : run.lines) all += line.dump() + "\n";
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;

  // Returns the first line of that command, which is the well-formed one where a command appears
  // twice. Without a match it returns an empty object, so the checks fail on a null value and the
  // test goes on.
  const auto reply = [&](const std::string& command) {
    for (const Json& line : run.lines) {
      if (line.value("command", "") == command) return line;
    }
    return Json::object();
  };
  EXPECT_EQ(reply("KXSetProxySet")["result"], 0);
  EXPECT_EQ(reply("KXSetProxySet")["args"][0]["password"], "***");
  EXPECT_EQ(reply("KXGetProxySet")["out"]["password"], "***");
  EXPECT_EQ(reply("KXGetProxySet")["out"]["user"], "u");
  EXPECT_EQ(reply("KXLoginToServer")["args"], Json::parse(R"(["alice", "***", 0])"));
  EXPECT_EQ(reply("KXProcess")["args"][2], Json::parse(R"([11, "@room", "***"])"));
}

TEST_F(KxclientProgramTest, MalformedLinesGiveErrorLines) {
  // A parser or converter that recursed once per bracket could run out of stack at 100000 levels;
  // the program has to answer with an error line and carry on.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Two mebibytes, 2097152 characters, without a line break. It must give exactly one error line,
  // or the indexes below would shift.
  const std::string long_line(2 << 20, 'x');
  const Run run = RunCommands(
      "NoSuchExport 1\n"
      "KXSetJitter\n"
      "KXSetJitter 12x\n"
      "KXSetJitter 1 2\n"
      "\"KXSetJitter\" 1\n"
      "KXSetServer \"unterminated\n"
      "KXProcess 1 Protocol\\InputBandwidth [1,\n"
      "KXProcess 0 Protocol\\InputBandwidth " +
      deep +
      "\n"
      "KXProcess 0 Protocol\\InputBandwidth 4294967296\n"
      "KXInitialize @render:main -\n"
      "KXGetServers 100000\n"
      "KXSetFlags {\"NoSuchWord\": 1}\n"
      "sleep -1\n"
      "quit now\n" +
      long_line +
      "\n"
      "proxy-answer 0\n"
      "KXSetJitter 4\n");
  EXPECT_EQ(run.exit_code, 0);
  // Fifteen refused lines, then proxy-answer, KXSetJitter and "end". "quit now" is among the
  // refused: with an extra word it does not quit, or the last commands would not run. So is the
  // quoted "KXSetJitter", as a command name may not be in quotes.
  ASSERT_EQ(run.lines.size(), 18u);
  for (std::size_t i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(run.lines[i].contains("error")) << run.lines[i];
    EXPECT_TRUE(run.lines[i].contains("line"));
  }
  EXPECT_EQ(run.lines[15]["meta"], "proxy-answer");
  EXPECT_EQ(run.lines[15]["question"], false);
  // A valid command after all the refused ones shows that none of them left the reader out of
  // step.
  EXPECT_EQ(run.lines[16]["command"], "KXSetJitter");
  EXPECT_EQ(run.lines[16]["result"], 4);
  EXPECT_EQ(run.lines[17]["meta"], "end");
}

// The session's exports before any server is set: nothing connects, nothing is posted.
TEST_F(KxclientProgramTest, SessionExportsWithoutAServer) {
  const Run run = RunCommands(
      "KXInitialize @host -\n"
      "KXSetCurrentServer -\n"
      "KXSetCurrentServer \"\"\n"
      "KXGetMyName\n"
      "KXGetMyName - * -\n"
      "KXGetAutologin\n"
      "KXRelease\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 8u);
  for (const Json& line : run.lines) EXPECT_FALSE(line.contains("post")) << line;
  // A null name and an empty one are refused alike, both with -1.
  EXPECT_EQ(run.lines[1]["result"], -1);
  EXPECT_EQ(run.lines[2]["result"], -1);
  EXPECT_EQ(run.lines[3]["result"], 0);
  // With its arguments left out, KXGetMyName gets a buffer for each of the three texts. In the
  // next call - passes null for the first and third, so only "display" is reported.
  EXPECT_EQ(run.lines[3]["out"], Json::parse(R"({"user": "", "display": "", "third": ""})"));
  EXPECT_EQ(run.lines[4]["out"], Json::parse(R"({"display": ""})"));
  EXPECT_EQ(run.lines[5]["result"], -1);
}

// The call exports with no call: nothing to accept, kick or hang up, and a "Call" of a kind
// not placed is refused; nothing is posted.
TEST_F(KxclientProgramTest, CallExportsWithoutACall) {
  const Run run = RunCommands(
      "KXInitialize @host -\n"
      "KXGetOtherName\n"
      "KXAcceptProtocolConnect\n"
      "KXBanUser carol 0\n"
      "KXHangupProtocolConnect 0\n"
      "KXProcess 2 Protocol\\Call [13, \"x\"]\n"
      "KXRelease\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 8u);
  for (const Json& line : run.lines) EXPECT_FALSE(line.contains("post")) << line;
  EXPECT_EQ(run.lines[1]["out"], Json::parse(R"({"user": "", "display": "", "third": ""})"));
  constexpr int kBusy = 0x101A;  // KXE_BUSY
  // Accepting and banning both answer busy when there is no call, whereas hanging up with nothing
  // to hang up is a plain 0.
  EXPECT_EQ(run.lines[2]["result"], kBusy);
  EXPECT_EQ(run.lines[3]["result"], kBusy);
  EXPECT_EQ(run.lines[4]["result"], 0);
  // The first element of the array is the kind of call; 13 is not one that is placed, and the
  // answer is 3.
  EXPECT_EQ(run.lines[5]["result"], 3);
}

// The network test with no server stored: nothing to test against, no line in the log, the
// stored result empty; a record the export leaves alone keeps kxclient's mark.
TEST_F(KxclientProgramTest, NetworkTestExportsWithoutAServer) {
  const Run run = RunCommands(
      "KXInitialize @host -\n"
      "KXBwtStart @host\n"
      "KXBwtStop\n"
      "KXBwtGet * 0\n"
      "KXBwtGet * 7\n"
      "KXBwtGet - 0\n"
      "KXRelease\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 8u);
  for (const Json& line : run.lines) EXPECT_FALSE(line.contains("post")) << line;
  EXPECT_EQ(run.lines[1]["result"], 3);
  EXPECT_EQ(run.lines[2]["result"], 0);
  // The zeros and the empty text were written by the export: a record it had not touched would
  // still hold the mark checked below.
  EXPECT_EQ(run.lines[3]["result"], 0);
  EXPECT_EQ(run.lines[3]["out"]["record"]["text"], "");
  EXPECT_EQ(run.lines[3]["out"]["record"]["progress"], 0);
  EXPECT_EQ(run.lines[3]["out"]["record"]["result"]["up_response_ms"], 0);
  EXPECT_EQ(run.lines[4]["result"], 1);
  // kxclient fills the record with this pattern before the call. Finding it afterwards proves that
  // the export refused 7 without writing, which a record cleared to zero could not show.
  EXPECT_EQ(run.lines[4]["out"]["record"]["progress"], 0x55555555);
  EXPECT_EQ(run.lines[5]["result"], 1);
}

// At the end of its input kxclient releases an engine still running, before its window goes.
TEST_F(KxclientProgramTest, EndOfInputReleasesTheEngine) {
  // With three arguments the first is the flags pointer, - for null and * for a buffer. The
  // two-argument form in the other tests leaves it out and still reports flags, so kxclient
  // supplies the buffer there.
  const Run run = RunCommands(
      "KXInitialize - @host -\n"
      "KXInitialize * @host -\n"
      "KXSetProxyDialog @host\n");
  EXPECT_EQ(run.exit_code, 0);
  // Three commands, then "released" and "end". The "released" line appears because the script has
  // no KXRelease; scripts that have one end without it.
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.lines[0]["result"], false);  // no flags pointer, no engine
  EXPECT_FALSE(run.lines[0].contains("out"));
  // The refused first attempt leaves nothing behind that would stop this one from starting the
  // engine.
  EXPECT_EQ(run.lines[1]["result"], true);
  EXPECT_EQ(run.lines[1]["args"], Json::parse(R"(["*", "@host", null])"));
  EXPECT_EQ(run.lines[1]["out"]["flags"], 0);
  EXPECT_EQ(run.lines[2]["result"], true);
  EXPECT_EQ(run.lines[3]["meta"], "released");
  EXPECT_EQ(run.lines[4]["meta"], "end");
}

}  // namespace

namespace {

// The sender's exports and a render window: the synthetic camera's pictures reach the window
// with their block codes in order, and the exports answer outside a call too.
TEST_F(KxclientProgramTest, SenderExportsAndARenderWindow) {
  const Run run = RunCommands(
      "KXInitialize @host -\n"
      "KXGetTraffic\n"
      "KXGetTraffic - *\n"
      "KXStartSender 320 240 8000\n"
      "KXProcess 2 Sender\\AddVideoCapture [\"cam\", \"@render:self\"]\n"
      "KXProcess 2 Sender\\AddVideoCapture [\"cam2\", \"@render:\"]\n"
      "KXProcess 2 Sender\\AddVideoCapture [\"cam2\", \"@render:self:320x9\"]\n"
      "KXProcess 2 Sender\\cam\\VideoCapture\\Connect \"Test Camera\"\n"
      "sleep 800\n"
      "KXConnectSender @host 0\n"
      "KXDisconnectSender\n"
      "KXProcess 2 Sender\\RemoveVideoCapture \"cam\"\n"
      "KXStopSender\n"
      "KXRelease\n");
  EXPECT_EQ(run.exit_code, 0);
  // Picture lines arrive whenever the camera delivers and fall between the command lines, so the
  // output is sorted by kind before anything is indexed.
  std::vector<Json> commands;
  std::vector<Json> pictures;
  size_t errors = 0;
  for (const Json& line : run.lines) {
    if (line.contains("command")) commands.push_back(line);
    // The test for "render" has to come first, because reading a missing key of a constant JSON
    // object is not allowed. Pictures whose code is not true are left out, and the counters below
    // are checked only for the others.
    if (line.contains("render") && line["code"] == true) pictures.push_back(line);
    if (line.contains("error")) ++errors;
  }
  // The two refused captures and the sleep are not counted as commands, so index 5 is the camera's
  // Connect and index 6 is KXConnectSender.
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(errors, 2u);  // a render window needs a name, and a size of 16..4096
  EXPECT_EQ(commands[1]["result"], 0);
  EXPECT_EQ(commands[1]["out"], Json::parse(R"({"sent": 0, "received": 0})"));
  // A null pointer for "sent" makes the call fail with -1, and the buffer for "received" then
  // holds -1 instead of a count.
  EXPECT_EQ(commands[2]["result"], -1);
  EXPECT_EQ(commands[2]["out"], Json::parse(R"({"received": -1})"));
  EXPECT_EQ(commands[3]["result"], 0);
  EXPECT_EQ(commands[4]["result"], 0);
  // The capture answers with two values of pointer size, printed as hexadecimal text; "0x0" would
  // be a null one. They differ from run to run, so only that is checked.
  ASSERT_EQ(commands[4]["out"]["value"].size(), 2u);
  EXPECT_NE(commands[4]["out"]["value"][0], "0x0");
  EXPECT_NE(commands[4]["out"]["value"][1], "0x0");
  EXPECT_EQ(commands[5]["out"]["value"], 0);  // the camera runs
  EXPECT_EQ(commands[6]["command"], "KXConnectSender");
  EXPECT_EQ(commands[6]["args"], Json::parse(R"(["@host", 0])"));
  EXPECT_EQ(commands[6]["result"], 0);
  EXPECT_EQ(commands[7]["result"], 0);
  EXPECT_EQ(commands[8]["result"], 0);

  // All the pictures must come while the camera is connected, which is mainly the sleep of 800 ms
  // in the script; a shorter sleep could leave too few.
  ASSERT_GE(pictures.size(), 3u);
  // Starting at -1 lets a first counter of 0 pass. Each later one must be strictly greater, so
  // skipped pictures are accepted, but a repeated or late one fails.
  int64_t last_counter = -1;
  for (const Json& picture : pictures) {
    SCOPED_TRACE(picture.dump());
    EXPECT_EQ(picture["render"], "self");
    EXPECT_EQ(picture["width"], 320);
    EXPECT_GT(picture["counter"].get<int64_t>(), last_counter);
    last_counter = picture["counter"].get<int64_t>();
    EXPECT_LT(picture["latency_ms"].get<int64_t>(), 5000);
  }
}

}  // namespace
