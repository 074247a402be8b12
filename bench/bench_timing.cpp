/*
 * Each helper sets its state up once, on its first call, in a function-local static that later
 * calls reuse.
 */
#include "bench/bench_timing.h"

#include <algorithm>
#include <cmath>

double now_ms() {
  // At 10,000,000 ticks a second, per_ms is 10,000, so a count of 25,000,000 reads as 2500 ms.
  static double per_ms = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / per_ms;
}

HANDLE null_device() {
  static HANDLE nul = [] {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       0, nullptr);
  }();
  return nul;
}

double median(std::vector<double> v) {
  // NANs are dropped before sorting: {3, NAN, 1, 2, 4} leaves {1, 2, 3, 4}, and the even count
  // gives (2 + 3) / 2 = 2.5.
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
