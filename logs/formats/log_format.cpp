// The format registry: names and extensions, detection from the first bytes, opening a log of any
// format, and the pieces every reader and writer shares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "format_common.hpp"

namespace canlib::logs {

namespace {

// Enough of a file to tell its format: headers of the text formats come within the first lines.
constexpr std::size_t kProbeSize = 4096;

// substr cuts at the end of the text, so a text shorter than the start compares unequal and needs
// no length check.
bool starts_with(std::string_view text, std::string_view start) noexcept
{
    return text.substr(0, start.size()) == start;
}

// Covers ASCII letters only and so does not depend on the locale.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal takes its length from a alone and would read
// past the end of a shorter b.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) noexcept
{
    // EF BB BF is the UTF-8 byte order mark. Taking its bytes off like blanks lets a header on the
    // first line match even when the file starts with one.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\xEF' ||
                             text.front() == '\xBB' || text.front() == '\xBF')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The first word of a line, lower-cased.
std::string first_word(std::string_view line)
{
    std::string word;
    for (const char c : line) {
        if (c == ' ' || c == '\t') {
            break;
        }
        word.push_back(lower(c));
    }
    return word;
}

// A signature at the start of a file, and the words that end the message "it looks like ..." in
// open_descriptor.
struct Magic {
    std::string_view bytes;
    const char* looks_like;
};

// Some literals are split, as in "\x7F" "ELF", because a hex escape takes in each hex digit that
// follows and E would become part of it. The views are built from C strings, so a signature with a
// zero byte would be cut off there.
constexpr Magic kOtherFormats[] = {
    {"\x1F\x8B", "a gzip archive (unpack it first)"},
    {"PK\x03\x04", "a zip archive (unpack it first)"},
    {"\xFD" "7zXZ", "an xz archive (unpack it first)"},
    {"BZh", "a bzip2 archive (unpack it first)"},
    {"\x28\xB5\x2F\xFD", "a zstd archive (unpack it first)"},
    {"\xD4\xC3\xB2\xA1", "a pcap capture (Wireshark)"},
    {"\xA1\xB2\xC3\xD4", "a pcap capture (Wireshark)"},
    {"\x0A\x0D\x0D\x0A", "a pcapng capture (Wireshark)"},
    {"\x7F" "ELF", "a program (ELF)"},
    {"%PDF", "a PDF document"},
    {"SQLite format 3", "an SQLite database (python-can's SqliteWriter?)"},
};

}  // namespace

std::string_view format_name(LogFormat format) noexcept
{
    switch (format) {
    case LogFormat::candump: return "candump";
    case LogFormat::asc: return "asc";
    case LogFormat::blf: return "blf";
    case LogFormat::trc: return "trc";
    case LogFormat::mf4: return "mf4";
    }
    // Reached only with a value outside the enumeration; the switch returns for each named format.
    return "candump";
}

// Also serves format_of_extension, so a name added here becomes a file extension too. Case does
// not matter: "LOG" and "candump" both give candump.
std::optional<LogFormat> format_named(std::string_view name) noexcept
{
    for (const LogFormat format : {LogFormat::candump, LogFormat::asc, LogFormat::blf, LogFormat::trc, LogFormat::mf4}) {
        if (equal_ignoring_case(name, format_name(format))) {
            return format;
        }
    }
    if (equal_ignoring_case(name, "log")) {
        return LogFormat::candump;
    }
    return std::nullopt;
}

std::optional<LogFormat> format_of_extension(std::string_view path) noexcept
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "run.d/trace" has no extension, while
    // "run.d/trace.asc" gives asc.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    return format_named(path.substr(dot + 1));
}

