// vxbus as its users run it, without a bus: decoding the sample log in every format, malformed
// lines of every class, filters, and the argument errors of show and send.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using vxbus_test::expected_path;
using vxbus_test::read_file;
using vxbus_test::run_program;
using vxbus_test::sample_log_path;
using vxbus_test::vxbus_path;
using vxbus_test::write_temporary;

// Splits at line feeds and drops them. A final line feed adds no empty line, a last line without
// one still counts, an empty line in the middle is kept, and empty text gives no lines. Row counts
// in the tests below rest on this: "a\nb\n" and "a\nb" both give two.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

TEST(Decode, SampleLogMatchesTheExpectedOutputOfEachFormat)
{
    struct Case {
        std::vector<std::string> options;
        const char* expected;
    };
    // The wide case gives --only twice, once with a comma list, so the expected file holds only if
    // repeated options add up instead of the last one winning.
    const std::vector<Case> cases = {
        {{}, "sample.txt"},
        {{"-f", "csv"}, "sample.csv"},
        {{"--format", "csv-wide", "--only", "inverter_velocity,ams_status", "--only", "stw_param_set"},
         "sample-wide.csv"},
        {{"-f", "jsonl"}, "sample.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::string> argv = {vxbus_path(), "decode"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(sample_log_path());
        const auto finished = run_program(argv);
        EXPECT_EQ(finished.status, 0) << finished.err;
        // Standard error must stay empty, so a new note or warning for a plain candump log fails
        // here even when the decoded output is right.
        EXPECT_EQ(finished.err, "");
        // Compared byte for byte with the stored file: a deliberate change of format has to update
        // the expected files too.
        EXPECT_EQ(finished.out, read_file(expected_path(c.expected)));
    }
}

TEST(Decode, ReadsStandardInputInEveryCandumpForm)
{
    // The same frame as candump prints it on screen, with -L, and as cansend takes it.
    const auto finished = run_program({vxbus_path(), "decode"},
                                      "  vcan0  776   [8]  DC 05 00 00 3C F6 FF FF\n"
                                      "(1436509052.249713) vcan0 776#DC0500003CF6FFFF\n"
                                      "776#DC0500003CF6FFFF\n");
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Each output line carries just the prefix its input had: interface alone, time and interface,
    // or neither. The values come from DC 05 00 00, low byte first 0x5DC = 1500, and 3C F6 FF FF,
    // which is 0xFFFFF63C = -2500 as a signed 32-bit number, both scaled by 0.001.
    EXPECT_EQ(finished.out,
              "vcan0 776 inverter_velocity inverter_1_velocity=1.500 inverter_2_velocity=-2.500\n"
              "(1436509052.249713) vcan0 776 inverter_velocity inverter_1_velocity=1.500 inverter_2_velocity=-2.500\n"
              "776 inverter_velocity inverter_1_velocity=1.500 inverter_2_velocity=-2.500\n");
}

TEST(Decode, WideCsvOfAPipeHasAColumnForEverySignalOfTheDatabase)
{
    const auto finished = run_program({vxbus_path(), "decode", "-f", "csv-wide"}, "00A#81570D8002300000\n");
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto rows = lines_of(finished.out);
    // The header and one frame; the ASSERT keeps the indexing below in bounds.
    ASSERT_EQ(rows.size(), 2U);
    const auto commas = [](const std::string& row) { return std::count(row.begin(), row.end(), ','); };
    // Five leading columns and 538 signals make 543 columns, hence 542 commas. A signal added to
    // or removed from the database changes the 538.
    EXPECT_EQ(commas(rows[0]), 4 + 538);  // time,interface,id,message,frame, then every signal
    // Cells of signals the frame does not carry stay empty but keep their commas, so rows line up
    // with the header.
    EXPECT_EQ(commas(rows[1]), commas(rows[0]));
    // The commas on both sides make this match the whole column name and not a part of a longer
    // one.
    EXPECT_NE(rows[0].find(",ams_status.soc,"), std::string::npos);
    // soc is the second payload byte, 0x57 = 87.
    EXPECT_NE(rows[1].find(",87,"), std::string::npos);
}

TEST(Decode, WideCsvOfFilesHasTheColumnsOfTheMessagesWithValuesOnly)
{
    // Catalogue order; ams_status in the second file only; a frame too short for stw_param_set and an unknown one
    // add no columns.
    const std::string first = write_temporary("wide-1.log", "(1.0) can0 776#DC0500003CF6FFFF\n(1.1) can0 402#05\n");
    const std::string second = write_temporary("wide-2.log", "(2.0) can0 00A#81570D8002300000\n(2.1) can0 7E5#01\n");
    // With --chunk-bytes 1 the work is cut as finely as it goes, and three threads must give the
    // same header and row order as one.
    for (const char* threads : {"1", "3"}) {
        const auto finished = run_program(
            {vxbus_path(), "decode", "-f", "csv-wide", "-j", threads, "--chunk-bytes", "1", first, second});
        ASSERT_EQ(finished.status, 0) << finished.err;
        const auto rows = lines_of(finished.out);
        // The header and four frames: the unknown identifier 7E5 adds no column but still has its
        // row.
        ASSERT_EQ(rows.size(), 5U);
        // The ams_status columns stand above the rows of the first file, although only the second
        // file has that message. The header therefore depends on both files, not just on the lines
        // before the first row.
        EXPECT_EQ(rows[0],
                  "time,interface,id,message,frame,inverter_velocity.inverter_1_velocity,"
                  "inverter_velocity.inverter_2_velocity,ams_status.ams_state,ams_status.sdc_closed,ams_status.soc,"
                  "ams_status.min_cell_volt,ams_status.max_cell_temp,ams_status.ams_imd_state,ams_status.ams_imd_ok");
        // The frame column is empty because the frame decoded; the seven commas after -2.500 are
        // the empty ams_status cells.
        EXPECT_EQ(rows[1], "1.0,can0,776,inverter_velocity,,1.500,-2.500,,,,,,,");
        // One byte is too short for stw_param_set, so the row names the message, shows the raw
        // frame in the frame column and leaves the value cells empty.
        EXPECT_EQ(rows[2], "1.1,can0,402,stw_param_set,402#05,,,,,,,,,");
        EXPECT_EQ(rows[3], "2.0,can0,00A,ams_status,,,,1,1,87,3.456,35.0000,0,0");
    }
}

// Chunk ends placed everywhere (one line a chunk, and just around the line limit) with lines
// longer than the limit, malformed and short lines, and a last line without its end: every thread
// count writes what one pass writes, in every format, on both streams.
TEST(Decode, EveryThreadCountWritesWhatOnePassWrites)
{
    // Five rounds of the whole sample, one overlong line and one line with an odd digit count, so
    // that good and bad lines fall on both sides of chunk ends.
    std::string log;
    const std::string sample = read_file(sample_log_path());
    for (const std::size_t long_line : {65535U, 65536U, 65537U, 70000U, 300000U}) {
        log += sample;
        // long_line counts only the A's; the text before them adds 15 characters. Even the
        // smallest case is thus 65535 + 15 = 65550 characters, past the limit of 65536.
        log += "(1.0) can0 776#" + std::string(long_line, 'A') + "\n";
        log += "(1.5) can0 776#ABC\n";
    }
    // Besides the missing line end, the payload has 14 digits, 7 bytes, one fewer than the 8 of
    // ams_status.
    log += sample + "(2.0) can0 00A#81570D80023000";  // no line end
    const std::string path = write_temporary("chunks.log", log);
    // Chunks with little output: two short lines, then a long one.
    const std::string small = write_temporary(
        "small-chunks.log", "(1.0) vcan0 0CE#01\n(2.0) vcan0 0CE#02\n" + std::string(70000, 'A') + "\n(4.0) vcan0 0CE#04\n");
    for (const auto& [format, file] : std::vector<std::pair<const char*, std::string>>{
             {"text", path}, {"csv", path}, {"csv-wide", path}, {"jsonl", path}, {"text", small}}) {
        SCOPED_TRACE(std::string(format) + " " + file);
        // One thread without a chunk size is the reference that the runs below are held against.
        const auto one = run_program({vxbus_path(), "decode", "-f", format, "-j", "1", file});
        // Both files hold an overlong line, which counts as malformed, so the status is 1 even
        // though the rest decodes.
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.err.find("line longer than 65536 characters"), std::string::npos);
        for (const char* threads : {"2", "5"}) {
            // 1 gives the smallest chunks, 65537 lies one past the line limit, and 200000 is
            // larger than most of the long lines but smaller than the one of 300000, which
            // therefore spans more than a chunk.
            for (const char* chunk : {"1", "1000", "65537", "200000"}) {
                SCOPED_TRACE(std::string(threads) + " threads, chunks of " + chunk);
                const auto many =
                    run_program({vxbus_path(), "decode", "-f", format, "-j", threads, "--chunk-bytes", chunk, file});
                EXPECT_EQ(many.status, one.status);
                // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both outputs in
                // full on a failure, and these are large.
                EXPECT_TRUE(many.out == one.out) << "standard output differs";
                // Reports carry line numbers, so equal text means that the numbers go on counting
                // across chunk ends and that reports keep the order of the file.
                EXPECT_EQ(many.err, one.err);
            }
        }
    }
    // Standard input (probed for its format, so read in one pass) with threads asked for.
    const auto one = run_program({vxbus_path(), "decode", "-j", "1"}, log);
    const auto many = run_program({vxbus_path(), "decode", "-j", "3", "--chunk-bytes", "1000"}, log);
    // Input without a path is named <stdin> in reports, in the place where a file's path would
    // stand.
    EXPECT_NE(one.err.find("<stdin>:"), std::string::npos);
    EXPECT_TRUE(many.out == one.out) << "standard output differs";
    EXPECT_EQ(many.err, one.err);
}

