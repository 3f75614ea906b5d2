// ASAM MDF 4 bus logging (.mf4, read only): the CAN_DataFrame, CAN_RemoteFrame and CAN_ErrorFrame
// channel groups of every data group, their records in DT, DZ (zlib), DL and HL blocks, the payload
// in the record or in signal data (SD blocks or a VLSD channel group).
#include <unistd.h>
#if CANLIB_LOGS_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "format_common.hpp"

namespace canlib::logs::formats {

namespace {

// Reads CAN frames out of a tree of linked blocks found by byte offset. open_mf4 builds an
// Mf4Source, whose open() checks the header; each next() then walks one data group at a time:
// open_group collects the record layouts, next_record steps through the group's bytes and decode
// turns one record into a frame. File reads single blocks, and DataStream joins the data blocks of
// a group into one run of bytes with offsets from 0. A structural problem ends the current data
// group, while a bad value in a record costs just that record. Blocks are fetched by offset, so
// the input must be seekable.
constexpr std::size_t kBlockHeader = 24;
// Bounds that keep a damaged file from asking for absurd work or memory.
constexpr std::uint64_t kMaxLinks = 1 << 16;
// Counts the blocks visited for one data stream, lists included, and so also bounds the pieces the
// stream can hold.
constexpr std::uint64_t kMaxBlocks = 1 << 22;
// Serves twice: as the largest unpacked size a DZ block may claim and as the most bytes of a
// packed block that are loaded at once.
constexpr std::uint64_t kMaxUnpackedBlock = 256 * 1024 * 1024;
// Payloads that may wait for their frame in one VLSD group. When the map is full a new payload is
// dropped, and a frame that refers to it later is reported as a problem.
constexpr std::size_t kMaxPendingVlsd = 1 << 12;
// A longer record stops the data group, since a length that large is taken as a sign that the
// reader no longer stands at the start of a record.
constexpr std::uint32_t kMaxVlsdRecord = 1 << 12;  // CAN payloads are 64 bytes at most

// One block as File::block() loads it. `length` is the size the file states for the header, links
// and data together; `data` can be shorter than that says, because the caller limits how much is
// loaded.
struct Block {
    // Four characters and a closing zero, so that the id can be joined to a message as a C string.
    char id[5] = {};
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::uint64_t> links;
    std::vector<std::uint8_t> data;  // the block's data section (after the links)
};

// A failure to read the file's structure; the message names the block's offset.
struct Mf4Error {
    std::uint64_t offset = 0;  // 0: the caller names the place
    std::string reason;
};

// Bounds-checked reads from the descriptor, which it neither owns nor closes. pread takes the
// offset with each call and leaves the descriptor's own position alone, so the data stream, the
// signal data streams and the block reads do not disturb one another.
class File {
public:
    File(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}

    // Reads a block header, its links and up to `data_limit` bytes of its data.
    bool block(std::uint64_t offset, Block& out, Mf4Error& error, std::uint64_t data_limit = 1 << 20) const
    {
        std::uint8_t header[kBlockHeader];
        // This must succeed before the length check below: it proves that `offset` lies inside the
        // file, so `size_ - offset` cannot wrap around.
        if (!read(offset, header, sizeof header)) {
            // Offset 0: the caller names the block that holds the link.
            error = {0, "a link to byte " + std::to_string(offset) + ", beyond the end of the file (" +
                            std::to_string(size_) + " bytes)"};
            return false;
        }
        if (header[0] != '#' || header[1] != '#') {
            error = {offset, "a link points to no block (expected ##)"};
            return false;
        }
        std::memcpy(out.id, header, 4);
        out.offset = offset;
        out.length = read_le<std::uint64_t>(header + 8);
        const std::uint64_t links = read_le<std::uint64_t>(header + 16);
        // The order matters: with the link count bounded first, `links * 8` cannot overflow, and
        // with the length at least header plus links, the data size computed below cannot go below
        // zero. A block with 2 links needs a length of at least 24 + 16 = 40.
        if (links > kMaxLinks || out.length < kBlockHeader + links * 8 || out.length > size_ - offset) {
            error = {offset, std::string("the ") + out.id + " block's length or link count is impossible"};
            return false;
        }
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(links * 8));
        if (!read(offset + kBlockHeader, raw.data(), raw.size())) {
            error = {offset, std::string("the ") + out.id + " block is cut short"};
            return false;
        }
        out.links.resize(static_cast<std::size_t>(links));
        for (std::size_t i = 0; i < out.links.size(); ++i) {
            out.links[i] = read_le<std::uint64_t>(raw.data() + 8 * i);
        }
        // A block larger than `data_limit` is no error: the data is cut to the limit, so a caller
        // that needs just a header does not load megabytes. Callers check `data.size()` before
        // they index into it.
        const std::uint64_t data_size = std::min(out.length - kBlockHeader - links * 8, data_limit);
        out.data.resize(static_cast<std::size_t>(data_size));
        if (!read(offset + kBlockHeader + links * 8, out.data.data(), out.data.size())) {
            error = {offset, std::string("the ") + out.id + " block is cut short"};
            return false;
        }
        return true;
    }

