// The shared library's exported ABI: exactly the codec functions, conversions, callback variables
// and canlib::Transceiver, nothing else; and the transceiver's layout and table of virtual operations.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include "can1_reflection.hpp"
#include "transceiver.hpp"

namespace {

// Compares the shared library's dynamic symbols with a list derived from the reflection table, and
// pins the size and virtual slots of canlib::Transceiver. This helper runs nm and returns the
// names: demangled for the first test, which compares whole signatures, and raw for the second,
// which checks that codec names carry no mangling. The third test reads slot numbers out of member
// function pointers instead. The set is empty when nm cannot start, so a check for absence means
// something only beside one for presence.
std::set<std::string> exported_symbols(bool demangle)
{
    // LIBRARY_PATH is a string literal joined to its neighbours at compile time; the single quotes
    // keep the shell from splitting a path at blanks.
    const std::string command = std::string("nm -D --defined-only --format=posix ") + (demangle ? "-C " : "") +
                                "'" LIBRARY_PATH "'";
    std::set<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return symbols;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // posix format: "name type value size"; the demangled name may contain blanks.
        const std::size_t type_start = text.find_last_of(' ', text.find_last_of(' ', text.find_last_of(' ') - 1) - 1);
        // In "canlib::Transceiver::read(can_frame&, int) T 1a20 40" the three searches step back
        // over size, value and type, so the blank inside the parameter list stays in the name.
        symbols.insert(text.substr(0, type_start));
    }
    pclose(pipe);
    return symbols;
}

}  // namespace

TEST(ExportedAbi, IsExactlyTheCodecTheTypedLayerAndTheTransceiver)
{
    std::set<std::string> expected;
    // Each message adds three codec functions, three more per signal, and five symbols of the
    // typed layer.
    for (const auto& message : canlib::reflection::can1::messages) {
        const std::string m = message.name;
        for (const char* suffix : {"_pack", "_unpack", "_init"}) {
            expected.insert("can1_" + m + suffix);
        }
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            for (const char* suffix : {"_encode", "_decode", "_is_in_range"}) {
                expected.insert("can1_" + m + "_" + message.signals[i].name + suffix);
            }
        }
        const std::string decoded = "canlib::frame::decoded::can1::" + m + "_t";
        expected.insert("canlib::encode::can1::" + m + "(" + decoded + ")");
        expected.insert("canlib::decode::can1::" + m + "(can1_" + m + "_t)");
        expected.insert("canlib::callback::can1::" + m);
        // A variable initialised at run time that several translation units may define has a guard
        // symbol, so that it is initialised once.
        expected.insert("guard variable for canlib::callback::can1::" + m);
        expected.insert("canlib::Transceiver::transmit(" + decoded + ")");
    }
    // These spellings are the demangler's, including libstdc++'s inline namespace __cxx11, and
    // must match to the blank. Constructor variants that demangle to the same text count once in
    // the set.
    for (const char* symbol :
         {"canlib::Transceiver::Transceiver()",
          "canlib::Transceiver::Transceiver(std::__cxx11::basic_string<char, std::char_traits<char>, "
          "std::allocator<char> >, std::vector<can_filter, std::allocator<can_filter> >)",
          "canlib::Transceiver::~Transceiver()", "canlib::Transceiver::receive(int)",
          "canlib::Transceiver::read(can_frame&, int)", "vtable for canlib::Transceiver",
          "typeinfo for canlib::Transceiver", "typeinfo name for canlib::Transceiver"}) {
        expected.insert(symbol);
    }

    const std::set<std::string> exported = exported_symbols(true);
    // Stops here, as an empty set would otherwise report every expected symbol as missing.
    ASSERT_FALSE(exported.empty()) << "nm could not read " LIBRARY_PATH;
    for (const std::string& symbol : exported) {
        EXPECT_EQ(expected.count(symbol), 1u) << "exported but not part of the ABI: " << symbol;
    }
    for (const std::string& symbol : expected) {
        EXPECT_EQ(exported.count(symbol), 1u) << "missing from the exports: " << symbol;
    }
    // Guards the list itself against a shrunken table: 5 typed symbols for each of 117 messages, 8
    // of the class, and 1965 codec functions, which are 3 * 117 for the messages and 3 * 538 for
    // the signals.
    EXPECT_EQ(expected.size(), 1965u + 5u * 117u + 8u);
}

TEST(ExportedAbi, CodecNamesAreUnmangledAndBitHelpersInternal)
{
    const std::set<std::string> raw = exported_symbols(false);
    EXPECT_EQ(raw.count("can1_inverter_velocity_pack"), 1u);
    EXPECT_EQ(raw.count("can1_stw_param_set_stw_param_set_is_in_range"), 1u);
    for (const std::string& symbol : raw) {
        EXPECT_EQ(symbol.find("shift_u"), std::string::npos) << symbol;
        EXPECT_EQ(symbol.find("codec_"), std::string::npos) << symbol;
    }
}

namespace {

// Slot of a virtual member function in the table of virtual operations (Itanium C++ ABI: the
// pointer holds 1 + the slot's byte offset).
template <typename Member>
std::size_t slot_of(Member member)
{
    // In this ABI a member function pointer is two words: the function part, then the adjustment
    // of this.
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    // Slot 117 with 8-byte pointers is held as 1 + 117 * 8 = 937, and (937 - 1) / 8 gives 117
    // again.
    return static_cast<std::size_t>(words[0] - 1) / sizeof(void*);
}

template <typename Decoded>
std::size_t transmit_slot()
{
    // The cast selects the transmit overload that takes this message type.
    return slot_of(static_cast<void (canlib::Transceiver::*)(Decoded)>(&canlib::Transceiver::transmit));
}

}  // namespace

TEST(TransceiverAbi, LayoutAndSlotOrder)
{
    namespace decoded = canlib::frame::decoded::can1;
    // A virtual destructor would take slots of its own in the table, so its absence is part of the
    // layout.
    static_assert(std::is_polymorphic_v<canlib::Transceiver> && !std::has_virtual_destructor_v<canlib::Transceiver>);
    static_assert(std::is_constructible_v<canlib::Transceiver, std::string, std::vector<can_filter>>);
    // The table pointer, then frame_ (16 bytes), then socket_.
    EXPECT_EQ(sizeof(canlib::Transceiver), sizeof(void*) + sizeof(can_frame) + sizeof(int) + 4u);

    // Slots follow the declaration order of the virtual functions. Callers compiled earlier use
    // these numbers, so new or moved overloads must not shift them.
    EXPECT_EQ(transmit_slot<decoded::inverter_velocity_t>(), 0u);
    EXPECT_EQ(transmit_slot<decoded::inverter_errors_warnings_t>(), 1u);
    EXPECT_EQ(transmit_slot<decoded::sdo_telemetrie_rx_node1_t>(), 5u);
    EXPECT_EQ(transmit_slot<decoded::ams_slave1_status_t>(), 31u);
    EXPECT_EQ(transmit_slot<decoded::ams_slave0_log6_t>(), 77u);
    EXPECT_EQ(transmit_slot<decoded::stw_param_set_t>(), 93u);
    EXPECT_EQ(transmit_slot<decoded::tts_fl_t>(), 92u);
    EXPECT_EQ(transmit_slot<decoded::epsc_config_in_t>(), 116u);
    // The 117 transmit overloads fill slots 0 to 116; receive and read come after them.
    EXPECT_EQ(slot_of(&canlib::Transceiver::receive), 117u);
    EXPECT_EQ(slot_of(&canlib::Transceiver::read), 118u);
}
