// Keys and records of the engine's tables other than the object records.
//
// Keys are big-endian so that byte order is identifier order. Records use
// the machine's byte order.
//
// containers  key: DB, OC (2 + 2 bytes)
//   0   4   type number (qvContObjTypeN or qvGCContObjTypeN)
//   4   4   next page to allocate in (from 1; 65536: no page left)
//   8   4   next slot in that page
//   12  4   bytes used in that page
//   16  ..  name (UTF-8, may be empty: unnamed)
// databases   key: DB (2 bytes)
//   0   4   next container number (65536: none left)
//   4   ..  name (empty: unnamed)
// dbnames     key: name             value: DB (2 bytes)
// names       key: scope identifier (8 bytes) + name   value: identifier (8 bytes)
// meta        key: "federation"
//   0   8   magic "QVFED\0\0\1"
//   8   4   format version (1)
//   12  4   page size
//   16  4   next database number
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "qvEngine.h"
#include "qv/qvId.h"

namespace qvi_detail {

constexpr uint32_t kFormatVersion = 1;
constexpr char kMagic[8] = {'Q', 'V', 'F', 'E', 'D', 0, 0, 1};
constexpr uint32_t kNoneLeft = 65536;

using ObjectKey = std::array<unsigned char, 8>;
inline ObjectKey objectKey(const qvId& id) {
  uint64_t v = id.packed();
  ObjectKey k;
  for (int i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  return k;
}
inline qvId idFromKey(Bytes key) {
  if (key.size != 8) return qvId();
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | key.bytes()[i];
  return qvId::fromPacked(v);
}
inline Bytes bytesOf(const ObjectKey& k) { return Bytes(k.data(), k.size()); }

inline std::string containerKey(uint16_t db, uint16_t oc) {
  return std::string{char(db >> 8), char(db & 0xff), char(oc >> 8), char(oc & 0xff)};
}
inline std::string databaseKey(uint16_t db) { return std::string{char(db >> 8), char(db & 0xff)}; }
inline std::string nameKey(const qvId& scope, const std::string& name) {
  ObjectKey k = objectKey(scope);
  return std::string(reinterpret_cast<const char*>(k.data()), 8) + name;
}

inline uint32_t get32(const unsigned char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

struct ContainerRecord {
  int typeN = 2;
  uint32_t nextPage = 1;
  uint32_t nextSlot = 0;
  uint32_t bytesUsed = 0;
  std::string name;

  std::string encode() const {
    std::string s;
    put32(s, uint32_t(typeN)); put32(s, nextPage); put32(s, nextSlot); put32(s, bytesUsed);
    return s + name;
  }
  bool decode(Bytes b) {
    if (b.size < 16) return false;
    typeN = int(get32(b.bytes()));
    nextPage = get32(b.bytes() + 4);
    nextSlot = get32(b.bytes() + 8);
    bytesUsed = get32(b.bytes() + 12);
    name.assign(reinterpret_cast<const char*>(b.bytes()) + 16, b.size - 16);
    return true;
  }
};

struct DatabaseRecord {
  uint32_t nextContainer = 2;
  std::string name;

  std::string encode() const {
    std::string s;
    put32(s, nextContainer);
    return s + name;
  }
  bool decode(Bytes b) {
    if (b.size < 4) return false;
    nextContainer = get32(b.bytes());
    name.assign(reinterpret_cast<const char*>(b.bytes()) + 4, b.size - 4);
    return true;
  }
};

struct MetaRecord {
  uint32_t version = kFormatVersion;
  uint32_t pageSize = 8192;
  uint32_t nextDatabase = 2;

  std::string encode() const {
    std::string s(kMagic, 8);
    put32(s, version); put32(s, pageSize); put32(s, nextDatabase);
    return s;
  }
  // False for a record that is not ours (short, foreign magic).
  bool decode(Bytes b) {
    if (b.size != 20 || std::memcmp(b.data, kMagic, 8) != 0) return false;
    version = get32(b.bytes() + 8);
    pageSize = get32(b.bytes() + 12);
    nextDatabase = get32(b.bytes() + 16);
    return true;
  }
};

inline const std::string& metaKey() {
  static const std::string k = "federation";
  return k;
}

}  // namespace qvi_detail
