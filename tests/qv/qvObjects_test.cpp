// Objects: creation, reading back, arrays, copy, move, deletion, the
// dispatch pointer and records that must be refused.
#include <cstring>
#include <new>
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

// An array that the constructor places in the object's bytes instead of
// declaring it as a member: the registry instance never shows it, so it is
// not part of the class's stored layout.
class Unlisted : public qvObj {
  QV_PERSISTENT(Unlisted, qvObj, 1010, "Unlisted")

 public:
  // The member initialisers run before this body, so room is zeroed first and the array is then
  // built over the zeroes. Building it any earlier would let that initialiser wipe it.
  explicit Unlisted(int n) : number(n) { ::new (static_cast<void*>(room)) qviVArray<int32_t>(); }
  // The array was created inside a byte buffer, so a plain cast of room does not formally point to
  // it; std::launder gives a pointer to the array that lives there.
  qviVArray<int32_t>& placed() { return *std::launder(reinterpret_cast<qviVArray<int32_t>*>(room)); }

  int64_t number = 0;
  // Placement new needs storage of the array's full size at a suitable alignment; a bare byte
  // array would promise an alignment of only 1.
  alignas(8) unsigned char room[sizeof(qviVArray<int32_t>)] = {};
};
QV_REGISTER_CLASS(Unlisted)

