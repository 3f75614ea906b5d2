// Vector BLF logs (binary): the reader of the CAN objects, in zlib-compressed or plain log
// containers or at the top level, and the writer of compressed containers.
#if CANLIB_LOGS_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "format_common.hpp"

namespace canlib::logs::formats {

namespace {

// The writer makes its header exactly this long. The reader takes the size from the file and falls
// back to this one when that size is impossible.
constexpr std::size_t kFileHeaderSize = 144;
// Every object opens with these 16 bytes: signature (4), header size (2), header version (2),
// object size (4) and type (4). The object size counts these bytes too, so it can't be below 16.
constexpr std::size_t kBaseHeaderSize = 16;
// Follows the base header in a container: compression method (2 bytes), 6 unused, unpacked size
// (4), 4 unused. The packed data therefore starts 32 bytes into the object.
constexpr std::size_t kContainerHeaderSize = 16;
// Objects bigger than this are not CAN objects: a damaged size field.
constexpr std::uint32_t kMaxObjectSize = 64 * 1024 * 1024;
// Containers unpack to at most this (Vector's tools write 128 KiB).
constexpr std::uint32_t kMaxContainerData = 64 * 1024 * 1024;
// The writer closes a container once it holds this much. The check comes after a whole object is
// appended, so a container overshoots by less than one object and no object is split between two.
constexpr std::size_t kWriterContainerData = 128 * 1024;

enum ObjectType : std::uint32_t {
    kCanMessage = 1,
    kCanError = 2,
    kLogContainer = 10,
    kCanErrorExt = 73,
    kCanMessage2 = 86,
    kCanFdMessage = 100,
    kCanFdMessage64 = 101,
};

// Bit 31 of a stored identifier marks a 29-bit one; it has to be masked off before the value is
// used as an id.
constexpr std::uint32_t kExtendedFlag = 0x80000000U;
// Bits of an object's flags field that give the unit of its time stamp. With both set, the reader
// lets nanoseconds win; with neither, it also counts in nanoseconds.
constexpr std::uint32_t kTimeTenMicroseconds = 1;
constexpr std::uint32_t kTimeOneNanosecond = 2;

// Reads four bytes, so the caller must have at least that many left.
bool is_object_signature(const std::uint8_t* bytes) noexcept { return std::memcmp(bytes, "LOBJ", 4) == 0; }

// Vector's SYSTEMTIME (year, month, weekday, day, hour, minute, second, millisecond) as ns since
// 1970, taken as UTC; false when the header leaves it empty.
bool systemtime_ns(const std::uint8_t* bytes, std::int64_t& ns)
{
    // The fields are 16-bit little-endian. The weekday at offset 4 is skipped, because the date
    // alone fixes the day.
    const unsigned year = read_le<std::uint16_t>(bytes), month = read_le<std::uint16_t>(bytes + 2);
    const unsigned day = read_le<std::uint16_t>(bytes + 6), hour = read_le<std::uint16_t>(bytes + 8);
    const unsigned minute = read_le<std::uint16_t>(bytes + 10), second = read_le<std::uint16_t>(bytes + 12);
    const unsigned millisecond = read_le<std::uint16_t>(bytes + 14);
    // A header left as zeros fails here on its year. Second 60 is let through for leap seconds and
    // comes out as the first second of the next minute.
    if (year < 1900 || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || millisecond > 999) {
        return false;
    }
    const std::int64_t days = days_from_civil(year, month, day);
    ns = (((days * 24 + hour) * 60 + minute) * 60 + second) * 1'000'000'000LL + millisecond * 1'000'000LL;
    return true;
}

// The inverse of systemtime_ns. It appends 16 bytes in either case; without a time they are all
// zero, which systemtime_ns then refuses, so the log reads back as relative.
void append_systemtime(std::string& out, std::int64_t ns, bool present)
{
    const CivilTime civil = civil_from_ns(ns);
    const std::uint16_t fields[8] = {
        static_cast<std::uint16_t>(present ? civil.year : 0), static_cast<std::uint16_t>(present ? civil.month : 0),
        static_cast<std::uint16_t>(present ? civil.weekday : 0), static_cast<std::uint16_t>(present ? civil.day : 0),
        static_cast<std::uint16_t>(present ? civil.hour : 0), static_cast<std::uint16_t>(present ? civil.minute : 0),
        static_cast<std::uint16_t>(present ? civil.second : 0), static_cast<std::uint16_t>(present ? civil.millisecond : 0)};
    for (const std::uint16_t field : fields) {
        append_le(out, field);
    }
}

// Bytes that keep their memory from one use to the next, left uninitialised until written.
class Buffer {
public:
    // Growing replaces the memory and does not carry the old bytes over, so any that are still
    // needed must be copied out first. A size of 0 still yields a valid pointer, and a smaller
    // request keeps the larger block.
    std::uint8_t* reserve(std::size_t size)
    {
        if (size > capacity_ || !bytes_) {
            bytes_.reset(new std::uint8_t[std::max<std::size_t>(size, 1)]);
            capacity_ = std::max<std::size_t>(size, 1);
        }
        return bytes_.get();
    }
    std::uint8_t* data() noexcept { return bytes_.get(); }
    const std::uint8_t* data() const noexcept { return bytes_.get(); }
    void swap(Buffer& other) noexcept
    {
        bytes_.swap(other.bytes_);
        std::swap(capacity_, other.capacity_);
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

// Room before an unpacked container for the rest of an object that began in the container before,
// so that the two join without copying the container.
constexpr std::size_t kHeadroom = 4096;

// One object at the top level of the file, read ahead of the frames so that the containers after
// the one being read unpack meanwhile on other cores (inflating is most of a BLF reader's work).
struct Ahead {
    // object was read whole; cut means reading has to stop there, with the reason in problem; end
    // is a normal end of the input. Both cut and end stop the reading ahead.
    enum class Kind : std::uint8_t { object, cut, end };
    // Moves from none to queued in submit(), to running when a worker or the reader claims the
    // job, then to done. Only the thread that moved it to running may touch the unpacked data
    // until it is done.
    enum class Unpack : std::uint8_t { none, queued, running, done };

    Kind kind = Kind::end;
    std::uint64_t at = 0;          // where the object starts
    std::uint64_t end_offset = 0;  // the input's offset after it
    // Counts the base header. It stays 0 for cut and end, so those add nothing for their size to
    // the bytes read ahead.
    std::uint32_t size = 0;
    Buffer object;
    LogProblem problem;  // Kind::cut: why the rest of the file is not read
    // A compressed container: its unpacking, by a worker or by the reader. `unpack` is the
    // workers' (under their lock); `submitted`, the reader's own record of having handed it over.
    Unpack unpack = Unpack::none;
    bool submitted = false;
    // What the container's header claims, not what came out; it must be set before the item is
    // handed to a worker, which sizes its buffer from it.
    std::uint32_t unpacked_size = 0;
    Buffer unpacked;  // kHeadroom bytes, then the container's data
    // The zlib result and the byte count it reported. The reader checks both against the header's
    // claim, and only after the unpacking is done.
    int status = 0;
    unsigned long length = 0;
};

// Runs without a lock and touches only this item, which is what lets several containers unpack at
// once. It reports failure through status instead of throwing it at the worker, and leaves the
// judgement to unpack_container.
void inflate_container(Ahead& item)
{
#if CANLIB_LOGS_ZLIB
    std::uint8_t* out = item.unpacked.reserve(kHeadroom + item.unpacked_size) + kHeadroom;
    // In and out: the room offered to zlib, then the bytes really written. A container holding
    // more than it claims fails for lack of room; one holding less shows up as a smaller length.
    uLongf length = item.unpacked_size;
    item.status = ::uncompress(out, &length, item.object.data() + kBaseHeaderSize + kContainerHeaderSize,
                               static_cast<uLong>(item.size - kBaseHeaderSize - kContainerHeaderSize));
    item.length = length;
#else
    item.status = -1;
    item.length = 0;
#endif
}

// Threads that unpack containers in the order they are handed in; the reader takes each result in
// file order, and unpacks one itself when no worker has begun it yet.
class InflateWorkers {
public:
    explicit InflateWorkers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    // Waiting jobs are abandoned, not drained: a worker leaves as soon as it sees stopping_, after
    // finishing the container it is on. The items must outlive this call, since that last
    // container is still being written to.
    ~InflateWorkers()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    InflateWorkers(const InflateWorkers&) = delete;
    InflateWorkers& operator=(const InflateWorkers&) = delete;

    // Only the pointer is queued, so the item must stay at the same address until finish() has
    // returned for it. Everything the unpacking reads has to be filled in before this call.
    void submit(Ahead& item)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            item.unpack = Ahead::Unpack::queued;
            jobs_.push_back(&item);
        }
        ready_.notify_one();
    }

