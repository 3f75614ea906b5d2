// The live page's aggregator: decoded values as the codec gives them, multiplexing, frames it cannot
// decode, decimation that keeps extremes, rates, and the hub's handling of clients that lag.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "can1.h"
#include "can1_reflection.hpp"
#include "event_hub.hpp"
#include "telemetry_aggregator.hpp"
#include "update_entries.hpp"

namespace {

using canlib::web::Aggregator;
using nlohmann::json;
using web_test::message_entry;
using web_test::series_points;

// Gives a message's position in the catalogue table. The aggregator names messages by that same
// position, in the series entries, in the rates array and in history(), so the tests can use the
// result directly.
std::size_t index_of(const char* name)
{
    for (std::size_t i = 0; i < canlib::reflection::can1::messages.size(); ++i) {
        if (std::string_view(canlib::reflection::can1::messages[i].name) == name) return i;
    }
    return SIZE_MAX;
}

// Takes physical values and goes through the codec's own encode and pack, so a test frame is laid
// out as the catalogue has it. Air temperature is stored in tenths: 21.5 becomes the raw 215,
// which is why the checks decode raw numbers such as -205 for -20.5.
can_frame ssu_frame(double pressure, double air_temp)
{
    can1_ssu_message_t record;
    can1_ssu_message_init(&record);
    record.ssu_pressure = can1_ssu_message_ssu_pressure_encode(pressure);
    record.ssu_air_temp = can1_ssu_message_ssu_air_temp_encode(air_temp);
    can_frame frame{};
    // The id must be the catalogue's frame id for ssu_message, since the aggregator has only the
    // id to find the message by.
    frame.can_id = 0x500;
    // pack returns the number of bytes written, and that is the frame's length code.
    frame.can_dlc = static_cast<std::uint8_t>(can1_ssu_message_pack(frame.data, &record, sizeof frame.data));
    return frame;
}

// Builds a multiplexed frame: the selector says which parameter the value bytes hold, 0 for slim
// and 2 for plim. With another selector the value is dropped and the record keeps what init gave
// it.
can_frame stw_frame(std::uint16_t selector, std::uint32_t value)
{
    can1_stw_param_set_t record;
    can1_stw_param_set_init(&record);
    record.stw_param_set = selector;
    if (selector == 0) record.stw_param_slim = value;
    if (selector == 2) record.stw_param_plim = value;
    can_frame frame{};
    frame.can_id = 0x402;
    frame.can_dlc = static_cast<std::uint8_t>(can1_stw_param_set_pack(frame.data, &record, sizeof frame.data));
    return frame;
}

// Two frames arrive before one update, so the row must show a count of 2 with the time and values
// of the second, while the series keeps both samples. Taking the update uses up the arrivals but
// not the latest values, which the snapshot still has.
TEST(AggregatorTest, LatestValuesAreTheCodecsAndOnlyArrivalsAreSent)
{
    Aggregator aggregator;
    const std::size_t ssu = index_of("ssu_message");
    aggregator.on_frame(ssu_frame(100, 21.5), 10.0);
    aggregator.on_frame(ssu_frame(-1234, -20.5), 10.25);

    const json update = json::parse(aggregator.take_update(10.5));
    EXPECT_FALSE(update["full"]);
    ASSERT_EQ(update["messages"].size(), 1u);
    const json& entry = *message_entry(update, ssu);
    EXPECT_EQ(entry[1], 2);
    EXPECT_DOUBLE_EQ(entry[2].get<double>(), 10.25);
    // Exactly what the codec decodes, not a rounded text.
    EXPECT_EQ(entry[3][0].get<double>(), can1_ssu_message_ssu_pressure_decode(-1234));
    EXPECT_EQ(entry[3][1].get<double>(), can1_ssu_message_ssu_air_temp_decode(-205));
    EXPECT_EQ(series_points(update, ssu, 1)->size(), 4u);  // two samples: t,v,t,v

    // Nothing arrived since: no message rows and no points, but the message stays in a snapshot.
    const json quiet = json::parse(aggregator.take_update(11.0));
    EXPECT_TRUE(quiet["messages"].empty());
    EXPECT_TRUE(quiet["series"].empty());
    const json snapshot = json::parse(aggregator.snapshot(11.0));
    EXPECT_TRUE(snapshot["full"]);
    ASSERT_NE(message_entry(snapshot, ssu), nullptr);
    EXPECT_EQ((*message_entry(snapshot, ssu))[3][1].get<double>(), can1_ssu_message_ssu_air_temp_decode(-205));
}

// An interface is known by its position in set_buses, and on_bus and the last argument of on_frame
// use that number. The drops must sum to 3 + 4 = 7: the 100 reported for index 2, which does not
// exist, must not be added.
TEST(AggregatorTest, EachInterfaceHasItsControllerAndDropsAndEachRowItsInterface)
{
    Aggregator aggregator;
    aggregator.set_buses({"can0", "vcan1"});
    aggregator.on_bus(0, "error-passive, tx errors 128, rx errors 0, 500k, no restart", 3);
    aggregator.on_bus(1, "none (vcan: no bitrate, state or error counters)", 4);
    aggregator.on_bus(2, "no such interface", 100);  // ignored, not a crash
    const std::size_t ssu = index_of("ssu_message");
    const std::size_t stw = index_of("stw_param_set");
    // The two messages arrive on different interfaces, in the opposite order to the interface
    // numbers, so a row that took its interface from the order of arrival would fail.
    aggregator.on_frame(ssu_frame(100, 21.5), 10.0, 1);
    aggregator.on_frame(stw_frame(0, 5), 10.1, 0);

    // The braces evaluate left to right, so the update is taken first and the snapshot must still
    // hold both rows after it.
    for (const json& update : {json::parse(aggregator.take_update(10.5)), json::parse(aggregator.snapshot(10.5))}) {
        EXPECT_EQ(update["drops"], 7);  // the sum of the interfaces'
        ASSERT_EQ(update["buses"].size(), 2u);
        // A list of pairs that each start with a string becomes a JSON object, so this compares
        // the whole entry: an extra or missing key fails too.
        EXPECT_EQ(update["buses"][0], json({{"name", "can0"},
                                            {"controller", "error-passive, tx errors 128, rx errors 0, 500k, no restart"},
                                            {"drops", 3}}));
        EXPECT_EQ(update["buses"][1]["controller"], "none (vcan: no bitrate, state or error counters)");
        EXPECT_EQ((*message_entry(update, ssu))[4], 1);
        EXPECT_EQ((*message_entry(update, stw))[4], 0);
    }
    // A message names the interface of its latest frame.
    aggregator.on_frame(ssu_frame(100, 21.5), 11.0, 0);
    EXPECT_EQ((*message_entry(json::parse(aggregator.take_update(11.5)), ssu))[4], 0);
}

TEST(AggregatorTest, EveryMessageInOneUpdateSendsEachOfItsSignalsOnce)
{
    // One initialised frame of every catalogue message: the series of neighbouring messages lie side
    // by side, and each entry must name a signal of its own message.
    const auto& messages = canlib::reflection::can1::messages;
    Aggregator aggregator;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The record type is known only at run time through the table, so raw storage stands in
        // for it, aligned for any type. The size check must come before init, which writes the
        // whole record.
        alignas(std::max_align_t) std::uint8_t record[256] = {};
        ASSERT_LE(messages[i].record_size, sizeof record);
        messages[i].init(record);
        can_frame frame{};
        frame.can_id = messages[i].frame_id;
        frame.can_dlc = static_cast<std::uint8_t>(messages[i].pack(frame.data, record, sizeof frame.data));
        // Times one millisecond apart keep the arrivals in catalogue order.
        aggregator.on_frame(frame, 5.0 + 0.001 * static_cast<double>(i));
    }
    const json update = json::parse(aggregator.take_update(6.0));
    EXPECT_EQ(update["messages"].size(), messages.size());
    std::vector<std::pair<std::size_t, std::size_t>> sent;
    for (const json& entry : update["series"]) {
        const auto message = entry[0].get<std::size_t>();
        const auto signal = entry[1].get<std::size_t>();
        // This one must stop the test, because the next line uses the index to read the table.
        ASSERT_LT(message, messages.size());
        EXPECT_LT(signal, messages[message].signal_count) << messages[message].name;
        sent.emplace_back(message, signal);
    }
    // Sorting puts equal pairs side by side, which is the only place adjacent_find looks for them.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end()) << "a signal sent twice";
}