    // Reads all `size` bytes or fails; there is no partial result to handle. A size of 0 at an
    // offset within the file succeeds.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t size) const
    {
        // Written as a subtraction because `offset + size` could wrap around for an offset taken
        // from a damaged file.
        if (offset > size_ || size > size_ - offset) {
            return false;
        }
        std::size_t got = 0;
        while (got < size) {
            // pread may give fewer bytes than asked for, so the loop goes on from where the last
            // call stopped. A result of 0 means that the file has become shorter than `size_`.
            const ssize_t n = ::pread(descriptor_, out + got, size - got, static_cast<off_t>(offset + got));
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The text of a TX or MD block, or an empty string for link 0, an unreadable block or one of
    // another kind. A name that cannot be read is therefore treated like no name and does not stop
    // the reading.
    std::string text(std::uint64_t link) const
    {
        Block block;
        Mf4Error ignored;
        // `this->` is needed because the local variable `block` hides the method of that name.
        if (link == 0 || !this->block(link, block, ignored, 4096)) {
            return {};
        }
        if (std::memcmp(block.id, "##TX", 4) != 0 && std::memcmp(block.id, "##MD", 4) != 0) {
            return {};
        }
        std::string value(block.data.begin(), block.data.end());
        // Cuts the text at its first zero byte, which drops the padding behind it. Without this,
        // comparing a channel's name with "ID" would fail on the extra zeros.
        value.resize(std::strlen(value.c_str()));
        return value;
    }

    std::uint64_t size() const noexcept { return size_; }

private:
    int descriptor_;
    std::uint64_t size_;
};

// The bytes of a data stream (the data of DT, SD or RD blocks, inflated DZ blocks, in the order DL
// and HL lists give them), read in order or at any offset.
class DataStream {
public:
    // Pieces are stored in stream order and each begins where the one before ends, which the
    // binary search in read() relies on. Pieces of 100 and 50 bytes begin at 0 and 100, and the
    // stream's size is 150.
    struct Piece {
        std::uint64_t block = 0;    // file offset of the DT/SD/DZ block
        std::uint64_t begin = 0;    // offset within the stream
        std::uint64_t size = 0;     // bytes it gives
        bool packed = false;
    };

    // Lists the pieces without loading or unpacking their data. Link 0 gives an empty stream and
    // counts as success. `file` must outlive the stream, which keeps a pointer to it.
    bool open(const File& file, std::uint64_t link, Mf4Error& error)
    {
        file_ = &file;
        pieces_.clear();
        total_ = 0;
        cached_ = SIZE_MAX;
        std::set<std::uint64_t> seen;
        return add(link, error, seen, 0);
    }

    std::uint64_t size() const noexcept { return total_; }

    // Copies `size` bytes at `offset`; false with the reason when a block cannot be read.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t size, Mf4Error& error)
    {
        while (size > 0) {
            // Finds the first piece that begins after `offset`; the one before it holds the byte.
            // With pieces at 0 and 100, offset 120 gives the second piece and 20 bytes within it.
            // Of several pieces with the same begin the last is taken, which passes over empty
            // blocks.
            const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                             [](std::uint64_t at, const Piece& piece) { return at < piece.begin; });
            if (it == pieces_.begin() || offset >= total_) {
                error = {0, "a record reaches beyond the end of its data"};
                return false;
            }
            const std::size_t index = static_cast<std::size_t>(it - pieces_.begin() - 1);
            const Piece& piece = pieces_[index];
            const std::uint64_t within = offset - piece.begin;
            // A read may cross from one block into the next, as records and their lengths can be
            // split anywhere. Each turn takes what the current piece still has, and the loop goes
            // on in the next.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size - within));
            if (piece.packed) {
                if (!unpack(index, error)) {
                    return false;
                }
                std::memcpy(out, unpacked_.data() + within, take);
            } else if (!file_->read(piece.block + kBlockHeader + within, out, take)) {
                error = {piece.block, "a data block is cut short"};
                return false;
            }
            out += take;
            offset += take;
            size -= take;
        }
        return true;
    }

private:
    // Appends the blocks under `link` to `pieces_` in the order of the stream. It calls itself for
    // HL and DL blocks, and `seen` is shared by the whole walk, so a block reached twice is an
    // error even from different lists.
    bool add(std::uint64_t link, Mf4Error& error, std::set<std::uint64_t>& seen, int depth)
    {
        if (link == 0) {
            return true;
        }
        if (!seen.insert(link).second || seen.size() > kMaxBlocks || depth > 4) {
            error = {link, "the data blocks' links form a loop"};
            return false;
        }
        Block block;
        // 64 bytes of data cover the DZ header read below, and the contents of DT and SD blocks
        // stay on disk until read() asks for them.
        if (!file_->block(link, block, error, 64)) {
            return false;
        }
        const std::string_view id(block.id, 4);
        if (id == "##DT" || id == "##SD" || id == "##RD" || id == "##DV") {
            // The data is taken to start right behind the block header; read() adds the same
            // kBlockHeader, so the two must change together.
            pieces_.push_back({link, total_, block.length - kBlockHeader, false});
            total_ += block.length - kBlockHeader;
            return true;
        }
        if (id == "##DZ") {
            if (block.data.size() < 24) {
                error = {link, "a DZ block too short for its header"};
                return false;
            }
            const std::uint64_t original = read_le<std::uint64_t>(block.data.data() + 8);
            const std::uint64_t packed = read_le<std::uint64_t>(block.data.data() + 16);
            // Deflate packs at most about 1032 to 1: a larger claim is a damaged block.
            if (original > kMaxUnpackedBlock || original > packed * 1100 + 1024) {
                error = {link, "a DZ block that claims " + std::to_string(original) + " unpacked bytes"};
                return false;
            }
            // The piece has its unpacked size, so offsets in the stream count unpacked bytes and
            // records can run from a packed block into a plain one.
            pieces_.push_back({link, total_, original, true});
            total_ += original;
            return true;
        }
        if (id == "##HL") {
            return block.links.empty() || add(block.links[0], error, seen, depth + 1);
        }
        if (id == "##DL") {
            // Each list: the next list, then its data blocks.
            for (std::size_t i = 1; i < block.links.size(); ++i) {
                if (!add(block.links[i], error, seen, depth + 1)) {
                    return false;
                }
            }
            // The next list is followed after this list's own blocks, which keeps the stream in
            // order. The depth stays the same because a long chain of lists is normal and only
            // nesting is limited.
            return block.links.empty() || add(block.links[0], error, seen, depth);
        }
        error = {link, "a data link points to a " + std::string(id) + " block, not to data"};
        return false;
    }

    // Makes `unpacked_` hold the contents of piece `index`. One block is kept, so reading in order
    // unpacks each block once, while jumping back and forth between two packed blocks unpacks one
    // on every jump.
    bool unpack(std::size_t index, Mf4Error& error)
    {
        if (cached_ == index) {
            return true;
        }
        // Marks the cache as empty until the new block is complete, so a failure below cannot
        // leave an index that vouches for the wrong bytes.
        cached_ = SIZE_MAX;
        const Piece& piece = pieces_[index];
        Block block;
        if (!file_->block(piece.block, block, error, kMaxUnpackedBlock)) {
            return false;
        }
        const std::uint8_t zip_type = block.data[2];
        const std::uint32_t parameter = read_le<std::uint32_t>(block.data.data() + 4);
        const std::uint64_t packed_size = read_le<std::uint64_t>(block.data.data() + 16);
        // The subtraction of 24 cannot wrap around, because add() accepted the block only with its
        // 24 header bytes present.
        if (packed_size > block.data.size() - 24 || zip_type > 1) {
            error = {piece.block, zip_type > 1 ? "a DZ block of an unknown zip type " + std::to_string(zip_type)
                                               : std::string("a DZ block whose packed size exceeds the block")};
            return false;
        }
        std::vector<std::uint8_t> out(static_cast<std::size_t>(piece.size));
#if CANLIB_LOGS_ZLIB
        uLongf length = static_cast<uLongf>(out.size());
        const int status = ::uncompress(out.data(), &length, block.data.data() + 24, static_cast<uLong>(packed_size));
        // The unpacked size must match the header exactly: the pieces behind this one were placed
        // in the stream by that size.
        if (status != Z_OK || length != out.size()) {
            error = {piece.block, std::string("corrupt compressed DZ block (zlib: ") +
                                      (status == Z_OK ? "shorter than its header says" : zError(status)) + ")"};
            return false;
        }
#else
        error = {piece.block, "a compressed DZ block, which this build (without zlib) cannot unpack"};
        return false;
#endif
        if (zip_type == 1 && parameter > 0) {
            // Transposed: the bytes of whole records were stored column by column.
            const std::size_t rows = out.size() / parameter;
            std::vector<std::uint8_t> records(out.size());
            for (std::size_t column = 0; column < parameter; ++column) {
                for (std::size_t row = 0; row < rows; ++row) {
                    // With 7 bytes and `parameter` 3 there are 2 rows: record 0 gets bytes 0, 2
                    // and 4 of the unpacked data and record 1 gets bytes 1, 3 and 5.
                    records[row * parameter + column] = out[column * rows + row];
                }
            }
            // Bytes left over after the last whole record were not transposed and keep their
            // place; in the example above that is byte 6.
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(rows * parameter), out.end(),
                      records.begin() + static_cast<std::ptrdiff_t>(rows * parameter));
            out.swap(records);
        }
        unpacked_.swap(out);
        cached_ = index;
        return true;
    }

