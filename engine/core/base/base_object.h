#pragma once

namespace morvelta {

// Abstract base of most engine classes: owners delete through it, and every
// object can tell whether it holds what it exists for.
class BaseObject {
 public:
  virtual ~BaseObject() = default;
  virtual bool IsValid() const = 0;

 protected:
  BaseObject() = default;
  BaseObject(const BaseObject&) = default;
  BaseObject& operator=(const BaseObject&) = default;
};

}  // namespace morvelta
