// Every message of the fixture bus database for canlib::Channel, in catalogue order: X(name, identifier, length).
// Expanded by channel_messages.hpp into the message traits and the receive dispatch.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#pragma once

#define FIXTURE_CHANNEL_MESSAGES(X)       \
    X(le_mix,       0x101u, 8u)           \
    X(be_mix,       0x202u, 8u)           \
    X(status_byte,  0x009u, 1u)           \
    X(temperatures, 0x3e8u, 6u)           \
    X(param_set,    0x500u, 6u)           \
    X(tilt_sensor,  0x7ffu, 2u)           \
    /* end of FIXTURE_CHANNEL_MESSAGES */
