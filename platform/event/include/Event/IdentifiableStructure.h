// IdentifiableStructure: the base of the structures an event holds as roots,
// each carrying an identifier of its producer's choosing.
//
// A structure handed to Event::add_root belongs to the event, which deletes
// it; derive from this class and create with new to hand one over.
#pragma once

class IdentifiableVisitor;

class IdentifiableStructure {
 public:
  explicit IdentifiableStructure(unsigned long identifier = 0) : m_identifier(identifier) {}
  IdentifiableStructure(const IdentifiableStructure&) = delete;
  IdentifiableStructure& operator=(const IdentifiableStructure&) = delete;
  virtual ~IdentifiableStructure();

  // Lets `visitor` visit this structure. A structure made of others replaces
  // it to lead the visitor on to its parts.
  virtual void accept(IdentifiableVisitor& visitor);

  unsigned long identifier() const { return m_identifier; }

 private:
  unsigned long m_identifier;
};
