/*
 * Walks a hashed collection from its root through the directory, buckets, slots and chains down to
 * the stored references, and gathers each mismatch as a sentence instead of stopping at the first.
 * check() clears the results of an earlier run, and checkRoot() must succeed before the walk
 * starts, since the bucket ranges are computed from the global depth. checkRange() takes one run
 * of directory entries at a time and answers where the next begins. The range's first entry and
 * span are handed down to checkStored(), which compares them with the address the hash selects.
 */
#include "hash/qvHashChecker.h"

#include <cstdio>

#include "framework/qvFollow.h"

qvHashChecker::qvHashChecker(const qviHandle<qvHashSet>& set) : set_(set) {}

qvHashChecker::~qvHashChecker() = default;

std::string qvHashChecker::name(const qvId& id) {
  char text[48];
  // Four 32-bit numbers of up to ten digits, three dashes and the terminator need at most 44
  // bytes, so the text fits.
  std::snprintf(text, sizeof text, "%u-%u-%u-%u", unsigned(id.get_DB()), unsigned(id.get_OC()),
                unsigned(id.get_page()), unsigned(id.get_slot()));
  return text;
}

std::string qvHashChecker::where(const Location& at) {
  std::string text = "directory " + std::to_string(at.directoryIndex) + " slot " + std::to_string(at.slot);
  if (at.chainPos >= 0) text += " chain position " + std::to_string(at.chainPos);
  return text;
}

void qvHashChecker::problem(const std::string& text) {
  // Past the limit only the text is dropped; the walk goes on, so the counts still cover the whole
  // structure.
  if (problems_.size() < limit_) problems_.push_back(text);
}

std::vector<std::string> qvHashChecker::check() {
  problems_.clear();
  seen_.clear();
  bucketsSeen_.clear();
  elements_ = buckets_ = chains_ = 0;
  // When the root is unusable the counts stay 0 and finish() does not run.
  if (!checkRoot()) return problems_;
  for (int first = 0; first < root_->directorySize();) first = checkRange(first);
  finish();
  return problems_;
}

bool qvHashChecker::checkRoot() {
  root_ = qvOpenedAs(set_, qvHashSetTypeN);
  if (!root_) {
    problem("the collection " + name(set_.id()) + " cannot be opened for read as a hashed collection");
    return false;
  }
  const int g = root_->depth();
  const int cap = root_->capacity();
  // Tested before pow2(g) is evaluated, so a damaged depth never reaches it.
  if (g < 0 || g > qvHashSet::maxGlobalDepth) {
    problem("global depth " + std::to_string(g) + " outside 0.." + std::to_string(qvHashSet::maxGlobalDepth));
    return false;
  }
  if (root_->directorySize() != pow2(g)) {
    problem("directory has " + std::to_string(root_->directorySize()) + " entries, global depth " +
            std::to_string(g) + " asks for " + std::to_string(pow2(g)));
    return false;
  }
  // Reported without ending the check: the walk uses each bucket's own slot count, not this
  // capacity.
  if (cap < 0 || (cap > 0 && next_prime(unsigned(cap)) != unsigned(cap))) {
    problem("bucket capacity " + std::to_string(cap) + " is not a capacity next_prime gives");
  }
  return true;
}

// Checks the range of directory entries starting at `first`; answers the
// first entry after it.
int qvHashChecker::checkRange(int first) {
  const qviRef<qvHashBucket> entry = root_->directoryEntry(first);
  if (entry == 0) {
    problem("directory entry " + std::to_string(first) + " is null");
    return first + 1;
  }
  qviHandle<qvHashBucket> bucket(entry);
  if (!qvOpenedAs(bucket, qvHashBucketTypeN)) {
    // Opening the same identifier as a plain qvObj tells an object of another class from one that
    // cannot be opened at all.
    problem("bucket " + name(entry.id()) + " at directory " + std::to_string(first) +
            (qviHandle<qvObj>(entry.id()).open(qvReadMode) == 1 ? " is no bucket" : " cannot be opened"));
    return first + 1;
  }
  const int g = root_->depth();
  const int l = bucket->localDepth;
  if (l < 0 || l > g) {
    problem("bucket " + name(entry.id()) + " has local depth " + std::to_string(l) + ", global depth is " +
            std::to_string(g));
    // Without a valid local depth there is no span to step over, so the walk moves on by a single
    // entry.
    return first + 1;
  }
  // With global depth 3 and local depth 1 the span is 4, so such a bucket may start only at entry
  // 0 or 4.
  const int span = pow2(g - l);
  if (first % span != 0) {
    problem("bucket " + name(entry.id()) + " of local depth " + std::to_string(l) + " starts at directory " +
            std::to_string(first) + ", not at a multiple of " + std::to_string(span));
  }
  int last = first;
  while (last + 1 < root_->directorySize() && root_->directoryEntry(last + 1) == entry) ++last;
  if (last - first + 1 != span) {
    problem("bucket " + name(entry.id()) + " of local depth " + std::to_string(l) + " is referenced by " +
            std::to_string(last - first + 1) + " consecutive entries from " + std::to_string(first) +
            " instead of " + std::to_string(span));
  }
  // The whole run of equal entries was consumed above, so a failed insert means a second, separate
  // run. Its contents are not walked again, which would report each element as stored twice.
  if (!bucketsSeen_.insert(entry.id().packed()).second) {
    problem("bucket " + name(entry.id()) + " is referenced again at directory " + std::to_string(first) +
            ", apart from its other entries");
    return last + 1;
  }
  ++buckets_;
  checkBucket(bucket, first, span);
  // Continues after the run actually found, not after `span` entries, so a run that is too short
  // does not hide the bucket behind it.
  return last + 1;
}

