// Parsing and range checks of the numeric options, shared by every subcommand.
#include "option_values.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace vxbus {

namespace {

// Turns option text into checked durations, numbers and counts. Each parser returns the value, or
// nothing with `error` filled in; the add_..._option() functions bind a parser to its limits and
// pass it to add_checked_option(), which stores a good value and throws a validation error for a
// bad one. A target therefore keeps its default unless valid text was given for its option.
struct Unit {
    std::string_view suffix;
    double nanoseconds;
};

// Nanoseconds per unit. Suffixes are compared whole and in lower case, so "m" and "MS" are unknown
// units.
constexpr Unit kUnits[] = {
    {"ns", 1.0}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"min", 60e9}, {"h", 3600e9},
};

// The decimal number at the start of `text` (no sign, no hex, no "nan" or "inf"); the rest is in `rest`.
bool leading_number(std::string_view text, double& value, std::string_view& rest)
{
    // from_chars() would accept a minus sign, "inf" and "nan", so the first character has to be a
    // digit or a point. "0x10" still reads as 0 with "x10" left over, which the callers refuse.
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
        return false;
    }
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double, such as 1e999, fails here; the outputs are only to be used
    // when the result is true.
    if (parsed.ec != std::errc{} || !std::isfinite(value)) {
        return false;
    }
    rest = text.substr(static_cast<std::size_t>(parsed.ptr - text.data()));
    return true;
}

// `target` is kept by reference and written during parsing, so it has to outlive the command.
// `parse` is copied into the callback.
template <typename Value>
CLI::Option* add_checked_option(CLI::App& command, const std::string& name, Value& target,
                                std::function<std::optional<Value>(const std::string&, std::string&)> parse,
                                const std::string& description, const std::string& type_name)
{
    CLI::Option* option = command.add_option_function<std::string>(
        name,
        [&target, parse, name](const std::string& text) {
            std::string error;
            const auto value = parse(text, error);
            if (!value) {
                // A CLI11 parse error, so main() reports it like any other wrong argument and no
                // subcommand runs.
                throw CLI::ValidationError(name, error);
            }
            target = *value;
        },
        description);
    option->type_name(type_name);
    return option;
}

}  // namespace

// Picks the largest unit that reads well. Hours and minutes are used only for whole numbers, while
// the smaller units may have a fraction: 7200 s gives "2h", 5400 s "90min", 90 s "90s" and 1500 ms
// "1.5s".
std::string duration_text(Nanoseconds duration)
{
    const auto count = static_cast<double>(duration.count());
    if (count >= 3600e9 && std::fmod(count, 3600e9) == 0) {
        return fmt::format("{}h", count / 3600e9);
    }
    if (count >= 60e9 && std::fmod(count, 60e9) == 0) {
        return fmt::format("{}min", count / 60e9);
    }
    if (count >= 1e9) {
        return fmt::format("{}s", count / 1e9);
    }
    if (count >= 1e6) {
        return fmt::format("{}ms", count / 1e6);
    }
    if (count >= 1e3) {
        return fmt::format("{}us", count / 1e3);
    }
    return fmt::format("{}ns", count);
}