    const File* file_ = nullptr;
    std::vector<Piece> pieces_;
    std::uint64_t total_ = 0;
    std::vector<std::uint8_t> unpacked_;
    std::size_t cached_ = SIZE_MAX;
};

// Where one value lies in a record.
struct Field {
    // Stays false for a channel the group does not have. read_uint() then gives false, which lets
    // decode() choose a fallback without asking for each field whether it exists.
    bool present = false;
    std::uint32_t byte_offset = 0;
    std::uint8_t bit_offset = 0;
    std::uint32_t bit_count = 0;
    std::uint8_t data_type = 0;  // 0/1 unsigned LE/BE, 2/3 signed, 4/5 float, 10 bytes
    bool vlsd = false;           // the record holds an offset into signal data
    std::uint64_t data_link = 0;  // VLSD: the SD data or the channel group holding it
    // Applied by read_seconds_ns() alone; the other fields are used as raw numbers.
    double offset = 0, factor = 1;  // a linear conversion
};

// A channel group of CAN frames and the fields this reader takes from its records.
struct FrameGroup {
    FrameType type = FrameType::data;
    std::uint64_t record_id = 0;
    std::uint32_t record_size = 0;  // data bytes plus invalidation bytes
    Field time, bus, id, ide, dlc, length, bytes, dir, edl, brs, esi, rtr;
    DataStream signal_data;  // VLSD payloads in SD blocks
    bool has_signal_data = false;
    // Used when `has_signal_data` is false: decode then looks for the payload among the records of
    // this group, which lie in the same data stream.
    std::uint64_t vlsd_group = 0;  // record id of the VLSD channel group with the payloads
};

// Payloads read from a VLSD channel group that wait for the frames referring to them. `pending` is
// keyed by the offset a payload's record has in the group's own stream, the number the frame's
// record holds.
struct VlsdGroup {
    std::uint64_t record_id = 0;
    std::uint64_t next_offset = 0;  // where its next record starts in its own stream
    std::map<std::uint64_t, std::vector<std::uint8_t>> pending;
};

// Takes up to 64 bits out of a record as an unsigned number; false when the field is absent, has
// no bits or more than 64, or reaches beyond the record. `value` is left alone on failure.
bool read_uint(const std::uint8_t* record, std::size_t size, const Field& field, std::uint64_t& value)
{
    if (!field.present || field.bit_count == 0 || field.bit_count > 64) {
        return false;
    }
    const std::uint64_t bits = field.bit_offset + static_cast<std::uint64_t>(field.bit_count);
    // Whole bytes touched by the field: 12 bits from bit 4 touch 2 bytes. The bytes 0x34 0x12 in
    // little-endian order give 0x1234, shifted down by 4 and cut to 12 bits 0x123.
    const std::uint64_t bytes = (bits + 7) / 8;
    if (field.byte_offset > size || bytes > size - field.byte_offset || bytes > 9) {
        return false;
    }
    const std::uint8_t* at = record + field.byte_offset;
    const bool big = field.data_type == 1 || field.data_type == 3 || field.data_type == 5;
    // Up to 72 bits: the low 64 after the bit offset.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint8_t byte = big ? at[bytes - 1 - i] : at[i];
        if (i < 8) {
            low |= static_cast<std::uint64_t>(byte) << (8 * i);
        } else {
            high = byte;
        }
    }
    // A ninth byte occurs only with a bit offset, when 64 bits start in the middle of a byte.
    // Offset 0 is handled apart because shifting a 64-bit value by 64 is undefined.
    value = field.bit_offset == 0 ? low : (low >> field.bit_offset) | (high << (64 - field.bit_offset));
    // The same limit applies to the mask: for 64 bits there is nothing to cut off, and the shift
    // would be undefined.
    if (field.bit_count < 64) {
        value &= (std::uint64_t{1} << field.bit_count) - 1;
    }
    return true;
}

