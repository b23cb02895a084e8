/*
 * Gives a structure without parts its default traversal: one visit of itself.
 */
#include "Event/IdentifiableStructure.h"

#include "Event/IdentifiableVisitor.h"

IdentifiableStructure::~IdentifiableStructure() = default;

void IdentifiableStructure::accept(IdentifiableVisitor& visitor) { visitor.visit(*this); }
