#pragma once

// TKXDevice: one slot of the engine's sender: a named capture channel ("Sender\<Name>") bound
// to one device of its collection's list ("None" for none). The slot is registered in the
// engine when the core starts, connected to its device when the program asks, and removed
// from the engine before the core stops. Connected is its only state; a failed connect leaves
// it False and the device free.
//
// In this base class Register, Unregister and Disconnect do nothing and Connect only
// disconnects a connected slot.
//
// Threads: the main thread.

#include <string>

#include "client/components/core/icore.h"
#include "client/components/hardware/tdevice.h"
#include "platform/variant/variant.h"

namespace brisvane {

class TKXDeviceList;
class TKXDeviceSubSystem;

class TKXDevice {
 public:
  // Adds itself to the hardware component's slots; `collection` outlives it.
  TKXDevice(TKXDeviceSubSystem& collection, std::string name);
  virtual ~TKXDevice();
  TKXDevice(const TKXDevice&) = delete;
  TKXDevice& operator=(const TKXDevice&) = delete;

  const std::string& Name() const { return name_; }
  bool Connected() const { return connected_; }
  ICore* Core() const { return core_; }
  void SetCore(ICore* core) { core_ = core; }
  // The device chosen for this slot.
  const std::string& DeviceName() const { return device_name_; }
  void SetDeviceName(std::string name) { device_name_ = std::move(name); }

  virtual void Register() {}
  virtual void Unregister() {}
  virtual void Connect();
  virtual void Disconnect() {}

 protected:
  // "Sender\<Name>\<below>".
  std::string Path(const char* below) const;
  // The core's answer; 4 (not started) without a core.
  int Process(int op, const std::string& path, kx::Variant* value) const;
  // The entry of `name` in the list of `path`'s answer, or "None".
  std::string CurrentDevice(const char* path) const;
  TKXDeviceList& Devices() const;
  TKXDeviceSubSystem& Collection() const { return collection_; }

  bool connected_ = false;

 private:
  TKXDeviceSubSystem& collection_;
  const std::string name_;
  ICore* core_ = nullptr;
  std::string device_name_ = kNoDeviceName;
};

}  // namespace brisvane
