// The live table: rows, rates, keys and the lines of a screen.
#include "live_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "frame_printer.hpp"
#include "message_values.hpp"
#include "names.hpp"
#include "terminal.hpp"

namespace vxbus {

namespace {

// Keeps the newest frame and a count for each listed identifier of each interface and draws them
// as a table. add() stores frames undecoded, and decoding waits until a row is drawn or measured.
// tick() turns counts into rates, and press() changes the filter, sort order, selection, expansion
// and pause that the next render() works from. Selection and expansion hold the key from
// row_key(), not a position, so they stay with their row when the order changes.
constexpr auto kRateWindow = std::chrono::seconds(1);
// Extended identifiers the view keeps rows for, beside every standard one: a flood of random
// extended identifiers is counted, not stored.
constexpr std::size_t kMaxExtendedRows = 4096;
// Below this width the count and age columns give their room to the values.
constexpr int kNarrow = 72;
constexpr std::size_t kNameWidth = 28;

// Standard identifiers first, then extended, then error frames, each by number; per interface.
std::uint64_t row_key(std::size_t interface, const canlib::logs::Frame& frame)
{
    // The identifier fills the low 32 bits, the kind starts at bit 32 and the interface at bit 36,
    // so comparing keys compares interface, then kind, then number. Extended 0x18FEF100 on
    // interface 1 gives 0x1118FEF100. An identifier of more than 32 bits would run into the kind.
    const std::uint64_t kind = frame.type == canlib::logs::FrameType::error ? 2U : (frame.extended ? 1U : 0U);
    return (static_cast<std::uint64_t>(interface) << 36U) | (kind << 32U) | frame.id;
}

bool is_standard(std::uint64_t key)
{
    // The mask drops the interface. Any kind but 0 leaves a value of at least 0x100000000, so an
    // extended 0x123 is not taken for the standard 0x123. Error frames are not standard here
    // either, and their rows count towards kMaxExtendedRows in add().
    return (key & ((std::uint64_t{1} << 36U) - 1)) <= 0x7FFU;
}

// Cut to `width` columns; a cut line ends in ">" (the text is ASCII: one column a byte).
std::string fit(std::string text, std::size_t width)
{
    // "abcdef" in 4 columns becomes "abc>": the mark takes the last column, so the result is
    // exactly `width` long.
    if (text.size() > width) {
        text.resize(width == 0 ? 0 : width - 1);
        text += ">";
    }
    return text;
}

// The value with its signal's decimals, as decode and the page write it, and its name from the
// signal's value table beside it: "3 (driving)".
std::string named_value_text(const canlib::logs::Catalogue& catalogue, const canlib::logs::DecodedFrame& decoded,
                             std::size_t i)
{
    char value[32];
    const canlib::logs::SignalValue& signal = decoded.signals[i];
    // format_value() fills the buffer and returns the length. Both happen before the string is
    // built, since arguments are evaluated first, and the length makes a terminating zero
    // unnecessary.
    std::string text(value, canlib::logs::format_value(signal.value, signal.decimals, value));
    if (const char* name = catalogue.value_name(*decoded.message, decoded.signals[i])) {
        text += fmt::format(" ({})", name);
    }
    return text;
}

const char* sort_name(SortOrder order)
{
    switch (order) {
    case SortOrder::identifier: return "id";
    case SortOrder::name: return "name";
    case SortOrder::rate: return "rate";
    case SortOrder::count: return "count";
    case SortOrder::age: return "age";
    }
    return "id";
}

// The cycle of the s key. A new SortOrder needs a place here to be reachable, and a case in
// sort_name() and visible_rows().
SortOrder next_sort(SortOrder order)
{
    switch (order) {
    case SortOrder::identifier: return SortOrder::name;
    case SortOrder::name: return SortOrder::rate;
    case SortOrder::rate: return SortOrder::count;
    case SortOrder::count: return SortOrder::age;
    case SortOrder::age: return SortOrder::identifier;
    }
    return SortOrder::identifier;
}

}  // namespace

LiveView::LiveView(const DatabasesByInterface& databases, const std::vector<std::string>& interfaces)
{
    for (const std::string& name : interfaces) {
        // Both vectors grow together, so one index serves for both; it is the `interface` that
        // add() takes and a Row keeps. Only the address of the catalogue is kept, so `databases`
        // must outlive the view.
        catalogues_.push_back(&databases.of(name));
        interfaces_.push_back(InterfaceStatus{name, "unknown", 0, ""});
    }
}

void LiveView::add(std::size_t interface, const canlib::logs::Frame& frame, ViewClock::time_point now)
{
    // Counted before the limit is checked, so the total and its rate in the header include frames
    // that get no row.
    ++frames_;
    const std::uint64_t key = row_key(interface, frame);
    const bool standard = is_standard(key);  // every standard identifier always has its row
    // The limit stops new rows only: an extended identifier that already has one is still updated
    // when the table is full. The count is compared first, which spares the extra lookup until
    // then.
    if (!standard && extended_rows_ >= kMaxExtendedRows && rows_.find(key) == rows_.end()) {
        ++unlisted_;
        return;
    }
    // try_emplace leaves an existing row as it is, so its count and rate carry on; only a new one
    // adds to extended_rows_.
    auto [place, added] = rows_.try_emplace(key);
    if (added && !standard) {
        ++extended_rows_;
    }
    Row& row = place->second;
    row.interface = interface;
    row.last = frame;
    ++row.count;
    row.last_seen = now;
}

void LiveView::tick(ViewClock::time_point now)
{
    // Calls within the same second change nothing, so tick() can be called as often as the caller
    // likes.
    const auto elapsed = now - window_start_;
    if (elapsed < kRateWindow) {
        return;
    }
    // Divides by the time that really passed, not by the nominal second: a count that went from
    // 100 to 150 in 1.25 s gives 40 frames a second. A row that got no frame in the window drops
    // to 0.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    for (auto& [key, row] : rows_) {
        row.rate = static_cast<double>(row.count - row.count_at_window) / seconds;
        row.count_at_window = row.count;
    }
    total_rate_ = static_cast<double>(frames_ - frames_at_window_) / seconds;
    frames_at_window_ = frames_;
    window_start_ = now;
}