class Objects : public FederationTest {
 protected:
  // Runs `body` in an update transaction and commits.
  template <class F>
  void inUpdate(F body) {
    qvTransaction tx(fed, qvTransaction::update);
    // A fatal assertion returns from the function it stands in and no further. One that fails here
    // ends inUpdate while the calling test goes on, and one that fails inside body ends only body,
    // after which the commit below still runs.
    ASSERT_TRUE(tx.isActive());
    body(tx);
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
};

// Writes in one transaction and reads in another. Only identifiers cross over, since they are
// plain values that need no open transaction.
TEST_F(Objects, CommittedObjectReadsBackWithItsArrays) {
  qvId id, otherId;
  inUpdate([&](qvTransaction& tx) {
    qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(42);
    ASSERT_TRUE(t != 0) << qvLastSignal().details;
    qviHandle<Other> o = new (t) Other(-5);
    t->other = o;
    // The value does not fit in 32 bits, so a store that narrowed the field would be caught on
    // reading back.
    t->extra = 1234567890123;
    ASSERT_TRUE(t->refs.extend(qviRef<qvObj>(o)));
    // Only the last of the three elements is written. The first must read back as 0, which shows
    // that resize fills new elements with zeroes and that they are stored that way.
    ASSERT_TRUE(t->values.resize(3));
    t->values[2] = 77;
    id = t.id();
    otherId = o.id();
  });
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<SubThing> t(id);
  ASSERT_EQ(t.open(qvReadMode), 1) << qvLastSignal().details;
  EXPECT_EQ(t->number, 42);
  EXPECT_EQ(t->extra, 1234567890123);
  EXPECT_EQ(t->other.id(), otherId);
  ASSERT_EQ(t->refs.size(), 1);
  EXPECT_EQ(t->refs.elem(0).id(), otherId);
  ASSERT_EQ(t->values.size(), 3);
  EXPECT_EQ(t->values.elem(0), 0);
  EXPECT_EQ(t->values.elem(2), 77);
  EXPECT_EQ(t.typeN(), SubThing::qvTypeN);
  EXPECT_TRUE(t->qvIsKindOf(Thing::qvTypeN));
  EXPECT_FALSE(t->qvIsKindOf(Other::qvTypeN));
  // This reference is made on the spot and never opened explicitly; following it is enough to load
  // the object.
  EXPECT_EQ(qviRef<Other>(t->other)->value, -5);
  // Objects are placed near their hint: the same container.
  EXPECT_EQ(otherId.containerId(), id.containerId());
}

// A loaded object's elements live in its own block: each array shrinks in
// place, grows out of the block, and neither disturbs the other array; the
// cache's count of bytes follows every step, a deletion included.
TEST_F(Objects, LoadedArraysResizeApartFromEachOther) {
  qvId id;
  inUpdate([&](qvTransaction& tx) {
    qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(1);
    ASSERT_TRUE(t->refs.resize(3) && t->values.resize(5));
    // These identifiers need not designate real objects. The array only stores them and the test
    // only compares them, so nothing here is ever opened; the last part, 0 to 2, tells the
    // elements apart.
    for (int i = 0; i < 3; ++i) t->refs[i] = qviRef<qvObj>(qvId(1, 1, 9, uint16_t(i)));
    for (int i = 0; i < 5; ++i) t->values[i] = 10 + i;
    id = t.id();
  });
  // Compares both arrays after each step, not only the one just changed, because an array that
  // grows or moves could overwrite its neighbour. The refs are given by the last part of their
  // identifiers.
  auto expect = [](const SubThing* t, std::vector<uint16_t> refs, std::vector<int32_t> values) {
    ASSERT_EQ(t->refs.size(), int(refs.size()));
    for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(t->refs.elem(int(i)).id(), qvId(1, 1, 9, refs[i]));
    ASSERT_EQ(t->values.size(), int(values.size()));
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(t->values.elem(int(i)), values[i]);
    EXPECT_TRUE(qvTesting::cacheAccountingHolds());
  };
  // This transaction starts from a loaded record, unlike the first one, so both arrays begin
  // inside the object's block. It must call update before resizing, as an object open only for
  // reading refuses such changes.
  inUpdate([&](qvTransaction&) {
    qviHandle<SubThing> t(id);
    ASSERT_EQ(t.update(), 1);
    expect(t.ptr(), {0, 1, 2}, {10, 11, 12, 13, 14});
    ASSERT_TRUE(t->values.resize(2));  // in place
    expect(t.ptr(), {0, 1, 2}, {10, 11});
    ASSERT_TRUE(t->refs.extend(qviRef<qvObj>(qvId(1, 1, 9, 7))));  // out of the block
    expect(t.ptr(), {0, 1, 2, 7}, {10, 11});
    // Before the shrink to two elements, index 2 held 12. Growing back to four must show 0 there
    // and not the old 12, hence the expected 10, 11, 0, 99 once index 3 is set.
    ASSERT_TRUE(t->values.resize(4));  // out, from in place
    t->values[3] = 99;
    expect(t.ptr(), {0, 1, 2, 7}, {10, 11, 0, 99});
    ASSERT_TRUE(t->refs.resize(0));
    expect(t.ptr(), {}, {10, 11, 0, 99});
  });
  // The emptied array has to survive a commit and a load as well. The object is then deleted while
  // open only for reading, so the byte count must also fall correctly for an object that was never
  // changed in this transaction.
  inUpdate([&](qvTransaction&) {
    qviHandle<SubThing> t(id);
    ASSERT_EQ(t.open(qvReadMode), 1);
    expect(t.ptr(), {}, {10, 11, 0, 99});
    ASSERT_EQ(qvDelete(t), 1);
    EXPECT_TRUE(qvTesting::cacheAccountingHolds());
  });
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_FALSE(id.isValid());
}

// Objects are loaded as raw bytes, so the dispatch pointer has to be put in place separately. That
// works only if it occupies the first bytes of the object and no field overlaps it; the test
// checks both, then compares a loaded object with a constructed one.
TEST_F(Objects, DispatchPointerIsAtOffsetZero) {
  alignas(16) unsigned char buffer[sizeof(SubThing)];
  // The qvInternalObj constructor builds an instance in ordinary memory, outside any transaction.
  // Its first bytes supply the dispatch pointer that a loaded SubThing is expected to carry.
  const qvObj* proto = ::new (static_cast<void*>(buffer)) SubThing(qvInternalObj{});
  const void* protoVtbl;
  // Copying the bytes out avoids reading the object through a pointer of an unrelated type.
  std::memcpy(&protoVtbl, buffer, sizeof(void*));
  // Single inheritance: every base starts where the object starts.
  EXPECT_EQ(static_cast<const void*>(proto), static_cast<const void*>(buffer));
  EXPECT_EQ(static_cast<const void*>(static_cast<const Thing*>(reinterpret_cast<const SubThing*>(buffer))),
            static_cast<const void*>(buffer));
  const Thing* fields = reinterpret_cast<const Thing*>(buffer);
  EXPECT_GE(reinterpret_cast<const unsigned char*>(&fields->number) - buffer, long(sizeof(void*)));

  qvId id;
  inUpdate([&](qvTransaction& tx) { id = qviHandle<SubThing>(new (tx.defaultContainer()) SubThing(1)).id(); });
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<SubThing> t(id);
  ASSERT_EQ(t.open(qvReadMode), 1);
  const void* loadedVtbl;
  std::memcpy(&loadedVtbl, static_cast<const void*>(t.ptr()), sizeof(void*));
  // Equal pointers mean that virtual calls on the loaded object reach SubThing's own functions, as
  // the type name below confirms.
  EXPECT_EQ(loadedVtbl, protoVtbl);
  EXPECT_STREQ(t->qvGetTypeName(), "SubThing");
  // The stored record carries no pointer: the first bytes are the type number.
  std::string raw = qvTesting::rawRecord(id);
  ASSERT_GE(raw.size(), 16u);
  int32_t storedType;
  std::memcpy(&storedType, raw.data(), 4);
  EXPECT_EQ(storedType, SubThing::qvTypeN);
}

// An array member has to find the persistent object it belongs to while constructors are still
// running, even when those constructors create other objects in between. The checks after the
// commit show that the elements went into the record of the right owner.
TEST_F(Objects, ArrayMembersAttachThroughNestedConstruction) {
  qvId nest, derived;
  inUpdate([&](qvTransaction& tx) {
    qviHandle<Nest> n = new (tx.defaultContainer()) Nest(50);
    ASSERT_TRUE(n != 0);
    EXPECT_EQ(n->kids.size(), 50);
    // The base constructor creates more objects than the ring of recent
    // creations holds before the derived member exists.
    qviHandle<NestDerived> d = new (tx.defaultContainer()) NestDerived(5000);
    ASSERT_TRUE(d != 0);
    EXPECT_EQ(d->tail.size(), 3);
    nest = n.id();
    derived = d.id();
  });
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Nest> n(nest);
  qviHandle<NestDerived> d(derived);
  ASSERT_EQ(n.open(1), 1);
  ASSERT_EQ(d.open(1), 1);
  ASSERT_EQ(n->kids.size(), 50);
  EXPECT_EQ(qviHandle<Other>(n->kids.elem(49))->value, 49);
  EXPECT_EQ(d->tail.size(), 3);
  EXPECT_EQ(d->base, 7);
}

// The three level-2 errors of arrays, each with the answer that keeps the
// caller inside the array.
TEST_F(Objects, ArrayBoundsAndUpdateSignals) {
  qvId id;
  inUpdate([&](qvTransaction& tx) {
    qviHandle<Thing> t = new (tx.defaultContainer()) Thing(1);
    qvClearSignal();
    // Reading through a const reference selects the const subscript, which checks only bounds. The
    // non-const one may be used for writing, so it also signals when the object is not open for
    // update.
    const Thing& ct = *t;
    EXPECT_TRUE(ct.refs[0].isNull());
    EXPECT_EQ(qvLastSignal().level, 2);
    EXPECT_EQ(qvLastSignal().error, qvieVArraySizeZero);
    ASSERT_TRUE(t->refs.resize(2));
    qvClearSignal();
    // With two elements, index 2 is the first one past the end, which catches a comparison that is
    // off by one; the details therefore name 1 as the last valid index.
    EXPECT_TRUE(ct.refs[2].isNull());
    EXPECT_EQ(qvLastSignal().error, qvieVArrayBound);
    EXPECT_EQ(qvLastSignal().details, "last valid index 1, index given 2");
    EXPECT_TRUE(ct.refs[-1].isNull());
    EXPECT_EQ(qvLastSignal().error, qvieVArrayBound);
    id = t.id();
  });
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Thing> t(id);
  // The transaction allows updates but the object is open only for reading. The refusals that
  // follow thus come from the object's own state and not from the kind of transaction.
  ASSERT_EQ(t.open(qvReadMode), 1);
  qvClearSignal();
  EXPECT_FALSE(t->refs.resize(5));
  EXPECT_EQ(qvLastSignal().level, 2);
  EXPECT_EQ(qvLastSignal().error, qvieUpdateVArray);
  qvClearSignal();
  EXPECT_FALSE(t->refs.extend(qviRef<qvObj>(id)));
  EXPECT_EQ(qvLastSignal().error, qvieUpdateVArray);
  qvClearSignal();
  t->refs[0] = qviRef<qvObj>(id);  // signals, but writes in bounds
  EXPECT_EQ(qvLastSignal().error, qvieUpdateVArray);
  // Updating through the array opens the whole owning object for update, so the resize refused
  // above now succeeds, from two elements to five.
  EXPECT_TRUE(t->refs.update());
  EXPECT_TRUE(t->refs.resize(5));
  EXPECT_EQ(t->refs.size(), 5);
  EXPECT_TRUE(t->refs.elem(4).isNull());
  // The registry instance's arrays lie outside runtime storage.
  alignas(16) unsigned char buffer[sizeof(Thing)];
  // An instance in ordinary memory has no stored object behind it, so there is nothing to mark as
  // changed: its array reads as empty and refuses both update and resize, and the object's own
  // qvUpdate answers 0.
  Thing* loose = ::new (static_cast<void*>(buffer)) Thing(qvInternalObj{});
  EXPECT_EQ(loose->refs.size(), 0);
  EXPECT_FALSE(loose->refs.update());
  EXPECT_FALSE(loose->refs.resize(1));
  EXPECT_EQ(qvLastSignal().error, qvieUpdateVArray);
  EXPECT_EQ(loose->qvUpdate(), 0);
}

TEST_F(Objects, UpdatesAreRefusedInReadOnlyTransactions) {
  qvId id;
  inUpdate([&](qvTransaction& tx) { id = qviHandle<Thing>(new (tx.defaultContainer()) Thing(3)).id(); });
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> t(id);
  ASSERT_EQ(t.open(qvReadMode), 1);
  // The initialisers run in the order written and before the loop, so every operation is tried
  // whatever the outcome of the others, and the loop only reports. Add a new case here with its
  // expression giving true when refused.
  struct Case {
    const char* what;
    bool refused;
  } cases[] = {
      {"open(2)", t.open(qvUpdateMode) == 0},
      {"update()", t.update() == 0},
      {"qvUpdate()", t->qvUpdate() == 0},
      {"array update()", !t->refs.update()},
      {"creation", (new (tx.defaultContainer()) Thing(1)) == nullptr},
      {"container creation", (new (tx.defaultDatabase()) qvContObj()) == nullptr},
      {"database creation", (new (tx.federation()) qvDBObj("x", 0, 0, nullptr, nullptr, 1, 0)) == nullptr},
      {"deletion", qvDelete(t) == 0},
      {"copy", t.copy(tx.defaultContainer()) == 0},
      {"naming", qviNameObj(tx.defaultContainer(), "n", t) == 0},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.refused) << c.what;
  // This sees the signal of the last case alone, the naming, because each refusal replaces the
  // signal before it.
  EXPECT_EQ(qvLastSignal().error, qvieReadOnly);
  EXPECT_TRUE(t.isValid());
  EXPECT_EQ(t->number, 3);
}

TEST_F(Objects, AbortLeavesNoTrace) {
  qvId kept;
  inUpdate([&](qvTransaction& tx) { kept = qviHandle<Thing>(new (tx.defaultContainer()) Thing(1)).id(); });
  qvId made, cont, db;
  {
    // Makes one change of each kind, namely a field, an object, a container, a database and a
    // name, then leaves the block without a commit. The read transaction below looks for each of
    // them in turn.
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> k(kept);
    ASSERT_EQ(k.update(), 1);
    k->number = 99;
    made = qviHandle<Thing>(new (tx.defaultContainer()) Thing(2)).id();
    cont = qviHandle<qvContObj>(new (tx.defaultDatabase()) qvContObj("gone")).id();
    db = qviHandle<qvDBObj>(new (tx.federation()) qvDBObj("gonedb", 0, 0, nullptr, nullptr, 1, 0)).id();
    ASSERT_EQ(qviNameObj(tx.defaultContainer(), "name", k), 1);
    // not committed: the destructor aborts
  }
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> k(kept);
  ASSERT_EQ(k.open(1), 1);
  EXPECT_EQ(k->number, 1);
  EXPECT_FALSE(made.isValid());
  EXPECT_FALSE(cont.isValid());
  EXPECT_FALSE(db.isValid());
  EXPECT_FALSE(qviHandle<qvContObj>::exist(tx.defaultDatabase(), "gone", 0));
  EXPECT_FALSE(qviHandle<qvDBObj>::exist(tx.federation(), "gonedb", 0));
  EXPECT_FALSE(qviExist(Thing::qvTypeN, tx.defaultContainer(), "name"));
  // Only the default database may remain; the listing is a separate path from the look-up by name
  // just above.
  EXPECT_EQ(qviListDatabases().size(), 1u);
}

TEST_F(Objects, CopyMakesAnEqualObjectNearTheHint) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(8);
  t->values.resize(2);
  t->values[1] = 5;
  qviHandle<SubThing> copy = t.copy(c);
  ASSERT_TRUE(copy != 0) << qvLastSignal().details;
  EXPECT_NE(copy.id(), t.id());
  EXPECT_EQ(copy.id().containerId(), c.id());
  EXPECT_EQ(copy->number, 8);
  ASSERT_EQ(copy->values.size(), 2);
  EXPECT_EQ(copy->values.elem(1), 5);
  // The copy's array is its own.
  ASSERT_EQ(copy.update(), 1);
  copy->values[1] = 6;
  EXPECT_EQ(t->values.elem(1), 5);
  ASSERT_TRUE(tx.commit());
}

