/*
 * Checks how family, model, stepping, brand text and feature flags are derived from CPUID answers.
 * FakeCpu supplies made-up leaves to IdentifyCpu, so those tests do not depend on the machine. The
 * brand buffer test asks the real processor and therefore checks only bounds and padding. On x86
 * the last tests compare the real answers with /proc/cpuinfo and are skipped where the needed
 * field is missing.
 */
#include "engine/core/util/cpu_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace morvelta {
namespace {

std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(" \t");
  // Text that is empty or all blanks has no first character to keep, and the arithmetic below
  // would not hold for npos.
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The first value of `key` in /proc/cpuinfo, trimmed.
std::optional<std::string> CpuinfoField(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Splits at the first colon, so later colons stay in the value. The file repeats its fields
    // for each logical processor, and the first match is enough.
    if (Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::set<std::string> CpuinfoFlags() {
  std::set<std::string> flags;
  // A missing field gives an empty set, which the feature test takes as a reason to skip.
  std::istringstream words(CpuinfoField("flags").value_or(""));
  for (std::string w; words >> w;) flags.insert(w);
  return flags;
}

// A processor described by a table of leaves; leaves not in it answer zeros, as AMD's do.
class FakeCpu {
 public:
  void Set(std::uint32_t leaf, CpuidRegs regs) { leaves_[leaf] = regs; }
  CpuidQuery Query() const {
    // The query keeps a pointer to this object, so the FakeCpu must outlive it. Each leaf asked
    // for is noted, which tells a leaf that was never read from one that answered zeros.
    return [this](std::uint32_t leaf) {
      queried_.insert(leaf);
      const auto it = leaves_.find(leaf);
      return it == leaves_.end() ? CpuidRegs{} : it->second;
    };
  }
  bool Queried(std::uint32_t leaf) const { return queried_.count(leaf) != 0; }

  // Puts `brand` (at most 48 bytes) into leaves 0x80000002..4, little-endian.
  void SetBrand(const char* brand) {
    char raw[48] = {};
    // A shorter brand is padded with NULs; one of 48 characters fills the array and has no NUL at
    // all.
    std::memcpy(raw, brand, strnlen(brand, sizeof raw));
    for (int leaf = 0; leaf < 3; ++leaf) {
      std::uint32_t words[4] = {};
      for (int i = 0; i < 16; ++i) {
        // Byte i goes into word i / 4 at bit 8 * (i % 4): byte 6 lands in the second word, shifted
        // by 16. The cast to unsigned char keeps bytes above 0x7F from spreading ones into the
        // higher bits.
        words[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(raw[leaf * 16 + i]))
                        << (8 * (i % 4));
      }
      Set(0x80000002u + leaf, {words[0], words[1], words[2], words[3]});
    }
  }

 private:
  std::map<std::uint32_t, CpuidRegs> leaves_;
  mutable std::set<std::uint32_t> queried_;
};

// Bit positions in EDX, the first two in leaf 1 and the third in leaf 0x80000001.
constexpr std::uint32_t kEdxMmx = 1u << 23;
constexpr std::uint32_t kEdxSse2 = 1u << 26;
constexpr std::uint32_t kExtEdxMmxExt = 1u << 22;

TEST(CpuInfoTest, IdentifyFollowsTheLeafRanges) {
  // Family 0xF + extended 0x0B, model 0x1 + extended 0x4 << 4, stepping 2.
  constexpr std::uint32_t kZenSignature = 0x00B40F12;
  struct Case {
    const char* name;
    std::uint32_t standard_max;
    std::uint32_t extended_max;
    std::uint32_t transmeta_max;
    int family;
    int model;
    std::uint32_t features;
    const char* brand;
    bool transmeta;
  };
  // The leaves hold the same data in every row and only the reported maxima change, so these alone
  // decide what may be used. With a standard maximum of 0 the signature is ignored and the family
  // is 4. A maximum of 0x80000003 covers two of the three brand leaves, which is not enough for a
  // brand.
  const Case kCases[] = {
      {"no standard leaves", 0, 0, 0, 4, 0, 0, "", false},
      {"standard only", 1, 0x80000000u, 0, 0x1A, 0x41, kCpuFeatureMmx | kCpuFeatureSse2, "", false},
      {"extended flags, no brand", 0xD, 0x80000003u, 0, 0x1A, 0x41,
       kCpuFeatureMmx | kCpuFeatureSse2 | kCpuFeatureMmxExt, "", false},
      {"brand", 0xD, 0x80000004u, 0, 0x1A, 0x41,
       kCpuFeatureMmx | kCpuFeatureSse2 | kCpuFeatureMmxExt, "Test CPU 3000+", false},
      {"transmeta leaf", 0xD, 0x80000008u, 0x80860001u, 0x1A, 0x41,
       kCpuFeatureMmx | kCpuFeatureSse2 | kCpuFeatureMmxExt, "Test CPU 3000+", true},
      {"transmeta answer out of range", 0xD, 0x80000008u, 0x80870000u, 0x1A, 0x41,
       kCpuFeatureMmx | kCpuFeatureSse2 | kCpuFeatureMmxExt, "Test CPU 3000+", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeCpu cpu;
    cpu.Set(0, {c.standard_max, 0, 0, 0});
    cpu.Set(1, {kZenSignature, 0, 0, kEdxMmx | kEdxSse2});
    cpu.Set(0x80000000u, {c.extended_max, 0, 0, 0});
    cpu.Set(0x80000001u, {0, 0, 0, kExtEdxMmxExt});
    // The leading blanks are there to be removed; the expected brand starts at the T.
    cpu.SetBrand("   Test CPU 3000+");
    // This answer is the highest leaf of the 0x8086 block. 0x80860001 makes the next leaf usable,
    // while 0x80870000 lies outside the block and must be ignored.
    cpu.Set(0x80860000u, {c.transmeta_max, 0, 0, 0});
    cpu.Set(0x80860001u, {0, 0, 0, 0x5});

    CpuRecord record;
    IdentifyCpu(record, cpu.Query());
    EXPECT_EQ(record.family, c.family);
    EXPECT_EQ(record.model, c.model);
    EXPECT_EQ(CpuFeatureMask(record), c.features);
    EXPECT_STREQ(record.brand, c.brand);
    EXPECT_EQ(record.transmeta_features, c.transmeta ? 0x5u : 0u);
    // The brand is read whole or not at all: with a maximum of 0x80000003 the first brand leaf is
    // in range, yet it must not be queried.
    EXPECT_EQ(cpu.Queried(0x80000002u), c.extended_max >= 0x80000004u);
  }
}

TEST(CpuInfoTest, FamilyAndModelFoldTheExtendedFieldsOnlyWhereDefined) {
  struct Case {
    std::uint32_t signature;
    int family;
    int model;
    int stepping;
  };
  // From the lowest bit, stepping, model and family take four bits each; the extended model is in
  // bits 16 to 19 and the extended family in bits 20 to 27. So 0x000906EA gives model 0x9 << 4
  // plus 0xE, which is 0x9E, and 0x00A50F00 gives family 0xF + 0xA, which is 0x19.
  const Case kCases[] = {
      {0x000906EA, 6, 0x9E, 0xA},   // family 6: extended model counts
      {0x00000F48, 0xF, 0x4, 0x8},  // family 15, extended family 0
      {0x00A50F00, 0x19, 0x50, 0},  // family 15 + 0x0A
      {0x00F10543, 5, 0x4, 0x3},    // family 5: extended fields ignored
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signature);
    FakeCpu cpu;
    cpu.Set(0, {1, 0, 0, 0});
    cpu.Set(1, {c.signature, 0, 0, 0});
    CpuRecord record;
    IdentifyCpu(record, cpu.Query());
    EXPECT_EQ(record.family, c.family);
    EXPECT_EQ(record.model, c.model);
    EXPECT_EQ(record.stepping, c.stepping);
  }
}

TEST(CpuInfoTest, BrandOfFortyEightCharactersWithoutNulStaysBounded) {
  FakeCpu cpu;
  cpu.Set(0x80000000u, {0x80000004u, 0, 0, 0});
  // Fills all three brand leaves without a NUL, so the terminator has to come from the record
  // itself.
  const std::string full(48, 'B');
  cpu.SetBrand(full.c_str());
  CpuRecord record;
  IdentifyCpu(record, cpu.Query());
  EXPECT_EQ(std::string(record.brand), full);
}

TEST(CpuInfoTest, BrandBufferRules) {
  EXPECT_FALSE(GetCpuBrand(nullptr, 128));

  struct Case {
    int size;
    bool ok;
  };
  // The size passed in decides, not the 200 bytes really there: 127 is refused and 128 accepted.
  const Case kCases[] = {{-1, false}, {1, false}, {127, false}, {128, true}, {200, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    char buffer[200];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(GetCpuBrand(buffer, c.size), c.ok);
    if (!c.ok) {
      // A refused call still leaves an empty string if the size allows at least one byte.
      if (c.size > 0) {
        EXPECT_EQ(buffer[0], '\0');
      }
      // Starts at 1 because the byte at 0 may hold that terminator; the rest must still be filler.
      for (int i = 1; i < 200; ++i) ASSERT_EQ(buffer[i], 0x55) << i;
      continue;
    }
    // The brand differs between machines, so only the layout is checked: text, zeros through
    // kCpuBrandNulIndex, then untouched filler, even when the size given is 200.
    const std::size_t length = strnlen(buffer, kCpuBrandNulIndex + 1);
    ASSERT_LE(length, kCpuBrandChars);
    if (length > 0) {
      EXPECT_NE(buffer[0], ' ');
    }
    for (int i = static_cast<int>(length); i <= kCpuBrandNulIndex; ++i)
      EXPECT_EQ(buffer[i], 0) << i;
    for (int i = kCpuBrandNulIndex + 1; i < 200; ++i) ASSERT_EQ(buffer[i], 0x55) << i;
  }
}

#if defined(__x86_64__) || defined(__i386__)

TEST(CpuInfoTest, BrandMatchesProcCpuinfo) {
  const auto model_name = CpuinfoField("model name");
  if (!model_name) GTEST_SKIP() << "no model name in /proc/cpuinfo";
  char buffer[kCpuBrandBufferBytes];
  ASSERT_TRUE(GetCpuBrand(buffer, sizeof buffer));
  for (const char* p = buffer; *p != '\0'; ++p)
    EXPECT_TRUE(std::isprint(static_cast<unsigned char>(*p))) << int{*p};
  const std::string brand = Trim(buffer);
  // Some hypervisors answer the kernel's CPUID with a made-up brand while user space
  // reaches the real one; then the two cannot be compared.
  if (brand != *model_name && CpuinfoFlags().count("hypervisor") != 0) {
    GTEST_SKIP() << "kernel sees \"" << *model_name << "\", CPUID gives \"" << brand << "\"";
  }
  EXPECT_EQ(brand, *model_name);
}

TEST(CpuInfoTest, FamilyMatchesProcCpuinfo) {
  const auto family = CpuinfoField("cpu family");
  if (!family) GTEST_SKIP() << "no cpu family in /proc/cpuinfo";
  EXPECT_EQ(CpuFamily(), std::stoi(*family));
}

TEST(CpuInfoTest, FeaturesMatchProcCpuinfoFlags) {
  const std::set<std::string> flags = CpuinfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";

  const std::uint32_t features = GetCpuFeatures();
  EXPECT_EQ((features & kCpuFeatureMmx) != 0, flags.count("mmx") != 0);
  EXPECT_EQ((features & kCpuFeatureSse) != 0, flags.count("sse") != 0);
  EXPECT_EQ((features & kCpuFeatureSse2) != 0, flags.count("sse2") != 0);
  // Only AMD defines the extended MMX bit; elsewhere the kernel need not mirror it.
  if (CpuinfoField("vendor_id") == "AuthenticAMD") {
    EXPECT_EQ((features & kCpuFeatureMmxExt) != 0, flags.count("mmxext") != 0);
  }
}

#endif

}  // namespace
}  // namespace morvelta