bool LiveView::matches_filter(const Row& row) const
{
    if (filter_.empty()) {
        return true;
    }
    // An error frame's id is not a message identifier, so it is not looked up; the number could
    // otherwise hit an unrelated message.
    const auto* message = row.last.type == canlib::logs::FrameType::error
                              ? nullptr
                              : catalogue_of(row).find(row.last.id, row.last.extended);
    // Only a row without a message is matched by its identifier text. A row with a message is
    // found by its name or its signals' names.
    if (message == nullptr) {
        return contains_ignoring_case(id_text(row.last.id, row.last.extended), filter_);
    }
    if (contains_ignoring_case(message->name, filter_)) {
        return true;
    }
    for (std::size_t i = 0; i < message->signal_count; ++i) {
        if (contains_ignoring_case(message->signals[i].name, filter_)) {
            return true;
        }
    }
    return false;
}

std::vector<LiveView::Rows::const_iterator> LiveView::visible_rows() const
{
    // The result holds iterators into these rows, not copies, so it is for use at once and not for
    // keeping across a pause or its end.
    const Rows& rows = shown_rows();
    std::vector<Rows::const_iterator> visible;
    for (auto row = rows.begin(); row != rows.end(); ++row) {
        if (matches_filter(row->second)) {
            visible.push_back(row);
        }
    }
    const auto name_of = [&](const Row& row) -> std::string_view {
        const auto* message = row.last.type == canlib::logs::FrameType::error
                                  ? nullptr
                                  : catalogue_of(row).find(row.last.id, row.last.extended);
        // "~" sorts after the letters, digits and underscore of ASCII.
        return message != nullptr ? message->name : "~";  // rows of no message last
    };
    // Stable, so rows that compare equal, such as all those with rate 0, keep the order they have
    // in the container and do not change places between two screens.
    std::stable_sort(visible.begin(), visible.end(), [&](Rows::const_iterator a, Rows::const_iterator b) {
        switch (sort_) {
        case SortOrder::identifier: return a->first < b->first;
        case SortOrder::name: return name_of(a->second) < name_of(b->second);
        case SortOrder::rate: return a->second.rate > b->second.rate;
        case SortOrder::count: return a->second.count > b->second.count;
        case SortOrder::age: return a->second.last_seen > b->second.last_seen;  // most recent first
        }
        return false;
    });
    return visible;
}