    // Returns once the item is unpacked, whoever did it. Calling it again for a finished item
    // returns at once, which next_outer relies on.
    void finish(Ahead& item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Nobody has begun it, so the reader does the work instead of sleeping behind other jobs.
        // Taking it out of the queue and marking it running under one lock keeps a worker from
        // picking up the same item.
        if (item.unpack == Ahead::Unpack::queued) {
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &item));
            item.unpack = Ahead::Unpack::running;
            // The lock is dropped for the long part, or the workers could neither fetch nor
            // complete jobs meanwhile.
            lock.unlock();
            inflate_container(item);
            lock.lock();
            item.unpack = Ahead::Unpack::done;
            return;
        }
        // A worker has it, or had it. The predicate is tested before sleeping, so a container that
        // was completed earlier is not waited for.
        done_.wait(lock, [&] { return item.unpack == Ahead::Unpack::done; });
    }

private:
    // The lock is held except while inflating. States and queue therefore change together, and the
    // lock also passes the unpacked bytes to the reader: it sees done only after they are written.
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            Ahead* item = jobs_.front();
            jobs_.pop_front();
            item->unpack = Ahead::Unpack::running;
            lock.unlock();
            inflate_container(*item);
            lock.lock();
            item->unpack = Ahead::Unpack::done;
            // One condition serves every item, so the waiting reader wakes for each container and
            // checks whether it was the one it needs.
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable done_;
    std::deque<Ahead*> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// At most this many top-level objects, and about this many bytes, are read ahead.
constexpr std::size_t kMaxAheadObjects = 8;
// Counts packed and unpacked bytes together. It is tested before an object is read, so one large
// object can carry the total past it.
constexpr std::uint64_t kMaxAheadBytes = 32 * 1024 * 1024;

// Two layers: next_outer takes whole objects from the file, reading ahead of them, and next_inner
// walks the objects inside the container unpacked last. Whatever next_inner can't complete stays
// in current_ and is put in front of the next container's data. Frames come out in file order,
// whichever thread unpacked them.
class BlfSource final : public SourceBase {
public:
    explicit BlfSource(Opening&& opening)
        : SourceBase(LogFormat::blf, opening.name, opening.total_size),
          input_(opening.descriptor, opening.owns, std::move(opening.head), opening.name)
    {
        set_time_base(TimeBase::relative, "relative: the header gives no start time");
    }

    // Loops because a container may hold no CAN frame at all, or only part of an object.
    // next_outer is reached only when next_inner has run dry, so at most an unfinished tail is
    // pending when the next container replaces the current one.
    Step next(LogRecord& record, LogProblem& problem) override
    {
        if (!header_read_ && !read_header(problem)) {
            return ended_ ? Step::end : Step::problem;
        }
        for (;;) {
            // Objects waiting in the unpacked container come first.
            switch (next_inner(record, problem)) {
            case Inner::frame: return Step::frame;
            case Inner::problem: return Step::problem;
            case Inner::empty: break;
            }
            // Set after a fault that stops the reading, which was reported by the call before;
            // from then on there is only the end.
            if (ended_) {
                return Step::end;
            }
            const Outer outer = next_outer(record, problem);
            if (outer == Outer::frame) {
                return Step::frame;
            }
            if (outer == Outer::problem) {
                return Step::problem;
            }
            if (outer == Outer::end) {
                ended_ = true;
                if (input_.error()) {
                    io_error_ = *input_.error();
                    return Step::end;
                }
                // Bytes still pending at the end belong to an object whose rest never came.
                // Clearing them makes the next call return the end instead of the same report.
                if (pending_end_ > pending_at_) {
                    problem = {container_offset_, "the last container ends inside an object (" +
                                                      std::to_string(pending_end_ - pending_at_) +
                                                      " bytes left over): the file was cut short"};
                    clear_pending();
                    return Step::problem;
                }
                return Step::end;
            }
        }
    }

