// can_codegen: reads a DBC bus database, validates it and writes the codec, typed layer, transceiver
// pieces and reflection table for it. Files whose contents are unchanged are left untouched, and a
// run that fails leaves the previous output whole.
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "dbc_parser.hpp"
#include "emitters.hpp"

namespace {

// Creates each parent in turn: "out/codec" makes "out", then "out/codec". The search starts at 1
// so that the leading slash of an absolute path is not taken for an empty name. Results are
// ignored because an existing directory also reports an error; a directory that is really absent
// shows up when write_file cannot open its file.
void make_directories(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    }
    ::mkdir(path.c_str(), 0777);
}

// A file that is absent or cannot be opened counts as different, so write_all will try to write
// it. The comparison is byte for byte in binary mode.
bool has_contents(const std::string& path, const std::string& contents)
{
    std::ifstream existing(path, std::ios::binary);
    if (!existing) {
        return false;
    }
    std::ostringstream old;
    old << existing.rdbuf();
    return old.str() == contents;
}

// Closing before the test matters: buffered data may reach the disk only then, so a full disk can
// show up as late as close. A failed open also leaves the stream in a failed state and gives
// false.
bool write_file(const std::string& path, const std::string& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    file.close();
    return static_cast<bool>(file);
}

// Writes every changed file beside its final place first and renames them into place only once all
// are written, so that a failure (a full disk, a path that is not a directory) leaves the previous
// output as it was. Unchanged files are not touched. False after printing what failed.
bool write_all(const std::string& output, const std::vector<codegen::GeneratedFile>& files)
{
    std::vector<std::pair<std::string, std::string>> staged;  // temporary path, final path
    // Results of remove are ignored, since the file that failed may never have been created.
    const auto discard = [&staged] {
        for (const auto& file : staged) {
            std::remove(file.first.c_str());
        }
    };
    for (const codegen::GeneratedFile& file : files) {
        const std::string path = output + "/" + file.relative_path;
        if (has_contents(path, file.contents)) {
            continue;
        }
        make_directories(path.substr(0, path.rfind('/')));
        // The temporary file lies in the same directory as its target, so the rename stays within
        // one file system and replaces the old file in one step.
        const std::string temporary = path + ".partial";
        // Recorded before the write, so that discard also removes a file that was only partly
        // written.
        staged.emplace_back(temporary, path);
        if (!write_file(temporary, file.contents)) {
            std::fprintf(stderr, "%s: error: cannot write the generated file; no output was changed\n", path.c_str());
            discard();
            return false;
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (std::rename(staged[i].first.c_str(), staged[i].second.c_str()) != 0) {
            std::fprintf(stderr, "%s: error: cannot move the generated file into place\n", staged[i].second.c_str());
            // Files before i have already been moved and stay in place, so only the rest are
            // discarded. With five files and a failure at i = 2, the temporaries 2, 3 and 4 are
            // removed. The message is printed first because erase shifts the indices.
            staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            return false;
        }
    }
    return true;
}

constexpr const char* usage_text =
    "usage: can_codegen [--name NAME] [--rename NAME=NEW_NAME]... DATABASE.dbc OUTPUT_DIRECTORY\n"
    "       can_codegen --check [--name NAME] [--rename NAME=NEW_NAME]... DATABASE.dbc\n"
    "Writes codec/, typed/, reflection/ and channel/ below OUTPUT_DIRECTORY; --check only validates.\n"
    "--name names the database (its files, symbols and namespaces) instead of its DBName attribute\n"
    "or file name.\n"
    "--rename gives a database, message or signal name another one in the generated code, for names\n"
    "that would clash with a macro of the system headers (errno, EINVAL, CAN_EFF_FLAG, ...).\n";

// Status 2 marks a wrong command line, as opposed to 1 for a database or output that failed.
int usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    // Options are accepted in a fixed order: --check, --name, then any number of --rename. Each is
    // erased once read, so args[0] is the next unread argument.
    const bool check_only = !args.empty() && args[0] == "--check";
    if (check_only) {
        args.erase(args.begin());
    }
    std::string database_name;
    if (args.size() >= 2 && args[0] == "--name") {
        database_name = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    std::map<std::string, std::string> renames;
    while (args.size() >= 2 && args[0] == "--rename") {
        const std::size_t equals = args[1].find('=');
        // Both sides of the equals sign must be non-empty, and emplace refuses a NAME given twice.
        // The tests run left to right, so substr is reached only with a valid position.
        if (equals == std::string::npos || equals == 0 || equals + 1 == args[1].size() ||
            !renames.emplace(args[1].substr(0, equals), args[1].substr(equals + 1)).second) {
            std::fprintf(stderr, "can_codegen: error: --rename takes NAME=NEW_NAME, each NAME once; got '%s'\n",
                         args[1].c_str());
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    // The test for leading dashes catches an option left over from the steps above, such as a
    // --name without its value after --check, which would otherwise pass as the database path.
    if (args.size() != (check_only ? 1u : 2u) || args[0].rfind("--", 0) == 0) {
        return usage();
    }
    const std::string& database_path = args[0];
    try {
        const codegen::Database database = codegen::load_database(database_path, renames, database_name);
        if (check_only) {
            return 0;
        }
        const std::string& output = args[1];
        // All contents are built in memory before write_all touches the disk, so an exception from
        // an emitter leaves the output directory as it was.
        const std::vector<codegen::GeneratedFile> files = codegen::emit_all(database);
        return write_all(output, files) ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
