/*
 * Turns containers into text lines and back, so that tests can compare them with the entries the
 * reference script describes. EntryLines walks a container and writes a type, a hex name and a
 * value for each entry, and AddEntryLine parses such a line and calls the matching adder. File and
 * path helpers return empty results on failure, which callers have to check for.
 */
#include "tests/engine/core/message/container_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvelta::test {
namespace {

// The dash stands for empty data. Without it the field would vanish when a line is split at
// spaces, and AddEntryLine would find two fields instead of three.
std::string HexOrDash(const uint8_t* data, size_t size) {
  if (size == 0) return "-";
  return ToHex(std::vector<uint8_t>(data, data + size));
}

std::vector<uint8_t> DashOrHex(const std::string& text) {
  if (text == "-") return {};
  return FromHex(text);
}

}  // namespace

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first, in lower case: 0x4A gives "4a". Tests compare these strings directly, so
    // the case matters.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

std::vector<std::string> EntryLines(const MessageContainer& original) {
  MessageContainer container = original;  // iteration moves the iterator
  std::vector<std::string> lines;
  // Starts before the first entry, whatever position the copy has.
  container.Rewind();
  while (container.Next()) {
    const char* name = container.CurrentName();
    // An empty name becomes "-". The cast gives ToHex unsigned bytes for characters above 127.
    const std::string name_hex = HexOrDash(reinterpret_cast<const uint8_t*>(name), strlen(name));
    MessageValueType type{};
    container.CurrentType(type);
    std::string line;
    switch (type) {
      case MessageValueType::kBool: {
        bool value = false;
        container.CurrentBool(value);
        line = "bool " + name_hex + (value ? " 1" : " 0");
        break;
      }
      case MessageValueType::kInt: {
        int32_t value = 0;
        container.CurrentInt(value);
        line = "int " + name_hex + " " + std::to_string(value);
        break;
      }
      case MessageValueType::kUint64: {
        uint64_t value = 0;
        container.CurrentUint64(value);
        line = "u64 " + name_hex + " " + std::to_string(value);
        break;
      }
      case MessageValueType::kString: {
        // The text is measured to its first NUL, so the terminator does not appear in the line.
        const char* text = container.CurrentString();
        line = "string " + name_hex + " " +
               HexOrDash(reinterpret_cast<const uint8_t*>(text), strlen(text));
        break;
      }
      case MessageValueType::kBinary: {
        uint32_t length = 0;
        const uint8_t* data = container.CurrentBinary(length);
        line = "binary " + name_hex + " " + HexOrDash(data, length);
        break;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::string NormalisedLine(const std::string& line) {
  std::istringstream in(line);
  std::string type, name, value;
  in >> type >> name >> value;
  // "bool 61 2" becomes "bool 61 1". Other types are returned exactly as they came, spacing
  // included.
  if (type == "bool") return type + " " + name + (value == "0" ? " 0" : " 1");
  return line;
}

// "int 61 5" adds the integer 5 under the name "a". Returns false for a line with fewer than three
// fields, an unknown type or an entry the adder refuses; a number that cannot be parsed throws.
bool AddEntryLine(MessageContainer& container, const std::string& line) {
  std::istringstream in(line);
  std::string type, name_hex, value;
  if (!(in >> type >> name_hex >> value)) return false;
  const std::vector<uint8_t> name_bytes = DashOrHex(name_hex);
  const std::string name(name_bytes.begin(), name_bytes.end());
  if (type == "bool") return container.AddBool(name.c_str(), value != "0");
  if (type == "int") return container.AddInt(name.c_str(), static_cast<int32_t>(std::stol(value)));
  if (type == "u64") return container.AddUint64(name.c_str(), std::stoull(value));
  // Decoded only after the numeric types are done, because their values are decimal and not hex.
  const std::vector<uint8_t> bytes = DashOrHex(value);
  if (type == "string")
    return container.AddString(name.c_str(), std::string(bytes.begin(), bytes.end()).c_str());
  // A value of "-" gives length 0, which AddBinary refuses, so an empty binary cannot be rebuilt
  // from its line.
  if (type == "binary") return container.AddBinary(name.c_str(), bytes.data(), bytes.size());
  return false;
}

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SourceDir() {
  const char* source = std::getenv("KX_SOURCE_DIR");
  // A variable that is set but empty counts as unset.
  if (source != nullptr && *source != '\0') return source;
#ifdef KX_CONTAINER_SOURCE_DIR
  return KX_CONTAINER_SOURCE_DIR;
#else
  return {};
#endif
}

std::string ReferenceScript() {
  const std::string source = SourceDir();
  // An unknown tree stays empty instead of turning into a path under the root directory.
  return source.empty() ? source : source + "/tests/vectors/container_ref.py";
}

void ExpectEntriesBothWays(const std::string& entries_path, const std::vector<uint8_t>& bytes) {
  std::vector<std::string> expected;
  for (const std::string& line : ReadLines(entries_path)) expected.push_back(NormalisedLine(line));
  // Catches a missing entries file, which would otherwise match an empty body.
  ASSERT_FALSE(expected.empty());
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(bytes));
  EXPECT_EQ(EntryLines(body), expected);
  MessageContainer built;
  // The lines are already normalised, so a body holding a bool byte other than 0 or 1 would not
  // come out with its original bytes.
  for (const std::string& line : expected) ASSERT_TRUE(AddEntryLine(built, line));
  std::vector<uint8_t> out;
  ASSERT_TRUE(built.Serialize(out));
  EXPECT_EQ(out, bytes);
}

}  // namespace morvelta::test
