/*
 * Turns raw benchmark runs into nanoseconds per operation and prints them relative to a baseline.
 * The reporter files each run under its benchmark name while forwarding it to the display
 * reporter, and the table printer later reads that map once the runs are over. Names tie the two
 * together: the part before the slash assigns a result to a group, and each group names the
 * baseline it is divided by. A time of -1 stands for "not measured" throughout, so a ratio is
 * formed only when the reference time is above zero.
 */
#include "ratio_report.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "benchmark_groups.hpp"

namespace canlib::bench {

namespace {

// Takes the values by copy because it sorts them. An even count averages the middle two: {4, 1, 3,
// 2} gives (2 + 3) / 2 = 2.5.
double median_of(std::vector<double> values)
{
    if (values.empty()) {
        return -1.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Factor that converts a time in `unit` to nanoseconds, so benchmarks reported in different units
// can be divided by each other: 2.5 microseconds * 1e3 = 2500 ns.
double nanoseconds_per_unit(benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kSecond:
        return 1e9;
    case benchmark::kMillisecond:
        return 1e6;
    case benchmark::kMicrosecond:
        return 1e3;
    case benchmark::kNanosecond:
        break;
    }
    return 1.0;
}

// The format attribute lets the compiler check the arguments against the format string. Output
// beyond 255 characters is cut off, and the newline is added afterwards, so a cut line still ends
// properly.
[[gnu::format(printf, 2, 3)]] void print_line(std::ostream& out, const char* format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    out << line << '\n';
}

struct Item {
    std::string name;  // the part after "<group>/"
    double nanoseconds;
};

}  // namespace

// Single repetitions take precedence; the reported aggregate is a fallback for runs that delivered
// only aggregates.
double Measurement::nanoseconds() const
{
    return repetition_ns.empty() ? median_aggregate_ns : median_of(repetition_ns);
}

bool CollectingReporter::ReportContext(const Context& context)
{
    return display_.ReportContext(context);
}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // Runs with the same function name share one entry, so a baseline executed at both the
        // start and the end pools its repetitions into one median.
        Measurement& measurement = results_[run.run_name.function_name];
        if (run.error_occurred) {
            // An empty `error` means success to the table, so a failure without a message needs a
            // placeholder text. Later good runs do not clear it.
            measurement.error = run.error_message.empty() ? "error" : run.error_message;
        } else if (run.run_type == Run::RT_Iteration) {
            measurement.repetition_ns.push_back(run.GetAdjustedCPUTime() * nanoseconds_per_unit(run.time_unit));
        } else if (run.aggregate_name == "median") {
            // Other aggregates, such as the mean or standard deviation, match no branch and are
            // left out.
            measurement.median_aggregate_ns = run.GetAdjustedCPUTime() * nanoseconds_per_unit(run.time_unit);
        }
    }
    display_.ReportRuns(runs);
}

void CollectingReporter::Finalize()
{
    display_.Finalize();
}

