// Vector ASC logs (text): the reader of CAN and CAN FD events with the header's date and number
// base, and the writer.
#include <cstdio>

#include "text_fields.hpp"

namespace canlib::logs::formats {

namespace {

// "Tue Dec 22 12:02:58.123 pm 2026", "Di Dez 22 12:02:58.123 2026", "Dec 22 12:02:58 2026": ns since 1970.
bool parse_asc_date(const Fields& fields, std::size_t first, std::int64_t& ns)
{
    std::size_t at = first;
    // The month is looked for in the first field and then in the one after it, so the weekday may
    // be in any language or missing; its text is never checked.
    unsigned month = month_named(fields[at]);
    if (month == 0) {
        month = month_named(fields[++at]);  // after the weekday
    }
    std::uint64_t day = 0;
    if (month == 0 || !parse_unsigned(fields[at + 1], 10, day) || day < 1 || day > 31) {
        return false;
    }
    const std::string_view clock = fields[at + 2];
    std::uint64_t hour = 0, minute = 0;
    std::int64_t second_ns = 0;
    const std::size_t colon1 = clock.find(':');
    const std::size_t colon2 = clock.find(':', colon1 == std::string_view::npos ? 0 : colon1 + 1);
    // Seconds up to just under 61 are accepted, which lets a leap second through; "12:59:60.5"
    // then simply carries into the next minute in the sum below.
    if (colon1 == std::string_view::npos || colon2 == std::string_view::npos ||
        !parse_unsigned(clock.substr(0, colon1), 10, hour) ||
        !parse_unsigned(clock.substr(colon1 + 1, colon2 - colon1 - 1), 10, minute) ||
        !parse_decimal_ns(clock.substr(colon2 + 1), 0, second_ns) || hour > 23 || minute > 59 || second_ns < 0 ||
        second_ns >= 61'000'000'000) {
        return false;
    }
    std::size_t year_at = at + 3;
    // The am/pm mark is optional and moves the year one field on. With it the hour must be 1 to
    // 12: 12 am becomes 0, 12 pm stays 12 and 1 pm becomes 13. Without it the hour is taken as a
    // 24-hour one.
    if (equal_lower(fields[year_at], "am") || equal_lower(fields[year_at], "pm")) {
        if (hour < 1 || hour > 12) {
            return false;
        }
        hour = hour % 12 + (equal_lower(fields[year_at], "pm") ? 12 : 0);
        ++year_at;
    }
    std::uint64_t year = 0;
    if (!parse_unsigned(fields[year_at], 10, year) || year < 1900 || year > kMaxYear) {
        return false;
    }
    const std::int64_t days = days_from_civil(static_cast<std::int64_t>(year), month, static_cast<unsigned>(day));
    // Days, hours and minutes are folded into whole minutes before the step to nanoseconds;
    // second_ns already holds the seconds with their fraction. Dates before 1970 give a negative
    // result.
    ns = ((days * 24 + static_cast<std::int64_t>(hour)) * 60 + static_cast<std::int64_t>(minute)) * 60'000'000'000LL +
         second_ns;
    return true;
}

// The counterpart of parse_asc_date, with English names and a 12-hour clock: hour 0 is written as
// 12 am and hour 13 as 01 pm. It keeps whole milliseconds only, so a caller that needs an exact
// start must cut the time first, as AscWriter::start does.
std::string asc_date(std::int64_t ns)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime civil = civil_from_ns(ns);
    const unsigned hour12 = civil.hour % 12 == 0 ? 12 : civil.hour % 12;
    char text[80];
    std::snprintf(text, sizeof text, "%s %s %02u %02u:%02u:%02u.%03u %s %lld", kDays[civil.weekday % 7],
                  kMonths[(civil.month - 1) % 12], civil.day, hour12, civil.minute, civil.second, civil.millisecond,
                  civil.hour < 12 ? "am" : "pm", static_cast<long long>(civil.year));
    return text;
}

// Tells event lines from header lines. The first character must be a digit, so a field that starts
// with a sign or a point goes to header_line and is reported there.
bool is_number(std::string_view text) noexcept
{
    std::int64_t ignored = 0;
    return !text.empty() && text.front() >= '0' && text.front() <= '9' && parse_decimal_ns(text, 0, ignored);
}

// Reads the log line by line. Header lines leave the number base, the time stamp mode and the
// start date in members, and the event lines after them are read with these, so lines have to be
// handled in file order.
class AscSource final : public TextSource {
public:
    explicit AscSource(Opening&& opening) : TextSource(LogFormat::asc, opening)
    {
        set_time_base(TimeBase::relative, "relative: the file gives no start date");
    }

