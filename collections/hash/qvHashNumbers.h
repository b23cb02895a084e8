// Integer helpers of the hashed collections: bucket capacities are primes,
// directories are powers of two.
#pragma once

// 2^n; 0 for negative n. REQUIRES: n <= 30 (the answer fits an int).
int pow2(int n);

// Meant for odd n >= 5: tries 3, 5, 7, ... and answers false at the first
// divisor, true once the divisor's square passes n.
bool isPrime(unsigned int n);

// n itself when n <= 3; otherwise the smallest prime >= n (searched from
// n | 1 upwards in steps of 2). 0 when no such prime fits 32 bits.
unsigned int next_prime(unsigned int n);
