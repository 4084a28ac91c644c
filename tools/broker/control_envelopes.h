#pragma once

// The transport's control messages as the broker sends and reads them: keep-alives (a
// {Version 1, Type 1} container, or one 0 byte for a link answered with version 2) and the
// request for a client's transport log (Type 2). Control messages carry the id 0xFFFFFFFF, no
// services and no tag.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kxbroker {

// The keep-alive for a client's read link answered with `link_version` (2 or more).
bool BuildKeepAlive(const std::string& broker_name, const std::string& client, uint8_t link_version,
                    std::vector<uint8_t>& out);
bool BuildLogRequest(const std::string& broker_name, const std::string& client,
                     std::vector<uint8_t>& out);

enum class ControlKind { kKeepAliveByte, kKeepAliveContainer, kLogAnswer, kOther };

// What a control message's body is; for a log answer `log_bytes` is the size of its "tlog".
ControlKind ClassifyControlBody(std::span<const uint8_t> body, size_t& log_bytes);

}  // namespace kxbroker
