#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Event/Event.h"
#include "Event/IdentifiableVisitor.h"
#include "GaudiKernel/IInspector.h"
#include "Velmora.h"

namespace {

// An event that counts its destructions into a counter the test keeps.
class CountingEvent : public Event {
 public:
  explicit CountingEvent(int& deaths) : m_deaths(deaths) {}
  ~CountingEvent() override { ++m_deaths; }

 private:
  int& m_deaths;
};

class CountingRoot : public IdentifiableStructure {
 public:
  CountingRoot(unsigned long identifier, int& deaths) : IdentifiableStructure(identifier), m_deaths(deaths) {}
  ~CountingRoot() override { ++m_deaths; }

 private:
  int& m_deaths;
};

class RecordingVisitor : public IdentifiableVisitor {
 public:
  void visit(IdentifiableStructure& s) override { seen.push_back(s.identifier()); }
  std::vector<unsigned long> seen;
};

class RecordingInspector : public IInspector {
 public:
  void inspectItem(const std::string& tag, const std::string& value) override { items.emplace_back(tag, value); }
  std::vector<std::pair<std::string, std::string>> items;
};

TEST(Velmora, AnswersItsClassIdentifierThroughEveryPath) {
  Velmora wrapper(new Event());
  const DataObject& asDataObject = wrapper;
  EXPECT_EQ(CLID_Velmora, 2493u);
  EXPECT_EQ(Velmora::classID(), 2493u);
  EXPECT_EQ(asDataObject.clID(), 2493u);
  EXPECT_EQ(&Velmora::classID(), &CLID_Velmora);
  EXPECT_NE(DataObject::classID(), CLID_Velmora);

  // The inherited inspection reaches the replaced clID.
  RecordingInspector inspector;
  EXPECT_TRUE(asDataObject.acceptInspector(&inspector));
  ASSERT_EQ(inspector.items.size(), 3u);
  EXPECT_EQ(inspector.items[1], std::make_pair(std::string("clID"), std::string("2493")));
  EXPECT_FALSE(asDataObject.acceptInspector(nullptr));
}

TEST(Velmora, DeletesItsEventExactlyOnceHoweverItIsDestroyed) {
  {  // deleted directly, from each constructor
    int deaths = 0;
    delete new Velmora(new CountingEvent(deaths));
    EXPECT_EQ(deaths, 1);
    delete new Velmora(*new CountingEvent(deaths));
    EXPECT_EQ(deaths, 2);
  }
  {  // deleted by the last release, as the data store does
    int deaths = 0;
    DataObject* wrapper = new Velmora(new CountingEvent(deaths));
    EXPECT_EQ(wrapper->addRef(), 1u);
    EXPECT_EQ(wrapper->addRef(), 2u);
    EXPECT_EQ(wrapper->release(), 1u);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(wrapper->refCount(), 1u);
    EXPECT_EQ(wrapper->release(), 0u);
    EXPECT_EQ(deaths, 1);
  }
  {  // a release nobody took a reference for gives nothing back and deletes nothing
    int deaths = 0;
    auto* wrapper = new Velmora(new CountingEvent(deaths));
    EXPECT_EQ(wrapper->release(), 0u);
    EXPECT_EQ(deaths, 0);
    delete wrapper;
    EXPECT_EQ(deaths, 1);
  }
  delete new Velmora(static_cast<Event*>(nullptr));
}

TEST(Velmora, SetStampsAFreshSimulatedIdentity) {
  struct Case {
    int run, event;
  };
  const Case cases[] = {{7, 42}, {0, 0}, {INT_MAX, INT_MIN}, {-1, 1}};
  Velmora wrapper(new Event());
  const Event& event = *wrapper.get_event();
  const EventID* previousId = nullptr;
  const EventType* previousType = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.run) + "/" + std::to_string(c.event));
    wrapper.set(c.run, c.event);
    ASSERT_NE(event.id(), nullptr);
    ASSERT_NE(event.type(), nullptr);
    // The new pair is made while the previous one is still held, so a fresh
    // pair has new addresses. That the previous pair is freed is left to the
    // leak checker of the sanitizer build.
    EXPECT_NE(event.id(), previousId);
    EXPECT_NE(event.type(), previousType);
    EXPECT_EQ(event.id()->run_number(), static_cast<unsigned long>(c.run));
    EXPECT_EQ(event.id()->event_number(), static_cast<unsigned long>(c.event));
    EXPECT_EQ(event.type()->types(), std::set<unsigned int>{EventType::IS_SIMULATION});
    EXPECT_EQ(wrapper.run_number(), c.run);
    EXPECT_EQ(wrapper.event_number(), c.event);
    previousId = event.id();
    previousType = event.type();
  }
}

