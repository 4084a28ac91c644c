// Temporary endpoint names from an injected random source.

#include "engine/session/temporary_name.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

// Gives the same number on each draw, so a test can choose exactly what the name is made from.
class FixedRandom final : public kx::Random {
 public:
  explicit FixedRandom(uint32_t value) : value_(value) {}
  uint32_t Next() override { return value_; }

 private:
  uint32_t value_;
};

TEST(TemporaryName, NineRandomDigitsWithoutLeadingZeros) {
  kx::SeededRandom random(20240501);
  // With the same seed the twin foretells each number. This holds only while a name uses up one
  // draw; a second draw would put the two out of step.
  kx::SeededRandom twin(20240501);
  const std::regex form(R"(\(\*\*\):(0|[1-9][0-9]{0,8}))");
  for (int i = 0; i < 200; ++i) {
    const std::string name = MakeTemporaryName(random);
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_EQ(name, "(**):" + std::to_string(twin.NextBelow(1000000000)));
    EXPECT_TRUE(IsTemporaryName(name));
  }
}

TEST(TemporaryName, ExtremeDraws) {
  FixedRandom zero(0);
  EXPECT_EQ(MakeTemporaryName(zero), "(**):0");
  // The largest value below the modulus, so it passes unchanged with all nine digits.
  FixedRandom nines(999999999);
  EXPECT_EQ(MakeTemporaryName(nines), "(**):999999999");
  FixedRandom leading_zeros(1000000042);  // the draw is taken modulo 10^9
  EXPECT_EQ(MakeTemporaryName(leading_zeros), "(**):42");
}

TEST(TemporaryName, RecognisedByItsPrefix) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // The four characters must stand at the very start, but nothing has to follow them, and what
  // follows need not be a number.
  for (const Case c :
       {Case{"(**):123", true}, Case{"(**)", true}, Case{"(**)x", true}, Case{"(**", false},
        Case{"", false}, Case{" (**):1", false}, Case{"TEST:1", false}, Case{"(*):1", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary);
  }
}

}  // namespace
}  // namespace morvelta
