// Collects the results of a benchmark run next to the usual display and prints them as ratios to the
// baselines of their groups.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace canlib::bench {

struct Measurement {
    std::vector<double> repetition_ns;  // CPU time per iteration of each repetition
    double median_aggregate_ns = -1.0;  // the "median" aggregate, when repetitions produced one
    std::string error;                  // non-empty when the benchmark reported an error

    // Median over the repetitions (the aggregate when that is all that was reported); -1 if none.
    double nanoseconds() const;
};

// Passes every call on to the display reporter and keeps each run's time, by benchmark name.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    explicit CollectingReporter(benchmark::BenchmarkReporter& display) : display_(display) {}

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    const std::map<std::string, Measurement>& results() const { return results_; }

private:
    benchmark::BenchmarkReporter& display_;
    std::map<std::string, Measurement> results_;
};

// Per group: item count, the baseline's time, and median and max of time / baseline time, with the
// slowest item. With `item_rows` also one row per benchmark. Returns the number of failed benchmarks.
int print_ratio_table(std::ostream& out, const std::map<std::string, Measurement>& results, bool item_rows);

}  // namespace canlib::bench
