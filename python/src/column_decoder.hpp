// Decodes a stream of frames into one column per signal and one of time stamps per message: the
// analysis path of logs, with no per-frame work outside this class. No Python in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "column.hpp"
#include "inline_decoders.hpp"  // of the log library

namespace vxbus {

struct FrameView {
    double timestamp = 0.0;       // seconds
    std::uint32_t frame_id = 0;   // without flag bits
    bool data_frame = true;       // a classic or CAN FD data frame; false for remote and error frames
    bool extended = false;        // a 29-bit identifier
    bool is_fd = false;           // a CAN FD frame
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t line = 0;         // 1-based line of the log, 0 when not from a file
};

struct MessageColumns {
    const MessageInfo* message = nullptr;
    Column<double> timestamps;
    // One column per signal, in signal order: physical values (NaN where a multiplexed signal is
    // absent) or raw values (0 where absent), whichever the decoder was asked for. Every column of
    // a message has the same size and capacity.
    std::vector<Column<double>> physical;
    std::vector<Column<std::int64_t>> raw;

    // Room for `rows` frames in every column.
    void reserve(std::size_t rows);
};

struct RejectedFrame {
    std::size_t line;
    std::string reason;
};

// Faults in the whole pages of a column's reserved, still unused storage with one call, rather
// than one fault a page as the column fills. Only advice: where the kernel lacks it, nothing changes.
void prefault_reserved(void* unused_begin, std::size_t unused_bytes);

template <typename Value>
void prefault_reserved(Column<Value>& column)
{
    prefault_reserved(column.data() + column.size(), (column.capacity() - column.size()) * sizeof(Value));
}

class ColumnDecoder {
public:
    // selected: the database's messages to keep (all when empty); raw: integer columns instead of
    // physical ones.
    ColumnDecoder(const Database& database, const std::vector<const MessageInfo*>& selected, bool raw);

    void add(const FrameView& frame);

    // A classic data frame with a standard identifier, the log's common case: a plain message of
    // the catalogue goes straight into its columns, anything else through add().
    void add_standard(double timestamp, std::uint32_t id, const std::uint8_t* data, std::size_t size, std::size_t line)
    {
        const int slot = standard_slots_[id & max_standard_id];
        if (slot >= 0) {
            const InlineSlot& fast = inline_slots_[static_cast<std::size_t>(slot)];
            if (fast.decode != nullptr && size >= fast.length) {
                MessageColumns& columns = columns_[static_cast<std::size_t>(slot)];
                if (columns.timestamps.size() == columns.timestamps.capacity()) {
                    grow(columns);
                }
                RecordStorage raw_record;
                double values[canlib::logs::kMaxInlineSignals];
                fast.decode(data, size, raw_record.bytes, values);
                columns.timestamps.push_unchecked_ahead(timestamp);
                Column<double>* const signals = columns.physical.data();
                for (std::size_t i = 0; i < fast.signals; ++i) {
                    signals[i].push_unchecked_ahead(values[i]);
                }
                ++decoded_;
                return;
            }
        }
        FrameView view;
        view.timestamp = timestamp;
        view.frame_id = id;
        view.data = data;
        view.size = size;
        view.line = line;
        add(view);
    }

    // Room for `scale` times the frames each column holds now, and a tenth more: a part that has
    // decoded its first lines knows about how many of each message the rest brings, and its
    // columns then grow without copying themselves over and over.
    void reserve_for(double scale);

    std::vector<MessageColumns>& columns() { return columns_; }  // catalogue order, selected only
    std::size_t decoded_frames() const { return decoded_; }
    // Classic data frames with standard identifiers of no catalogue message, by identifier; remote
    // and error frames, and extended and CAN FD frames of no catalogue message, are counted apart.
    const std::map<std::uint32_t, std::size_t>& unknown_frames() const { return unknown_; }
    std::size_t other_frames() const { return other_; }
    // The CAN FD frames among the other frames: those of no message longer than 8 bytes (a CAN FD
    // frame of a classic message's identifier among them).
    std::size_t fd_frames() const { return fd_; }
    // Frames of a catalogue message that are too short for it, with their lines.
    const std::vector<RejectedFrame>& rejected() const { return rejected_; }

private:
    // What the common case needs of a plain message decoded inline, in one place.
    struct InlineSlot {
        canlib::logs::DecodeAllSignals decode = nullptr;  // nullptr: through add()
        std::size_t length = 0;
        std::size_t signals = 0;
    };

    static void grow(MessageColumns& columns);

    const Database* database_;
    bool raw_;
    std::vector<MessageColumns> columns_;
    std::vector<int> slot_by_message_;  // catalogue index -> index in columns_, -1 when not kept
    std::vector<const SignalInfo*> multiplexers_;
    std::vector<canlib::logs::DecodeAllSignals> inline_decoders_;  // per slot; nullptr: through the reflection table
    std::vector<InlineSlot> inline_slots_;                          // per slot
    std::vector<int> standard_slots_;  // standard identifier -> slot of its plain message, -1 when none
    std::size_t decoded_ = 0;
    std::size_t other_ = 0;
    std::size_t fd_ = 0;
    std::map<std::uint32_t, std::size_t> unknown_;
    std::vector<RejectedFrame> rejected_;
};

}  // namespace vxbus