// Goes from the surest sign to the weakest: signatures at the first byte, then a test for binary
// data, then the header lines of the text formats. Text that matches nothing counts as candump,
// and so does an empty head, so errors in such a file come from the line parser instead.
Detection detect_format(std::string_view head)
{
    if (starts_with(head, "LOGG")) {
        return {LogFormat::blf, {}};
    }
    if (starts_with(head, "MDF     ") || starts_with(head, "UnFinMF ")) {
        // The version string follows: "4.10    ".
        if (head.size() >= 9 && head[8] == '4') {
            return {LogFormat::mf4, {}};
        }
        // The match above guarantees eight bytes, so substr(8, 4) cannot throw; a file cut off
        // there gives an empty version.
        return {std::nullopt, "an MDF file of version " + std::string(head.substr(8, 4)) + " (only MDF 4 is read)"};
    }
    for (const Magic& magic : kOtherFormats) {
        if (starts_with(head, magic.bytes)) {
            return {std::nullopt, magic.looks_like};
        }
    }
    const std::size_t nul = head.find('\0');
    const auto unprintable = std::count_if(head.begin(), head.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and count as unprintable.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && c != '\n' && c != '\r' && c != '\t';
    });
    // One zero byte is enough to call the data binary. Other control characters may make up about
    // one byte in twenty, plus one: in a head of 4096 bytes 205 pass (4100 is not above 4116) and
    // 206 do not (4120).
    if (nul != std::string_view::npos || static_cast<std::size_t>(unprintable) * 20 > head.size() + 20) {
        return {std::nullopt, "binary data of no format this tool knows (BLF starts with LOGG, MF4 with \"MDF     \")"};
    }
    // Text: the header lines of ASC and TRC come first, after comments and blank lines.
    std::string_view rest = head;
    // Blank lines and comments count towards the 40 as well, which bounds the search in a file
    // that starts with a long comment block.
    for (int lines = 0; !rest.empty() && lines < 40; ++lines) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        if (starts_with(line, ";$FILEVERSION") || starts_with(line, ";$STARTTIME") || starts_with(line, ";$COLUMNS")) {
            return {LogFormat::trc, {}};
        }
        const std::string word = first_word(line);
        if (word == "date" || word == "base" || word == "begin" || word == "internal" || word == "no") {
            if (word != "no" || starts_with(line.substr(3), "internal")) {
                return {LogFormat::asc, {}};
            }
        }
        if (line.front() == ';') {
            // TRC 1.0 has no version line; its comment block says what wrote it.
            if (line.find("PCAN") != std::string_view::npos || line.find("Message Number") != std::string_view::npos ||
                line.find("TRCWriter") != std::string_view::npos) {
                return {LogFormat::trc, {}};
            }
            // A comment that names no known writer decides nothing, so the search goes on to the
            // next line.
            continue;
        }
        if (starts_with(line, "//")) {
            continue;
        }
        // The first line that is no header, comment or blank ends the search: a header word
        // further down, among the data, must not change the format.
        break;
    }
    return {LogFormat::candump, {}};
}

std::string FrameSource::position_text(std::uint64_t position) const
{
    return positions_are_lines() ? std::to_string(position) : "byte " + std::to_string(position);
}

// A column of 0 means that none is known and is left out: "a.log:12:5: error: ..." against
// "a.log:12: error: ...". Formats whose positions are not lines give a byte offset.
std::string FrameSource::describe(const LogProblem& problem) const
{
    const std::string shown = name_ == "-" ? std::string("<stdin>") : name_;
    if (positions_are_lines()) {
        return shown + ":" + std::to_string(problem.position) +
               (problem.column > 0 ? ":" + std::to_string(problem.column) : std::string()) + ": error: " + problem.reason;
    }
    return shown + ": byte " + std::to_string(problem.position) + ": error: " + problem.reason;
}

std::string OpenedLog::error_message() const
{
    if (io_error) {
        return io_error->message();
    }
    return format_error;
}

namespace {
// Declared ahead because both open_log functions call it before its definition.
OpenedLog open_descriptor(int descriptor, const std::string& name, bool owns);
}  // namespace

// The path "-" stands for standard input, which is not owned and so stays open when the source
// goes away.
OpenedLog open_log(const std::string& path)
{
    OpenedLog opened;
    int descriptor = STDIN_FILENO;
    if (path != "-") {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            opened.io_error = IoError{"open", path, errno};
            return opened;
        }
    }
    return open_descriptor(descriptor, path, path != "-");
}

// The caller keeps the descriptor and must leave it open for as long as the source reads from it.
OpenedLog open_log(int descriptor, const std::string& name)
{
    return open_descriptor(descriptor, name, false);
}

