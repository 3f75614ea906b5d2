// The live page over a database with what can1 has none of (tests/logs/fixtures/wide_bus.dbc): 29-bit
// identifiers, CAN FD messages up to 64 bytes, 64-bit and float signals, in rows, plots and catalogue,
// and a float signal's NaN as null, which JSON has.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "candump_log.hpp"
#include "message_values.hpp"
#include "telemetry_aggregator.hpp"
#include "update_entries.hpp"
#include "wide_bus_descriptions.hpp"
#include "wide_bus_reflection.hpp"

namespace {

using canlib::logs::Catalogue;
using canlib::logs::Frame;
using canlib::logs::FrameType;
using canlib::web::Aggregator;
using nlohmann::json;
using web_test::message_entry;

// Built on the first call and shared by all tests here. wide_bus_index subtracts two iterators
// from separate calls, which is only defined because both calls return the same object.
const Catalogue& catalogue()
{
    static const Catalogue instance(canlib::reflection::wide_bus::messages, canlib::reflection::wide_bus::descriptions);
    return instance;
}

// The result is the message's position in catalogue order, the number the page uses in its
// "messages" entries, "rates" and catalogue list while this is the only database. The name must
// exist in the catalogue, since nothing here checks it.
std::size_t wide_bus_index(const char* name)
{
    return static_cast<std::size_t>(catalogue().find(name) - catalogue().begin());
}

// A frame of the message with these physical values (the others 0), of the message's own length
// and kind: extended where its identifier is, CAN FD where it is longer than 8 bytes.
Frame frame_of(const char* name, const std::vector<canlib::logs::SignalAssignment>& values)
{
    const canlib::logs::MessageInfo& message = *catalogue().find(name);
    Frame frame;
    // frame_id carries the 29-bit marker next to the identifier. The marker becomes a separate
    // field and the mask on the next line strips it from the id.
    frame.extended = (message.frame_id & canlib::logs::kExtendedFrameId) != 0;
    frame.id = message.frame_id & canlib::logs::kExtendedIdMask;
    frame.type = message.length > 8 ? FrameType::fd : FrameType::data;
    frame.length = static_cast<std::uint8_t>(message.length);
    const auto problems = canlib::logs::encode(message, values, false, frame.data.data(), frame.data.size());
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The streamed text
    // is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(problems.empty()) << name << ": " << problems.front().text;
    return frame;
}

TEST(WideBusPage, ExtendedAndCanFdMessagesShowWithTheirValuesAndSeries)
{
    // The values are compared by position, so leaving out or reordering a signal would check the
    // wrong one.
    struct Case {
        const char* message;
        std::vector<canlib::logs::SignalAssignment> values;  // every signal, in signal order
    };
    const Case cases[] = {
        {"engine_extended", {{"engine_speed", 1000.125}, {"coolant", -20}}},
        // 2^53 + 2: a 64-bit value past a double's whole numbers of 53 bits, still exact.
        {"fd_telemetry",
         {{"sequence", 7},
          {"odometer", 9007199254740994.0},
          {"drift", -3.5},
          {"cell_temperature", 21.25},
          {"energy", -1234.5},
          {"near_end", 65535},
          {"tail_be", 655.35}}},
        {"extended_fd", {{"level", 12.5}, {"word", 4000000000.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new aggregator for each case, so the totals below count just its own two frames.
        Aggregator aggregator(catalogue());
        aggregator.on_frame(frame_of(c.message, c.values), 10.0);
        aggregator.on_frame(frame_of(c.message, c.values), 10.5);
        const json update = json::parse(aggregator.take_update(11.0));
        EXPECT_EQ(update["frames"], 2);
        EXPECT_EQ(update["unknown"], 0);
        EXPECT_EQ(update["short"], 0);
        EXPECT_EQ(update["fd"], 0);
        const std::size_t index = wide_bus_index(c.message);
        const json* entry = message_entry(update, index);
        // Stops the test here, because the entry is dereferenced below.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ((*entry)[1], 2);
        // "rates" is indexed directly by catalogue position, whereas "messages" has to be searched
        // by the index each entry carries.
        EXPECT_DOUBLE_EQ(update["rates"][index].get<double>(), 2.0);
        const json& values = (*entry)[3];
        // The sizes must agree before the loop indexes both lists with the same s.
        ASSERT_EQ(values.size(), c.values.size());
        for (std::size_t s = 0; s < c.values.size(); ++s) {
            EXPECT_DOUBLE_EQ(values[s].get<double>(), c.values[s].value) << c.values[s].signal;
        }
        // Each signal plots both samples.
        std::size_t plotted = 0;
        for (const json& series : update["series"]) {
            EXPECT_EQ(series[0], index);
            // Points are a flat list of time, value, time, value, so two samples make four
            // elements and element 1 is the first sample's value.
            EXPECT_EQ(series[2].size(), 4u);
            // series[1] is the signal's index and selects the expected value, so the series may
            // come in any order.
            EXPECT_DOUBLE_EQ(series[2][1].get<double>(), c.values[series[1].get<std::size_t>()].value);
            ++plotted;
        }
        // The loop checks only the series that are present; this count catches a missing one.
        EXPECT_EQ(plotted, c.values.size());
    }
}

// Each case alters one valid frame and names the counter it must land in. An identifier matches
// only together with its standard or extended kind, and a known message with too few bytes is
// "short" rather than "unknown".
TEST(WideBusPage, FramesOfNoMessageOrTooShortAreCountedAsTheLogLibraryTellsThem)
{
    // Takes the frame by value, so the two base frames stay intact for the cases that follow.
    const auto changed = [](Frame frame, auto change) {
        change(frame);
        return frame;
    };
    // No values are given, so all signals are 0; only the identifier, kind and length matter here.
    const Frame fd_telemetry = frame_of("fd_telemetry", {});
    const Frame classic_status = frame_of("classic_status", {{"mode", 3}});
    struct Case {
        const char* what;
        Frame frame;
        const char* counter;
    };
    const Case cases[] = {
        {"classic frame of a CAN FD message", changed(fd_telemetry, [](Frame& f) { f.type = FrameType::data; f.length = 8; }),
         "short"},
        {"CAN FD frame shorter than its message", changed(fd_telemetry, [](Frame& f) { f.length = 48; }), "short"},
        {"CAN FD frame of a classic message", changed(classic_status, [](Frame& f) { f.type = FrameType::fd; }), "fd"},
        {"CAN FD frame of no message", changed(fd_telemetry, [](Frame& f) { f.id = 0x123; }), "unknown"},
        {"extended frame of no message", changed(classic_status, [](Frame& f) { f.extended = true; }), "unknown"},
        {"standard frame with an extended message's identifier",
         changed(frame_of("extended_fd", {}), [](Frame& f) { f.extended = false; }), "unknown"},
        {"remote request", changed(classic_status, [](Frame& f) { f.type = FrameType::remote; }), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Aggregator aggregator(catalogue());
        aggregator.on_frame(c.frame, 1.0);
        const json update = json::parse(aggregator.take_update(1.0));
        EXPECT_EQ(update["frames"], 1);
        EXPECT_EQ(update[c.counter], 1);
        // A frame that is counted out leaves no row, even when its identifier belongs to a
        // message, as in the "short" cases.
        EXPECT_TRUE(update["messages"].empty());
    }
}

TEST(WideBusPage, TheCatalogueNamesExtendedIdentifiersAndGivesFloatsNoFixedDecimals)
{
    // The temporary aggregator lives until the end of this statement, by which time the text is
    // parsed into an independent value.
    const json catalog = json::parse(Aggregator(catalogue()).catalog());
    const json& engine = catalog["messages"][wide_bus_index("engine_extended")];
    // The id is given without the 29-bit marker, which has its own key. A standard message leaves
    // that key out instead of setting it to false, as checked below.
    EXPECT_EQ(engine["id"], 0x18FEF100);
    EXPECT_EQ(engine["extended"], true);
    EXPECT_EQ(engine["signals"][0]["decimals"], 3);
    const json& telemetry = catalog["messages"][wide_bus_index("fd_telemetry")];
    EXPECT_EQ(telemetry["id"], 0x4B0);
    EXPECT_FALSE(telemetry.contains("extended"));
    EXPECT_EQ(telemetry["length"], 64);
    const json& cell_temperature = telemetry["signals"][3];
    EXPECT_EQ(cell_temperature["name"], "cell_temperature");
    EXPECT_TRUE(cell_temperature["decimals"].is_null());
    EXPECT_EQ(cell_temperature["min"], -50);
    EXPECT_EQ(cell_temperature["max"], 150);
    EXPECT_EQ(cell_temperature["unit"], "degC");
    EXPECT_TRUE(telemetry["signals"][4]["decimals"].is_null());  // energy, a double
}

// The extremes must survive merging as they are: an average, or a comparison upset by NaN, would
// lose -40 or 120.
TEST(WideBusPage, AFloatSignalsNanIsNullAndNeverHidesTheExtremes)
{
    // cell_temperature, a 32-bit float at byte 24: a quiet NaN between numbers, over enough samples
    // that the buckets merge.
    const std::size_t telemetry = wide_bus_index("fd_telemetry");
    constexpr std::size_t cell_temperature = 3;
    const auto frame_with = [](double value) {
        // NaN is not passed through encode: the frame is built with 0 and the float's four bytes
        // are then overwritten.
        Frame frame = frame_of("fd_telemetry", {{"cell_temperature", std::isnan(value) ? 0.0 : value}});
        if (std::isnan(value)) {
            const unsigned char nan_bits[] = {0x00, 0x00, 0xC0, 0x7F};
            std::memcpy(&frame.data[24], nan_bits, sizeof nan_bits);
        }
        return frame;
    };
    Aggregator aggregator(catalogue());
    const double nan = std::nan("");
    for (int i = 0; i < 40; ++i) {
        // The NaN test comes first, so the extremes must sit at indices not divisible by 3: 20 and
        // 31 leave remainders 2 and 1. The remaining samples lie between 10 and 14, well inside
        // -40 and 120.
        const double value = i % 3 == 0 ? nan : i == 20 ? -40.0 : i == 31 ? 120.0 : 10.0 + i % 5;
        aggregator.on_frame(frame_with(value), 100.0 + i * 0.01);
    }
    // Later than the loop's last sample at 100.39, so the latest value is NaN however the loop is
    // changed.
    aggregator.on_frame(frame_with(nan), 100.5);
    const json update = json::parse(aggregator.take_update(101.0));
    const json* entry = message_entry(update, telemetry);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE((*entry)[3][cell_temperature].is_null()) << "the latest was NaN";
    const json* points = nullptr;
    for (const json& series : update["series"]) {
        if (series[0] == telemetry && series[1] == cell_temperature) points = &series[2];
    }
    ASSERT_NE(points, nullptr);
    std::vector<double> numbers;
    // Starts at 1 and steps by 2 to visit values and skip times. Nulls are passed over because
    // get<double>() throws on them.
    for (std::size_t i = 1; i < points->size(); i += 2) {
        if (!(*points)[i].is_null()) numbers.push_back((*points)[i].get<double>());
    }
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), -40.0), numbers.end()) << *points;
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 120.0), numbers.end()) << *points;

