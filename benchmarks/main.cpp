// Runs the benchmarks with the usual Google Benchmark flags and display, then prints each group's
// ratios to its baseline. The baselines always run, also under --benchmark_filter, so that every
// ratio compares figures of the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "benchmark_groups.hpp"
#include "prepared_messages.hpp"
#include "ratio_report.hpp"

namespace {

constexpr const char* usage = R"(
canlib_benchmarks options (besides the Google Benchmark ones above):
  --ratio_rows    print one ratio row per benchmark, also without --benchmark_filter
                  (with a filter the rows are printed anyway)
--benchmark_min_time defaults to 0.05 here (about two minutes in all).
Quick run: --benchmark_min_time=0.01; one message: --benchmark_filter=/stw_status
)";

void print_help()
{
    benchmark::PrintDefaultHelp();
    std::cout << usage;
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Our own flag is taken out; Google Benchmark reads the rest.
    bool item_rows = false;
    bool table_on_stdout = true;
    bool min_time_given = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--ratio_rows") == 0) {
            item_rows = true;
            continue;
        }
        min_time_given = min_time_given || starts_with(argv[i], "--benchmark_min_time");
        // JSON or CSV on standard output must stay parseable: the table then goes to standard error.
        if (starts_with(argv[i], "--benchmark_format=") && !starts_with(argv[i], "--benchmark_format=console")) {
            table_on_stdout = false;
        }
        arguments.push_back(argv[i]);
    }
    // Some 1,400 benchmarks of a few nanoseconds each: Google Benchmark's default of 0.5 s apiece
    // would take a quarter of an hour, while 0.05 s already runs each one millions of times.
    char default_min_time[] = "--benchmark_min_time=0.05";
    if (!min_time_given && std::getenv("BENCHMARK_MIN_TIME") == nullptr) {
        arguments.push_back(default_min_time);
    }
    int argument_count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&argument_count, arguments.data(), print_help);
    if (benchmark::ReportUnrecognizedArguments(argument_count, arguments.data())) {
        return 1;
    }

    const std::string filter = benchmark::GetBenchmarkFilter();
    const bool filtered = !(filter.empty() || filter == "." || filter == "all");
    if (filtered) {
        item_rows = true;
        // A negative filter ("-pattern") keeps the baselines unless it names them itself.
        if (filter[0] != '-') {
            benchmark::SetBenchmarkFilter("(" + filter + ")|^baseline/");
        }
    }

    // The baselines run first and again last, so that a drift of the machine's speed during the
    // run moves both ends of each ratio; the table takes the median over all their runs.
    canlib::bench::register_baseline_benchmarks();
    canlib::bench::register_mix_baseline();
    canlib::bench::register_mix_benchmarks();
    canlib::bench::register_codec_benchmarks();
    canlib::bench::register_typed_benchmarks();
    canlib::bench::register_mix_baseline();
    canlib::bench::register_baseline_benchmarks();

    // The display that --benchmark_format and --benchmark_color ask for, fed through the collector.
    benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
    canlib::bench::CollectingReporter collector(*display);
    const std::size_t matched = benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::ostream& table = table_on_stdout ? std::cout : std::cerr;
    int failed = 0;
    if (matched > 0 && !collector.results().empty()) {
        failed = canlib::bench::print_ratio_table(table, collector.results(), item_rows);
    }
    for (const std::string& failure : canlib::bench::setup_failures()) {
        table << "SETUP FAILED " << failure << '\n';
    }
    return failed == 0 && canlib::bench::setup_failures().empty() ? 0 : 1;
}
