// PEAK TRC logs (text, versions 1.0 to 2.1): the reader, driven by each version's columns (or the
// file's own $COLUMNS), and the writer of version 2.1.
#include <algorithm>
#include <cstdio>

#include "text_fields.hpp"

namespace canlib::logs::formats {

namespace {

// 1899-12-30, day 0 of the OLE dates in $STARTTIME, is this many days before 1970-01-01.
constexpr std::int64_t kOleEpochDays = 25569;
constexpr std::int64_t kNsPerDay = 86'400'000'000'000LL;

// The columns of each version: N number, O offset (ms), T type, B bus, I identifier, d direction,
// R reserved, l data length, L DLC, D data bytes.
constexpr std::string_view kColumns10 = "NOIlD";
// Each character stands for one white-space separated field, so a character's place in the string
// is the field's index in the line. Case matters: d and D, or l and L, are different columns.
constexpr std::string_view kColumns11 = "NOTIlD";
constexpr std::string_view kColumns12 = "NOBTIlD";
constexpr std::string_view kColumns13 = "NOBTIRlD";
constexpr std::string_view kColumns20 = "NOTIdlD";
// The only one of these layouts with a DLC column (L) in place of a length in bytes (l): a CAN FD
// frame of 64 bytes shows 15 here and 64 in version 2.0.
constexpr std::string_view kColumns21 = "NOTBIdRLD";

// "44548.6028595139" (days since 1899-12-30) to ns since 1970, to the microsecond.
bool parse_start_time(std::string_view text, std::int64_t& ns)
{
    const std::size_t point = text.find('.');
    std::uint64_t days = 0;
    // Without a point, substr(0, npos) is the whole text. The limit of 100000 days keeps the
    // nanoseconds within 64 bits: (100000 - 25569) days are about 6.4e18 ns, under the 9.2e18 an
    // int64_t holds.
    if (!parse_unsigned(text.substr(0, point), 10, days) || days > 100000) {
        return false;
    }
    // The fraction of a day to twelve decimals (86.4 ns); further digits cannot matter here.
    std::uint64_t fraction = 0;
    const std::string_view decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Short fractions are filled up with zeros, so "5" becomes 500000000000 and the unit of
    // `fraction` is the same for every input.
    for (std::size_t i = 0; i < 12; ++i) {
        const char c = i < decimals.size() ? decimals[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Digits past the twelfth do not change the value, but a stray character among them still
    // makes the text invalid.
    for (std::size_t i = 12; i < decimals.size(); ++i) {
        if (decimals[i] < '0' || decimals[i] > '9') {
            return false;
        }
    }
    // One unit of `fraction` is 86.4 ns, hence * 86400 / 1000; multiplying first keeps the
    // precision, and the product stays below 8.64e16. For "44548.6028595139" that is 18979 days
    // plus 52087062000960 ns, which the rounding below turns into 52087.062001 s of the day.
    const std::int64_t exact = (static_cast<std::int64_t>(days) - kOleEpochDays) * kNsPerDay +
                               static_cast<std::int64_t>(fraction * 86400 / 1000);
    // The header's decimals resolve a few microseconds at best.
    ns = (exact >= 0 ? exact + 500 : exact - 500) / 1000 * 1000;
    return true;
}

// Reads line by line and keeps what the header lines set: the columns and the start time apply to
// the message lines after them, not to those before. Each message line is split up to its data
// bytes, checked column by column, and its bytes are then taken from the rest of the same text.
class TrcSource final : public TextSource {
public:
    explicit TrcSource(Opening&& opening) : TextSource(LogFormat::trc, opening)
    {
        // Holds until a valid $STARTTIME is met; start_ns_ is 0 until then, so the times are the
        // bare offsets.
        set_time_base(TimeBase::relative, "relative: the file gives no $STARTTIME");
    }

    // Passes over blank lines, comments and messages that carry no frame until there is a frame, a
    // problem or the end. A problem concerns one line only: its line is already taken, so the next
    // call goes on with the line after it.
    Step next(LogRecord& record, LogProblem& problem) override
    {
        Line line;
        for (LineStep step; (step = next_line(line, problem)) != LineStep::end;) {
            if (step == LineStep::too_long) {
                return Step::problem;
            }
            std::string_view text = line.text;
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
                text.remove_prefix(1);
            }
            // A line ending in CR LF still has its CR here, so an empty one shows up as a lone CR.
            if (text.empty() || text.front() == '\r') {
                continue;
            }
            std::string reason;
            if (text.front() == ';') {
                // A false return does not mean that nothing changed: an unknown version is
                // reported, yet its fallback columns are already in place for the next call.
                if (!header_line(text, reason)) {
                    problem = {line.number, reason};
                    return Step::problem;
                }
                continue;
            }
            // The columns before the data bytes; message_line takes the bytes from the rest.
            split_fields(text, fields_, leading_columns_);
            const Event event = message_line(text, record.line, reason);
            if (event == Event::frame) {
                record.position = line.number;
                return Step::frame;
            }
            if (event == Event::bad) {
                problem = {line.number, reason};
                return Step::problem;
            }
        }
        return Step::end;
    }

private:
    // `other` is a well-formed line without a frame, which next() skips silently; `bad` comes with
    // a reason and is reported.
    enum class Event { frame, other, bad };

    // Comment lines with none of the three keys return true and change nothing.
    bool header_line(std::string_view text, std::string& reason)
    {
        // Gives the text after `key` if the line starts with exactly that key. Trailing CRs and
        // spaces are cut, as "2.1\r" would otherwise match no version and a start time would fail
        // on its last character.
        const auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
            if (text.substr(0, key.size()) != key) {
                return std::nullopt;
            }
            std::string_view value = text.substr(key.size());
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            return value;
        };
        // A version line replaces whatever columns were set, so a $COLUMNS line takes effect only
        // when it comes after $FILEVERSION.
        if (const auto version = value_of(";$FILEVERSION=")) {
            if (*version == "1.0") {
                set_columns(kColumns10);
            } else if (*version == "1.1") {
                set_columns(kColumns11);
            } else if (*version == "1.2") {
                set_columns(kColumns12);
            } else if (*version == "1.3") {
                set_columns(kColumns13);
            } else if (*version == "2.0") {
                set_columns(kColumns20);
            } else if (*version == "2.1") {
                set_columns(kColumns21);
            } else {
                // The lines are read as version 2.1 (or the file's $COLUMNS) from here on.
                set_columns(kColumns21);
                reason = "TRC version '" + std::string(*version) +
                         "' is not one this reader knows (1.0, 1.1, 1.2, 1.3, 2.0, 2.1); reading on as 2.1";
                return false;
            }
            return true;
        }
        if (const auto start = value_of(";$STARTTIME=")) {
            std::int64_t ns = 0;
            if (!parse_start_time(*start, ns)) {
                reason = "$STARTTIME is not a number of days since 1899-12-30";
                return false;
            }
            start_ns_ = ns;
            set_time_base(TimeBase::absolute,
                          "absolute: " + format_civil(ns) + " ($STARTTIME, taken as UTC) plus each message's offset");
            return true;
        }
        if (const auto columns = value_of(";$COLUMNS=")) {
            // Dropping the commas gives the same form as the built-in layouts: "N,O,T,B,I,d,R,L,D"
            // becomes "NOTBIdRLD", which is kColumns21.
            std::string named;
            for (const char c : *columns) {
                if (c != ',' && c != ' ') {
                    named.push_back(c);
                }
            }
            // On failure the columns set before stay in force for the lines that follow.
            if (named.find('I') == std::string::npos || named.find('O') == std::string::npos) {
                reason = "$COLUMNS names no identifier (I) or time offset (O) column";
                return false;
            }
            set_columns(named);
        }
        return true;
    }

    // Expects fields_ to hold the split of this same `text`. It walks columns_ and fields_ side by
    // side up to D, then checks identifier and length together, and last reads the data bytes.
    // `reason` is set only when the result is `bad`.
    Event message_line(std::string_view text, LogLine& out, std::string& reason)
    {
        reset_line(out);
        // Defaults for layouts without such a column: version 1.0 has neither direction nor bus,
        // so its frames count as received on channel 1.
        out.direction = 'R';
        out.interface = channel_name_.of(1);
        Frame& frame = out.frame;
        bool fd = false;
        bool have_length = false;
        std::uint64_t length = 0;
        std::size_t field = 0;
        std::string_view id_text;
        for (std::size_t c = 0; c < columns_.size(); ++c, ++field) {
            const char column = columns_[c];
            const std::string_view value = fields_[field];
            // Leaves before the check for a missing field, because a remote frame or one of length
            // 0 has nothing in its data column.
            if (column == 'D') {
                break;
            }
            if (field >= fields_.count) {
                reason = "the line ends before its column '" + std::string(1, column) + "'";
                return Event::bad;
            }
            switch (column) {
            case 'O': {
                std::int64_t offset = 0;
                if (!parse_decimal_ns(value, 3, offset)) {
                    reason = "the time offset '" + std::string(value) + "' is not a number of milliseconds";
                    return Event::bad;
                }
                out.has_time = true;
                out.time = time_of_ns(add_ns(start_ns_, offset), 6);
                break;
            }
            case 'T':
                if (value == "Rx" || value == "Tx") {
                    out.direction = value[0];  // versions 1.x: the type column holds the direction
                } else if (value == "DT") {
                } else if (value == "RR") {
                    frame.type = FrameType::remote;
                } else if (value == "FD" || value == "FB" || value == "FE" || value == "BI") {
                    fd = true;
                    frame.type = FrameType::fd;
                    // Bit 0 is set for FB and BI, bit 1 for FE and BI: FD gives 0, FB 1, FE 2 and
                    // BI 3. TrcWriter indexes its type names with the same numbers.
                    frame.fd_flags = static_cast<std::uint8_t>((value == "FB" || value == "BI" ? 1 : 0) |
                                                               (value == "FE" || value == "BI" ? 2 : 0));
                } else if (value == "ER" || value == "Error") {
                    // Error frames: PEAK writes the error's kind in place of an identifier.
                    frame = Frame{};
                    frame.type = FrameType::error;
                    return Event::frame;
                } else if (value == "ST" || value == "EC" || value == "EV" || value == "Warng") {
                    return Event::other;  // bus status, error counters, events, warnings
                } else {
                    reason = "a TRC message type this reader does not know: '" + std::string(value) + "'";
                    return Event::bad;
                }
                break;
            case 'B': {
                std::uint64_t bus = 0;
                if (!parse_unsigned(value, 10, bus) || bus == 0) {
                    reason = "the bus '" + std::string(value) + "' is not a number from 1";
                    return Event::bad;
                }
                out.interface = channel_name_.of(bus);
                break;
            }
            // Kept as text because the number of digits, not just the value, decides between
            // standard and extended.
            case 'I': id_text = value; break;
            case 'd':
                if (value != "Rx" && value != "Tx") {
                    reason = "expected Rx or Tx, found '" + std::string(value) + "'";
                    return Event::bad;
                }
                out.direction = value[0];
                break;
            case 'l':
            case 'L':
                // L is a four-bit code, so at most 15; l is a count of bytes, limited by the
                // payload a frame can hold.
                if (!parse_unsigned(value, 10, length) || length > (column == 'L' ? 15U : kMaxPayload)) {
                    reason = std::string(column == 'L' ? "the DLC" : "the data length") + " '" + std::string(value) +
                             "' is out of range";
                    return Event::bad;
                }
                if (column == 'L') {
                    // Classic CAN allows the codes 9 to 15, all meaning 8 bytes. The code itself
                    // is kept in dlc_code, since the length alone could not give it back.
                    if (!fd && length > 8) {
                        frame.dlc_code = static_cast<std::uint8_t>(length);
                    }
                    // From here on `length` is in bytes for both columns. The result depends on
                    // `fd`, which the T column sets; T stands before L in version 2.1.
                    length = length_of_dlc(static_cast<unsigned>(length), fd);
                }
                have_length = true;
                break;
            default: break;  // N, R and columns this reader does not use
            }
        }
        std::uint64_t id = 0;
        if (!parse_unsigned(id_text, 16, id) || id > 0x1FFFFFFFU) {
            reason = "the identifier '" + std::string(id_text) + "' is not hexadecimal";
            return Event::bad;
        }
        if (id == 0xFFFFFFFFU) {
            return Event::other;  // version 1.0's bus information lines
        }
        // "0123" is a standard identifier and "00000123" an extended one, though both have the
        // value 123 hexadecimal.
        frame.extended = id_text.size() > 4;
        if (!frame.extended && id > 0x7FF) {
            reason = "the identifier '" + std::string(id_text) + "' has 4 digits but is over 7FF";
            return Event::bad;
        }
        frame.id = static_cast<std::uint32_t>(id);
        // Possible only with a $COLUMNS line that names neither l nor L; every built-in layout has
        // one of them.
        if (!have_length) {
            reason = "the line has no data length";
            return Event::bad;
        }
        if (!fd && length > 8) {
            reason = "a classic frame with more than 8 bytes";
            return Event::bad;
        }
        if (!is_fd_length(static_cast<unsigned>(length))) {
            reason = "a CAN FD frame of " + std::to_string(length) + " bytes, not a length CAN FD frames have";
            return Event::bad;
        }
        frame.length = static_cast<std::uint8_t>(length);
        // Starts right behind the last field split_fields took, so it works only while fields_
        // still points into `text`.
        FieldCursor rest(text, fields_);
        std::string_view first;
        // This field may be the first data byte or the word RTR, so it is taken as text and handed
        // to the loop below as byte 0.
        const bool has_first = rest.next(first);
        if (has_first && first == "RTR") {
            if (fd) {
                reason = "a CAN FD frame marked RTR: CAN FD has no remote frames";
                return Event::bad;
            }
            frame.type = FrameType::remote;  // versions 1.x
        }
        // The length stays as the number of bytes asked for; anything further on the line is not
        // looked at.
        if (frame.type == FrameType::remote) {
            return Event::frame;
        }
        // A missing byte is reported before a bad one, whichever comes first in the line.
        std::size_t present = 0;
        std::string_view bad;
        bool has_bad = false;
        // A bad byte does not stop the loop, so that `present` goes on counting: length 3 with "11
        // ZZ" ends with present = 2 and is reported as too short, not for "ZZ". Fields beyond the
        // length are ignored.
        for (std::size_t i = 0; i < frame.length; ++i, ++present) {
            std::string_view value = first;
            if (i == 0) {
                if (!has_first) {
                    break;
                }
            } else if (rest.next_hex_pair(frame.data[i])) {
                continue;
            } else if (!rest.next(value)) {
                break;
            }
            if (!parse_byte(value, 16, frame.data[i]) && !has_bad) {
                has_bad = true;
                bad = value;
            }
        }
        if (present < frame.length) {
            reason = "the line has fewer data bytes than its length says (" + std::to_string(frame.length) + ")";
            return Event::bad;
        }
        if (has_bad) {
            reason = "'" + std::string(bad) + "' is not a data byte";
            return Event::bad;
        }
        return Event::frame;
    }

    // The split of the current line only; its views point into that line's text and are replaced
    // with the next message line.
    Fields fields_;
    // The one place that changes columns_, so that leading_columns_ stays in step: "NOTBIdRLD"
    // gives 8. Without a D, find returns npos and the whole size is used.
    void set_columns(std::string_view columns)
    {
        columns_ = std::string(columns);
        leading_columns_ = std::min(std::min(columns_.find('D'), columns_.size()), Fields::kMaxFields);
    }

    std::string columns_ = std::string(kColumns10);  // no version line: 1.0
    std::size_t leading_columns_ = kColumns10.find('D');  // the columns before the data bytes
    std::int64_t start_ns_ = 0;
    ChannelName channel_name_;
};

// Writes the header only when the first frame arrives, because $STARTTIME is taken from that
// frame's time; lines gather in buffer_ and go out in larger pieces.
class TrcWriter final : public WriterBase {
public:
    using WriterBase::WriterBase;

