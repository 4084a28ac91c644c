// KxclientProcess against a scripted stand-in for kxclient that answers each command line with
// one line, after a post of its own, in the order the lines came: a reply is told from a late
// one to an earlier command of the same name by its place among the answers.

#include "tests/integration/session/kxclient_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/support/proxies/temp_dir.h"

namespace kx::testing {
namespace {

constexpr int kArriveMs = 20000;

// Skips blank and comment lines as kxclient does; "bad..." is a line kxclient refuses.
constexpr char kScript[] = R"(#!/bin/sh
n=0
while IFS= read -r line; do
  case "$line" in
    ''|'#'*|'"#'*) continue ;;
    quit) echo '{"meta":"quit"}'; exit 0 ;;
  esac
  n=$((n+1))
  echo "{\"post\":1040,\"wParam\":\"00000000\",\"lParam\":$n}"
  case "$line" in
    bad*) echo "{\"error\":\"no such command\",\"n\":$n}" ;;
    *) echo "{\"command\":\"${line%% *}\",\"n\":$n}" ;;
  esac
done
)";

class KxclientProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    const std::string program = temp_.path() + "/fake-kxclient";
    std::ofstream(program) << kScript;
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    process_ = std::make_unique<KxclientProcess>(program, temp_.path() + "/p", 0);
    std::string error;
    ASSERT_TRUE(process_->Start(&error)) << error;
  }

  void TearDown() override {
    if (process_) {
      EXPECT_EQ(process_->Finish(kArriveMs), 0) << process_->Log();
    }
  }

  TempDir temp_{"kx-kxclient-process"};
  std::unique_ptr<KxclientProcess> process_;
};

TEST_F(KxclientProcessTest, TheReplyIsTheLastCommandsNotAnEarlierOneOfTheSameName) {
  KxclientProcess& p = *process_;
  ASSERT_TRUE(p.Send("KXGetMyName"));
  const size_t before = p.cursor();
  ASSERT_TRUE(p.Send("KXGetMyName"));
  auto reply = p.WaitForReply("KXGetMyName", kArriveMs);
  ASSERT_TRUE(reply.has_value()) << p.Log();
  EXPECT_EQ((*reply)["n"], 2);
  // Rewound, the same name again: still the reply to the line just sent.
  p.Rewind(before);
  ASSERT_TRUE(p.Send("KXGetMyName"));
  reply = p.WaitForReply("KXGetMyName", kArriveMs);
  ASSERT_TRUE(reply.has_value()) << p.Log();
  EXPECT_EQ((*reply)["n"], 3);
  // The cursor is past the reply: the next post is the one after it.
  ASSERT_TRUE(p.Send("KXGetAutologin"));
  const auto post = p.WaitFor([](const Json& line) { return line.contains("post"); }, kArriveMs);
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ((*post)["lParam"], 4);
}

TEST_F(KxclientProcessTest, LinesWithoutAnAnswerAndRefusedLines) {
  KxclientProcess& p = *process_;
  // Blank and comment lines bring no answer: the reply is still the command's.
  for (const char* line : {"KXGetMyName", "", "# a note", "\"#quoted note\""}) {
    ASSERT_TRUE(p.Send(line)) << line;
  }
  auto reply = p.WaitForReply("KXGetMyName", kArriveMs);
  ASSERT_TRUE(reply.has_value()) << p.Log();
  EXPECT_EQ((*reply)["n"], 1);
  // A refused line's answer is its error, not a later reply.
  ASSERT_TRUE(p.Send("bad line"));
  EXPECT_FALSE(p.WaitForReply("bad", kArriveMs).has_value());
  ASSERT_TRUE(p.Send("KXGetMyName"));
  reply = p.WaitForReply("KXGetMyName", kArriveMs);
  ASSERT_TRUE(reply.has_value()) << p.Log();
  EXPECT_EQ((*reply)["n"], 3);
  // Two lines in one would bring two answers.
  EXPECT_FALSE(p.Send("KXGetMyName\nKXGetMyName"));
}

// What a failure message shows of a command line: passwords never.
TEST(KxclientShownCommand, LinesThatMayCarryAPasswordShowOnlyTheirName) {
  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      {"KXLoginToServer \"alice\" \"s3cret\" 0", "KXLoginToServer ***"},
      {"KXSetProxySet {\"type\": 2, \"password\": \"s3cret\"}", "KXSetProxySet ***"},
      {"proxy-answer 2 user s3cret", "proxy-answer ***"},
      {"KXProcess 2 Protocol\\Call [3, \"@room\", \"s3cret\"]", "KXProcess ***"},
      {"KXProcess 0 Protocol\\InputBandwidth 512", "KXProcess 0 Protocol\\InputBandwidth 512"},
      {"KXSetServer TEST:1 127.0.0.1 5050", "KXSetServer TEST:1 127.0.0.1 5050"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ShownCommand(c.line), c.shown);
  }
}

}  // namespace
}  // namespace kx::testing
