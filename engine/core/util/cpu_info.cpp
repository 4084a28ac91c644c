/*
 * Reads the processor's CPUID leaves into a CpuRecord and derives feature bits, family and brand
 * text from it. IdentifyCpu does the decoding against any CpuidQuery, and its one-argument form
 * plugs in the real instruction. The public getters each build a fresh record, so they share no
 * state; in a build without CPUID they see only the record's initial values.
 */
#include "engine/core/util/cpu_info.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KX_HAVE_CPUID 1
#else
#define KX_HAVE_CPUID 0
#endif

namespace morvelta {
namespace {

// Asking for the base leaf of a range returns that range's highest leaf in EAX, which is checked
// before any further leaf is read.
constexpr std::uint32_t kExtendedBase = 0x80000000u;
constexpr std::uint32_t kExtendedFeatureLeaf = 0x80000001u;
constexpr std::uint32_t kBrandFirstLeaf = 0x80000002u;
constexpr std::uint32_t kBrandLastLeaf = 0x80000004u;
constexpr std::uint32_t kTransmetaBase = 0x80860000u;
constexpr std::uint32_t kTransmetaFeatureLeaf = 0x80860001u;
constexpr std::uint32_t kTransmetaLastLeaf = 0x8086FFFFu;

constexpr int kMmxBit = 23;
constexpr int kSseBit = 25;
constexpr int kSse2Bit = 26;
constexpr int kMmxExtBit = 22;

// Lowest byte first, the order in which CPUID packs text: 0x756E6547 becomes "Genu".
void AppendLe32(std::uint32_t v, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void ReadBrand(const CpuidQuery& cpuid, char (&brand)[kCpuBrandChars + 1]) {
  char raw[kCpuBrandChars + 1] = {};
  char* p = raw;
  for (std::uint32_t leaf = kBrandFirstLeaf; leaf <= kBrandLastLeaf; ++leaf) {
    const CpuidRegs r = cpuid(leaf);
    AppendLe32(r.eax, p);
    AppendLe32(r.ebx, p + 4);
    AppendLe32(r.ecx, p + 8);
    AppendLe32(r.edx, p + 12);
    p += 16;
  }
  const char* start = raw;
  while (*start == ' ') ++start;
  // raw[48] is NUL, so this stays inside the 48 bytes even when the processor left none.
  std::memcpy(brand, start, std::strlen(start) + 1);
}

#if KX_HAVE_CPUID
CpuidRegs RealCpuid(std::uint32_t leaf) {
  CpuidRegs r;
  // The raw instruction: the caller checks each range's highest leaf itself, and
  // __get_cpuid would refuse the 0x8086xxxx range outright.
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}
#endif

}  // namespace

// Fields the processor does not report are left untouched, so pass a fresh record. Leaf 1 EAX of
// 0x000906EA gives stepping 10, family 6 and model 0x9E: base model 0xE plus extended model 9
// shifted up by four. 0x00800F11 gives family 15 + 8 = 23 and model 1.
void IdentifyCpu(CpuRecord& record, const CpuidQuery& cpuid) {
  const CpuidRegs leaf0 = cpuid(0);
  if (leaf0.eax < 1) {
    record.family = 4;
  } else {
    const CpuidRegs leaf1 = cpuid(1);
    const int base_family = static_cast<int>((leaf1.eax >> 8) & 0xF);
    const int base_model = static_cast<int>((leaf1.eax >> 4) & 0xF);
    record.stepping = static_cast<int>(leaf1.eax & 0xF);
    record.family = base_family;
    record.model = base_model;
    // The test uses base_family, not record.family, as the latter changes here and the model rule
    // below needs the raw value.
    if (base_family == 0xF) record.family += static_cast<int>((leaf1.eax >> 20) & 0xFF);
    if (base_family == 0x6 || base_family == 0xF) {
      record.model += static_cast<int>((leaf1.eax >> 16) & 0xF) << 4;
    }
    record.standard_features = leaf1.edx;
  }

  const std::uint32_t extended_max = cpuid(kExtendedBase).eax;
  if (extended_max > kExtendedBase) record.extended_features = cpuid(kExtendedFeatureLeaf).edx;
  if (extended_max >= kBrandLastLeaf) ReadBrand(cpuid, record.brand);

  const std::uint32_t transmeta_max = cpuid(kTransmetaBase).eax;
  // A processor without this range may answer with unrelated data, so the reported maximum must
  // itself lie inside the range to count.
  if (transmeta_max >= kTransmetaFeatureLeaf && transmeta_max <= kTransmetaLastLeaf) {
    record.transmeta_features = cpuid(kTransmetaFeatureLeaf).edx;
  }
}

void IdentifyCpu(CpuRecord& record) {
#if KX_HAVE_CPUID
  // Every x86_64 processor has CPUID; 32-bit builds would need the EFLAGS.ID probe.
  IdentifyCpu(record, RealCpuid);
#else
  (void)record;
#endif
}

// The shift binds tighter than the &, so each test isolates one bit. The MMXEXT bit comes from the
// extended leaf, the other three from leaf 1.
std::uint32_t CpuFeatureMask(const CpuRecord& record) {
  std::uint32_t mask = 0;
  if (record.standard_features >> kMmxBit & 1) mask |= kCpuFeatureMmx;
  if (record.standard_features >> kSseBit & 1) mask |= kCpuFeatureSse;
  if (record.extended_features >> kMmxExtBit & 1) mask |= kCpuFeatureMmxExt;
  if (record.standard_features >> kSse2Bit & 1) mask |= kCpuFeatureSse2;
  return mask;
}

std::uint32_t GetCpuFeatures() {
  CpuRecord record;
  IdentifyCpu(record);
  return CpuFeatureMask(record);
}

bool GetCpuBrand(char* buffer, int size) {
  if (buffer == nullptr) return false;
  if (size > 0) buffer[0] = '\0';
  if (size < kCpuBrandBufferBytes) return false;

  CpuRecord record;
  IdentifyCpu(record);
  // Clears bytes 0 to 64. The brand has at most 48 characters, so the copy below needs no
  // terminator of its own. An unreported brand yields an empty string and still true.
  std::memset(buffer, 0, kCpuBrandNulIndex + 1);
  std::memcpy(buffer, record.brand, std::strlen(record.brand));
  return true;
}

int CpuFamily() {
  CpuRecord record;
  IdentifyCpu(record);
  return record.family;
}

void SelectIppCodePath() {}

}  // namespace morvelta
