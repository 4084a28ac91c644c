/*
 * Gives tests a table of function pointers into the engine's shared library, so that they call it
 * as an outside program would. The first Get() runs Load(), which opens the library, looks up the
 * exports by name through Find() and records in `loaded` whether all of them were found; later
 * calls return the same table. Failures show up as non-fatal test failures, so a test has to check
 * `loaded` itself before it calls through a pointer. A new export needs both a field and a Find()
 * line: with the field alone, `loaded` can be true while that pointer is null.
 */
#pragma once

// libMorvelta.so as the program meets it: loaded with dlopen, every export found by name.
// Loaded once per test process and never unloaded.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "morvelta/morvelta.h"

namespace morvelta::testing {

// Each function field takes its type from the public header through decltype, which does not
// evaluate the name, so these declarations create no link-time reference to the library. dlsym
// knows names only: if the built library and the header disagree on a signature, nothing here
// notices.
struct MorveltaLibrary {
  // Field names are the export names without the KX prefix. They start null, so after a failed
  // dlopen the whole table is null rather than uninitialized.
  decltype(&::KXProcess) Process = nullptr;
  decltype(&::KXInterfaceGetVersion) InterfaceGetVersion = nullptr;
  decltype(&::KXInitialize) Initialize = nullptr;
  decltype(&::KXRelease) Release = nullptr;
  decltype(&::KXSetHistory) SetHistory = nullptr;
  decltype(&::KXGetHistory) GetHistory = nullptr;
  decltype(&::KXSetFlags) SetFlags = nullptr;
  decltype(&::KXGetFlags) GetFlags = nullptr;
  decltype(&::KXSetDisableDirect) SetDisableDirect = nullptr;
  decltype(&::KXForceBicubic) ForceBicubic = nullptr;
  decltype(&::KXGetSkinName) GetSkinName = nullptr;
  decltype(&::KXSetSkinName) SetSkinName = nullptr;
  decltype(&::KXSetSaturation) SetSaturation = nullptr;
  decltype(&::KXSetJitter) SetJitter = nullptr;
  decltype(&::KXSetEchoMode) SetEchoMode = nullptr;
  decltype(&::KXSetTrackCallBack) SetTrackCallBack = nullptr;
  decltype(&::KXCommEnabled) CommEnabled = nullptr;
  decltype(&::KXCommOperation) CommOperation = nullptr;
  decltype(&::KXCreateLoopBackChannel) CreateLoopBackChannel = nullptr;
  decltype(&::KXCloseLoopBackChannel) CloseLoopBackChannel = nullptr;
  decltype(&::KXQueryUserInfo) QueryUserInfo = nullptr;
  decltype(&::KXGetServers) GetServers = nullptr;
  decltype(&::KXGetDefaultServer) GetDefaultServer = nullptr;
  decltype(&::KXSetServer) SetServer = nullptr;
  decltype(&::KXSetProxySet) SetProxySet = nullptr;
  decltype(&::KXGetProxySet) GetProxySet = nullptr;
  decltype(&::KXSetNetType) SetNetType = nullptr;
  decltype(&::KXSetManualPort) SetManualPort = nullptr;
  decltype(&::KXSetProxyNetMode) SetProxyNetMode = nullptr;
  decltype(&::KXSetProxyDialog) SetProxyDialog = nullptr;
  decltype(&::KXProxyDialogEnd) ProxyDialogEnd = nullptr;
  decltype(&::KXSetCurrentServer) SetCurrentServer = nullptr;
  decltype(&::KXGetMyName) GetMyName = nullptr;
  decltype(&::KXGetAutologin) GetAutologin = nullptr;
  decltype(&::KXBwtStart) BwtStart = nullptr;
  decltype(&::KXBwtStop) BwtStop = nullptr;
  decltype(&::KXBwtGet) BwtGet = nullptr;
  decltype(&::KXLoginToServer) LoginToServer = nullptr;
  decltype(&::KXLogoutServer) LogoutServer = nullptr;
  decltype(&::KXSetAutologin) SetAutologin = nullptr;
  decltype(&::KXAddressBook) AddressBook = nullptr;
  decltype(&::KXGetLoggedUsersList) GetLoggedUsersList = nullptr;
  decltype(&::KXReadUserInfo) ReadUserInfo = nullptr;
  decltype(&::KXGetOtherName) GetOtherName = nullptr;
  decltype(&::KXAcceptProtocolConnect) AcceptProtocolConnect = nullptr;
  decltype(&::KXRejectProtocolConnect) RejectProtocolConnect = nullptr;
  decltype(&::KXHangupProtocolConnect) HangupProtocolConnect = nullptr;
  decltype(&::KXBanUser) BanUser = nullptr;
  decltype(&::KXSendMessage) SendMessage = nullptr;
  decltype(&::KXSendCommand) SendCommand = nullptr;
  decltype(&::KXGetChatMessage) GetChatMessage = nullptr;
  decltype(&::KXGetCommandMessage) GetCommandMessage = nullptr;
  decltype(&::KXGetProperty) GetProperty = nullptr;
  decltype(&::KXBwtWizardOn) BwtWizardOn = nullptr;
  decltype(&::KXStartSender) StartSender = nullptr;
  decltype(&::KXConnectSender) ConnectSender = nullptr;
  decltype(&::KXStopSender) StopSender = nullptr;
  decltype(&::KXDisconnectSender) DisconnectSender = nullptr;
  decltype(&::KXGetTraffic) GetTraffic = nullptr;
  decltype(&::KXGetReceiverState) GetReceiverState = nullptr;
  // True only when every lookup in Load() succeeded. False does not mean an empty table: if the
  // library opened but lacks one export, the other pointers are set.
  bool loaded = false;