    // Goes on reading until there is a frame, a problem or the end; header lines, comments and
    // events without a frame are consumed on the way. The state stays in members, so a call after
    // a problem carries on with what follows.
    Step next(LogRecord& record, LogProblem& problem) override
    {
        Line line;
        for (LineStep step; (step = next_line(line, problem)) != LineStep::end;) {
            if (step == LineStep::too_long) {
                return Step::problem;
            }
            // header_line and event_line take their input from this member, not from a parameter,
            // so the split has to come before both.
            split_fields(line.text, fields_);
            if (fields_.count == 0 || fields_[0].substr(0, 2) == "//") {
                continue;
            }
            std::string reason;
            if (!is_number(fields_[0])) {
                if (header_line(reason)) {
                    continue;
                }
                problem = {line.number, reason};
                return Step::problem;
            }
            switch (event_line(record, reason)) {
            case Event::frame:
                record.position = line.number;
                return Step::frame;
            case Event::other:
                continue;
            case Event::bad:
                problem = {line.number, reason};
                return Step::problem;
            }
        }
        return Step::end;
    }

private:
    // Result of one event line: frame means the record is filled, other means a known line without
    // a frame, which next skips, and bad means that reason is set.
    enum class Event { frame, other, bad };

    // The header lines and the trigger block marks; false with the reason for any other line.
    bool header_line(std::string& reason)
    {
        const std::string_view word = fields_[0];
        if (equal_lower(word, "date")) {
            std::int64_t ns = 0;
            if (!parse_asc_date(fields_, 1, ns)) {
                reason = "a date line ASC readers do not know (expected \"date Tue Dec 22 12:02:58.123 pm 2026\")";
                return false;
            }
            // The date of a trigger block takes precedence: once one was read, later date lines
            // are still checked but no longer move the start.
            if (!have_block_date_) {
                use_start(ns, "the header's date");
            }
            return true;
        }
        if (equal_lower(word, "base")) {
            if (equal_lower(fields_[1], "dec")) {
                base_ = 10;
            } else if (equal_lower(fields_[1], "hex")) {
                base_ = 16;
            } else {
                reason = "the number base is neither hex nor dec";
                return false;
            }
            // Searches the rest of the base line for "timestamps" and the word after it. Any word
            // but "relative" means absolute; if "timestamps" is missing, the mode stays as it was.
            for (std::size_t i = 2; i + 1 < fields_.count; ++i) {
                if (equal_lower(fields_[i], "timestamps")) {
                    relative_steps_ = equal_lower(fields_[i + 1], "relative");
                }
            }
            return true;
        }
        if (equal_lower(word, "begin") && equal_lower(fields_[1], "triggerblock")) {
            std::int64_t ns = 0;
            // The block's date is optional. If it is missing or unreadable, the start known so far
            // stays in use and the line is still accepted.
            if (fields_.count > 2 && parse_asc_date(fields_, 2, ns)) {
                have_block_date_ = true;
                use_start(ns, "the trigger block's date");
            }
            // Relative steps count afresh from the start of each block.
            previous_ns_ = 0;
            return true;
        }
        if ((equal_lower(word, "end") && equal_lower(fields_[1], "triggerblock")) ||
            (equal_lower(word, "internal") && equal_lower(fields_[1], "events")) ||
            (equal_lower(word, "no") && equal_lower(fields_[1], "internal"))) {
            return true;
        }
        reason = "not an ASC line (neither a header line nor an event with a time stamp)";
        return false;
    }

