// can_codegen: reads a DBC bus database, validates it and writes the codec, typed layer, transceiver
// pieces and reflection table for it. Files whose contents are unchanged are left untouched.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dbc_parser.hpp"
#include "emitters.hpp"

namespace {

void make_directories(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    }
    ::mkdir(path.c_str(), 0777);
}

bool write_if_changed(const std::string& path, const std::string& contents)
{
    {
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            std::ostringstream old;
            old << existing.rdbuf();
            if (old.str() == contents) {
                return true;
            }
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    file.close();
    return static_cast<bool>(file);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: can_codegen DATABASE.dbc OUTPUT_DIRECTORY\n"
                 "       can_codegen --check DATABASE.dbc\n"
                 "Writes codec/, typed/ and reflection/ below OUTPUT_DIRECTORY; --check only validates.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool check_only = args.size() == 2 && args[0] == "--check";
    if (!check_only && (args.size() != 2 || args[0].rfind("--", 0) == 0)) {
        return usage();
    }
    const std::string& database_path = check_only ? args[1] : args[0];
    try {
        const codegen::Database database = codegen::load_database(database_path);
        if (check_only) {
            return 0;
        }
        const std::string& output = args[1];
        const std::vector<codegen::GeneratedFile> files = {
            codegen::emit_codec_header(database),       codegen::emit_codec_source(database),
            codegen::emit_typed_header(database),       codegen::emit_typed_source(database),
            codegen::emit_transmit_declarations(database), codegen::emit_transceiver_source(database),
            codegen::emit_reflection_header(database),  codegen::emit_reflection_source(database),
            codegen::emit_channel_messages(database),
        };
        for (const codegen::GeneratedFile& file : files) {
            const std::string path = output + "/" + file.relative_path;
            make_directories(path.substr(0, path.rfind('/')));
            if (!write_if_changed(path, file.contents)) {
                std::fprintf(stderr, "%s: error: cannot write the generated file\n", path.c_str());
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