    // Returns false for an error frame before anything is written, so it neither starts the header
    // nor uses up a message number.
    bool write(const TimeStamp& time, std::string_view interface, char direction, const Frame& frame) override
    {
        if (frame.type == FrameType::error) {
            return false;  // PEAK's error lines carry the controller's error codes, which a frame has not
        }
        const std::int64_t at = ns_of(time);
        // Must come before the offset is computed, as start() sets start_ns_.
        if (!started_) {
            start(at);
        }
        const char* type = "DT";
        if (frame.type == FrameType::remote) {
            type = "RR";
        } else if (frame.type == FrameType::fd) {
            // Indexed by the two low flag bits, the reverse of what TrcSource does with these
            // names.
            static constexpr const char* kFdTypes[] = {"FD", "FB", "FE", "BI"};
            type = kFdTypes[frame.fd_flags & 3U];
        }
        char offset[48];
        // Milliseconds with three decimals: 1234567 ns gives "1.234". A frame earlier than
        // start_ns_ gets a negative offset.
        format_fixed(at - start_ns_, 3, 3, offset, sizeof offset);
        char line[400];
        // The order must match the $COLUMNS line that start() writes; the "-" fills the reserved
        // column. The last number is the DLC, not the byte count.
        int n = std::snprintf(line, sizeof line, "%7llu %13s %s %2u %8s %s -  %-4u", static_cast<unsigned long long>(++number_),
                              offset, type, channel_of_interface(interface),
                              identifier(frame).c_str(),
                              direction == 'T' ? "Tx" : "Rx", static_cast<unsigned>(dlc_of_frame(frame)));
        std::size_t used = n < 0 ? 0 : static_cast<std::size_t>(n);
        // Remote frames have a DLC but no data bytes, which is also how TrcSource reads them.
        if (frame.type != FrameType::remote) {
            for (std::size_t i = 0; i < frame.length && i < kMaxPayload; ++i) {
                n = std::snprintf(line + used, sizeof line - used, " %02X", frame.data[i]);
                used += n < 0 ? 0 : static_cast<std::size_t>(n);
            }
        }
        put(std::string_view(line, used));
        put("\r\n");
        // Flushes once 64 KiB have gathered, so that a long log neither grows in memory nor costs
        // an output call per line.
        if (buffer_.size() >= 1 << 16) {
            flush();
        }
        return true;
    }