// A frame updates the selector and the one signal it selects. The others keep their last value, or
// stay null if they were never selected.
TEST(AggregatorTest, MultiplexedSignalsUpdateOnlyWhenSelected)
{
    Aggregator aggregator;
    const std::size_t stw = index_of("stw_param_set");
    const auto& signals = canlib::reflection::can1::messages[stw].signals;
    // Index 0 is the selector itself, so if a name were not found the value checks below would
    // compare against the selector's 0 and fail.
    std::size_t plim = 0, slim = 0;
    for (std::size_t s = 0; s < canlib::reflection::can1::messages[stw].signal_count; ++s) {
        if (std::string_view(signals[s].name) == "stw_param_plim") plim = s;
        if (std::string_view(signals[s].name) == "stw_param_slim") slim = s;
    }
    aggregator.on_frame(stw_frame(2, 80000), 1.0);
    aggregator.on_frame(stw_frame(0, 1), 1.1);

    const json update = json::parse(aggregator.take_update(1.2));
    const json& values = (*message_entry(update, stw))[3];
    EXPECT_EQ(values[0], 0);      // the selector, last seen 0
    EXPECT_EQ(values[plim], 80000);  // from the first frame, not overwritten by the second's bytes
    EXPECT_EQ(values[slim], 1);
    EXPECT_TRUE(values[1].is_null());  // tc_slipref never selected
    // One sample, a time and a value: the second frame selected slim and must not add a point to
    // plim.
    EXPECT_EQ(series_points(update, stw, plim)->size(), 2u);
}