TEST_F(Objects, MoveGivesANewIdentifierAndUpdatesTheReference) {
  qvId oldId, newId;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(8);
    t->values.extend(11);
    // The old identifier has to be saved before the move, because the move rewrites the reference
    // it is called on. Anything else that still holds the old identifier designates nothing
    // afterwards.
    oldId = t.id();
    qviRef<SubThing> ref(t);
    ASSERT_EQ(ref.move(c), 1) << qvLastSignal().details;
    newId = ref.id();
    EXPECT_NE(newId, oldId);
    EXPECT_EQ(newId.containerId(), c.id());
    EXPECT_FALSE(oldId.isValid());
    EXPECT_EQ(qviHandle<SubThing>(oldId).open(1), 0);
    EXPECT_EQ(ref->number, 8);
    ASSERT_TRUE(tx.commit());
  }
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_FALSE(oldId.isValid());
  qviHandle<SubThing> moved(newId);
  ASSERT_EQ(moved.open(1), 1);
  ASSERT_EQ(moved->values.size(), 1);
  EXPECT_EQ(moved->values.elem(0), 11);
}

TEST_F(Objects, DeletedObjectsAreGone) {
  qvId viaDelete, viaOperator;
  inUpdate([&](qvTransaction& tx) {
    viaDelete = qviHandle<Thing>(new (tx.defaultContainer()) Thing(1)).id();
    viaOperator = qviHandle<Thing>(new (tx.defaultContainer()) Thing(2)).id();
  });
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> a(viaDelete), b(viaOperator);
    // Takes the first way of deleting, by a handle that was never opened. The second needs the
    // object's address, so b is opened before its pointer is passed to delete. Both must leave the
    // same result.
    ASSERT_EQ(qvDelete(a), 1);
    ASSERT_EQ(b.update(), 1);
    delete b.ptr();
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(a.open(1), 0);
    EXPECT_EQ(qvLastSignal().error, qvieNoObject);
    ASSERT_TRUE(tx.commit());
  }
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_FALSE(viaDelete.isValid());
  EXPECT_FALSE(viaOperator.isValid());
  // The store holds no record at all under the identifier, which is stronger than a refusal to
  // open it.
  EXPECT_EQ(qvTesting::rawRecord(viaDelete), "");
}

