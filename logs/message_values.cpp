// Decoding and encoding of catalogue messages through the reflection table, and name look-up.
#include "message_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "can1_descriptions.hpp"
#include "can1_reflection.hpp"

namespace canlib::logs {

namespace {

// Room for any raw record of the database; checked when the catalogue is built. A field takes at
// most 8 bytes with its padding, so every message of up to kMaxSignals signals fits.
constexpr std::size_t kMaxRecordSize = 8 * kMaxSignals;

struct alignas(std::max_align_t) RecordBuffer {
    unsigned char bytes[kMaxRecordSize];
};

// Edits between two names, a swap of neighbours counting as one (the commonest typo). Three rows
// of the table are enough, so memory grows with the shorter name only.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    if (a.size() < b.size()) {
        std::swap(a, b);
    }
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> before(width);  // row i - 2
    std::vector<std::size_t> previous(width);
    std::vector<std::size_t> current(width);
    for (std::size_t j = 0; j < width; ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Names ranked by closeness: containing the query first, then by edit distance; far ones left out.
// The distance is at least the difference in length, so a name much shorter or longer than the
// query is never measured: the cost stays bounded by the names' lengths for a query of any size.
template <typename Names>
std::vector<std::string_view> nearest(const Names& names, std::string_view query, std::size_t count)
{
    struct Candidate {
        std::size_t score;
        std::string_view name;
    };
    // A part of the name, or within two edits or a third of what was typed.
    const std::size_t allowed = std::max<std::size_t>(2, query.size() / 3);
    std::vector<Candidate> candidates;
    for (const std::string_view name : names) {
        const bool contains = !query.empty() && name.find(query) != std::string_view::npos;
        const std::size_t length_difference =
            name.size() > query.size() ? name.size() - query.size() : query.size() - name.size();
        if (!contains && length_difference > allowed) {
            continue;
        }
        const std::size_t distance = edit_distance(query, name);
        if (contains || distance <= allowed) {
            candidates.push_back({contains ? distance / 4 : distance, name});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    std::vector<std::string_view> result;
    for (std::size_t i = 0; i < candidates.size() && i < count; ++i) {
        result.push_back(candidates[i].name);
    }
    return result;
}

// Names as people type them: ASCII letters in either case.
bool same_name_ignoring_case(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// `truncated` is a whole number, so "below the power of two" is exact in double for every length up to 64.
bool holds_bits(const SignalInfo& signal, double truncated) noexcept
{
    const double span = std::ldexp(1.0, static_cast<int>(signal.length));
    if (signal.is_signed) {
        return truncated >= -span / 2 && truncated < span / 2;
    }
    return truncated >= 0 && truncated < span;
}

std::string number_text(double value)
{
    char text[32];
    return std::string(text, format_value(value, text));
}

}  // namespace

Catalogue::Catalogue() : Catalogue(reflection::can1::messages, reflection::can1::descriptions) {}

Catalogue::Catalogue(const MessageInfo* messages, const MessageDescription* descriptions, std::size_t count)
    : messages_(messages), descriptions_(descriptions), message_count_(count)
{
    for (const MessageInfo& message : *this) {
        if (message.signal_count > kMaxSignals || message.record_size > kMaxRecordSize ||
            message.length > kMaxPayload) {
            throw std::invalid_argument("bus database: message " + std::string(message.name) + " has " +
                                        std::to_string(message.signal_count) + " signals, a record of " +
                                        std::to_string(message.record_size) + " bytes and " +
                                        std::to_string(message.length) + " payload bytes; the log library takes " +
                                        std::to_string(kMaxSignals) + " signals, " + std::to_string(kMaxRecordSize) +
                                        " bytes and " + std::to_string(kMaxPayload) + " payload bytes at most");
        }
        if ((message.frame_id & kExtendedFrameId) != 0) {
            by_extended_id_.push_back(&message);
        } else if (message.frame_id < by_standard_id_.size()) {
            by_standard_id_[message.frame_id] = &message;
        }
        has_fd_ = has_fd_ || message.length > 8;
        first_decimal_.push_back(decimals_.size());
        bool multiplexed = false;
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            const SignalInfo& signal = message.signals[i];
            decimals_.push_back(static_cast<std::int8_t>(signal.is_float ? -1 : value_decimals(signal)));
            multiplexed = multiplexed || message.signals[i].mux_role != reflection::MuxRole::none;
        }
        // The inline decoders are can1's, bound at compile time: of no use to another database.
        const bool can1 = messages == reflection::can1::messages.data();
        inline_decoders_.push_back(multiplexed || !can1 ? nullptr
                                                        : inline_decoder(message.frame_id, message.signal_count));
    }
    std::sort(by_extended_id_.begin(), by_extended_id_.end(),
              [](const MessageInfo* a, const MessageInfo* b) { return a->frame_id < b->frame_id; });
}

const MessageDescription& Catalogue::description(const MessageInfo& message) const noexcept
{
    return descriptions_[static_cast<std::size_t>(&message - messages_)];
}

const SignalDescription& Catalogue::description(const MessageInfo& message, const SignalInfo& signal) const noexcept
{
    return description(message).signals[static_cast<std::size_t>(&signal - message.signals)];
}

const char* Catalogue::value_name(const MessageInfo& message, const SignalValue& value) const noexcept
{
    return reflection::value_name(description(message, *value.signal), value.raw);
}

const MessageInfo* Catalogue::find(std::uint32_t frame_id) const noexcept
{
    return find(frame_id & kExtendedIdMask, (frame_id & kExtendedFrameId) != 0);
}

const MessageInfo* Catalogue::find_extended(std::uint32_t id) const noexcept
{
    if (id > kExtendedIdMask) {
        return nullptr;
    }
    const std::uint32_t frame_id = id | kExtendedFrameId;
    const auto found = std::lower_bound(by_extended_id_.begin(), by_extended_id_.end(), frame_id,
                                        [](const MessageInfo* message, std::uint32_t wanted) {
                                            return message->frame_id < wanted;
                                        });
    return found != by_extended_id_.end() && (*found)->frame_id == frame_id ? *found : nullptr;
}

const MessageInfo* Catalogue::find(std::string_view name) const noexcept
{
    for (const MessageInfo& message : *this) {
        if (name == message.name) {
            return &message;
        }
    }
    for (const MessageInfo& message : *this) {
        if (same_name_ignoring_case(name, message.name)) {
            return &message;
        }
    }
    return nullptr;
}

const SignalInfo* Catalogue::find_signal(const MessageInfo& message, std::string_view name) noexcept
{
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (name == message.signals[i].name) {
            return &message.signals[i];
        }
    }
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (same_name_ignoring_case(name, message.signals[i].name)) {
            return &message.signals[i];
        }
    }
    return nullptr;
}

std::vector<std::string_view> Catalogue::nearest_messages(std::string_view name, std::size_t count) const
{
    std::vector<std::string_view> names;
    for (const MessageInfo& message : *this) {
        names.emplace_back(message.name);
    }
    return nearest(names, name, count);
}

std::vector<std::string_view> Catalogue::nearest_signals(const MessageInfo& message, std::string_view name,
                                                         std::size_t count)
{
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        names.emplace_back(message.signals[i].name);
    }
    return nearest(names, name, count);
}