// Good lines around one of each malformed class; every bad line is named by file:line:column and
// the good ones still decode.
TEST(Decode, ReportsEveryMalformedLineWithItsNumberAndGoesOn)
{
    const std::string log =
        "(1.000000) vcan0 776#DC0500003CF6FFFF\n"    // 1 good
        "(1.0x0000) vcan0 776#DC0500003CF6FFFF\n"    // 2 bad time stamp
        "(2.000000) vcan0 7Z6#DC05\n"                // 3 bad identifier
        "(3.000000) vcan0 776#DC0500003CF6FFF\n"     // 4 odd hex digits
        "(4.000000) vcan0 776#DC0500003CF6FFFF00\n"  // 5 over-long payload
        "(5.000000) vcan0 776DC0500003CF6FFFF\n"     // 6 missing '#'
        "(6.000000) vcan0 776#DC05\x01\x7f\n"        // 7 stray bytes in the payload
        "(7.000000) vcan0 776#DC05 \x01\n"           // 8 stray bytes after the frame
        "  vcan0  00A   [8]  81 57 0D 80 02 30 00 00\n"  // 9 good, screen form
        "(9.000000) vcan0 0CE#01";                   // 10 good, but no final line end
    const std::string path = write_temporary("malformed.log", log);
    const auto finished = run_program({vxbus_path(), "decode", path});
    // Malformed lines give status 1 while decoding goes on; a file that cannot be opened gives 2,
    // as a later test shows.
    EXPECT_EQ(finished.status, 1);
    const std::vector<std::string> reports = {
        path + ":2:1: error: bad time stamp",
        path + ":3:18: error: bad identifier",
        path + ":4:36: error: odd number of hex digits",
        path + ":5:38: error: payload longer than the frame allows",
        path + ":6:37: error: no '#' between identifier and payload",
        path + ":7:26: error: not a hex digit",
        path + ":8:27: error: stray characters after the frame",
        path + ":10: warning: the last line has no line end",
        "vxbus decode: 7 malformed lines",
    };
    for (const std::string& report : reports) {
        // Each report is searched for by itself, so their order is not checked here.
        EXPECT_NE(finished.err.find(report), std::string::npos) << "missing: " << report << "\nin:\n" << finished.err;
    }
    // The complete standard output: a malformed line leaves nothing there, not even its raw text.
    EXPECT_EQ(lines_of(finished.out),
              (std::vector<std::string>{
                  "(1.000000) vcan0 776 inverter_velocity inverter_1_velocity=1.500 inverter_2_velocity=-2.500",
                  "vcan0 00A ams_status ams_state=1 sdc_closed=1 soc=87 min_cell_volt=3.456 max_cell_temp=35.0000 "
                  "ams_imd_state=0 ams_imd_ok=0",
                  "(9.000000) vcan0 0CE pdu_heartbeat pdu_heartbeat=-1",
              }));
}

