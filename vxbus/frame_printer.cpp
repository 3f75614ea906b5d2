// The four output formats of decoded frames.
#include "frame_printer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>

namespace vxbus {

using canlib::logs::DecodedFrame;
using canlib::logs::DecodeStatus;
using canlib::logs::Frame;
using canlib::logs::FrameType;
using canlib::logs::LogLine;
using canlib::logs::MessageInfo;

namespace {

// With the decimals the signal's scale and offset give it: the value the database defines.
void write_value(Output& out, const canlib::logs::SignalValue& signal)
{
    // The view takes the buffer's address and the length that format_value returns. The formatting
    // has run by the time write reads the bytes, so no terminating zero is needed.
    char text[32];
    out.write(std::string_view(text, canlib::logs::format_value(signal.value, signal.decimals, text)));
}

// Does not look at has_time: the three callers test it first, and each writes its own form of a
// missing time.
void write_time(Output& out, const LogLine& line)
{
    char text[40];
    out.write(std::string_view(text, canlib::logs::format_time(line.time, text)));
}

// The notation goes unquoted into CSV and JSON fields as well, so it must stay free of commas,
// quotes and backslashes.
void write_frame_notation(Output& out, const Frame& frame)
{
    char text[canlib::logs::kMaxLogLine];
    out.write(std::string_view(text, canlib::logs::format_frame(frame, text)));
}

// The identifier as candump writes it: 3 hex digits, or 8 for extended and error frames.
void write_identifier(Output& out, const Frame& frame)
{
    constexpr char digits[] = "0123456789ABCDEF";
    const bool wide = frame.extended || frame.type == FrameType::error;
    // An error frame gets bit 29 set on top of its identifier, so identifier 0x4 is written as
    // 20000004.
    std::uint32_t value = frame.type == FrameType::error ? (frame.id | 0x20000000U) : frame.id;
    char text[8];
    const int count = wide ? 8 : 3;
    // Digits are filled from the right, lowest four bits first, and the fixed count supplies the
    // leading zeros: 0x1A becomes 01A. Bits above the last digit are dropped.
    for (int i = count - 1; i >= 0; --i) {
        text[i] = digits[value & 0xFU];
        value >>= 4U;
    }
    out.write(std::string_view(text, static_cast<std::size_t>(count)));
}

// Interface names are nearly always plain; quote them for CSV and JSON when they are not.
void write_csv_text(Output& out, std::string_view text)
{
    // Only a comma, a quote or a line break forces quoting. A quote inside is doubled, so a"b
    // becomes "a""b", and empty text stays an empty field.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.write(text);
        return;
    }
    out.write('"');
    for (const char c : text) {
        if (c == '"') {
            out.write('"');
        }
        out.write(c);
    }
    out.write('"');
}

void write_json_text(Output& out, std::string_view text)
{
    out.write('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.write('\\');
            out.write(c);
        } else if (byte < 0x20 || byte >= 0x7F) {
            out.print("\\u{:04x}", byte);
        } else {
            out.write(c);
        }
    }
    out.write('"');
}

// One line per frame: the time in parentheses and the interface, each left out when the line has
// none, then either the identifier with the message and its name=value pairs, or the raw frame
// with the reason it has no values.
class TextPrinter final : public FramePrinter {
public:
    explicit TextPrinter(Output& out) : out_(out) {}

