#pragma once

// VideoCaptureDevices: the node "VideoCaptureDevices", the machine's cameras as the backend
// lists them. A name already listed gets " (n)" appended, n the number of names listed so
// far ("A", "B", "A (2)"); a node that cannot capture (a UVC camera's metadata node) is
// listed but hidden from "VideoCaptureList".
//
// Threads: Refresh and the commands come from the application's thread; GetFilter from a
// capture device's BuildGraph. A lock covers the names, the hidden bytes and the paths.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/util/device_list.h"
#include "platform/video/capture_backend.h"

namespace morvelta {

class VideoCaptureDevices final : public EngineNode, public DeviceList {
 public:
  static constexpr char kNodeName[] = "VideoCaptureDevices";

  // A child of `parent` (the sender) without a key of its own; lists the devices at once.
  VideoCaptureDevices(EngineNode* parent, kx::CaptureBackend& backend);

  // 0, or -1 when the devices cannot be listed (the list is then empty).
  int Refresh() override;
  // The device path of the listed name; empty when the name is not listed.
  std::string GetFilter(std::string_view name) const;
  bool IsHidden(int index) const;
  kx::CaptureBackend& backend() { return backend_; }

  // "VideoCaptureList": op 1 the visible names (array of strings), op 2 Refresh (3 when it
  // fails), other ops 1. Other commands 1.
  int OnCommand(int op, const char* command, kx::Variant* value) override;

 private:
  kx::CaptureBackend& backend_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> hidden_;
  std::vector<std::string> paths_;
};

}  // namespace morvelta
