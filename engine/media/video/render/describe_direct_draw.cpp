/*
 * Formats a DirectDrawProbe into the text of the display report. ProbeDirectDraw fills in the
 * answer -1, the DirectX version and the two driver strings and leaves sizes, memory and
 * capabilities at their zero defaults; the overload without arguments feeds that probe to the
 * formatter.
 */
#include "engine/media/video/render/describe_direct_draw.h"

#include <cstdio>

#include "engine/core/diag/directx_version.h"

namespace morvelta {
namespace {

constexpr char kDriverName[] = "KXRenderWindow";
constexpr char kDriverDescription[] = "software I420 to RGB32 renderer";

const char* Reason(int answer) {
  switch (answer) {
    case -6:
      return "  Free video memory is low";
    case -5:
      return "  No blt support";
    case -4:
      return "  No videocard hardware support";
    case -3:
      return "  display depth = 8";
    case -2:
      return "  Eror Get display mode";
    case -1:
      return "  Eror DirectDraw create";
    default:
      return "  Unknown reason";
  }
}

template <typename... Args>
void Append(std::string& text, const char* format, Args... args) {
  char line[256];
  // snprintf returns the length the whole text would have had, so the append is capped at the 255
  // characters that fit; a negative result, an error, adds nothing.
  const int length = std::snprintf(line, sizeof line, format, args...);
  if (length > 0) text.append(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
}

}  // namespace

DirectDrawProbe ProbeDirectDraw() {
  DirectDrawProbe probe;
  probe.answer = -1;
  probe.version = GetDirectXVersion();
  probe.driver_name = kDriverName;
  probe.driver_description = kDriverDescription;
  return probe;
}

std::string DescribeDirectDraw(const DirectDrawProbe& probe) {
  std::string text;
  // A version of 0x0907 prints as 9.7.
  Append(text, "Version:      %d.%d\n", (probe.version >> 8) & 0xFF, probe.version & 0xFF);
  if (!probe.driver_name.empty()) {
    // This line has no newline of its own; the next one starts with it. Without a driver name that
    // leaves an empty line instead.
    text += "Driver:       " + probe.driver_name + " " + probe.driver_description;
  }
  Append(text, "\nResolution:   %dx%d, %d bit \n", probe.display_width, probe.display_height,
         probe.display_depth);
  Append(text, "Video Memory: total - %d, free - %d \n", probe.total_video_memory,
         probe.free_video_memory);
  text += "Capabilities: | Bu | Bd | Ou | Od |BFcc|OFcc|YUY2|UYVY| HB |\n\n";
  // The nine values follow the order of the heading above, so a column has to be moved in both
  // places.
  Append(text, "              | %d  | %d  | %d  | %d  | %d  | %d  | %d  | %d  | %d  |",
         probe.blit_stretch ? 1 : 0, probe.blit_shrink ? 1 : 0, probe.overlay_stretch ? 1 : 0,
         probe.overlay_shrink ? 1 : 0, probe.blit_fourcc ? 1 : 0, probe.overlay_fourcc ? 1 : 0,
         probe.yuy2 ? 1 : 0, probe.uyvy ? 1 : 0, probe.hardware_filter ? 1 : 0);
  if (probe.answer == 0) {
    text += "\nDX INIT OK";
  } else {
    text += "\nDX NOT USED BECAUSE: ";
    text += Reason(probe.answer);
  }
  return text;
}

std::string DescribeDirectDraw() { return DescribeDirectDraw(ProbeDirectDraw()); }

}  // namespace morvelta