    void frame(const LogLine& line, const DecodedFrame& decoded, const canlib::logs::Catalogue& catalogue) override
    {
        if (line.has_time) {
            out_.write('(');
            write_time(out_, line);
            out_.write(") ");
        }
        if (!line.interface.empty()) {
            out_.write(line.interface);
            out_.write(' ');
        }
        if (decoded.status == DecodeStatus::decoded) {
            write_identifier(out_, line.frame);
            out_.write(' ');
            out_.write(decoded.message->name);
            for (std::size_t i = 0; i < decoded.signal_count; ++i) {
                out_.write(' ');
                out_.write(decoded.signals[i].signal->name);
                out_.write('=');
                write_value(out_, decoded.signals[i]);
                // The database's name of the value, where it gives one: "state=3 (driving)".
                if (const char* name = catalogue.value_name(*decoded.message, decoded.signals[i]); name != nullptr) {
                    out_.write(" (");
                    out_.write(name);
                    out_.write(')');
                }
            }
        } else {
            // The full notation is written here, not just the identifier, so the data bytes can
            // still be read when no signal values stand for them.
            write_frame_notation(out_, line.frame);
            // The message can be known although its values are not, as with a frame that is too
            // short; for other frames it may be null.
            if (decoded.message != nullptr) {
                out_.write(' ');
                out_.write(decoded.message->name);
            }
            out_.write(" (");
            out_.write(status_text(decoded.status, line.frame));
            // This status relies on decode having set the message, as its length is read without a
            // null test.
            if (decoded.status == DecodeStatus::too_short) {
                out_.print(": {} of its {} bytes", line.frame.length, decoded.message->length);
            }
            out_.write(')');
        }
        out_.write('\n');
        // Comes after the line end, so that a flush made here leaves off at a whole line.
        out_.flush_when_full();
    }

private:
    Output& out_;
};

// Shared by both CSV forms: time,interface,id,message.
void write_csv_start(Output& out, const LogLine& line, const DecodedFrame& decoded)
{
    // A missing time leaves the first field empty. The comma after it is written regardless, so
    // the later columns keep their places.
    if (line.has_time) {
        write_time(out, line);
    }
    out.write(',');
    write_csv_text(out, line.interface);
    out.write(',');
    write_identifier(out, line.frame);
    out.write(',');
    // A null message gives an empty field. The comma that ends this column is left to the caller.
    if (decoded.message != nullptr) {
        out.write(decoded.message->name);
    }
}

// time,interface,id,message,signal,value,frame: one row per signal; frames without values get one
// row with the frame in candump notation, so nothing is dropped.
class LongCsvPrinter final : public FramePrinter {
public:
    explicit LongCsvPrinter(Output& out) : out_(out) {}

    // run_decode calls this once, on its own printer. The workers' printers are used only for
    // frames, so their chunks can be joined without headers in between.
    void begin() override { out_.write("time,interface,id,message,signal,value,frame\n"); }

    void frame(const LogLine& line, const DecodedFrame& decoded, const canlib::logs::Catalogue&) override
    {
        // The columns every row of the frame shares, formatted once.
        Output& out = prefix_writer_;
        write_csv_start(out, line, decoded);
        out.write(',');
        // A view into prefix_writer_'s own buffer: nothing may be written to that buffer, nor may
        // it be cleared, until the last row of the frame is out.
        const std::string_view prefix(out.buffer().data(), out.buffer().size());
        // A decoded message without signals also takes this path; the loop below would write no
        // row for it. The prefix ends after its fourth comma and two more skip signal and value,
        // which puts the notation in the seventh column.
        if (decoded.status != DecodeStatus::decoded || decoded.signal_count == 0) {
            out_.write(prefix);
            out_.write(",,");
            write_frame_notation(out_, line.frame);
            out_.write('\n');
            // Needed before this early return too, or the next frame's rows would begin with this
            // frame's columns.
            out.buffer().clear();
            out_.flush_when_full();
            return;
        }
        for (std::size_t i = 0; i < decoded.signal_count; ++i) {
            out_.write(prefix);
            out_.write(decoded.signals[i].signal->name);
            out_.write(',');
            write_value(out_, decoded.signals[i]);
            // The comma closes the value and leaves the frame column empty.
            out_.write(",\n");
        }
        out.buffer().clear();
        out_.flush_when_full();
    }

private:
    Output& out_;
    // Holds the shared columns; cleared after every frame.
    Output prefix_writer_{Output::kInMemory};
};

