// Realistic raw records, payloads and frames for every can1 message, built once from the reflection table.
#pragma once

#include <linux/can.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "can1_reflection.hpp"

namespace canlib::bench {

using reflection::MessageInfo;
using reflection::SignalInfo;

// A raw value inside both the signal's raw bounds and its bit width, non-zero where the bounds allow
// one; `salt` moves it around in the range so that neighbouring signals do not all hold the same value.
std::int64_t realistic_raw(const SignalInfo& signal, std::size_t salt);

// The multiplexed signal that a realistic record of the message selects: the one with the widest raw
// range, so that the frame carries a full-width value. Null for a message without multiplexing.
const SignalInfo* selected_multiplexed_signal(const MessageInfo& message);

class PreparedMessage {
public:
    // `salt` moves every signal's value (see realistic_raw), for several different frames of one message.
    explicit PreparedMessage(const MessageInfo& message, std::size_t salt = 0);

    const MessageInfo& info() const { return *info_; }
    const void* record() const { return record_.data(); }
    const std::array<std::uint8_t, 8>& payload() const { return payload_; }
    // The frame a bus peer would send: the message's identifier and length with the packed payload.
    can_frame frame() const;

private:
    const MessageInfo* info_;
    std::vector<std::uint64_t> record_;  // 8-byte words: aligned for any raw record's fields
    std::array<std::uint8_t, 8> payload_{};
};

// Packs the record, unpacks the payload into a cleared record and compares the fields that the
// round trip carries (for the multiplexed message only the multiplexer and the selected value);
// a mismatch or an all-zero payload is reported as a setup failure.
void check_round_trip(const PreparedMessage& prepared);

// Every catalogue message, prepared once and checked: packing its record and unpacking the payload
// again must give the same fields, and the payload must not be all zero. A message that fails is
// still benchmarked, and the failure is recorded for the end of the run.
const std::vector<PreparedMessage>& prepared_messages();
const PreparedMessage& prepared_message(const std::string& name);

// Record storage of a message's size, for records that a benchmark writes into.
class ScratchRecord {
public:
    explicit ScratchRecord(std::size_t record_size) : words_((record_size + 7) / 8) {}
    void* data() { return words_.data(); }

private:
    std::vector<std::uint64_t> words_;
};

// Problems found while preparing or running the benchmarks (never timings): the run then fails.
void report_setup_failure(const std::string& what);
const std::vector<std::string>& setup_failures();

}  // namespace canlib::bench