    // Sets the zero point for the events that follow; frames already handed out keep their times.
    // The description is rebuilt too, so that it names the date in use and its origin.
    void use_start(std::int64_t ns, const char* where)
    {
        start_ns_ = ns;
        set_time_base(TimeBase::absolute,
                      "absolute: " + format_civil(ns) + " (" + where + ", taken as UTC) plus each event's offset");
    }

    Event event_line(LogRecord& record, std::string& reason)
    {
        std::int64_t offset = 0;
        // The result needs no check: next calls event_line only after is_number has parsed this
        // same field.
        parse_decimal_ns(fields_[0], 0, offset);
        if (relative_steps_) {
            offset = add_ns(previous_ns_, offset);
        }
        // Updated before the kind of event is looked at, so that events without a frame count too.
        // With relative steps of 0.1, 0.2 and 0.3 the offsets are 0.1, 0.3 and 0.6, even if the
        // second line is only a status event.
        previous_ns_ = offset;
        LogLine& out = record.line;
        reset_line(out);
        out.has_time = true;
        out.time = time_of_ns(add_ns(start_ns_, offset), 6);
        const std::string_view kind = fields_[1];
        std::uint64_t channel = 0;
        // CANFD events carry the keyword where classic events have the channel number, so they
        // must be sorted out before the channel is parsed.
        if (equal_lower(kind, "canfd")) {
            return fd_event(out, reason);
        }
        if (!parse_unsigned(kind, 10, channel)) {
            // Events that are not frames: the measurement's start, environment and system variables,
            // the logging of triggers.
            static constexpr std::string_view kOtherKinds[] = {"start", "stop", "sv:", "ev:", "env:", "log",
                                                               "trigger", "tfs:", "statistic:"};
            for (const std::string_view other : kOtherKinds) {
                if (equal_lower(kind, other)) {
                    return Event::other;
                }
            }
            if (equal_lower(kind, "can") && fields_.count > 3) {
                return Event::other;  // "CAN 1 Status:chip status error active"
            }
            reason = "an ASC event of a kind this reader does not know: '" + std::string(kind) + "'";
            return Event::bad;
        }
        // LogLine holds only a view of the interface name, so the text is kept in a member that
        // outlives this call.
        out.interface = channel_name_.of(channel);
        const std::string_view third = fields_[2];
        if (equal_lower(third, "errorframe")) {
            out.frame.type = FrameType::error;
            return Event::frame;
        }
        // These lines have a channel but no frame. They must be caught before the identifier and
        // direction checks, which would report them as bad; TxRq, for example, is neither Rx nor
        // Tx.
        if (equal_lower(third, "statistic:") || equal_lower(third, "status:") || equal_lower(third, "chip") ||
            (fields_.count > 3 && equal_lower(fields_[3], "txrq"))) {
            return Event::other;
        }
        if (!identifier(third, out.frame, reason)) {
            return Event::bad;
        }
        const std::string_view direction = fields_[3];
        if (direction != "Rx" && direction != "Tx") {
            reason = "expected Rx or Tx after the identifier, found '" + std::string(direction) + "'";
            return Event::bad;
        }
        out.direction = direction[0];
        const std::string_view type = fields_[4];
        std::uint64_t dlc = 0;
        if (equal_lower(type, "r")) {
            out.frame.type = FrameType::remote;
            // A remote frame's DLC is optional: if it is missing or unreadable, the length stays 0
            // and the frame still counts. Values from 9 to 15 are cut to 8.
            if (fields_.count > 5 && parse_unsigned(fields_[5], base_, dlc) && dlc <= 15) {
                out.frame.length = static_cast<std::uint8_t>(dlc > 8 ? 8 : dlc);
            }
            return Event::frame;
        }
        if (!equal_lower(type, "d")) {
            reason = "expected d (data) or r (remote) after the direction, found '" + std::string(type) + "'";
            return Event::bad;
        }
        // The DLC of a classic event follows the file's number base: 12 is written "c" in a hex
        // log and "12" in a dec log.
        if (!parse_unsigned(fields_[5], base_, dlc) || dlc > 15) {
            reason = "the DLC is not a number from 0 to 15";
            return Event::bad;
        }
        out.frame.length = length_of_dlc(static_cast<unsigned>(dlc), false);
        // The length alone cannot tell a DLC of 9 to 15 from 8, so the raw code is kept beside it;
        // a DLC of 12 gives dlc_code 12.
        if (dlc > 8) {
            out.frame.dlc_code = static_cast<std::uint8_t>(dlc);
        }
        // Fields 0 to 5 are time, channel, identifier, direction, type and DLC, so the data starts
        // at field 6.
        return data_bytes(out.frame, 6, reason) ? Event::frame : Event::bad;
    }

