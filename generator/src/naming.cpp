// The generator's naming rules: how each emitted name is built from the database, message and signal names.
#include "naming.hpp"

namespace codegen {

namespace {

const char* suffix(MessageFunction function)
{
    // With no default label, compilers can warn about an enumerator that lacks a case. The init
    // case breaks out to the final return, which also gives every path a value.
    switch (function) {
    case MessageFunction::pack:
        return "_pack";
    case MessageFunction::unpack:
        return "_unpack";
    case MessageFunction::init:
        break;
    }
    return "_init";
}

const char* suffix(SignalFunction function)
{
    switch (function) {
    case SignalFunction::encode:
        return "_encode";
    case SignalFunction::decode:
        return "_decode";
    case SignalFunction::is_in_range:
        break;
    }
    return "_is_in_range";
}

// Tests ASCII ranges directly, so the answer does not vary with the locale as isalnum's would. The
// control characters any_message and any_signal fail the test, which pasted() relies on when two
// of them stand side by side.
bool is_identifier_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Control characters: no DBC name holds them, and upper() leaves them as they are.
const std::string Names::any_message = "\x01";
// Must differ from any_message: pasted() tells the two parameters apart by this one character.
const std::string Names::any_signal = "\x02";

// File names keep the database name's own case; only macros go through upper().
std::string Names::codec_header() const { return database_ + ".h"; }
std::string Names::codec_source() const { return database_ + ".c"; }
std::string Names::typed_header() const { return database_ + "_typed.hpp"; }
std::string Names::typed_source() const { return database_ + "_typed.cpp"; }
std::string Names::transmit_declarations() const { return database_ + "_transmit_overloads.inc"; }
std::string Names::transceiver_source() const { return database_ + "_transceiver.cpp"; }
std::string Names::reflection_header() const { return database_ + "_reflection.hpp"; }
std::string Names::reflection_source() const { return database_ + "_reflection.cpp"; }
std::string Names::channel_messages() const { return database_ + "_channel_messages.hpp"; }
std::string Names::descriptions_header() const { return database_ + "_descriptions.hpp"; }
std::string Names::descriptions_source() const { return database_ + "_descriptions.cpp"; }
std::string Names::inline_codec_header() const { return database_ + "_inline.h"; }
std::string Names::inline_typed_header() const { return database_ + "_inline_decode.hpp"; }
std::string Names::inline_dispatch_header() const { return database_ + "_inline_dispatch.hpp"; }

std::string Names::raw_type(const std::string& message) const
{
    return database_ + "_" + message + "_t";
}

std::string Names::function(const std::string& message, MessageFunction function) const
{
    return database_ + "_" + message + suffix(function);
}

std::string Names::function(const std::string& message, const std::string& signal, SignalFunction function) const
{
    // Joining with '_' is not unique: message a_b with signal c and message a with signal b_c both
    // give can1_a_b_c_encode. validate() refuses such pairs by way of c_symbols().
    return database_ + "_" + message + "_" + signal + suffix(function);
}

std::string Names::inline_function(const std::string& message, MessageFunction function) const
{
    // The parameter `function` hides the member functions of that name, so the call has to be
    // qualified with Names::.
    return Names::function(message, function) + "_inline";
}

std::string Names::inline_function(const std::string& message, const std::string& signal,
                                   SignalFunction function) const
{
    return Names::function(message, signal, function) + "_inline";
}

std::string Names::inline_header_guard() const { return upper(database_) + "_INLINE_H"; }

// Names that differ only in case meet here: Speed and SPEED both become SPEED. validate() compares
// the results of macros() between messages to catch this.
std::string Names::macro_word(const std::string& message) const { return upper(message); }
std::string Names::frame_id_macro(const std::string& message) const
{
    return upper(database_) + "_" + macro_word(message) + "_FRAME_ID";
}
std::string Names::length_macro(const std::string& message) const
{
    return upper(database_) + "_" + macro_word(message) + "_LENGTH";
}
std::string Names::export_macro() const { return upper(database_) + "_EXPORT"; }
std::string Names::header_guard() const { return upper(database_) + "_H"; }

std::vector<std::string> Names::c_symbols(const Message& message, const Signal& signal) const
{
    // validate() collects these across all messages to find two signals with the same function
    // names. The inline names append one fixed suffix to exported names, so they stay distinct as
    // long as these do.
    return {function(message.name, signal.name, SignalFunction::encode),
            function(message.name, signal.name, SignalFunction::decode),
            function(message.name, signal.name, SignalFunction::is_in_range)};
}

std::vector<std::string> Names::macros(const Message& message) const
{
    return {frame_id_macro(message.name), length_macro(message.name)};
}

std::string Names::decoded_namespace() const { return "frame::decoded::" + database_; }
std::string Names::encode_namespace() const { return "encode::" + database_; }
std::string Names::decode_namespace() const { return "decode::" + database_; }
std::string Names::inline_decode_namespace() const { return "decode_inline::" + database_; }
std::string Names::inline_dispatch_namespace() const { return "dispatch_inline::" + database_; }
std::string Names::callback_namespace() const { return "callback::" + database_; }
std::string Names::reflection_namespace() const { return "reflection::" + database_; }
std::string Names::decoded_type(const std::string& message) const { return message + "_t"; }
std::string Names::decoded_type_in_canlib(const std::string& message) const
{
    // Composed from the functions that give the namespace and the plain type name, so a change to
    // either reaches the qualified form too. Message speed of can1 gives
    // frame::decoded::can1::speed_t.
    return decoded_namespace() + "::" + decoded_type(message);
}
std::string Names::encode_in_canlib(const std::string& message) const
{
    return encode_namespace() + "::" + conversion(message);
}
std::string Names::decode_in_canlib(const std::string& message) const
{
    return decode_namespace() + "::" + conversion(message);
}
std::string Names::callback_in_canlib(const std::string& message) const
{
    return callback_namespace() + "::" + callback(message);
}

std::string Names::binding(const std::string& message) const { return message + "_binding"; }
std::string Names::binding_macro() const { return upper(database_) + "_BINDING"; }
std::string Names::signal_table(const std::string& message) const { return message + "_signals"; }
std::string Names::signal_row_macro() const { return upper(database_) + "_SIGNAL"; }
std::string Names::message_row_macro() const { return upper(database_) + "_MESSAGE"; }
std::string Names::inline_decoder(const std::string& message) const { return "decode_" + message; }
std::string Names::inline_delivery(const std::string& message) const { return "deliver_" + message; }
std::string Names::channel_list_macro() const { return upper(database_) + "_CHANNEL_MESSAGES"; }

// Goes through the name once from left to right, copying ordinary characters and substituting
// where a searched string begins. Inserted text is not searched again. With "msg" for any_message,
// the callback name callback::can1:: plus that character becomes callback::can1::msg without any
// ##, since ':' stands before it and nothing after it.
std::string pasted(const std::string& name,
                   std::initializer_list<std::pair<const std::string&, const char*>> parameters)
{
    std::string result;
    // Both branches advance i themselves. A searched string must not be empty: it would match
    // everywhere, i would stay where it is and the loop would not end.
    for (std::size_t i = 0; i < name.size();) {
        const std::pair<const std::string&, const char*>* found = nullptr;
        // There is no break, so if several searched strings matched at one position, the last in
        // the list would win. `found` points into the caller's list, which outlives the call.
        for (const auto& parameter : parameters) {
            if (name.compare(i, parameter.first.size(), parameter.first) == 0) {
                found = &parameter;
            }
        }
        if (found == nullptr) {
            result += name[i++];
            continue;
        }
        // Pasting joins tokens into one identifier; beside "::" or "&" the parameter stands alone.
        if (!result.empty() && is_identifier_character(result.back())) {
            result += "##";
        }
        result += found->second;
        i += found->first.size();
        // If another placeholder follows directly, it is no identifier character and nothing is
        // added here. The check before the next substitution then sees the parameter's last letter
        // and adds the ##, so the two are joined by exactly one.
        if (i < name.size() && is_identifier_character(name[i])) {
            result += "##";
        }
    }
    return result;
}

}  // namespace codegen