// A time value in seconds as ns; false for values that are not finite or out of bounds.
bool read_seconds_ns(const std::uint8_t* record, std::size_t size, const Field& field, std::int64_t& ns)
{
    std::uint64_t raw = 0;
    if (!read_uint(record, size, field, raw)) {
        return false;
    }
    double value = 0;
    if (field.data_type == 4 || field.data_type == 5) {
        if (field.bit_count == 64) {
            // read_uint() has already put the bytes into the machine's order, so the bits can be
            // copied straight into the floating-point value.
            std::memcpy(&value, &raw, sizeof value);
        } else if (field.bit_count == 32) {
            float single = 0;
            const auto bits = static_cast<std::uint32_t>(raw);
            std::memcpy(&single, &bits, sizeof single);
            value = static_cast<double>(single);
        } else {
            return false;
        }
    } else if (field.data_type == 2 || field.data_type == 3) {
        const std::uint64_t sign = std::uint64_t{1} << (field.bit_count - 1);
        const auto as_signed = static_cast<std::int64_t>((raw ^ sign)) - static_cast<std::int64_t>(sign);
        value = static_cast<double>(as_signed);
    } else {
        value = static_cast<double>(raw);
    }
    // The conversion gives seconds whatever the raw unit is: a raw count of 1500000 with factor
    // 1e-9 is 0.0015 s, which becomes 1500000 ns.
    value = field.offset + field.factor * value;
    const double result = value * 1e9;
    // Must come before llround, whose result is unspecified for values that do not fit the integer
    // type.
    if (!std::isfinite(result) || result < static_cast<double>(kMinTimeNs) || result > static_cast<double>(kMaxTimeNs)) {
        return false;
    }
    ns = static_cast<std::int64_t>(std::llround(result));
    return true;
}

// The source behind open_mf4(). It is in one of two states: between groups, with `next_group_`
// naming the DG block to open (0: none left), or inside a group, with `position_` at the next
// record in `data_`.
class Mf4Source final : public SourceBase {
public:
    Mf4Source(Opening&& opening) : SourceBase(LogFormat::mf4, opening.name, opening.total_size),
                                   descriptor_(opening.descriptor), owns_(opening.owns),
                                   file_(opening.descriptor, opening.total_size)
    {
    }

    // Also runs when open() fails, so an owned descriptor is closed on that path too.
    ~Mf4Source() override
    {
        if (owns_) {
            ::close(descriptor_);
        }
    }

    // Reads the header and the first data group's layout; false with the reason.
    bool open(std::string& error)
    {
        std::uint8_t identification[64];
        if (!file_.read(0, identification, sizeof identification)) {
            error = "the file ends inside its identification block";
            return false;
        }
        const std::uint16_t version = read_le<std::uint16_t>(identification + 28);
        if (version < 400 || version >= 500) {
            error = "version " + std::to_string(version) + " in the identification block (only 4.x is read)";
            return false;
        }
        Block header;
        Mf4Error failure;
        // Both an unreadable block and a readable one of the wrong kind end here. In the second
        // case `failure.reason` is empty, and the message names just the place.
        if (!file_.block(64, header, failure) || std::memcmp(header.id, "##HD", 4) != 0 || header.links.empty() ||
            header.data.size() < 13) {
            error = "no HD block at byte 64" + (failure.reason.empty() ? std::string() : ": " + failure.reason);
            return false;
        }
        // Nanoseconds as an unsigned number in the file; the cap before the cast keeps a huge
        // value from turning negative.
        const auto start = static_cast<std::int64_t>(
            std::min<std::uint64_t>(read_le<std::uint64_t>(header.data.data()), static_cast<std::uint64_t>(kMaxTimeNs)));
        const auto time_flags = header.data[12];
        start_ns_ = start;
        if (start != 0) {
            set_time_base(TimeBase::absolute, "absolute: " + format_civil(start) + " (the HD block's start" +
                                                  ((time_flags & 1U) != 0 ? ", local time taken as UTC" : "") +
                                                  ") plus each record's time stamp");
        } else {
            set_time_base(TimeBase::relative, "relative: the HD block gives no start time");
        }
        next_group_ = header.links[0];
        return true;
    }

    // Opens groups and reads records until there is something to hand out. A problem does not end
    // the reading: the next call goes on with the next record or the next group, whichever the
    // failure left possible.
    Step next(LogRecord& record, LogProblem& problem) override
    {
        for (;;) {
            if (!in_group_) {
                if (next_group_ == 0) {
                    return Step::end;
                }
                // Remembers every data group for the whole file, because a link back to an earlier
                // one would give the same frames again without end.
                if (!seen_groups_.insert(next_group_).second) {
                    problem = {next_group_, "the data groups' links form a loop"};
                    next_group_ = 0;
                    return Step::problem;
                }
                Mf4Error error;
                // Both values are copied first because open_group() changes the members. Whether
                // it has moved `next_group_from_` to the group tells afterwards if the group's own
                // block could be read.
                const std::uint64_t holder = next_group_from_;
                const std::uint64_t group = next_group_;
                if (!open_group(group, error)) {
                    // Unplaced: the link to the group itself (its holder) or one of the group's own.
                    problem = {error.offset != 0 ? error.offset : next_group_from_ == group ? group : holder,
                               error.reason};
                    in_group_ = false;
                    return Step::problem;
                }
                // An opened group may hold no records at all, so the loop goes round again instead
                // of expecting a frame.
                continue;
            }
            const Step step = next_record(record, problem);
            if (step != Step::end) {
                return step;
            }
            in_group_ = false;
        }
    }

