/*
 * Orders and hashes records through the name demoNameOf reads from them, so a raw key and a record
 * with the same name compare equal and hash alike.
 */
#include "DemoNameOrder.h"

#include <string>

namespace {
// std::string::compare fixes only the sign of its result, so it is reduced to -1, 0 or 1.
int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }
}  // namespace

int DemoNameOrder::compare(const qviHandle<qvObj>& element, const void*& key) const {
  return sign(demoNameOf(element).compare(static_cast<const char*>(key)));
}

int DemoNameOrder::compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const {
  return sign(demoNameOf(a).compare(demoNameOf(b)));
}

uint32_t DemoNameOrder::hash(const void*& key) const { return hashName(static_cast<const char*>(key)); }

uint32_t DemoNameOrder::hash(const qviHandle<qvObj>& element) const { return hashName(demoNameOf(element)); }

uint32_t DemoNameOrder::hashName(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

QV_REGISTER_CLASS(DemoNameOrder)