    // The objects read ahead are not consumed yet.
    std::uint64_t bytes_consumed() const noexcept override { return ahead_.empty() ? input_.offset() : consumed_; }

private:
    // empty means that nothing is to be reported and reading goes on: either the object was of a
    // kind not read, or the container has no further whole object.
    enum class Inner { frame, problem, empty };
    // container also stands for a top-level object that was skipped; it just tells next() to go
    // round again.
    enum class Outer { frame, problem, container, end };

    // False means that next() must return now: the end for an input error, otherwise a problem.
    // The flag is set first, so a bad header is reported once and the next call goes on to the
    // objects.
    bool read_header(LogProblem& problem)
    {
        header_read_ = true;
        // Only the fields up to the two times are read: the start at offset 40 and the stop at 56,
        // 16 bytes each. The rest of the header is skipped by its own size.
        std::uint8_t header[72];
        if (input_.read(header, sizeof header) < sizeof header) {
            ended_ = true;
            if (input_.error()) {
                io_error_ = *input_.error();
                return false;
            }
            problem = {0, "the file ends inside its header (" + std::to_string(input_.offset()) + " of 72 bytes)"};
            // ended_ would make next() return the end and swallow the report. truncated_header_
            // takes over on the following call, where next_outer ends without reading on.
            ended_ = false;  // one report, then the end
            truncated_header_ = true;
            return false;
        }
        const std::uint32_t header_size = read_le<std::uint32_t>(header + 4);
        // Below 72 the times would lie outside the header, and above 1 MiB the size is taken as
        // damage. The usual size is assumed then, so the objects can still be read.
        if (header_size < sizeof header || header_size > 1 << 20) {
            problem = {4, "the header size " + std::to_string(header_size) + " is not a BLF header's"};
            skip_to(kFileHeaderSize);
            return false;
        }
        std::int64_t start = 0;
        if (systemtime_ns(header + 40, start)) {
            start_ns_ = start;
            set_time_base(TimeBase::absolute, "absolute: " + format_civil(start) +
                                                  " (the header's start, taken as UTC) plus each object's time");
        }
        skip_to(header_size);
        return true;
    }