TEST(Decode, EmptyAndMissingFilesAreReportedAndTheOthersDecoded)
{
    const std::string empty = write_temporary("empty.log", "");
    auto finished = run_program({vxbus_path(), "decode", empty});
    // An empty file is only worth a warning, so the status stays 0.
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, empty + ": warning: empty, no lines to decode\n");

    const std::string good = write_temporary("good.log", "0CE#01\n");
    finished = run_program({vxbus_path(), "decode", "/nonexistent/race.log", good});
    // The missing file sets the status to 2 although the file after it is decoded in full.
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, "0CE pdu_heartbeat pdu_heartbeat=-1\n");
    EXPECT_EQ(finished.err, "vxbus decode: open /nonexistent/race.log: No such file or directory\n");
}

// The sample log converted to each format decodes to the same values: channel 1 reads back as can0,
// BLF's times have nanoseconds (cut to microseconds here to compare).
TEST(Decode, LogsOfOtherToolsDecodeLikeTheCandumpLogTheyWereConvertedFrom)
{
    // Cuts the digits past the sixth decimal, without rounding, and renames vcan0. For example,
    // "(1.123456789) vcan0 0CE" becomes "(1.123456) can0 0CE". Both sides of the comparison go
    // through it, so logs with six decimals pass unchanged apart from the name.
    const auto normalised = [](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, std::regex(R"(\((\d+\.\d{6})\d*\))"), "($1)"),
                                  std::regex(" vcan0 "), " can0 ");
    };
    const auto expected = run_program({vxbus_path(), "decode", "--only", "pdu_heartbeat,0x521", sample_log_path()});
    ASSERT_EQ(expected.status, 0);
    for (const char* format : {"asc", "blf", "trc"}) {
        SCOPED_TRACE(format);
        // Written empty just to get a path with the right ending in the temporary folder. As the
        // file then exists, convert needs --overwrite.
        const std::string converted = write_temporary(std::string("sample.") + format, "");
        auto finished = run_program({vxbus_path(), "convert", "--overwrite", sample_log_path(), converted});
        ASSERT_EQ(finished.status, 0) << finished.err;
        finished = run_program({vxbus_path(), "decode", "--only", "pdu_heartbeat,0x521", converted});
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(normalised(finished.out), normalised(expected.out));
        // The note names the format that was recognised, so this also shows that the file was not
        // read as a candump log.
        EXPECT_NE(finished.err.find(std::string(": note: ") + format + " log, time stamps absolute: "), std::string::npos)
            << finished.err;
    }
    const std::string asc = write_temporary("bench.asc", "base hex  timestamps absolute\n"
                                                         "   0.100000 1  0CE             Rx   d 1 01\n"
                                                         "   0.200000 1  J1939TP FEEBp 3 0 4 -> FF\n"
                                                         "   0.300000 1  0CE             Rx   d 1 02\n");
    auto finished = run_program({vxbus_path(), "decode", asc});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(lines_of(finished.out).size(), 2U);
    EXPECT_NE(finished.err.find(asc + ":3: error: "), std::string::npos) << finished.err;
    // The length is given because the bytes contain zeros: built from the literal alone, the
    // string would end after three bytes.
    const std::string gzip = write_temporary("race.log.gz", std::string("\x1f\x8b\x08\x00\x00\x00", 6));
    finished = run_program({vxbus_path(), "decode", gzip});
    // Status 2 and not 1: the file as a whole is refused, with a hint instead of one error per
    // line.
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.err, "vxbus decode: " + gzip + ": not a CAN log this tool reads: it looks like a gzip archive "
                            "(unpack it first)\n");
}

