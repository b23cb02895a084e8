/*
 * Copies names and scores element by element between standard containers and the record's
 * persistent arrays, and reads a name or number through a generic handle. demoNameOf and
 * demoNumberOf both go through openRecord, which decides whether the handle can be read as a
 * DemoRecord.
 */
#include "DemoRecord.h"

DemoRecord::DemoRecord(int32_t number, const std::string& name, const std::vector<int32_t>& scores)
    : number_(number) {
  // Sized before filling, since the loop assigns to elements by index and appends nothing.
  name_.resize(int(name.size()));
  for (size_t i = 0; i < name.size(); ++i) name_.elem(int(i)) = name[i];
  scores_.resize(int(scores.size()));
  for (size_t i = 0; i < scores.size(); ++i) scores_.elem(int(i)) = scores[i];
}

std::string DemoRecord::name() const {
  std::string out(size_t(name_.size()), '\0');
  for (int i = 0; i < name_.size(); ++i) out[size_t(i)] = name_.elem(i);
  return out;
}

std::vector<int32_t> DemoRecord::scores() const {
  std::vector<int32_t> out(size_t(scores_.size()));
  for (int i = 0; i < scores_.size(); ++i) out[size_t(i)] = scores_.elem(i);
  return out;
}

namespace {
// Opens h for reading when it designates a DemoRecord.
bool openRecord(const qviHandle<DemoRecord>& r) {
  // The order matters: the null test guards typeN(), and the type test keeps an object of another
  // class from being opened as a DemoRecord.
  return r != 0 && qvtIsKindOf(r.typeN(), DemoRecord::qvTypeN) && r.open(qvReadMode) == 1;
}
}  // namespace

std::string demoNameOf(const qviHandle<qvObj>& h) {
  qviHandle<DemoRecord> r(h);
  return openRecord(r) ? r->name() : std::string();
}

int32_t demoNumberOf(const qviHandle<qvObj>& h) {
  qviHandle<DemoRecord> r(h);
  return openRecord(r) ? r->number() : -1;
}

QV_REGISTER_CLASS(DemoRecord)