    // "CANFD 1 Rx 123x [name] BRS ESI DLC LENGTH DATA... DURATION BITS FLAGS CRC ...".
    Event fd_event(LogLine& out, std::string& reason)
    {
        std::uint64_t channel = 0;
        if (!parse_unsigned(fields_[2], 10, channel)) {
            reason = "the CANFD event has no channel number";
            return Event::bad;
        }
        out.interface = channel_name_.of(channel);
        const std::string_view direction = fields_[3];
        if (direction != "Rx" && direction != "Tx") {
            reason = "expected Rx or Tx after the channel, found '" + std::string(direction) + "'";
            return Event::bad;
        }
        out.direction = direction[0];
        if (equal_lower(fields_[4], "errorframe")) {
            out.frame.type = FrameType::error;
            return Event::frame;
        }
        if (!identifier(fields_[4], out.frame, reason)) {
            return Event::bad;
        }
        std::size_t at = 5;
        // The name is optional and is recognised only by not being "0" or "1", the two values BRS
        // can have.
        if (fields_[at] != "0" && fields_[at] != "1") {
            ++at;  // the message's name from the database
        }
        const std::string_view brs = fields_[at];
        const std::string_view esi = fields_[at + 1];
        std::uint64_t dlc = 0, length = 0;
        // Here the DLC is hex and the length decimal whatever base the header gives: "f 64" stands
        // for DLC 15 with 64 bytes. The length check also keeps data_bytes within the frame's
        // payload array.
        if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1") || !parse_unsigned(fields_[at + 2], 16, dlc) ||
            dlc > 15 || !parse_unsigned(fields_[at + 3], 10, length) || !is_fd_length(static_cast<unsigned>(length))) {
            reason = "expected BRS, ESI, DLC and data length after the CANFD identifier";
            return Event::bad;
        }
        out.frame.type = FrameType::fd;
        out.frame.fd_flags = static_cast<std::uint8_t>((brs == "1" ? 1 : 0) | (esi == "1" ? 2 : 0));
        out.frame.length = static_cast<std::uint8_t>(length);
        const std::size_t data_at = at + 4;
        if (!data_bytes(out.frame, data_at, reason)) {
            return Event::bad;
        }
        // The flags after duration and bit count: without EDL (0x1000) it was a classic frame.
        std::uint64_t flags = 0;
        // Skips the data bytes, the duration and the bit count. With no name and 8 bytes, data_at
        // is 9 and the flags are field 19. If that field is missing or not hex, the frame stays
        // CAN FD.
        const std::size_t flags_at = data_at + length + 2;
        if (flags_at < fields_.count && parse_unsigned(fields_[flags_at], 16, flags) && (flags & 0x1000U) == 0) {
            out.frame.fd_flags = 0;
            if ((flags & 0x10U) != 0) {
                out.frame.type = FrameType::remote;
                // A remote frame has no data bytes in the line, so the requested length comes from
                // the DLC instead of the length field.
                out.frame.length = length_of_dlc(static_cast<unsigned>(dlc), false);
            } else {
                out.frame.type = FrameType::data;
                // The length was checked against CAN FD sizes above, so the classic limit of 8 has
                // to be applied separately here.
                if (length > 8) {
                    reason = "a classic frame (no EDL flag) with more than 8 bytes";
                    return Event::bad;
                }
            }
        }
        return Event::frame;
    }

