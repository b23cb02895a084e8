// The type registry.
#include "qvTypeRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "qv/qvClass.h"
#include "qv/qvContainer.h"

namespace qvi_detail {

namespace {

// Maps type numbers to the TypeInfo that loading and type questions use. Functions queued by
// qvtAddToVTableInitList() wait until runPendingInitialisers() runs them. qvtStealVtblsVersioned()
// turns a constructed instance into a TypeInfo, taking its array offsets from the orphans noted on
// the same thread, and stores it in this table. Writers hold gTypesMutex while readers take no
// lock, which works because an entry, once set, is neither replaced nor freed.
std::atomic<const TypeInfo*> gTypes[kMaxTypeN + 1];
std::mutex gTypesMutex;

struct Initialisers {
  std::mutex mutex;        // guards `pending`
  std::mutex runMutex;     // one run at a time
  std::vector<void (*)()> pending;
  std::atomic<bool> any{false};
};
// Built on the first call, so a static initialiser in any source file can queue its function,
// whatever order the files are initialised in.
Initialisers& initialisers() {
  static Initialisers* list = new Initialisers;  // outlives every static initialiser that uses it
  return *list;
}

// Arrays constructed outside runtime storage on this thread, most recent
// last; qvtStealVtbls picks those inside the registry instance.
struct Orphan {
  const unsigned char* at;
  uint32_t elemSize;
};
thread_local std::vector<Orphan> tOrphans;

// An array is inside when its leading pointer fits too: with 8-byte pointers and a 48-byte
// instance, offset 40 is taken (40 + 8 <= 48) and offset 44 is not. The result must stay in offset
// order without duplicates, since varrayAttach() uses an array's index here as the index of its
// store in an object.
std::vector<ArrayLayout> arraysInside(const qvObj* instance, size_t size) {
  const auto* begin = reinterpret_cast<const unsigned char*>(instance);
  std::vector<ArrayLayout> out;
  for (const Orphan& o : tOrphans)
    if (o.at >= begin && o.at + sizeof(void*) <= begin + size)
      out.push_back({uint32_t(o.at - begin), o.elemSize});
  std::sort(out.begin(), out.end(), [](const ArrayLayout& a, const ArrayLayout& b) { return a.offset < b.offset; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ArrayLayout& a, const ArrayLayout& b) { return a.offset == b.offset; }),
            out.end());
  // Drops the arrays outside the instance as well, so the next registration on this thread starts
  // with an empty list.
  tOrphans.clear();
  return out;
}

// aligned_alloc() wants a multiple of the alignment, so 40 bytes become 48. The copy includes the
// dispatch pointer, which lets qvtIsKindOf() and qvtTypeName() make virtual calls on it.
const qvObj* copyPrototype(const qvObj* instance, size_t size) {
  void* mem = std::aligned_alloc(16, (size + 15) & ~size_t(15));
  std::memcpy(mem, static_cast<const void*>(instance), size);
  return static_cast<const qvObj*>(mem);
}

void registerRuntimeClasses() {
  qvtStealVtblsOf<qvObj>();
  qvtStealVtblsOf<qvContObj>();
  qvtStealVtblsOf<qvGCContObj>();
  qvtStealVtblsOf<qvDBObj>();
  qvtStealVtblsOf<qvFDObj>();
}
const bool gRuntimeClassesListed [[maybe_unused]] = (qvtAddToVTableInitList(&registerRuntimeClasses), true);

}  // namespace

const TypeInfo* findType(int typeN) {
  if (typeN <= 0 || typeN > kMaxTypeN) return nullptr;
  return gTypes[typeN].load(std::memory_order_acquire);
}

void runPendingInitialisers() {
  Initialisers& list = initialisers();
  if (!list.any.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> run(list.runMutex);
  for (;;) {
    std::vector<void (*)()> batch;
    {
      std::lock_guard<std::mutex> lock(list.mutex);
      batch.swap(list.pending);
      // Cleared under the lock that guards the swap: a function queued after this sets it again,
      // and the next round of the loop takes it.
      list.any.store(false, std::memory_order_release);
    }
    if (batch.empty()) return;
    // Runs without `mutex`, which an initialiser that queues another one has to take.
    for (auto init : batch) init();
  }
}

void noteOrphanArray(const void* member, uint32_t elemSize) {
  // Bounds the list on threads that build arrays but register nothing: at 256 entries the oldest
  // 128 go, and the new one becomes the 129th.
  if (tOrphans.size() >= 256) tOrphans.erase(tOrphans.begin(), tOrphans.begin() + 128);
  tOrphans.push_back({static_cast<const unsigned char*>(member), elemSize});
}

}  // namespace qvi_detail

using namespace qvi_detail;

void qvtAddToVTableInitList(void (*init)()) {
  if (!init) return;
  Initialisers& list = initialisers();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.pending.push_back(init);
  list.any.store(true, std::memory_order_release);
}

int qvtStealVtbls(int typeN, const qvObj* instance, size_t size) {
  return qvtStealVtblsVersioned(typeN, instance, size, 1, nullptr);
}

int qvtStealVtblsVersioned(int typeN, const qvObj* instance, size_t size, int version, qvUpgradeFunction upgrade,
                           bool usedOnce) {
  if (typeN <= 0 || typeN > kMaxTypeN || !instance || size < sizeof(void*) || version < 1 || version > 65535) {
    qvSignal(1, qvieBadArgument, qvId(),
             "qvtStealVtbls: type number " + std::to_string(typeN) + ", version or instance unusable");
    return 0;
  }
  const void* vtbl = *reinterpret_cast<const void* const*>(instance);
  std::vector<ArrayLayout> arrays = arraysInside(instance, size);
  std::lock_guard<std::mutex> lock(gTypesMutex);
  const TypeInfo* known = gTypes[typeN].load(std::memory_order_relaxed);
  // Registering the same class again succeeds and keeps the first TypeInfo; the `upgrade` and
  // `usedOnce` of the later call are ignored.
  if (known) {
    if (known->vtbl == vtbl && known->size == size && known->version == version) return 1;
    qvSignal(1, qvieTypeTaken, qvId(),
             "type number " + std::to_string(typeN) + " is already registered for \"" +
                 known->prototype->qvGetTypeName() + "\"");
    return 0;
  }
  auto* info = new TypeInfo;  // lives as long as the process
  info->typeN = typeN;
  info->size = size;
  info->vtbl = vtbl;
  info->prototype = copyPrototype(instance, size);
  info->arrays = std::move(arrays);
  info->version = uint16_t(version);
  info->upgrade = upgrade;
  info->usedOnce = usedOnce;
  // The release store comes after every field is filled, and pairs with the acquire load in
  // findType().
  gTypes[typeN].store(info, std::memory_order_release);
  return 1;
}

bool qvtIsKindOf(int typeN, int baseTypeN) {
  runPendingInitialisers();
  const TypeInfo* t = findType(typeN);
  return t && t->prototype->qvIsKindOf(baseTypeN);
}

const char* qvtTypeName(int typeN) {
  runPendingInitialisers();
  const TypeInfo* t = findType(typeN);
  return t ? t->prototype->qvGetTypeName() : nullptr;
}

int qvtClassVersion(int typeN) {
  runPendingInitialisers();
  const TypeInfo* t = findType(typeN);
  // 0 can only mean an unknown type, since registration refuses versions below 1.
  return t ? t->version : 0;
}
