// DemoRecord: the demo's persistent record, a name and a number with a
// variable-size array of scores.
//
// Stored layout (after the dispatch pointer), in order:
//   number  int32              4   the record's number, 0..count-1
//   name    qviVArray<char>    1 per character, no terminating zero
//   scores  qviVArray<int32>   4 per score
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv.h"

class DemoRecord : public qvObj {
  QV_PERSISTENT(DemoRecord, qvObj, 1001, "DemoRecord")

 public:
  // REQUIRES: created in runtime storage (placement new), which leaves the
  // new object open for update.
  DemoRecord(int32_t number, const std::string& name, const std::vector<int32_t>& scores);

  // REQUIRES: the record is open (read or update).
  int32_t number() const { return number_; }
  std::string name() const;
  std::vector<int32_t> scores() const;

 private:
  int32_t number_ = 0;
  qviVArray<char> name_;
  qviVArray<int32_t> scores_;
};

// The name of the record a handle designates; empty when it cannot be opened
// as a DemoRecord.
std::string demoNameOf(const qviHandle<qvObj>& h);
// Its number; -1 when it cannot be opened as a DemoRecord.
int32_t demoNumberOf(const qviHandle<qvObj>& h);