    std::uint64_t bytes_consumed() const noexcept override
    {
        // Positions count unpacked bytes, which can add up to more than the file's size; the cap
        // keeps progress from passing 100 percent.
        return std::min<std::uint64_t>(total_size_, data_done_ + position_);
    }

private:
    // Loads the layouts of one data group and places the reader at its first record. Everything
    // kept per group is cleared first, as record ids have a meaning only within their data group.
    bool open_group(std::uint64_t link, Mf4Error& error)
    {
        Block group;
        // Cleared before the block is read: if the DG block itself is bad there is no link to
        // follow and the reading ends. Once the link below is taken, a failure further on costs
        // only this group.
        next_group_ = 0;
        if (!file_.block(link, group, error) || std::memcmp(group.id, "##DG", 4) != 0 || group.links.size() < 3 ||
            group.data.empty()) {
            if (error.reason.empty()) {
                error = {link, "a data group link points to no DG block"};
            }
            return false;
        }
        next_group_ = group.links[0];
        next_group_from_ = link;
        record_id_size_ = group.data[0];
        // Besides refusing odd sizes this bounds the id to 8 bytes, the size of the buffer
        // next_record() reads it into.
        if (record_id_size_ != 0 && record_id_size_ != 1 && record_id_size_ != 2 && record_id_size_ != 4 &&
            record_id_size_ != 8) {
            error = {link, "a record id of " + std::to_string(record_id_size_) + " bytes"};
            return false;
        }
        groups_.clear();
        vlsd_groups_.clear();
        other_sizes_.clear();
        std::set<std::uint64_t> seen;
        for (std::uint64_t cg = group.links[1]; cg != 0;) {
            if (!seen.insert(cg).second) {
                error = {cg, "the channel groups' links form a loop"};
                return false;
            }
            Block channel_group;
            if (!file_.block(cg, channel_group, error) || std::memcmp(channel_group.id, "##CG", 4) != 0 ||
                channel_group.links.size() < 6 || channel_group.data.size() < 32) {
                if (error.reason.empty()) {
                    error = {cg, "a channel group link points to no CG block"};
                }
                return false;
            }
            if (!add_channel_group(channel_group, error)) {
                return false;
            }
            cg = channel_group.links[0];
        }
        if (!data_.open(file_, group.links[2], error)) {
            return false;
        }
        // Adds the bytes of the group before this one, so it must stand before `position_` is
        // reset. When groups in between failed to open, `position_` still has its old value and is
        // counted here once.
        data_done_ += position_;
        position_ = 0;
        // Serves as the position of each frame and of most problems in the group, since an offset
        // in the joined stream is not an offset in the file.
        group_offset_ = link;
        in_group_ = true;
        return true;
    }

    // Registers one channel group. True also for groups without CAN frames, which are kept only by
    // their record size; false gives up the whole data group.
    bool add_channel_group(const Block& block, Mf4Error& error)
    {
        const std::uint64_t record_id = read_le<std::uint64_t>(block.data.data());
        const std::uint16_t flags = read_le<std::uint16_t>(block.data.data() + 16);
        const std::uint32_t data_bytes = read_le<std::uint32_t>(block.data.data() + 24);
        const std::uint32_t invalid_bytes = read_le<std::uint32_t>(block.data.data() + 28);
        // Records of such a group carry their own length, so it has no fixed record size and
        // next_record() handles it apart from the others.
        if ((flags & 1U) != 0) {
            VlsdGroup vlsd;
            vlsd.record_id = record_id;
            vlsd_groups_[record_id] = std::move(vlsd);
            vlsd_links_[block.offset] = record_id;
            return true;
        }
        const std::uint64_t record_size = static_cast<std::uint64_t>(data_bytes) + invalid_bytes;
        if (record_size > 1 << 24) {
            error = {block.offset, "a channel group with records of " + std::to_string(record_size) + " bytes"};
            return false;
        }
        // Stored before it is known whether the group holds CAN frames: in a data group with mixed
        // records the size is needed to step over the foreign ones.
        other_sizes_[record_id] = static_cast<std::uint32_t>(record_size);
        const std::string name = file_.text(block.links[2]);
        FrameGroup group;
        group.record_id = record_id;
        group.record_size = static_cast<std::uint32_t>(record_size);
        bool is_can = false;
        std::set<std::uint64_t> seen;
        if (!add_channels(block.links[1], group, is_can, error, seen, 0)) {
            return false;
        }
        if (name.find("CAN_RemoteFrame") != std::string::npos) {
            group.type = FrameType::remote;
            is_can = true;
        } else if (name.find("CAN_ErrorFrame") != std::string::npos) {
            group.type = FrameType::error;
            is_can = true;
        } else if (name.find("CAN_DataFrame") != std::string::npos) {
            is_can = true;
        }
        // An error frame is useful without an identifier, and decode() sets it to 0; the other
        // types cannot do without one.
        if (!is_can || (!group.id.present && group.type != FrameType::error)) {
            return true;  // another bus or plain signals: no frames here
        }
        if (group.bytes.vlsd && group.bytes.data_link != 0) {
            Block target;
            // The header and links are enough here, as only the kind of the target decides which
            // way the payloads are stored.
            if (!file_.block(group.bytes.data_link, target, error, 0)) {
                return false;
            }
            if (std::memcmp(target.id, "##CG", 4) == 0) {
                const auto found = vlsd_links_.find(group.bytes.data_link);
                if (found == vlsd_links_.end()) {
                    // The VLSD group comes later in the list: its record id is in its block.
                    Block vlsd_block;
                    if (!file_.block(group.bytes.data_link, vlsd_block, error) || vlsd_block.data.size() < 8) {
                        return false;
                    }
                    group.vlsd_group = read_le<std::uint64_t>(vlsd_block.data.data());
                } else {
                    group.vlsd_group = found->second;
                }
            } else {
                // SD data is a stream of its own that can be read at any offset, so these payloads
                // need not come before their frames.
                if (!group.signal_data.open(file_, group.bytes.data_link, error)) {
                    return false;
                }
                group.has_signal_data = true;
            }
        }
        groups_.push_back(std::move(group));
        return true;
    }

