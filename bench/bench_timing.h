// What the benchmark drivers under Wine share: the clock, the null device for the
// children's streams, and the median of a series.
#pragma once

#include <windows.h>

#include <vector>

// Milliseconds on the performance counter, from an arbitrary start.
double now_ms();

// NUL, opened once and inheritable: the children's standard streams, which would
// otherwise cost console output in every sample.
HANDLE null_device();

// The median of the samples that are not NAN (a run that failed); NAN when none is.
double median(std::vector<double> v);