// A number without a unit counts in `bare_unit`: with milliseconds there, "10" is 10,000,000 ns,
// while "1.5min" is 1.5 * 60e9 = 90e9 ns whatever the bare unit. Both limits are included.
std::optional<Nanoseconds> parse_duration(std::string_view text, Nanoseconds bare_unit, Nanoseconds shortest,
                                          std::string& error)
{
    // Built up front because all three errors end with it.
    const auto range = fmt::format("from {} to {} (units: ns, us, ms, s, min, h)", duration_text(shortest),
                                   duration_text(kLongestDuration));
    double value = 0;
    std::string_view suffix;
    if (!leading_number(text, value, suffix)) {
        error = fmt::format("'{}' is not a duration {}", text, range);
        return std::nullopt;
    }
    double unit = static_cast<double>(bare_unit.count());
    if (!suffix.empty()) {
        const Unit* found = nullptr;
        for (const Unit& candidate : kUnits) {
            // What follows the number has to be the unit and nothing else, so "5 ms" with a space
            // is refused.
            if (suffix == candidate.suffix) {
                found = &candidate;
            }
        }
        if (found == nullptr) {
            error = fmt::format("'{}' has no known unit; give a duration {}", text, range);
            return std::nullopt;
        }
        unit = found->nanoseconds;
    }
    // Checked as a double first, so that no value out of range is ever converted to an integer.
    const double nanoseconds = value * unit;
    // Written as negated comparisons, so a value that compares false with everything (NaN) would
    // be refused too. A product that overflows to infinity fails the upper limit.
    if (!(nanoseconds >= static_cast<double>(shortest.count())) ||
        !(nanoseconds <= static_cast<double>(kLongestDuration.count()))) {
        error = fmt::format("{} is out of range: give a duration {}", text, range);
        return std::nullopt;
    }
    // Rounds to the nearest nanosecond instead of cutting off, so a product just below a whole
    // number, a usual effect of decimal fractions in binary, isn't one too short.
    return Nanoseconds(static_cast<std::int64_t>(std::llround(nanoseconds)));
}

// Takes the whole text as one number, with both limits included; a unit or a space after it is an
// error.
std::optional<double> parse_bounded_number(std::string_view text, double low, double high, std::string& error)
{
    double value = 0;
    std::string_view rest;
    // The minus sign is taken off here because leading_number() refuses signs. That also refuses
    // "--5", whose remaining text still starts with one, and a lone "-".
    const bool negative = !text.empty() && text.front() == '-';
    if (!leading_number(negative ? text.substr(1) : text, value, rest) || !rest.empty()) {
        error = fmt::format("'{}' is not a number from {} to {}", text, low, high);
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (!(value >= low && value <= high)) {
        error = fmt::format("{} is out of range: give a number from {} to {}", text, low, high);
        return std::nullopt;
    }
    return value;
}

// Accepts decimal digits only: no sign, fraction, exponent or unit, so "1e3" and "10ms" are
// refused.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t low, std::uint64_t high,
                                         std::string& error)
{
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // `value` counts only if parsing succeeded and used up the text. A number beyond 64 bits gives
    // an error code, so it can't wrap round into the range.
    if (text.empty() || text.front() < '0' || text.front() > '9' || parsed.ec != std::errc{} ||
        parsed.ptr != text.data() + text.size() || value < low || value > high) {
        error = fmt::format("'{}' is not a whole number from {} to {}", text, low, high);
        return std::nullopt;
    }
    return value;
}

CLI::Option* add_duration_option(CLI::App& command, const std::string& name, Nanoseconds& target,
                                 Nanoseconds bare_unit, Nanoseconds shortest, const std::string& description)
{
    // The limits are captured by value, since the callback runs during parsing, after this
    // function has returned.
    return add_checked_option<Nanoseconds>(
        command, name, target,
        [bare_unit, shortest](const std::string& text, std::string& error) {
            return parse_duration(text, bare_unit, shortest, error);
        },
        description, "TIME");
}

CLI::Option* add_number_option(CLI::App& command, const std::string& name, double& target, double low, double high,
                               const std::string& description)
{
    return add_checked_option<double>(
        command, name, target,
        [low, high](const std::string& text, std::string& error) { return parse_bounded_number(text, low, high, error); },
        description, "NUMBER");
}

CLI::Option* add_count_option(CLI::App& command, const std::string& name, std::uint64_t& target, std::uint64_t low,
                              std::uint64_t high, const std::string& description)
{
    return add_checked_option<std::uint64_t>(
        command, name, target,
        [low, high](const std::string& text, std::string& error) { return parse_count(text, low, high, error); },
        description, "COUNT");
}

}  // namespace vxbus
