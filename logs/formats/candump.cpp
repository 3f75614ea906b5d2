// candump logs (and every other line form parse_line knows) as a frame source, and the candump writer.
#include "format_common.hpp"

namespace canlib::logs::formats {

namespace {

// Passes on only the lines that parse_line calls frames. Lines of another kind that still parse
// are read over without a word, so a caller sees frames, problems and the end.
class CandumpSource final : public TextSource {
public:
    explicit CandumpSource(Opening&& opening) : TextSource(LogFormat::candump, opening)
    {
        set_time_base(TimeBase::absolute, "as the lines give them (candump: seconds since 1970)");
    }

    // A problem ends this call but not the source. The next call goes on with the line after the
    // one that did not parse, so a caller can count problems and keep reading.
    Step next(LogRecord& record, LogProblem& problem) override
    {
        Line line;
        for (LineStep step; (step = next_line(line, problem)) != LineStep::end;) {
            if (step == LineStep::too_long) {
                return Step::problem;
            }
            const ParseResult parsed = parse_line(line.text);
            if (!parsed.ok()) {
                problem = {line.number, std::string(logs::describe(parsed.error)), parsed.column};
                return Step::problem;
            }
            if (parsed.line.kind == LineKind::frame) {
                record.line = parsed.line;
                record.position = line.number;
                return Step::frame;
            }
        }
        return Step::end;
    }

    LineReader* candump_lines() noexcept override { return &lines_; }
};

class CandumpWriter final : public WriterBase {
public:
    using WriterBase::WriterBase;

    bool write(const TimeStamp& time, std::string_view interface, char, const Frame& frame) override
    {
        char text[kMaxLogLine];
        TimeStamp shown = time;
        // A stamp without fraction digits is shown with six. Only the copy changes, and its
        // seconds and nanoseconds stay as they were.
        if (shown.fraction_digits == 0) {
            shown.fraction_digits = 6;
        }
        const std::size_t length = format_log_line(shown, interface.empty() ? "can0" : interface, frame, text);
        put(std::string_view(text, length));
        put("\n");
        // Lines gather until the buffer holds 65536 bytes, which saves a system call for each
        // frame. What is left below that size goes out in finish.
        if (buffer_.size() >= 1 << 16) {
            flush();
        }
        return true;
    }

    void finish() override { flush(); }
};

}  // namespace

std::unique_ptr<FrameSource> open_candump(Opening&& opening)
{
    return std::make_unique<CandumpSource>(std::move(opening));
}

std::unique_ptr<LogWriter> make_candump_writer(int descriptor, const std::string& name, TimeBase base)
{
    return std::make_unique<CandumpWriter>(descriptor, name, base);
}

}  // namespace canlib::logs::formats