// A hint held open in this transaction places without a look-up; one whose
// object has gone since (deleted, or its container deleted, which marks
// the objects only when they are next looked up) is refused all the same.
TEST_F(Objects, PlacementNearAnOpenHandleFollowsItsObject) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (qviHandle<qvObj>(qvId(1, 0, 0, 0))) qvContObj();
  ASSERT_TRUE(c != 0);
  qviHandle<Thing> inC = new (c) Thing(1), inDefault = new (tx.defaultContainer()) Thing(2);
  ASSERT_EQ(inC.open(qvReadMode), 1);
  ASSERT_EQ(inDefault.open(qvReadMode), 1);
  qviHandle<Thing> near = new (inC) Thing(3);
  ASSERT_TRUE(near != 0) << qvLastSignal().details;
  EXPECT_EQ(near.id().containerId(), c.id());

  qviHandle<Thing> doomed = new (tx.defaultContainer()) Thing(4);
  ASSERT_EQ(doomed.open(qvReadMode), 1);
  ASSERT_EQ(qvDelete(doomed), 1);
  qvClearSignal();
  EXPECT_EQ(new (doomed) Thing(5), nullptr);
  EXPECT_EQ(qvLastSignal().error, qvieNoObject);

  // Deleting the container takes its objects along. The handle inC was opened earlier and never
  // deleted itself, so its being open must not be mistaken for its object still existing.
  ASSERT_EQ(qvDelete(c), 1);
  qvClearSignal();
  EXPECT_EQ(new (inC) Thing(6), nullptr);
  EXPECT_EQ(qvLastSignal().error, qvieNoObject);
  // The hint in the default container, also opened before both deletions, still works: a deletion
  // makes only the hints it concerns unusable.
  qviHandle<Thing> stillFine = new (inDefault) Thing(7);
  ASSERT_TRUE(stillFine != 0) << qvLastSignal().details;
  EXPECT_EQ(stillFine.id().containerId(), inDefault.id().containerId());
}

