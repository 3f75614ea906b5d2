// Decoded records and the conversions between raw and decoded records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "can1_typed.hpp"

namespace decoded = canlib::frame::decoded::can1;

namespace {

// A decoded record is nothing but doubles, so "every field +0.0" means every byte is zero.
template <typename Record>
void expect_plain_record_of_positive_zeros(std::size_t signal_count)
{
    // Standard layout is what makes the offsetof checks in the test below well defined; trivial
    // copying is what lets memcpy read the record's bytes.
    static_assert(std::is_standard_layout_v<Record> && !std::is_polymorphic_v<Record>);
    static_assert(std::is_trivially_copyable_v<Record> && std::is_aggregate_v<Record>);
    // Equal sizes rule out padding and extra members. Without that, a nonzero byte further down
    // could be padding rather than a field.
    ASSERT_EQ(sizeof(Record), signal_count * sizeof(double));
    const Record record{};
    unsigned char bytes[sizeof(Record)];
    std::memcpy(bytes, &record, sizeof bytes);
    for (const unsigned char byte : bytes) {
        // Bytes are compared instead of values because -0.0 == 0.0 holds; a negative zero has its
        // sign bit set and fails here.
        ASSERT_EQ(byte, 0u);
    }
}

}  // namespace

TEST(DecodedRecords, AreDoublesInSignalOrderDefaultingToPositiveZero)
{
    expect_plain_record_of_positive_zeros<decoded::laptop_sdo_node_t>(1);
    expect_plain_record_of_positive_zeros<decoded::stw_param_set_t>(12);
    expect_plain_record_of_positive_zeros<decoded::stw_status_t>(20);
    expect_plain_record_of_positive_zeros<decoded::override_laptop_t>(20);
    expect_plain_record_of_positive_zeros<decoded::vxcu_brake_t_t>(4);

    EXPECT_EQ(offsetof(decoded::stw_status_t, lap_count), 0u);
    // Twenty signals number 0 to 19, so the last starts at byte 19 * 8 = 152. First and last
    // offsets together with the size pin both ends of the record.
    EXPECT_EQ(offsetof(decoded::stw_status_t, ini_chk_state), 19 * sizeof(double));
    EXPECT_EQ(offsetof(decoded::stw_param_set_t, stw_param_set), 0u);
    EXPECT_EQ(offsetof(decoded::stw_param_set_t, stw_param_slim), 11 * sizeof(double));
    EXPECT_EQ(offsetof(decoded::tts_rr_t, tts_outet_right), 4 * sizeof(double));
    EXPECT_EQ(offsetof(decoded::ams_slave1_status_t, ams_slave_status_error), 0u);
}

TEST(Conversions, HaveByValueSignatures)
{
    // Checked by the compiler: an overload, a reference parameter or another return type would
    // stop the build, not fail a run.
    static_assert(std::is_same_v<decltype(&canlib::encode::can1::inverter_velocity),
                                 can1_inverter_velocity_t (*)(decoded::inverter_velocity_t)>);
    static_assert(std::is_same_v<decltype(&canlib::decode::can1::inverter_velocity),
                                 decoded::inverter_velocity_t (*)(can1_inverter_velocity_t)>);
    static_assert(std::is_same_v<decltype(&canlib::encode::can1::vxcu_brake_t),
                                 can1_vxcu_brake_t_t (*)(decoded::vxcu_brake_t_t)>);
    SUCCEED();
}

TEST(Conversions, DefaultRecordEncodesAsEachSignalEncodesZero)
{
    // laptop_tc_mumax has offset 1: 0.0 encodes to (0 - 1) / 0.01 = -100, whose low byte is 156.
    const can1_override_powermap_t raw = canlib::encode::can1::override_powermap(decoded::override_powermap_t{});
    EXPECT_EQ(raw.laptopp_power_map, 0);
    EXPECT_EQ(raw.laptop_tc_i, 0);
    EXPECT_EQ(raw.laptop_tc_mumax, 156);
    // The literal above and the signal's own encoder must agree, which ties the record conversion
    // to the exported codec.
    EXPECT_EQ(raw.laptop_tc_mumax, can1_override_powermap_laptop_tc_mumax_encode(0.0));

    const can1_stw_status_t status = canlib::encode::can1::stw_status(decoded::stw_status_t{});
    EXPECT_EQ(status.lap_count, 0);
    EXPECT_EQ(status.energy_per_lap, 0);
    EXPECT_EQ(status.ini_chk_state, 0);
}