    // Walks a list of channels and, through the second link, the channels a channel is made of.
    // `seen` is shared by all levels and `depth` limits the nesting, so a damaged file cannot keep
    // the walk going.
    bool add_channels(std::uint64_t link, FrameGroup& group, bool& is_can, Mf4Error& error,
                      std::set<std::uint64_t>& seen, int depth)
    {
        for (std::uint64_t cn = link; cn != 0;) {
            if (!seen.insert(cn).second || depth > 4) {
                error = {cn, "the channels' links form a loop"};
                return false;
            }
            Block channel;
            if (!file_.block(cn, channel, error) || std::memcmp(channel.id, "##CN", 4) != 0 ||
                channel.links.size() < 8 || channel.data.size() < 24) {
                if (error.reason.empty()) {
                    error = {cn, "a channel link points to no CN block"};
                }
                return false;
            }
            std::string name = file_.text(channel.links[2]);
            if (name.rfind("CAN_DataFrame", 0) == 0 || name.rfind("CAN_RemoteFrame", 0) == 0 ||
                name.rfind("CAN_ErrorFrame", 0) == 0) {
                is_can = true;
            }
            const std::size_t dot = name.rfind('.');
            // The part behind the last dot, so "CAN_DataFrame.ID" and a plain "ID" both fill the
            // same field.
            const std::string leaf = dot == std::string::npos ? name : name.substr(dot + 1);
            Field field;
            field.present = true;
            const std::uint8_t type = channel.data[0];
            const std::uint8_t sync = channel.data[1];
            field.data_type = channel.data[2];
            field.bit_offset = channel.data[3];
            field.byte_offset = read_le<std::uint32_t>(channel.data.data() + 4);
            field.bit_count = read_le<std::uint32_t>(channel.data.data() + 8);
            field.vlsd = type == 1;
            field.data_link = channel.links[5];
            read_conversion(channel.links[4], field);
            // read_uint() shifts by `64 - bit_offset` and allows for at most 9 bytes, and both
            // rely on an offset of 0 to 7.
            if (field.bit_offset > 7) {
                error = {cn, "a channel with a bit offset of " + std::to_string(field.bit_offset)};
                return false;
            }
            // The time channel is known by its type and not by its name, and this test comes first
            // so that a time channel called "ID", say, cannot replace the identifier.
            if ((type == 2 || type == 3) && sync == 1) {
                group.time = field;
            } else if (leaf == "BusChannel") {
                group.bus = field;
            } else if (leaf == "ID") {
                group.id = field;
            } else if (leaf == "IDE") {
                group.ide = field;
            } else if (leaf == "DLC") {
                group.dlc = field;
            } else if (leaf == "DataLength") {
                group.length = field;
            } else if (leaf == "DataBytes") {
                group.bytes = field;
            } else if (leaf == "Dir") {
                group.dir = field;
            } else if (leaf == "EDL") {
                group.edl = field;
            } else if (leaf == "BRS") {
                group.brs = field;
            } else if (leaf == "ESI") {
                group.esi = field;
            } else if (leaf == "RTR") {
                group.rtr = field;
            }
            if (channel.links[1] != 0 && !add_channels(channel.links[1], group, is_can, error, seen, depth + 1)) {
                return false;
            }
            cn = channel.links[0];
        }
        return true;
    }

    // Leaves the field at offset 0 and factor 1, which changes nothing, when there is no
    // conversion, when it cannot be read or when it is not a linear one.
    void read_conversion(std::uint64_t link, Field& field) const
    {
        Block conversion;
        Mf4Error ignored;
        if (link == 0 || !file_.block(link, conversion, ignored, 64) || std::memcmp(conversion.id, "##CC", 4) != 0 ||
            conversion.data.size() < 40) {
            return;
        }
        if (conversion.data[0] == 1) {  // linear: offset + factor * raw
            double offset = 0, factor = 1;
            offset = read_le<double>(conversion.data.data() + 24);
            factor = read_le<double>(conversion.data.data() + 32);
            if (std::isfinite(offset) && std::isfinite(factor)) {
                field.offset = offset;
                field.factor = factor;
            }
        }
    }