    // A trailing x marks an extended identifier and is removed before parsing; it is no hex digit,
    // so it cannot be part of the number. The range depends on it: "800" in base hex is refused as
    // a standard identifier because it exceeds 7FF, but "800x" is accepted.
    bool identifier(std::string_view text, Frame& frame, std::string& reason) const
    {
        frame.extended = !text.empty() && (text.back() == 'x' || text.back() == 'X');
        if (frame.extended) {
            text.remove_suffix(1);
        }
        std::uint64_t id = 0;
        if (!parse_unsigned(text, base_, id) || id > (frame.extended ? 0x1FFFFFFFU : 0x7FFU)) {
            reason = "'" + std::string(text) + "' is not a" + (frame.extended ? "n extended" : " standard") +
                     " identifier" + (base_ == 10 ? " (base dec)" : "");
            return false;
        }
        frame.id = static_cast<std::uint32_t>(id);
        return true;
    }

    // Expects frame.length to be set already. The field count is checked first, so a line cut
    // short is refused before any byte is read: 8 bytes from field 6 need at least 14 fields.
    // Fields after the data are ignored.
    bool data_bytes(Frame& frame, std::size_t first, std::string& reason) const
    {
        if (first + frame.length > fields_.count) {
            reason = "the line has fewer data bytes than its length says (" + std::to_string(frame.length) + ")";
            return false;
        }
        for (std::size_t i = 0; i < frame.length; ++i) {
            if (!parse_byte(fields_[first + i], base_, frame.data[i])) {
                reason = "'" + std::string(fields_[first + i]) + "' is not a data byte";
                return false;
            }
        }
        return true;
    }

    Fields fields_;
    // Hex applies until a base line says otherwise. It governs identifiers, data bytes and the
    // classic DLC, while channel numbers are read as decimal.
    int base_ = 16;
    bool relative_steps_ = false;  // "timestamps relative": each event's time counts from the one before
    bool have_block_date_ = false;
    // Stays 0 without a date, so the offsets themselves then serve as the time stamps.
    std::int64_t start_ns_ = 0;
    std::int64_t previous_ns_ = 0;
    ChannelName channel_name_;
};

// Writes the header with the first frame, because the start date is taken from that frame's time,
// then one line per frame, and closes the trigger block in finish.
class AscWriter final : public WriterBase {
public:
    using WriterBase::WriterBase;