  // The process's copy; `loaded` false (with a test failure) when it did not load.
  static const MorveltaLibrary& Get() {
    // A function-local static, so the language runs Load() once even if several threads arrive
    // here together.
    static const MorveltaLibrary library = Load();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return a reference. The check runs on each call, so every test that asks for a library that
    // failed to load is marked as failed, not just the first. dlerror() is evaluated only on
    // failure.
    EXPECT_TRUE(library.loaded) << dlerror();
    return library;
  }

 private:
  // F is deduced from the field whose address is passed, so the cast yields exactly that field's
  // type. The string and the field are paired by hand in Load(); two exports with the same
  // signature could be swapped without a compile error.
  template <class F>
  static bool Find(void* handle, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(handle, name));
    // Puts the missing export's name into the test output and carries on, so the caller still gets
    // its false.
    EXPECT_NE(*out, nullptr) << name;
    return *out != nullptr;
  }

  // The handle is neither stored nor closed, because dlclose could unmap the code that the
  // returned pointers lead to.
  static MorveltaLibrary Load() {
    MorveltaLibrary lib;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call in the middle of a test. RTLD_LOCAL keeps its symbols from resolving
    // references in libraries loaded afterwards.
    void* handle = dlopen(KX_MORVELTA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return lib;
    bool ok = true;
    // &= does not short-circuit as && would: after one missing export the remaining lookups still
    // run, so a single test run reports all the missing names.
    ok &= Find(handle, "KXProcess", &lib.Process);
    ok &= Find(handle, "KXInterfaceGetVersion", &lib.InterfaceGetVersion);
    ok &= Find(handle, "KXInitialize", &lib.Initialize);
    ok &= Find(handle, "KXRelease", &lib.Release);
    ok &= Find(handle, "KXSetHistory", &lib.SetHistory);
    ok &= Find(handle, "KXGetHistory", &lib.GetHistory);
    ok &= Find(handle, "KXSetFlags", &lib.SetFlags);
    ok &= Find(handle, "KXGetFlags", &lib.GetFlags);
    ok &= Find(handle, "KXSetDisableDirect", &lib.SetDisableDirect);
    ok &= Find(handle, "KXForceBicubic", &lib.ForceBicubic);
    ok &= Find(handle, "KXGetSkinName", &lib.GetSkinName);
    ok &= Find(handle, "KXSetSkinName", &lib.SetSkinName);
    ok &= Find(handle, "KXSetSaturation", &lib.SetSaturation);
    ok &= Find(handle, "KXSetJitter", &lib.SetJitter);
    ok &= Find(handle, "KXSetEchoMode", &lib.SetEchoMode);
    ok &= Find(handle, "KXSetTrackCallBack", &lib.SetTrackCallBack);
    ok &= Find(handle, "KXCommEnabled", &lib.CommEnabled);
    ok &= Find(handle, "KXCommOperation", &lib.CommOperation);
    ok &= Find(handle, "KXCreateLoopBackChannel", &lib.CreateLoopBackChannel);
    ok &= Find(handle, "KXCloseLoopBackChannel", &lib.CloseLoopBackChannel);
    ok &= Find(handle, "KXQueryUserInfo", &lib.QueryUserInfo);
    ok &= Find(handle, "KXGetServers", &lib.GetServers);
    ok &= Find(handle, "KXGetDefaultServer", &lib.GetDefaultServer);
    ok &= Find(handle, "KXSetServer", &lib.SetServer);
    ok &= Find(handle, "KXSetProxySet", &lib.SetProxySet);
    ok &= Find(handle, "KXGetProxySet", &lib.GetProxySet);
    ok &= Find(handle, "KXSetNetType", &lib.SetNetType);
    ok &= Find(handle, "KXSetManualPort", &lib.SetManualPort);
    ok &= Find(handle, "KXSetProxyNetMode", &lib.SetProxyNetMode);
    ok &= Find(handle, "KXSetProxyDialog", &lib.SetProxyDialog);
    ok &= Find(handle, "KXProxyDialogEnd", &lib.ProxyDialogEnd);
    ok &= Find(handle, "KXSetCurrentServer", &lib.SetCurrentServer);
    ok &= Find(handle, "KXGetMyName", &lib.GetMyName);
    ok &= Find(handle, "KXGetAutologin", &lib.GetAutologin);
    ok &= Find(handle, "KXBwtStart", &lib.BwtStart);
    ok &= Find(handle, "KXBwtStop", &lib.BwtStop);
    ok &= Find(handle, "KXBwtGet", &lib.BwtGet);
    ok &= Find(handle, "KXLoginToServer", &lib.LoginToServer);
    ok &= Find(handle, "KXLogoutServer", &lib.LogoutServer);
    ok &= Find(handle, "KXSetAutologin", &lib.SetAutologin);
    ok &= Find(handle, "KXAddressBook", &lib.AddressBook);
    ok &= Find(handle, "KXGetLoggedUsersList", &lib.GetLoggedUsersList);
    ok &= Find(handle, "KXReadUserInfo", &lib.ReadUserInfo);
    ok &= Find(handle, "KXGetOtherName", &lib.GetOtherName);
    ok &= Find(handle, "KXAcceptProtocolConnect", &lib.AcceptProtocolConnect);
    ok &= Find(handle, "KXRejectProtocolConnect", &lib.RejectProtocolConnect);
    ok &= Find(handle, "KXHangupProtocolConnect", &lib.HangupProtocolConnect);
    ok &= Find(handle, "KXBanUser", &lib.BanUser);
    ok &= Find(handle, "KXSendMessage", &lib.SendMessage);
    ok &= Find(handle, "KXSendCommand", &lib.SendCommand);
    ok &= Find(handle, "KXGetChatMessage", &lib.GetChatMessage);
    ok &= Find(handle, "KXGetCommandMessage", &lib.GetCommandMessage);
    ok &= Find(handle, "KXGetProperty", &lib.GetProperty);
    ok &= Find(handle, "KXBwtWizardOn", &lib.BwtWizardOn);
    ok &= Find(handle, "KXStartSender", &lib.StartSender);
    ok &= Find(handle, "KXConnectSender", &lib.ConnectSender);
    ok &= Find(handle, "KXStopSender", &lib.StopSender);
    ok &= Find(handle, "KXDisconnectSender", &lib.DisconnectSender);
    ok &= Find(handle, "KXGetTraffic", &lib.GetTraffic);
    ok &= Find(handle, "KXGetReceiverState", &lib.GetReceiverState);
    lib.loaded = ok;
    return lib;
  }
};

}  // namespace morvelta::testing
