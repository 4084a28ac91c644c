#pragma once

// The display report the session sends to the service as its "Direct X" property. Its format
// is the accelerated renderer's; that renderer has nothing to drive on this system (its probe
// fails at its first step, the display cannot be opened), so the report names the software
// renderer as the driver and gives the reason it is not used.
//
// Thread safety: pure functions.

#include <string>

namespace morvelta {

// What the accelerated renderer's probe found.
struct DirectDrawProbe {
  // 0 usable; -1 cannot be created, -2 no display mode, -3 8-bit display, -4 no hardware,
  // -5 no blit support, -6 little video memory.
  int answer = -1;
  int version = 0;  // major in the high byte, minor in the low
  std::string driver_name;
  std::string driver_description;
  int display_width = 0;
  int display_height = 0;
  int display_depth = 0;
  int total_video_memory = 0;
  int free_video_memory = 0;
  bool blit_stretch = false;     // Bu
  bool blit_shrink = false;      // Bd
  bool overlay_stretch = false;  // Ou
  bool overlay_shrink = false;   // Od
  bool blit_fourcc = false;      // BFcc
  bool overlay_fourcc = false;   // OFcc
  bool yuy2 = false;
  bool uyvy = false;
  bool hardware_filter = false;  // HB
};

// The probe of this system: the accelerated renderer cannot be created.
DirectDrawProbe ProbeDirectDraw();

std::string DescribeDirectDraw(const DirectDrawProbe& probe);
// The report of this system's probe.
std::string DescribeDirectDraw();

}  // namespace morvelta
