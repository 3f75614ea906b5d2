#include "validate.hpp"

#include <map>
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

bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The reserved and macro name families, for a name that is already a C identifier. Matched by
// hand in one pass: a regular expression engine recurses per character and overflows the stack
// on long names.
bool matches_reserved_pattern(const std::string& name)
{
    // Reserved for the implementation: _X..., __..., anything with a double underscore.
    if ((name.size() >= 2 && name[0] == '_' && (is_upper(name[1]) || name[1] == '_')) ||
        name.find("__") != std::string::npos) {
        return true;
    }
    // Error numbers of <errno.h>: E followed by a digit or a capital.
    if (name.size() >= 2 && name[0] == 'E' && (is_digit(name[1]) || is_upper(name[1]))) {
        return true;
    }
    // Limits and constant macros of <stdint.h>: INT..._MAX, UINT..._MIN, INT..._C and so on.
    const std::size_t int_prefix = starts_with(name, "INT") ? 3 : starts_with(name, "UINT") ? 4 : 0;
    if (int_prefix != 0) {
        for (const char* suffix : {"_MAX", "_MIN", "_C"}) {
            const std::string tail = suffix;
            if (name.size() >= int_prefix + tail.size() && ends_with(name, tail)) {
                return true;
            }
        }
    }
    // <linux/can.h> and the socket headers.
    for (const char* prefix : {"CAN_", "CANFD_", "CANXL_", "SOL_", "SOCK_", "AF_", "PF_"}) {
        if (starts_with(name, prefix)) {
            return true;
        }
    }
    // Wait status macros: W followed by capitals only.
    if (name.size() >= 2 && name[0] == 'W' &&
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1) == std::string::npos) {
        return true;
    }
    // Byte order conversions of <endian.h>.
    for (const char* stem : {"htobe", "htole", "be", "le"}) {
        for (const char* width : {"16", "32", "64"}) {
            const std::string conversion = std::string(stem) + width;
            if (name == conversion || name == conversion + "toh") {
                return true;
            }
        }
    }
    return false;
}

// Macros of the headers the generated sources include (the C and C++ standard headers, <errno.h>,
// <linux/can.h> and what they pull in), and the names C and C++ reserve: a record field or function
// of such a name would not compile. `linux`, `unix` and `i386` are predefined in the GNU dialects.
bool is_macro_or_reserved_name(const std::string& name)
{
    static const std::set<std::string> macros = {
        "NULL",         "errno",      "offsetof",     "assert",     "EOF",        "EXIT_SUCCESS", "EXIT_FAILURE",
        "RAND_MAX",     "MB_CUR_MAX", "alloca",       "BIG_ENDIAN", "LITTLE_ENDIAN", "PDP_ENDIAN", "BYTE_ORDER",
        "NFDBITS",      "FD_SETSIZE", "FD_SET",       "FD_CLR",     "FD_ISSET",   "FD_ZERO",      "SIZE_MAX",
        "PTRDIFF_MIN",  "PTRDIFF_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN",
        "WINT_MAX",     "_Alignas",   "_Alignof",     "_Atomic",    "_Generic",   "_Noreturn",    "_Static_assert",
        "_Thread_local", "linux",     "unix",         "i386"};
    return macros.count(name) != 0 || matches_reserved_pattern(name);
}

// Each name recurs in dozens of generated symbols, and compilers choke on identifiers of megabytes.
constexpr std::size_t longest_name = 65535;

void check_name_length(const std::string& path, int line, const std::string& kind, const std::string& name)
{
    if (name.size() > longest_name) {
        throw DatabaseError(path, line,
                            kind + " name of " + std::to_string(name.size()) + " characters is longer than the " +
                                std::to_string(longest_name) + " a name may have");
    }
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
    check_name_length(database.source_path, line, kind, name);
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

// Names the generated code cannot carry, beyond the rules of C and C++ themselves.

// Types the generated code declares fields, parameters and results with: a record field or a
// function of such a name hides the type from every declaration after it in C++.
const std::set<std::string> generated_code_types = {
    "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t",
    "size_t", "canid_t", "can_frame", "can_filter"};

// Namespaces and table names the generated C++ refers to by name from inside its own namespaces: a
// function, callback variable or namespace of such a name would hide them.
const std::set<std::string> generated_code_scopes = {"std",      "canlib", "frame",  "decoded",   "encode",
                                                     "decode",   "callback", "detail", "reflection", "messages"};

// Standard C and POSIX headers: the generated codec header <name>.h would stand in for the system's
// header of the same name wherever the codec's directory is searched first.
const std::set<std::string> system_header_names = {
    "assert", "complex", "ctype", "errno", "fenv", "float", "inttypes", "iso646", "limits", "locale", "math",
    "setjmp", "signal", "stdalign", "stdarg", "stdatomic", "stdbool", "stddef", "stdint", "stdio", "stdlib",
    "stdnoreturn", "string", "tgmath", "threads", "time", "uchar", "wchar", "wctype", "aio", "alloca",
    "cpio", "dirent", "dlfcn", "endian", "fcntl", "fnmatch", "glob", "grp", "iconv", "langinfo",
    "libgen", "malloc", "memory", "monetary", "mqueue", "netdb", "nl_types", "poll", "pthread", "pwd",
    "regex", "sched", "search", "semaphore", "spawn", "strings", "syslog", "tar", "termios", "ucontext",
    "unistd", "utime", "utmpx", "wordexp", "features"};

void check_signal_name_in_generated_code(const Database& database, const Message& message, const Signal& signal)
{
    if (generated_code_types.count(signal.name) != 0) {
        throw DatabaseError(database.source_path, signal.line,
                            "signal name '" + signal.name + "' of message '" + message.name +
                                "' is a type name the generated code uses; its field would hide the type");
    }
}

void check_message_name_in_generated_code(const Database& database, const Message& message)
{
    const std::string& name = message.name;
    if (generated_code_types.count(name) != 0 || generated_code_scopes.count(name) != 0 || name == database.name) {
        throw DatabaseError(database.source_path, message.line,
                            "message name '" + name + "' is a type, namespace or table name the generated code uses" +
                                (name == database.name ? " (the database's own name)" : ""));
    }
}

void check_database_name(const Database& database)
{
    const std::string& path = database.source_path;
    const std::string& name = database.name;
    check_name_length(path, database.name_line, "database", name);
    if (!is_c_identifier(name)) {
        throw DatabaseError(path, database.name_line, "database name '" + name + "' is not a C identifier");
    }
    if (reserved_words.count(name) != 0) {
        throw DatabaseError(path, database.name_line,
                            "database name '" + name + "' is a reserved word of C or C++; it names a namespace of the generated code");
    }
    if (is_macro_or_reserved_name(name)) {
        throw DatabaseError(path, database.name_line,
                            "database name '" + name + "' is reserved by C or C++ or names a macro of the system headers");
    }
    if (system_header_names.count(name) != 0) {
        throw DatabaseError(path, database.name_line,
                            "database name '" + name + "' would name the generated header '" + name +
                                ".h' like the system's <" + name + ".h>");
    }
    if (generated_code_types.count(name) != 0 || generated_code_scopes.count(name) != 0) {
        throw DatabaseError(path, database.name_line,
                            "database name '" + name + "' is a type or namespace name the generated code uses");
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
    check_signal_name_in_generated_code(database, message, signal);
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
    check_database_name(database);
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
        check_message_name_in_generated_code(database, message);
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
