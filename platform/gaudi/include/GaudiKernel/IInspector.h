// IInspector: the receiving side of IInspectable::acceptInspector. An
// inspectable object hands it its items one by one, in the object's own
// order, each as a tag and a printable value.
#pragma once

#include <string>

class IInspector {
 public:
  virtual ~IInspector() = default;

  // Receives one item of the object being inspected.
  virtual void inspectItem(const std::string& tag, const std::string& value) = 0;
};
