#include "validate.hpp"

#include <map>
#include <regex>
#include <set>
#include <string>

#include "dbc_parser.hpp"
#include "layout.hpp"
#include "naming.hpp"

namespace codegen {

namespace {

// Words that cannot name a record field or a function in C or C++.
const std::set<std::string> reserved_words = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default",
    "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false",
    "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "restrict", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
    "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "wchar_t", "while", "xor", "xor_eq", "_Bool", "_Complex", "_Imaginary"};

// Macros of the headers the generated sources include (the C and C++ standard headers, <errno.h>,
// <linux/can.h> and what they pull in), and the names C and C++ reserve: a record field or function
// of such a name would not compile.
bool is_macro_or_reserved_name(const std::string& name)
{
    static const std::set<std::string> macros = {
        "NULL",         "errno",      "offsetof",     "assert",     "EOF",        "EXIT_SUCCESS", "EXIT_FAILURE",
        "RAND_MAX",     "MB_CUR_MAX", "alloca",       "BIG_ENDIAN", "LITTLE_ENDIAN", "PDP_ENDIAN", "BYTE_ORDER",
        "NFDBITS",      "FD_SETSIZE", "FD_SET",       "FD_CLR",     "FD_ISSET",   "FD_ZERO",      "SIZE_MAX",
        "PTRDIFF_MIN",  "PTRDIFF_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN",
        "WINT_MAX",     "_Alignas",   "_Alignof",     "_Atomic",    "_Generic",   "_Noreturn",    "_Static_assert",
        "_Thread_local"};
    static const std::regex patterns(
        "_[A-Z_].*|.*__.*"                       // reserved for the implementation
        "|E[0-9A-Z][0-9A-Za-z_]*"                // error numbers of <errno.h>
        "|U?INT[0-9A-Za-z_]*_(MAX|MIN|C)"        // limits and constants of <stdint.h>
        "|CAN(FD|XL)?_[0-9A-Za-z_]*|SOL_[0-9A-Za-z_]*|SOCK_[0-9A-Za-z_]*|AF_[0-9A-Za-z_]*|PF_[0-9A-Za-z_]*"
        "|W[A-Z]+"                               // <linux/can.h> and the socket headers; wait status macros
        "|(htobe|htole|be|le)(16|32|64)(toh)?");
    return macros.count(name) != 0 || std::regex_match(name, patterns);
}

bool is_c_identifier(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void check_name(const Database& database, int line, const std::string& kind, const std::string& name)
{
    if (!is_c_identifier(name)) {
        throw DatabaseError(database.source_path, line,
                            kind + " name '" + name + "' is not a C identifier (letters, digits and '_', not starting with a digit)");
    }
    if (reserved_words.count(name) != 0) {
        throw DatabaseError(database.source_path, line, kind + " name '" + name + "' is a reserved word of C or C++");
    }
    if (is_macro_or_reserved_name(name)) {
        throw DatabaseError(database.source_path, line,
                            kind + " name '" + name + "' is reserved by C or C++ or names a macro of the system headers");
    }
}

bool overlap(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if ((a[i] & b[i]) != 0) {
            return true;
        }
    }
    return false;
}

void check_signal(const Database& database, const Message& message, const Signal& signal)
{
    const std::string& path = database.source_path;
    const std::string where = "signal '" + signal.name + "' of message '" + message.name + "'";
    check_name(database, signal.line, "signal", signal.name);
    if (signal.length < 1 || signal.length > 32) {
        throw DatabaseError(path, signal.line,
                            where + " is " + std::to_string(signal.length) + " bits long; signals of 1 to 32 bits are supported");
    }
    if (end_byte(signal) > message.length) {
        throw DatabaseError(path, signal.line,
                            where + " (start bit " + std::to_string(signal.start_bit) + ", " + std::to_string(signal.length) +
                                " bits) reaches beyond the message's " + std::to_string(message.length) + " bytes");
    }
    if (signal.raw_min > signal.raw_max) {
        throw DatabaseError(path, signal.line, where + " has a minimum above its maximum");
    }
}

void check_multiplexing(const Database& database, const Message& message)
{
    const std::string& path = database.source_path;
    const Signal* multiplexer = nullptr;
    std::map<unsigned, const Signal*> selected_by;
    for (const Signal& signal : message.signals) {
        if (signal.mux_role == MuxRole::multiplexer) {
            if (multiplexer != nullptr) {
                throw DatabaseError(path, signal.line,
                                    "message '" + message.name + "' has a second multiplexer '" + signal.name +
                                        "' (the first is '" + multiplexer->name + "')");
            }
            if (signal.is_signed) {
                throw DatabaseError(path, signal.line, "multiplexer '" + signal.name + "' must be unsigned");
            }
            multiplexer = &signal;
        }
    }
    for (const Signal& signal : message.signals) {
        if (signal.mux_role != MuxRole::multiplexed) {
            continue;
        }
        if (multiplexer == nullptr) {
            throw DatabaseError(path, signal.line,
                                "signal '" + signal.name + "' is multiplexed (m" + std::to_string(signal.mux_value) +
                                    ") but message '" + message.name + "' has no multiplexer (M)");
        }
        if (multiplexer->length < 32 && signal.mux_value >= (1ull << multiplexer->length)) {
            throw DatabaseError(path, signal.line,
                                "multiplexer value " + std::to_string(signal.mux_value) + " of signal '" + signal.name +
                                    "' does not fit the " + std::to_string(multiplexer->length) + "-bit multiplexer '" +
                                    multiplexer->name + "'");
        }
        const auto inserted = selected_by.emplace(signal.mux_value, &signal);
        if (!inserted.second) {
            throw DatabaseError(path, signal.line,
                                "multiplexer value " + std::to_string(signal.mux_value) + " selects both '" +
                                    inserted.first->second->name + "' and '" + signal.name + "'");
        }
    }
}

void check_overlaps(const Database& database, const Message& message)
{
    // Multiplexed signals may share bits with each other, never with the multiplexer or with a
    // signal that is always present.
    for (std::size_t i = 0; i < message.signals.size(); ++i) {
        const Signal& later = message.signals[i];
        for (std::size_t j = 0; j < i; ++j) {
            const Signal& earlier = message.signals[j];
            if (later.mux_role == MuxRole::multiplexed && earlier.mux_role == MuxRole::multiplexed) {
                continue;
            }
            if (overlap(occupied_bits(later), occupied_bits(earlier))) {
                throw DatabaseError(database.source_path, later.line,
                                    "signal '" + later.name + "' overlaps signal '" + earlier.name + "' in message '" +
                                        message.name + "'");
            }
        }
    }
}

}  // namespace

void validate(const Database& database)
{
    const std::string& path = database.source_path;
    if (!is_c_identifier(database.name)) {
        throw DatabaseError(path, database.name_line, "database name '" + database.name + "' is not a C identifier");
    }
    if (database.messages.empty()) {
        throw DatabaseError(path, 1, "the database has no messages");
    }
    std::map<std::string, const Message*> by_name;
    std::map<std::uint32_t, const Message*> by_id;
    const Names names(database);
    std::map<std::string, std::string> symbols;  // generated C symbol -> what makes it
    std::map<std::string, const Message*> by_macro;  // generated macro -> the message that makes it
    for (const Message& message : database.messages) {
        check_name(database, message.line, "message", message.name);
        if (!by_name.emplace(message.name, &message).second) {
            throw DatabaseError(path, message.line,
                                "message name '" + message.name + "' is used twice (first at line " +
                                    std::to_string(by_name[message.name]->line) + ")");
        }
        for (const std::string& name : names.macros(message)) {
            const auto macro = by_macro.emplace(name, &message);
            if (!macro.second) {
                throw DatabaseError(path, message.line,
                                    "message name '" + message.name + "' differs from '" + macro.first->second->name +
                                        "' (line " + std::to_string(macro.first->second->line) +
                                        ") only in case; their upper-case macro names would clash");
            }
        }
        if (message.frame_id > 0x7FFu) {
            throw DatabaseError(path, message.line,
                                "message '" + message.name + "' has identifier " + std::to_string(message.frame_id) +
                                    ", beyond the 11 bits of a standard identifier (extended identifiers are not supported)");
        }
        if (!by_id.emplace(message.frame_id, &message).second) {
            throw DatabaseError(path, message.line,
                                "identifier " + std::to_string(message.frame_id) + " of message '" + message.name +
                                    "' is already used by message '" + by_id[message.frame_id]->name + "' (line " +
                                    std::to_string(by_id[message.frame_id]->line) + ")");
        }
        if (message.length < 1 || message.length > 8) {
            throw DatabaseError(path, message.line,
                                "message '" + message.name + "' is " + std::to_string(message.length) +
                                    " bytes long; classic CAN frames carry 1 to 8 bytes");
        }
        if (message.signals.empty()) {
            throw DatabaseError(path, message.line, "message '" + message.name + "' has no signals");
        }
        std::map<std::string, int> signal_lines;
        for (const Signal& signal : message.signals) {
            if (!signal_lines.emplace(signal.name, signal.line).second) {
                throw DatabaseError(path, signal.line,
                                    "signal name '" + signal.name + "' is used twice in message '" + message.name +
                                        "' (first at line " + std::to_string(signal_lines[signal.name]) + ")");
            }
            check_signal(database, message, signal);
            // Codec function names join message and signal; two pairs must never join to the same name.
            const std::string owner = "signal '" + signal.name + "' of message '" + message.name + "'";
            for (const std::string& symbol : names.c_symbols(message, signal)) {
                const auto inserted = symbols.emplace(symbol, owner);
                if (!inserted.second) {
                    throw DatabaseError(path, signal.line,
                                        owner + " gives the same function names as " + inserted.first->second);
                }
            }
        }
        check_multiplexing(database, message);
        check_overlaps(database, message);
    }
}

}  // namespace codegen