    // Moves forward by reading and discarding, so it needs no seeking. It stops quietly when the
    // input ends; the next read then finds the end.
    void skip_to(std::uint64_t offset)
    {
        std::uint8_t scratch[512];
        while (input_.offset() < offset) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, offset - input_.offset()));
            if (input_.read(scratch, want) < want) {
                return;
            }
        }
    }

    // The next object at the top level of the file.
    // Reads the next object at the top level of the file into `item`, or why there is none.
    void read_object(Ahead& item)
    {
        item.kind = Ahead::Kind::end;
        item.unpack = Ahead::Unpack::none;
        item.submitted = false;
        item.size = 0;
        std::uint8_t base[kBaseHeaderSize];
        const std::uint64_t offset = input_.offset();
        item.at = offset;
        std::size_t got = input_.read(base, sizeof base);
        if (got == 0) {
            item.end_offset = input_.offset();
            return;
        }
        // Objects are padded to four bytes, so the signature may come up to three bytes later.
        std::size_t shift = 0;
        // Looks past at most three zero bytes. With two bytes of padding, shift becomes 2, the 14
        // good bytes move to the front and two more are read to complete the 16.
        while (got == sizeof base && !is_object_signature(base + shift) && shift < 3 && base[shift] == 0) {
            ++shift;
        }
        if (shift > 0 && is_object_signature(base + shift)) {
            std::memmove(base, base + shift, sizeof base - shift);
            got = sizeof base - shift + input_.read(base + sizeof base - shift, shift);
        }
        // Positions in reports name the signature, not the padding before it.
        const std::uint64_t object_at = offset + shift;
        item.at = object_at;
        item.end_offset = input_.offset();
        if (got < 4 && std::all_of(base, base + got, [](std::uint8_t byte) { return byte == 0; })) {
            return;  // the last object's padding
        }
        // Holds until the object has been read whole, so each early return below leaves a cut with
        // its reason.
        item.kind = Ahead::Kind::cut;
        if (got < sizeof base) {
            item.problem = {object_at, "the file ends inside an object's header (" + std::to_string(got) +
                                           " of 16 bytes): the file was cut short"};
            return;
        }
        if (!is_object_signature(base)) {
            item.problem = {object_at, "no object here (expected LOBJ): the file is damaged; the rest is not read"};
            return;
        }
        const std::uint32_t size = read_le<std::uint32_t>(base + 8);
        // Checked before the size is used: a smaller one would make the body length wrap around,
        // and a larger one would reserve memory on the word of a damaged field.
        if (size < kBaseHeaderSize || size > kMaxObjectSize) {
            item.problem = {object_at, "the object's size " + std::to_string(size) + " is impossible; the rest is not read"};
            return;
        }
        // The base header is stored with the body, so that offsets count from the signature here
        // just as they do for objects inside a container.
        std::uint8_t* object = item.object.reserve(size);
        std::memcpy(object, base, kBaseHeaderSize);
        const std::size_t body = size - kBaseHeaderSize;
        const std::size_t body_got = input_.read(object + kBaseHeaderSize, body);
        item.end_offset = input_.offset();
        if (body_got < body) {
            item.problem = {object_at, "truncated object: the file ends after " +
                                           std::to_string(body_got + kBaseHeaderSize) + " of its " +
                                           std::to_string(size) + " bytes"};
            return;
        }
        item.kind = Ahead::Kind::object;
        item.size = size;
    }

    // A compressed container whose size fields are plausible: unpacked ahead by the workers.
    static bool unpacks_ahead(const Ahead& item) noexcept
    {
        if (item.kind != Ahead::Kind::object || item.size < kBaseHeaderSize + kContainerHeaderSize ||
            read_le<std::uint32_t>(item.object.data() + 12) != kLogContainer) {
            return false;
        }
        const std::uint8_t* header = item.object.data() + kBaseHeaderSize;
        const std::uint32_t unpacked_size = read_le<std::uint32_t>(header + 8);
        const std::size_t data_size = item.size - kBaseHeaderSize - kContainerHeaderSize;
        return CANLIB_LOGS_ZLIB && read_le<std::uint16_t>(header) == 2 && unpacked_size <= kMaxContainerData &&
               unpacked_size <= data_size * 1100 + 1024;
    }

    void read_ahead()
    {
        // An empty queue is filled whatever the byte limit says, or one huge object would stall
        // the reading. After a cut or an end nothing more is read, so that item stays the last in
        // the queue.
        while (!input_done_ && (ahead_.empty() || (ahead_.size() < kMaxAheadObjects && ahead_bytes_ < kMaxAheadBytes))) {
            std::unique_ptr<Ahead> item;
            if (spare_.empty()) {
                item = std::make_unique<Ahead>();
            } else {
                item = std::move(spare_.back());
                spare_.pop_back();
            }
            read_object(*item);
            input_done_ = item->kind != Ahead::Kind::object;
            if (unpacks_ahead(*item)) {
                item->unpacked_size = read_le<std::uint32_t>(item->object.data() + kBaseHeaderSize + 8);
                // The first container unpacks in this thread: short files start no threads.
                if (!workers_ && compressed_seen_++ > 0) {
                    const unsigned cores = std::thread::hardware_concurrency();
                    // An unknown core count is given as 0 and starts no threads either. One core
                    // is left to the reader: 2 cores give one worker, 4 or more give three.
                    if (cores > 1) {
                        workers_ = std::make_unique<InflateWorkers>(std::min(cores - 1, 3U));
                    }
                }
                if (workers_) {
                    workers_->submit(*item);
                    // Kept apart from unpack so that the reader can test it without taking the
                    // workers' lock.
                    item->submitted = true;
                }
            }
            ahead_bytes_ += item->size + item->unpacked_size;
            ahead_.push_back(std::move(item));
        }
    }

    // The next object at the top level of the file.
    Outer next_outer(LogRecord& record, LogProblem& problem)
    {
        if (truncated_header_) {
            return Outer::end;
        }
        read_ahead();
        if (ahead_.empty()) {
            return Outer::end;
        }
        std::unique_ptr<Ahead> item = std::move(ahead_.front());
        ahead_.pop_front();
        // Must use the same two values that were added in read_ahead, so it comes before take(),
        // which may change the item.
        ahead_bytes_ -= item->size + item->unpacked_size;
        consumed_ = item->end_offset;
        const Outer outer = take(*item, record, problem);
        if (item->submitted) {
            workers_->finish(*item);  // done already: every container handed over is taken above
        }
        // read_object doesn't reset this, and read_ahead adds it for every item. Left standing, it
        // would count a recycled plain object as a container.
        item->unpacked_size = 0;
        spare_.push_back(std::move(item));
        return outer;
    }

    // Turns one item into a result for next(). Faults found while reading ahead surface only here,
    // after the frames of all objects before them.
    Outer take(Ahead& item, LogRecord& record, LogProblem& problem)
    {
        if (item.kind == Ahead::Kind::end) {
            return Outer::end;
        }
        if (item.kind == Ahead::Kind::cut) {
            problem = std::move(item.problem);
            return end_after(problem);
        }
        if (read_le<std::uint32_t>(item.object.data() + 12) != kLogContainer) {
            // Files without containers keep their objects at the top level.
            const Inner inner = parse_object(item.object.data(), item.size, item.at, record, problem);
            return inner == Inner::frame ? Outer::frame : inner == Inner::problem ? Outer::problem : Outer::container;
        }
        return unpack_container(item, problem);
    }

    // Without a readable object there is no telling where the next one starts, so the reading
    // stops for good after this one report.
    Outer end_after(const LogProblem&)
    {
        ended_ = true;
        return Outer::problem;
    }

    // Makes the item's data the current container, with the unread tail of the one before in
    // front. On success the pending range covers both; a container that can't be unpacked takes
    // the tail with it, since the tail's rest was in there.
    Outer unpack_container(Ahead& item, LogProblem& problem)
    {
        const std::uint32_t size = item.size;
        const std::uint64_t at = item.at;
        if (size < kBaseHeaderSize + kContainerHeaderSize) {
            problem = {at, "a log container too small for its header"};
            return Outer::problem;
        }
        const std::uint8_t* header = item.object.data() + kBaseHeaderSize;
        const std::uint16_t method = read_le<std::uint16_t>(header);
        const std::uint32_t unpacked_size = read_le<std::uint32_t>(header + 8);
        const std::uint8_t* data = header + kContainerHeaderSize;
        const std::size_t data_size = size - kBaseHeaderSize - kContainerHeaderSize;
        // The rest of an object that began in the previous container goes first.
        const std::size_t kept = pending_end_ - pending_at_;
        std::size_t length = 0;
        if (method == 0) {
            // Stored data is copied behind the headroom as well, so that joining the tail works
            // the same for both methods.
            std::memcpy(item.unpacked.reserve(kHeadroom + data_size) + kHeadroom, data, data_size);
            length = data_size;
        } else if (method == 2) {
            // Deflate packs at most about 1032 to 1: a larger claim is a damaged header.
            if (unpacked_size > kMaxContainerData || unpacked_size > data_size * 1100 + 1024) {
                problem = {at, "a container that claims " + std::to_string(unpacked_size) + " unpacked bytes"};
                return drop_pending(problem, kept);
            }
#if CANLIB_LOGS_ZLIB
            if (!item.submitted) {
                item.unpacked_size = unpacked_size;
                inflate_container(item);
            } else {
                workers_->finish(item);
            }
            // A shorter result is an error too: the bytes up to the claimed size would be
            // uninitialised memory.
            if (item.status != Z_OK || item.length != unpacked_size) {
                problem = {at, std::string("corrupt compressed container (zlib: ") +
                                   (item.status == Z_OK ? "shorter than its header says" : zError(item.status)) + ")"};
                return drop_pending(problem, kept);
            }
            length = unpacked_size;
#else
            problem = {at, "a compressed container, which this build (without zlib) cannot unpack"};
            return drop_pending(problem, kept);
#endif
        } else {
            problem = {at, "a container compressed with method " + std::to_string(method) +
                               " (this reader knows 0, none, and 2, zlib)"};
            return drop_pending(problem, kept);
        }
        std::uint8_t* unpacked = item.unpacked.data();
        // The tail goes right before the new data. With 100 bytes kept, they land at 3996 to 4095,
        // the container's data starts at 4096, and pending_begin_ becomes 3996.
        if (kept <= kHeadroom) {
            if (kept > 0) {
                std::memcpy(unpacked + kHeadroom - kept, current_.data() + pending_at_, kept);
            }
            current_.swap(item.unpacked);  // the container before goes back to the item, for reuse
            pending_begin_ = kHeadroom - kept;
        } else {
            // The tail is longer than the headroom, so both parts are copied into a new block. The
            // old container's memory goes into joined and is freed at the end of this branch.
            Buffer joined;
            std::uint8_t* out = joined.reserve(kept + length);
            std::memcpy(out, current_.data() + pending_at_, kept);
            std::memcpy(out + kept, unpacked + kHeadroom, length);
            current_.swap(joined);
            pending_begin_ = 0;
        }
        pending_at_ = pending_begin_;
        pending_end_ = pending_begin_ + kept + length;
        // Objects inside a container have no file position of their own; frames and reports from
        // it carry this one. An object split over two containers gets that of the second.
        container_offset_ = at;
        return Outer::container;
    }

    void clear_pending() noexcept
    {
        pending_begin_ = 0;
        pending_at_ = 0;
        pending_end_ = 0;
    }

    // After a container that cannot be read, an object split across it is lost too: say so.
    Outer drop_pending(LogProblem& problem, std::size_t kept)
    {
        if (kept > 0) {
            problem.reason += "; the object that began in the container before is lost with it";
        }
        clear_pending();
        return Outer::problem;
    }

    // Hands out the next CAN frame of the current container, passing over other objects. It leaves
    // pending_at_ where it is when an object is incomplete, so that the same bytes are tried again
    // once the next container is joined on.
    Inner next_inner(LogRecord& record, LogProblem& problem)
    {
        while (pending_at_ < pending_end_) {
            const std::size_t left = pending_end_ - pending_at_;
            const std::uint8_t* at = current_.data() + pending_at_;
            std::size_t shift = 0;
            // Up to three zero bytes of padding may precede an object. The bound on left keeps the
            // scan inside the container's data.
            while (shift < 3 && shift < left && at[shift] == 0 && !(left - shift >= 4 && is_object_signature(at + shift))) {
                ++shift;
            }
            if (left - shift < kBaseHeaderSize) {
                break;  // continues in the next container
            }
            at += shift;
            if (!is_object_signature(at)) {
                problem = {container_offset_, "no object inside the container " + std::to_string(pending_at_ - pending_begin_) +
                                                  " bytes in (expected LOBJ); the rest of the container is not read"};
                clear_pending();
                return Inner::problem;
            }
            const std::uint32_t size = read_le<std::uint32_t>(at + 8);
            if (size < kBaseHeaderSize || size > kMaxObjectSize) {
                problem = {container_offset_, "an object of impossible size " + std::to_string(size) +
                                                  " inside the container; the rest of the container is not read"};
                clear_pending();
                return Inner::problem;
            }
            // The header is here but not the whole body. For a size of 116 with 60 bytes left,
            // those 60 wait and become the front of the joined data.
            if (left - shift < size) {
                break;
            }
            // Moved on before the object is parsed, so one that turns out faulty is reported once
            // and the object after it is read next.
            pending_at_ += shift + size;
            const Inner inner = parse_object(at, size, container_offset_, record, problem);
            if (inner != Inner::empty) {
                return inner;
            }
        }
        // The unread rest waits for the next container.
        return Inner::empty;
    }

    // Decodes one whole object, from a container or from the top level. Callers guarantee that
    // size bytes are there and that size is at least 16; the rest is checked here, first the
    // header and then the body length for each type.
    Inner parse_object(const std::uint8_t* object, std::uint32_t size, std::uint64_t position, LogRecord& record,
                       LogProblem& problem)
    {
        const std::uint16_t header_size = read_le<std::uint16_t>(object + 4);
        const std::uint16_t header_version = read_le<std::uint16_t>(object + 6);
        const std::uint32_t type = read_le<std::uint32_t>(object + 12);
        if (type != kCanMessage && type != kCanMessage2 && type != kCanFdMessage && type != kCanFdMessage64 &&
            type != kCanErrorExt && type != kCanError) {
            return Inner::empty;  // other buses, markers, texts and statistics carry no CAN frame
        }
        // The header must hold the base part and the extension: 32 bytes for version 1, 40 for
        // version 2. This also ensures that the flags and the time read below lie inside the
        // object.
        const std::size_t extended_header = header_version == 2 ? 24 : 16;
        if ((header_version != 1 && header_version != 2) || header_size < kBaseHeaderSize + extended_header ||
            header_size > size) {
            problem = {position, "a CAN object (type " + std::to_string(type) + ") with header version " +
                                     std::to_string(header_version) + " and header size " + std::to_string(header_size)};
            return Inner::problem;
        }
        const std::uint32_t flags = read_le<std::uint32_t>(object + 16);
        const std::uint64_t raw_time = read_le<std::uint64_t>(object + (header_version == 2 ? 24 : 24));
        // Found through the header size in the object, not a fixed offset, so headers longer than
        // the minimum still work.
        const std::uint8_t* body = object + header_size;
        const std::size_t body_size = size - header_size;

        LogLine& out = record.line;
        // The record is the caller's and is used again for each frame; fields that a type below
        // doesn't set must not keep the last frame's values.
        reset_line(out);
        out.has_time = true;
        const std::uint64_t factor = (flags & kTimeOneNanosecond) != 0 ? 1 : (flags & kTimeTenMicroseconds) != 0 ? 10'000 : 1;
        // Limits the raw time before it is multiplied, so a damaged value can't overflow. In units
        // of ten microseconds, 123,456 becomes 1,234,560,000 ns, or 1.23456 s after the start.
        const std::uint64_t bounded = std::min<std::uint64_t>(raw_time, static_cast<std::uint64_t>(kMaxTimeNs) / factor);
        out.time = time_of_ns(add_ns(start_ns_, static_cast<std::int64_t>(bounded * factor)),
                              (flags & kTimeOneNanosecond) != 0 ? 9 : 6);
        record.position = position;
        Frame& frame = out.frame;

        const auto too_short = [&](std::size_t needed) {
            problem = {position, "a CAN object (type " + std::to_string(type) + ") of " + std::to_string(body_size) +
                                     " bytes, shorter than its " + std::to_string(needed)};
            return Inner::problem;
        };
        const auto set_id = [&](std::uint32_t id) {
            frame.extended = (id & kExtendedFlag) != 0;
            // For example, 0x80000123 is the extended id 0x123, while 0x123 without the top bit is
            // a standard one. Bits beyond the 29 or 11 of the kind are dropped.
            frame.id = id & (frame.extended ? 0x1FFFFFFFU : 0x7FFU);
        };
        switch (type) {
        case kCanMessage:
        case kCanMessage2: {
            if (body_size < 16) {
                return too_short(16);
            }
            out.interface = channel_name_.of(read_le<std::uint16_t>(body));
            const std::uint8_t message_flags = body[2];
            const std::uint8_t dlc = body[3] & 0xFU;
            out.direction = (message_flags & 1U) != 0 ? 'T' : 'R';
            set_id(read_le<std::uint32_t>(body + 4));
            frame.length = length_of_dlc(dlc, false);
            // A classic DLC may be 9 to 15. The code is kept for those alone: DLC 12 gives
            // dlc_code 12, DLC 8 gives 0.
            frame.dlc_code = dlc > 8 ? dlc : 0;
            // Remote frames carry no data, so the object's data bytes are left unread and only the
            // length is kept.
            if ((message_flags & 0x80U) != 0) {
                frame.type = FrameType::remote;
            } else {
                std::memcpy(frame.data.data(), body + 8, frame.length);
            }
            return Inner::frame;
        }
        case kCanFdMessage: {
            if (body_size < 20) {
                return too_short(20);
            }
            out.interface = channel_name_.of(read_le<std::uint16_t>(body));
            const std::uint8_t message_flags = body[2];
            const std::uint8_t dlc = body[3] & 0xFU;
            out.direction = (message_flags & 1U) != 0 ? 'T' : 'R';
            set_id(read_le<std::uint32_t>(body + 4));
            const std::uint8_t fd_flags = body[13];
            const std::uint8_t valid = body[14];
            // Bits 1, 2 and 4 of the flags are the FD format, the bit rate switch and the error
            // state indicator. An object of this type may also hold a classic frame, which
            // fill_frame sorts out.
            return fill_frame(frame, (fd_flags & 1U) != 0, (fd_flags & 2U) != 0, (fd_flags & 4U) != 0,
                              (message_flags & 0x80U) != 0, dlc, valid, body + 20, body_size - 20, position, problem);
        }
        case kCanFdMessage64: {
            if (body_size < 40) {
                return too_short(40);
            }
            // The channel is one byte here, not two as in the other types, and the direction has a
            // field of its own further on.
            out.interface = channel_name_.of(body[0]);
            const std::uint8_t dlc = body[1] & 0xFU;
            const std::uint8_t valid = body[2];
            set_id(read_le<std::uint32_t>(body + 4));
            const std::uint32_t fd_flags = read_le<std::uint32_t>(body + 12);
            out.direction = body[34] != 0 ? 'T' : 'R';
            // The same three properties as in the other FD object, in other bits, with the remote
            // flag in the same word. The data starts after the 40 fixed bytes.
            return fill_frame(frame, (fd_flags & 0x1000U) != 0, (fd_flags & 0x2000U) != 0, (fd_flags & 0x4000U) != 0,
                              (fd_flags & 0x10U) != 0, dlc, valid, body + 40, body_size - 40, position, problem);
        }
        case kCanErrorExt: {
            if (body_size < 32) {
                return too_short(32);
            }
            out.interface = channel_name_.of(read_le<std::uint16_t>(body));
            frame.type = FrameType::error;
            // The writer below keeps candump's error class bits and data here.
            frame.id = read_le<std::uint32_t>(body + 16) & 0x1FFFFFFFU;
            // The count comes from the file and is cut to 8, which the 32 bytes checked above are
            // sure to hold from offset 24 on.
            frame.length = static_cast<std::uint8_t>(std::min<unsigned>(body[10], 8));
            std::memcpy(frame.data.data(), body + 24, frame.length);
            return Inner::frame;
        }
        default: {  // kCanError
            if (body_size < 2) {
                return too_short(2);
            }
            // This type yields no more than the channel and the time; the id and the length stay
            // as reset_line left them.
            out.interface = channel_name_.of(read_le<std::uint16_t>(body));
            frame.type = FrameType::error;
            return Inner::frame;
        }
        }
    }

    // Shared by both FD object types. The order of the cases matters: the remote flag counts only
    // for classic frames, and a remote frame returns before the data check, since its length
    // promises no data bytes.
    Inner fill_frame(Frame& frame, bool edl, bool brs, bool esi, bool remote, std::uint8_t dlc, std::uint8_t valid,
                     const std::uint8_t* data, std::size_t available, std::uint64_t position, LogProblem& problem)
    {
        if (edl) {
            frame.type = FrameType::fd;
            frame.fd_flags = static_cast<std::uint8_t>((brs ? 1 : 0) | (esi ? 2 : 0));
            // An FD frame's length must be one that the format has, such as 12 or 64; 13 is
            // refused here, before anything is copied.
            if (!is_fd_length(valid)) {
                problem = {position, "a CAN FD object with " + std::to_string(valid) +
                                         " valid bytes, not a length CAN FD frames have"};
                return Inner::problem;
            }
            frame.length = valid;
        } else if (remote) {
            frame.type = FrameType::remote;
            frame.length = length_of_dlc(dlc, false);
            return Inner::frame;
        } else {
            frame.length = std::min<std::uint8_t>(valid, 8);
            frame.dlc_code = dlc > 8 ? dlc : 0;
        }
        // Only the fixed part was checked by the caller. The object must also have room for the
        // bytes it claims, or the copy would read past its end.
        if (frame.length > available) {
            problem = {position, "a CAN FD object with " + std::to_string(frame.length) + " data bytes but room for " +
                                     std::to_string(available)};
            return Inner::problem;
        }
        std::memcpy(frame.data.data(), data, frame.length);
        return Inner::frame;
    }

    ByteInput input_;
    bool header_read_ = false;
    bool truncated_header_ = false;
    bool ended_ = false;
    std::int64_t start_ns_ = 0;
    // The objects read ahead, and the spent ones kept for their memory.
    std::deque<std::unique_ptr<Ahead>> ahead_;
    // Each taken item returns here with its two buffers, so after the first few objects the
    // reading needs few new allocations.
    std::vector<std::unique_ptr<Ahead>> spare_;
    std::uint64_t ahead_bytes_ = 0;
    bool input_done_ = false;
    unsigned compressed_seen_ = 0;
    std::uint64_t consumed_ = 0;
    // The unpacked container being read: its objects from pending_at_ to pending_end_.
    Buffer current_;
    // Needed to count how far into the container a fault lies, because the data seldom starts at
    // the buffer's beginning.
    std::size_t pending_begin_ = 0;  // where the container (with the rest of the one before) starts
    std::size_t pending_at_ = 0;
    std::size_t pending_end_ = 0;
    std::uint64_t container_offset_ = 0;
    ChannelName channel_name_;
    // Declared last so that the threads stop before the objects they unpack go.
    std::unique_ptr<InflateWorkers> workers_;
};

