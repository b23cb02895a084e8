// IdentifiableVisitor: what Event::accept walks over the event's roots.
#pragma once

class IdentifiableStructure;

class IdentifiableVisitor {
 public:
  virtual ~IdentifiableVisitor() = default;

  // Called by IdentifiableStructure::accept for each structure it visits.
  virtual void visit(IdentifiableStructure& structure) = 0;
};
