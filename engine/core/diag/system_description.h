#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/diag/os_info.h"

namespace morvelta {

// The machine description the session sends as "SystemConfiguration". The service keeps
// it as free-form diagnostics.

// The session's system text, NUL included.
inline constexpr std::size_t kSystemTextBytes = 10240;
// What the system reports as processor type for every x86 processor.
inline constexpr int kProcessorTypePentium = 586;

struct SystemFacts {
  std::optional<OsInfo> os;  // nothing: the OS part is left out
  int processor_type = kProcessorTypePentium;
  int processor_level = 0;
  std::string cpu_brand;
  std::string app_name;
};

// "<pretty name> (Kernel <release>) "
std::string FormatOsLine(const OsInfo& os);

// OS line, "\nProc: Type %d Level %d; ", the brand, "\nClient: %s". Unbounded; see
// BuildSystemDescription for the bounded copy.
std::string FormatSystemDescription(const SystemFacts& facts);

// The facts of this machine, with the application name the host gave at start.
SystemFacts CollectSystemFacts(std::string_view app_name);

// The description of this machine into `out` (the session's kSystemTextBytes text).
// Returns the bytes written without the NUL, or -1 for a null `out` or `out_size` 0.
int BuildSystemDescription(std::string_view app_name, char* out, std::size_t out_size);

}  // namespace morvelta