// Collects objects in container_ and writes them out compressed, one container at a time. The
// first frame fixes the start time that all offsets count from. The counts and the last time are
// known only at the end, so the file header is written twice.
class BlfWriter final : public WriterBase {
public:
    using WriterBase::WriterBase;

    bool write(const TimeStamp& time, std::string_view interface, char direction, const Frame& frame) override
    {
        const std::int64_t at = ns_of(time);
        if (!started_) {
            start(at);
        }
        last_ns_ = std::max(last_ns_, at);
        const auto channel = static_cast<std::uint16_t>(channel_of_interface(interface));
        // Offsets are unsigned, so a frame earlier than the start gets 0 instead of wrapping to a
        // huge time.
        const std::uint64_t offset = at > start_ns_ ? static_cast<std::uint64_t>(at - start_ns_) : 0;
        std::uint32_t id = frame.id | (frame.extended ? kExtendedFlag : 0U);
        const std::uint8_t tx = direction == 'T' ? 1 : 0;
        std::string& out = container_;
        if (frame.type == FrameType::fd) {
            // The body is 20 fixed bytes and 64 of data, however short the frame is. With the 32
            // header bytes that makes 116, a multiple of four, so no padding is needed between
            // objects.
            object_header(kCanFdMessage, 84, offset);
            append_le(out, channel);
            out.push_back(static_cast<char>(tx));
            out.push_back(static_cast<char>(dlc_of_length(frame.length)));
            append_le(out, id);
            append_le(out, std::uint32_t{0});  // frame length in ns: not known
            out.push_back(0);                  // bit count
            // Bit 1 marks the FD format and is set for each frame here. With both frame flags set
            // the byte is 7, with the bit rate switch alone it is 3, as the reader takes them
            // apart.
            out.push_back(static_cast<char>(1U | ((frame.fd_flags & 1U) != 0 ? 2U : 0U) | ((frame.fd_flags & 2U) != 0 ? 4U : 0U)));
            out.push_back(static_cast<char>(frame.length));
            out.append(5, '\0');
            append_data(frame, 64);
        } else if (frame.type == FrameType::error) {
            // A 32-byte body: the length goes to offset 10, the id to 16 and the data to 24, where
            // the reader looks for them.
            object_header(kCanErrorExt, 32, offset);
            append_le(out, channel);
            append_le(out, std::uint16_t{0});
            append_le(out, std::uint32_t{0});
            out.push_back(0);
            out.push_back(0);
            out.push_back(static_cast<char>(std::min<unsigned>(frame.length, 8)));
            out.push_back(0);
            append_le(out, std::uint32_t{0});
            // Replaces the value that may carry the extended flag, as the reader takes this field
            // for a plain id.
            id = frame.id;  // the error class bits, as candump gives them
            append_le(out, id);
            append_le(out, std::uint16_t{0});
            append_le(out, std::uint16_t{0});
            append_data(frame, 8);
        } else {
            object_header(kCanMessage, 16, offset);
            append_le(out, channel);
            // Bit 0 is the direction and bit 7 the remote flag. The body has a fixed 16 bytes, so
            // a remote frame still gets its 8 data bytes, as zeros.
            out.push_back(static_cast<char>(tx | (frame.type == FrameType::remote ? 0x80U : 0U)));
            out.push_back(static_cast<char>(dlc_of_frame(frame)));
            append_le(out, id);
            if (frame.type == FrameType::remote) {
                out.append(8, '\0');
            } else {
                append_data(frame, 8);
            }
        }
        ++objects_;
        if (container_.size() >= kWriterContainerData) {
            write_container();
        }
        return !failed();
    }

