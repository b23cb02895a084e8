// What the demo builds, shared by the process that builds it and the one
// that reads it back: the names under which the collections are found, their
// sizes, and the relations between records, all computed from the record
// numbers so that the reader can check every answer it gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DemoPlan {
  std::string directory;  // the federation
  int32_t count = 20000;  // records

  // The database holding everything, and the names of the collections in it.
  static constexpr const char* database = "demo";
  static constexpr const char* people = "people";      // tree set of all records, by name
  static constexpr const char* mentors = "mentors";    // tree map record -> mentor, by name
  static constexpr const char* active = "active";      // hash set of every third record, by identity
  static constexpr const char* buddies = "buddies";    // hash map record -> buddy, by identity
  static constexpr const char* arrivals = "arrivals";  // tree list of all records, in arrival order

  static constexpr int treeCapacity = 48;  // entries per tree node
  static constexpr int listCapacity = 32;
  static constexpr int bucketSize = 101;   // slots per hash bucket (a prime)
  static constexpr int directorySize = 4;

  // "Kelora-00042": syllables drawn from the number, then the number, so that
  // name order and creation order differ and no two names are equal.
  static std::string nameOf(int32_t number);
  static std::vector<int32_t> scoresOf(int32_t number);
  int32_t mentorOf(int32_t number) const { return int32_t((int64_t(number) * 7 + 3) % count); }
  int32_t buddyOf(int32_t number) const { return int32_t((int64_t(number) + count / 2 + 1) % count); }
  static bool isActive(int32_t number) { return number % 3 == 0; }
  int32_t activeCount() const { return (count + 2) / 3; }
  // The order in which the records arrive in the list: a fixed shuffle.
  std::vector<int32_t> arrivalOrder() const;
};