void LiveView::move_selection(long by)
{
    const auto visible = visible_rows();
    if (visible.empty()) {
        has_selection_ = false;
        return;
    }
    // Without a selection, or with the selected row filtered out, the move starts from the first
    // row; a move by 0 then simply selects it.
    long index = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        if (has_selection_ && visible[i]->first == selected_key_) {
            index = static_cast<long>(i);
        }
    }
    // A move beyond either end stops there: from index 3 of 5 rows, a page of 20 down gives 23,
    // clamped to 4.
    index = std::clamp(index + by, 0L, static_cast<long>(visible.size()) - 1);
    selected_key_ = visible[static_cast<std::size_t>(index)]->first;
    has_selection_ = true;
}

// Returns false only when the user quits. While a filter is being typed every key goes to the
// filter, so q is then a letter and does not quit.
bool LiveView::press(int key, ViewClock::time_point now)
{
    if (editing_filter_) {
        if (key == kKeyEnter) {
            editing_filter_ = false;
        } else if (key == kKeyEscape) {
            // Escape drops the filter along with the editing; Enter above ends the editing and
            // keeps what was typed.
            editing_filter_ = false;
            filter_.clear();
        } else if (key == kKeyBackspace) {
            if (!filter_.empty()) {
                filter_.pop_back();
            }
        } else if (key >= 0x20 && key < 0x7F && filter_.size() < 64) {
            filter_.push_back(static_cast<char>(key));
        }
        // The list may have changed with the filter, so scrolling starts again from its first row.
        top_ = 0;
        return true;
    }
    // page_rows_ is what the last render() had room for, so a page follows the size of the
    // terminal.
    const long page = static_cast<long>(std::max<std::size_t>(1, page_rows_));
    switch (key) {
    case 'q':
    case 'Q': return false;
    case kKeyUp:
    case 'k': move_selection(-1); break;
    case kKeyDown:
    case 'j': move_selection(1); break;
    case kKeyPageUp: move_selection(-page); break;
    case kKeyPageDown:
    case ' ': move_selection(page); break;
    case kKeyHome:
    // One more than the number of rows reaches the end from anywhere, and move_selection() clamps
    // it. rows_ also serves while paused: rows are not removed from it, so it is at least as long
    // as the frozen copy.
    case 'g': move_selection(-static_cast<long>(rows_.size()) - 1); break;
    case kKeyEnd:
    case 'G': move_selection(static_cast<long>(rows_.size()) + 1); break;
    case kKeyEnter:
    case 'e':
        if (!has_selection_) {
            move_selection(0);
        }
        // erase() returns how many keys it removed: 1 means the row was expanded and is now
        // closed, 0 means it was closed and gets inserted.
        if (has_selection_ && !expanded_.erase(selected_key_)) {
            expanded_.insert(selected_key_);
        }
        break;
    case 'c': expanded_.clear(); break;
    case '/':
        editing_filter_ = true;
        filter_.clear();
        break;
    case kKeyEscape: filter_.clear(); break;
    case 's': sort_ = next_sort(sort_); break;
    case 'p':
        paused_ = !paused_;
        if (paused_) {
            // A copy, because add() and tick() go on changing rows_ during the pause. frozen_at_
            // stops the ages at the same moment; without it they would keep growing and rows would
            // turn overdue.
            frozen_ = rows_;
            frozen_at_ = now;
        } else {
            frozen_.clear();
        }
        break;
    default: break;
    }
    return true;
}

