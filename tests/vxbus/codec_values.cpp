// Prints the codec's values for frames read as "ID HEXPAYLOAD" lines (or "ID" alone), one line per signal:
// "message signal role mux_value value" with role none, multiplexer or multiplexed and the value
// in %.17g, so that a test can compare another program's output with the codec's own results.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "can1_reflection.hpp"

int main()
{
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        unsigned id = 0;
        char hex[64] = {};
        // A frame without payload bytes is an identifier alone.
        if (std::sscanf(line, "%x %63s", &id, hex) < 1) {
            std::fprintf(stderr, "codec_values: bad line: %s", line);
            return 2;
        }
        std::uint8_t payload[8] = {};
        const std::size_t length = std::strlen(hex) / 2;
        for (std::size_t i = 0; i < length && i < 8; ++i) {
            const char byte[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
            payload[i] = static_cast<std::uint8_t>(std::strtoul(byte, nullptr, 16));
        }
        for (const auto& message : canlib::reflection::can1::messages) {
            if (message.frame_id != id) {
                continue;
            }
            alignas(8) unsigned char record[512];
            if (message.record_size > sizeof record) {
                std::fprintf(stderr, "codec_values: the record of %s is too large\n", message.name);
                return 2;
            }
            message.init(record);
            if (message.unpack(record, payload, length) != 0) {
                std::printf("%s - short 0 0\n", message.name);
                break;
            }
            for (std::size_t i = 0; i < message.signal_count; ++i) {
                const auto& signal = message.signals[i];
                const char* role = signal.mux_role == canlib::reflection::MuxRole::multiplexer    ? "multiplexer"
                                   : signal.mux_role == canlib::reflection::MuxRole::multiplexed ? "multiplexed"
                                                                                                  : "none";
                std::printf("%s %s %s %u %.17g\n", message.name, signal.name, role, signal.mux_value,
                            signal.decode(signal.get(record)));
            }
        }
        std::printf("end\n");
    }
    return 0;
}