    // A log without frames still gets its header. With an absolute base its start is then 0,
    // written as 25569.000000000000.
    void finish() override
    {
        if (!started_) {
            start(0);
        }
        flush();
    }

private:
    // Four hexadecimal digits for standard identifiers, eight for extended ones, as PEAK writes them.
    static std::string identifier(const Frame& frame)
    {
        char text[16];
        if (frame.extended) {
            std::snprintf(text, sizeof text, "%08X", frame.id);
        } else {
            std::snprintf(text, sizeof text, "%04X", frame.id);
        }
        return text;
    }

    // To be called once, before the first message line; it fixes the zero point of all offsets.
    // With a relative base that is 0 and no $STARTTIME is written.
    void start(std::int64_t first_ns)
    {
        started_ = true;
        const bool absolute = base_ == TimeBase::absolute;
        // A whole second, which twelve decimals of a day give back exactly to the microsecond.
        start_ns_ = absolute ? first_ns - ((first_ns % 1'000'000'000 + 1'000'000'000) % 1'000'000'000) : 0;
        put(";$FILEVERSION=2.1\r\n");
        if (absolute) {
            const std::int64_t seconds = start_ns_ / 1'000'000'000;
            std::int64_t days = seconds / 86400;
            std::int64_t of_day = seconds % 86400;
            // C++ division rounds toward zero, so -1 s gives day 0 and -1; this turns it into day
            // -1 and second 86399, as the fraction must be positive.
            if (of_day < 0) {
                of_day += 86400;
                --days;
            }
            // Adding half the divisor rounds to the nearest, and the product stays within 64 bits
            // (below 8.64e16). Second 1 gives 000011574074, which parse_start_time reads as
            // 999999993 ns and rounds back to exactly 1 s.
            const auto fraction = (static_cast<std::uint64_t>(of_day) * 1'000'000'000'000ULL + 43200) / 86400;
            char text[64];
            std::snprintf(text, sizeof text, ";$STARTTIME=%lld.%012llu\r\n", static_cast<long long>(days + kOleEpochDays),
                          static_cast<unsigned long long>(fraction));
            put(text);
        }
        put(";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n;\r\n");
        if (absolute) {
            put(";   Start time: " + format_civil(start_ns_) + "\r\n");
        }
        put(";   Generated by vxbus\r\n"
            ";-------------------------------------------------------------------------------\r\n"
            ";   Message   Time    Type    ID     Rx/Tx\r\n"
            ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
            ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
            ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
            ";   |         |       |  |    |      |  |  |    |\r\n"
            ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n");
    }

    bool started_ = false;
    std::int64_t start_ns_ = 0;
    // Raised before it is printed, so the first message has number 1.
    std::uint64_t number_ = 0;
};

}  // namespace

// The header is not read here: the time base is still relative until next() reaches a $STARTTIME
// line.
std::unique_ptr<FrameSource> open_trc(Opening&& opening)
{
    return std::make_unique<TrcSource>(std::move(opening));
}

// The caller must end with finish(), which writes out what is still buffered and, for a log
// without frames, the header.
std::unique_ptr<LogWriter> make_trc_writer(int descriptor, const std::string& name, TimeBase base)
{
    return std::make_unique<TrcWriter>(descriptor, name, base);
}

}  // namespace canlib::logs::formats