TEST_F(Objects, IdentifiersDesignatingNothingAnswerFailure) {
  qvTransaction tx(fed, qvTransaction::update);
  // One identifier for each way of missing: the null one, an absent object in an existing
  // container, an absent container, an absent database, and two that combine a zero part with a
  // nonzero last part.
  const qvId nothing[] = {qvId(), qvId(1, 1, 500, 3), qvId(1, 900, 0, 0), qvId(77, 0, 0, 0), qvId(0, 0, 0, 2),
                          qvId(1, 0, 0, 5)};
  for (const qvId& id : nothing) {
    qviHandle<Thing> h(id);
    qvClearSignal();
    EXPECT_EQ(h.open(1), 0);
    EXPECT_EQ(qvLastSignal().error, qvieNoObject);
    EXPECT_FALSE(h.isValid());
    EXPECT_EQ(h.typeN(), 0);
    EXPECT_EQ(h.ptr(), nullptr);
    // Opening can answer 0, but the arrow has no such answer to give, so it throws instead of
    // handing out a null pointer.
    EXPECT_THROW((void)h->number, qvException);
    EXPECT_EQ(new (h) Thing(1), nullptr);
  }
}

// Records that are corrupt, foreign or truncated: each open answers 0 with
// a signal, and nothing reads outside the record.
TEST_F(Objects, BadRecordsAreRefused) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(1);
  t->values.resize(4);
  t->refs.resize(1);
  const std::string good = qvTesting::rawRecord(t.id());
  ASSERT_FALSE(good.empty());
  // Each change (`seal`) gets the checksum it needs under the identifier it
  // is stored at, so that the check after the checksum's is the one that
  // refuses it; the first cases keep the checksum of the good record, which
  // is the checksum of `t`'s identifier.
  auto withN = [&](size_t at, uint32_t v, size_t n) {
    std::string s = good;
    std::memcpy(&s[at], &v, n);
    return s;
  };
  auto with32 = [&](size_t at, uint32_t v) { return withN(at, v, 4); };
  auto with16 = [&](size_t at, uint16_t v) { return withN(at, v, 2); };
  std::string flipped = good;
  flipped[20] ^= 0x10;
  std::string unversioned = good;
  std::memset(&unversioned[10], 0, 6);  // a record of before class versions and checksums
  const size_t arrays = 16 + sizeof(SubThing) - 8;  // first array header
  struct Case {
    const char* what;
    std::string bytes;
    qvError error;
    bool seal = false;
  } cases[] = {
      {"empty", "", qvieBadRecord},
      {"short header", good.substr(0, 10), qvieBadRecord},
      {"one bit flipped", flipped, qvieBadRecord},
      {"another checksum", good.substr(0, 12) + "\x01\x02\x03\x04" + good.substr(16), qvieBadRecord},
      {"another object's intact record", good, qvieBadRecord},
      {"no class version, no checksum", unversioned, qvieBadRecord},
      {"no class version", with16(10, 0), qvieBadRecord, true},
      {"newer class version", with16(10, 2), qvieClassVersion, true},
      {"unknown type", with32(0, 9999), qvieUnknownType, true},
      {"catalogue type", with32(0, qvContObjTypeN), qvieBadRecord, true},
      {"another class's type", with32(0, Other::qvTypeN), qvieBadRecord, true},
      {"wrong object size", with32(4, sizeof(SubThing) + 8), qvieBadRecord, true},
      {"truncated object", good.substr(0, 20), qvieBadRecord, true},
      {"too many arrays", with16(8, 40), qvieBadRecord, true},
      {"array offset not the class's", with32(arrays, 12), qvieBadRecord, true},
      {"array element size", with32(arrays + 4, 1), qvieBadRecord, true},
      {"huge count", with32(arrays + 8, 0x7fffffff), qvieBadRecord, true},
      {"truncated elements", good.substr(0, good.size() - 1), qvieBadRecord, true},
      {"trailing bytes", good + "x", qvieBadRecord, true},
  };
  for (const Case& c : cases) {
    qvId id = qviHandle<Thing>(new (tx.defaultContainer()) Thing(0)).id();
    ASSERT_EQ(qvTesting::putRawRecord(id, c.seal ? qvTesting::sealRecord(id, c.bytes) : c.bytes), 1);
    qviHandle<Thing> h(id);
    qvClearSignal();
    EXPECT_EQ(h.open(1), 0) << c.what;
    EXPECT_EQ(qvLastSignal().error, c.error) << c.what << ": " << qvLastSignal().details;
    EXPECT_EQ(h.ptr(), nullptr) << c.what;
  }
  // The good bytes sealed for another identifier load fine there.
  qvId id = qviHandle<Thing>(new (tx.defaultContainer()) Thing(0)).id();
  ASSERT_EQ(qvTesting::putRawRecord(id, qvTesting::sealRecord(id, good)), 1);
  qviHandle<SubThing> copy(id);
  ASSERT_EQ(copy.open(1), 1);
  EXPECT_EQ(copy->values.size(), 4);
}

