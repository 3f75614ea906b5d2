// The live page's aggregator: decodes each frame through the log library's catalogue into fixed
// state and renders updates and snapshots as JSON.
#include "telemetry_aggregator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "json_text.hpp"
#include "kernel_frames.hpp"

namespace canlib::web {

namespace {

// Smoothing of the interval between frames: each new interval moves the average by 1/8 of the gap.
constexpr double interval_smoothing = 1.0 / 8.0;

// A float signal may carry NaN, which orders against nothing: a number is below or above it, so a
// bucket's extremes are numbers wherever it has any.
bool below(double value, double than) { return value < than || (std::isnan(than) && !std::isnan(value)); }
bool above(double value, double than) { return value > than || (std::isnan(than) && !std::isnan(value)); }

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

struct Aggregator::Series {
    struct Sample {
        double time;
        double value;
    };
    // Minimum, maximum and last sample of a run of consecutive samples.
    struct Bucket {
        Sample low, high, last;
        std::uint32_t samples;
    };

    // One second of the history: its bucket number (seconds since the epoch of the bus clock).
    struct HistoryBucket {
        Bucket values;
        std::int64_t number;
    };

    std::array<Bucket, buckets_per_update> buckets;
    std::size_t used = 0;
    std::uint32_t stride = 1;  // samples per bucket before the next bucket starts
    bool seen = false;
    double latest = 0.0;
    std::unique_ptr<HistoryBucket[]> history;  // a ring of history_buckets, once samples reached it
    std::int64_t newest_history = std::numeric_limits<std::int64_t>::min();

    static Bucket merged(const Bucket& a, const Bucket& b)
    {
        Bucket result = a;
        if (below(b.low.value, result.low.value)) result.low = b.low;
        if (above(b.high.value, result.high.value)) result.high = b.high;
        result.last = b.last;
        result.samples = a.samples + b.samples;
        return result;
    }

    void add(double time, double value)
    {
        seen = true;
        latest = value;
        const Sample sample{time, value};
        if (used > 0 && buckets[used - 1].samples < stride) {
            Bucket& bucket = buckets[used - 1];
            if (below(value, bucket.low.value)) bucket.low = sample;
            if (above(value, bucket.high.value)) bucket.high = sample;
            bucket.last = sample;
            ++bucket.samples;
            return;
        }
        if (used == buckets.size()) {
            // Full: halve the resolution of this period by merging neighbours.
            for (std::size_t i = 0; i < used / 2; ++i) buckets[i] = merged(buckets[2 * i], buckets[2 * i + 1]);
            used /= 2;
            stride *= 2;
        }
        buckets[used++] = Bucket{sample, sample, sample, 1};
    }

    // A bucket's distinct samples in time order.
    static std::size_t ordered_points(const Bucket& bucket, std::array<Sample, 3>& points)
    {
        points = {bucket.low, bucket.high, bucket.last};
        std::sort(points.begin(), points.end(), [](const Sample& a, const Sample& b) { return a.time < b.time; });
        std::size_t count = 0;
        for (const Sample& point : points) {
            if (count > 0 && points[count - 1].time == point.time && same_value(points[count - 1].value, point.value)) continue;
            points[count++] = point;
        }
        return count;
    }

    static void render_bucket(std::string& out, const Bucket& bucket, bool& first)
    {
        std::array<Sample, 3> points;
        const std::size_t count = ordered_points(bucket, points);
        for (std::size_t p = 0; p < count; ++p) {
            if (!first) out += ',';
            first = false;
            append_time(out, points[p].time);
            out += ',';
            append_number(out, points[p].value);
        }
    }

    // Appends the points of this period as "t,v,t,v..." in time order within each bucket.
    void render_points(std::string& out) const
    {
        bool first = true;
        for (std::size_t i = 0; i < used; ++i) render_bucket(out, buckets[i], first);
    }

    static std::size_t ring_slot(std::int64_t number)
    {
        const auto size = static_cast<std::int64_t>(history_buckets);
        return static_cast<std::size_t>(((number % size) + size) % size);
    }

    void add_to_history(const Sample& sample)
    {
        // A time stamp too far from any real clock has no second to go into.
        const double position = std::floor(sample.time / history_bucket_seconds);
        if (!(position > -1e15 && position < 1e15)) return;
        const auto number = static_cast<std::int64_t>(position);
        if (!history) {
            history = std::make_unique<HistoryBucket[]>(history_buckets);
            for (std::size_t i = 0; i < history_buckets; ++i) history[i].number = std::numeric_limits<std::int64_t>::min();
        }
        HistoryBucket& slot = history[ring_slot(number)];
        if (slot.number == number) {
            Bucket& bucket = slot.values;
            if (below(sample.value, bucket.low.value)) bucket.low = sample;
            if (above(sample.value, bucket.high.value)) bucket.high = sample;
            if (sample.time >= bucket.last.time) bucket.last = sample;
            ++bucket.samples;
        } else {
            slot = HistoryBucket{Bucket{sample, sample, sample, 1}, number};
        }
        newest_history = std::max(newest_history, number);
    }

