// Column-wise decoding of frames through the codec's unpack and decode of every signal.
#include "column_decoder.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace vxbus {

// Turns frames into columns grouped by message: each decoded frame adds one row, a timestamp plus
// one raw or physical value per signal. The constructor gives every selected message a slot, and
// that slot indexes the parallel lists of columns, multiplexers and inline decoders. add() goes
// from frame to message to slot, checks the size and appends to all the message's columns, so they
// stay equally long. The appends are unchecked and need room made beforehand, by grow() or earlier
// by reserve_for().
ColumnDecoder::ColumnDecoder(const Database& database, const std::vector<const MessageInfo*>& selected, bool raw)
    : database_(&database), raw_(raw), slot_by_message_(database.size(), -1)
{
    for (const MessageInfo& message : database) {
        bool wanted = selected.empty();
        for (const MessageInfo* choice : selected) {
            // Matched by address, so a choice must point into this database's own catalogue; an
            // equal copy would select nothing.
            wanted = wanted || choice == &message;
        }
        if (!wanted) {
            continue;
        }
        // Taken before the push_back below, so the current size is the index the new entry will
        // get.
        slot_by_message_[static_cast<std::size_t>(&message - database.begin())] = static_cast<int>(columns_.size());
        MessageColumns columns;
        columns.message = &message;
        if (raw_) {
            columns.raw.resize(message.signal_count);
        } else {
            columns.physical.resize(message.signal_count);
        }
        columns_.push_back(std::move(columns));
        multiplexers_.push_back(multiplexer_of(message));
        // The inline decoders are can1's: nullptr for a multiplexed message and for other databases.
        inline_decoders_.push_back(raw_ ? nullptr : database.catalogue().inline_decoder_of(message));
        inline_slots_.push_back({inline_decoders_.back(), message.length, message.signal_count});
    }
    // Indexed directly by 11-bit identifier. -1 covers unselected messages and those without an
    // inline decoder as well as unknown identifiers, so it does not mean that no message exists.
    standard_slots_.assign(max_standard_id + 1, -1);
    for (std::uint32_t id = 0; id <= max_standard_id; ++id) {
        if (const MessageInfo* message = database.message_of_frame(id, false, false)) {
            const int slot = slot_by_message_[static_cast<std::size_t>(message - database.begin())];
            if (slot >= 0 && inline_slots_[static_cast<std::size_t>(slot)].decode != nullptr) {
                standard_slots_[id] = slot;
            }
        }
    }
}

void MessageColumns::reserve(std::size_t rows)
{
    timestamps.reserve(rows);
    for (auto& column : physical) {
        column.reserve(rows);
    }
    for (auto& column : raw) {
        column.reserve(rows);
    }
}

// The timestamp capacity stands for all columns of the message, since reserve() asks the same row
// count of each. Capacity goes 0, 16, 32, 64, so repeated appends stay cheap.
void ColumnDecoder::grow(MessageColumns& columns)
{
    const std::size_t capacity = columns.timestamps.capacity();
    columns.reserve(capacity < 8 ? 16 : capacity * 2);
}

void prefault_reserved(void* unused_begin, std::size_t unused_bytes)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(unused_begin);
    // Rounded inwards to whole pages: with 4096-byte pages, begin 5000 and 100000 bytes give 8192
    // to 102400, which is 23 pages and enough for the call. A short block can put last below
    // first, hence the comparison by addition.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + unused_bytes) / page * page;
    // Small columns fill pages the allocator has faulted in already; a call would cost more.
    if (last >= first + 16 * page) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    (void)unused_begin;
    (void)unused_bytes;
#endif
}

void ColumnDecoder::reserve_for(double scale)
{
    for (MessageColumns& columns : columns_) {
        // Rows so far times the expected growth, with a tenth to spare: 1000 rows at scale 2
        // reserve 2216. The negated test below also skips NaN.
        const double wanted = static_cast<double>(columns.timestamps.size()) * scale * 1.1 + 16.0;
        if (!(wanted < 1e12)) {
            continue;  // no estimate worth acting on
        }
        columns.reserve(static_cast<std::size_t>(wanted));
        prefault_reserved(columns.timestamps);
        for (auto& column : columns.physical) {
            prefault_reserved(column);
        }
        for (auto& column : columns.raw) {
            prefault_reserved(column);
        }
    }
}

void ColumnDecoder::add(const FrameView& frame)
{
    const MessageInfo* message =
        frame.data_frame ? database_->message_of_frame(frame.frame_id, frame.extended, frame.is_fd) : nullptr;
    if (message == nullptr) {
        // Only classic standard data frames are counted by identifier; everything else without a
        // message goes to other_, of which fd_ is a subset.
        if (frame.data_frame && !frame.extended && !frame.is_fd) {
            ++unknown_[frame.frame_id];
            return;
        }
        ++other_;
        if (frame.is_fd) {
            ++fd_;
        }
        return;
    }
    const int slot = slot_by_message_[static_cast<std::size_t>(message - database_->begin())];
    if (slot < 0) {
        return;
    }
    // Rejected before any column is touched, so a short frame leaves no partial row. Longer frames
    // are accepted.
    if (frame.size < message->length) {
        rejected_.push_back({frame.line, std::string(message->name) + " needs " + std::to_string(message->length) +
                                             " bytes, the frame has " + std::to_string(frame.size)});
        return;
    }
    MessageColumns& columns = columns_[static_cast<std::size_t>(slot)];
    // One check covers every push below, because the signal columns are reserved along with the
    // timestamps.
    if (columns.timestamps.size() == columns.timestamps.capacity()) {
        grow(columns);
    }
    if (const canlib::logs::DecodeAllSignals decode_all = inline_decoders_[static_cast<std::size_t>(slot)]) {
        RecordStorage raw_record;
        double values[canlib::logs::kMaxInlineSignals];
        decode_all(frame.data, frame.size, raw_record.bytes, values);
        columns.timestamps.push_unchecked(frame.timestamp);
        for (std::size_t i = 0; i < message->signal_count; ++i) {
            columns.physical[i].push_unchecked(values[i]);
        }
        ++decoded_;
        return;
    }
    RecordStorage record;
    const SignalInfo* multiplexer = multiplexers_[static_cast<std::size_t>(slot)];
    if (multiplexer != nullptr) {
        // Unpack leaves the fields of unselected multiplexed signals alone.
        message->init(record.bytes);
    }
    message->unpack(record.bytes, frame.data, frame.size);
    columns.timestamps.push_unchecked(frame.timestamp);
    const SignalInfo* const signals = message->signals;
    const std::size_t count = message->signal_count;
    // Without a multiplexer every signal is present, so the physical case skips the per-signal
    // tests.
    if (multiplexer == nullptr && !raw_) {
        for (std::size_t i = 0; i < count; ++i) {
            columns.physical[i].push_unchecked(signals[i].decode(signals[i].get(record.bytes)));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const SignalInfo& signal = signals[i];
            const bool present = multiplexer == nullptr || is_present(signal, multiplexer, record.bytes);
            // An absent signal still takes a place in its column to keep rows aligned: NaN when
            // physical, 0 when raw, where only the multiplexer's value tells it from a real zero.
            const std::int64_t value = present ? signal.get(record.bytes) : 0;
            if (raw_) {
                columns.raw[i].push_unchecked(value);
            } else {
                columns.physical[i].push_unchecked(present ? signal.decode(value)
                                                           : std::numeric_limits<double>::quiet_NaN());
            }
        }
    }
    ++decoded_;
}

}  // namespace vxbus
