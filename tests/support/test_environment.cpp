// Every test program runs against a private configuration, data and cache home inside the
// build tree, so that no test, whether run by ctest or by hand, reads or writes the user's own
// settings or files.
// Tests that need a store of their own still point these variables at a temporary folder.
// Audio goes to the virtual backend: no test plays on or records from the machine's devices
// unless it builds an ALSA backend of its own.

#include <stdlib.h>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    ::setenv("XDG_CONFIG_HOME", KX_TEST_HOME "/config", 1);
    ::setenv("XDG_DATA_HOME", KX_TEST_HOME "/data", 1);
    ::setenv("XDG_CACHE_HOME", KX_TEST_HOME "/cache", 1);
    ::setenv("MORVELTA_HKCU_DB", KX_TEST_HOME "/hkcu.sqlite", 1);
    ::setenv("MORVELTA_HKLM_DB", KX_TEST_HOME "/hklm-missing.sqlite", 1);
    ::unsetenv("MORVELTA_KEY_FILE");
    // No test reads a real camera by accident; the tests of the V4L2 path build their own.
    ::setenv("MORVELTA_CAMERA", "synthetic", 1);
    ::setenv("MORVELTA_AUDIO", "virtual", 1);
    ::setenv("KX_SOURCE_DIR", KX_SOURCE_DIR, 0);
    ::setenv("KX_BINARY_DIR", KX_BINARY_DIR, 0);
  }
};

const TestEnvironment kEnvironment;

}  // namespace
