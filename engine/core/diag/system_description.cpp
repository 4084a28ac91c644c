/*
 * Gathers facts about the machine and the application and renders them as one multi-line text.
 * BuildSystemDescription chains the steps: collect, format without a size limit, then copy into
 * the caller's buffer. Formatting depends only on the SystemFacts passed in, not on the machine.
 */
#include "engine/core/diag/system_description.h"

#include <cstring>

#include "engine/core/util/bounded_text.h"
#include "engine/core/util/cpu_info.h"

namespace morvelta {

std::string FormatOsLine(const OsInfo& os) {
  std::string line = os.pretty_name;
  line += " (Kernel ";
  line += os.kernel_release;
  line += ") ";
  return line;
}

std::string FormatSystemDescription(const SystemFacts& facts) {
  std::string text;
  // Without OS facts the text begins with the newline, so the processor part starts on the second
  // line either way.
  if (facts.os) text = FormatOsLine(*facts.os);
  text += "\nProc: Type ";
  text += std::to_string(facts.processor_type);
  text += " Level ";
  text += std::to_string(facts.processor_level);
  text += "; ";
  text += facts.cpu_brand;
  text += "\nClient: ";
  text += facts.app_name;
  return text;
}

SystemFacts CollectSystemFacts(std::string_view app_name) {
  SystemFacts facts;
  facts.os = ReadOsInfo();
  CpuRecord cpu;
  IdentifyCpu(cpu);
  // The CPU family is what the text prints as Level; processor_type keeps its default, 586.
  facts.processor_level = cpu.family;
  facts.cpu_brand = cpu.brand;
  facts.app_name = app_name;
  return facts;
}

int BuildSystemDescription(std::string_view app_name, char* out, std::size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  return CopyTextBounded(FormatSystemDescription(CollectSystemFacts(app_name)), out, out_size);
}

}  // namespace morvelta
