// The parser and validator: every bad database is refused with "file:line: error:" at the line of
// the fault and a phrase naming it; boundary cases that are fine are accepted and every emitter takes
// them (output_compiles_test.cpp compiles the output); the real database and the fixture pass.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ostream>
#include <string>
#include <vector>

#include "dbc_cases.hpp"
#include "dbc_parser.hpp"
#include "emitters.hpp"
#include "validate.hpp"

namespace {

using dbc_cases::lines;
using dbc_cases::named;
using dbc_cases::with_line_ends;
using dbc_cases::with_message_name;

// Parses and validates; returns the error's text, or "" when the database is accepted.
std::string error_of(const std::string& text)
{
    try {
        const codegen::Database database = codegen::parse_dbc(text, "bad.dbc");
        codegen::validate(database);
    } catch (const codegen::DatabaseError& error) {
        return error.what();
    }
    return "";
}

struct Rejected {
    const char* name;
    std::string text;
    int line;
    const char* phrase;
};

void PrintTo(const Rejected& rejected, std::ostream* out)
{
    *out << rejected.name;
}

class RejectedDatabase : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedDatabase, ReportsFileLineAndFault)
{
    const Rejected& c = GetParam();
    const std::string error = error_of(c.text);
    ASSERT_FALSE(error.empty()) << "accepted:\n" << c.text;
    const std::string prefix = "bad.dbc:" + std::to_string(c.line) + ": error: ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << "expected the prefix '" << prefix << "', got: " << error;
    EXPECT_NE(error.find(c.phrase), std::string::npos) << "expected '" << c.phrase << "' in: " << error;
}