std::vector<std::string_view> nearest_names(const std::vector<std::string_view>& names, std::string_view name,
                                            std::size_t count)
{
    return nearest(names, name, count);
}

DecodeStatus decode(const Catalogue& catalogue, const Frame& frame, DecodedFrame& out) noexcept
{
    out.message = nullptr;
    out.signal_count = 0;
    if (frame.type == FrameType::error) {
        return out.status = DecodeStatus::error_frame;
    }
    const MessageInfo* message = catalogue.find(frame.id, frame.extended);
    if (frame.type == FrameType::fd) {
        // A CAN FD frame is a message's only where the message is longer than a classic frame.
        if (message == nullptr) {
            return out.status = catalogue.has_fd() && (!frame.extended || catalogue.has_extended())
                                    ? DecodeStatus::unknown
                                    : DecodeStatus::not_classic;
        }
        if (message->length <= 8) {
            return out.status = DecodeStatus::not_classic;
        }
    } else if (frame.extended && !catalogue.has_extended()) {
        return out.status = DecodeStatus::not_classic;
    }
    out.message = message;
    if (frame.type == FrameType::remote) {
        return out.status = DecodeStatus::remote;
    }
    if (message == nullptr) {
        return out.status = DecodeStatus::unknown;
    }
    RecordBuffer record;
    if (const DecodeAllSignals decode_all = catalogue.inline_decoder_of(*message)) {
        // A plain message: its bit work in line, one call in all.
        if (frame.length < message->length) {
            return out.status = DecodeStatus::too_short;
        }
        double values[kMaxInlineSignals];
        decode_all(frame.data.data(), frame.length, record.bytes, values);
        for (std::size_t i = 0; i < message->signal_count; ++i) {
            const SignalInfo& signal = message->signals[i];
            out.signals[i] = SignalValue{&signal, signal.get(record.bytes), values[i], catalogue.decimals(*message, i)};
        }
        out.signal_count = message->signal_count;
        return out.status = DecodeStatus::decoded;
    }
    message->init(record.bytes);
    if (message->unpack(record.bytes, frame.data.data(), frame.length) != 0) {
        return out.status = DecodeStatus::too_short;
    }
    // Only the multiplexed signal that the multiplexer selects is in the frame.
    std::int64_t multiplexer = -1;
    for (std::size_t i = 0; i < message->signal_count; ++i) {
        if (message->signals[i].mux_role == reflection::MuxRole::multiplexer) {
            multiplexer = message->signals[i].get(record.bytes);
        }
    }
    for (std::size_t i = 0; i < message->signal_count; ++i) {
        const SignalInfo& signal = message->signals[i];
        if (signal.mux_role == reflection::MuxRole::multiplexed &&
            static_cast<std::int64_t>(signal.mux_value) != multiplexer) {
            continue;
        }
        // signal_count ≤ kMaxSignals (the catalogue's check), so every selected signal has its place.
        const std::int64_t raw = signal.get(record.bytes);
        out.signals[out.signal_count++] = SignalValue{&signal, raw, signal.decode(raw), catalogue.decimals(*message, i)};
    }
    return out.status = DecodeStatus::decoded;
}

