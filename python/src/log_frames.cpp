// Column-wise decoding of a log in a format other than candump's (ASC, BLF, TRC, MF4): one pass
// through the log library's frame source, into the same columns and counts as the line path.
#include "log_columns.hpp"

#include <limits>

namespace vxbus {

namespace logs = canlib::logs;

namespace {

// Counted in steps of the source, not in time: 1u << 16 is 65536, so a log with fewer steps never
// calls keep_going.
constexpr std::uint64_t frames_between_updates = 1u << 16;

}  // namespace

// Runs wholly on the calling thread with a single decoder, so positions need no shifting and no
// columns are joined. Cancellation, a stop at a malformed entry and an I/O error all still return
// what was decoded up to then.
LogColumnsResult decode_log_frames(logs::FrameSource& source, const LogColumnsRequest& request,
                                   const std::function<bool(std::uint64_t, std::uint64_t)>& keep_going)
{
    LogColumnsResult result;
    ColumnDecoder decoder(request.database != nullptr ? *request.database : default_database(), request.selected,
                          request.raw);
    logs::LogRecord record;
    logs::LogProblem problem;
    std::uint64_t steps = 0;
    for (;;) {
        const auto step = source.next(record, problem);
        if (step == logs::FrameSource::Step::end) {
            break;
        }
        // Problems count as steps too, so a log full of malformed entries can still be cancelled.
        // The entry fetched in the cancelling step is dropped.
        if (++steps % frames_between_updates == 0 && !keep_going(source.bytes_consumed(), source.total_size())) {
            result.cancelled = true;
            break;
        }
        if (step == logs::FrameSource::Step::problem) {
            std::string reason = problem.reason;
            if (problem.column > 0) {
                reason += " (column " + std::to_string(problem.column) + ")";
            }
            // Without line numbers the position goes into the text as a byte offset: position 4096
            // and column 3 give "byte 4096: ... (column 3)".
            if (!source.positions_are_lines()) {
                reason = "byte " + std::to_string(problem.position) + ": " + reason;
            }
            result.malformed.emplace_back(problem.position, reason);
            if (request.stop_at_malformed) {
                break;
            }
            continue;
        }
        const logs::Frame& frame = record.line.frame;
        FrameView view;
        view.timestamp = record.line.has_time ? static_cast<double>(record.line.time.seconds) +
                                                    static_cast<double>(record.line.time.nanoseconds) * 1e-9
                                              : std::numeric_limits<double>::quiet_NaN();
        view.frame_id = frame.id;
        view.data_frame = frame.type == logs::FrameType::data || frame.type == logs::FrameType::fd;
        view.extended = frame.extended;
        view.is_fd = frame.type == logs::FrameType::fd;
        // Points into record, which the next turn of the loop reuses, so the view must not outlive
        // this turn.
        view.data = frame.data.data();
        view.size = frame.length;
        // A byte offset instead of a line where the source does not count lines; rejected frames
        // then carry that offset.
        view.line = static_cast<std::size_t>(record.position);
        decoder.add(view);
    }
    if (source.io_error()) {
        result.io_error = source.io_error();
    }
    // Moves only the columns out; the counts and rejected frames read below are separate members
    // of the decoder.
    result.columns = std::move(decoder.columns());
    result.rejected = decoder.rejected();
    for (const auto& [id, count] : decoder.unknown_frames()) {
        result.unknown[id] += count;
    }
    result.frames = decoder.decoded_frames();
    result.other_frames = decoder.other_frames();
    result.fd_frames = decoder.fd_frames();
    result.lines = source.positions_are_lines() ? record.position : 0;
    result.bytes_read = source.bytes_consumed();
    result.bytes_total = source.total_size();
    return result;
}

}  // namespace vxbus