TEST(Decode, OnlyKeepsTheNamedMessagesAndRefusesUnknownNames)
{
    // --only takes names and hex identifiers side by side; 0x521 is shunt_current.
    auto finished = run_program({vxbus_path(), "decode", "--only", "pdu_heartbeat,0x521", sample_log_path()});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(lines_of(finished.out), (std::vector<std::string>{
                                          "(1797917850.148318) vcan0 0CE pdu_heartbeat pdu_heartbeat=-1",
                                          "(1797917850.312600) vcan0 521 shunt_current shunt_current=-12.345",
                                      }));
    // A misspelt name is refused with a suggestion and no output at all, so a typing error cannot
    // pass for a log without that message.
    finished = run_program({vxbus_path(), "decode", "--only", "pdu_hartbeat", sample_log_path()});
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, "vxbus decode: --only: no message 'pdu_hartbeat'; did you mean pdu_heartbeat?\n");
}

// Interface names may hold a comma or a quote (the kernel allows both): csv quotes the field.
TEST(Decode, CsvQuotesAnInterfaceNameHoldingACommaOrAQuote)
{
    // The second name holds a quote, which CSV writes doubled inside a quoted field: q"x becomes
    // "q""x".
    const std::string log = "(1.000000) ab,c 0CE#01\n(2.000000) q\"x 0CE#01\n";
    auto finished = run_program({vxbus_path(), "decode", "-f", "csv"}, log);
    ASSERT_EQ(finished.status, 0) << finished.err;
    auto rows = lines_of(finished.out);
    ASSERT_EQ(rows.size(), 3U) << finished.out;
    // rfind with position 0 can only match at the start, so comparing with 0 is a prefix test. The
    // same idiom serves in the tests below; the values after the prefix are left open.
    EXPECT_EQ(rows[1].rfind("1.000000,\"ab,c\",0CE,pdu_heartbeat,", 0), 0U) << rows[1];
    EXPECT_EQ(rows[2].rfind("2.000000,\"q\"\"x\",0CE,pdu_heartbeat,", 0), 0U) << rows[2];
    // The wide format writes its rows with other columns, so the quoting is checked there too.
    finished = run_program({vxbus_path(), "decode", "-f", "csv-wide", "--only", "pdu_heartbeat"}, log);
    ASSERT_EQ(finished.status, 0) << finished.err;
    rows = lines_of(finished.out);
    ASSERT_EQ(rows.size(), 3U) << finished.out;
    EXPECT_EQ(rows[1].rfind("1.000000,\"ab,c\",0CE,pdu_heartbeat,", 0), 0U) << rows[1];
}