namespace {

// Decimals of a number as the shortest text that reads back to it shows them ("0.05", "1e-05").
int decimals_of(double number)
{
    char text[32];
    const auto written = fmt::format_to_n(text, sizeof text, "{}", number);
    const std::string_view shown(text, std::min(written.size, sizeof text));
    const std::size_t e = shown.find('e');
    const std::string_view digits = shown.substr(0, e);
    const std::size_t point = digits.find('.');
    int decimals = point == std::string_view::npos ? 0 : static_cast<int>(digits.size() - point - 1);
    if (e != std::string_view::npos) {
        int exponent = 0;
        const std::string_view power = shown.substr(e + 1);
        std::from_chars(power.data() + (power[0] == '+' ? 1 : 0), power.data() + power.size(), exponent);
        decimals -= exponent;
    }
    return decimals;
}

}  // namespace

int value_decimals(const SignalInfo& signal) noexcept
{
    constexpr int most = 17;  // beyond this a double holds no further digit of any value
    return std::clamp(std::max(decimals_of(signal.scale), decimals_of(signal.offset)), 0, most);
}

std::size_t format_value(double value, int decimals, char* out) noexcept
{
    constexpr std::size_t room = 32;
    if (decimals < 0) {
        return format_value(value, out);
    }
    if (value == 0.0) {
        value = 0.0;  // never "-0.00"
    }
    // A signal's value is a whole number of its last decimal place, give or take the double's
    // noise: its digits are those of one integer, with the point put in. Anything else goes the
    // general way, which rounds the double's exact value.
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    if (decimals >= 0 && decimals <= 17) {
        const double scaled = value * powers[decimals];
        // Below 2^51, adding and taking away 1.5 * 2^52 rounds to the nearest integer (ties to even,
        // as nearbyint does) without a library call.
        constexpr double rounder = 6755399441055744.0;
        const double whole = std::fabs(scaled) < 1e15 ? (scaled + rounder) - rounder : 0.0;
        if (std::fabs(scaled) < 1e15 && std::fabs(scaled - whole) < 1e-3) {
            // |whole| < 10^15: the integer part, then the decimals as the digits of
            // 10^decimals + fraction, whose leading 1 becomes the point ("0.05": 0, then "105").
            const auto magnitude = static_cast<std::uint64_t>(std::fabs(whole));
            const auto unit = static_cast<std::uint64_t>(powers[decimals]);
            char* at = out;
            if (whole < 0) {
                *at++ = '-';
            }
            std::uint64_t integer_part = 0;
            std::uint64_t fraction = 0;
            if (magnitude <= 0xFFFFFFFFU && unit <= 0xFFFFFFFFU) {
                // The common case, in 32-bit division, several times quicker than 64-bit.
                const auto small = static_cast<std::uint32_t>(magnitude);
                const auto small_unit = static_cast<std::uint32_t>(unit);
                integer_part = small / small_unit;
                fraction = small % small_unit;
            } else {
                integer_part = magnitude / unit;
                fraction = magnitude % unit;
            }
            at = fmt::format_to(at, FMT_COMPILE("{}"), integer_part);
            if (decimals > 0) {
                char* const point = at;
                at = fmt::format_to(at, FMT_COMPILE("{}"), unit + fraction);
                *point = '.';
            }
            return static_cast<std::size_t>(at - out);
        }
    }
    if (std::isfinite(value) && std::fabs(value) < 1e20) {
        const auto written = fmt::format_to_n(out, room, "{:.{}f}", value, decimals);
        if (written.size <= room) {
            return written.size;
        }
    }
    return format_value(value, out);
}

