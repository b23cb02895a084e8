#include "GaudiKernel/StreamBuffer.h"

#include <cstdint>
#include <utility>

namespace {
constexpr std::size_t kNumberBytes = 8;
}

StreamBuffer::StreamBuffer(std::string bytes) : m_bytes(std::move(bytes)), m_mode(Reading) {}

bool StreamBuffer::canWrite() {
  if (m_mode != Writing) m_good = false;
  return m_good;
}

const char* StreamBuffer::take(std::size_t count) {
  // Compared as what remains, so that a corrupt length cannot overflow a sum.
  if (m_mode != Reading || m_bytes.size() - m_readPos < count) m_good = false;
  if (!m_good) return nullptr;
  const char* at = m_bytes.data() + m_readPos;
  m_readPos += count;
  return at;
}

StreamBuffer& StreamBuffer::operator<<(unsigned long value) {
  if (!canWrite()) return *this;
  // A fixed width and byte order, so that a buffer reads back the same on
  // any host whatever the width of unsigned long there.
  std::uint64_t v = value;
  for (std::size_t i = 0; i < kNumberBytes; ++i, v >>= 8) m_bytes.push_back(static_cast<char>(v & 0xff));
  return *this;
}

StreamBuffer& StreamBuffer::operator<<(const std::string& value) {
  *this << static_cast<unsigned long>(value.size());
  if (canWrite()) m_bytes += value;
  return *this;
}

StreamBuffer& StreamBuffer::operator>>(unsigned long& value) {
  const char* at = take(kNumberBytes);
  if (at == nullptr) return *this;
  std::uint64_t v = 0;
  for (std::size_t i = kNumberBytes; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(at[i]);
  value = static_cast<unsigned long>(v);
  return *this;
}

StreamBuffer& StreamBuffer::operator>>(std::string& value) {
  unsigned long size = 0;
  *this >> size;
  const char* at = take(size);
  if (at != nullptr) value.assign(at, size);
  return *this;
}
