// Keys and records of the engine's tables other than the object records.
//
// Keys are big-endian so that byte order is identifier order. Records use
// the machine's byte order. Every record ends with the CRC32C of its key
// and then of the record's bytes before it (C below), checked whenever it
// is read: a record found under another key is refused like a damaged one.
//
// containers  key: DB, OC (2 + 2 bytes)
//   0   4   type number (qvContObjTypeN or qvGCContObjTypeN) | kChecked
//   4   4   next page to allocate in (from 1; 65536: no page left)
//   8   4   next slot in that page
//   12  4   bytes used in that page
//   16  ..  name (UTF-8, may be empty: unnamed)
//   ..  4   C
// databases   key: DB (2 bytes)
//   0   4   next container number (65536: none left) | kChecked
//   4   ..  name (empty: unnamed)
//   ..  4   C
// dbnames     key: name             value: DB (2 bytes), C
// names       key: scope identifier (8 bytes) + name   value: identifier (8 bytes), C
// meta        key: "federation"
//   0   8   magic "QVFED\0\0\1"
//   8   4   format version
//   12  4   page size
//   16  4   next database number
//   20  4   C (of the record's bytes only)
//
// Format versions. 2: every record, catalogue and object, carries its
// checksum. 1: records were written without one (no kChecked bit, no C,
// and object records without class version and checksum, see qvRecord.h).
// A format-1 federation is read and written as it is: what the runtime
// writes there is checked, what it finds unchecked is accepted. `qvtool
// upgrade` rewrites every unchecked record and then marks the federation
// format 2, where an unchecked record is refused as damage.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "qvChecksum.h"
#include "qvEngine.h"
#include "qv/qvId.h"

