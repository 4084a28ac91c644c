#pragma once

// Arguments: the arguments of one command, read in the order of the export's parameters (the
// handle excluded), and echoed into the command's JSON line as they are read. Errors throw
// CommandError.
//
//   integer     decimal, or hex with 0x (read as 32 bits)
//   text        a token; "-" (unquoted) is a null pointer
//   out         where the export writes: "*" (or left out at the end) kxclient's buffer, "-" null
//   window      "@host" kxclient's window, "-" null ("@render:<name>" only inside JSON values)
//   JSON        the rest of the line as one JSON value; "-" alone is a null pointer
//
// Threads: a plain value, on the command thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "morvelta/morvelta.h"
#include "tools/kxclient/command_line.h"

namespace kxclient {

using Json = nlohmann::ordered_json;

class Arguments {
 public:
  Arguments(std::string_view line_after_name, const KXWindow* host)
      : line_(line_after_name), host_(host) {}

  int32_t Int();
  // An integer, or "-" for a null pointer.
  std::optional<int32_t> IntOrNull();
  std::optional<std::string> Text();
  // A text that is a password: read as Text, echoed as password_mask.h shows it.
  std::optional<std::string> Password();
  // True: kxclient's buffer; false: a null pointer.
  bool Out();
  const KXWindow* Window();
  // Absent: nothing but blanks remained; a JSON null for "-".
  std::optional<Json> JsonRest();
  // Echoes a value read with JsonRest once the command has checked it.
  void Echo(Json value) { echo_.push_back(std::move(value)); }
  // Tokens still to come.
  std::size_t Remaining() const { return line_.CountRemaining(); }
  // Throws when something is left over.
  void Finish();

  const Json& echo() const { return echo_; }

 private:
  Token Required(const char* what);
  int32_t ParseInt(const std::string& text);

  CommandLine line_;
  const KXWindow* host_;
  Json echo_ = Json::array();
};

}  // namespace kxclient