TEST(Conversions, ClearedRawRecordDecodesToEachSignalsOffset)
{
    // Left without an initialiser, so the zeros decoded below come from the init call alone.
    can1_override_powermap_t raw;
    ASSERT_EQ(can1_override_powermap_init(&raw), 0);
    const decoded::override_powermap_t record = canlib::decode::can1::override_powermap(raw);
    // Raw 0 decodes to 0 * 0.01 + 1 = 1.0, the offset by itself.
    EXPECT_EQ(record.laptop_tc_mumax, 1.0);
    EXPECT_EQ(record.laptopp_power_map, 0.0);
    EXPECT_EQ(record.laptop_tc_p, 0.0);
    // EXPECT_EQ with 0.0 would let -0.0 pass, so the sign is asked for separately.
    EXPECT_FALSE(std::signbit(record.laptop_slipref));
}

TEST(Conversions, ScaleAndSignBothWays)
{
    const can1_inverter_velocity_t raw = canlib::encode::can1::inverter_velocity({1.5, -2.5});
    // With a scale of 0.001, 1.5 becomes 1500 and -2.5 becomes -2500.
    EXPECT_EQ(raw.inverter_1_velocity, 1500);
    EXPECT_EQ(raw.inverter_2_velocity, -2500);
    const decoded::inverter_velocity_t back = canlib::decode::can1::inverter_velocity(raw);
    EXPECT_EQ(back.inverter_1_velocity, 1.5);
    EXPECT_EQ(back.inverter_2_velocity, -2.5);
}

TEST(Conversions, DoNotCheckRanges)
{
    decoded::ams_status_t status{};
    status.soc = 300.0;      // range 0 .. 100; encodes to the low byte of 300
    status.ams_state = 5.0;  // range 0 .. 1
    const can1_ams_status_t raw = canlib::encode::can1::ams_status(status);
    // 300 is 0x12C, and its low byte 0x2C is 44: the value wraps and is not clamped to 100.
    EXPECT_EQ(raw.soc, 44);
    EXPECT_EQ(raw.ams_state, 5);
}

TEST(Conversions, TwentySignalMessageInSignalOrder)
{
    // Distinct values that fit each field, so a swapped or skipped field shows.
    const decoded::stw_status_t record{5, 1, 0, 9, 3, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 10, 1, 0, 1.234, 7};
    const can1_stw_status_t raw = canlib::encode::can1::stw_status(record);
    // The first 18 signals, which share a one-byte raw type. energy_per_lap holds 1234, too much
    // for a byte, so the last two signals are checked by name below the loop.
    const unsigned expected[] = {5, 1, 0, 9, 3, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 10, 1, 0};
    const uint8_t* fields[] = {&raw.lap_count,  &raw.err_pdu,     &raw.err_res,      &raw.r2_d_progress,
                               &raw.as_state_stw, &raw.err_as,    &raw.err_app_sp,   &raw.err_s_bspd,
                               &raw.err_scs,    &raw.err_con_mon, &raw.err_ini_chk,  &raw.err_inv2,
                               &raw.err_inv1,   &raw.err_ams,     &raw.err_sdc,      &raw.sdc_status,
                               &raw.inv2_ready, &raw.inv1_ready};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(*fields[i], expected[i]) << "signal " << i + 1;
    }
    EXPECT_EQ(raw.energy_per_lap, 1234);  // 1.234 / 0.001 is 1234.0000000000002
    EXPECT_EQ(raw.ini_chk_state, 7);

    const decoded::stw_status_t back = canlib::decode::can1::stw_status(raw);
    EXPECT_EQ(back.sdc_status, 10.0);
    EXPECT_EQ(back.energy_per_lap, 1.234);
    EXPECT_EQ(back.ini_chk_state, 7.0);
    // Compares bit for bit across the whole record, including the fields not named above; this
    // works because the record has no padding.
    EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
}
