// Runs a program to its end with a given standard input and returns what it wrote and its status.
#pragma once

#include <string>
#include <vector>

namespace vxbus_test {

struct Finished {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// `input` becomes the program's standard input (through a temporary file).
Finished run_program(const std::vector<std::string>& argv, const std::string& input = std::string());

// The test's vxbus, the sample log and the folder of expected outputs (set by CMake).
std::string vxbus_path();
std::string sample_log_path();
std::string expected_path(const std::string& name);
std::string read_file(const std::string& path);
// A file with this content in the test's temporary folder; returns its path.
std::string write_temporary(const std::string& name, const std::string& content);

}  // namespace vxbus_test