    // Closes the container early, whatever its size, so that the frames so far go to the file and
    // not just to memory. Frequent calls make many small containers, which compress less well.
    bool checkpoint() override
    {
        write_container();
        return flush();
    }

    void finish() override
    {
        // A log without frames still gets its header, so that it is a readable, empty file.
        if (!started_) {
            start(0);
        }
        write_container();
        flush();
        // The counts and the stop time, now known, go into the header when the file can seek.
        std::string header = file_header();
        rewrite_at(0, header.data(), header.size());
    }

private:
    void start(std::int64_t first_ns)
    {
        started_ = true;
        // SYSTEMTIME has milliseconds: the objects' times count from the first frame's cut to them.
        start_ns_ = base_ == TimeBase::absolute ? first_ns - ((first_ns % 1'000'000 + 1'000'000) % 1'000'000) : 0;
        last_ns_ = start_ns_;
        put(file_header());
    }

    // Builds the header from the present state: mostly zeros and the start time at first, the
    // final numbers when finish() calls it again. Both have the same length, so the second fits
    // exactly over the first.
    std::string file_header() const
    {
        std::string header = "LOGG";
        append_le(header, static_cast<std::uint32_t>(kFileHeaderSize));
        // Application 0 (unknown), version 0.0.0; the BLF version python-can and Vector's tools write.
        const std::uint8_t versions[8] = {0, 0, 0, 0, 2, 6, 8, 1};
        header.append(reinterpret_cast<const char*>(versions), sizeof versions);
        append_le(header, static_cast<std::uint64_t>(written_ + buffer_.size()));
        append_le(header, unpacked_size_);
        append_le(header, objects_);
        append_le(header, std::uint32_t{0});
        append_systemtime(header, start_ns_, base_ == TimeBase::absolute);
        append_systemtime(header, last_ns_, base_ == TimeBase::absolute);
        // The fields above take 72 bytes; zeros fill the rest.
        header.resize(kFileHeaderSize, '\0');
        return header;
    }

