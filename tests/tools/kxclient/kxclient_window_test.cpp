// kxclient's window and output queue: posts from several engine threads come out as whole
// lines in each thread's order, media names are taken over and freed, and a proxy question is
// answered within its buffers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "morvelta/morvelta.h"
#include "tools/kxclient/host_message_json.h"
#include "tools/kxclient/host_window.h"
#include "tools/kxclient/output_queue.h"

namespace kxclient {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { std::fclose(file_); }

  std::vector<Json> Lines() {
    std::rewind(file_);
    std::vector<Json> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file_) != nullptr) {
      lines.push_back(Json::parse(buffer));
    }
    return lines;
  }

  std::FILE* file_ = nullptr;
};

TEST_F(WindowTest, PostsFromManyThreadsStayWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 300;
  {
    OutputQueue out(file_);
    HostWindow host(out);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&host, t] {
        const KXWindow* window = host.window();
        for (int i = 0; i < kPosts; ++i)
          window->post(window->user, WM_KX_EVENT, 0x1015, t * kPosts + i);
      });
    }
    for (int i = 0; i < 50; ++i) out.Push(R"({"command":"x"})");
    for (std::thread& thread : threads) thread.join();
    out.Flush();
  }
  const std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPosts + 50));
  std::map<int, int> last;  // thread -> last index seen
  for (const Json& line : lines) {
    if (line.contains("command")) continue;
    const int value = line["lParam"].get<int>();
    const int thread = value / kPosts;
    const int index = value % kPosts;
    EXPECT_EQ(index, last.count(thread) ? last[thread] + 1 : 0);
    last[thread] = index;
  }
}

TEST_F(WindowTest, MediaStreamNameIsTakenAndFreed) {
  {
    OutputQueue out(file_);
    HostWindow host(out);
    char* name = static_cast<char*>(std::malloc(8));
    std::memcpy(name, "carol>", 7);
    host.window()->post(host.window()->user, WM_KX_MEDIA, KXM_STREAM_ENDED,
                        reinterpret_cast<intptr_t>(name));
    host.window()->post(host.window()->user, WM_KX_MEDIA, KXM_STREAM_ENDED, 0);
  }
  const std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind_name"], "KXM_STREAM_ENDED");
  EXPECT_EQ(lines[0]["stream"], "carol>");
  EXPECT_FALSE(lines[1].contains("stream"));
}

TEST_F(WindowTest, ProxyQuestionShowsTheUserAndTakesTheAnswer) {
  char user[8] = "proxy";
  char password[6] = "old";
  KXProxyAuthRequest question{user, sizeof user, password, sizeof password};
  {
    OutputQueue out(file_);
    HostWindow host(out);
    EXPECT_FALSE(host.AnswerProxy("nobody", "asked"));
    host.window()->post(host.window()->user, WM_KX_PROXYAUTH, 0,
                        reinterpret_cast<intptr_t>(&question));
    // Cut to the buffers, never inside a character.
    EXPECT_TRUE(host.AnswerProxy(std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "longer!"));
  }
  EXPECT_STREQ(user, "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_STREQ(password, "longe");
  const std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "WM_KX_PROXYAUTH");
  EXPECT_EQ(lines[0]["user"], "proxy");
  EXPECT_FALSE(lines[0].contains("password"));
}

}  // namespace
}  // namespace kxclient
