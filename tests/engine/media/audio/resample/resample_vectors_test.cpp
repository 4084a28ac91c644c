// The golden vectors of the independent reference script (tests/vectors/resample_ref.py): the
// filter tables coefficient for coefficient, and every output sample of every call for
// streams cut into calls in several ways. Tolerance tests cannot see a changed table entry or
// rounding; these can.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/audio/resample/sample_rate_converter.h"
#include "tests/support/hex_text.h"

namespace morvelta {
namespace {

// One vector file: "key value" lines, '#' lines are comments; "block" and "output" repeat.
struct ResampleVector {
  std::string name;
  // A multimap keeps equal keys in the order of insertion, which is file order. The pairing of the
  // n-th block with the n-th output rests on this.
  std::multimap<std::string, std::string> lines;

  bool Has(const std::string& key) const { return lines.count(key) != 0; }

  // Meant for fields that appear once, since with repeated keys find may return any of them. A
  // missing field fails the test but does not stop it, so a static empty string is there to refer
  // to.
  const std::string& Get(const std::string& key) const {
    static const std::string kMissing;
    const auto it = lines.find(key);
    if (it == lines.end()) {
      ADD_FAILURE() << name << ": no field " << key;
      return kMissing;
    }
    return it->second;
  }

  int64_t Number(const std::string& key) const {
    const std::string& text = Get(key);
    // An empty text would make stoll throw; 0 lets the test go on after Get has reported the
    // missing field.
    return text.empty() ? 0 : std::stoll(text);
  }

  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> out;
    const auto [begin, end] = lines.equal_range(key);
    for (auto it = begin; it != end; ++it) out.push_back(it->second);
    return out;
  }
};

using kx::testing::FromHex;

// Little-endian signed 16-bit samples.
std::vector<int16_t> Samples(const std::string& hex) {
  const std::vector<uint8_t> bytes = FromHex(hex);
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The low byte comes first: FE FF becomes 0xFFFE, which as a signed value is -2. An odd byte
    // at the end is dropped by the division above.
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  }
  return out;
}

// Little-endian signed 32-bit values.
std::vector<int32_t> Words(const std::string& hex) {
  const std::vector<uint8_t> bytes = FromHex(hex);
  std::vector<int32_t> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t word = 0;
    // Goes from the highest byte down, shifting what it has so far: 01 02 00 00 gives 0x0201, or
    // 513. The unsigned word keeps the shifts free of sign trouble.
    for (int b = 3; b >= 0; --b) word = word << 8 | bytes[4 * i + static_cast<size_t>(b)];
    out[i] = static_cast<int32_t>(word);
  }
  return out;
}

std::vector<ResampleVector> LoadVectors(const std::string& kind) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(KX_RESAMPLE_VECTOR_DIR)) {
    if (entry.path().extension() == ".txt" && entry.path().stem() != "README") {
      paths.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the order of the vectors the same on each run.
  std::sort(paths.begin(), paths.end());
  std::vector<ResampleVector> out;
  for (const auto& path : paths) {
    ResampleVector v;
    v.name = path.stem().string();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t space = line.find(' ');
      // A call that yields no samples must be written as the key and a trailing space, which gives
      // an empty value. A bare key is skipped here and would leave fewer outputs than blocks.
      if (space == std::string::npos) continue;
      v.lines.emplace(line.substr(0, space), line.substr(space + 1));
    }
    // Has is asked first because Get would record a test failure for a file without a kind.
    if (v.Has("kind") && v.Get("kind") == kind) out.push_back(std::move(v));
  }
  return out;
}

// One input cut into consecutive calls: blocks holds the number of input samples for each call and
// outputs the samples expected back from the same call.
struct Stream {
  int32_t from_hz = 0;
  int32_t to_hz = 0;
  std::vector<int16_t> input;
  std::vector<size_t> blocks;
  std::vector<std::vector<int16_t>> outputs;
};

Stream ReadStream(const ResampleVector& v) {
  Stream s;
  s.from_hz = static_cast<int32_t>(v.Number("from_hz"));
  s.to_hz = static_cast<int32_t>(v.Number("to_hz"));
  s.input = Samples(v.Get("input"));
  for (const std::string& b : v.All("block")) s.blocks.push_back(std::stoul(b));
  for (const std::string& o : v.All("output")) s.outputs.push_back(Samples(o));
  return s;
}

