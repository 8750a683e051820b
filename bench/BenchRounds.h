// Interleaved rounds for the benchmark programs: unless the command line
// sets repetitions itself, every case runs `rounds` times in random order and
// only the aggregates are printed; a reporter keeps each case's median.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quor::bench {

inline void InitializeInterleaved(int argc, char** argv, int rounds) {
  static std::vector<std::string> extra;
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i) repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!repetitions) {
    extra = {"--benchmark_repetitions=" + std::to_string(rounds), "--benchmark_enable_random_interleaving=true",
             "--benchmark_report_aggregates_only=true"};
    for (std::size_t i = 0; i < extra.size(); ++i) args.insert(args.begin() + 1 + i, extra[i].data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
}

// Prints as the console does and keeps value(run) of each case's median,
// keyed by function name and arguments ("Kernel/zoom2/BGR/1920x1080",
// "BM_ProgramPreview/size:1/effects:1/mjpg:0").
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  explicit MedianReporter(std::function<double(const Run&)> value) : m_value(std::move(value)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        const std::string key = r.run_name.args.empty() ? r.run_name.function_name
                                                        : r.run_name.function_name + "/" + r.run_name.args;
        medians[key] = m_value(r);
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;

 private:
  std::function<double(const Run&)> m_value;
};

}  // namespace quor::bench