std::string LiveView::header(ViewClock::time_point) const
{
    std::string text = "vxbus monitor";
    for (const InterfaceStatus& status : interfaces_) {
        text += fmt::format(" {}: bus {}", status.name, status.bus_state);
        if (status.dropped > 0) {
            text += fmt::format(", dropped {}", status.dropped);
        }
        if (!status.note.empty()) {
            text += ", " + status.note;
        }
        text += interfaces_.size() > 1 ? ";" : "";
    }
    // The totals come from add() and tick(), which take no notice of the pause, so these two
    // numbers keep moving while the rows stand still.
    text += fmt::format("   frames {}   {:.0f}/s   sort {}", frames_, total_rate_, sort_name(sort_));
    if (!filter_.empty() || editing_filter_) {
        text += fmt::format("   filter '{}'{}", filter_, editing_filter_ ? "_" : "");
    }
    if (paused_) {
        text += "   PAUSED";
    }
    return text;
}

std::string LiveView::row_line(const Row& row, ViewClock::time_point now, int columns) const
{
    const canlib::logs::Catalogue& catalogue = catalogue_of(row);
    canlib::logs::DecodedFrame decoded;
    canlib::logs::decode(catalogue, row.last, decoded);
    const std::string id = row.last.type == canlib::logs::FrameType::error ? "error" : id_text(row.last.id, row.last.extended);
    std::string values;
    if (decoded.status == canlib::logs::DecodeStatus::decoded) {
        for (std::size_t i = 0; i < decoded.signal_count; ++i) {
            values += fmt::format("{}{}={}", i == 0 ? "" : " ", decoded.signals[i].signal->name,
                                  named_value_text(catalogue, decoded, i));
        }
    } else {
        // A frame without values is shown as its raw text with the reason behind it, such as
        // "unknown identifier".
        char text[canlib::logs::kMaxLogLine];
        values = fmt::format("{} ({})", std::string_view(text, canlib::logs::format_frame(row.last, text)),
                             status_text(decoded.status, row.last));
    }
    std::string line;
    if (interfaces_.size() > 1) {
        line += fmt::format("{:<8} ", interfaces_[row.interface].name);
    }
    const auto shown_at = paused_ ? frozen_at_ : now;
    const double age = std::chrono::duration<double>(shown_at - row.last_seen).count();
    // Overdue: more than two of the message's cycle times since it was last seen.
    if (decoded.message != nullptr) {
        // A cycle time of 0 switches the check off. With 100 ms, an age of 0.25 s is 250 against a
        // limit of 200 and is marked; exactly 0.2 s is not yet.
        const unsigned cycle_ms = catalogue.description(*decoded.message).cycle_time_ms;
        if (cycle_ms != 0 && age * 1000.0 > 2.0 * cycle_ms) {
            values = "OVERDUE " + values;
        }
    }
    line += fmt::format("{:<10} {:<{}} ", id, decoded.message != nullptr ? decoded.message->name : "", kNameWidth);
    if (columns >= kNarrow) {
        line += fmt::format("{:>8} {:>8.1f} {:>6.1f}s  ", row.count, row.rate, age);
    } else {
        line += fmt::format("{:>8.1f}  ", row.rate);
    }
    return line + values;
}

void LiveView::expanded_lines(const Row& row, std::vector<std::string>& lines) const
{
    const canlib::logs::Catalogue& catalogue = catalogue_of(row);
    canlib::logs::DecodedFrame decoded;
    canlib::logs::decode(catalogue, row.last, decoded);
    // Adds nothing for a frame without values, so such a row stays one line high even when its key
    // is in expanded_.
    if (decoded.status != canlib::logs::DecodeStatus::decoded) {
        return;
    }
    std::size_t width = 0;
    for (std::size_t i = 0; i < decoded.signal_count; ++i) {
        width = std::max(width, std::string_view(decoded.signals[i].signal->name).size());
    }
    for (std::size_t i = 0; i < decoded.signal_count; ++i) {
        lines.push_back(fmt::format("    {:<{}}  {}", decoded.signals[i].signal->name, width,
                                    named_value_text(catalogue, decoded, i)));
    }
}

