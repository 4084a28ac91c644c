#pragma once

// The JSON line of one message the engine posted to kxclient's window: the message number, its
// wParam in hex and lParam, and what the program would read from them (the status flags, the
// event code with its name and host event number, the media kind's name).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kxclient {

using Json = nlohmann::ordered_json;

// Names of the status flags set in `word`; an unnamed bit in 16-28 as "0x...".
Json StatusFlagNames(uint32_t word);
// "KXE_..." of an event code; "KXE_LIST_READY" for every list kind; "" when unknown.
std::string EventCodeName(uint32_t code);
// "KXM_..." of a media kind; "" when unknown.
std::string MediaKindName(uintptr_t kind);

// Everything but what lParam points to (the media stream name and the proxy question's user,
// which the window reads while they are valid).
Json DescribeHostMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

// A line of JSON whatever bytes its texts hold (invalid UTF-8 is replaced).
std::string ToLine(const Json& json);

}  // namespace kxclient
