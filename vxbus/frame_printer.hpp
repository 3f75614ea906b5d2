// Writes frames with their decoded values as text, long or wide CSV, or JSON lines: the output of
// decode, and of monitor and replay when they print one line per frame.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "candump_log.hpp"
#include "databases_by_interface.hpp"
#include "message_values.hpp"
#include "output.hpp"

namespace vxbus {

enum class Format { text, csv, csv_wide, jsonl };

// The names --format accepts, in the order of Format.
inline constexpr std::string_view kFormatNames[] = {"text", "csv", "csv-wide", "jsonl"};

// The Format of one of kFormatNames (text for any other name: the options admit only these).
Format format_named(std::string_view name) noexcept;

class FramePrinter {
public:
    virtual ~FramePrinter() = default;
    // Header lines, if the format has any.
    virtual void begin() {}
    // `decoded` as `catalogue` (the database of the frame's interface) decoded it.
    virtual void frame(const canlib::logs::LogLine& line, const canlib::logs::DecodedFrame& decoded,
                       const canlib::logs::Catalogue& catalogue) = 0;
};

// `columns` are the messages whose signals the wide CSV has as columns (when empty: every message of
// every database in use, the default's first).
std::unique_ptr<FramePrinter> make_printer(Format format, Output& out, const DatabasesByInterface& databases,
                                           const std::vector<const canlib::logs::MessageInfo*>& columns);

// "unknown identifier", "remote request", "CAN FD frame", ... for frames that decode to no values.
std::string_view status_text(canlib::logs::DecodeStatus status, const canlib::logs::Frame& frame) noexcept;
// The same as one word for JSON: "unknown", "remote", "error", "extended", "fd", "short".
std::string_view status_word(canlib::logs::DecodeStatus status, const canlib::logs::Frame& frame) noexcept;

}  // namespace vxbus