ScreenLines LiveView::render(int rows, int columns, ViewClock::time_point now)
{
    // The lower bounds keep the unsigned arithmetic below from wrapping when a terminal reports a
    // size of 0.
    const auto width = static_cast<std::size_t>(std::max(10, columns));
    const auto height = static_cast<std::size_t>(std::max(4, rows));
    ScreenLines screen;
    auto& lines = screen.lines;
    lines.push_back(fit(header(now), width));
    lines.push_back(fit("up/down select  enter expand  / filter  s sort  p pause  q quit", width));
    std::string titles = interfaces_.size() > 1 ? fmt::format("{:<8} ", "iface") : std::string();
    titles += fmt::format("{:<10} {:<{}} ", "id", "message", kNameWidth);
    titles += columns >= kNarrow ? fmt::format("{:>8} {:>8} {:>7}  ", "count", "rate/s", "age")
                                 : fmt::format("{:>8}  ", "rate/s");
    lines.push_back(fit(titles + "values", width));

    const auto visible = visible_rows();
    // Lines that fit without a line end on the terminal's last row, which would scroll it.
    const std::size_t footer = unlisted_ > 0 ? 1 : 0;
    // With 24 rows and the 3 heading lines this leaves 20, or 19 when the footer is needed. The
    // comparison comes before the subtraction because an unsigned result below zero would wrap to
    // a huge number.
    const std::size_t room = height - 1 > lines.size() + footer ? height - 1 - lines.size() - footer : 1;
    page_rows_ = room;
    if (visible.empty()) {
        lines.push_back(shown_rows().empty() ? "waiting for frames ..." : fit("no row matches the filter", width));
    }
    std::size_t selected = 0;
    bool found = false;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        if (has_selection_ && visible[i]->first == selected_key_) {
            selected = i;
            found = true;
        }
    }
    // The selected row may be gone from the list after a change of filter; the first visible one
    // takes its place, so Enter acts on a row that is listed. `selected` is still 0 at this point
    // and fits that row.
    if (!found && !visible.empty()) {
        has_selection_ = true;
        selected_key_ = visible[0]->first;
    }
    // Scrolled so that the selected row (and as much of its expansion as fits) is on the screen.
    if (selected < top_) {
        top_ = selected;
    }
    // An expanded row takes its own line and one for each signal. The count comes from
    // expanded_lines(), which also supplies the text drawn below, so measuring and drawing agree.
    const auto lines_of = [&](std::size_t index) {
        std::size_t count = 1;
        if (expanded_.count(visible[index]->first) != 0) {
            std::vector<std::string> extra;
            expanded_lines(visible[index]->second, extra);
            count += extra.size();
        }
        return count;
    };
    while (top_ < selected) {
        std::size_t used = 0;
        for (std::size_t i = top_; i <= selected; ++i) {
            used += i == selected ? 1 : lines_of(i);
        }
        if (used <= room) {
            break;
        }
        ++top_;
    }
    top_ = std::min(top_, visible.empty() ? 0 : visible.size() - 1);

    std::size_t used = 0;
    for (std::size_t i = top_; i < visible.size() && used < room; ++i) {
        const bool last_that_fits = used + 1 == room && i + 1 < visible.size();
        if (last_that_fits) {
            lines.push_back(fit(fmt::format("... {} more rows (scroll with the arrows or page keys)", visible.size() - i),
                                width));
            break;
        }
        if (i == selected) {
            screen.selected = static_cast<int>(lines.size());
        }
        lines.push_back(fit(row_line(visible[i]->second, now, columns), width));
        ++used;
        if (expanded_.count(visible[i]->first) != 0) {
            std::vector<std::string> extra;
            expanded_lines(visible[i]->second, extra);
            for (const std::string& line : extra) {
                // An expansion that does not fit is cut off here, which keeps the rows within
                // `room` and leaves the footer its line.
                if (used >= room) {
                    break;
                }
                lines.push_back(fit(line, width));
                ++used;
            }
        }
    }
    if (unlisted_ > 0) {
        lines.push_back(fit(fmt::format("{} frames of extended identifiers beyond the first {} are counted, not listed",
                                        unlisted_, kMaxExtendedRows),
                            width));
    }
    return screen;
}

}  // namespace vxbus
