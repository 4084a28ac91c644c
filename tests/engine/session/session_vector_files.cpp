/*
 * Locates and decodes the text vectors that the session tests read: a directory path built from
 * the source tree, then one hex blob or rows of blank-separated fields.
 */
#include "tests/engine/session/session_vector_files.h"

#include <sstream>

#include "tests/engine/core/message/container_test_support.h"

namespace morvelta::test {

std::string SessionVectorDir() {
  const std::string source = SourceDir();
  // An unknown source directory stays empty; adding the suffix would turn it into an absolute
  // path.
  return source.empty() ? source : source + "/tests/vectors/session/";
}

std::vector<uint8_t> ReadHexFile(const std::string& path) {
  // Line ends, LF or CRLF, are stripped so that the decoder sees hex digits alone.
  std::string hex = ReadFileText(path);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return FromHex(hex);
}

std::vector<std::vector<std::string>> ReadFields(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : ReadLines(path)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    if (!fields.empty()) rows.push_back(fields);
  }
  return rows;
}

std::vector<uint8_t> DashOrHexBytes(const std::string& text) {
  return text == "-" ? std::vector<uint8_t>{} : FromHex(text);
}

}  // namespace morvelta::test
