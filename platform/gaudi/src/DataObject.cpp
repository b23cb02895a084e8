/*
 * Counts references to a data object, writes it to and restores it from a StreamBuffer, and shows
 * its items to an inspector. Storing puts the class number first, then serialize adds version and
 * name, so reading must follow that order. The non-const overloads pass writing on to the const
 * ones.
 */
#include "GaudiKernel/DataObject.h"

#include <string>
#include <utility>

#include "GaudiKernel/IInspector.h"

namespace {
constexpr CLID kDataObjectId = 1;
constexpr unsigned long kMaxVersion = 255;
}  // namespace

const CLID& CLID_DataObject = kDataObjectId;

DataObject::DataObject(const std::string& name) : m_name(name) {}

DataObject::~DataObject() = default;

unsigned long DataObject::addRef() { return ++m_refCount; }

unsigned long DataObject::release() {
  if (m_refCount == 0) return 0;
  // Kept in a local because the member is gone once the object deletes itself.
  const unsigned long count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

unsigned long DataObject::refCount() const { return m_refCount; }

const CLID& DataObject::clID() const { return classID(); }

const CLID& DataObject::classID() { return CLID_DataObject; }

unsigned char DataObject::version() const { return m_version; }

void DataObject::setVersion(unsigned char version) { m_version = version; }

bool DataObject::store(StreamBuffer& s) {
  if (s.isWriting()) return std::as_const(*this).store(s);
  unsigned long clid = 0;
  s >> clid;
  // After a mismatch the failed buffer makes serialize return before it changes the object.
  if (s.good() && clid != clID()) s.setFailed();
  return serialize(s).good();
}

bool DataObject::store(StreamBuffer& s) const {
  s << static_cast<unsigned long>(clID());
  return serialize(s).good();
}

StreamBuffer& DataObject::serialize(StreamBuffer& s) {
  if (s.isWriting()) return std::as_const(*this).serialize(s);
  unsigned long version = 0;
  std::string name;
  s >> version >> name;
  if (version > kMaxVersion) s.setFailed();
  // Nothing is assigned until both values are read and accepted; a version of 256 would otherwise
  // be cut to 0.
  if (!s.good()) return s;
  m_version = static_cast<unsigned char>(version);
  m_name = std::move(name);
  return s;
}

StreamBuffer& DataObject::serialize(StreamBuffer& s) const {
  return s << static_cast<unsigned long>(m_version) << m_name;
}

bool DataObject::acceptInspector(IInspector* inspector) {
  return std::as_const(*this).acceptInspector(inspector);
}

bool DataObject::acceptInspector(IInspector* inspector) const {
  if (inspector == nullptr) return false;
  inspector->inspectItem("name", m_name);
  inspector->inspectItem("clID", std::to_string(clID()));
  inspector->inspectItem("version", std::to_string(m_version));
  return true;
}
