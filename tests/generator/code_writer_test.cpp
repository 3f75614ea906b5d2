// The generator's template writer and the naming module's macro patterns: what the emitters rely on
// to produce text that compiles (every placeholder filled, braces of C left alone, continuation
// backslashes, pasting only where a name continues).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "code_writer.hpp"
#include "naming.hpp"

namespace {

using codegen::CodeWriter;

TEST(CodeWriter, FillsPlaceholdersAndLeavesOtherBracesAsText)
{
    const codegen::TemplateValues values = {{"NAME", "le_mix"}, {"COUNT", "6"}};
    EXPECT_EQ(codegen::fill("std::array<MessageInfo, {{COUNT}}> {{NAME}} = {{ {} }};", values),
              "std::array<MessageInfo, 6> le_mix = {{ {} }};");
    // Lower-case and empty keys are not placeholders: C and C++ text such as "{{x}}" passes.
    EXPECT_EQ(codegen::fill("{{x}} {{}} {{NAME", values), "{{x}} {{}} {{NAME");
    // A placeholder that nobody set is a fault of the generator and must not reach the output.
    EXPECT_THROW(codegen::fill("int {{PACK}}(void);", values), std::logic_error);
}

TEST(CodeWriter, WritesWholeIndentedLinesAndAlignedMacroContinuations)
{
    CodeWriter out;
    out.set("FIELD", "le_flag");
    out += R"(
{
    /* {{FIELD}} */
)";
    out.indent();
    out += "dst_p->{{FIELD}} = 0;\n\nreturn 0;";
    out.outdent();
    out.outdent();  // never below the left margin
    out += "}";
    out.define(R"(
#define ROW(msg)
    make_row<msg##_t>(
        #msg)
)");
    EXPECT_EQ(out.text(),
              "{\n"
              "    /* le_flag */\n"
              "    dst_p->le_flag = 0;\n"
              "\n"
              "    return 0;\n"
              "}\n"
              "#define ROW(msg)       \\\n"
              "    make_row<msg##_t>( \\\n"
              "        #msg)\n");
}

TEST(CodeWriter, AlignsColumnsWithNumbersOnTheRight)
{
    EXPECT_EQ(codegen::aligned_columns({{"//", "signal", "start"}, {"ROW(m,", "a,", "7,"}, {"ROW(m,", "long_name,", "23,"}},
                                       {2}),
              "//     signal     start\n"
              "ROW(m, a,            7,\n"
              "ROW(m, long_name,   23,\n");
}

TEST(Naming, MacroPatternsPasteOnlyWhereTheNameContinues)
{
    const codegen::Names names("can1");
    const std::string& msg = codegen::Names::any_message;
    const std::string& sig = codegen::Names::any_signal;
    struct Case {
        std::string name;
        std::string pattern;
    };
    const Case cases[] = {
        {codegen::pasted(names.raw_type(msg), {{msg, "msg"}}), "can1_##msg##_t"},
        {codegen::pasted(names.frame_id_macro(msg), {{msg, "MSG"}}), "CAN1_##MSG##_FRAME_ID"},
        {codegen::pasted(names.function(msg, sig, codegen::SignalFunction::is_in_range), {{msg, "msg"}, {sig, "sig"}}),
         "can1_##msg##_##sig##_is_in_range"},
        // Beside "::" a pasted token would not be one preprocessing token: the parameter stands alone.
        {codegen::pasted(names.callback_in_canlib(msg), {{msg, "msg"}}), "callback::can1::msg"},
        {codegen::pasted(names.signal_table(msg), {{msg, "msg"}}), "msg##_signals"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, c.pattern);
    }
}

}  // namespace
