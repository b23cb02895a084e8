// StreamBuffer: the byte buffer that data objects write themselves into
// (mode Writing) and read themselves back from (mode Reading).
//
// Encoding: a number is 8 bytes, least significant first; a string is its
// length as a number followed by its bytes.
//
// A buffer that goes wrong stays wrong: reading past the end, reading from a
// Writing buffer or writing to a Reading one marks it failed, leaves the
// target of the read unchanged, and every later read or write on it does
// nothing. Test good() after a sequence of operations.
#pragma once

#include <cstddef>
#include <string>

class StreamBuffer {
 public:
  enum Mode { Reading, Writing };

  // An empty buffer for writing.
  StreamBuffer() = default;
  // A buffer that reads `bytes` from the start.
  explicit StreamBuffer(std::string bytes);

  Mode mode() const { return m_mode; }
  bool isReading() const { return m_mode == Reading; }
  bool isWriting() const { return m_mode == Writing; }
  bool good() const { return m_good; }
  // Marks the buffer failed (a reader that found something it cannot accept).
  void setFailed() { m_good = false; }
  // The bytes written so far (all bytes, for a Reading buffer).
  const std::string& data() const { return m_bytes; }

  StreamBuffer& operator<<(unsigned long value);
  StreamBuffer& operator<<(const std::string& value);
  StreamBuffer& operator>>(unsigned long& value);
  StreamBuffer& operator>>(std::string& value);

 private:
  bool canWrite();
  // Reserves `count` bytes to read; null (and the buffer failed) when fewer remain.
  const char* take(std::size_t count);

  std::string m_bytes;
  std::size_t m_readPos = 0;
  Mode m_mode = Writing;
  bool m_good = true;
};
