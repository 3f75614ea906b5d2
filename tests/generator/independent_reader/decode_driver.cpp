// Decodes frames through a generated database's reflection table, for the comparison with an
// independent DBC reader: reads "IDENTIFIER_WORD HEX_PAYLOAD" lines and prints, per frame, every
// signal that the frame carries as "name raw physical" (raw as the integer or float it is). With
// --descriptions it prints the descriptions table instead, every text in hexadecimal.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include DATABASE_REFLECTION_HEADER
#include DATABASE_DESCRIPTIONS_HEADER

namespace {

using canlib::reflection::MessageInfo;
using canlib::reflection::SignalInfo;

// The namespace is a macro, so each build of this program is bound to one database. Both output
// modes walk this same table.
const auto& messages = canlib::reflection::DATABASE_NAMESPACE::messages;

// Takes the 64-bit carrier that a signal's getter returns and prints it as the type the signal
// really has. For float signals the carrier holds a bit pattern, not a number, so it is copied
// into a float or double. 17 significant digits are enough to read a double back exactly.
std::string raw_text(const SignalInfo& signal, std::int64_t raw)
{
    char text[64];
    if (signal.is_float && signal.field_bits == 32) {
        // Only the low 32 bits hold the float: a carrier of 0x3FC00000 prints as 1.5.
        const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value));
    } else if (signal.is_float) {
        const auto bits = static_cast<std::uint64_t>(raw);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        std::snprintf(text, sizeof text, "%.17g", value);
    } else if (!signal.is_signed) {
        // The carrier is signed, so without the cast an unsigned value with the top bit set would
        // print as negative.
        std::snprintf(text, sizeof text, "%" PRIu64, static_cast<std::uint64_t>(raw));
    } else {
        std::snprintf(text, sizeof text, "%" PRId64, raw);
    }
    return text;
}

// Hexadecimal keeps spaces and line breaks inside a text from splitting the output's columns, and
// "-" keeps an empty text as a column of its own. "A b" gives 412062.
std::string hex_of(const char* text)
{
    std::string hex = "-";  // an empty text
    for (const char* c = text; *c != '\0'; ++c) {
        char digits[4];
        // Where char is signed, a byte such as 0xC3 would otherwise widen to ffffffc3 and be cut
        // to fit digits.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(*c)));
        hex = (hex == "-" ? "" : hex) + digits;
    }
    return hex;
}

// Descriptions carry no names here, so the two tables are matched by position: messages and their
// signals must be in the same order in both.
void print_descriptions()
{
    const auto& descriptions = canlib::reflection::DATABASE_NAMESPACE::descriptions;
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const canlib::reflection::MessageDescription& message = descriptions[m];
        std::printf("message %s %u %s\n", messages[m].name, message.cycle_time_ms, hex_of(message.comment).c_str());
        for (std::size_t s = 0; s < message.signal_count; ++s) {
            const canlib::reflection::SignalDescription& signal = message.signals[s];
            std::printf("signal %s %s %s", messages[m].signals[s].name, hex_of(signal.unit).c_str(),
                        hex_of(signal.comment).c_str());
            for (std::size_t v = 0; v < signal.value_name_count; ++v) {
                std::printf(" %" PRId64 "=%s", signal.value_names[v].raw, hex_of(signal.value_names[v].name).c_str());
            }
            std::printf("\n");
        }
    }
}

}  // namespace

// Returns 1 at the first frame that has no message or is refused; the frames before it are already
// printed.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--descriptions") == 0) {
        print_descriptions();
        return 0;
    }
    std::string id_text;
    std::string payload_text;
    while (std::cin >> id_text >> payload_text) {
        const auto id = static_cast<std::uint32_t>(std::stoul(id_text, nullptr, 16));
        std::vector<std::uint8_t> payload;
        // Two digits make a byte: "0AFF" gives 10 and 255. A last digit without a partner is left
        // out.
        for (std::size_t i = 0; i + 1 < payload_text.size(); i += 2) {
            payload.push_back(static_cast<std::uint8_t>(std::stoul(payload_text.substr(i, 2), nullptr, 16)));
        }
        const MessageInfo* message = nullptr;
        // The search does not stop at a match, so the last entry with the identifier counts.
        for (const MessageInfo& candidate : messages) {
            if (candidate.frame_id == id) {
                message = &candidate;
            }
        }
        if (message == nullptr) {
            std::cerr << "no message has identifier word " << id_text << "\n";
            return 1;
        }
        // Untyped storage for whichever message's raw record is needed, which must fit its size
        // and alignment. It starts uninitialised, so init has to run before unpack and the
        // getters.
        alignas(8) unsigned char record[4096];
        message->init(record);
        if (message->unpack(record, payload.data(), payload.size()) != 0) {
            std::cerr << "unpack refused " << payload.size() << " bytes of " << message->name << "\n";
            return 1;
        }
        std::printf("frame %s\n", message->name);
        for (std::size_t i = 0; i < message->signal_count; ++i) {
            const SignalInfo& signal = message->signals[i];
            // Both printed columns come from this one value.
            const std::int64_t raw = signal.get(record);
            std::printf("%s %s %.17g\n", signal.name, raw_text(signal, raw).c_str(), signal.decode(raw));
        }
    }
    return 0;
}
