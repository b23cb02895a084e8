// The change log: what each update commit changed.
#include "qvChangeLog.h"

#include <algorithm>
#include <array>
#include <string>

namespace qvi_detail {

namespace {

// Gathers what a transaction changed, packs it into a log entry, and reads later entries back for
// caches to catch up. ChangeSet falls back to coarser kinds as its lists grow, and encode()
// produces the items that Catchup::add() parses. In the numbered log, logCommit() appends an entry
// and updates the head, while changesSince() walks from a known position to the latest.
// changesSince() also records in logBegan_ where the transaction began, which committedAt()
// compares with the number logCommit() assigned.
constexpr uint64_t kKept = 1024;

// Most significant byte first, so that keys compared byte by byte sort in number order: 255 ends
// in 00 ff and comes before 256, ending in 01 00.
std::array<unsigned char, 8> be64(uint64_t v) {
  std::array<unsigned char, 8> k;
  for (int i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  return k;
}
uint64_t fromBe64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
void append(std::string& s, char kind, uint64_t v) {
  s.push_back(kind);
  auto k = be64(v);
  s.append(reinterpret_cast<const char*>(k.data()), 8);
}

const std::array<unsigned char, 8> kHeadKey = {};

// A missing head is not a failure: both numbers are 0 and `found` is false, so the first commit
// gets number 1.
bool readHead(EngineTxn& txn, uint64_t& latest, uint64_t& oldest, bool& found) {
  Bytes value;
  Status st = txn.get(Table::changes, Bytes(kHeadKey.data(), 8), value);
  found = st == Status::ok;
  latest = oldest = 0;
  if (st == Status::notFound) return true;
  if (st != Status::ok || value.size != 16) return false;
  latest = fromBe64(value.bytes());
  oldest = fromBe64(value.bytes() + 8);
  return true;
}

}  // namespace

void ChangeSet::object(uint64_t id) {
  if (everything_) return;
  if (objects_.size() < kListed) {
    objects_.push_back(id);
    return;
  }
  // Too many to list one by one: name their containers instead.
  for (uint64_t o : objects_) containers_.insert(o & ~uint64_t(0xffffffff));
  // Clearing the low 32 bits leaves the container's identifier: 0x0003000700010002 becomes
  // 0x0003000700000000. The emptied list then starts filling again with later objects.
  containers_.insert(id & ~uint64_t(0xffffffff));
  objects_.clear();
  objects_.shrink_to_fit();
  if (containers_.size() > kListed) everything_ = true;
}

void ChangeSet::container(uint64_t containerId) {
  if (everything_) return;
  containers_.insert(containerId);
  if (containers_.size() > kListed) everything_ = true;
}

void ChangeSet::clear() {
  objects_.clear();
  containers_.clear();
  databases_.clear();
  everything_ = false;
}

std::string ChangeSet::encode() const {
  std::string s;
  if (everything_) {
    append(s, '*', 0);
    return s;
  }
  // Sorted and deduplicated on a copy, as the method is const and an object changed twice is
  // listed twice.
  std::vector<uint64_t> objects = objects_;
  std::sort(objects.begin(), objects.end());
  objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
  s.reserve(9 * (objects.size() + containers_.size() + databases_.size()));
  for (uint64_t o : objects) append(s, 'o', o);
  for (uint64_t c : containers_) append(s, 'c', c);
  for (uint64_t d : databases_) append(s, 'd', d);
  return s;
}

void Catchup::add(Bytes entry) {
  // Anything unreadable widens to everything, which costs cached data but never leaves a stale
  // item. The '*' kind has no case of its own and reaches the same result through the default.
  if (entry.size % 9 != 0) everything = true;
  for (size_t at = 0; at < entry.size && !everything; at += 9) {
    uint64_t id = fromBe64(entry.bytes() + at + 1);
    switch (entry.bytes()[at]) {
      case 'o': objects.push_back(id); break;
      case 'c': containers.insert(id); break;
      case 'd': databases.insert(id); break;
      default: everything = true; break;
    }
  }
}

// --- the numbered log, the engines' default ---------------------------------------------

Status EngineTxn::changesSince(const LogPosition* since, LogPosition& now, bool& complete,
                               const std::function<void(Bytes entry)>& visit) {
  uint64_t latest, oldest;
  bool found;
  complete = true;
  if (!readHead(*this, latest, oldest, found)) return Status::error;
  logBegan_ = latest;
  now = LogPosition{latest, std::string()};
  if (!since || since->order == latest) return Status::ok;
  // The first entry needed is since + 1. From position 10 with oldest 12, entry 11 is gone and the
  // answer is incomplete; with oldest 11 it can still be followed.
  if (since->order > latest || since->order + 1 < oldest) {
    complete = false;
    return Status::ok;
  }
  auto from = be64(since->order + 1);
  uint64_t seen = since->order;
  Status st = scan(Table::changes, Bytes(from.data(), 8), Bytes(), [&](Bytes key, Bytes value) {
    if (key.size != 8) return complete = false;
    uint64_t number = fromBe64(key.bytes());
    if (number != seen + 1) return complete = false;  // a gap: trimmed meanwhile
    seen = number;
    visit(value);
    return number < latest;
  });
  // Also catches a scan that ran out of entries before the latest. The status stays ok, so callers
  // must look at `complete` too.
  if (st != Status::ok || seen != latest) complete = false;
  return Status::ok;
}

Status EngineTxn::logCommit(Bytes entry) {
  uint64_t latest, oldest;
  bool found;
  if (!readHead(*this, latest, oldest, found)) return Status::error;
  uint64_t number = latest + 1;
  if (!found) oldest = number;
  auto key = be64(number);
  Status st = put(Table::changes, Bytes(key.data(), 8), entry);
  if (st != Status::ok) return st;
  // One entry is added per commit, so dropping one is enough: at number 1025 with oldest 1, entry
  // 1 goes and oldest becomes 2.
  if (number - oldest + 1 > kKept) {
    auto old = be64(oldest);
    st = del(Table::changes, Bytes(old.data(), 8));
    if (st != Status::ok && st != Status::notFound) return st;
    ++oldest;
  }
  std::string head;
  auto a = be64(number), b = be64(oldest);
  head.append(reinterpret_cast<const char*>(a.data()), 8).append(reinterpret_cast<const char*>(b.data()), 8);
  st = put(Table::changes, Bytes(kHeadKey.data(), 8), head);
  if (st == Status::ok) logNumber_ = number;
  return st;
}

// Current to the new number only when no other commit came between: the
// next transaction otherwise catches up from where this one began, this
// commit included.
bool EngineTxn::committedAt(LogPosition& at) const {
  // Began at 10 and logged as 11 gives true; logged as 13 means 11 and 12 came from others. A zero
  // logNumber_ means no entry was logged.
  if (!logNumber_ || logNumber_ != logBegan_ + 1) return false;
  at = LogPosition{logNumber_, std::string()};
  return true;
}

}  // namespace qvi_detail