std::size_t format_value(double value, char* out) noexcept
{
    if (value == 0.0) {
        out[0] = '0';  // also for -0.0, which the decoder never means
        return 1;
    }
    // The shortest digits that read back to the same double, as "-d.ddde+XX".
    char scientific[32];
    const std::to_chars_result written =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
    const std::size_t e = text.find('e');
    int exponent = 0;
    if (e != std::string_view::npos) {
        std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    }
    if (e == std::string_view::npos || exponent < -4 || exponent >= 16) {
        // Very small or large: scientific, as Python and {fmt} write it ("1e-05", "1e+16").
        std::memcpy(out, text.data(), text.size());
        return text.size();
    }
    // Otherwise plain decimals ("1000000", "0.0001", "-2.5"): the digits without the point.
    std::size_t at = 0;
    std::size_t first = 0;
    if (text[0] == '-') {
        out[at++] = '-';
        first = 1;
    }
    char digits[24];
    std::size_t count = 0;
    for (std::size_t i = first; i < e; ++i) {
        if (text[i] != '.') {
            digits[count++] = text[i];
        }
    }
    if (exponent < 0) {
        out[at++] = '0';
        out[at++] = '.';
        for (int i = -1; i > exponent; --i) {
            out[at++] = '0';
        }
        std::memcpy(out + at, digits, count);
        return at + count;
    }
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t i = 0; i < whole; ++i) {
        out[at++] = i < count ? digits[i] : '0';
    }
    if (count > whole) {
        out[at++] = '.';
        std::memcpy(out + at, digits + whole, count - whole);
        at += count - whole;
    }
    return at;
}

RawCheck check_value(const SignalInfo& signal, double value) noexcept
{
    RawCheck check;
    if (std::isnan(value)) {
        return check;
    }
    check.raw = signal.encode(value);
    const double quotient = (value - signal.offset) / signal.scale;
    if (signal.is_float) {
        // The field holds the quotient itself, rounded to its precision; the bounds are field values.
        const double largest = signal.field_bits == 32 ? static_cast<double>(std::numeric_limits<float>::max())
                                                       : std::numeric_limits<double>::max();
        check.fits_bits = std::fabs(quotient) <= largest;
        check.in_raw_range = check.fits_bits && (signal.unbounded || signal.is_in_range(check.raw));
        return check;
    }
    const double truncated = std::trunc(quotient);
    // A 64-bit unsigned field's raw bounds stop at 2^63 - 1; its whole range goes on to 2^64 - 1.
    const bool whole_unsigned_64 = !signal.is_signed && signal.field_bits == 64 && signal.unbounded;
    check.fits_bits = holds_bits(signal, truncated);
    // 2^63 - 1 as a double is 2^63, one beyond it: that top is compared as "below 2^63".
    const bool top_is_int64_max = signal.raw_max == std::numeric_limits<std::int64_t>::max();
    const bool below_max = top_is_int64_max ? truncated < 9223372036854775808.0
                                            : truncated <= static_cast<double>(signal.raw_max);
    check.in_raw_range = truncated >= static_cast<double>(signal.raw_min) &&
                         (whole_unsigned_64 ? check.fits_bits : below_max);
    return check;
}

