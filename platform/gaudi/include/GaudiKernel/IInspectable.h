// IInspectable: an object that shows its items to an IInspector.
#pragma once

class IInspector;

class IInspectable {
 public:
  virtual ~IInspectable() = default;

  // --- operations, in dispatch order ---------------------------------------------
  // 1. Hands each item to `inspector`. Answers true when the items were shown,
  //    false (showing nothing) for a null inspector.
  virtual bool acceptInspector(IInspector* inspector) = 0;
  // 2. The same for a const object.
  virtual bool acceptInspector(IInspector* inspector) const = 0;
};
