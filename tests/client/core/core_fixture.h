/*
 * Builds one core on a fake engine per test and turns what the core reports into lines of text, so
 * that a test can compare whole sequences with a single vector. The fixture's constructor points
 * the configuration at a temporary directory, creates the core and hooks its handlers to the
 * shared event log. A test then calls StartCore, puts the core into a state through the access
 * class, and drives it by calling it or by posting from the engine. Listeners and panels write to
 * whichever log they are given, so their lines can be interleaved with the core's own.
 */
#pragma once

// What the tests of TKXCore on FakeEngine share: a core started on the fake with every event
// recorded as one line of text, a listener and a video panel that record what they are told,
// a private configuration store, and access to the state the decoding starts from.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QByteArray>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/components/core/icore_listener.h"
#include "client/components/core/imulti_conf_listener.h"
#include "client/components/core/ivideo_panel.h"
#include "client/components/core/tkx_core.h"
#include "platform/registry/reg_key.h"
#include "tests/client/support/fake_engine.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane {

// Puts a core into the state a case starts from.
class TKXCoreTestAccess {
 public:
  // Writes the field directly, so the jump itself raises no OnModeChange and leaves the other
  // fields as they were; a case has to set those it depends on.
  static void SetState(TKXCore& core, TKXCallState state) { core.state_ = state; }
  static uint32_t Remembered(const TKXCore& core) { return core.remembered_; }
  static void SetRemembered(TKXCore& core, uint32_t word) { core.remembered_ = word; }
  static void SetLoggingIn(TKXCore& core, bool value) { core.logging_in_ = value; }
  static void SetEchoState(TKXCore& core, uint8_t value) { core.echo_state_ = value; }
  static void SetIsOwner(TKXCore& core, bool value) { core.is_owner_ = value; }
  static void SetHandShakeSuccess(TKXCore& core, bool value) { core.hand_shake_success_ = value; }
  static void SetConferencePeer(TKXCore& core, std::string peer) {
    core.conference_peer_ = std::move(peer);
  }
  static size_t PendingMessages(const TKXCore& core) { return core.mailbox_.pending(); }
};

namespace testing {

// Every call it gets, as a line in `log`.
class RecordingListener : public ICoreListener, public IMultiConfListener {
 public:
  // A name such as "a" gives lines like "a.CoreStarted", which tells several listeners on one log
  // apart. The log is held by reference and must outlive the listener.
  explicit RecordingListener(std::vector<std::string>& log, std::string name = "")
      : log_(log), prefix_(name.empty() ? "" : name + ".") {}
  void CoreStarted() override { log_.push_back(prefix_ + "CoreStarted"); }
  void CoreStopping() override { log_.push_back(prefix_ + "CoreStopping"); }
  void ReceiverAdded(intptr_t index) override {
    log_.push_back(prefix_ + "ReceiverAdded(" + std::to_string(index) + ")");
  }
  void ReceiverChanged(intptr_t index) override {
    log_.push_back(prefix_ + "ReceiverChanged(" + std::to_string(index) + ")");
  }
  void ReceiverRemoved(intptr_t index) override {
    log_.push_back(prefix_ + "ReceiverRemoved(" + std::to_string(index) + ")");
  }
  void StreamClosed(const std::string& name) override {
    log_.push_back(prefix_ + "StreamClosed(" + name + ")");
  }
  void ClearPendingSlots() override { log_.push_back(prefix_ + "ClearPendingSlots"); }

 private:
  std::vector<std::string>& log_;
  std::string prefix_;
};

class RecordingPanel : public IVideoPanel {
 public:
  explicit RecordingPanel(std::vector<std::string>& log) : log_(log) {}
  const KXRenderWindow* RenderWindow() const override { return &window_; }
  void StopVideo() override { log_.push_back("StopVideo"); }
  void SetRenderer(KXRendererProc procedure, uintptr_t instance) override {
    procedure_ = procedure;
    instance_ = instance;
    log_.push_back("SetRenderer");
  }
  // Public so that a test can compare them with the engine's answer; they hold what the last
  // SetRenderer passed, null included.
  KXRendererProc procedure_ = nullptr;
  uintptr_t instance_ = 0;

