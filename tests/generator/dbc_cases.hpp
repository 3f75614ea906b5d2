// DBC text for the generator's tests: lines joined into a file, and the accepted databases at the
// edges of every rule, shared by the validation cases and the compile cases.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>

namespace dbc_cases {

// Lines of a DBC file joined by newlines: line numbers in the tables are the 1-based index here.
inline std::string lines(std::initializer_list<const char*> text)
{
    // A newline follows each element, the last one too, so text appended to the result starts on a
    // line of its own; named() relies on this. An empty list gives an empty string. An element
    // that holds a newline itself, like the split comment in crlf_line_ends, takes up two lines of
    // the file, and from there on the index of an element no longer equals its line number.
    std::string joined;
    for (const char* line : text) {
        // The element is read as a C string up to its NUL, so a null pointer must not be in the
        // list.
        joined += line;
        joined += '\n';
    }
    return joined;
}

// A message and its signal, standing for "the rest of a valid database".
#define GOOD_MESSAGE "BO_ 100 good: 8 node", " SG_ fine : 0|8@1+ (1,0) [0|255] \"\" node"

// A valid database named by a DBName attribute on line 4.
inline std::string named(const std::string& name)
{
    return lines({GOOD_MESSAGE, "BA_DEF_ \"DBName\" STRING ;"}) + "BA_ \"DBName\" \"" + name + "\";\n";
}

// A database of one message whose name is `name`.
inline std::string with_message_name(const std::string& name)
{
    return "BO_ 100 " + name + ": 8 node\n SG_ a : 0|8@1+ (1,0) [0|255] \"\" node\n";
}

// The same text with every line feed replaced by `line_end`.
inline std::string with_line_ends(const std::string& text, const std::string& line_end)
{
    // Line feeds inside quoted strings are replaced as well, so with "\r\n" the comment in
    // crlf_line_ends is split by CR LF too. The input should have bare line feeds: a CR already in
    // front of one is kept, and the result would be CR CR LF.
    std::string result;
    for (const char c : text) {
        // The single character is wrapped in a string because both arms of the conditional need a
        // common type, and std::string has no implicit conversion from char.
        result += c == '\n' ? line_end : std::string(1, c);
    }
    return result;
}

// One database that the validator must accept. The rows sit exactly on a limit: in
// signals_touching_without_overlap, low takes bits 0..3 and high bits 4..15, which also uses up
// the 16 bits of the message. An overlap or length check that is off by one would refuse that row.
struct Accepted {
    // Points at a string literal, so nothing has to own it. The names in the table use letters,
    // digits and underscores only, which are the characters GoogleTest permits in the name of a
    // parameterised test; keep to them, and keep the names distinct.
    const char* name;
    // Owned, because the helpers above build it at run time. Identifiers appear in it as DBC
    // writes them, with bit 31 marking an extended one: 2147483648 is extended identifier 0, and
    // 2684354559 is 0x9FFFFFFF, the highest 29-bit identifier 0x1FFFFFFF plus that mark.
    std::string text;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Accepted. Without it a parameter would be printed as the raw bytes of the struct. Printing
// the name alone also keeps texts such as the 50,000-character message name out of the test
// output.
inline void PrintTo(const Accepted& accepted, std::ostream* out)
{
    *out << accepted.name;
}

// The edges just inside each rule, so that an off-by-one in the validator shows.
inline const Accepted accepted_databases[] = {
    {"signals_touching_without_overlap",
     lines({"BO_ 100 m: 2 node", " SG_ low : 0|4@1+ (1,0) [0|15] \"\" node",
            " SG_ high : 4|12@1+ (1,0) [0|4095] \"\" node"})},
    {"little_endian_ending_at_bit_63",
     lines({"BO_ 100 m: 8 node", " SG_ top : 32|32@1- (1,0) [-2147483648|2147483647] \"\" node"})},
    {"big_endian_ending_in_the_last_byte",
     lines({"BO_ 100 m: 2 node", " SG_ word : 7|16@0+ (1,0) [0|65535] \"\" node"})},
    {"big_endian_single_bit_at_bit_0", lines({"BO_ 100 m: 1 node", " SG_ bit : 0|1@0+ (1,0) [0|1] \"\" node"})},
    {"length_1_and_identifier_0", lines({"BO_ 0 m: 1 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"})},
    {"highest_standard_identifier", lines({"BO_ 2047 m: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node"})},
    {"multiplexer_value_at_the_top_of_its_width",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|4@1+ (1,0) [0|15] \"\" node",
            " SG_ a m15 : 8|8@1+ (1,0) [0|255] \"\" node", " SG_ b m0 : 8|16@1+ (1,0) [0|65535] \"\" node"})},
    {"same_signal_name_in_two_messages",
     lines({"BO_ 100 a: 8 node", " SG_ s : 0|8@1+ (1,0) [0|255] \"\" node", "BO_ 101 b: 8 node",
            " SG_ s : 0|8@1+ (1,0) [0|255] \"\" node"})},
    {"single_value_and_wide_ranges",
     lines({"BO_ 100 m: 8 node", " SG_ zero : 0|8@1+ (1,0) [0|0] \"\" node",
            " SG_ wide : 8|6@1+ (1,0) [0|64] \"\" node", " SG_ offset : 16|8@1+ (0.5,-10) [-10|117.5] \"\" node"})},
    {"semicolons_and_escaped_quotes_inside_strings",
     lines({"CM_ \"a; b \\\" c;\";", GOOD_MESSAGE, "CM_ SG_ 100 fine \"x;\";"})},
    // Windows DBC editors start the file with a UTF-8 byte-order mark and end lines with CR LF.
    {"utf8_byte_order_mark", "\xEF\xBB\xBF" + lines({"VERSION \"\"", GOOD_MESSAGE})},
    {"crlf_line_ends", with_line_ends(lines({"VERSION \"\"", GOOD_MESSAGE, "CM_ SG_ 100 fine \"two\nlines\";"}), "\r\n")},
    {"cr_line_ends", with_line_ends(lines({"VERSION \"\"", GOOD_MESSAGE, "BO_ 101 next: 1 node",
                                           " SG_ bit : 0|1@1+ (1,0) [0|1] \"\" node"}),
                                    "\r")},
    {"message_name_of_50000_characters", with_message_name(std::string(50'000, 'm'))},
    {"names_close_to_reserved_ones",
     lines({"BO_ 100 Error_count: 8 node", " SG_ int16 : 0|16@1- (1,0) [-32768|32767] \"\" node",
            " SG_ Wx : 16|8@1+ (1,0) [0|255] \"\" node", " SG_ INT_MAXIMUM : 24|8@1+ (1,0) [0|255] \"\" node",
            " SG_ std_mode : 32|8@1+ (1,0) [0|255] \"\" node", " SG_ le16x : 40|8@1+ (1,0) [0|255] \"\" node"})},
    {"database_named_like_a_header_with_a_suffix", named("string_bus")},

    // Constructs of databases as other tools write them.
    {"names_that_clash_with_nothing",
     lines({"BO_ 100 ESP: 8 node", " SG_ EBCMRegen : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ CAN_status : 8|8@1+ (1,0) [0|255] \"\" node", " SG_ WHEEL : 16|8@1+ (1,0) [0|255] \"\" node",
            " SG_ front__left : 24|8@1+ (1,0) [0|255] \"\" node", "BO_ 101 ENGINE: 8 node",
            " SG_ E2 : 0|8@1+ (1,0) [0|255] \"\" node", "BA_ \"DBName\" \"EBus\";"})},
    {"long_name_like_an_error_number", with_message_name("E" + std::string(50'000, 'X'))},
    {"bounds_between_raw_steps",
     lines({"BO_ 100 m: 8 node", " SG_ a : 0|16@1+ (0.03125,-10) [0|21.9688] \"\" node",
            " SG_ b : 16|16@1- (0.0428316886,0) [-600|600] \"\" node", " SG_ c : 32|8@1+ (1e-300,0) [0|1] \"\" node"})},
    {"node_list_over_several_lines",
     lines({"BU_: front_node rear_node", "    dash_node", "  logger", "", GOOD_MESSAGE})},
    {"node_list_before_a_relation_attribute",
     lines({"BU_: front_node", "BA_DEF_REL_ BU_SG_REL_ \"weight\" INT 0 9;", GOOD_MESSAGE})},
    {"value_names_cycle_times_and_comments",
     lines({GOOD_MESSAGE, "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;", "BA_ \"GenMsgCycleTime\" BO_ 100 10;",
            "CM_ BO_ 100 \"a \\\"quoted\\\" comment\";", "CM_ SG_ 100 fine \"over", "two lines\";",
            "VAL_ 100 fine 0 \"zero\" -1 \"minus one\" 2.5 \"no raw value\" ;", "VAL_ some_variable 0 \"skipped\" ;"})},
    {"several_signals_per_multiplexer_value",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ a m3 : 8|8@1+ (1,0) [0|255] \"\" node", " SG_ b m3 : 16|16@1- (1,0) [-32768|32767] \"\" node",
            " SG_ c m4 : 8|24@1+ (1,0) [0|16777215] \"\" node"})},
    {"extended_multiplexing",
     lines({"BO_ 100 m: 8 node", " SG_ mux M : 0|4@1+ (1,0) [0|15] \"\" node",
            " SG_ inner m1M : 8|8@1+ (1,0) [0|255] \"\" node", " SG_ a m0 : 16|8@1+ (1,0) [0|255] \"\" node",
            " SG_ b m2 : 24|8@1+ (1,0) [0|255] \"\" node", " SG_ c m1 : 4|4@1+ (1,0) [0|15] \"\" node",
            "SG_MUL_VAL_ 100 inner mux 1-1;", "SG_MUL_VAL_ 100 a inner 0-3, 200-255;", "SG_MUL_VAL_ 100 b inner 4-199;",
            "SG_MUL_VAL_ 100 c mux 1-15;"})},
    {"extended_identifiers",
     lines({"BO_ 2147483648 lowest: 8 node", " SG_ a : 0|8@1+ (1,0) [0|255] \"\" node",
            "BO_ 2684354559 highest: 8 node", " SG_ b : 0|8@1+ (1,0) [0|255] \"\" node",
            "BO_ 100 standard: 8 node", " SG_ c : 0|8@1+ (1,0) [0|255] \"\" node"})},
    {"can_fd_message_of_64_bytes",
     lines({"BO_ 100 fd: 64 node", " SG_ first : 0|8@1+ (1,0) [0|255] \"\" node",
            " SG_ last : 504|8@1+ (1,0) [0|255] \"\" node", " SG_ last_be : 487|16@0+ (1,0) [0|65535] \"\" node"})},
    {"signals_of_64_bits",
     lines({"BO_ 100 m: 32 node", " SG_ u64 : 0|64@1+ (1,0) [0|18446744073709551615] \"\" node",
            " SG_ s64 : 64|64@1- (0.5,0) [-4611686018427387904|4611686018427387903] \"\" node",
            " SG_ be48 : 135|48@0- (1,0) [-140737488355328|140737488355327] \"\" node",
            " SG_ u40 : 184|40@1+ (1,0) [0|100] \"\" node"})},
    {"float_and_double_signals",
     lines({"BO_ 100 m: 16 node", " SG_ f : 0|32@1- (1,0) [-100|100] \"\" node",
            " SG_ d : 64|64@1- (2,1) [0|0] \"\" node", "SIG_VALTYPE_ 100 f : 1;", "SIG_VALTYPE_ 100 d : 2;"})},
    {"message_without_signals", lines({GOOD_MESSAGE, "BO_ 101 bare: 8 node", "BO_ 102 empty: 0 node"})},
};


}  // namespace dbc_cases
