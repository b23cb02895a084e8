/*
 * Computes a record's name and scores from its number alone, and the arrival order from the count,
 * so the building and reading processes reach the same data without exchanging it.
 */
#include "DemoPlan.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

std::string DemoPlan::nameOf(int32_t number) {
  static const char* const syllables[] = {"ka", "lo", "mi", "ra", "so", "te", "vu", "ne",
                                          "da", "ri", "po", "ze", "ba", "lu", "fe", "gi"};
  uint32_t h = uint32_t(number) * 2654435761u;
  std::string name;
  for (int i = 0; i < 3; ++i) {
    // The top four bits, 0 to 15, pick one of the sixteen syllables.
    name += syllables[h >> 28];
    h = h * 2246822519u + 374761393u;
  }
  name[0] = char(name[0] - 'a' + 'A');
  char tail[16];
  std::snprintf(tail, sizeof tail, "-%05d", int(number));
  return name + tail;
}

std::vector<int32_t> DemoPlan::scoresOf(int32_t number) {
  std::vector<int32_t> scores;
  // Record 42 gets 42 % 4 + 1 = 3 scores: 46, 51 and 56.
  for (int32_t i = 0; i <= number % 4; ++i) scores.push_back((number * 13 + i * 5) % 100);
  return scores;
}

std::vector<int32_t> DemoPlan::arrivalOrder() const {
  std::vector<int32_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}