// time,interface,id,message,frame,<message.signal>...: one row per frame, a column per signal of the
// chosen messages; the frame column is filled for frames without values.
class WideCsvPrinter final : public FramePrinter {
public:
    // An empty column list means all messages of the databases. Printers built from the same list
    // get the same layout, which is what lets rows from the workers stand under the header of
    // another printer.
    WideCsvPrinter(Output& out, const DatabasesByInterface& databases, const std::vector<const MessageInfo*>& columns)
        : out_(out), messages_(columns.empty() ? all_messages(databases) : columns)
    {
        // Columns are numbered in header order before the sort: messages with 3, 2 and 4 signals
        // start at columns 0, 3 and 5, and the count is 9. Sorting moves the entries but keeps
        // these numbers.
        std::size_t column = 0;
        for (const MessageInfo* message : messages_) {
            first_column_.emplace_back(message, column);
            column += message->signal_count;
        }
        // Found by the message's row of its database's table: databases may share identifiers.
        std::sort(first_column_.begin(), first_column_.end(),
                  [](const auto& a, const auto& b) { return std::less<const MessageInfo*>()(a.first, b.first); });
        column_count_ = column;
        commas_.assign(column_count_, ',');
    }

    void begin() override
    {
        out_.write("time,interface,id,message,frame");
        // Goes through messages_, not the sorted first_column_, since the column numbers were
        // given out in this order.
        for (const MessageInfo* message : messages_) {
            for (std::size_t i = 0; i < message->signal_count; ++i) {
                out_.print(",{}.{}", message->name, message->signals[i].name);
            }
        }
        out_.write('\n');
    }

    void frame(const LogLine& line, const DecodedFrame& decoded, const canlib::logs::Catalogue&) override
    {
        write_csv_start(out_, line, decoded);
        out_.write(',');
        // A decoded message that has no columns is treated like a frame without values, so its
        // data still appears in the frame column.
        const auto place = decoded.status == DecodeStatus::decoded ? columns_of(decoded.message) : first_column_.end();
        if (place == first_column_.end()) {
            write_frame_notation(out_, line.frame);
            // One comma for each signal column, so the row has as many fields as the header.
            out_.write(commas_);
            out_.write('\n');
            out_.flush_when_full();
            return;
        }
        const std::size_t first = place->second;
        const MessageInfo& message = *decoded.message;
        // Skips the columns of earlier messages. With 9 columns, a message of 2 signals starting
        // at column 3 writes 3 commas here, 2 in the loop and 4 after it, again 9 in all.
        out_.write(std::string_view(commas_).substr(0, first));
        // Signals in the row are in signal order; the unselected multiplexed ones stay empty.
        std::size_t next_value = 0;
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            out_.write(',');
            // Matched by address, so decoded signals must point into this message's signal table.
            // If a message has A, B and C and only A and C were decoded, B leaves next_value where
            // it is and gets an empty field, and C matches on the next turn. A signal out of order
            // would block those after it.
            if (next_value < decoded.signal_count && decoded.signals[next_value].signal == &message.signals[i]) {
                write_value(out_, decoded.signals[next_value]);
                ++next_value;
            }
        }
        out_.write(std::string_view(commas_).substr(0, column_count_ - first - message.signal_count));
        out_.write('\n');
        out_.flush_when_full();
    }

private:
    using Columns = std::vector<std::pair<const MessageInfo*, std::size_t>>;

    Columns::const_iterator columns_of(const MessageInfo* message) const noexcept
    {
        // Must use the same ordering as the sort in the constructor. std::less orders pointers
        // into different tables consistently, which a plain < does not promise.
        const auto place = std::lower_bound(first_column_.begin(), first_column_.end(), message, [](const auto& entry, const MessageInfo* m) {
            return std::less<const MessageInfo*>()(entry.first, m);
        });
        // lower_bound gives the first entry not below the message, which may belong to another
        // one, hence the equality test.
        return place != first_column_.end() && place->first == message ? place : first_column_.end();
    }

    Output& out_;
    // In header order. The pointers are not owned, so the databases' tables must outlive the
    // printer.
    std::vector<const MessageInfo*> messages_;
    Columns first_column_;  // each column message's first column, by message
    std::size_t column_count_ = 0;
    // One comma per signal column; slices of it fill runs of empty fields.
    std::string commas_;
};