SendableRange sendable_range(const SignalInfo& signal) noexcept
{
    SendableRange range;
    if (signal.is_float) {
        range.raw_low = signal.raw_min;
        range.raw_high = signal.raw_max;
        const double a = static_cast<double>(signal.raw_min) * signal.scale + signal.offset;
        const double b = static_cast<double>(signal.raw_max) * signal.scale + signal.offset;
        range.physical_low = std::min(a, b);
        range.physical_high = std::max(a, b);
        return range;
    }
    // The raw values of `length` bits, held in 64 signed bits (a 63- or 64-bit unsigned field's
    // top stops at 2^63 - 1, as its raw bounds do).
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t bits_low = 0;
    std::int64_t bits_high = most;
    if (signal.is_signed) {
        const std::int64_t half = signal.length >= 64 ? 0 : std::int64_t{1} << (signal.length - 1);
        bits_low = signal.length >= 64 ? std::numeric_limits<std::int64_t>::min() : -half;
        bits_high = signal.length >= 64 ? most : half - 1;
    } else if (signal.length < 63) {
        bits_high = (std::int64_t{1} << signal.length) - 1;
    }
    range.raw_low = std::max(signal.raw_min, bits_low);
    range.raw_high = std::min(signal.raw_max, bits_high);
    const double a = signal.decode(range.raw_low);
    // A whole 64-bit unsigned field goes on to all ones (raw -1 as it holds them).
    const bool whole_unsigned_64 = !signal.is_signed && signal.field_bits == 64 && signal.unbounded;
    const double b = signal.decode(whole_unsigned_64 ? -1 : range.raw_high);
    range.physical_low = std::min(a, b);
    range.physical_high = std::max(a, b);
    return range;
}

std::vector<EncodeProblem> encode(const MessageInfo& message, const std::vector<SignalAssignment>& values, bool force,
                                  std::uint8_t* payload, std::size_t size)
{
    std::vector<EncodeProblem> problems;
    if (size < message.length) {
        problems.push_back({std::string(message.name) + " has " + std::to_string(message.length) +
                            " payload bytes, more than the " + std::to_string(size) + " given" +
                            (message.length > 8 && size <= 8 ? " (a CAN FD message in a classic frame)" : "")});
        return problems;
    }
    RecordBuffer record;
    message.init(record.bytes);

    const SignalInfo* multiplexer = nullptr;
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (message.signals[i].mux_role == reflection::MuxRole::multiplexer) {
            multiplexer = &message.signals[i];
        }
    }
    // The multiplexer value asked for, directly or through a multiplexed signal.
    std::int64_t selected = -1;
    std::string_view selected_by;

    for (const SignalAssignment& assignment : values) {
        const SignalInfo* signal = Catalogue::find_signal(message, assignment.signal);
        if (signal == nullptr) {
            std::string text = std::string(message.name) + " has no signal '" + std::string(assignment.signal) + "'";
            const std::vector<std::string_view> near = Catalogue::nearest_signals(message, assignment.signal);
            for (std::size_t i = 0; i < near.size(); ++i) {
                text += (i == 0 ? "; did you mean " : ", ");
                text += near[i];
            }
            problems.push_back({near.empty() ? text + " (see 'vxbus show " + message.name + "')" : text + "?"});
            continue;
        }
        const std::string name(signal->name);
        if (std::isnan(assignment.value)) {
            problems.push_back({name + " = nan is not a number"});
            continue;
        }
        const RawCheck check = check_value(*signal, assignment.value);
        if (!force && !check.in_raw_range) {
            const SendableRange range = sendable_range(*signal);
            const bool whole_unsigned_64 = !signal->is_signed && signal->field_bits == 64 && signal->unbounded;
            problems.push_back({name + " = " + number_text(assignment.value) + " is outside its raw range " +
                                std::to_string(signal->raw_min) + " .. " +
                                (whole_unsigned_64 ? std::to_string(std::numeric_limits<std::uint64_t>::max())
                                                   : std::to_string(signal->raw_max)) +
                                " (physical " + number_text(range.physical_low) + " .. " +
                                number_text(range.physical_high) + "); --force sends it anyway"});
            continue;
        }
        if (!force && !check.fits_bits) {
            problems.push_back({name + " = " + number_text(assignment.value) + " does not fit in its " +
                                std::to_string(signal->length) + " bits; --force sends its low bits"});
            continue;
        }
        std::int64_t wanted = -1;
        if (signal->mux_role == reflection::MuxRole::multiplexer) {
            wanted = check.raw;
        } else if (signal->mux_role == reflection::MuxRole::multiplexed) {
            wanted = signal->mux_value;
        }
        if (wanted >= 0) {
            if (selected >= 0 && selected != wanted) {
                problems.push_back({name + " needs multiplexer " + std::to_string(wanted) + ", but " +
                                    std::string(selected_by) + " asks for " + std::to_string(selected)});
                continue;
            }
            selected = wanted;
            selected_by = signal->name;
        }
        signal->set(record.bytes, check.raw);
    }
    if (!problems.empty()) {
        return problems;
    }
    if (multiplexer != nullptr && selected >= 0) {
        multiplexer->set(record.bytes, selected);
    }
    message.pack(payload, record.bytes, size);
    return problems;
}

}  // namespace canlib::logs