    // Reads records until one gives a frame or a problem; `end` means the group's data is used up.
    // Payload records and records of other groups are taken in or stepped over on the way.
    Step next_record(LogRecord& record, LogProblem& problem)
    {
        while (position_ < data_.size()) {
            const std::uint64_t at = position_;
            std::uint64_t record_id = 0;
            Mf4Error error;
            if (record_id_size_ > 0) {
                std::uint8_t id_bytes[8] = {};
                if (!data_.read(at, id_bytes, record_id_size_, error)) {
                    return stop_group(problem, at, error);
                }
                for (std::size_t i = 0; i < record_id_size_; ++i) {
                    // The id is little-endian in 1 to 8 bytes: 0x02 0x01 is record id 258. Without
                    // id bytes it stays 0, and the group's record id must be 0 to match.
                    record_id |= static_cast<std::uint64_t>(id_bytes[i]) << (8 * i);
                }
            }
            const std::uint64_t body_at = at + record_id_size_;
            const auto vlsd = vlsd_groups_.find(record_id);
            if (vlsd != vlsd_groups_.end()) {
                std::uint8_t length_bytes[4];
                if (!data_.read(body_at, length_bytes, 4, error)) {
                    return stop_group(problem, at, error);
                }
                const std::uint32_t length = read_le<std::uint32_t>(length_bytes);
                // The buffer is capped before the length is checked, so a damaged length cannot
                // ask for gigabytes. A capped buffer is then smaller than `length`, which the next
                // line reports.
                std::vector<std::uint8_t> payload(std::min<std::uint32_t>(length, kMaxVlsdRecord));
                if (length > payload.size() || !data_.read(body_at + 4, payload.data(), payload.size(), error)) {
                    error.reason = error.reason.empty() ? "a signal data record of " + std::to_string(length) + " bytes"
                                                        : error.reason;
                    return stop_group(problem, at, error);
                }
                if (vlsd->second.pending.size() < kMaxPendingVlsd) {
                    vlsd->second.pending[vlsd->second.next_offset] = std::move(payload);
                }
                // The offset counts the 4 length bytes and the payload but no record id: payloads
                // of 8 and 64 bytes lie at 0 and 12, and the next one at 80. It advances even when
                // the payload was dropped, or later offsets would be wrong.
                vlsd->second.next_offset += 4 + static_cast<std::uint64_t>(length);
                position_ = body_at + 4 + length;
                continue;
            }
            const auto size = other_sizes_.find(record_id);
            // Without the size of this record the start of the next one cannot be found, so the
            // rest of the group has to be given up.
            if (size == other_sizes_.end()) {
                problem = {group_offset_, "a record of an unknown record id " + std::to_string(record_id) + " at byte " +
                                              std::to_string(at) + " of the data group's data; the rest of the group is not read"};
                position_ = data_.size();
                return Step::problem;
            }
            // Such records would leave `position_` where it is and the loop would never end. With
            // a record id each record takes at least that id's bytes.
            if (record_id_size_ == 0 && size->second == 0) {
                problem = {group_offset_, "a channel group of records without bytes; the group is not read"};
                position_ = data_.size();
                return Step::problem;
            }
            // Moves on before the record is decoded, so that after a problem with its contents the
            // next call starts at the following record.
            position_ = body_at + size->second;
            const FrameGroup* group = nullptr;
            for (const FrameGroup& candidate : groups_) {
                if (candidate.record_id == record_id) {
                    group = &candidate;
                }
            }
            if (group == nullptr) {
                continue;  // a channel group of something else
            }
            record_.resize(size->second);
            if (!data_.read(body_at, record_.data(), record_.size(), error)) {
                return stop_group(problem, at, error);
            }
            const Step step = decode(*group, record, problem, at);
            if (step != Step::end) {
                return step;
            }
        }
        return Step::end;
    }

    // Reports a failure that leaves no known place to go on from. With `position_` at the end of
    // the data, the next call finds the group finished and opens the following one.
    Step stop_group(LogProblem& problem, std::uint64_t at, const Mf4Error& error)
    {
        const std::uint64_t offset = error.offset != 0 ? error.offset : group_offset_;
        problem = {offset, error.reason + " (at byte " + std::to_string(at) + " of the data group's data)"};
        position_ = data_.size();
        return Step::problem;
    }

    // Turns the bytes in `record_` into a frame. It gives a frame or a problem, and the fields a
    // group does not have are replaced by defaults where that is possible.
    Step decode(const FrameGroup& group, LogRecord& record, LogProblem& problem, std::uint64_t at)
    {
        const std::uint8_t* bytes = record_.data();
        const std::size_t size = record_.size();
        LogLine& out = record.line;
        // The caller may pass the same record each time, so what the last frame left in it must go
        // first.
        reset_line(out);
        record.position = group_offset_;
        const auto fail = [&](const std::string& reason) {
            problem = {group_offset_, reason + " in the record at byte " + std::to_string(at) + " of the data group's data"};
            return Step::problem;
        };
        std::int64_t ns = 0;
        // A group without a time channel gives frames without a time, which is no error; a time
        // channel with an unusable value is one.
        if (group.time.present && read_seconds_ns(bytes, size, group.time, ns)) {
            out.has_time = true;
            out.time = time_of_ns(add_ns(start_ns_, ns), 9);
        } else if (group.time.present) {
            return fail("a time stamp that is not a number of seconds");
        }
        std::uint64_t value = 0;
        // A group without a BusChannel counts as channel 1, which is named can0.
        out.interface = channel_name_.of(read_uint(bytes, size, group.bus, value) ? value : 1);
        out.direction = read_uint(bytes, size, group.dir, value) ? (value != 0 ? 'T' : 'R') : 'R';
        Frame& frame = out.frame;
        frame.type = group.type;
        std::uint64_t id = 0;
        if (!read_uint(bytes, size, group.id, id) && group.type != FrameType::error) {
            return fail("no identifier");
        }
        std::uint64_t ide = 0;
        // Without an IDE channel, bit 31 of the identifier marks an extended one: 0x98FF1234 is
        // extended with the identifier 0x18FF1234, while 0x123 is a standard one.
        frame.extended = read_uint(bytes, size, group.ide, ide) ? ide != 0 : (id & 0x80000000U) != 0;
        frame.id = static_cast<std::uint32_t>(id & (frame.extended ? 0x1FFFFFFFU : 0x7FFU));
        if (group.type == FrameType::error) {
            frame.extended = false;
            frame.id = 0;
            return Step::frame;
        }
        std::uint64_t flag = 0;
        const bool fd = read_uint(bytes, size, group.edl, flag) && flag != 0;
        if (read_uint(bytes, size, group.rtr, flag) && flag != 0) {
            frame.type = FrameType::remote;
        }
        std::uint64_t dlc = 0;
        const bool have_dlc = read_uint(bytes, size, group.dlc, dlc);
        std::uint64_t length = 0;
        // DataLength wins over the DLC. The fallback depends on `fd`, because the codes above 8
        // differ: DLC 13 stands for 32 bytes in CAN FD but for 8 in classic CAN.
        if (!read_uint(bytes, size, group.length, length)) {
            length = have_dlc ? length_of_dlc(static_cast<unsigned>(dlc & 0xFU), fd) : 0;
        }
        // The limit is tested first, so the narrowing casts here and below cannot cut a large
        // length down to a valid one. CAN FD has no length of 9, for example, so a value between
        // the steps is refused as well.
        if (length > (fd ? kMaxPayload : 8U) || !is_fd_length(static_cast<unsigned>(length))) {
            return fail("a data length of " + std::to_string(length));
        }
        frame.length = static_cast<std::uint8_t>(length);
        if (fd) {
            // Replaces a remote type set above, as CAN FD has no remote frames.
            frame.type = FrameType::fd;
            const bool brs = read_uint(bytes, size, group.brs, flag) && flag != 0;
            const bool esi = read_uint(bytes, size, group.esi, flag) && flag != 0;
            frame.fd_flags = static_cast<std::uint8_t>((brs ? 1 : 0) | (esi ? 2 : 0));
        } else if (have_dlc && dlc > 8 && frame.length == 8) {
            // Classic CAN allows the codes 9 to 15 for 8 bytes; the code is kept so that the
            // original DLC is not lost behind the length 8.
            frame.dlc_code = static_cast<std::uint8_t>(dlc & 0xFU);
        }
        if (frame.type == FrameType::remote) {
            if (have_dlc) {
                // A remote frame carries no data, so its DataLength may well be 0; the DLC says
                // how many bytes it asks for. It returns before the payload is looked up, since
                // there is none.
                frame.length = length_of_dlc(static_cast<unsigned>(dlc & 0xFU), false);
            }
            return Step::frame;
        }
        return payload(group, bytes, size, frame, fail);
    }

