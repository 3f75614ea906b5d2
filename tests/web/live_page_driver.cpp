// Stand-in for `vxbus serve` while the tool is not there: live_page_driver (--replay FILE [--speed X] | IFACE) [--port N]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame_feeds.hpp"

namespace {
// The signal handler clears this while serve watches it from main, so it is an atomic the two can
// share.
std::atomic<bool> running{true};
extern "C" void request_stop(int) { running = false; }
}  // namespace

int main(int argc, char** argv)
{
    canlib::web::ServeSettings settings;
    // An option counts only with a value after it, which keeps argv[++i] inside the array; what no
    // option claims becomes the interface name.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--replay" && i + 1 < argc) settings.replay_path = argv[++i];
        else if (argument == "--speed" && i + 1 < argc) settings.replay.speed = std::atof(argv[++i]);
        else if (argument == "--port" && i + 1 < argc) settings.server.port = std::atoi(argv[++i]);
        else settings.interface_name = argument;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    // The URL is flushed at once because stdout into a pipe is block-buffered, and a script
    // waiting for the address would otherwise see nothing.
    const auto error = canlib::web::serve(
        settings, running, [](const std::string& url) { std::printf("serving on %s\n", url.c_str()); std::fflush(stdout); },
        [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); });
    if (error) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    return 0;
}