TEST(AggregatorTest, FramesThatCarryNoCatalogueMessageAreCountedNotDecoded)
{
    // The counter is the key in the update that must rise to 1, or null when the frame must be
    // decoded after all.
    struct Case {
        const char* what;
        can_frame frame;
        const char* counter;
    };
    can_frame extended = ssu_frame(1, 1);
    // The low bits still hold a catalogue id, here and in the remote frame, so a lookup that
    // masked off the flags would wrongly decode it.
    extended.can_id |= CAN_EFF_FLAG;
    can_frame remote = ssu_frame(1, 1);
    remote.can_id |= CAN_RTR_FLAG;
    can_frame error = ssu_frame(1, 1);
    error.can_id = CAN_ERR_FLAG | 0x004;
    can_frame unknown = ssu_frame(1, 1);
    unknown.can_id = 0x7ff;
    can_frame truncated = ssu_frame(1, 1);
    // The payload bytes are all still there, but only three count as received, too few for the
    // message.
    truncated.can_dlc = 3;
    can_frame overlong_dlc = ssu_frame(7, 3);
    overlong_dlc.can_dlc = 15;  // a bad length code reads at most the 8 payload bytes
    const Case cases[] = {{"extended", extended, "unknown"}, {"remote", remote, "unknown"},
                          {"error", error, "unknown"},       {"unknown id", unknown, "unknown"},
                          {"short", truncated, "short"},     {"dlc 15", overlong_dlc, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new aggregator for each frame lets every counter start at zero.
        Aggregator aggregator;
        aggregator.on_frame(c.frame, 1.0);
        const json update = json::parse(aggregator.take_update(1.0));
        // Frames that are not decoded still count in the total.
        EXPECT_EQ(update["frames"], 1);
        if (c.counter) {
            EXPECT_EQ(update[c.counter], 1);
            EXPECT_TRUE(update["messages"].empty());
        } else {
            ASSERT_EQ(update["messages"].size(), 1u);
            EXPECT_EQ(update["messages"][0][3][0], 7);
        }
    }
}

TEST(AggregatorTest, DecimationBoundsPointsAndKeepsExtremesAndTheLastSample)
{
    Aggregator aggregator;
    const std::size_t ssu = index_of("ssu_message");
    for (int i = 0; i < 1000; ++i) {
        // A flat band from 20.0 to 20.6 with one spike each way. Plain thinning, such as every
        // hundredth sample, would miss both 377 and 611.
        const double air = i == 377 ? 79.5 : i == 611 ? -19.5 : 20.0 + 0.1 * (i % 7);
        aggregator.on_frame(ssu_frame(0, air), 100.0 + i * 0.001);
    }
    const json update = json::parse(aggregator.take_update(101.0));
    const json& points = *series_points(update, ssu, 1);
    ASSERT_EQ(points.size() % 2, 0u);
    // A bucket can send three samples at most: its minimum, its maximum and its last. Points are
    // flat time and value pairs, hence the halving.
    EXPECT_LE(points.size() / 2, 3 * Aggregator::buckets_per_update);
    std::vector<double> values;
    double previous_time = -1;
    for (std::size_t i = 0; i < points.size(); i += 2) {
        // Strictly greater, as each sample has its own time: one that is both an extreme and the
        // last must go out once.
        EXPECT_GT(points[i].get<double>(), previous_time) << "times ascend";
        previous_time = points[i].get<double>();
        values.push_back(points[i + 1].get<double>());
    }
    EXPECT_NE(std::find(values.begin(), values.end(), can1_ssu_message_ssu_air_temp_decode(795)), values.end());
    EXPECT_NE(std::find(values.begin(), values.end(), can1_ssu_message_ssu_air_temp_decode(-195)), values.end());
    // The last sample is number 999, at 100.0 + 0.999.
    EXPECT_DOUBLE_EQ(previous_time, 100.999);
}

TEST(AggregatorTest, EveryDistinctSampleOfABucketIsSentInTimeOrder)
{
    // Thirty-two samples fill the eight buckets four by four. In each, the first is the high, the
    // second the low and the last has the low's value at a later time: three samples, all sent.
    Aggregator aggregator;
    const std::size_t ssu = index_of("ssu_message");
    // Encoding and decoding again gives the value as the codec rounds it, so the checks can
    // compare exactly.
    const auto decoded = [](double air) {
        return can1_ssu_message_ssu_air_temp_decode(can1_ssu_message_ssu_air_temp_encode(air));
    };
    std::vector<double> expected;
    for (int i = 0; i < 32; ++i) {
        const double time = 100.0 + i * 0.001;
        const double air = i % 4 == 0 ? 30.0 + i : 5.0;
        aggregator.on_frame(ssu_frame(0, air), time);
        // The third of each four repeats the low without being first or last, so it alone is left
        // out: 24 samples, or 48 numbers, remain.
        if (i % 4 != 2) expected.insert(expected.end(), {time, decoded(air)});
    }
    const json update = json::parse(aggregator.take_update(101.0));
    const json& points = *series_points(update, ssu, 1);
    ASSERT_EQ(points.size(), expected.size()) << points;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(points[i].get<double>(), expected[i]) << i;

    // Frames two by two under one time stamp (a log's coarse clock): both values of each pair go out.
    Aggregator paired;
    // The integer division gives frames 0 and 1 the time 200.000, frames 2 and 3 the time 200.001,
    // and so on. Dropping repeats by time alone would lose one value of a pair.
    for (int i = 0; i < 16; ++i) paired.on_frame(ssu_frame(0, i % 2 == 0 ? 30.0 : 5.0), 200.0 + (i / 2) * 0.001);
    const json paired_update = json::parse(paired.take_update(201.0));
    const json& paired_points = *series_points(paired_update, ssu, 1);
    int highs = 0;
    for (std::size_t i = 1; i < paired_points.size(); i += 2) highs += paired_points[i].get<double>() == decoded(30.0);
    EXPECT_EQ(highs, 8) << paired_points;
}

TEST(AggregatorTest, ExtremesSurviveEveryMergeWhereverTheyFall)
{
    // Merges pair buckets up to three times in 64 samples: a minimum or maximum at any place must
    // come through each of them, whichever side of a pair it is on.
    const std::size_t ssu = index_of("ssu_message");
    const double low = can1_ssu_message_ssu_air_temp_decode(-195);
    const double high = can1_ssu_message_ssu_air_temp_decode(795);
    // With eight buckets, 9 samples are the first count to need a merge and 17 the first to need a
    // second.
    for (int samples : {9, 17, 64}) {
        for (int at = 0; at < samples; ++at) {
            SCOPED_TRACE("extreme at " + std::to_string(at) + " of " + std::to_string(samples));
            Aggregator aggregator;
            for (int i = 0; i < samples; ++i) {
                // The maximum sits at the mirror place of the minimum. In the middle of an odd
                // count both fall on one sample, as at 4 of 9, and the minimum takes it, so the
                // maximum is not checked there.
                const double air = i == at ? -19.5 : i == samples - 1 - at ? 79.5 : 20.0 + 0.1 * (i % 5);
                aggregator.on_frame(ssu_frame(0, air), 100.0 + i * 0.001);
            }
            const json update = json::parse(aggregator.take_update(101.0));
            const json& points = *series_points(update, ssu, 1);
            double seen_low = 1e9, seen_high = -1e9;
            for (std::size_t i = 1; i < points.size(); i += 2) {
                seen_low = std::min(seen_low, points[i].get<double>());
                seen_high = std::max(seen_high, points[i].get<double>());
            }
            EXPECT_EQ(seen_low, low);
            if (samples - 1 - at != at) {
                EXPECT_EQ(seen_high, high);
            }
        }
    }
}

TEST(AggregatorTest, TimesAreExactToTheMicrosecond)
{
    // Kernel and log time stamps have microseconds; a date's worth of seconds leaves doubles room
    // for them, and every event must carry them whole.
    Aggregator aggregator;
    // Doubles of this size are about 0.24 microseconds apart, so a microsecond survives in the
    // number and can only be lost in printing.
    aggregator.on_frame(ssu_frame(0, 1), 1766400000.000001);
    aggregator.on_frame(ssu_frame(0, 2), 1766400000.123457);
    const std::string update = aggregator.take_update(1766400000.999999);
    // The checks search the text itself, since the number of digits written is what matters here.
    EXPECT_NE(update.find("\"now\":1766400000.999999,"), std::string::npos) << update;
    EXPECT_NE(update.find(",1766400000.123457,["), std::string::npos) << "the message's last time";
    // Pressure is 0 in both frames, so only the air temperature's points can match.
    EXPECT_NE(update.find("[1766400000.000001,1,1766400000.123457,2]"), std::string::npos) << update;
    EXPECT_NE(aggregator.snapshot(1766400001.000002).find("\"now\":1766400001.000002,"), std::string::npos);
}

TEST(AggregatorTest, HistoryKeepsTheWindowWithoutClientsAndForgetsOnRestart)
{
    Aggregator aggregator;
    const std::size_t ssu = index_of("ssu_message");
    // Dereferencing needs a signal the catalogue has: that gives a list even with no samples,
    // while an unknown signal or message gives no result at all.
    const auto history_points = [&] { return json::parse(*aggregator.history(ssu, 1))["points"]; };
    EXPECT_TRUE(history_points().empty());
    EXPECT_FALSE(aggregator.history(ssu, 2));
    EXPECT_FALSE(aggregator.history(1000, 0));

    // Ten samples a second for 15 minutes, nobody watching: ten minutes stay, extremes included.
    const double start = 1766400000.0;
    for (int i = 0; i < 9000; ++i) {
        // The newest sample is at 899.9 seconds. The minimum, at 800, is about 100 seconds old and
        // must stay; the maximum, at 200, is about 700 seconds old and must be gone.
        const double air = i == 8000 ? -19.5 : i == 2000 ? 79.5 : 20.0;
        aggregator.on_frame(ssu_frame(0, air), start + i * 0.1);
        // Every half second of frame time advance() is called and take_update never is, so the
        // history must not depend on updates being taken.
        if (i % 5 == 4) aggregator.advance();
    }
    const json points = history_points();
    ASSERT_EQ(points.size() % 2, 0u);
    EXPECT_LE(points.size() / 2, 3 * Aggregator::history_buckets);
    const double newest = start + 8999 * 0.1;
    EXPECT_NEAR(points[points.size() - 2].get<double>(), newest, 1e-6);
    EXPECT_GT(points[0].get<double>(), newest - Aggregator::history_buckets * Aggregator::history_bucket_seconds);
    std::vector<double> values;
    for (std::size_t i = 0; i < points.size(); i += 2) {
        if (i > 0) {
            // Equal times are allowed here, unlike in the decimation test.
            EXPECT_GE(points[i].get<double>(), points[i - 2].get<double>()) << "times ascend";
        }
        values.push_back(points[i + 1].get<double>());
    }
    EXPECT_NE(std::find(values.begin(), values.end(), can1_ssu_message_ssu_air_temp_decode(-195)), values.end());
    EXPECT_EQ(std::find(values.begin(), values.end(), can1_ssu_message_ssu_air_temp_decode(795)), values.end())
        << "older than the window";

    aggregator.on_restart();
    EXPECT_TRUE(history_points().empty());
}

TEST(AggregatorTest, RateFollowsTheFramesAndFallsWhenTheyStop)
{
    Aggregator aggregator;
    const std::size_t ssu = index_of("ssu_message");
    for (int i = 0; i <= 20; ++i) aggregator.on_frame(ssu_frame(0, 0), i * 0.1);
    // Twenty-one frames over two seconds are 0.1 seconds apart, giving 10 a second. The 0.05
    // seconds of silence since the last frame is shorter than that gap and must not change the
    // rate.
    EXPECT_NEAR(json::parse(aggregator.take_update(2.05))["rates"][ssu].get<double>(), 10.0, 1e-9);
    // After four seconds of silence the rate can be no more than one frame in four seconds, 0.25.
    // The array covers messages with no new arrivals too.
    EXPECT_NEAR(json::parse(aggregator.take_update(6.0))["rates"][ssu].get<double>(), 0.25, 1e-9);
    EXPECT_EQ(json::parse(aggregator.take_update(6.0))["rates"][0], 0);  // never seen
}

TEST(AggregatorTest, BusStateDropsAndSourceAreInEveryEvent)
{
    Aggregator aggregator;
    // The quotes must be escaped in the event, or the parse below fails.
    aggregator.set_source("replay of \"run 3\".log");
    aggregator.on_bus_state("error-passive");
    aggregator.on_drops(42);
    // No frame has arrived, so these fields must not depend on traffic.
    for (const std::string& text : {aggregator.take_update(0), aggregator.snapshot(0)}) {
        const json event = json::parse(text);
        EXPECT_EQ(event["source"], "replay of \"run 3\".log");
        EXPECT_EQ(event["state"], "error-passive");
        EXPECT_EQ(event["drops"], 42);
    }
}

TEST(EventHubTest, ClientsGetEventsInOrderAndLearnWhenTheyLagged)
{
    // The hub keeps the last three events. Sequences start at 1, so a client passes 0 when it has
    // seen nothing.
    canlib::web::EventHub hub(3);
    using Kind = canlib::web::EventHub::Next::Kind;
    EXPECT_EQ(hub.next_after(0, std::chrono::milliseconds(1)).kind, Kind::timeout);
    for (int i = 1; i <= 5; ++i) hub.publish("{\"n\":" + std::to_string(i) + "}");
    // After five events the hub holds 3, 4 and 5, and a client that has seen 3 gets 4, not the
    // newest.
    const auto next = hub.next_after(3, std::chrono::milliseconds(1));
    ASSERT_EQ(next.kind, Kind::event);
    EXPECT_EQ(next.sequence, 4u);
    // Server-sent event framing: the id line carries the sequence and the blank line ends the
    // event.
    EXPECT_EQ(*next.text, "id: 4\ndata: {\"n\":4}\n\n");
    EXPECT_EQ(hub.next_after(1, std::chrono::milliseconds(1)).kind, Kind::lagged);  // 2 is gone
    // The edge of lagging: this client needs 3, the oldest event still held.
    EXPECT_EQ(hub.next_after(2, std::chrono::milliseconds(1)).kind, Kind::event);
    hub.close();
    // The client is up to date and would otherwise wait, but a closed hub answers at once instead
    // of using up the ten seconds.
    EXPECT_EQ(hub.next_after(5, std::chrono::seconds(10)).kind, Kind::closed);
}

}  // namespace