TEST(Show, PrintsEachSignalsLayoutAndRanges)
{
    const auto finished = run_program({vxbus_path(), "show", "ams_status"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto rows = lines_of(finished.out);
    // A title, a line of column headings and seven signals. soc is the third signal and so stands
    // in rows[4].
    ASSERT_EQ(rows.size(), 9U);
    EXPECT_EQ(rows[0], "ams_status  id 0x00A  8 bytes  7 signals");
    // Turns each run of two or more spaces into one bar, so the test does not depend on column
    // widths. Single spaces, as in "0 .. 100", stay.
    const auto collapse = [](const std::string& row) { return std::regex_replace(row, std::regex("  +"), "|"); };
    // No raw range is stated, hence "any"; the physical range then follows from the width: 16 bits
    // reach 65535, times 0.001 is 65.535.
    EXPECT_EQ(collapse(rows[5]), "min_cell_volt|23|16|big-endian|no|0.001|0|any|0 .. 65.535");
    // Scale 1 and offset 0 make the raw and the physical range the same.
    EXPECT_EQ(collapse(rows[4]), "soc|8|8|little-endian|no|1|0|0 .. 100|0 .. 100");

    // show also takes an identifier. 0x402 is stw_param_set, whose signals depend on a
    // multiplexer, so the output must say for which value a signal is present.
    const auto multiplexed = run_program({vxbus_path(), "show", "0x402"});
    EXPECT_NE(multiplexed.out.find("when stw_param_set = 2"), std::string::npos);
}

TEST(Send, RefusesUnknownNamesAndBadValuesBeforeTouchingTheBus)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // Two kinds of limit appear here. soc has a stated range, so 300 and -1 are measured against 0
    // .. 100. For lap_number the message speaks of the width: 6 bits hold 0 to 63, and 64 is the
    // first value that does not fit.
    const std::vector<Case> cases = {
        {{"inverter_velocty"}, "vxbus send: no message 'inverter_velocty'; did you mean inverter_velocity?\n"},
        {{"ams_status", "sco=3"}, "vxbus send: ams_status has no signal 'sco'; did you mean soc?\n"},
        {{"ams_status", "soc=300"},
         "vxbus send: soc = 300 is outside its raw range 0 .. 100 (physical 0 .. 100); --force sends it anyway\n"},
        {{"ams_status", "soc=-1"},
         "vxbus send: soc = -1 is outside its raw range 0 .. 100 (physical 0 .. 100); --force sends it anyway\n"},
        {{"ams_status", "soc=high"}, "vxbus send: 'high' is not a number in 'soc=high'\n"},
        {{"ams_status", "soc"}, "vxbus send: 'soc' is not SIGNAL=VALUE\n"},
        {{"ams_in", "lap_number=64"}, "vxbus send: lap_number = 64 does not fit in its 6 bits; --force sends its low bits\n"},
    };
    for (const Case& c : cases) {
        // The interface does not exist. Had the tool opened it before checking the arguments, the
        // error would name the interface instead of the bad value.
        std::vector<std::string> argv = {vxbus_path(), "send", "nosuchcan0"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(argv.back());
        const auto finished = run_program(argv);
        EXPECT_EQ(finished.status, 2);
        // The whole text is compared, so exactly one message is printed, with no usage text after
        // it.
        EXPECT_EQ(finished.err, c.error);
    }
    // Good values get as far as the interface, which is named in the error.
    const auto finished = run_program({vxbus_path(), "send", "nosuchcan0", "ams_status", "soc=300", "--force"});
    // --force lets soc=300 through, yet the status is still 2 because the interface is missing.
    // Only the message tells the two refusals apart.
    EXPECT_EQ(finished.status, 2);
    EXPECT_NE(finished.err.find("nosuchcan0"), std::string::npos) << finished.err;
}

TEST(Send, RefusesRepeatedSignalsAndHexWithTrailingCharacters)
{
    struct Case {
        std::vector<std::string> assignments;
        const char* error;
    };
    // soc and SOC are the same signal, so giving both is a repeat, reported in the spelling used
    // last. A number must use up the whole text: letters or a space after 0x1F, or no digit after
    // 0x, make it no number.
    const std::vector<Case> cases = {
        {{"soc=5", "soc=6"}, "vxbus send: soc is given more than once\n"},
        {{"soc=5", "SOC=6"}, "vxbus send: SOC is given more than once\n"},
        {{"soc=0x1Fzz"}, "vxbus send: '0x1Fzz' is not a number in 'soc=0x1Fzz'\n"},
        {{"soc=0x1F "}, "vxbus send: '0x1F ' is not a number in 'soc=0x1F '\n"},
        {{"soc=0x"}, "vxbus send: '0x' is not a number in 'soc=0x'\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {vxbus_path(), "send", "nosuchcan0", "ams_status"};
        argv.insert(argv.end(), c.assignments.begin(), c.assignments.end());
        SCOPED_TRACE(argv.back());
        const auto finished = run_program(argv);
        EXPECT_EQ(finished.status, 2);
        EXPECT_EQ(finished.err, c.error);
    }
    // Names in either case, and a hex value, get as far as the interface.
    const auto finished = run_program({vxbus_path(), "send", "nosuchcan0", "AMS_Status", "SOC=0x1F"});
    EXPECT_EQ(finished.status, 2);
    // 0x1F is 31, inside 0 .. 100, so the next obstacle is the interface.
    EXPECT_EQ(finished.err.rfind("vxbus send: no interface 'nosuchcan0'", 0), 0U) << finished.err;
    // One line feed means a single line of error.
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
}

// One rule for every numeric option: finite, in its stated range, times with a unit or the
// option's documented bare unit. Bad values are usage errors before any interface is touched.
TEST(Options, NumbersAndTimesAreFiniteInRangeAndTakeUnits)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* error;  // empty: accepted, so the run gets as far as the interface
    };
    // The messages separate text that is not accepted as a value, which is quoted ('nan', '-5'),
    // from a value outside the limits (1e300, 0.0001). Options are named in their long form even
    // when the short one was given: -n is reported as --count.
    const std::vector<Case> cases = {
        {{"send", "nosuchcan0", "ams_status", "--every", "nan"}, "--every: 'nan' is not a duration"},
        {{"send", "nosuchcan0", "ams_status", "--every", "1e300"}, "--every: 1e300 is out of range"},
        {{"send", "nosuchcan0", "ams_status", "--every", "0.0001"}, "--every: 0.0001 is out of range"},
        {{"send", "nosuchcan0", "ams_status", "--every", "-5"}, "--every: '-5' is not a duration"},
        {{"send", "nosuchcan0", "ams_status", "--every", "10", "--for", "nan"}, "--for: 'nan' is not a duration"},
        {{"send", "nosuchcan0", "ams_status", "--every", "10", "--for", "inf"}, "--for: 'inf' is not a duration"},
        {{"send", "nosuchcan0", "ams_status", "--every", "10", "--for", "5 s"}, "--for: '5 s' has no known unit"},
        {{"send", "nosuchcan0", "ams_status", "--every", "10", "--for", "5parsecs"}, "has no known unit"},
        {{"record", "nosuchcan0", "--rotate-size", "nan"}, "--rotate-size: 'nan' is not a number"},
        {{"record", "nosuchcan0", "--rotate-size", "0"}, "--rotate-size: 0 is out of range"},
        {{"record", "nosuchcan0", "-n", "-1"}, "--count: '-1' is not a whole number"},
        {{"record", "nosuchcan0", "-n", "1.5"}, "--count: '1.5' is not a whole number"},
        {{"record", "nosuchcan0", "--rotate-time", "1e30s"}, "--rotate-time: 1e30s is out of range"},
        {{"record", "nosuchcan0", "--for", "0ms"}, "--for: 0ms is out of range"},
        {{"replay", "none.log", "nosuchcan0", "--speed", "1e-300"}, "--speed: 1e-300 is out of range"},
        {{"replay", "none.log", "nosuchcan0", "--speed", "nan"}, "--speed: 'nan' is not a number"},
        {{"replay", "none.log", "nosuchcan0", "--loop", "-1"}, "--loop: '-1' is not a whole number"},
        {{"serve", "nosuchcan0", "--speed", "inf"}, "--speed: 'inf' is not a number"},
        {{"serve", "nosuchcan0", "--port", "65536"}, "--port: '65536' is not a whole number from 0 to 65535"},
        {{"serve", "nosuchcan0", "--port", "-1"}, "--port: '-1' is not a whole number from 0 to 65535"},
        {{"send", "nosuchcan0", "ams_status", "--every", "10ms", "--for", "1.5s"}, ""},
        {{"send", "nosuchcan0", "ams_status", "--every", "250us", "--for", "2min"}, ""},
        {{"send", "nosuchcan0", "ams_status", "--every", "10", "--for", "5"}, ""},
        {{"record", "nosuchcan0", "--rotate-time", "1h", "-o", "x.log", "-n", "10", "--for", "1e3"}, ""},
        {{"replay", "none.log", "nosuchcan0", "--speed", "0.5", "--loop", "0"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {vxbus_path()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        // The cases share many of their last arguments, so the trace shows the full command and
        // not just argv.back().
        for (const auto& argument : c.arguments) {
            shown += argument + " ";
        }
        SCOPED_TRACE(shown);
        const auto finished = run_program(argv);
        // Accepted cases end with 2 as well, since their interface does not exist. The status
        // alone proves nothing here; the message decides.
        EXPECT_EQ(finished.status, 2);
        if (*c.error != '\0') {
            EXPECT_NE(finished.err.find(c.error), std::string::npos) << finished.err;
        } else {
            // The replay case names a log that this test never creates, and it must still fail on
            // the interface.
            EXPECT_NE(finished.err.find("no interface 'nosuchcan0'"), std::string::npos) << finished.err;
        }
    }
}

TEST(Find, SignalNamesFindTheirMessageAndNamesMatchInEitherCase)
{
    // show falls back from messages to signals: a signal's name prints a line saying which message
    // holds it, followed by that message's usual layout.
    auto finished = run_program({vxbus_path(), "show", "SOC"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    auto rows = lines_of(finished.out);
    ASSERT_GE(rows.size(), 2U);
    EXPECT_EQ(rows[0], "signal soc is in ams_status");
    EXPECT_EQ(rows[1], "ams_status  id 0x00A  8 bytes  7 signals");

    finished = run_program({vxbus_path(), "show", "Inverter_Velocity"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    // For a message name the layout comes at once, without the line about a signal, and in the
    // database's spelling instead of the one typed.
    EXPECT_EQ(lines_of(finished.out)[0].rfind("inverter_velocity  id 0x776", 0), 0U) << finished.out;

    finished = run_program({vxbus_path(), "show", "no_such_thing"});
    EXPECT_EQ(finished.status, 2);
    EXPECT_NE(finished.err.find("no message 'no_such_thing'"), std::string::npos);

    // list filters by message or signal name, in either case.
    finished = run_program({vxbus_path(), "list", "SDC_CLOSED"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    rows = lines_of(finished.out);
    // A heading and the one message that has such a signal.
    ASSERT_EQ(rows.size(), 2U) << finished.out;
    EXPECT_EQ(rows[1].rfind("0x00A  ams_status", 0), 0U) << finished.out;
    // Part of a name is enough for list.
    finished = run_program({vxbus_path(), "list", "Inverter_Vel"});
    EXPECT_NE(finished.out.find("0x776  inverter_velocity"), std::string::npos) << finished.out;
    finished = run_program({vxbus_path(), "list", "zzzz"});
    // A filter that matches nothing is an error, not an empty table.
    EXPECT_EQ(finished.status, 2);
}

// A tool built with second_bus beside can1: --database chooses it for list, show and decode, and can1
// stays the default.
TEST(Database, ASecondDatabaseIsListedShownAndDecodedByName)
{
    // A separate executable with both databases built in; the other tests run the one from
    // vxbus_path().
    const std::string tool = VXBUS_WITH_SECOND_BUS_PATH;
    auto finished = run_program({tool, "--database", "second_bus", "list"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    const auto rows = lines_of(finished.out);
    // A heading and the three messages of second_bus, none from can1.
    ASSERT_EQ(rows.size(), 4U) << finished.out;
    EXPECT_EQ(rows[1].rfind("0x258  drive_state", 0), 0U) << finished.out;

    finished = run_program({tool, "--database", "second_bus", "show", "climate"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("cabin"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("-40 .. 85"), std::string::npos) << finished.out;

    const std::string log = "(1.0) vcan0 258#0301\n(2.0) vcan0 00A#81570D8002300000\n";
    finished = run_program({tool, "--database", "second_bus", "decode"}, log);
    // 00A is known to can1 only, so under second_bus the frame is passed on in its raw form and
    // marked as unknown, not dropped.
    EXPECT_EQ(finished.out,
              "(1.0) vcan0 258 drive_state state=3 (driving) torque_limit=8.0\n"
              "(2.0) vcan0 00A#81570D8002300000 (unknown identifier)\n");
    // The default is can1, in the copy with two databases as in the tool itself.
    const auto with_two = run_program({tool, "decode"}, log);
    // The two executables are compared with each other, so this holds whatever the text format is;
    // the search for ams_status then rules out that both printed nothing useful.
    EXPECT_EQ(with_two.out, run_program({vxbus_path(), "decode"}, log).out);
    EXPECT_NE(with_two.out.find("ams_status"), std::string::npos) << with_two.out;

    finished = run_program({tool, "--database", "third_bus", "list"});
    EXPECT_EQ(finished.status, 2);
    // The error lists the databases that are built in, so the list changes when this executable
    // gets another one.
    EXPECT_NE(finished.err.find("no bus database 'third_bus' is built in (there are: can1, second_bus)"),
              std::string::npos)
        << finished.err;
}

// Two buses on two databases: vcan1@second_bus decodes vcan1's lines with second_bus and vcan0's
// with the default, in every format, and --only finds each name in the database that has it.
TEST(Database, EachInterfaceOfALogDecodesWithItsOwnDatabase)
{
    const std::string tool = VXBUS_WITH_SECOND_BUS_PATH;
    // Both identifiers appear on both interfaces. 258 is known to second_bus only and 00A to can1
    // only, so each line shows which database was applied to it.
    const std::string log = write_temporary("two-buses.log",
                                            "(1.0) vcan0 258#0301\n"
                                            "(2.0) vcan1 258#0301\n"
                                            "(3.0) vcan0 00A#81570D8002300000\n"
                                            "(4.0) vcan1 00A#81570D8002300000\n");
    auto finished = run_program({tool, "--database", "vcan1@second_bus", "decode", log});
    // Unknown identifiers are no errors: the status stays 0 with two of them in the log.
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out,
              "(1.0) vcan0 258#0301 (unknown identifier)\n"
              "(2.0) vcan1 258 drive_state state=3 (driving) torque_limit=8.0\n"
              "(3.0) vcan0 00A ams_status ams_state=1 sdc_closed=1 soc=87 min_cell_volt=3.456 max_cell_temp=35.0000 "
              "ams_imd_state=0 ams_imd_ok=0\n"
              "(4.0) vcan1 00A#81570D8002300000 (unknown identifier)\n");
    // After the subcommand as before it.
    EXPECT_EQ(run_program({tool, "decode", log, "--database", "vcan1@second_bus"}).out, finished.out);
    // The same interface on the default: as if nothing were chosen.
    EXPECT_EQ(run_program({tool, "--database", "vcan1@can1", "decode", log}).out, run_program({tool, "decode", log}).out);

    // The wide CSV has the columns of both databases' messages and fills each row's own.
    finished = run_program({tool, "--database", "vcan1@second_bus", "decode", "-f", "csv-wide", log});
    // Five leading columns, seven of ams_status and two of drive_state. Frames unknown to their
    // interface's database have no message name and show the raw frame in the frame column.
    EXPECT_EQ(lines_of(finished.out),
              (std::vector<std::string>{
                  "time,interface,id,message,frame,ams_status.ams_state,ams_status.sdc_closed,ams_status.soc,"
                  "ams_status.min_cell_volt,ams_status.max_cell_temp,ams_status.ams_imd_state,ams_status.ams_imd_ok,"
                  "drive_state.state,drive_state.torque_limit",
                  "1.0,vcan0,258,,258#0301,,,,,,,,,",
                  "2.0,vcan1,258,drive_state,,,,,,,,,3,8.0",
                  "3.0,vcan0,00A,ams_status,,1,1,87,3.456,35.0000,0,0,,",
                  "4.0,vcan1,00A,,00A#81570D8002300000,,,,,,,,,",
              }));
    // Only the frame at 2.0 is left: the same identifier on vcan0 is looked up in can1, where it
    // is not drive_state.
    finished = run_program({tool, "--database", "vcan1@second_bus", "decode", "-f", "jsonl", "--only", "drive_state", log});
    EXPECT_EQ(finished.out, "{\"time\":2.0,\"interface\":\"vcan1\",\"id\":\"258\",\"message\":\"drive_state\","
                            "\"signals\":{\"state\":3,\"torque_limit\":8.0}}\n");
    // The misspelt name is searched for in both databases, and the suggestion may come from
    // either; climate belongs to second_bus.
    finished = run_program({tool, "--database", "vcan1@second_bus", "decode", "--only", "climat"}, "");
    EXPECT_EQ(finished.status, 2);
    EXPECT_NE(finished.err.find("no message 'climat' in can1 or second_bus; did you mean climate?"), std::string::npos)
        << finished.err;

    // A log format with channels: the second channel is can1.
    const std::string blf = write_temporary("two-buses.blf", "");
    // Such a log keeps channel numbers instead of names: vcan0 and vcan1 become channels 1 and 2
    // and read back as can0 and can1.
    ASSERT_EQ(run_program({tool, "convert", "--overwrite", log, blf}).status, 0);
    // Here can1 before the @ is the interface, not the database of that name, which would stand
    // after it.
    finished = run_program({tool, "--database", "can1@second_bus", "decode", "--only", "drive_state", blf});
    EXPECT_EQ(finished.out, "(2.000000000) can1 258 drive_state state=3 (driving) torque_limit=8.0\n") << finished.err;

    // A default and the interfaces apart: vcan0 on second_bus, vcan1 back on can1.
    finished = run_program({tool, "--database", "second_bus", "--database", "vcan1@can1", "decode", log});
    // The reverse of the first run: vcan0 now takes the default second_bus, while vcan1 is put
    // back on can1 by its own choice.
    EXPECT_EQ(lines_of(finished.out)[0], "(1.0) vcan0 258 drive_state state=3 (driving) torque_limit=8.0");
    EXPECT_EQ(lines_of(finished.out)[3].rfind("(4.0) vcan1 00A ams_status ", 0), 0U) << finished.out;
}

// Every malformed or conflicting choice is refused before anything runs, naming what was given.
TEST(Database, ChoicesPerInterfaceThatCannotHoldAreRefusedNamingTheArgument)
{
    const std::string tool = VXBUS_WITH_SECOND_BUS_PATH;
    const std::string unknown = "no bus database 'third_bus' is built in (there are: can1, second_bus)";
    // Each pair is an argument list and a piece of the expected error. The cases cover empty
    // halves around the @, unknown databases, two choices for the same interface or for the
    // default, and IFACE@NAME given as a positional argument.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--database", "vcan1@", "decode"}, "vxbus: --database 'vcan1@': give NAME (the database of every interface)"},
        {{"--database", "@second_bus", "decode"}, "vxbus: --database '@second_bus': give NAME"},
        {{"--database", "vcan1@third_bus", "decode"}, "vxbus: --database 'vcan1@third_bus': " + unknown},
        {{"--database", "vcan1@second_bus", "--database", "vcan1@can1", "decode"},
         "'vcan1@can1': vcan1 has the database second_bus already"},
        {{"--database", "second_bus", "--database", "can1", "decode"},
         "'can1': every interface's database is second_bus already"},
        {{"--database", "any@second_bus", "decode"}, "for every interface, give --database second_bus"},
        {{"monitor", "vcan0", "vcan1@third_bus"}, "vxbus monitor: IFACE 'vcan1@third_bus': " + unknown},
        {{"record", "@second_bus"}, "vxbus record: IFACE '@second_bus': give IFACE or IFACE@NAME"},
        {{"monitor", "vcan0", "--only", "ams_status", "vcan1@"}, "vxbus monitor: IFACE 'vcan1@': give IFACE or IFACE@NAME"},
        // The message is looked up in the interface's database, before the interface is opened.
        {{"send", "nosuchcan0@second_bus", "ams_status"}, "vxbus send: no message 'ams_status'"},
        // Interfaces on two databases share one page: what stops this one is the interface.
        {{"serve", "nosuchcan0", "nosuchcan1@second_bus"}, "vxbus serve: no interface 'nosuchcan0'"},
        {{"--database", "can1@second_bus", "serve", "--replay", "-"},
         "vxbus serve: --replay: the page shows one database, but --database puts interfaces of the log on second_bus"},
    };
    for (const auto& [arguments, error] : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Standard input is empty, which the --replay - case would read from if it were not
        // refused.
        const auto finished = run_program(argv, "");
        SCOPED_TRACE(finished.err);
        EXPECT_EQ(finished.status, 2);
        // Only a part is searched for, as several of these messages go on after the piece given.
        EXPECT_NE(finished.err.find(error), std::string::npos) << error;
        EXPECT_EQ(finished.out, "");
    }
}

TEST(Help, EverySubcommandShowsExamples)
{
    for (const char* command : {"list", "show", "decode", "send", "monitor", "record", "replay"}) {
        SCOPED_TRACE(command);
        const auto finished = run_program({vxbus_path(), command, "--help"});
        EXPECT_EQ(finished.status, 0);
        // The example must begin with the command itself on the line right after the heading, so a
        // heading with nothing below it fails.
        EXPECT_NE(finished.out.find("Examples:\n  vxbus "), std::string::npos) << finished.out;
    }
    const auto unknown = run_program({vxbus_path(), "decod"});
    // A misspelt subcommand is a usage error like a misspelt option value, not a request for help,
    // so the status is 2.
    EXPECT_EQ(unknown.status, 2);
}

}  // namespace