void qvHashChecker::checkBucket(const qviHandle<qvHashBucket>& bucket, int first, int span) {
  const std::string b = "bucket " + name(bucket.id());
  const int cap = root_->capacity();
  if (bucket->slots.size() != cap) {
    problem(b + " has " + std::to_string(bucket->slots.size()) + " slots, capacity is " + std::to_string(cap));
  }
  int direct = 0, chained = 0;
  for (int k = 0; k < bucket->slots.size(); ++k) {
    const qviRef<qvObj> content = bucket->slots.elem(k);
    if (content == 0) continue;
    if (qvHashSet::isChain(content)) {
      if (content.id().containerId() != bucket.id().containerId()) {
        problem("chain " + name(content.id()) + " at " + where(Location{first, k, -1}) +
                " lies outside its bucket's container");
      }
      // A chain that cannot be opened adds 0, so the chained count below is usually reported as
      // well.
      chained += checkChain(content, first, span, k);
    } else {
      ++direct;
      checkStored(content, first, span, Location{first, k, -1});
    }
  }
  if (bucket->unchainedCount != direct) {
    problem(b + " counts " + std::to_string(bucket->unchainedCount) + " unchained entries, its slots hold " +
            std::to_string(direct));
  }
  if (bucket->chainedCount != chained) {
    problem(b + " counts " + std::to_string(bucket->chainedCount) + " chained entries, its chains hold " +
            std::to_string(chained));
  }
}

// Answers the number of elements in the chain.
int qvHashChecker::checkChain(const qviRef<qvObj>& chainRef, int first, int span, int slot) {
  const std::string c = "chain " + name(chainRef.id()) + " at " + where(Location{first, slot, -1});
  qviHandle<qvHashChain> chain(chainRef);
  if (!qvOpenedAs(chain, qvHashChainTypeN)) {
    problem(c + " cannot be opened");
    return 0;
  }
  ++chains_;
  // Chains and elements share seen_, while buckets have a set of their own.
  if (!seen_.insert(chainRef.id().packed()).second) problem(c + " is referenced twice");
  const int n = chain->size();
  if (n < 2) problem(c + " holds " + std::to_string(n) + " element(s); a chain holds at least two");
  for (int i = 0; i < n; ++i) {
    const qviRef<qvObj> e = chain->elements.elem(i);
    const Location at{first, slot, i};
    if (e == 0) {
      problem("null reference in " + c + " position " + std::to_string(i));
    } else if (qvHashSet::isChain(e)) {
      problem("chain " + name(e.id()) + " inside " + c);
    } else {
      checkStored(e, first, span, at);
    }
  }
  // Nulls and nested chains are included here, as the bucket's count is compared with the chain's
  // raw size; elements_ leaves them out.
  return n;
}

void qvHashChecker::checkStored(const qviRef<qvObj>& stored, int first, int span, const Location& at) {
  ++elements_;
  if (!seen_.insert(stored.id().packed()).second) {
    problem(name(stored.id()) + " is stored twice (again at " + where(at) + ")");
  }
  uint32_t h = 0;
  if (storedHash(stored, h)) {
    const int d = root_->directoryIndexOf(h);
    // With first 4 and span 4, a hash selecting any of entries 4 to 7 is accepted.
    if (d < first || d >= first + span) {
      problem(name(stored.id()) + " at " + where(at) + " has hash " + std::to_string(h) +
              ", which selects directory entry " + std::to_string(d));
    }
    // A bucket of capacity 0 has no slot to select, so slotOf() is not asked.
    if (root_->capacity() > 0 && root_->slotOf(h) != at.slot) {
      problem(name(stored.id()) + " at " + where(at) + " has hash " + std::to_string(h) + ", which selects slot " +
              std::to_string(root_->slotOf(h)));
    }
  }
  inspect(stored, at);
}

bool qvHashChecker::storedHash(const qviRef<qvObj>& stored, uint32_t& hash) {
  // A hash given through useHash() replaces everything below, including the test for deleted
  // objects.
  if (hash_) return hash_(stored, hash);
  // A comparator cannot hash an object that has been deleted.
  if (root_->comparator() != 0 && !stored.isValid()) return false;
  hash = root_->hashOf(qviHandle<qvObj>(stored));
  return true;
}

void qvHashChecker::inspect(const qviRef<qvObj>&, const Location&) {}

// Runs before check() answers, so problems an override adds here are still part of the result.
void qvHashChecker::finish() {}

std::vector<std::string> qvCheckHashSet(const qviHandle<qvHashSet>& set) { return qvHashChecker(set).check(); }
