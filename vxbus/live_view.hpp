// The full-screen table of vxbus monitor: one row per identifier and interface with its latest
// values, count, rate and age. Keys scroll, sort, filter and pause it and expand a message to all its
// signals; every line fits the terminal's width.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "candump_log.hpp"
#include "subcommands.hpp"

namespace vxbus {

using ViewClock = std::chrono::steady_clock;

// What the header tells of each interface.
struct InterfaceStatus {
    std::string name;
    std::string bus_state = "unknown";
    std::uint64_t dropped = 0;
    std::string note;  // the last interface event or receive failure
};

enum class SortOrder { identifier, name, rate, count, age };

// The lines of one screen, and which of them shows the selected row (-1: none).
struct ScreenLines {
    std::vector<std::string> lines;
    int selected = -1;
};

class LiveView {
public:
    // Each interface's frames decode with its database of `databases`.
    LiveView(const DatabasesByInterface& databases, const std::vector<std::string>& interfaces);

    void add(std::size_t interface, const canlib::logs::Frame& frame, ViewClock::time_point now);
    // Rates over the last second.
    void tick(ViewClock::time_point now);
    // Handles a key of FullScreen::pressed_key(); false when it asks to quit.
    bool press(int key, ViewClock::time_point now);
    InterfaceStatus& interface_status(std::size_t interface) { return interfaces_[interface]; }

    // The screen for a terminal of this size: at most `rows` lines, none wider than `columns`.
    ScreenLines render(int rows, int columns, ViewClock::time_point now);

private:
    struct Row {
        std::size_t interface = 0;
        canlib::logs::Frame last;
        std::uint64_t count = 0;
        ViewClock::time_point last_seen;
        std::uint64_t count_at_window = 0;
        double rate = 0.0;
    };
    using Rows = std::map<std::uint64_t, Row>;

    const Rows& shown_rows() const { return paused_ ? frozen_ : rows_; }
    std::vector<Rows::const_iterator> visible_rows() const;
    bool matches_filter(const Row& row) const;
    void move_selection(long by);
    std::string header(ViewClock::time_point now) const;
    std::string row_line(const Row& row, ViewClock::time_point now, int columns) const;
    void expanded_lines(const Row& row, std::vector<std::string>& lines) const;

    const canlib::logs::Catalogue& catalogue_of(const Row& row) const { return *catalogues_[row.interface]; }

    std::vector<const canlib::logs::Catalogue*> catalogues_;  // per interface
    std::vector<InterfaceStatus> interfaces_;
    Rows rows_;
    Rows frozen_;  // the rows as they were when the view was paused
    ViewClock::time_point frozen_at_;
    bool paused_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t unlisted_ = 0;
    std::size_t extended_rows_ = 0;
    std::uint64_t frames_at_window_ = 0;
    double total_rate_ = 0.0;
    ViewClock::time_point window_start_ = ViewClock::now();

    SortOrder sort_ = SortOrder::identifier;
    std::string filter_;
    bool editing_filter_ = false;
    std::set<std::uint64_t> expanded_;
    std::uint64_t selected_key_ = 0;
    bool has_selection_ = false;
    std::size_t top_ = 0;        // first visible row
    std::size_t page_rows_ = 10;  // rows the last screen had room for
};

}  // namespace vxbus
