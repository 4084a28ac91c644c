// Both directions between our container and the independent reference script, on random
// containers: its bytes decode to its entries here, our bytes decode to our entries there, and
// both sides build the same bytes from the same entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/support/run_command.h"

namespace morvelta {
namespace {

using test::EntryLines;
using test::FromHex;
using test::ToHex;

constexpr int kContainers = 1000;
// Fixed, and shown in the failure traces, so a failing container can be produced again. The same
// number seeds the script and the local generator.
constexpr unsigned kSeed = 20240517;

// One block of script output. hex stays empty when the block has no "hex" line.
struct ScriptContainer {
  std::vector<std::string> lines;
  std::string hex;
};

// Reads "container", entry lines, optionally "hex ...", "end" blocks; "invalid" stands alone.
std::vector<ScriptContainer> ParseBlocks(const std::string& text, bool& ok) {
  std::vector<ScriptContainer> blocks;
  ok = true;
  size_t pos = 0;
  ScriptContainer* open = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its newline; it then runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line == "container") {
      blocks.emplace_back();
      // Points into the vector, so it holds only until the next block is added. "end" clears it
      // before that.
      open = &blocks.back();
    } else if (line == "invalid") {
      // Takes a place in the result, so later blocks keep their index. The line "invalid" equals
      // no entry line, so the comparison for that container fails.
      blocks.push_back({{"invalid"}, {}});
    } else if (line == "end") {
      open = nullptr;
    } else if (open != nullptr && line.rfind("hex ", 0) == 0) {
      open->hex = line.substr(4);
    } else if (open != nullptr) {
      open->lines.push_back(test::NormalisedLine(line));
    } else {
      // Text outside a block clears ok, but parsing goes on to the end.
      ok = false;
    }
  }
  return blocks;
}

// A failed command gives an empty string. ParseBlocks accepts that as zero blocks with ok set, so
// callers must also check the block count.
std::string RunForOutput(const std::string& command) {
  kx::testing::CommandResult result = kx::testing::RunShell(command);
  return result.exit_code == 0 ? std::move(result.output) : std::string();
}

TEST(ContainerRoundTrip, ReferenceBytesDecodeHereAndOurBytesEqualThem) {
  const std::string script = test::ReferenceScript();
  ASSERT_FALSE(script.empty()) << "source tree unknown";
  const std::string output =
      RunForOutput("python3 '" + script + "' random " + std::to_string(kContainers) + " " +
                   std::to_string(kSeed));
  bool ok = false;
  const std::vector<ScriptContainer> blocks = ParseBlocks(output, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kContainers)) << "the script did not run";

  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("container " + std::to_string(i) + " of seed " + std::to_string(kSeed));
    const ScriptContainer& expected = blocks[i];
    MessageContainer read;
    // Assertions inside the loop end the test at the first bad container, and the trace names its
    // index and seed.
    ASSERT_TRUE(read.Deserialize(FromHex(expected.hex)));
    ASSERT_EQ(EntryLines(read), expected.lines);

    // Rebuilds the container from the script's lines alone, not from what was just read, so the
    // encoder is tested without help from the decoder.
    MessageContainer built;
    for (const std::string& line : expected.lines) {
      ASSERT_TRUE(test::AddEntryLine(built, line)) << line;
    }
    std::vector<uint8_t> wire;
    ASSERT_TRUE(built.Serialize(wire));
    ASSERT_EQ(ToHex(wire), expected.hex);
  }
}

// Containers built here from our own random source, decoded by the script.
MessageContainer RandomContainer(std::mt19937& random) {
  // Gives a value from 0 to below - 1; below must not be 0.
  auto pick = [&random](uint32_t below) { return static_cast<uint32_t>(random() % below); };
  // Half of the texts repeat one byte and the rest vary. Callers pass lowest 1 for names and
  // strings, because c_str() would end at a NUL, and 0 for binary data.
  auto text = [&](size_t size, int lowest) {
    std::string out;
    const bool repeated = pick(2) == 0;
    const char one = static_cast<char>(lowest + pick(256 - lowest));
    for (size_t i = 0; i < size; ++i) {
      out += repeated ? one : static_cast<char>(lowest + pick(256 - lowest));
    }
    return out;
  };
  MessageContainer container;
  // Between 0 and 11 entries, so empty containers are covered too.
  const uint32_t entries = pick(12);
  for (uint32_t e = 0; e < entries; ++e) {
    // Mostly short names and values, now and then the longest name or a long value: the
    // reference decodes slowly, so long lists are rare here and covered elsewhere.
    static constexpr size_t kNameSizes[] = {0, 1, 30, 254};
    // One name in eight takes a size from the table; the others have 1 to 12 characters. 254 is
    // the longest name the adders accept.
    const std::string name = text(pick(8) == 0 ? kNameSizes[pick(4)] : 1 + pick(12), 1);
    switch (pick(5)) {
      case 0:
        container.AddBool(name.c_str(), pick(2) == 1);
        break;
      case 1:
        container.AddInt(name.c_str(), static_cast<int32_t>(random()));
        break;
      case 2:
        container.AddUint64(name.c_str(), static_cast<uint64_t>(random()) << 32 | random());
        break;
      case 3:
        container.AddString(name.c_str(), text(pick(16) == 0 ? pick(3000) : pick(20), 1).c_str());
        break;
      default: {
        // The added 1 keeps the length above zero, since AddBinary refuses empty data. Strings may
        // be empty and need no such step.
        const std::string bytes = text(1 + (pick(16) == 0 ? pick(3000) : pick(20)), 0);
        container.AddBinary(name.c_str(), bytes.data(), bytes.size());
        break;
      }
    }
  }
  return container;
}

TEST(ContainerRoundTrip, OurBytesDecodeInTheReference) {
  const std::string script = test::ReferenceScript();
  ASSERT_FALSE(script.empty()) << "source tree unknown";
  std::mt19937 random(kSeed);
  std::vector<MessageContainer> containers;
  std::string json = "[";
  for (int i = 0; i < kContainers; ++i) {
    // Kept until the script has answered, because its lines are compared with these containers by
    // index.
    containers.push_back(RandomContainer(random));
    std::vector<uint8_t> wire;
    ASSERT_TRUE(containers.back().Serialize(wire));
    json += (i == 0 ? "\"" : ",\"") + ToHex(wire) + "\"";
  }
  json += "]";

  // mkdtemp replaces the six X characters in place, so the string must be writable and dir is
  // built from it only afterwards.
  std::string dir_template = (std::filesystem::temp_directory_path() / "kx-container-XXXXXX");
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::string out_path = (dir / "decoded.txt").string();
  // popen gives one direction only: the JSON goes in through the pipe and the answer comes back
  // through a file.
  FILE* pipe = popen(("python3 '" + script + "' decode > '" + out_path + "'").c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  fwrite(json.data(), 1, json.size(), pipe);
  // Waits for the script to exit, so the file is complete before it is read. A failure here does
  // not end the test, which lets the directory be removed below.
  EXPECT_EQ(pclose(pipe), 0);
  const std::string output = test::ReadFileText(out_path);
  std::filesystem::remove_all(dir);

  bool ok = false;
  const std::vector<ScriptContainer> blocks = ParseBlocks(output, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(blocks.size(), containers.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("container " + std::to_string(i) + " of seed " + std::to_string(kSeed));
    ASSERT_EQ(blocks[i].lines, EntryLines(containers[i]));
  }
}

}  // namespace
}  // namespace morvelta