// Failures come first and are left out of the summary and item rows below. The result counts
// benchmark names, not single runs, so several failed repetitions of one benchmark add 1.
int print_ratio_table(std::ostream& out, const std::map<std::string, Measurement>& results, bool item_rows)
{
    int failed = 0;
    for (const auto& [name, measurement] : results) {
        if (!measurement.error.empty()) {
            print_line(out, "FAILED %s: %s", name.c_str(), measurement.error.c_str());
            ++failed;
        }
    }

    out << "\nBaselines (CPU ns per operation, median over their runs at the start and at the end):\n";
    for (const auto& [name, measurement] : results) {
        // `rfind` with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        if (name.rfind("baseline/", 0) == 0 && measurement.error.empty()) {
            print_line(out, "  %-16s %8.2f", name.c_str(), measurement.nanoseconds());
        }
    }

    out << "\nRatio to baseline (CPU time per operation / the baseline's; 1.0 = as cheap as the call itself):\n";
    print_line(out, "%-17s %4s  %-16s %8s %8s %7s %7s  %s", "group", "n", "baseline", "base ns", "median ns",
               "median", "max", "slowest");
    // Keeps the items of each printed group for the sections below, so the results are filtered
    // only once.
    std::vector<std::pair<const Group*, std::vector<Item>>> shown;
    for (const Group& group : groups) {
        // The trailing slash keeps a group from also collecting the items of another group whose
        // name merely begins with the same letters.
        const std::string prefix = std::string(group.name) + "/";
        std::vector<Item> items;
        for (const auto& [name, measurement] : results) {
            if (name.rfind(prefix, 0) == 0 && measurement.error.empty()) {
                items.push_back({name.substr(prefix.size()), measurement.nanoseconds()});
            }
        }
        // Skipping empty groups also guarantees that `slowest` below points to an actual item.
        if (items.empty()) {
            continue;
        }
        const auto baseline = results.find(group.baseline);
        const double base_ns = baseline != results.end() && baseline->second.error.empty()
                                   ? baseline->second.nanoseconds()
                                   : -1.0;
        std::vector<double> times;
        for (const Item& item : items) {
            times.push_back(item.nanoseconds);
        }
        const auto slowest = std::max_element(items.begin(), items.end(),
                                              [](const Item& a, const Item& b) { return a.nanoseconds < b.nanoseconds; });
        // With item times of 10, 30 and 20 ns and a baseline of 5 ns, the median 20 prints as
        // 4.00x and the maximum 30 as 6.00x.
        const double median_ns = median_of(times);
        if (base_ns > 0.0) {
            print_line(out, "%-17s %4zu  %-16s %8.2f %9.2f %6.2fx %6.2fx  %s", group.name, items.size(), group.baseline,
                       base_ns, median_ns, median_ns / base_ns, slowest->nanoseconds / base_ns, slowest->name.c_str());
        } else {
            print_line(out, "%-17s %4zu  %-16s %8s %9.2f %7s %7s  %s (baseline not run)", group.name, items.size(),
                       group.baseline, "-", median_ns, "-", "-", slowest->name.c_str());
        }
        // Moving comes last because the row above still reads the size of `items` and the name of
        // the slowest one.
        shown.emplace_back(&group, std::move(items));
    }
    for (const auto& [group, items] : shown) {
        out << "  " << group->name << ": " << group->description << '\n';
    }

    // Groups whose items are different paths over one workload: every item, against the baseline
    // and against the peer of the same run.
    const auto nanoseconds_of = [&results](const char* name) {
        // A null name is treated like one without a result, and both give -1.
        const auto found = name != nullptr ? results.find(name) : results.end();
        return found != results.end() && found->second.error.empty() ? found->second.nanoseconds() : -1.0;
    };
    for (const auto& [group, items] : shown) {
        // Groups without a peer have no second reference to compare with, so they get no section
        // here.
        if (group->peer == nullptr) {
            continue;
        }
        const double base_ns = nanoseconds_of(group->baseline);
        const double peer_ns = nanoseconds_of(group->peer);
        print_line(out, "\n%s, %s (x %s, x %s):", group->name, group->description, group->baseline, group->peer);
        const auto ratio = [](double nanoseconds, double reference_ns) {
            char text[32] = "       -";  // the reference did not run
            if (reference_ns > 0.0) {
                std::snprintf(text, sizeof text, "%8.2fx", nanoseconds / reference_ns);
            }
            // Returns a string because `text` ends with the lambda; the temporaries live until the
            // `print_line` call that uses their `c_str()` is done.
            return std::string(text);
        };
        for (const Item& item : items) {
            print_line(out, "  %-32s %8.2f ns %s %s", item.name.c_str(), item.nanoseconds,
                       ratio(item.nanoseconds, base_ns).c_str(), ratio(item.nanoseconds, peer_ns).c_str());
        }
    }

    if (item_rows) {
        for (const auto& [group, items] : shown) {
            const auto baseline = results.find(group->baseline);
            const double base_ns = baseline != results.end() ? baseline->second.nanoseconds() : -1.0;
            print_line(out, "\n%s (vs %s):", group->name, group->baseline);
            for (const Item& item : items) {
                // Without a usable baseline time the row keeps its nanoseconds and drops the ratio
                // column.
                if (base_ns > 0.0) {
                    print_line(out, "  %-48s %9.2f ns %7.2fx", item.name.c_str(), item.nanoseconds,
                               item.nanoseconds / base_ns);
                } else {
                    print_line(out, "  %-48s %9.2f ns", item.name.c_str(), item.nanoseconds);
                }
            }
        }
    }
    return failed;
}

}  // namespace canlib::bench
