// The rules every numeric option of vxbus follows: finite, in a stated range, with its unit; times
// take a unit (10ms, 5s), a bare number keeping the option's documented unit.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vxbus {

using Nanoseconds = std::chrono::nanoseconds;

// The longest time any time option takes: longer would not fit the arithmetic of the bus and the clocks.
inline constexpr Nanoseconds kLongestDuration = std::chrono::hours(24 * 365);

// "250us", "10ms", "1.5s", "2min", "1h", or a bare number in `bare_unit`; nullopt with `error` set
// when the text is not a finite duration from `shortest` to kLongestDuration.
std::optional<Nanoseconds> parse_duration(std::string_view text, Nanoseconds bare_unit, Nanoseconds shortest,
                                          std::string& error);

// A finite decimal number from `low` to `high`; nullopt with `error` set otherwise.
std::optional<double> parse_bounded_number(std::string_view text, double low, double high, std::string& error);

// A whole number from `low` to `high` ("-1" is refused for a count); nullopt with `error` set otherwise.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t low, std::uint64_t high,
                                         std::string& error);

// The same rules as CLI11 options, checked while the command line is parsed: a bad value is a usage
// error naming the option. `description` should state the bare number's unit.
CLI::Option* add_duration_option(CLI::App& command, const std::string& name, Nanoseconds& target,
                                 Nanoseconds bare_unit, Nanoseconds shortest, const std::string& description);
CLI::Option* add_number_option(CLI::App& command, const std::string& name, double& target, double low, double high,
                               const std::string& description);
CLI::Option* add_count_option(CLI::App& command, const std::string& name, std::uint64_t& target, std::uint64_t low,
                              std::uint64_t high, const std::string& description);

// "10ms", "1.5s": how durations are written back to people.
std::string duration_text(Nanoseconds duration);

}  // namespace vxbus