    // Ends the update period: its samples go into the history, in time order.
    void close_period()
    {
        for (std::size_t i = 0; i < used; ++i) {
            std::array<Sample, 3> points;
            const std::size_t count = ordered_points(buckets[i], points);
            for (std::size_t p = 0; p < count; ++p) add_to_history(points[p]);
        }
        used = 0;
        stride = 1;
    }

    void render_history(std::string& out) const
    {
        if (!history) return;
        bool first = true;
        const auto size = static_cast<std::int64_t>(history_buckets);
        for (std::int64_t number = newest_history - size + 1; number <= newest_history; ++number) {
            const HistoryBucket& slot = history[ring_slot(number)];
            if (slot.number == number) render_bucket(out, slot.values, first);
        }
    }

    void forget_history()
    {
        history.reset();
        newest_history = std::numeric_limits<std::int64_t>::min();
    }
};

struct Aggregator::MessageState {
    std::uint64_t count = 0;
    std::uint64_t short_count = 0;
    double last_time = 0.0;
    double mean_interval = 0.0;  // smoothed seconds between frames; 0 until two frames arrived
    std::uint16_t bus = 0;       // the interface of the last frame
    bool updated = false;        // arrived since the last update
};

Aggregator::Aggregator(std::vector<Database> databases)
    : databases_(std::move(databases)), decoded_(std::make_unique<logs::DecodedFrame>())
{
    if (databases_.empty() || databases_.size() > max_databases) {
        throw std::invalid_argument(fmt::format("live page: 1 to {} databases, not {}", max_databases,
                                                databases_.size()));
    }
    for (std::size_t d = 0; d < databases_.size(); ++d) {
        if (databases_[d].catalogue == nullptr) {
            throw std::invalid_argument(fmt::format("live page: database {} ({}) has no catalogue", d,
                                                    databases_[d].name));
        }
        first_row_.push_back(rows_.size());
        for (const reflection::MessageInfo& message : *databases_[d].catalogue) {
            rows_.push_back(Row{&message, static_cast<std::uint16_t>(d)});
            first_series_.push_back(series_.size());
            series_.resize(series_.size() + message.signal_count);
        }
    }
    states_.resize(rows_.size());
}

Aggregator::Aggregator(const logs::Catalogue& catalogue) : Aggregator(std::vector<Database>{{"", &catalogue}}) {}

namespace {

const logs::Catalogue& can1_catalogue()
{
    static const logs::Catalogue catalogue;
    return catalogue;
}

}  // namespace

Aggregator::Aggregator() : Aggregator(can1_catalogue()) {}

Aggregator::~Aggregator() = default;

void Aggregator::on_frame(const can_frame& frame, double time, std::uint16_t bus)
{
    on_frame(logs::from_kernel_frame(frame), time, bus);
}

void Aggregator::on_frame(const logs::Frame& frame, double time, std::uint16_t bus)
{
    std::lock_guard lock(mutex_);
    ++frames_;
    const std::size_t database = bus < bus_databases_.size() ? bus_databases_[bus] : 0;
    const logs::Catalogue& catalogue = *databases_[database].catalogue;
    const std::size_t first_row = first_row_[database];
    switch (logs::decode(catalogue, frame, *decoded_)) {
    case logs::DecodeStatus::decoded:
        break;
    case logs::DecodeStatus::too_short:
        ++short_frames_;
        ++states_[first_row + static_cast<std::size_t>(decoded_->message - catalogue.begin())].short_count;
        return;
    case logs::DecodeStatus::not_classic:
        // A CAN FD frame of a classic message, or where the database has none; an extended frame
        // where it has no extended message is simply of no message.
        ++(frame.type == logs::FrameType::fd ? fd_frames_ : unknown_frames_);
        return;
    default:  // of no message, a remote request or an error frame
        ++unknown_frames_;
        return;
    }
    const std::size_t message_index = first_row + static_cast<std::size_t>(decoded_->message - catalogue.begin());
    MessageState& state = states_[message_index];
    if (state.count > 0) {
        const double interval = time - state.last_time;
        if (interval >= 0.0) {
            state.mean_interval = state.count == 1 ? interval
                                                   : state.mean_interval +
                                                         (interval - state.mean_interval) * interval_smoothing;
        }
    }
    ++state.count;
    state.last_time = time;
    state.bus = bus;
    state.updated = true;

    // Of the multiplexed signals, decode gives the one the multiplexer selects only.
    const reflection::MessageInfo& message = *decoded_->message;
    Series* series = &series_[first_series_[message_index]];
    for (std::size_t i = 0; i < decoded_->signal_count; ++i) {
        const logs::SignalValue& value = decoded_->signals[i];
        series[static_cast<std::size_t>(value.signal - message.signals)].add(time, value.value);
    }
}

void Aggregator::on_drops(std::uint64_t total)
{
    std::lock_guard lock(mutex_);
    drops_ = total;
}

void Aggregator::on_bus_state(std::string_view state)
{
    std::lock_guard lock(mutex_);
    bus_state_.assign(state);
}

void Aggregator::set_buses(const std::vector<std::string>& names)
{
    std::lock_guard lock(mutex_);
    buses_.assign(names.size(), Bus{});
    for (std::size_t i = 0; i < names.size(); ++i) buses_[i].name = names[i];
}

void Aggregator::on_bus(std::size_t bus, std::string_view controller, std::uint64_t drops)
{
    std::lock_guard lock(mutex_);
    if (bus >= buses_.size()) return;
    if (controller != buses_[bus].controller) buses_[bus].controller.assign(controller);
    buses_[bus].drops = drops;
    drops_ = 0;
    for (const Bus& each : buses_) drops_ += each.drops;
}

void Aggregator::set_bus_databases(const std::vector<std::size_t>& databases)
{
    std::lock_guard lock(mutex_);
    bus_databases_.clear();
    for (const std::size_t database : databases) {
        if (database >= databases_.size()) {
            throw std::invalid_argument(fmt::format("live page: database {} of {}", database, databases_.size()));
        }
        bus_databases_.push_back(static_cast<std::uint16_t>(database));
    }
}

void Aggregator::set_source(std::string_view source)
{
    std::lock_guard lock(mutex_);
    source_.assign(source);
}

std::uint64_t Aggregator::frame_count() const
{
    std::lock_guard lock(mutex_);
    return frames_;
}

// The fields every event has, and each message's rate; leaves the object open.
void Aggregator::render_common(std::string& out, double now, bool full) const
{
    out += "{\"full\":";
    out += full ? "true" : "false";
    out += ",\"now\":";
    append_time(out, now);
    out += ",\"source\":";
    append_string(out, source_);
    out += ",\"state\":";
    append_string(out, bus_state_);
    fmt::format_to(std::back_inserter(out), ",\"drops\":{},\"frames\":{},\"unknown\":{},\"short\":{},\"fd\":{}",
                   drops_, frames_, unknown_frames_, short_frames_, fd_frames_);
    out += ",\"buses\":[";
    for (std::size_t i = 0; i < buses_.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"name\":";
        append_string(out, buses_[i].name);
        out += ",\"controller\":";
        append_string(out, buses_[i].controller);
        fmt::format_to(std::back_inserter(out), ",\"drops\":{}}}", buses_[i].drops);
    }
    out += ']';
    // A message that stops arriving shows a falling rate: the time since its last frame counts once
    // it exceeds twice the usual interval.
    out += ",\"rates\":[";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) out += ',';
        const MessageState& state = states_[i];
        double interval = state.mean_interval;
        const double since_last = now - state.last_time;
        if (interval > 0.0 && since_last > 2.0 * interval) interval = since_last;
        // Five digits are plenty for a rate and keep the update short.
        const double rate = state.count >= 2 && interval > 0.0 ? 1.0 / interval : 0.0;
        fmt::format_to(std::back_inserter(out), "{:.5g}", std::isfinite(rate) ? rate : 0.0);
    }
    out += ']';
}

