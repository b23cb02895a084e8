#include "hash/qvHashNumbers.h"

#include <cstdint>

int pow2(int n) { return n < 0 ? 0 : (1 << n); }

bool isPrime(unsigned int n) {
  // 64-bit square so that the loop ends near the top of the 32-bit range.
  for (uint64_t d = 3; d * d <= n; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

unsigned int next_prime(unsigned int n) {
  if (n <= 3) return n;
  for (uint64_t p = n | 1u; p <= UINT32_MAX; p += 2) {
    if (isPrime(unsigned(p))) return unsigned(p);
  }
  return 0;
}
