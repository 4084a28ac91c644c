// kxclient's window and output queue: posts from several engine threads come out as whole
// lines in each thread's order, media names are taken over and freed, and a proxy question is
// answered within its buffers. A render window reads the block code from the middle of a
// bottom-up picture, whatever surrounds it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "morvelta/morvelta.h"
#include "platform/video/block_code.h"
#include "tools/kxclient/host_message_json.h"
#include "tools/kxclient/host_window.h"
#include "tools/kxclient/output_queue.h"
#include "tools/kxclient/render_windows.h"

namespace kxclient {
namespace {

// Each test gets an unnamed temporary file as the program's output. The tests read it back only
// after the block that holds the OutputQueue has ended, so no line is still on its way when
// Lines() starts.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { std::fclose(file_); }

  // Rewinds first, because the queue has left the file position at the end. Each fgets call is
  // taken as one whole JSON object, so two posts mixed into one line would not parse. A call
  // returns at most 4095 characters, so a longer line would arrive in pieces.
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
        // lParam carries both the thread and the index: thread 2 at i = 7 posts 2 * 300 + 7 = 607,
        // which is taken apart below as 607 / 300 = 2 and 607 % 300 = 7.
        for (int i = 0; i < kPosts; ++i)
          window->post(window->user, WM_KX_EVENT, 0x1015, t * kPosts + i);
      });
    }
    // The main thread pushes ready-made lines straight into the queue while the others post
    // through the window, so both ways in compete for the same file.
    for (int i = 0; i < 50; ++i) out.Push(R"({"command":"x"})");
    // Joining comes before Flush, so every post is already made when the queue is flushed. The
    // threads also hold a reference to host, which must outlive them.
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
    // A thread's first index must be 0 and each later one exactly one higher, so a lost, repeated
    // or swapped post fails. Lines of different threads may mix freely.
    EXPECT_EQ(index, last.count(thread) ? last[thread] + 1 : 0);
    last[thread] = index;
  }
}

TEST_F(WindowTest, MediaStreamNameIsTakenAndFreed) {
  {
    OutputQueue out(file_);
    HostWindow host(out);
    // The name comes from malloc because the receiver of the post frees it, so the test must not.
    // The copy of 7 bytes is the six characters of "carol>" and the closing NUL.
    char* name = static_cast<char*>(std::malloc(8));
    std::memcpy(name, "carol>", 7);
    host.window()->post(host.window()->user, WM_KX_MEDIA, KXM_STREAM_ENDED,
                        reinterpret_cast<intptr_t>(name));
    // A zero lParam means no name: the line is still written, but without a "stream" member.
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
  // The request only points at the two arrays. The answer is written into them after post has
  // returned, so all three must outlive the host.
  KXProxyAuthRequest question{user, sizeof user, password, sizeof password};
  {
    OutputQueue out(file_);
    HostWindow host(out);
    // No question has been posted yet, so there is nothing to answer and the call returns false.
    EXPECT_FALSE(host.AnswerProxy("nobody", "asked"));
    host.window()->post(host.window()->user, WM_KX_PROXYAUTH, 0,
                        reinterpret_cast<intptr_t>(&question));
    // Cut to the buffers, never inside a character.
    EXPECT_TRUE(host.AnswerProxy(std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "longer!"));
  }
  // Four two-byte characters make 8 bytes, but only 7 fit beside the NUL. The seventh would be
  // half of the fourth character, so three characters, 6 bytes, remain. The password keeps 5 of
  // its 7 characters in the same way.
  EXPECT_STREQ(user, "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_STREQ(password, "longe");
  const std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "WM_KX_PROXYAUTH");
  EXPECT_EQ(lines[0]["user"], "proxy");
  EXPECT_FALSE(lines[0].contains("password"));
}

TEST_F(WindowTest, RenderWindowReadsTheCodeInTheMiddleOfThePicture) {
  constexpr int kWidth = 176, kHeight = 36;
  const kx::BlockCode written{0x1234, 0xBEEF};
  struct Case {
    const char* name;
    int shift_x;  // the code moved right by this many pixels
    bool has_code;
  };
  const Case cases[] = {{"centred", 0, true}, {"moved a block aside", 8, false}};
  {
    OutputQueue out(file_);
    RenderWindows windows(out);
    const KXRenderWindow* window = windows.Find("peer:176x36");
    for (const Case& c : cases) {
      // A top-down plane with the code, noise all around it (neither clearly dark nor bright
      // where the code is not), then the bottom-up BGRX picture a renderer presents.
      std::vector<uint8_t> plane(static_cast<size_t>(kWidth) * kHeight, 0);
      // The start moves right and the width shrinks by the same amount, so a shifted code stays
      // inside its rows, while the stride remains the full 176.
      ASSERT_TRUE(kx::WriteBlockCode(plane.data() + c.shift_x, kWidth - c.shift_x, kHeight, kWidth,
                                     written));
      std::vector<uint8_t> picture(plane.size() * 4, 0);
      // The fixed seed is set again for each case, so both pictures draw on the same noise and
      // every run gives the same result.
      uint32_t noise = 12345;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t luma = plane[static_cast<size_t>(y) * kWidth + x];
          noise = noise * 1103515245 + 12345;
          const uint8_t value = luma == kx::kBlockCodeBright ? 255
                                : luma == kx::kBlockCodeDark ? 0
                                                             : static_cast<uint8_t>(noise >> 24);
          // Plane row y lands in picture row 35 - y, which makes the picture bottom-up: row 0
          // starts at byte 35 * 176 * 4 = 24640.
          uint8_t* pixel = picture.data() + (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4;
          pixel[0] = pixel[1] = pixel[2] = value;
        }
      }
      EXPECT_EQ(window->present(window->user, picture.data(), kWidth, kHeight, 4 * kWidth), 0)
          << c.name;
    }
  }
  const std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i]["render"], "peer");
    EXPECT_EQ(lines[i]["code"], cases[i].has_code);
    // The reading time is reported even when no code was found.
    EXPECT_TRUE(lines[i]["read_cpu_us"].is_number());
    if (cases[i].has_code) {
      EXPECT_EQ(lines[i]["counter"], written.counter);
      EXPECT_EQ(lines[i]["capture_ms"], written.time_ms);
    }
  }
}

}  // namespace
}  // namespace kxclient
