// Every name the generator emits, decided in one place: codec symbols and macros, the typed layer's
// namespaces and types, generated files, and the helper macros of the generated sources.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "model.hpp"

namespace codegen {

enum class MessageFunction { pack, unpack, init };
enum class SignalFunction { encode, decode, is_in_range };

class Names {
public:
    explicit Names(std::string database) : database_(std::move(database)) {}
    explicit Names(const Database& database) : Names(database.name) {}

    const std::string& database() const { return database_; }

    // Generated files, as the generated code includes them; `directory/file` below the output
    // directory (codec/, typed/, reflection/, channel/).
    std::string codec_header() const;             // can1.h
    std::string codec_source() const;             // can1.c
    std::string typed_header() const;             // can1_typed.hpp
    std::string typed_source() const;             // can1_typed.cpp
    std::string transmit_declarations() const;    // can1_transmit_overloads.inc
    std::string transceiver_source() const;       // can1_transceiver.cpp
    std::string reflection_header() const;        // can1_reflection.hpp
    std::string reflection_source() const;        // can1_reflection.cpp
    std::string channel_messages() const;         // can1_channel_messages.hpp
    std::string descriptions_header() const;      // can1_descriptions.hpp
    std::string descriptions_source() const;      // can1_descriptions.cpp
    std::string inline_codec_header() const;      // can1_inline.h
    std::string inline_typed_header() const;      // can1_inline_decode.hpp
    std::string inline_dispatch_header() const;   // can1_inline_dispatch.hpp

    // Flat codec: C symbols and macros. Message and signal names are used exactly as spelt, and the
    // fields of raw and decoded records bear their signals' names.
    std::string raw_type(const std::string& message) const;  // can1_<msg>_t
    std::string function(const std::string& message, MessageFunction function) const;  // can1_<msg>_pack
    std::string function(const std::string& message, const std::string& signal,
                         SignalFunction function) const;     // can1_<msg>_<sig>_encode
    // The header-only copies of unpack and decode (same bodies, static inline): the exported name
    // with _inline after it, so that no two names meet where the exported ones do not.
    std::string inline_function(const std::string& message, MessageFunction function) const;  // can1_<msg>_unpack_inline
    std::string inline_function(const std::string& message, const std::string& signal,
                                SignalFunction function) const;  // can1_<msg>_<sig>_decode_inline
    std::string inline_header_guard() const;                          // CAN1_INLINE_H
    std::string macro_word(const std::string& message) const;       // <MSG>: the message in capitals
    std::string frame_id_macro(const std::string& message) const;   // CAN1_<MSG>_FRAME_ID
    std::string length_macro(const std::string& message) const;     // CAN1_<MSG>_LENGTH
    std::string export_macro() const;                               // CAN1_EXPORT
    std::string header_guard() const;                               // CAN1_H

    // The one field of the raw record of a message without signals.
    static std::string placeholder_field() { return "no_signals"; }

    // For the collision check: the functions of a signal and the macros of a message. (A message's
    // own functions and record type end in _pack, _unpack, _init and _t, which no other name does.)
    std::vector<std::string> c_symbols(const Message& message, const Signal& signal) const;
    std::vector<std::string> macros(const Message& message) const;

    // Typed layer, inside namespace canlib: frame::decoded::can1, encode::can1, ...
    std::string decoded_namespace() const;
    std::string encode_namespace() const;
    std::string decode_namespace() const;
    std::string inline_decode_namespace() const;  // decode_inline::can1
    std::string inline_dispatch_namespace() const;  // dispatch_inline::can1
    std::string callback_namespace() const;
    std::string reflection_namespace() const;
    // The descriptions table beside the reflection table's `messages`, in the same namespace.
    std::string descriptions_table() const { return "descriptions"; }
    std::string decoded_type(const std::string& message) const;  // <msg>_t, in the decoded namespace
    // Conversions and callback variables bear the message's name in their namespaces.
    std::string conversion(const std::string& message) const { return message; }
    std::string callback(const std::string& message) const { return message; }
    // The same, qualified as seen from inside namespace canlib: frame::decoded::can1::<msg>_t, ...
    std::string decoded_type_in_canlib(const std::string& message) const;
    std::string encode_in_canlib(const std::string& message) const;
    std::string decode_in_canlib(const std::string& message) const;
    std::string callback_in_canlib(const std::string& message) const;

    // Names private to one generated source.
    std::string binding(const std::string& message) const;           // <msg>_binding
    std::string binding_macro() const;                               // CAN1_BINDING
    std::string signal_table(const std::string& message) const;      // <msg>_signals
    std::string signal_row_macro() const;                            // CAN1_SIGNAL
    std::string message_row_macro() const;                           // CAN1_MESSAGE
    // A message's steps in the header-only dispatch; the prefixes keep them apart from its helpers.
    std::string inline_decoder(const std::string& message) const;    // decode_<msg>
    std::string inline_delivery(const std::string& message) const;   // deliver_<msg>

    // The channel's list of messages, expanded by its hand-written channel_messages.hpp.
    std::string channel_list_macro() const;                          // CAN1_CHANNEL_MESSAGES

    // Stand-ins for a message's and a signal's name: a name built from them and handed to
    // `pasted` becomes the body of a macro that builds the same name from its parameters.
    static const std::string any_message;
    static const std::string any_signal;

private:
    std::string database_;
};

// `name` with each stand-in replaced by its macro parameter, token-pasted (`##`) to the letters
// next to it: pasted(names.raw_type(Names::any_message), {{Names::any_message, "msg"}}) is
// "can1_##msg##_t".
std::string pasted(const std::string& name,
                   std::initializer_list<std::pair<const std::string&, const char*>> parameters);

}  // namespace codegen