 private:
  std::vector<std::string>& log_;
  KXRenderWindow window_{};
};

inline std::string Bytes(const QByteArray& bytes) { return bytes.toStdString(); }

class CoreFixture : public ::testing::Test {
 protected:
  // Both variables are set, replacing inherited values, before the registry is reset and the core
  // is built.
  CoreFixture() : store_("kx-tkxcore") {
    ::setenv("MORVELTA_HKCU_DB", (store_.path() + "/hkcu.sqlite").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (store_.path() + "/config").c_str(), 1);
    kx::Registry::Reset();
    info_.AppName = "tkxcore-test";
    core_ = std::make_unique<TKXCore>(engine_);
    core_->SetApplicationInfo(&info_);
    RecordEvents(*core_);
  }

  // The core goes first, explicitly: events_ is declared after core_ and would otherwise be
  // destroyed before it, while the core's handlers still refer to it.
  ~CoreFixture() override {
    core_.reset();
    kx::Registry::Reset();
  }

  void RecordEvents(TKXCore& core) {
    // The handlers capture events_ itself through this reference, so they stay valid after the
    // function returns.
    auto& log = events_;
    core.OnModeChange = [&log](TKXCore&, TKXTransition t) {
      log.push_back("Mode(" + std::to_string(t) + ")");
    };
    core.OnWarning = [&log](TKXCore&, TWarningNotify w) {
      log.push_back("Warning(" + std::to_string(w) + ")");
    };
    core.OnCallBreak = [&log](TKXCore&, TCallBreakReason r) {
      log.push_back("CallBreak(" + std::to_string(r) + ")");
    };
    core.OnUserDetail = [&log](TKXCore&, const std::string& uid) {
      log.push_back("UserDetail(" + uid + ")");
    };
    core.OnUserListReady = [&log](TKXCore& sender, uint32_t kind,
                                  const std::vector<UserListRow>& list) {
      // The lock is held: another thread cannot take it now.
      bool held = false;
      // The probe needs its own thread, because a try_lock by the thread that already holds the
      // lock proves nothing. A list of two rows logs "ListReady(3,2)" for kind 3, or
      // "ListReady(3,2,unlocked)" if the probe got the lock.
      std::thread([&] {
        held = !sender.UserListLock().try_lock();
        if (!held) sender.UserListLock().unlock();
      }).join();
      log.push_back("ListReady(" + std::to_string(kind) + "," + std::to_string(list.size()) +
                    (held ? "" : ",unlocked") + ")");
    };
    core.OnBookResult = [&log](TKXCore&, int32_t kind, int32_t id) {
      log.push_back("Book(" + std::to_string(kind) + "," + std::to_string(id) + ")");
    };
  }

  // The three handlers whose presence changes what the decoding does.
  void AssignIncomming() {
    core_->OnIncommingQuery = [this](TKXCore&, bool start, TInviteType type) {
      events_.push_back("Incomming(" + std::to_string(start) + "," + std::to_string(type) + ")");
    };
  }
  void AssignMessage() {
    core_->OnMessage = [this](TKXCore&, bool system, const QByteArray& text,
                              const std::string& user) {
      events_.push_back("Message(" + std::to_string(system) + "," + Bytes(text) + "," + user + ")");
    };
  }
  void AssignCommand() {
    core_->OnCommand = [this](TKXCore&, const QByteArray& text, const std::string& user) {
      events_.push_back("Command(" + Bytes(text) + "," + user + ")");
    };
  }

  // Started on the fake, with the calls of the start forgotten.
  void StartCore() {
    // A failed ASSERT returns from this function alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Only the engine's calls are cleared; events_ is left as it is.
    core_->Start("", "", "", "");
    ASSERT_TRUE(core_->Started());
    engine_.ClearCalls();
  }

  kx::testing::TempDir store_;
  FakeEngine engine_;
  TApplicationInfo info_;
  std::unique_ptr<TKXCore> core_;
  std::vector<std::string> events_;
};

}  // namespace testing
}  // namespace brisvane