    bool write(const TimeStamp& time, std::string_view interface, char direction, const Frame& frame) override
    {
        const std::int64_t at = ns_of(time);
        // Must come before the offset is worked out, since start sets start_ns_.
        if (!started_) {
            start(at);
        }
        // A CAN FD frame of 64 bytes needs 192 characters for its data plus the columns around it,
        // which fits. snprintf returns the length it wanted, not the length it wrote, so n is only
        // valid while the line fits; check this when adding columns.
        char line[512];
        std::size_t n = format_fixed(at - start_ns_, 0, 6, line, sizeof line);
        const unsigned channel = channel_of_interface(interface);
        // A frame of unknown direction is written as Rx, because the format needs one of the two
        // and AscSource refuses anything else.
        const char* rx = direction == 'T' ? "Tx" : "Rx";
        if (frame.type == FrameType::error) {
            n += static_cast<std::size_t>(std::snprintf(line + n, sizeof line - n, " %u  ErrorFrame", channel));
        } else {
            char id[16];
            // Hex matches the "base hex" line that start writes, and the x suffix is what marks an
            // extended identifier for the reader.
            std::snprintf(id, sizeof id, frame.extended ? "%Xx" : "%X", frame.id);
            if (frame.type == FrameType::fd) {
                // The name column is filled with 32 blanks, so BRS is the next field after the
                // identifier. DLC in hex and length in decimal are what fd_event expects.
                n += static_cast<std::size_t>(std::snprintf(line + n, sizeof line - n, " CANFD %3u %-4s %8s  %32s %u %u %x %2u",
                                                            channel, rx, id, "", frame.fd_flags & 1U,
                                                            (frame.fd_flags >> 1) & 1U, dlc_of_length(frame.length),
                                                            static_cast<unsigned>(frame.length)));
            } else {
                n += static_cast<std::size_t>(std::snprintf(line + n, sizeof line - n, " %u  %-15s %-4s %s %x", channel, id, rx,
                                                            frame.type == FrameType::remote ? "r" : "d",
                                                            static_cast<unsigned>(dlc_of_frame(frame))));
            }
            if (frame.type != FrameType::remote) {
                // The second bound matters because length is a byte and could hold more than the
                // 64 bytes the array has.
                for (std::size_t i = 0; i < frame.length && i < kMaxPayload; ++i) {
                    n += static_cast<std::size_t>(std::snprintf(line + n, sizeof line - n, " %02X", frame.data[i]));
                }
            }
            if (frame.type == FrameType::fd) {
                // Without 0x1000 fd_event would take the frame for a classic one. The other two
                // bits repeat BRS and ESI: fd_flags 3 gives 7000 in hex.
                const unsigned flags = 0x1000U | ((frame.fd_flags & 1U) != 0 ? 0x2000U : 0U) |
                                       ((frame.fd_flags & 2U) != 0 ? 0x4000U : 0U);
                // The flags have to stay the third column after the data, where fd_event looks for
                // them; the other columns are filled with zeros.
                n += static_cast<std::size_t>(std::snprintf(line + n, sizeof line - n,
                                                            " %8u %4u %8X %8u %8u %8u %8u %8u", 0U, 0U, flags, 0U, 0U,
                                                            0U, 0U, 0U));
            }
        }
        put(std::string_view(line, n));
        put("\n");
        // Lines are collected and passed on in blocks of at least 64 KiB; whatever is left goes
        // out in finish.
        if (buffer_.size() >= 1 << 16) {
            flush();
        }
        return true;
    }

    void finish() override
    {
        // A log without frames still gets its header, so that the closing line has a block to end;
        // an absolute start is then 1970.
        if (!started_) {
            start(0);
        }
        put("End TriggerBlock\n");
        flush();
    }

private:
    void start(std::int64_t first_ns)
    {
        started_ = true;
        // The double remainder rounds down for times before 1970 too: -1 ns gives a start of
        // -1'000'000 ns. For a first frame at 1'500'400'000 ns the start is 1'500'000'000 and its
        // offset 0.0004 s, so date plus offset still gives the full time. With a relative base the
        // start is 0 and the stamps are written as they are.
        const bool absolute = base_ == TimeBase::absolute;
        // The date has milliseconds: the offsets count from the first frame's time cut to them.
        start_ns_ = absolute ? first_ns - ((first_ns % 1'000'000 + 1'000'000) % 1'000'000) : 0;
        // With no date in either place, AscSource reports the times as relative, so the kind of
        // time base survives a round trip.
        if (absolute) {
            put("date " + asc_date(start_ns_) + "\n");
        }
        put("base hex  timestamps absolute\n");
        put("internal events logged\n");
        put("// written by vxbus\n");
        put(absolute ? "Begin Triggerblock " + asc_date(start_ns_) + "\n" : std::string("Begin Triggerblock\n"));
        put("   0.000000 Start of measurement\n");
    }

    bool started_ = false;
    std::int64_t start_ns_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> open_asc(Opening&& opening)
{
    return std::make_unique<AscSource>(std::move(opening));
}

std::unique_ptr<LogWriter> make_asc_writer(int descriptor, const std::string& name, TimeBase base)
{
    return std::make_unique<AscWriter>(descriptor, name, base);
}

}  // namespace canlib::logs::formats
