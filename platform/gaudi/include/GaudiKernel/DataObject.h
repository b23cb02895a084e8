// DataObject: the base of everything kept in the transient data store.
//
// The store manages a data object's lifetime by reference counting: each
// holder calls addRef() and later release(), and the release that brings the
// count to zero deletes the object. An object is therefore created with new
// and, once handed to a holder, never deleted directly. A new object's count
// is 0.
//
// Besides the count an object carries a name (given at construction) and a
// version (a small number its writer may set). It writes itself to and
// reads itself back from a StreamBuffer:
//   serialize  the object's contents: version, then name;
//   store      a tagged record: the class identifier, then the contents, so
//              that reading back into an object of another class fails.
// Derived classes with contents of their own replace serialize().
//
// Not copyable: a copy would carry its original's count without its holders.
// Not thread-safe.
#pragma once

#include <string>

#include "GaudiKernel/ClassID.h"
#include "GaudiKernel/IInspectable.h"
#include "GaudiKernel/StreamBuffer.h"

// The class identifier of a plain DataObject.
extern const CLID& CLID_DataObject;

class DataObject : public virtual IInspectable {
 public:
  explicit DataObject(const std::string& name);
  DataObject(const DataObject&) = delete;
  DataObject& operator=(const DataObject&) = delete;

  // --- operations, in dispatch order ---------------------------------------------
  // 1.
  virtual ~DataObject();
  // 2. Takes a reference; answers the new count.
  virtual unsigned long addRef();
  // 3. Gives a reference back; answers the new count. At zero the object is
  //    deleted and must not be touched again. Releasing an object whose count
  //    is already 0 does nothing and answers 0: it has no holder to give back.
  virtual unsigned long release();
  // 4. The number of references held.
  virtual unsigned long refCount() const;
  // 5. The class identifier of the object's class (classID() of that class).
  virtual const CLID& clID() const;
  // 6.
  virtual unsigned char version() const;
  // 7.
  virtual void setVersion(unsigned char version);
  // 8. Writes (buffer Writing) or reads back (buffer Reading) the tagged
  //    record. Reading fails, changing nothing, when the record is of another
  //    class or is cut short. Answers s.good().
  virtual bool store(StreamBuffer& s);
  // 9. Writes the tagged record; a Reading buffer is marked failed, since a
  //    const object cannot be read into. Answers s.good().
  virtual bool store(StreamBuffer& s) const;
  // 10. Writes or reads back the contents, by the buffer's mode. Reading
  //     changes nothing unless the whole contents could be read; a version
  //     that does not fit marks the buffer failed. Answers s.
  virtual StreamBuffer& serialize(StreamBuffer& s);
  // 11. Writes the contents; a Reading buffer is marked failed. Answers s.
  virtual StreamBuffer& serialize(StreamBuffer& s) const;

  // --- IInspectable: shows "name", "clID" and "version", in that order ---------
  bool acceptInspector(IInspector* inspector) override;
  bool acceptInspector(IInspector* inspector) const override;

  static const CLID& classID();
  const std::string& name() const { return m_name; }

 private:
  unsigned long m_refCount = 0;
  unsigned char m_version = 0;
  std::string m_name;
};
