// bench_intake.cpp -- placeholder until its benchmarks land
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