    // The history keeps the extremes too, and parses.
    const json history = json::parse(*aggregator.history(telemetry, cell_temperature))["points"];
    // Without this, the extremes found in the update would satisfy the history checks too.
    numbers.clear();
    for (std::size_t i = 1; i < history.size(); i += 2) {
        if (!history[i].is_null()) numbers.push_back(history[i].get<double>());
    }
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), -40.0), numbers.end()) << history;
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 120.0), numbers.end()) << history;
    // A bare NaN is not valid JSON, so parsing would throw if the snapshot wrote one.
    EXPECT_NO_THROW(json::parse(aggregator.snapshot(101.0)));
}

TEST(WideBusPage, OnePageShowsSeveralDatabasesEachInterfaceDecodedByItsOwn)
{
    const Catalogue can1;
    // The order matters twice: it numbers the databases for set_bus_databases, and it places
    // can1's rows before those of wide_bus.
    Aggregator aggregator({{"can1", &can1}, {"wide_bus", &catalogue()}});
    aggregator.set_buses({"vcan0", "vcan1"});
    // Entry i gives the database of interface i: vcan0 is decoded by can1 and vcan1 by wide_bus.
    // The last argument of on_frame below is this interface number.
    aggregator.set_bus_databases({0, 1});
    const Frame telemetry = frame_of("fd_telemetry", {{"sequence", 9}});
    Frame ams_status;  // can1's 0x00A, eight bytes
    ams_status.id = 0x00A;
    ams_status.length = 8;
    aggregator.on_frame(telemetry, 1.0, 1);
    aggregator.on_frame(telemetry, 1.0, 0);   // can1 is classic: an FD frame of no message
    aggregator.on_frame(ams_status, 1.0, 0);
    aggregator.on_frame(ams_status, 1.0, 1);  // no message of wide_bus
    const json update = json::parse(aggregator.take_update(2.0));
    // Of the four frames, telemetry on vcan0 counts as "fd" and 0x00A on vcan1 as "unknown". An FD
    // frame matching nothing in wide_bus, which has FD messages, is "unknown" instead, as the
    // earlier test shows.
    EXPECT_EQ(update["fd"], 1);
    EXPECT_EQ(update["unknown"], 1);
    // Rows run on across databases, so a wide_bus message is offset by the number of can1
    // messages; can1's own rows need no offset.
    const std::size_t telemetry_row = can1.size() + wide_bus_index("fd_telemetry");
    const std::size_t ams_row = static_cast<std::size_t>(can1.find("ams_status") - can1.begin());
    ASSERT_EQ(update["messages"].size(), 2u);
    ASSERT_NE(message_entry(update, telemetry_row), nullptr);
    EXPECT_EQ((*message_entry(update, telemetry_row))[3][0], 9);
    EXPECT_EQ((*message_entry(update, telemetry_row))[4], 1);  // its interface
    ASSERT_NE(message_entry(update, ams_row), nullptr);
    EXPECT_EQ(update["rates"].size(), can1.size() + catalogue().size());
    // history takes the same combined row number as the update, here with signal 0, sequence.
    EXPECT_TRUE(aggregator.history(telemetry_row, 0).has_value());

    const json catalog = json::parse(aggregator.catalog());
    ASSERT_EQ(catalog["messages"].size(), can1.size() + catalogue().size());
    EXPECT_EQ(catalog["messages"][ams_row]["database"], "can1");
    EXPECT_EQ(catalog["messages"][telemetry_row]["name"], "fd_telemetry");
    EXPECT_EQ(catalog["messages"][telemetry_row]["database"], "wide_bus");
    // One database names none.
    EXPECT_EQ(Aggregator(catalogue()).catalog().find("\"database\""), std::string::npos);
}

}  // namespace