const Rejected rejected_databases[] = {
    // Layout.
    {"overlapping_signals",
     lines({"BO_ 100 pair: 2 node", " SG_ low : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ high : 4|8@1+ (1,0) [0|255] \"\" node"}),
     3, "signal 'high' overlaps signal 'low'"},
    {"overlapping_big_and_little_endian",
     lines({"BO_ 100 pair: 2 node", " SG_ low : 12|4@1+ (1,0) [0|15] \"\" node",
            " SG_ high : 3|6@0+ (1,0) [0|63] \"\" node"}),
     3, "overlaps signal 'low'"},
    {"little_endian_beyond_length",
     lines({"BO_ 100 narrow: 2 node", " SG_ wide : 8|9@1+ (1,0) [0|511] \"\" node"}), 2,
     "reaches beyond the message's 2 bytes"},
    {"big_endian_beyond_length",
     lines({"BO_ 100 narrow: 2 node", " SG_ wide : 15|16@0+ (1,0) [0|65535] \"\" node"}), 2,
     "reaches beyond the message's 2 bytes"},
    // Start bit 0 plus 2 bits fits one byte when counted little-endian; big-endian it runs on to
    // bit 7 of byte 1.
    {"big_endian_running_into_the_next_byte",
     lines({"BO_ 100 narrow: 1 node", " SG_ pair : 0|2@0+ (1,0) [0|3] \"\" node"}), 2,
     "reaches beyond the message's 1 bytes"},
    {"length_over_64", lines({"BO_ 100 oversized: 65 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 1,
     "65 bytes long; CAN FD frames carry at most 64 bytes"},
    {"signal_in_a_message_of_length_0", lines({"BO_ 100 empty: 0 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "reaches beyond the message's 0 bytes"},
    {"signal_length_0", lines({"BO_ 100 m: 8 node", " SG_ a : 0|0@1+ (1,0) [0|0] \"\" node"}), 2,
     "is 0 bits long; signals of 1 to 64 bits"},
    // Told by its length, not by a bound that no raw value of 64 bits reaches.
    {"signal_length_65", lines({"BO_ 100 m: 16 node", " SG_ a : 0|65@1+ (1,0) [0|1e30] \"\" node"}), 2,
     "is 65 bits long; signals of 1 to 64 bits"},
    {"no_messages", lines({"VERSION \"\"", "BS_:"}), 1, "has no messages"},

    // Names and identifiers.
    {"duplicate_message_name",
     lines({GOOD_MESSAGE, "BO_ 101 good: 8 node", " SG_ other : 0|8@1+ (1,0) [0|255] \"\" node"}), 3,
     "message name 'good' is used twice (first at line 1)"},
    {"duplicate_signal_name",
     lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node", " SG_ a : 8|8@1+ (1,0) [0|255] \"\" node"}),
     3, "signal name 'a' is used twice in message 'm' (first at line 2)"},
    {"duplicate_identifier",
     lines({GOOD_MESSAGE, "BO_ 100 twin: 8 node", " SG_ other : 0|8@1+ (1,0) [0|255] \"\" node"}), 3,
     "identifier 100 of message 'twin' is already used by message 'good'"},
    {"identifier_beyond_11_bits", lines({"BO_ 2048 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 1,
     "beyond the 11 bits of a standard identifier"},
    // Bit 31 marks an extended identifier in a DBC file; bits 29 and 30 are no part of it.
    {"extended_identifier_beyond_29_bits",
     lines({"BO_ 2684354560 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 1,
     "beyond the 29 bits of an extended identifier"},
    {"message_name_with_dash", lines({"BO_ 100 front-left: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 1,
     "message name 'front-left' is not a C identifier"},
    {"signal_name_starting_with_digit",
     lines({"BO_ 100 m: 8 node", " SG_ 2nd_gear : 0|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "signal name '2nd_gear' is not a C identifier"},
    {"message_name_reserved", lines({"BO_ 100 struct: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 1,
     "message name 'struct' is a reserved word"},
    {"signal_name_reserved", lines({"BO_ 100 m: 8 node", " SG_ class : 0|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "signal name 'class' is a reserved word"},
    // A field of this name would be replaced by the errno macro of <errno.h> in the codec source.
    {"signal_name_of_a_standard_macro",
     lines({"BO_ 100 m: 8 node", " SG_ errno : 0|8@1+ (1,0) [0|255] \"\" node"}), 2, "errno"},
    {"codec_names_collide",
     lines({"BO_ 100 a_b: 8 node", " SG_ c : 0|8@1+ (1,0) [0|255] \"\" node", "BO_ 101 a: 8 node",
            " SG_ b_c : 0|8@1+ (1,0) [0|255] \"\" node"}),
     4, "signal 'b_c' of message 'a' gives the same function names as signal 'c' of message 'a_b'"},
    // FIXTURE_FOO_FRAME_ID and FIXTURE_FOO_LENGTH would be defined twice.
    {"message_names_differing_only_in_case",
     lines({"BO_ 100 Foo: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node", "BO_ 101 foo: 8 node",
            " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}),
     3, "foo"},
    // Names whose generated code would not build: the codec header <name>.h would hide a system
    // header, or the name is a keyword, a macro or a namespace the generated C++ refers to.
    {"database_named_int", named("int"), 4, "database name 'int' is a reserved word"},
    {"database_named_std", named("std"), 4, "database name 'std' is a type or namespace name"},
    {"database_named_frame", named("frame"), 4, "database name 'frame' is a type or namespace name"},
    {"database_named_string", named("string"), 4, "like the system's <string.h>"},
    {"database_named_stdint", named("stdint"), 4, "like the system's <stdint.h>"},
    {"database_named_errno", named("errno"), 4, "database name 'errno' is reserved by C or C++ or names a macro"},
    {"database_named_linux", named("linux"), 4, "names a macro"},
    {"signal_named_int16_t", lines({"BO_ 100 m: 8 node", " SG_ int16_t : 0|16@1- (1,0) [0|1] \"\" node"}), 2,
     "signal name 'int16_t' of message 'm' is a type name the generated code uses"},
    {"message_named_std", with_message_name("std"), 1, "message name 'std' is a type, namespace or table name"},
    {"message_named_like_the_database", with_message_name("bad"), 1, "(the database's own name)"},
    // Only the names the system headers really define clash.
    {"signal_named_like_an_error_number", lines({"BO_ 100 m: 8 node", " SG_ EINVAL : 0|8@1+ (1,0) [0|255] \"\" node"}),
     2, "signal name 'EINVAL' is reserved by C or C++ or names a macro"},
    {"message_named_like_a_can_macro", with_message_name("CAN_EFF_FLAG"), 1, "names a macro"},
    {"message_named_like_a_wait_macro", with_message_name("WNOHANG"), 1, "names a macro"},
    {"signal_name_reserved_for_the_implementation",
     lines({"BO_ 100 m: 8 node", " SG_ __speed : 0|8@1+ (1,0) [0|255] \"\" node"}), 2, "is reserved by C or C++"},
    {"database_named_like_a_can_macro", named("CAN_RAW"), 4, "names a macro"},
    // Names recur in dozens of symbols each: a name of megabytes made hundreds of megabytes of code.
    {"message_name_over_the_length_limit", with_message_name(std::string(65'536, 'm')), 1,
     "message name of 65536 characters is longer than the 65535 a name may have"},
    {"database_name_over_the_length_limit", named(std::string(65'536, 'd')), 4,
     "database name of 65536 characters is longer than the 65535"},
    {"database_name_not_an_identifier",
     lines({GOOD_MESSAGE, "BA_DEF_ \"DBName\" STRING ;", "BA_ \"DBName\" \"my-bus\";"}), 4,
     "database name 'my-bus' is not a C identifier"},

    // Multiplexing.
    {"multiplexed_without_multiplexer",
     lines({"BO_ 100 m: 8 node", " SG_ a m1 : 8|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "is multiplexed (m1) but message 'm' has no multiplexer (M)"},
    {"two_multiplexers",
     lines({"BO_ 100 m: 8 node", " SG_ first M : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ second M : 8|8@1+ (1,0) [0|255] \"\" node"}),
     3, "has a second multiplexer 'second' (the first is 'first')"},
    // Signals that one multiplexer value selects together must not share bits.
    {"signals_of_one_multiplexer_value_overlapping",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ a m3 : 8|8@1+ (1,0) [0|255] \"\" node", " SG_ b m3 : 12|8@1+ (1,0) [0|255] \"\" node"}),
     4, "signal 'b' overlaps signal 'a'"},
    {"multiplexer_value_too_big",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|4@1+ (1,0) [0|15] \"\" node",
            " SG_ a m16 : 8|8@1+ (1,0) [0|255] \"\" node"}),
     3, "multiplexer value 16 of signal 'a' does not fit the 4-bit multiplexer 'mux'"},
    {"signed_multiplexer", lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|8@1- (1,0) [-128|127] \"\" node"}), 2,
     "multiplexer 'mux' must be unsigned"},
    {"multiplexed_signal_overlapping_the_multiplexer",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ a m1 : 4|8@1+ (1,0) [0|255] \"\" node"}),
     3, "signal 'a' overlaps signal 'mux'"},
    {"extended_multiplexing_of_a_plain_signal",
     lines({GOOD_MESSAGE, "SG_MUL_VAL_ 100 fine mux 1-1;"}), 3, "signal 'fine' is not multiplexed"},
    {"extended_multiplexing_by_no_multiplexer",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|8@1+ (1,0) [0|255] \"\" node", " SG_ plain : 8|8@1+ (1,0) [0|255] \"\" node",
            " SG_ a m1 : 16|8@1+ (1,0) [0|255] \"\" node", "SG_MUL_VAL_ 100 a plain 1-1;"}),
     4, "is selected by 'plain' (SG_MUL_VAL_), which is no multiplexer"},
    {"extended_multiplexing_in_a_circle",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ a m1M : 8|8@1+ (1,0) [0|255] \"\" node", " SG_ b m1M : 16|8@1+ (1,0) [0|255] \"\" node",
            "SG_MUL_VAL_ 100 a b 1-1;", "SG_MUL_VAL_ 100 b a 1-1;"}),
     3, "select each other in a circle"},
    {"extended_multiplexing_range_beyond_the_multiplexer",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|4@1+ (1,0) [0|15] \"\" node",
            " SG_ a m1 : 8|8@1+ (1,0) [0|255] \"\" node", "SG_MUL_VAL_ 100 a mux 2-16;"}),
     3, "multiplexer value 16 of signal 'a' does not fit the 4-bit multiplexer 'mux'"},
    {"extended_multiplexing_range_downward",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|4@1+ (1,0) [0|15] \"\" node",
            " SG_ a m1 : 8|8@1+ (1,0) [0|255] \"\" node", "SG_MUL_VAL_ 100 a mux 5-2;"}),
     4, "multiplexer range 5-2 runs downward"},

    // Scale and bounds.
    {"scale_0", lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (0,0) [0|0] \"\" node"}), 2, "has a scale of 0"},
    {"minimum_above_maximum", lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (1,0) [10|5] \"\" node"}), 2,
     "has a minimum above its maximum"},

    // Syntax.
    {"missing_colon_after_message_name", lines({"BO_ 100 m 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}),
     1, "expected ':', found '8'"},
    {"missing_colon_after_signal_name",
     lines({"BO_ 100 m: 8 node", " SG_ a 0|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "expected ':' or a multiplexer indicator"},
    {"missing_bar_between_start_and_length",
     lines({"BO_ 100 m: 8 node", " SG_ a : 0 8@1+ (1,0) [0|255] \"\" node"}), 2, "expected '|', found '8'"},
    {"bad_byte_order", lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@2+ (1,0) [0|255] \"\" node"}), 2,
     "expected byte order and sign such as 1+ or 0-, found '2+'"},
    {"scale_not_a_number", lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (x,0) [0|255] \"\" node"}), 2,
     "expected the scale (a decimal number), found 'x'"},
    {"negative_start_bit", lines({"BO_ 100 m: 8 node", " SG_ a : -1|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "expected the start bit (a whole number), found '-1'"},
    {"unknown_keyword", lines({GOOD_MESSAGE, "BO 101 typo: 8 node"}), 3, "unknown keyword 'BO'"},
    {"signal_before_any_message", lines({"VERSION \"\"", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 2,
     "signal 'a' stands before any message (BO_)"},
    {"statement_without_semicolon_at_the_end", lines({GOOD_MESSAGE, "CM_ BO_ 100 \"no end\""}), 3,
     "statement CM_ does not end with ';'"},
    // The missing piece belongs to the line that lacks it, not to whatever statement comes next.
    {"missing_unit_string_at_the_end_of_the_line",
     lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255]", "", "BO_ 101 n: 8 node",
            " SG_ b : 0|8@1+ (1,0) [0|255] \"\" node"}),
     2, "expected the unit string"},
    {"missing_length_at_the_end_of_the_line",
     lines({"BO_ 100 m:", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"}), 1, "expected the message length"},
    // Without its ';' a value table would swallow the message after it up to the next ';'.
    {"statement_without_semicolon_before_a_message",
     lines({GOOD_MESSAGE, "VAL_ 100 fine 0 \"zero\"", "BO_ 101 next: 8 node",
            " SG_ other : 0|8@1+ (1,0) [0|255] \"\" node", "VAL_ 101 other 0 \"zero\" ;"}),
     3, "does not end with ';'"},
    // The closing quote is missed where the file ends; the message says where the string began.
    {"unterminated_string",
     lines({GOOD_MESSAGE, "CM_ SG_ 100 fine \"runs on;", "", "BA_DEF_ BO_ x INT 0 1;"}), 5,
     "string opened on line 3 is not closed at the end of the file"},
    // Outside comments a string ends with its line: a unit that lacks its closing quote is reported
    // where it opens, not where the tokens after it stop making sense.
    {"unterminated_unit_string",
     lines({"BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"km/h node", " SG_ b : 8|8@1+ (1,0) [0|255] \"\" node",
            "BO_ 101 n: 8 node", " SG_ c : 0|8@1+ (1,0) [0|255] \"\" node"}),
     2, "string opened on line 2 is not closed at the end of the line"},
    // The keyword list after NS_ names CM_ alone on its line; that opens no comment.
    {"unterminated_unit_string_after_the_keyword_list",
     lines({"NS_ :", "\tCM_", "\tVAL_", "", "BO_ 100 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"km/h node",
            " SG_ b : 8|8@1+ (1,0) [0|255] \"\" node", "VAL_ 100 b 0 \"zero\" ;"}),
     6, "string opened on line 6 is not closed at the end of the line"},
    {"unterminated_string_without_a_final_line_end", std::string("BO_ 100 m: 8 node\nCM_ \"open\n;"), 3,
     "string opened on line 2 is not closed"},
    // Old Mac line ends count as line ends.
    {"error_in_a_file_with_cr_line_ends",
     with_line_ends(lines({"BO_ 100 pair: 2 node", " SG_ low : 0|8@1+ (1,0) [0|255] \"\" node",
                           " SG_ high : 4|8@1+ (1,0) [0|255] \"\" node"}),
                    "\r"),
     3, "signal 'high' overlaps signal 'low'"},

    // Float signals.
    {"float_signal_of_8_bits", lines({GOOD_MESSAGE, "SIG_VALTYPE_ 100 fine : 1;"}), 2,
     "is 8 bits long, but SIG_VALTYPE_ makes it a float of 32 bits"},
    {"value_type_of_no_signal", lines({GOOD_MESSAGE, "SIG_VALTYPE_ 100 missing : 1;"}), 3,
     "message 'good' has no signal 'missing'"},
    {"value_type_of_no_message", lines({GOOD_MESSAGE, "SIG_VALTYPE_ 200 fine : 1;"}), 3,
     "no message has identifier 200"},
    {"float_multiplexer",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|32@1+ (1,0) [0|1] \"\" node", "SIG_VALTYPE_ 100 mux : 1;"}), 2,
     "multiplexer 'mux' must be unsigned"},
};

INSTANTIATE_TEST_SUITE_P(Validation, RejectedDatabase, ::testing::ValuesIn(rejected_databases),
                         [](const ::testing::TestParamInfo<Rejected>& param) { return std::string(param.param.name); });

using dbc_cases::Accepted;

class AcceptedDatabase : public ::testing::TestWithParam<Accepted> {};

// Every emitter takes what the validator accepts; the output files compile in
// output_compiles_test.cpp, which runs once, in the normal build (it drives the compiler).
TEST_P(AcceptedDatabase, PassesValidationAndEveryEmitterWritesItsFile)
{
    const std::string& text = GetParam().text;
    ASSERT_EQ(error_of(text), "");
    const codegen::Database database = codegen::parse_dbc(text, "bad.dbc");
    for (const codegen::GeneratedFile& file : codegen::emit_all(database)) {
        EXPECT_FALSE(file.contents.empty()) << file.relative_path;
    }
}

INSTANTIATE_TEST_SUITE_P(Validation, AcceptedDatabase, ::testing::ValuesIn(dbc_cases::accepted_databases),
                         [](const ::testing::TestParamInfo<Accepted>& param) {
                             return std::string(param.param.name);
                         });

TEST(Parser, NamesTheDatabaseAfterDbNameOrElseTheFileStem)
{
    const std::string message = lines({GOOD_MESSAGE});
    EXPECT_EQ(codegen::parse_dbc(message, "some/dir/bus_a.dbc").name, "bus_a");
    EXPECT_EQ(codegen::parse_dbc(message + "BA_ \"DBName\" \"bus_b\";\n", "some/dir/bus_a.dbc").name, "bus_b");
}

TEST(Parser, NegativeScaleKeepsTheRawBoundsInOrder)
{
    // Physical -255 .. 0 with factor -1 is raw 0 .. 255.
    const codegen::Database database =
        codegen::parse_dbc(lines({"BO_ 100 m: 1 node", " SG_ s : 0|8@1+ (-1,0) [-255|0] \"\" node"}), "neg.dbc");
    codegen::validate(database);
    const codegen::Signal& signal = database.messages.at(0).signals.at(0);
    EXPECT_EQ(signal.raw_min, 0);
    EXPECT_EQ(signal.raw_max, 255);
}

TEST(Parser, SkipsIndependentSignalsCommentsAttributesAndValueTables)
{
    const codegen::Database database = codegen::load_database(FIXTURE_DATABASE_PATH);
    EXPECT_EQ(database.name, "fixture");
    std::vector<std::string> names;
    for (const codegen::Message& message : database.messages) {
        names.push_back(message.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"le_mix", "be_mix", "status_byte", "temperatures", "param_set",
                                                   "tilt_sensor"}));
}

// A 10 MB line of receivers used to become one token object per comma, some 80 times the input in
// memory; parsing it now adds only a small multiple of the text to the process's peak.
TEST(Parser, MemoryStaysProportionalToALongLine)
{
    constexpr std::size_t kLineBytes = 10'000'000;
    const std::string text =
        "BO_ 100 m: 8 node\n SG_ a : 0|8@1+ (1,0) [0|255] \"\" " + std::string(kLineBytes, ',') + "\n";
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    const codegen::Database database = codegen::parse_dbc(text, "long_line.dbc");
    codegen::validate(database);
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    const double added_bytes = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0;
    // Generous for sanitizer and valgrind runs, whose bookkeeping comes on top.
    EXPECT_LT(added_bytes, 6.0 * kLineBytes) << "the peak grew by " << (after.ru_maxrss - before.ru_maxrss) / 1024 << " MB";
}

TEST(Parser, AcceptsTheRealDatabase)
{
    const codegen::Database database = codegen::load_database(CAN1_DATABASE_PATH);
    EXPECT_EQ(database.name, "can1");
    std::size_t signals = 0;
    for (const codegen::Message& message : database.messages) {
        signals += message.signals.size();
    }
    EXPECT_EQ(database.messages.size(), 117u);
    EXPECT_EQ(signals, 538u);
}

}  // namespace
