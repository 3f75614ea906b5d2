// Folds the frames of one bus into what the live page shows: latest values and decimated series per
// signal, rate, age and interface per message, bus state, drop and CAN FD counts, each interface's
// controller line and drops, rendered as JSON events. Frames decode through the log library's
// catalogue: standard and extended identifiers, classic and CAN FD messages alike.
#pragma once

#include <linux/can.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candump_log.hpp"
#include "message_values.hpp"

namespace canlib::web {

// Times are seconds on the bus's clock: the frames' time stamps (wall clock for a live interface,
// the log's own clock for a replay).
class Aggregator {
public:
    // Samples kept per signal between two updates; past that, neighbours merge (keeping minimum,
    // maximum and last), so an update carries a bounded number of points however busy the bus is.
    static constexpr std::size_t buckets_per_update = 8;
    // The history every signal keeps for a page that opens late or plots a signal anew: the last
    // ten minutes, minimum, maximum and last of each second. Its memory is bounded by the signals
    // seen times this many buckets, allocated the first time a signal's samples reach it.
    static constexpr double history_bucket_seconds = 1.0;
    static constexpr std::size_t history_buckets = 600;

    // Takes the bus database's catalogue (its messages, their descriptions for units, value names
    // and cycle times, and the identifier look-up); the catalogue must outlive the aggregator.
    explicit Aggregator(const logs::Catalogue& catalogue);
    // Several databases in one page (interfaces on different ones): their messages one after the
    // other, each named by its database in the catalogue; set_bus_databases says which decodes an
    // interface's frames (without it, the first).
    struct Database {
        std::string name;
        const logs::Catalogue* catalogue = nullptr;
    };
    static constexpr std::size_t max_databases = 64;
    explicit Aggregator(std::vector<Database> databases);
    // The can1 database.
    Aggregator();
    ~Aggregator();
    Aggregator(const Aggregator&) = delete;
    Aggregator& operator=(const Aggregator&) = delete;

    // One received frame, decoded as logs::decode does; allocates nothing. A CAN FD frame that no
    // message of the database is (every one, for a classic database) counts as FD; remote, error and
    // other frames of no message count as unknown; a frame shorter than its message (also a classic
    // frame of a CAN FD message) counts as short and is not decoded. `bus` numbers the interface it
    // came from, as set_buses lists them (0 without a list).
    void on_frame(const logs::Frame& frame, double time, std::uint16_t bus = 0);
    // A classic frame as the kernel hands it over.
    void on_frame(const can_frame& frame, double time, std::uint16_t bus = 0);
    // The total of frames the source lost (the kernel's drop counter for a live interface).
    void on_drops(std::uint64_t total);
    // The bus state as the source names it ("error-active", "bus-off", "replay", ...).
    void on_bus_state(std::string_view state);
    // The interfaces of a live source, in on_frame's numbering; the page lists each with its
    // controller line and drops.
    void set_buses(const std::vector<std::string>& names);
    // The database of each interface, in on_frame's numbering: places in the constructor's list.
    void set_bus_databases(const std::vector<std::size_t>& databases);
    // One interface's controller line as the driver tells it ("error-active, ..., 500k", "none (vcan:
    // ...)") and its total of frames lost; `drops` of the whole is the sum over the interfaces.
    void on_bus(std::size_t bus, std::string_view controller, std::uint64_t drops);
    // What the page names as the source ("vcan0", "replay of drive.log").
    void set_source(std::string_view source);

    // The update since the previous one (values of the messages that arrived, their series points,
    // every rate), as one JSON object; starts the next update period.
    std::string take_update(double now);
    // Starts the next update period without rendering one (no client is watching); the period's
    // samples still go into the history.
    void advance();
    // Everything known so far without series, as one JSON object for a client that joins or lags.
    std::string snapshot(double now) const;
    // A signal's history as {"message":M,"signal":S,"points":[t,v,...]} in time order, or nothing
    // when there is no such signal.
    std::optional<std::string> history(std::size_t message, std::size_t signal) const;
    // The source starts over (a replay's next round): the history is forgotten.
    void on_restart();
    // The catalogue as JSON (with several databases, each message's "database" by name): messages
    // with identifier (29 bits with "extended":true for an extended
    // one), length and signals, each with its decimals (null for a float signal: shortest form); where
    // the descriptions give them, a message's cycle time in milliseconds ("cycle") and a signal's unit
    // and value names.
    std::string catalog() const;

    // Counters for tests and the benchmark.
    std::uint64_t frame_count() const;

private:
    struct Series;
    struct MessageState;

    void render_common(std::string& out, double now, bool full) const;
    void close_period();

    struct Row {
        const reflection::MessageInfo* message;
        std::uint16_t database;
    };
    std::vector<Database> databases_;
    std::vector<std::size_t> first_row_;  // per database, the place of its first message in rows_
    std::vector<Row> rows_;                // every database's messages, one after the other
    std::vector<MessageState> states_;
    std::vector<Series> series_;  // one per signal, message after message
    std::vector<std::size_t> first_series_;  // index into series_ of each message's first signal

    mutable std::mutex mutex_;
    std::uint64_t frames_ = 0;
    std::uint64_t unknown_frames_ = 0;
    std::uint64_t short_frames_ = 0;
    std::uint64_t fd_frames_ = 0;
    std::uint64_t drops_ = 0;
    std::string bus_state_ = "unknown";
    std::string source_;
    struct Bus {
        std::string name;
        std::string controller = "unknown";
        std::uint64_t drops = 0;
    };
    std::vector<Bus> buses_;
    std::vector<std::uint16_t> bus_databases_;
    std::unique_ptr<logs::DecodedFrame> decoded_;  // the frame being decoded, made once
};

}  // namespace canlib::web
