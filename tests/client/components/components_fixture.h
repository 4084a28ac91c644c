#pragma once

// What the component tests on FakeEngine share: a TKXCore on the fake in a private store,
// started, with the calls of its start forgotten.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "client/components/core/core_constants.h"
#include "client/components/core/tkx_core.h"
#include "platform/registry/reg_key.h"
#include "tests/client/support/fake_engine.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane::testing {

// A renderer the engine is handed and never calls in these tests.
inline intptr_t Renderer(const KXRenderWindow*, uint32_t, uintptr_t, intptr_t, uintptr_t) {
  return 0;
}

class ComponentsTest : public ::testing::Test {
 protected:
  ComponentsTest() : store_("kx-components") {
    ::setenv("MORVELTA_HKCU_DB", (store_.path() + "/hkcu.sqlite").c_str(), 1);
    kx::Registry::Reset();
    info_.AppName = "components-test";
    core_ = std::make_unique<TKXCore>(engine_);
    core_->SetApplicationInfo(&info_);
  }
  ~ComponentsTest() override {
    core_.reset();
    kx::Registry::Reset();
  }

  void StartCore() {
    core_->Start("", "", "", "");
    ASSERT_TRUE(core_->Started());
    engine_.ClearCalls();
  }

  // The values the fake's KXProcess was given for (op, path).
  std::vector<kx::Variant> Values(int op, const std::string& path) const {
    return engine_.ProcessValues(op, path);
  }
  // The last of them; an empty variant when there was none.
  kx::Variant Last(int op, const std::string& path) const {
    const std::vector<kx::Variant> values = Values(op, path);
    return values.empty() ? kx::Variant() : values.back();
  }
  static kx::Variant Strings(const std::vector<std::string>& texts) {
    kx::VariantArray array;
    for (const std::string& text : texts) array.push_back(kx::Variant::Bstr(text));
    return kx::Variant::Array(std::move(array));
  }

  kx::testing::TempDir store_;
  FakeEngine engine_;
  TApplicationInfo info_;
  std::unique_ptr<TKXCore> core_;
};

}  // namespace brisvane::testing
