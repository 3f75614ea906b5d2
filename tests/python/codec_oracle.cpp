// Expected values for the Python tests, straight from the C codec through the reflection table:
// reads requests on standard input, one a line, and answers each with one JSON line.
//   decode ID HEX                  -> {"message": NAME, "raw": {...}, "physical": {...}}
//   encode NAME SIGNAL=VALUE ...   -> {"payload": HEX}   (VALUE a C float literal, hex floats too)
// Like the module, a multiplexed frame reports the multiplexer and the signal it selects only.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "can1_reflection.hpp"

namespace {

using canlib::reflection::MessageInfo;
using canlib::reflection::MuxRole;
using canlib::reflection::SignalInfo;

// The message type is known only at run time, so its record is kept as raw bytes that the table's
// functions fill and read. The 16-byte alignment suits a struct whose members need up to that
// much.
struct alignas(16) Record {
    unsigned char bytes[256];
};

// Scans the table for an exact match, without masking any flag bits. The result points into the
// table, so the caller does not own it; null means no such message.
const MessageInfo* by_id(unsigned long id)
{
    for (const MessageInfo& message : canlib::reflection::can1::messages) {
        if (message.frame_id == id) {
            return &message;
        }
    }
    return nullptr;
}

const MessageInfo* by_name(const std::string& name)
{
    for (const MessageInfo& message : canlib::reflection::can1::messages) {
        if (name == message.name) {
            return &message;
        }
    }
    return nullptr;
}

// Tells whether the frame carries the signal, so the record must already be unpacked. With a
// multiplexer raw value of 2, only multiplexed signals whose mux_value is 2 pass, along with all
// that are not multiplexed.
bool selected(const MessageInfo& message, const SignalInfo& signal, const void* record)
{
    if (signal.mux_role != MuxRole::multiplexed) {
        return true;
    }
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (message.signals[i].mux_role == MuxRole::multiplexer) {
            return message.signals[i].get(record) == static_cast<std::int64_t>(signal.mux_value);
        }
    }
    return true;
}

void decode(std::istringstream& words)
{
    std::string id_text;
    std::string hex;
    words >> id_text >> hex;
    // Base 16 accepts the identifier with or without a 0x prefix.
    const MessageInfo* message = by_id(std::strtoul(id_text.c_str(), nullptr, 16));
    if (message == nullptr) {
        std::cout << "{\"error\": \"unknown identifier\"}\n";
        return;
    }
    std::uint8_t payload[64] = {};
    // Two digits make a byte and an odd last digit is dropped: "02ff" gives 2 bytes, and i = 1
    // reads "ff" as 255.
    const std::size_t size = hex.size() / 2;
    for (std::size_t i = 0; i < size && i < sizeof payload; ++i) {
        payload[i] = static_cast<std::uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    Record record;
    // The record starts uninitialised, so init has to run before unpack.
    message->init(record.bytes);
    if (message->unpack(record.bytes, payload, size) != 0) {
        std::cout << "{\"error\": \"short\"}\n";
        return;
    }
    std::string raw = "{";
    std::string physical = "{";
    for (std::size_t i = 0; i < message->signal_count; ++i) {
        const SignalInfo& signal = message->signals[i];
        if (!selected(*message, signal, record.bytes)) {
            continue;
        }
        const std::int64_t value = signal.get(record.bytes);
        char number[64];
        // Both objects receive the same signals, so one test serves both: raw is just "{" until
        // the first member is added.
        const char* separator = raw.size() > 1 ? ", " : "";
        std::snprintf(number, sizeof number, "%" PRId64, value);
        raw += std::string(separator) + "\"" + signal.name + "\": " + number;
        // 17 significant digits are enough for a reader to recover the exact double.
        std::snprintf(number, sizeof number, "%.17g", signal.decode(value));
        physical += std::string(separator) + "\"" + signal.name + "\": " + number;
    }
    // The first brace closes raw; the last two close physical and the whole answer.
    std::cout << "{\"message\": \"" << message->name << "\", \"raw\": " << raw << "}, \"physical\": " << physical
              << "}}\n";
}

void encode(std::istringstream& words)
{
    std::string name;
    words >> name;
    const MessageInfo* message = by_name(name);
    if (message == nullptr) {
        std::cout << "{\"error\": \"unknown message\"}\n";
        return;
    }
    Record record;
    message->init(record.bytes);
    std::string assignment;
    // Assignments apply in order, so the last one for a repeated signal wins.
    while (words >> assignment) {
        const std::size_t equals = assignment.find('=');
        const std::string signal_name = assignment.substr(0, equals);
        const double value = std::strtod(assignment.c_str() + equals + 1, nullptr);
        for (std::size_t i = 0; i < message->signal_count; ++i) {
            if (signal_name == message->signals[i].name) {
                // encode turns the physical value into the raw one that set stores.
                message->signals[i].set(record.bytes, message->signals[i].encode(value));
            }
        }
    }
    std::uint8_t payload[64] = {};
    // pack's result is the number of bytes to print; a negative one leaves the hex string empty.
    const int length = message->pack(payload, record.bytes, sizeof payload);
    std::cout << "{\"payload\": \"";
    for (int i = 0; i < length; ++i) {
        // Two digits and the terminating null.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", payload[i]);
        std::cout << digits;
    }
    std::cout << "\"}\n";
}

}  // namespace

int main()
{
    std::string line;
    // Errors are answered with a line too, even for a blank request, so replies stay in step with
    // requests. std::cin is tied to std::cout, so pending answers are flushed before it waits for
    // more input.
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "decode") {
            decode(words);
        } else if (verb == "encode") {
            encode(words);
        } else {
            std::cout << "{\"error\": \"unknown request\"}\n";
        }
    }
    return 0;
}