// The other tests loop over whatever files they find, so lost vectors could go unnoticed there.
// The table test in particular would pass with no files at all, which the count of three at the
// end rules out.
TEST(ResampleVectors, EveryRatePairAndSignalIsThere) {
  std::set<std::pair<int64_t, int64_t>> pairs;
  std::set<std::string> names;
  for (const ResampleVector& v : LoadVectors("convert")) {
    pairs.insert({v.Number("from_hz"), v.Number("to_hz")});
    names.insert(v.name);
  }
  for (const auto& pair : std::set<std::pair<int64_t, int64_t>>{
           {8000, 16000}, {16000, 8000}, {11025, 8000}, {44100, 8000}, {8000, 11025}}) {
    EXPECT_TRUE(pairs.count(pair)) << pair.first << " -> " << pair.second;
  }
  // The cases the tolerance tests cannot pin down: both saturation bounds, the rounded sum of
  // 32768, rounds through a full history, and ragged calls.
  for (const char* name : {"11025_8000_full_scale", "44100_8000_clamp", "11025_8000_clamp",
                           "44100_8000_long", "8000_11025_ragged", "16000_8000_step_split"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  EXPECT_EQ(LoadVectors("table").size(), 3u);
}

TEST(ResampleVectors, FilterTablesMatchCoefficientForCoefficient) {
  for (const ResampleVector& v : LoadVectors("table")) {
    SCOPED_TRACE(v.name);
    SampleRateConverter converter;
    ASSERT_TRUE(converter.Setup(static_cast<int32_t>(v.Number("from_hz")),
                                static_cast<int32_t>(v.Number("to_hz"))));
    EXPECT_EQ(converter.step(), v.Number("step"));
    EXPECT_EQ(converter.taps(), v.Number("taps"));
    const std::vector<int32_t> expected = Words(v.Get("coefficients"));
    // The table is one flat array, phase after phase with taps entries each. Index i is therefore
    // phase i / taps and tap i % taps; with 8 taps, entry 19 would be tap 3 of phase 2.
    ASSERT_EQ(expected.size(), static_cast<size_t>(SampleRateConverter::kFilterPhases) *
                                   static_cast<size_t>(v.Number("taps")));
    const std::span<const int32_t> table = converter.filter_table();
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // The first wrong entry ends the whole test, which avoids a flood of messages but also
      // leaves later tables unchecked.
      ASSERT_EQ(table[i], expected[i]) << "phase " << i / static_cast<size_t>(converter.taps())
                                       << " tap " << i % static_cast<size_t>(converter.taps());
    }
  }
}

// Every call returns exactly the reference's samples, and asks for no more room than it uses.
TEST(ResampleVectors, EveryCallGivesTheReferenceSamples) {
  const std::vector<ResampleVector> vectors = LoadVectors("convert");
  ASSERT_GE(vectors.size(), 60u);
  for (const ResampleVector& v : vectors) {
    SCOPED_TRACE(v.name);
    const Stream s = ReadStream(v);
    ASSERT_EQ(s.blocks.size(), s.outputs.size());
    // One converter serves all calls of a stream, because samples kept from one call affect the
    // next. A new one for each vector starts without such history.
    SampleRateConverter converter;
    size_t at = 0;
    for (size_t call = 0; call < s.blocks.size(); ++call) {
      SCOPED_TRACE(testing::Message() << "call " << call);
      const size_t size = s.blocks[call];
      ASSERT_LE(at + size, s.input.size());
      const std::vector<int16_t>& expected = s.outputs[call];
      const int64_t in_samples = static_cast<int64_t>(size);
      // The size is asked before converting and with the state left by earlier calls, as a caller
      // would do to size its buffer. Asking must not disturb the conversion that follows.
      EXPECT_EQ(converter.OutputSamples(in_samples, s.from_hz, s.to_hz),
                static_cast<int64_t>(expected.size()));
      // Exactly the room the reference fills, and a canary after it.
      std::vector<int16_t> out(expected.size() + 1, 0x5A5A);
      // The span leaves out the last element, so the converter is never offered the canary. When
      // no output is expected the span is empty and the canary is all there is.
      const int64_t made =
          converter.Convert(std::span<const int16_t>(s.input).subspan(at, size),
                            std::span<int16_t>(out).first(expected.size()), s.from_hz, s.to_hz);
      ASSERT_EQ(made, static_cast<int64_t>(expected.size()));
      EXPECT_EQ(out.back(), 0x5A5A);
      out.pop_back();
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(out[i], expected[i]) << "sample " << i;
      }
      at += size;
    }
    // The blocks must use up the input exactly; a vector whose calls stop early would otherwise
    // pass with its tail untested.
    EXPECT_EQ(at, s.input.size());
    EXPECT_EQ(converter.step(), v.Number("step"));
    EXPECT_EQ(converter.taps(), v.Number("taps"));
    // The history field is optional, and the count is compared after the last call of the stream.
    if (v.Has("history")) {
      EXPECT_EQ(converter.history_count(), v.Number("history"));
    }
  }
}

// The byte interface from an odd address gives the same samples.
TEST(ResampleVectors, UnalignedBytesGiveTheReferenceSamples) {
  for (const ResampleVector& v : LoadVectors("convert")) {
    SCOPED_TRACE(v.name);
    const Stream s = ReadStream(v);
    std::vector<uint8_t> in(s.input.size() * 2 + 1);
    // The samples start one byte into the buffer, which puts them at an odd address when the
    // buffer itself is aligned. They are copied as bytes, since an int16_t pointer to that place
    // would be misaligned.
    std::memcpy(in.data() + 1, s.input.data(), s.input.size() * 2);
    SampleRateConverter converter;
    size_t at = 0;
    for (size_t call = 0; call < s.blocks.size(); ++call) {
      const std::vector<int16_t>& expected = s.outputs[call];
      std::vector<uint8_t> out(expected.size() * 2 + 1);
      const int64_t written = converter.ConvertBytes(
          std::span<const uint8_t>(in).subspan(1 + 2 * at, 2 * s.blocks[call]),
          std::span<uint8_t>(out).subspan(1), s.from_hz, s.to_hz);
      // Counts are in bytes here, twice the number of samples. Input offsets follow the same rule
      // plus the leading byte: after 3 samples the next call starts at byte 7.
      ASSERT_EQ(written, static_cast<int64_t>(expected.size() * 2)) << "call " << call;
      std::vector<int16_t> got(expected.size());
      // An empty vector may have a null data pointer, which memcpy does not allow even for a
      // length of zero.
      if (!got.empty()) std::memcpy(got.data(), out.data() + 1, got.size() * 2);
      ASSERT_EQ(got, expected) << "call " << call;
      at += s.blocks[call];
    }
  }
}

}  // namespace
}  // namespace morvelta
