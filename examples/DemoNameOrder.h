// DemoNameOrder: a persistent comparator that orders and hashes DemoRecords
// by name. A raw key is the name itself, a NUL-terminated `const char*`, so
// a collection under this order answers get("Kelora-00042").
//
// Stored layout: no fields of its own (the dispatch pointer only).
#pragma once

#include <cstdint>
#include <string_view>

#include "DemoRecord.h"
#include "framework/qvCompare.h"

class DemoNameOrder : public qvCompare {
  QV_PERSISTENT(DemoNameOrder, qvCompare, 1002, "DemoNameOrder")

 public:
  DemoNameOrder() = default;

  // A record that cannot be opened sorts as the empty name.
  int compare(const qviHandle<qvObj>& element, const void*& key) const override;
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override;
  uint32_t hash(const void*& key) const override;
  uint32_t hash(const qviHandle<qvObj>& element) const override;

  // FNV-1a of the name: the hash of both forms.
  static uint32_t hashName(std::string_view name);
};
