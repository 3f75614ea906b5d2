// Another project's tool on the installed reflection table: finds a message by name and packs it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "can1_reflection.hpp"

// Searches the message table by name and drives the matching entry through its own init and pack
// functions, without naming the message's record type. The exit code is 1 if the entry is absent
// or differs from the expected description.
int main()
{
    for (const auto& message : canlib::reflection::can1::messages) {
        if (std::strcmp(message.name, "ams_status") != 0) {
            continue;
        }
        // The raw record is plain bytes sized by the table; init has to succeed before pack reads
        // them, which the && ensures.
        std::vector<unsigned char> record(message.record_size);
        std::uint8_t payload[8];
        const bool packed = message.init(record.data()) == 0 &&
                            message.pack(payload, record.data(), sizeof payload) == static_cast<int>(message.length);
        if (message.frame_id != 0x00a || message.signal_count != 7 || !packed) {
            std::printf("reflection_consumer: FAILED: ams_status as described by the table\n");
            return 1;
        }
        std::printf("reflection_consumer: %zu messages, ams_status packed\n", canlib::reflection::can1::messages.size());
        return 0;
    }
    std::printf("reflection_consumer: FAILED: ams_status not in the table\n");
    return 1;
}
