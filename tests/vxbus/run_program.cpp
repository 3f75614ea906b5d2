// Child processes for the vxbus tests: posix_spawn with both output streams collected.
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// POSIX leaves it to the program to declare this; it hands the child the test's own environment.
extern char** environ;

namespace vxbus_test {

namespace {

// Made on first use, removed with everything in it when the test program ends.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vxbus-test.XXXXXX";
        // mkdtemp replaces the X's in place, so path_ holds the real folder name afterwards.
        if (::mkdtemp(path_.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
    }
    ~TemporaryFolder()
    {
        // The overload with an error code does not report failure by throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string temporary_folder()
{
    // A function-local static: built by the first call, destroyed at normal program exit.
    static const TemporaryFolder folder;
    return folder.path();
}

}  // namespace

std::string vxbus_path()
{
    return VXBUS_PATH;
}

std::string sample_log_path()
{
    return VXBUS_SAMPLE_LOG;
}

std::string expected_path(const std::string& name)
{
    return std::string(VXBUS_EXPECTED_DIR) + "/" + name;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string write_temporary(const std::string& name, const std::string& content)
{
    const std::string path = temporary_folder() + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

Finished run_program(const std::vector<std::string>& argv, const std::string& input)
{
    static int serial = 0;
    const std::string input_path = write_temporary("input-" + std::to_string(++serial), input);
    int out_pipe[2];
    int err_pipe[2];
    // dup2 clears close-on-exec on descriptors 1 and 2, so the child keeps those and loses the
    // original pipe ends at exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path, and it returns the error number
    // instead of setting errno.
    const int spawned = ::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    // The parent's write ends are closed next: while one stays open, the reads below never reach
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argv[0]);
    }
    Finished finished;
    // Both pipes are watched together. Reading one to its end first could block forever once the
    // child fills the other.
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* targets[2] = {&finished.out, &finished.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN, since a closed write end may report only POLLHUP;
            // the read then returns 0.
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(streams[i].fd);
                // poll skips negative descriptors, so the finished stream stays in the array
                // without waking the loop.
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    // Waits only after both streams have ended, and tries again when a signal interrupts.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 11 gives 128 + 11 = 139, as a shell reports it.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}

}  // namespace vxbus_test