    // Appends the 32 header bytes: 16 of the base header and 16 of the version 1 extension. The
    // caller must then append exactly body_size bytes, or the reader looks for the next object in
    // the wrong place.
    void object_header(std::uint32_t type, std::uint32_t body_size, std::uint64_t offset)
    {
        std::string& out = container_;
        out += "LOBJ";
        append_le(out, std::uint16_t{32});
        append_le(out, std::uint16_t{1});
        append_le(out, static_cast<std::uint32_t>(32 + body_size));
        append_le(out, type);
        // Says that offset is in nanoseconds, so times are kept in full.
        append_le(out, kTimeOneNanosecond);
        append_le(out, std::uint16_t{0});
        append_le(out, std::uint16_t{0});
        append_le(out, offset);
    }

    // Appends exactly room bytes, cutting longer data and filling shorter with zeros, so the body
    // matches the size already written in its header.
    void append_data(const Frame& frame, std::size_t room)
    {
        const std::size_t length = std::min<std::size_t>(frame.length, room);
        container_.append(reinterpret_cast<const char*>(frame.data.data()), length);
        container_.append(room - length, '\0');
    }

    // Does nothing without pending objects, so checkpoint() and finish() may call it at any time
    // without leaving empty containers in the file.
    void write_container()
    {
        if (container_.empty()) {
            return;
        }
        // Plain when this build has no zlib or zlib fails (out of memory).
        std::uint16_t method = 0;
        const auto* data = reinterpret_cast<const std::uint8_t*>(container_.data());
        std::size_t size = container_.size();
#if CANLIB_LOGS_ZLIB
        // The largest size the packed data can take. compress2 replaces it with the real one,
        // which is what goes into the file.
        uLongf packed_size = compressBound(static_cast<uLong>(container_.size()));
        std::vector<std::uint8_t> packed(packed_size);
        if (::compress2(packed.data(), &packed_size, data, static_cast<uLong>(container_.size()), 6) == Z_OK) {
            method = 2;
            // packed is declared outside this branch because data points into it until put_bytes
            // below has run.
            data = packed.data();
            size = packed_size;
        }
#endif
        const auto object_size = static_cast<std::uint32_t>(kBaseHeaderSize + kContainerHeaderSize + size);
        std::string header = "LOBJ";
        append_le(header, static_cast<std::uint16_t>(kBaseHeaderSize));
        append_le(header, std::uint16_t{1});
        append_le(header, object_size);
        append_le(header, static_cast<std::uint32_t>(kLogContainer));
        append_le(header, method);
        header.append(6, '\0');
        // The unpacked size, which the reader both reserves and compares with what zlib delivers.
        append_le(header, static_cast<std::uint32_t>(container_.size()));
        header.append(4, '\0');
        put(header);
        put_bytes(data, size);
        // These bytes are not part of object_size: 1001 is followed by one zero, 1002 by two.
        // There are never more than three, as many as the reader looks past.
        buffer_.append(object_size % 4, '\0');  // the padding python-can and Vector's tools expect
        unpacked_size_ += kBaseHeaderSize + kContainerHeaderSize + container_.size();
        container_.clear();
        flush();
    }

    bool started_ = false;
    std::int64_t start_ns_ = 0;
    // The latest time seen, not that of the last frame written, because frames may come out of
    // order. It becomes the stop time in the header.
    std::int64_t last_ns_ = 0;
    std::uint32_t objects_ = 0;
    std::uint64_t unpacked_size_ = 0;
    std::string container_;
};

}  // namespace

// The BLF header is read by the first call of next(), so a damaged one is reported there and not
// here.
std::unique_ptr<FrameSource> open_blf(Opening&& opening)
{
    return std::make_unique<BlfSource>(std::move(opening));
}

// The file header goes out with the first frame or, without any, in finish(). base decides whether
// it carries a date or leaves the times empty.
std::unique_ptr<LogWriter> make_blf_writer(int descriptor, const std::string& name, TimeBase base)
{
    return std::make_unique<BlfWriter>(descriptor, name, base);
}

}  // namespace canlib::logs::formats