namespace {

// One message's row: [index, count, last time, [values], interface] with null for a signal not seen
// yet; the interface numbers the update's "buses".
template <typename SeriesT, typename StateT>
void render_message(std::string& out, std::size_t index, const StateT& state, const SeriesT* series,
                    std::size_t signal_count)
{
    fmt::format_to(std::back_inserter(out), "[{},{},", index, state.count);
    append_time(out, state.last_time);
    out += ",[";
    for (std::size_t s = 0; s < signal_count; ++s) {
        if (s > 0) out += ',';
        if (series[s].seen) {
            append_number(out, series[s].latest);
        } else {
            out += "null";
        }
    }
    fmt::format_to(std::back_inserter(out), "],{}]", state.bus);
}

}  // namespace

std::string Aggregator::take_update(double now)
{
    std::string out;
    out.reserve(4096);
    std::lock_guard lock(mutex_);
    render_common(out, now, false);
    out += ",\"messages\":[";
    bool first = true;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!states_[i].updated) continue;
        if (!first) out += ',';
        first = false;
        render_message(out, i, states_[i], &series_[first_series_[i]], rows_[i].message->signal_count);
    }
    // Series: [message, signal, [t,v,...]] for every signal with samples in this period.
    out += "],\"series\":[";
    first = true;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!states_[i].updated) continue;
        states_[i].updated = false;
        Series* series = &series_[first_series_[i]];
        for (std::size_t s = 0; s < rows_[i].message->signal_count; ++s) {
            if (series[s].used == 0) continue;
            if (!first) out += ',';
            first = false;
            fmt::format_to(std::back_inserter(out), "[{},{},[", i, s);
            series[s].render_points(out);
            out += "]]";
            series[s].close_period();
        }
    }
    out += "]}";
    return out;
}