TEST_F(Objects, CreationRefusesUnusableArguments) {
  qvTransaction tx(fed, qvTransaction::update);
  EXPECT_EQ(qviNewObj(4242, 16, tx.defaultContainer()), nullptr);
  EXPECT_EQ(qvLastSignal().error, qvieUnknownType);
  // A class derived without a type number of its own would be stored under its base's.
  EXPECT_EQ(qviNewObj(Thing::qvTypeN, sizeof(Thing) + 8, tx.defaultContainer()), nullptr);
  // The size given is 8 bytes more than the registered class has, which is how a derived class
  // lacking its own number shows itself.
  EXPECT_EQ(qvLastSignal().error, qvieBadArgument);
  qviHandle<qvObj> noHint;
  EXPECT_EQ(new (noHint) Thing(1), nullptr);
  // An object in ordinary memory has no identifier and so no place in the store, which makes it as
  // useless for a hint as the null handle above.
  Thing local(qvInternalObj{});
  EXPECT_EQ(new (&local) Thing(1), nullptr);
  EXPECT_EQ(qvtStealVtbls(Thing::qvTypeN, &local, sizeof(Thing)), 1);  // the same class again is fine
  Other other(qvInternalObj{});
  // A type number belongs to one class. Offering an Other under Thing's number must fail, since
  // loaded Things would otherwise get the wrong dispatch pointer.
  EXPECT_EQ(qvtStealVtbls(Thing::qvTypeN, &other, sizeof(Other)), 0);
  EXPECT_EQ(qvLastSignal().error, qvieTypeTaken);
}