namespace qvi_detail {

constexpr uint32_t kFormatVersion = 2;
constexpr uint32_t kUncheckedFormat = 1;
constexpr uint32_t kChecked = 0x80000000u;  // in the first word of a checked container or database record
constexpr char kMagic[8] = {'Q', 'V', 'F', 'E', 'D', 0, 0, 1};
constexpr uint32_t kNoneLeft = 65536;

using ObjectKey = std::array<unsigned char, 8>;
// An object's key is its packed identifier, most significant byte first,
// so that the engine's byte order is the identifiers' order; converted with
// one byte swap (a little-endian processor, as compareKeys assumes), since
// every scan step and every open does it.
inline ObjectKey objectKey(const qvId& id) {
  const uint64_t v = __builtin_bswap64(id.packed());
  ObjectKey k;
  std::memcpy(k.data(), &v, 8);
  return k;
}
inline qvId idFromKey(Bytes key) {
  if (key.size != 8) return qvId();
  uint64_t v;
  std::memcpy(&v, key.data, 8);
  return qvId::fromPacked(__builtin_bswap64(v));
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

// The checksum of the record bytes `b` stored under `key`.
inline uint32_t catalogueChecksum(Bytes key, const void* b, size_t n) {
  return crc32c(b, n, crc32c(key.data, key.size));
}
// `s`, stored under `key`, with its checksum appended.
inline std::string sealed(Bytes key, std::string s) {
  put32(s, catalogueChecksum(key, s.data(), s.size()));
  return s;
}
// The length of `b` without its checksum when the checksum holds for `key`;
// -1 otherwise.
inline long unsealed(Bytes key, Bytes b) {
  if (b.size < 4) return -1;
  return get32(b.bytes() + b.size - 4) == catalogueChecksum(key, b.data, b.size - 4) ? long(b.size - 4) : -1;
}
// The bytes of a record whose first word says whether it is checked: the
// record without its checksum; -1 when damaged, or unchecked where
// `unchecked` records are not accepted.
inline long payloadOf(Bytes key, Bytes b, bool unchecked) {
  if (b.size < 4) return -1;
  if (get32(b.bytes()) & kChecked) return unsealed(key, b);
  return unchecked ? long(b.size) : -1;
}

// The stored value of a name (under `key`, its nameKey): the identifier it names.
inline std::string encodeName(Bytes key, const qvId& target) {
  ObjectKey k = objectKey(target);
  return sealed(key, std::string(reinterpret_cast<const char*>(k.data()), k.size()));
}
// False when damaged.
inline bool decodeName(Bytes key, Bytes b, bool unchecked, qvId& target) {
  if (b.size == 12 && unsealed(key, b) == 8) target = idFromKey(Bytes(b.data, 8));
  else if (b.size == 8 && unchecked) target = idFromKey(b);
  else return false;
  return true;
}
// The stored value of a database name (under `key`, the name): its number.
inline std::string encodeDbName(Bytes key, uint16_t db) { return sealed(key, databaseKey(db)); }
inline bool decodeDbName(Bytes key, Bytes b, bool unchecked, uint16_t& db) {
  if (!((b.size == 6 && unsealed(key, b) == 2) || (b.size == 2 && unchecked))) return false;
  db = uint16_t((b.bytes()[0] << 8) | b.bytes()[1]);
  return true;
}

struct ContainerRecord {
  int typeN = 2;
  uint32_t nextPage = 1;
  uint32_t nextSlot = 0;
  uint32_t bytesUsed = 0;
  std::string name;

  // `key`: the containerKey it is stored under.
  std::string encode(Bytes key) const {
    std::string s;
    put32(s, uint32_t(typeN) | kChecked); put32(s, nextPage); put32(s, nextSlot); put32(s, bytesUsed);
    return sealed(key, s + name);
  }
  // False when damaged (`unchecked`: a record without checksum is accepted).
  bool decode(Bytes key, Bytes b, bool unchecked) {
    long n = payloadOf(key, b, unchecked);
    if (n < 16) return false;
    typeN = int(get32(b.bytes()) & ~kChecked);
    nextPage = get32(b.bytes() + 4);
    nextSlot = get32(b.bytes() + 8);
    bytesUsed = get32(b.bytes() + 12);
    name.assign(reinterpret_cast<const char*>(b.bytes()) + 16, size_t(n) - 16);
    return true;
  }
};

struct DatabaseRecord {
  uint32_t nextContainer = 2;
  std::string name;

  // `key`: the databaseKey it is stored under.
  std::string encode(Bytes key) const {
    std::string s;
    put32(s, nextContainer | kChecked);
    return sealed(key, s + name);
  }
  bool decode(Bytes key, Bytes b, bool unchecked) {
    long n = payloadOf(key, b, unchecked);
    if (n < 4) return false;
    nextContainer = get32(b.bytes()) & ~kChecked;
    name.assign(reinterpret_cast<const char*>(b.bytes()) + 4, size_t(n) - 4);
    return true;
  }
};

struct MetaRecord {
  uint32_t version = kFormatVersion;
  uint32_t pageSize = 8192;
  uint32_t nextDatabase = 2;

  // The version stays what it is: a format-1 federation keeps accepting its
  // unchecked records until it is upgraded.
  std::string encode() const {
    std::string s(kMagic, 8);
    put32(s, version); put32(s, pageSize); put32(s, nextDatabase);
    return sealed(Bytes(), s);
  }
  // False for a record that is not ours (short, foreign magic) or damaged.
  // An unchecked record is accepted only when it says format 1.
  bool decode(Bytes b) {
    if (b.size < 8 || std::memcmp(b.data, kMagic, 8) != 0) return false;
    if (b.size == 20) {
      if (get32(b.bytes() + 8) != kUncheckedFormat) return false;
    } else if (b.size != 24 || unsealed(Bytes(), b) != 20) {
      return false;
    }
    version = get32(b.bytes() + 8);
    pageSize = get32(b.bytes() + 12);
    nextDatabase = get32(b.bytes() + 16);
    return true;
  }
  bool unchecked() const { return version == kUncheckedFormat; }
};

inline const std::string& metaKey() {
  static const std::string k = "federation";
  return k;
}

}  // namespace qvi_detail
