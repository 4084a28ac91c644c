#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace morvelta {

// Processor identification through CPUID, for the system report, the colour conversion
// and the echo canceller. Every call identifies the processor afresh into its own record,
// so all of it may be called from any thread.

inline constexpr std::uint32_t kCpuFeatureMmx = 1u << 0;
inline constexpr std::uint32_t kCpuFeatureSse = 1u << 1;
inline constexpr std::uint32_t kCpuFeatureMmxExt = 1u << 2;
inline constexpr std::uint32_t kCpuFeatureSse2 = 1u << 3;

// The brand string as CPUID gives it (three leaves of 16 bytes).
inline constexpr std::size_t kCpuBrandChars = 48;
// GetCpuBrand's buffer: at least this large, filled up to and including kCpuBrandNulIndex.
inline constexpr int kCpuBrandBufferBytes = 128;
inline constexpr int kCpuBrandNulIndex = 64;

struct CpuRecord {
  // Display family and model (the extended fields folded in), as /proc/cpuinfo and the
  // system's own processor level report them.
  int family = 0;
  int model = 0;
  int stepping = 0;
  std::uint32_t standard_features = 0;   // leaf 1 EDX
  std::uint32_t extended_features = 0;   // leaf 0x80000001 EDX
  char brand[kCpuBrandChars + 1] = {};   // leading blanks removed, NUL-terminated
  std::uint32_t transmeta_features = 0;  // leaf 0x80860001 EDX; absent on current processors
};

struct CpuidRegs {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// Answers one CPUID leaf (sub-leaf 0). Tests pass a table in place of the instruction.
using CpuidQuery = std::function<CpuidRegs(std::uint32_t leaf)>;

// Fills `record` from the processor; on a processor without CPUID the record keeps its
// initial values.
void IdentifyCpu(CpuRecord& record);
void IdentifyCpu(CpuRecord& record, const CpuidQuery& cpuid);

// The kCpuFeature* bits of a record.
std::uint32_t CpuFeatureMask(const CpuRecord& record);

std::uint32_t GetCpuFeatures();

// False for a null buffer. Otherwise buffer[0] is set to NUL (when size > 0), and false for
// a size below kCpuBrandBufferBytes. Otherwise the brand with leading blanks removed, NUL-
// padded to kCpuBrandNulIndex bytes and a NUL at kCpuBrandNulIndex; bytes after that are
// left alone. True.
bool GetCpuBrand(char* buffer, int size);

// The processor family, the "level" of the system report.
int CpuFamily();

// There is no vendor signal-processing library to steer here: FFTW and our own SIMD
// routines choose their code paths themselves. Kept so that callers keep their order.
void SelectIppCodePath();

}  // namespace morvelta
