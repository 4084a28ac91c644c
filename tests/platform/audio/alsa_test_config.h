#pragma once

// A private ALSA configuration for tests on a machine without a sound card: the system's
// alsa.conf, then a file of our own that defines "default" and a few devices as `file` PCMs
// over `null`, with name hints. Each device "x" records what is played into <dir>/x.out.raw
// and captures from <dir>/x.in.raw. ALSA_CONFIG_PATH points at both for the whole process.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kx::testing {

class AlsaTestConfig {
 public:
  // Devices: "default" ("Test default"), "test_a" and "test_b" (both "Card A" / "Analog", both
  // directions), "test_out" (playback only, "Speaker only"), "other" (not matched by test_*).
  static AlsaTestConfig Create() {
    std::string pattern = (std::filesystem::temp_directory_path() / "alsa-test-XXXXXX").string();
    AlsaTestConfig config;
    if (mkdtemp(pattern.data()) == nullptr) return config;
    config.dir_ = pattern;
    std::ofstream conf(config.dir_ / "test.conf");
    conf << Pcm("!default", "hint { show on description \"Test default\" }", config.dir_, "default")
         << Pcm("test_a", "hint { show on description \"Card A\nAnalog\" }", config.dir_, "test_a")
         << Pcm("test_b", "hint { show on description \"Card A\nAnalog\" }", config.dir_, "test_b")
         << Pcm("test_out", "hint { show off }", config.dir_, "test_out")
         << Pcm("other", "hint { show on description \"Other\" }", config.dir_, "other")
         << "namehint.pcm { test_out \"test_out|Speaker only|IOIDOutput\" }\n";
    config.ok_ = conf.good();
    return config;
  }

  // A configuration with nothing but the system's (no default hint, nothing matching test_*).
  static std::string SystemOnly() { return "/usr/share/alsa/alsa.conf"; }

  AlsaTestConfig(AlsaTestConfig&& other) noexcept : dir_(std::move(other.dir_)), ok_(other.ok_) {
    other.dir_.clear();
  }
  ~AlsaTestConfig() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool ok() const { return ok_; }
  std::string Path() const { return SystemOnly() + ":" + (dir_ / "test.conf").string(); }
  std::string In(const std::string& device) const { return (dir_ / (device + ".in.raw")).string(); }
  std::string Out(const std::string& device) const {
    return (dir_ / (device + ".out.raw")).string();
  }
  const std::filesystem::path& dir() const { return dir_; }

  void Use() const { ::setenv("ALSA_CONFIG_PATH", Path().c_str(), 1); }

 private:
  AlsaTestConfig() = default;

  static std::string Pcm(const std::string& id, const std::string& hint,
                         const std::filesystem::path& dir, const std::string& file) {
    return "pcm." + id + " {\n  type file\n  slave.pcm \"null\"\n  file \"" +
           (dir / (file + ".out.raw")).string() + "\"\n  infile \"" +
           (dir / (file + ".in.raw")).string() + "\"\n  format \"raw\"\n  " + hint + "\n}\n";
  }

  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace kx::testing
