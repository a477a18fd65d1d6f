#include "tallen/startup/freed_memory.h"

#include <benchmark/benchmark.h>

// As the program does at start-up, so that the flows run as they do there.
int main(int argc, char** argv) {
  tallen::keepFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