// Such an array refuses every change rather than put into the record an
// array that the class's layout does not have (which no later open could
// load): the object itself is stored and read back.
TEST_F(Objects, ArrayOutsideTheClassLayoutRefusesChanges) {
  qvId id;
  inUpdate([&](qvTransaction& tx) {
    qvClearSignal();
    qviHandle<Unlisted> u = new (tx.defaultContainer()) Unlisted(9);
    ASSERT_TRUE(u != 0);
    // The signal comes from the array's construction, yet the object is still created: only the
    // array is turned down.
    EXPECT_EQ(qvLastSignal().error, qvieBadArgument);
    EXPECT_EQ(u->placed().size(), 0);
    EXPECT_FALSE(u->placed().resize(3));
    id = u.id();
  });
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Unlisted> u(id);
  ASSERT_EQ(u.open(qvReadMode), 1) << qvLastSignal().details;
  EXPECT_EQ(u->number, 9);
  // The array's place in the loaded object must still read as an empty array and not as leftover
  // bytes.
  EXPECT_EQ(u->placed().size(), 0);
}

TEST_F(Objects, HandlesReopenInTheNextTransaction) {
  qviHandle<Thing> h;
  {
    qvTransaction tx(fed, qvTransaction::update);
    h = new (tx.defaultContainer()) Thing(5);
    ASSERT_TRUE(tx.commit());
  }
  // The handle keeps its identifier after the transaction ends but cannot be opened without one;
  // the error tells this apart from an object that is gone.
  EXPECT_EQ(h.open(1), 0);
  EXPECT_EQ(qvLastSignal().error, qvieNoTransaction);
  for (int round = 0; round < 3; ++round) {
    qvTransaction tx(fed, qvTransaction::update);
    // The same handle is reopened in every round and must show what the previous round committed:
    // 5, then 6, then 7.
    ASSERT_EQ(h.update(), 1);
    EXPECT_EQ(h->number, 5 + round);
    ++h->number;
    ASSERT_TRUE(tx.commit());
  }
}

TEST_F(Objects, OneTransactionPerThread) {
  qvTransaction tx(fed, qvTransaction::update);
  qvTransaction second(fed, qvTransaction::read);
  // A transaction that cannot start throws nothing, so callers have to ask isActive. The attempt
  // must also leave the running one untouched.
  EXPECT_FALSE(second.isActive());
  EXPECT_TRUE(tx.isActive());
  qvFederation closed;
  qvTransaction none(closed, qvTransaction::read);
  EXPECT_FALSE(none.isActive());
}

}  // namespace
