// What the generator writes for each accepted database at the edges of the rules compiles as C and
// as C++ with the library's warnings, and each header-only file compiles alone. It drives the
// compiler, so it runs once, in the normal build; the sanitizer builds run the same generator over
// the same databases in validation_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbc_cases.hpp"
#include "dbc_parser.hpp"
#include "emitters.hpp"
#include "validate.hpp"

namespace {

class AcceptedOutput : public ::testing::TestWithParam<dbc_cases::Accepted> {};

// Runs a shell command, returning its exit status and, in `output`, what it printed.
int run(const std::string& command, const std::string& log, std::string& output)
{
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    std::ifstream file(log);
    std::ostringstream text;
    text << file.rdbuf();
    output = text.str();
    return status;
}

// Writes the generator's whole output for `database` below `directory`, with a stand-in for the
// library's transceiver.hpp that declares the database's transmit overloads.
void write_generated(const codegen::Database& database, const std::filesystem::path& directory)
{
    namespace fs = std::filesystem;
    fs::remove_all(directory);
    for (const codegen::GeneratedFile& file : codegen::emit_all(database)) {
        const fs::path path = directory / file.relative_path;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << file.contents;
    }
    fs::create_directories(directory / "stand_in");
    std::ofstream(directory / "stand_in" / "transceiver.hpp")
        << "#pragma once\n#include <linux/can.h>\n#include \"" << database.name << "_typed.hpp\"\n"
        << "namespace canlib {\nclass Transceiver {\npublic:\n    virtual ~Transceiver() = default;\n"
        << "#include \"" << database.name << "_transmit_overloads.inc\"\n"
        << "protected:\n    can_frame frame_{};\n    int socket_ = -1;\n};\n}  // namespace canlib\n";
}

TEST_P(AcceptedOutput, CompilesAsCAndCxxWithTheLibrarysWarnings)
{
    const codegen::Database database = codegen::parse_dbc(GetParam().text, "bad.dbc");
    codegen::validate(database);
    // One folder per process: the same case may run in several builds' suites at once.
    const std::filesystem::path directory = std::filesystem::path(::testing::TempDir()) /
                                            ("generated_" + std::string(GetParam().name) + "_" +
                                             std::to_string(::getpid()));
    write_generated(database, directory);
    const std::string d = directory.string();
    const std::string source_dir = CANLIB_SOURCE_DIR;
    const std::string includes = " -I" + d + "/codec -I" + d + "/typed -I" + d + "/reflection -I" + d +
                                 "/stand_in -I" + source_dir + "/codec -I" + source_dir + "/typed -I" + source_dir +
                                 "/reflection";
    const std::string codec = d + "/codec/" + database.name + ".c";
    const std::string typed = d + "/typed/" + database.name;
    // The codec as strict C99 and as C++ in the GNU dialect (where `linux` and `unix` are macros),
    // the typed layer, transceiver pieces and reflection table as C++; all with the library's
    // warnings, which the generated code keeps clean.
    const std::string warnings =
        " -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-qual -Wundef -Wdouble-promotion -Werror";
    // Each header-only file alone, as the first include of an application's file.
    const auto alone = [&](const char* compiler, const char* language, const std::string& header) {
        return "printf '#include \"" + header + "\"\\n' | " + compiler + " -x " + language + " -fsyntax-only" +
               warnings + includes + " -";
    };
    const std::vector<std::string> commands = {
        alone(C_COMPILER, "c -std=c99 -pedantic-errors", database.name + "_inline.h"),
        alone(CXX_COMPILER, "c++ -std=c++17", database.name + "_inline_decode.hpp"),
        alone(CXX_COMPILER, "c++ -std=c++17", database.name + "_inline_dispatch.hpp"),
        std::string(C_COMPILER) + " -std=c99 -pedantic-errors -fsyntax-only" + warnings + includes + " " + codec,
        std::string(CXX_COMPILER) + " -std=gnu++17 -fsyntax-only -Wno-old-style-cast -x c++" + warnings + includes + " " + codec,
        std::string(CXX_COMPILER) + " -std=gnu++17 -fsyntax-only" + warnings + includes + " " + typed + "_typed.cpp " +
            typed + "_transceiver.cpp " + d + "/reflection/" + database.name + "_reflection.cpp " + d + "/reflection/" +
            database.name + "_descriptions.cpp",
    };
    for (const std::string& command : commands) {
        std::string output;
        EXPECT_EQ(run(command, d + "/compile.log", output), 0) << command << "\n" << output.substr(0, 4000);
    }
    if (!HasFailure()) {
        std::filesystem::remove_all(directory);
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, AcceptedOutput, ::testing::ValuesIn(dbc_cases::accepted_databases),
                         [](const ::testing::TestParamInfo<dbc_cases::Accepted>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