namespace {

// With `owns`, the descriptor is closed when no source takes it over (or by the source).
OpenedLog open_descriptor(int descriptor, const std::string& name, bool owns)
{
    OpenedLog opened;
    // Closes an owned descriptor on each early return below: a directory, a failed read, an
    // unknown format.
    struct Closer {
        int descriptor;
        bool armed;
        ~Closer()
        {
            if (armed) {
                ::close(descriptor);
            }
        }
    } closer{descriptor, owns};
    struct stat status {};
    // Stays 0 for anything but a regular file, and also when fstat fails. The probe below takes 0
    // to mean a pipe; an empty regular file goes the same way and simply meets its end at once.
    std::uint64_t total_size = 0;
    if (::fstat(descriptor, &status) == 0) {
        // Opening a directory for reading succeeds, so it has to be caught here.
        if (S_ISDIR(status.st_mode)) {
            opened.io_error = IoError{"read", name, EISDIR};
            return opened;
        }
        if (S_ISREG(status.st_mode)) {
            total_size = static_cast<std::uint64_t>(status.st_size);
        }
    }
    // The probe reads from the descriptor; the reader gets these bytes first.
    std::string head(kProbeSize, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(descriptor, head.data() + got, head.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (total_size == 0) {
                break;  // a pipe: take what is there, so that a live feed is not held up
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            opened.io_error = IoError{"read", name, errno};
            return opened;
        }
    }
    head.resize(got);
    // A pipe's first read may hold less than a header; wait for a whole first line.
    while (total_size == 0 && head.find('\n') == std::string::npos && head.size() < kProbeSize) {
        char more[512];
        const ssize_t n = ::read(descriptor, more, sizeof more);
        if (n > 0) {
            head.append(more, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    const Detection detection = detect_format(head);
    const std::string shown = name == "-" ? std::string("standard input") : name;
    if (!detection.format) {
        opened.format_error = shown + ": not a CAN log this tool reads: it looks like " + detection.looks_like;
        return opened;
    }
    closer.armed = false;  // from here the source closes it
    // The head is moved, not copied, so detection has to be finished before this line. These bytes
    // are gone from a pipe, and the reader can get them only from here.
    formats::Opening opening{descriptor, owns, std::move(head), name, total_size};
    switch (*detection.format) {
    case LogFormat::candump: opened.source = formats::open_candump(std::move(opening)); break;
    case LogFormat::asc: opened.source = formats::open_asc(std::move(opening)); break;
    case LogFormat::trc: opened.source = formats::open_trc(std::move(opening)); break;
    case LogFormat::blf: opened.source = formats::open_blf(std::move(opening)); break;
    case LogFormat::mf4: {
        std::string error;
        opened.source = formats::open_mf4(std::move(opening), error);
        // The MF4 reader may return no source, and its reason then becomes the format error.
        if (!opened.source) {
            opened.format_error = shown + ": MF4: " + error;
        }
        break;
    }
    }
    return opened;
}

}  // namespace

// Goes on after a partial write until the buffer is empty. The first error stays in error_: what
// is left of the buffer is dropped, and later calls write nothing and return false, so a full disk
// does not make the buffer grow without end.
bool LogWriter::flush()
{
    std::size_t at = 0;
    while (!error_ && at < buffer_.size()) {
        const ssize_t n = ::write(descriptor_, buffer_.data() + at, buffer_.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error_ = IoError{"write", name_, errno};
        }
    }
    // Counts only the bytes the system took, also when a later part failed.
    written_ += at;
    buffer_.erase(0, at);
    if (error_) {
        buffer_.clear();
    }
    return !error_;
}

// Patches bytes already written, such as a header whose totals are known only at the end. The
// flush comes first so that the bytes to replace have left the buffer. pwrite does not move the
// file position, so later writes go on where they were. A failure is returned but not kept in
// error_, so the writer stays usable.
bool LogWriter::rewrite_at(std::uint64_t offset, const void* data, std::size_t size)
{
    if (!flush()) {
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = ::pwrite(descriptor_, bytes + at, size - at, static_cast<off_t>(offset + at));
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;  // a pipe: the header keeps what was written first
        }
    }
    return true;
}

std::unique_ptr<LogWriter> make_writer(LogFormat format, int descriptor, const std::string& name, TimeBase base)
{
    switch (format) {
    case LogFormat::candump: return formats::make_candump_writer(descriptor, name, base);
    case LogFormat::asc: return formats::make_asc_writer(descriptor, name, base);
    case LogFormat::trc: return formats::make_trc_writer(descriptor, name, base);
    case LogFormat::blf: return formats::make_blf_writer(descriptor, name, base);
    // MF4 has no writer, so callers have to check for null.
    case LogFormat::mf4: return nullptr;
    }
    return nullptr;
}

// Turns the number at the end of a name into a channel counted from 1, the reverse of ChannelName:
// "can0" gives 1 and "vcan12" gives 13. A name without digits gives 1 too, so it shares a channel
// with "can0". Only the last six digits count, which keeps the number far from overflow:
// "can1234567" gives 234568.
unsigned channel_of_interface(std::string_view interface) noexcept
{
    std::size_t digits = 0;
    while (digits < interface.size() && digits < 6 && interface[interface.size() - 1 - digits] >= '0' &&
           interface[interface.size() - 1 - digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return 1;
    }
    unsigned number = 0;
    for (const char c : interface.substr(interface.size() - digits)) {
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number + 1;
}

namespace formats {

// Splits the time into days and a time of day, then turns the days into a date, the inverse of
// days_from_civil. Times outside the bounds are shown as the nearest bound.
CivilTime civil_from_ns(std::int64_t ns) noexcept
{
    ns = std::clamp(ns, kMinTimeNs, kMaxTimeNs);
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    // Division rounds towards zero, so times before 1970 need a step down. For -1 ns the rest
    // becomes 999999999 and the seconds -1; the same step below gives day -1 and second 86399,
    // which is 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    CivilTime civil;
    // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive before the cast. Day 0
    // gives 11 % 7 = 4, Thursday, and day -1 gives 3, Wednesday.
    civil.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Counts from 0000-03-01 in eras of 400 years, which have 146097 days each. Years that start
    // in March have the leap day at their end, so it shifts no other month. Day 0 gives z =
    // 719468, era 4 and day_of_era 135080.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. For 135080 this is (135080 - 92 + 3 - 0) /
    // 365 = 369, and day_of_year is then 306.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // The month counted from March, 0 to 11; 153 is the number of days in five months from March
    // on. Day 306 gives mp = 10, which is day 1 of January, and the year is 369 + 1600 + 1 = 1970,
    // as January and February belong to the next calendar year.
    const unsigned mp = (5 * day_of_year + 2) / 153;
    civil.day = day_of_year - (153 * mp + 2) / 5 + 1;
    civil.month = mp < 10 ? mp + 3 : mp - 9;
    civil.year = static_cast<std::int64_t>(year_of_era) + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<unsigned>(of_day / 3600);
    civil.minute = static_cast<unsigned>(of_day / 60 % 60);
    civil.second = static_cast<unsigned>(of_day % 60);
    civil.millisecond = static_cast<unsigned>(rest / 1'000'000);
    return civil;
}

// The nanoseconds are never negative: -0.5 s becomes -1 second and 500000000 ns. fraction_digits
// is only passed on, and the nanoseconds keep their full precision whatever it says.
TimeStamp time_of_ns(std::int64_t ns, std::uint8_t fraction_digits) noexcept
{
    ns = std::clamp(ns, kMinTimeNs, kMaxTimeNs);
    TimeStamp time;
    time.seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --time.seconds;
    }
    time.nanoseconds = static_cast<std::uint32_t>(rest);
    time.fraction_digits = fraction_digits;
    return time;
}

std::int64_t ns_of(const TimeStamp& time) noexcept
{
    constexpr std::int64_t kMinSeconds = kMinTimeNs / 1'000'000'000;
    constexpr std::int64_t kMaxSeconds = kMaxTimeNs / 1'000'000'000;
    // Clamped before the multiplication, which could overflow otherwise. The nanoseconds may still
    // carry the sum past the upper bound, hence the second clamp.
    const std::int64_t seconds = std::clamp(time.seconds, kMinSeconds, kMaxSeconds);
    return std::clamp(seconds * 1'000'000'000 + static_cast<std::int64_t>(time.nanoseconds % 1'000'000'000U),
                      kMinTimeNs, kMaxTimeNs);
}

// Stops at a bound instead of wrapping. The inputs are clamped first, so even adding 0 changes a
// value that lies outside the bounds.
std::int64_t add_ns(std::int64_t a, std::int64_t b) noexcept
{
    a = std::clamp(a, kMinTimeNs, kMaxTimeNs);
    b = std::clamp(b, kMinTimeNs, kMaxTimeNs);
    // Within the bounds, these differences cannot overflow; the sum then cannot either.
    if (b > 0 && a > kMaxTimeNs - b) {
        return kMaxTimeNs;
    }
    if (b < 0 && a < kMinTimeNs - b) {
        return kMinTimeNs;
    }
    return a + b;
}



// Milliseconds are cut, not rounded, so the text never shows a later moment than the clamped time.
std::string format_civil(std::int64_t ns)
{
    const CivilTime civil = civil_from_ns(ns);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u.%03u UTC", static_cast<long long>(civil.year),
                  civil.month, civil.day, civil.hour, civil.minute, civil.second, civil.millisecond);
    return text;
}


std::uint8_t length_of_dlc(unsigned dlc, bool fd) noexcept
{
    static constexpr std::uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    // A classic frame carries at most 8 bytes, so its DLC codes 9 to 15 all mean 8. For CAN FD the
    // code 9 means 12 bytes, and the mask keeps the index inside the table.
    if (!fd) {
        return static_cast<std::uint8_t>(dlc > 8 ? 8 : dlc);
    }
    return kLengths[dlc & 0xFU];
}

// Rounds up to the next length a frame can have, which relies on the table rising: 9 bytes give
// code 9, a frame of 12. Lengths above 64 give 15. The table has to match the one in
// length_of_dlc.
std::uint8_t dlc_of_length(unsigned length) noexcept
{
    static constexpr std::uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (std::uint8_t code = 0; code < 16; ++code) {
        if (kLengths[code] >= length) {
            return code;
        }
    }
    return 15;
}

std::uint8_t dlc_of_frame(const Frame& frame) noexcept
{
    if (frame.type == FrameType::fd) {
        return dlc_of_length(frame.length);
    }
    // The stored code is used only when it fits a full frame of 8 bytes. With any other length it
    // is ignored and the length itself is written.
    if (frame.length == 8 && frame.dlc_code >= 9 && frame.dlc_code <= 15) {
        return frame.dlc_code;
    }
    return static_cast<std::uint8_t>(frame.length > 8 ? 8 : frame.length);
}

ByteInput::ByteInput(int descriptor, bool owns, std::string already_read, std::string name)
    : descriptor_(descriptor), owns_(owns), pending_(std::move(already_read)), name_(std::move(name))
{
}

ByteInput::~ByteInput()
{
    if (owns_) {
        ::close(descriptor_);
    }
}

// Hands out the bytes of the probe first and then reads the descriptor, so one call can span both.
// As the probed bytes count too, offset() is measured from where the probe began.
std::size_t ByteInput::read(std::uint8_t* out, std::size_t size)
{
    std::size_t got = 0;
    if (pending_at_ < pending_.size()) {
        got = std::min(size, pending_.size() - pending_at_);
        std::memcpy(out, pending_.data() + pending_at_, got);
        pending_at_ += got;
        if (pending_at_ == pending_.size()) {
            // The swap releases the memory of the probe, which clear() need not do.
            std::string().swap(pending_);
            pending_at_ = 0;
        }
    }
    // An error is kept and stops later calls from reading the descriptor again. The bytes got
    // before it are still returned, so a short count calls for a look at error().
    while (got < size && !error_) {
        const ssize_t n = ::read(descriptor_, out + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error_ = IoError{"read", name_, errno};
        }
    }
    offset_ += got;
    return got;
}

}  // namespace formats

}  // namespace canlib::logs
