// Properties every catalogue message shares: identifier and length constants, the zero record,
// refusal of short buffers without side effects, and init.

#include "codec_cases.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace codec_cases {
namespace {

// Every message in catalogue order: name, upper-case name, frame identifier, length in bytes.
#define CATALOGUE_MESSAGES(X) \
    X(inverter_velocity, INVERTER_VELOCITY, 0x776, 8) \
    X(inverter_errors_warnings, INVERTER_ERRORS_WARNINGS, 0x780, 8) \
    X(inverter_torque_actual_cw, INVERTER_TORQUE_ACTUAL_CW, 0x779, 8) \
    X(inverter_temperatur, INVERTER_TEMPERATUR, 0x778, 8) \
    X(inverter_torque_wanted, INVERTER_TORQUE_WANTED, 0x777, 8) \
    X(sdo_telemetrie_rx_node1, SDO_TELEMETRIE_RX_NODE1, 0x733, 8) \
    X(sdo_telemetrie_rx_node2, SDO_TELEMETRIE_RX_NODE2, 0x731, 8) \
    X(sdo_telemetrie_tx, SDO_TELEMETRIE_TX, 0x732, 8) \
    X(laptop_sdo_node, LAPTOP_SDO_NODE, 0x730, 1) \
    X(x_sens_long_lat, X_SENS_LONG_LAT, 0x713, 8) \
    X(x_sens_rateofturn, X_SENS_RATEOFTURN, 0x712, 6) \
    X(x_sens_acceleration, X_SENS_ACCELERATION, 0x711, 6) \
    X(x_sens_velocity, X_SENS_VELOCITY, 0x714, 6) \
    X(telemetrie, TELEMETRIE, 0x720, 7) \
    X(override_powermap, OVERRIDE_POWERMAP, 0x725, 8) \
    X(override_laptop_2, OVERRIDE_LAPTOP_2, 0x724, 5) \
    X(override_epsc_cooling, OVERRIDE_EPSC_COOLING, 0x723, 8) \
    X(override_laptop, OVERRIDE_LAPTOP, 0x721, 3) \
    X(apps_override, APPS_OVERRIDE, 0x722, 5) \
    X(vxcu_damper, VXCU_DAMPER, 0x103, 8) \
    X(vxcu_param_confirm, VXCU_PARAM_CONFIRM, 0x413, 1) \
    X(sensornode_f_10_hz, SENSORNODE_F_10_HZ, 0x0d1, 3) \
    X(sensornode_f_100_hz_1, SENSORNODE_F_100_HZ_1, 0x0d3, 7) \
    X(sensornode_f_100_hz_2, SENSORNODE_F_100_HZ_2, 0x0d5, 3) \
    X(sensornode_f_1k_hz, SENSORNODE_F_1K_HZ, 0x0d7, 3) \
    X(sensornode_r_10_hz, SENSORNODE_R_10_HZ, 0x0d2, 7) \
    X(sensornode_r_100_hz, SENSORNODE_R_100_HZ, 0x0d4, 8) \
    X(sensornode_r_1k_hz, SENSORNODE_R_1K_HZ, 0x0d8, 3) \
    X(pwm_duty_cycle, PWM_DUTY_CYCLE, 0x0dc, 7) \
    X(pwm_config, PWM_CONFIG, 0x0dd, 6) \
    X(dashboard_in, DASHBOARD_IN, 0x420, 1) \
    X(ams_slave1_status, AMS_SLAVE1_STATUS, 0x081, 8) \
    X(ams_slave2_log0, AMS_SLAVE2_LOG0, 0x620, 8) \
    X(ams_slave2_log1, AMS_SLAVE2_LOG1, 0x621, 8) \
    X(ams_slave2_log2, AMS_SLAVE2_LOG2, 0x622, 8) \
    X(ams_slave2_log3, AMS_SLAVE2_LOG3, 0x623, 8) \
    X(ams_slave2_log4, AMS_SLAVE2_LOG4, 0x624, 6) \
    X(ams_slave2_log5, AMS_SLAVE2_LOG5, 0x625, 8) \
    X(ams_slave5_log6, AMS_SLAVE5_LOG6, 0x656, 8) \
    X(ams_slave4_log6, AMS_SLAVE4_LOG6, 0x646, 8) \
    X(ams_slave3_log6, AMS_SLAVE3_LOG6, 0x636, 8) \
    X(ams_slave2_log6, AMS_SLAVE2_LOG6, 0x626, 8) \
    X(ams_slave1_log6, AMS_SLAVE1_LOG6, 0x616, 8) \
    X(ams_slave5_log5, AMS_SLAVE5_LOG5, 0x655, 8) \
    X(ams_slave4_log5, AMS_SLAVE4_LOG5, 0x645, 8) \
    X(ams_slave3_log5, AMS_SLAVE3_LOG5, 0x635, 8) \
    X(ams_slave1_log5, AMS_SLAVE1_LOG5, 0x615, 8) \
    X(ams_slave5_log4, AMS_SLAVE5_LOG4, 0x654, 6) \
    X(ams_slave4_log4, AMS_SLAVE4_LOG4, 0x644, 6) \
    X(ams_slave3_log4, AMS_SLAVE3_LOG4, 0x634, 6) \
    X(ams_slave1_log4, AMS_SLAVE1_LOG4, 0x614, 6) \
    X(ams_slave5_log3, AMS_SLAVE5_LOG3, 0x653, 8) \
    X(ams_slave4_log3, AMS_SLAVE4_LOG3, 0x643, 8) \
    X(ams_slave3_log3, AMS_SLAVE3_LOG3, 0x633, 8) \
    X(ams_slave1_log3, AMS_SLAVE1_LOG3, 0x613, 8) \
    X(ams_slave5_log2, AMS_SLAVE5_LOG2, 0x652, 8) \
    X(ams_slave4_log2, AMS_SLAVE4_LOG2, 0x642, 8) \
    X(ams_slave3_log2, AMS_SLAVE3_LOG2, 0x632, 8) \
    X(ams_slave1_log2, AMS_SLAVE1_LOG2, 0x612, 8) \
    X(ams_slave5_log1, AMS_SLAVE5_LOG1, 0x651, 8) \
    X(ams_slave4_log1, AMS_SLAVE4_LOG1, 0x641, 8) \
    X(ams_slave3_log1, AMS_SLAVE3_LOG1, 0x631, 8) \
    X(ams_slave1_log1, AMS_SLAVE1_LOG1, 0x611, 8) \
    X(ams_slave5_log0, AMS_SLAVE5_LOG0, 0x650, 8) \
    X(ams_slave4_log0, AMS_SLAVE4_LOG0, 0x640, 8) \
    X(ams_slave3_log0, AMS_SLAVE3_LOG0, 0x630, 8) \
    X(ams_slave1_log0, AMS_SLAVE1_LOG0, 0x610, 8) \
    X(pdu_heartbeat, PDU_HEARTBEAT, 0x0ce, 1) \
    X(vxcu_pneumatik, VXCU_PNEUMATIK, 0x110, 8) \
    X(acu_tx_commands, ACU_TX_COMMANDS, 0x0e3, 6) \
    X(acu_rx_commands, ACU_RX_COMMANDS, 0x0e2, 4) \
    X(acu_rx, ACU_RX, 0x0e1, 3) \
    X(ams_slave0_log0, AMS_SLAVE0_LOG0, 0x600, 8) \
    X(ams_slave0_log1, AMS_SLAVE0_LOG1, 0x601, 8) \
    X(ams_slave0_log3, AMS_SLAVE0_LOG3, 0x603, 8) \
    X(ams_slave0_log4, AMS_SLAVE0_LOG4, 0x604, 6) \
    X(ams_slave0_log5, AMS_SLAVE0_LOG5, 0x605, 8) \
    X(ams_slave0_log6, AMS_SLAVE0_LOG6, 0x606, 8) \
    X(acu_tx, ACU_TX, 0x0e0, 2) \
    X(ams_slave5_status, AMS_SLAVE5_STATUS, 0x085, 8) \
    X(ams_slave4_status, AMS_SLAVE4_STATUS, 0x084, 8) \
    X(ams_slave3_status, AMS_SLAVE3_STATUS, 0x083, 8) \
    X(ams_slave2_status, AMS_SLAVE2_STATUS, 0x082, 8) \
    X(ams_error, AMS_ERROR, 0x00c, 2) \
    X(vxcu_cooling, VXCU_COOLING, 0x107, 8) \
    X(vxcu_brake_t, VXCU_BRAKE_T, 0x105, 8) \
    X(vxcu_wheelspeed, VXCU_WHEELSPEED, 0x104, 8) \
    X(vxcu_timings, VXCU_TIMINGS, 0x102, 8) \
    X(vxcu_driver, VXCU_DRIVER, 0x111, 8) \
    X(tts_rr, TTS_RR, 0x704, 8) \
    X(tts_rl, TTS_RL, 0x703, 8) \
    X(tts_fr, TTS_FR, 0x702, 8) \
    X(tts_fl, TTS_FL, 0x701, 8) \
    X(stw_param_set, STW_PARAM_SET, 0x402, 6) \
    X(ams_slave0_status, AMS_SLAVE0_STATUS, 0x080, 8) \
    X(ssu_message, SSU_MESSAGE, 0x500, 4) \
    X(ams_status, AMS_STATUS, 0x00a, 8) \
    X(ams_slave_panic, AMS_SLAVE_PANIC, 0x009, 8) \
    X(ams_in, AMS_IN, 0x00b, 1) \
    X(shunt_current, SHUNT_CURRENT, 0x521, 6) \
    X(shunt_voltage1, SHUNT_VOLTAGE1, 0x522, 6) \
    X(shunt_voltage2, SHUNT_VOLTAGE2, 0x523, 6) \
    X(shunt_voltage3, SHUNT_VOLTAGE3, 0x524, 6) \
    X(shunt_temperature, SHUNT_TEMPERATURE, 0x525, 6) \
    X(pdu_command, PDU_COMMAND, 0x0c8, 7) \
    X(pdu_response, PDU_RESPONSE, 0x0c9, 7) \
    X(as_mission_fb, AS_MISSION_FB, 0x410, 1) \
    X(stw_mission_selected, STW_MISSION_SELECTED, 0x400, 1) \
    X(epsc_out, EPSC_OUT, 0x125, 8) \
    X(epsc_steering_in, EPSC_STEERING_IN, 0x123, 2) \
    X(stw_buttons, STW_BUTTONS, 0x401, 1) \
    X(stw_status, STW_STATUS, 0x412, 7) \
    X(pdu_current_1, PDU_CURRENT_1, 0x0ca, 8) \
    X(pdu_current_2, PDU_CURRENT_2, 0x0cb, 8) \
    X(pdu_current_3, PDU_CURRENT_3, 0x0cc, 8) \
    X(pdu_current_4, PDU_CURRENT_4, 0x0cd, 8) \
    X(epsc_config_in, EPSC_CONFIG_IN, 0x124, 6)

// Record images travel as bytes, so one row type serves every record type.
struct CatalogueMessage {
    // Taken from the message token, it becomes the test name suffix at the bottom of the file, so
    // it must be unique and hold only letters, digits and underscores.
    std::string name;
    // The expected value written by hand in the table. It stays separate from header_frame_id so
    // that the two sources can be compared.
    std::uint32_t frame_id;
    // Expected payload bytes, also from the table. Besides being checked against the header, it
    // sets the buffer sizes and loop bounds of the tests below.
    std::size_t length;
    unsigned long header_frame_id;  // CAN1_<MSG>_FRAME_ID
    unsigned long header_length;    // CAN1_<MSG>_LENGTH
    // Size of the record struct in memory, which need not equal the payload length. Every image
    // handed to the adapters must hold at least this many bytes, because they copy sizeof record
    // without checking the vector's size.
    std::size_t record_size;
    // The image comes first here, whereas the codec function takes dst first; the adapter swaps
    // them. The codec's return value is passed on unchanged.
    int (*pack)(const Bytes& record_image, std::uint8_t* dst, std::size_t size);
    // The image is both input and output: it supplies the record's bytes before the call and
    // receives them afterwards, even when unpack reports an error. That is how a test can see
    // whether a refused call touched the record.
    int (*unpack)(Bytes& record_image, const std::uint8_t* src, std::size_t size);
    int (*init)(Bytes& record_image);
    // Takes no image because it passes a null record straight to the codec, a case that init
    // cannot express since it always copies into a local record.
    int (*init_null)();
};

// GoogleTest finds this overload through the row's namespace and prints the message name on
// failure instead of a raw byte dump of the struct.
void PrintTo(const CatalogueMessage& row, std::ostream* os) { *os << row.name; }

// Builds one row by pasting msg and MSG into the codec's names: ams_in gives can1_ams_in_t,
// can1_ams_in_pack and CAN1_AMS_IN_LENGTH. The initializers are positional, so their order must
// follow the members of CatalogueMessage. The lambdas capture nothing, which lets them convert to
// plain function pointers. Bytes go through memcpy into a local record, so the vector's storage is
// never accessed as a struct. The trailing comma separates the rows when the table is expanded.
#define CATALOGUE_ROW(msg, MSG, id, len)                                                        \
    CatalogueMessage{                                                                           \
        #msg,                                                                                   \
        id,                                                                                     \
        len,                                                                                    \
        static_cast<unsigned long>(CAN1_##MSG##_FRAME_ID),                                      \
        static_cast<unsigned long>(CAN1_##MSG##_LENGTH),                                        \
        sizeof(can1_##msg##_t),                                                                 \
        [](const Bytes& image, std::uint8_t* dst, std::size_t size) {                           \
            can1_##msg##_t record;                                                              \
            std::memcpy(&record, image.data(), sizeof record);                                  \
            return can1_##msg##_pack(dst, &record, size);                                       \
        },                                                                                      \
        [](Bytes& image, const std::uint8_t* src, std::size_t size) {                           \
            can1_##msg##_t record;                                                              \
            std::memcpy(&record, image.data(), sizeof record);                                  \
            const int result = can1_##msg##_unpack(&record, src, size);                         \
            std::memcpy(image.data(), &record, sizeof record);                                  \
            return result;                                                                      \
        },                                                                                      \
        [](Bytes& image) {                                                                      \
            can1_##msg##_t record;                                                              \
            std::memcpy(&record, image.data(), sizeof record);                                  \
            const int result = can1_##msg##_init(&record);                                      \
            std::memcpy(image.data(), &record, sizeof record);                                  \
            return result;                                                                      \
        },                                                                                      \
        [] { return can1_##msg##_init(nullptr); },                                              \
    },

// Expands the table into a braced list, one row per X entry in table order. Each call builds a new
// vector, so callers share no state.
std::vector<CatalogueMessage> catalogue() { return {CATALOGUE_MESSAGES(CATALOGUE_ROW)}; }

#undef CATALOGUE_ROW

// A buffer of exactly `size` bytes on the heap, so that any access past it is caught.
std::unique_ptr<std::uint8_t[]> exact_buffer(std::size_t size, std::uint8_t fill)
{
    // A size of 0 is valid: new[] still returns a non-null pointer, so the short-buffer tests
    // exercise the size check rather than a null pointer.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    std::memset(buffer.get(), fill, size);
    return buffer;
}

// The fixture holds nothing itself. Each TEST_P below runs once per row and builds its own images
// and buffers, so the tests do not depend on their order.
class EveryMessage : public ::testing::TestWithParam<CatalogueMessage> {};

// The count is a literal rather than derived from the table, so adding or dropping a row fails
// here until this number is changed too.
TEST(Catalogue, HoldsAllMessages) { EXPECT_EQ(catalogue().size(), 117u); }

TEST_P(EveryMessage, HeaderConstantsGiveIdentifierAndLength)
{
    const CatalogueMessage& message = GetParam();
    EXPECT_EQ(message.header_frame_id, message.frame_id);
    EXPECT_EQ(message.header_length, message.length);
}

TEST_P(EveryMessage, ZeroRecordPacksToZeroPayloadOfTheLength)
{
    const CatalogueMessage& message = GetParam();
    // Spare bytes after the payload, which show whether pack writes beyond the message length when
    // the buffer has room.
    constexpr std::size_t kTail = 3;
    Bytes buffer(message.length + kTail, kPayloadCanary);
    // The result must be the message length, not the buffer size: a 1-byte message packed into
    // this 4-byte buffer returns 1.
    EXPECT_EQ(message.pack(Bytes(message.record_size, 0x00), buffer.data(), buffer.size()),
              static_cast<int>(message.length));
    // For a 1-byte message the expected text is "00 CC CC CC". Starting from the canary proves
    // that pack wrote the zeros itself and left the tail alone.
    Bytes expected(message.length, 0x00);
    expected.insert(expected.end(), kTail, kPayloadCanary);
    EXPECT_EQ(hex(buffer), hex(expected));
}

TEST_P(EveryMessage, UnpackOfFullLengthSucceedsAndReadsNoFurther)
{
    const CatalogueMessage& message = GetParam();
    Bytes image(message.record_size, kRecordCanary);
    // The source ends exactly at the message length, so a memory checker can flag a read of even
    // one byte more. The assertion itself covers only the return value.
    const auto source = exact_buffer(message.length, 0xFF);
    EXPECT_EQ(message.unpack(image, source.get(), message.length), 0);
}

TEST_P(EveryMessage, PackRefusesEveryShortBufferAndWritesNothing)
{
    const CatalogueMessage& message = GetParam();
    // Set bits in every field make a premature write stand out against the canary, which a zero
    // record might not do as clearly for partly filled bytes.
    const Bytes all_ones(message.record_size, 0xFF);
    // Tries each size from 0 to length - 1, so an 8-byte message is refused eight times, the last
    // with 7 bytes.
    for (std::size_t size = 0; size < message.length; ++size) {
        const auto buffer = exact_buffer(size, kPayloadCanary);
        EXPECT_EQ(message.pack(all_ones, buffer.get(), size), -EINVAL) << "size " << size;
        // Checks the bytes inside the buffer. For size 0 both sides are empty strings, leaving
        // only the return value to compare.
        EXPECT_EQ(hex(buffer.get(), size), hex(Bytes(size, kPayloadCanary))) << "size " << size;
    }
}

TEST_P(EveryMessage, UnpackRefusesEveryShortSourceAndLeavesTheRecord)
{
    const CatalogueMessage& message = GetParam();
    for (std::size_t size = 0; size < message.length; ++size) {
        // A fresh image for every size, so a change made at one size cannot carry over into the
        // next comparison.
        Bytes image(message.record_size, kRecordCanary);
        const auto source = exact_buffer(size, 0xFF);
        EXPECT_EQ(message.unpack(image, source.get(), size), -EINVAL) << "size " << size;
        // The source is all 0xFF and the record all 0xA5, so fields decoded before the refusal
        // would show up here. The comparison spans the whole record, not just its fields.
        EXPECT_EQ(hex(image), hex(Bytes(message.record_size, kRecordCanary))) << "size " << size;
    }
}

TEST_P(EveryMessage, InitClearsTheWholeRecord)
{
    const CatalogueMessage& message = GetParam();
    // Starts from a nonzero pattern so that bytes init fails to clear remain visible.
    Bytes image(message.record_size, kRecordCanary);
    EXPECT_EQ(message.init(image), 0);
    // Compares all record_size bytes, including any padding, so an init that only assigned zero to
    // each field could still fail here.
    EXPECT_EQ(hex(image), hex(Bytes(message.record_size, 0x00)));
}

// A null record is reported as -1, unlike the -EINVAL that pack and unpack return for a short
// buffer.
TEST_P(EveryMessage, InitOfNullReturnsMinusOne) { EXPECT_EQ(GetParam().init_null(), -1); }

// Creates the parameterized tests, one set per row. The name generator replaces the default
// numeric suffix, giving names such as Catalogue/EveryMessage.InitClearsTheWholeRecord/ams_in,
// which can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Catalogue, EveryMessage, ::testing::ValuesIn(catalogue()),
                         [](const ::testing::TestParamInfo<CatalogueMessage>& param) { return param.param.name; });

}  // namespace
}  // namespace codec_cases