    // Fills the frame's data from one of three places: the record itself, SD data, or a payload
    // record read earlier. `frame.length` is already checked against the frame's limit; `fail` is
    // decode()'s own, so messages name the same record.
    template <typename Fail>
    Step payload(const FrameGroup& group, const std::uint8_t* bytes, std::size_t size, Frame& frame, const Fail& fail)
    {
        const Field& field = group.bytes;
        if (frame.length == 0) {
            return Step::frame;
        }
        if (!field.present) {
            return fail("no DataBytes channel");
        }
        if (!field.vlsd) {
            // The length must fit both the record and the channel: a channel of 64 bits holds 8
            // bytes, and a longer frame would take in the bytes of its neighbours.
            if (field.byte_offset > size || frame.length > size - field.byte_offset ||
                frame.length > field.bit_count / 8) {
                return fail("DataBytes beyond the record");
            }
            std::memcpy(frame.data.data(), bytes + field.byte_offset, frame.length);
            return Step::frame;
        }
        // For signal data the record holds an offset at the channel's place, read as 64 bits
        // little-endian whatever type and size the channel gives for the payload itself.
        Field offset_field = field;
        offset_field.data_type = 0;
        offset_field.bit_count = 64;
        offset_field.bit_offset = 0;
        std::uint64_t offset = 0;
        if (!read_uint(bytes, size, offset_field, offset)) {
            return fail("no signal data offset");
        }
        if (group.has_signal_data) {
            std::uint8_t length_bytes[4];
            Mf4Error error;
            // Reading changes only the stream's cache of the last unpacked block, not what the
            // group describes.
            auto& stream = const_cast<DataStream&>(group.signal_data);
            if (!stream.read(offset, length_bytes, 4, error)) {
                return fail("a signal data offset beyond the SD data");
            }
            const std::uint32_t stored = read_le<std::uint32_t>(length_bytes);
            // At the offset lie 4 bytes of length and then the payload. More stored bytes than the
            // frame needs are accepted, and the rest is ignored.
            if (stored < frame.length || !stream.read(offset + 4, frame.data.data(), frame.length, error)) {
                return fail("signal data shorter than the frame's data length");
            }
            return Step::frame;
        }
        const auto vlsd = vlsd_groups_.find(group.vlsd_group);
        if (vlsd == vlsd_groups_.end()) {
            return fail("DataBytes in signal data this reader cannot find");
        }
        auto& pending = vlsd->second.pending;
        const auto found = pending.find(offset);
        // The data is read once from front to back, so a payload record has to stand before the
        // frame that refers to it.
        if (found == pending.end() || found->second.size() < frame.length) {
            return fail("DataBytes that refer to a signal data record not read before the frame");
        }
        std::memcpy(frame.data.data(), found->second.data(), frame.length);
        // Drops this payload and all with smaller offsets, which keeps the map small. With
        // payloads at 0, 12 and 24, a frame that refers to 12 leaves only 24, so frames must refer
        // to payloads in rising order.
        pending.erase(pending.begin(), std::next(found));
        return Step::frame;
    }

    int descriptor_;
    bool owns_;
    File file_;
    std::int64_t start_ns_ = 0;
    std::uint64_t next_group_ = 0;
    std::uint64_t next_group_from_ = 64;  // the block holding the link to it: HD, then each DG
    std::set<std::uint64_t> seen_groups_;
    bool in_group_ = false;
    std::uint64_t group_offset_ = 0;
    std::size_t record_id_size_ = 0;
    std::vector<FrameGroup> groups_;
    std::map<std::uint64_t, VlsdGroup> vlsd_groups_;
    // Keyed by the offset in the file, which is unique across data groups, so open_group() does
    // not clear it as it does the tables keyed by record id.
    std::map<std::uint64_t, std::uint64_t> vlsd_links_;  // CG block offset to its record id
    std::map<std::uint64_t, std::uint32_t> other_sizes_;  // record id to record size
    DataStream data_;
    std::uint64_t position_ = 0;
    std::uint64_t data_done_ = 0;
    // Kept between records so that its memory is reused instead of being allocated for each one.
    std::vector<std::uint8_t> record_;
    ChannelName channel_name_;
};

}  // namespace

// Gives a source that is ready for next(), or null with the reason in `error`. A total size of 0
// is taken as input that cannot be read at an offset, and is refused before anything is read.
std::unique_ptr<FrameSource> open_mf4(Opening&& opening, std::string& error)
{
    if (opening.total_size == 0) {
        error = "a file is read at any offset: give its name, not standard input or a pipe";
        return nullptr;
    }
    auto source = std::make_unique<Mf4Source>(std::move(opening));
    if (!source->open(error)) {
        return nullptr;  // the source closes the descriptor it owns
    }
    return source;
}

}  // namespace canlib::logs::formats