TEST(Event, SetKeepsWhatItIsHandedAgain) {
  Event event;
  auto* type = new EventType();
  type->add_type(EventType::IS_SIMULATION);
  event.set(new EventID(1, 2), type);
  event.set(new EventID(3, 4), type);  // same type: must survive
  EXPECT_EQ(event.type(), type);
  EXPECT_TRUE(event.type()->test(EventType::IS_SIMULATION));
  EXPECT_EQ(event.run_number(), 3u);
  event.set(nullptr, nullptr);
  EXPECT_EQ(event.run_number(), 0u);
  EXPECT_EQ(event.event_number(), 0u);
}

TEST(Velmora, RootsReachTheEventAndDieWithIt) {
  int deaths = 0;
  auto* wrapper = new Velmora(new Event());
  auto* first = new CountingRoot(1, deaths);
  wrapper->add_root(first);
  wrapper->add_root(new CountingRoot(2, deaths));
  wrapper->add_root(first);  // already held: not taken a second time
  wrapper->add_root(nullptr);
  wrapper->add_root(new CountingRoot(3, deaths));
  ASSERT_EQ(wrapper->get_event()->root_count(), 3u);
  EXPECT_EQ(wrapper->get_event()->root(0), first);

  RecordingVisitor visitor;
  wrapper->accept(visitor);
  EXPECT_EQ(visitor.seen, (std::vector<unsigned long>{1, 2, 3}));

  EXPECT_EQ(deaths, 0);
  delete wrapper;
  EXPECT_EQ(deaths, 3);
}

TEST(Velmora, WithoutAnEventForwardsNothing) {
  Velmora wrapper(static_cast<Event*>(nullptr));
  wrapper.set(7, 42);
  EXPECT_EQ(wrapper.get_event(), nullptr);
  EXPECT_EQ(wrapper.run_number(), 0);
  EXPECT_EQ(wrapper.event_number(), 0);

  int deaths = 0;
  CountingRoot root(1, deaths);  // on the stack: taking it over would be fatal
  wrapper.add_root(&root);
  RecordingVisitor visitor;
  wrapper.accept(visitor);
  EXPECT_TRUE(visitor.seen.empty());
  EXPECT_EQ(deaths, 0);
}

// The inherited record operations carry the wrapper's class identifier, so a
// record reads back into another wrapper but not into another kind of object.
TEST(Velmora, RecordReadsBackOnlyIntoAnObjectOfItsClass) {
  Velmora source(new Event());
  source.setVersion(3);
  StreamBuffer out;
  EXPECT_TRUE(std::as_const(source).store(out));
  const std::string record = out.data();

  struct Case {
    const char* what;
    std::string bytes;
    bool intoWrapper;  // else into a plain DataObject
    bool readsBack;
  };
  const Case cases[] = {
      {"whole record, wrapper", record, true, true},
      {"whole record, plain data object", record, false, false},
      {"cut short", record.substr(0, record.size() - 1), true, false},
      {"only the class identifier", record.substr(0, 8), true, false},
      {"empty", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Velmora wrapper(new Event());
    DataObject plain("plain");
    DataObject& target = c.intoWrapper ? static_cast<DataObject&>(wrapper) : plain;
    StreamBuffer in(c.bytes);
    EXPECT_EQ(target.store(in), c.readsBack);
    EXPECT_EQ(target.version(), c.readsBack ? 3 : 0);
  }

  StreamBuffer reading(record);
  EXPECT_FALSE(std::as_const(source).store(reading));  // a const object cannot be read into
}

}  // namespace