// One object per line. The interface name comes from the log and is escaped, while message and
// signal names are written as they are and so must need no escaping. The message key is left out
// when there is none, and a frame has either signals or frame and status.
class JsonLinesPrinter final : public FramePrinter {
public:
    explicit JsonLinesPrinter(Output& out) : out_(out) {}

    void frame(const LogLine& line, const DecodedFrame& decoded, const canlib::logs::Catalogue&) override
    {
        out_.write("{\"time\":");
        if (line.has_time) {
            write_time(out_, line);
        } else {
            out_.write("null");
        }
        out_.write(",\"interface\":");
        write_json_text(out_, line.interface);
        out_.write(",\"id\":\"");
        write_identifier(out_, line.frame);
        out_.write('"');
        if (decoded.message != nullptr) {
            out_.write(",\"message\":\"");
            out_.write(decoded.message->name);
            out_.write('"');
        }
        if (decoded.status == DecodeStatus::decoded) {
            out_.write(",\"signals\":{");
            for (std::size_t i = 0; i < decoded.signal_count; ++i) {
                out_.write(i == 0 ? "\"" : ",\"");
                out_.write(decoded.signals[i].signal->name);
                out_.write("\":");
                // JSON has no NaN or infinity (a float signal's bits can be either): null stands for them.
                if (std::isfinite(decoded.signals[i].value)) {
                    write_value(out_, decoded.signals[i]);
                } else {
                    out_.write("null");
                }
            }
            // Closes the signals and the line's object; a message without signals gives an empty
            // signals object.
            out_.write("}}\n");
        } else {
            out_.write(",\"frame\":\"");
            write_frame_notation(out_, line.frame);
            out_.write("\",\"status\":\"");
            out_.write(status_word(decoded.status, line.frame));
            out_.write("\"}\n");
        }
        out_.flush_when_full();
    }

private:
    Output& out_;
};

}  // namespace

// The index of the name is cast to the enumerator, so kFormatNames must keep the order of Format.
// A name not in the table gives text.
Format format_named(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < std::size(kFormatNames); ++i) {
        if (name == kFormatNames[i]) {
            return static_cast<Format>(i);
        }
    }
    return Format::text;
}

// Wording for people, used in the text output. The views refer to string literals and so stay
// valid.
std::string_view status_text(DecodeStatus status, const Frame& frame) noexcept
{
    switch (status) {
    case DecodeStatus::decoded: return "decoded";
    case DecodeStatus::unknown: return "unknown identifier";
    case DecodeStatus::remote: return "remote request";
    case DecodeStatus::error_frame: return "error frame";
    // One status covers two cases, and the frame's type decides: an FD frame with an extended
    // identifier is called a CAN FD frame.
    case DecodeStatus::not_classic: return frame.type == FrameType::fd ? "CAN FD frame" : "extended identifier";
    case DecodeStatus::too_short: return "too short";
    }
    return "unknown";
}

// The same cases as status_text in single words, for programs that read the status key of the JSON
// output. A new status needs an entry in both.
std::string_view status_word(DecodeStatus status, const Frame& frame) noexcept
{
    switch (status) {
    case DecodeStatus::decoded: return "decoded";
    case DecodeStatus::unknown: return "unknown";
    case DecodeStatus::remote: return "remote";
    case DecodeStatus::error_frame: return "error";
    case DecodeStatus::not_classic: return frame.type == FrameType::fd ? "fd" : "extended";
    case DecodeStatus::too_short: return "short";
    }
    return "unknown";
}

// The printer keeps a reference to the output, which must outlive it; DecodeWork declares its
// output before its decoder for this reason. Only the wide CSV uses the databases and columns.
std::unique_ptr<FramePrinter> make_printer(Format format, Output& out, const DatabasesByInterface& databases,
                                           const std::vector<const MessageInfo*>& columns)
{
    switch (format) {
    case Format::text: return std::make_unique<TextPrinter>(out);
    case Format::csv: return std::make_unique<LongCsvPrinter>(out);
    case Format::csv_wide: return std::make_unique<WideCsvPrinter>(out, databases, columns);
    case Format::jsonl: return std::make_unique<JsonLinesPrinter>(out);
    }
    return nullptr;
}

}  // namespace vxbus