void Aggregator::close_period()
{
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!states_[i].updated) continue;
        states_[i].updated = false;
        Series* series = &series_[first_series_[i]];
        for (std::size_t s = 0; s < rows_[i].message->signal_count; ++s) series[s].close_period();
    }
}

void Aggregator::advance()
{
    std::lock_guard lock(mutex_);
    close_period();
}

std::optional<std::string> Aggregator::history(std::size_t message, std::size_t signal) const
{
    if (message >= rows_.size() || signal >= rows_[message].message->signal_count) return std::nullopt;
    std::string out = fmt::format("{{\"message\":{},\"signal\":{},\"points\":[", message, signal);
    std::lock_guard lock(mutex_);
    series_[first_series_[message] + signal].render_history(out);
    out += "]}";
    return out;
}

void Aggregator::on_restart()
{
    std::lock_guard lock(mutex_);
    for (Series& series : series_) series.forget_history();
}

std::string Aggregator::snapshot(double now) const
{
    std::string out;
    out.reserve(8192);
    std::lock_guard lock(mutex_);
    render_common(out, now, true);
    out += ",\"messages\":[";
    bool first = true;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (states_[i].count == 0) continue;
        if (!first) out += ',';
        first = false;
        render_message(out, i, states_[i], &series_[first_series_[i]], rows_[i].message->signal_count);
    }
    out += "],\"series\":[]}";
    return out;
}

std::string Aggregator::catalog() const
{
    std::string out = "{\"messages\":[";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& message = *rows_[i].message;
        const Database& database = databases_[rows_[i].database];
        if (i > 0) out += ',';
        out += "{\"name\":";
        append_string(out, message.name);
        if (databases_.size() > 1) {
            out += ",\"database\":";
            append_string(out, database.name);
        }
        if ((message.frame_id & logs::kExtendedFrameId) != 0) {
            fmt::format_to(std::back_inserter(out), ",\"id\":{},\"extended\":true",
                           message.frame_id & logs::kExtendedIdMask);
        } else {
            fmt::format_to(std::back_inserter(out), ",\"id\":{}", message.frame_id);
        }
        fmt::format_to(std::back_inserter(out), ",\"length\":{},", message.length);
        const reflection::MessageDescription& description = database.catalogue->description(message);
        if (description.cycle_time_ms != 0) {
            fmt::format_to(std::back_inserter(out), "\"cycle\":{},", description.cycle_time_ms);
        }
        out += "\"signals\":[";
        for (std::size_t s = 0; s < message.signal_count; ++s) {
            const auto& signal = message.signals[s];
            if (s > 0) out += ',';
            out += "{\"name\":";
            append_string(out, signal.name);
            // A negative scale turns the raw bounds around; a float signal's raw bounds are values of
            // its field, not bits.
            double low = signal.decode(signal.raw_min);
            double high = signal.decode(signal.raw_max);
            if (signal.is_float) {
                const logs::SendableRange range = logs::sendable_range(signal);
                low = range.physical_low;
                high = range.physical_high;
            }
            out += ",\"min\":";
            append_number(out, std::min(low, high));
            out += ",\"max\":";
            append_number(out, std::max(low, high));
            // A float signal has no fixed decimals: the page writes it in shortest form.
            const int decimals = database.catalogue->decimals(message, s);
            out += ",\"decimals\":";
            if (decimals >= 0) {
                fmt::format_to(std::back_inserter(out), "{}", decimals);
            } else {
                out += "null";
            }
            out += ",\"mux\":";
            if (signal.mux_role == reflection::MuxRole::multiplexed) {
                fmt::format_to(std::back_inserter(out), "{}", signal.mux_value);
            } else {
                out += signal.mux_role == reflection::MuxRole::multiplexer ? "\"selector\"" : "null";
            }
            const reflection::SignalDescription& about = description.signals[s];
            if (about.unit[0] != '\0') {
                out += ",\"unit\":";
                append_string(out, about.unit);
            }
            if (about.value_name_count != 0) {
                // Keyed by the physical value the page shows, as decode gives it for the raw value.
                out += ",\"values\":[";
                for (std::size_t v = 0; v < about.value_name_count; ++v) {
                    out += v == 0 ? "[" : ",[";
                    append_number(out, signal.decode(about.value_names[v].raw));
                    out += ',';
                    append_string(out, about.value_names[v].name);
                    out += ']';
                }
                out += ']';
            }
            out += '}';
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace canlib::web
