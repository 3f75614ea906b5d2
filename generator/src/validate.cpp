/*
 * Refuses a database whose generated C and C++ would not compile or would be ambiguous, throwing
 * DatabaseError with the path and line of the first problem met. The database name is checked
 * first, then each message in order: its name, macros, identifier and length, then its signals one
 * by one, and last its multiplexing and bit overlaps, which build on the signal checks. Maps of
 * names, macros, identifiers and function symbols live through the whole message loop, so a clash
 * between two messages is reported at the second. Names supplies the generated names, so the
 * checks test the same spellings as are emitted.
 */
#include "validate.hpp"

#include <map>
#include <set>
#include <string>

#include "dbc_parser.hpp"
#include "layout.hpp"
#include "naming.hpp"
#include "system_macros.hpp"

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

bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Names C and C++ reserve for the implementation that compilers and libraries do use: a leading
// underscore with a capital, and a leading double underscore (__GNUC__, __attribute__, ...).
bool is_reserved_for_the_implementation(const std::string& name)
{
    // _Speed and __speed match, _speed does not. The size test comes first so that name[1] exists.
    return name.size() >= 2 && name[0] == '_' && (is_upper(name[1]) || name[1] == '_');
}

// Macros of the headers the generated sources include (the C and C++ standard headers, <errno.h>,
// <linux/can.h> and what they pull in), and the names C and C++ reserve: a record field or function
// of such a name would not compile. `linux`, `unix` and `i386` are predefined in the GNU dialects.
bool is_macro_or_reserved_name(const std::string& name)
{
    // Static, so the set is built at the first call and reused by the many later ones, which come
    // for each name and each generated macro.
    static const std::set<std::string> macros = {
        "NULL",         "errno",      "offsetof",     "assert",     "EOF",        "EXIT_SUCCESS", "EXIT_FAILURE",
        "RAND_MAX",     "MB_CUR_MAX", "alloca",       "BIG_ENDIAN", "LITTLE_ENDIAN", "PDP_ENDIAN", "BYTE_ORDER",
        "NFDBITS",      "FD_SETSIZE", "FD_SET",       "FD_CLR",     "FD_ISSET",   "FD_ZERO",      "SIZE_MAX",
        "PTRDIFF_MIN",  "PTRDIFF_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN",
        "WINT_MAX",     "_Alignas",   "_Alignof",     "_Atomic",    "_Generic",   "_Noreturn",    "_Static_assert",
        "_Thread_local", "linux",     "unix",         "i386"};
    return macros.count(name) != 0 || is_system_header_macro(name) || is_reserved_for_the_implementation(name);
}

// Each name recurs in dozens of generated symbols, and compilers choke on identifiers of megabytes.
constexpr std::size_t longest_name = 65535;

// Reports only the length and not the name itself, which could fill the output. Names of 65535
// characters pass, 65536 do not.
void check_name_length(const std::string& path, int line, const std::string& kind, const std::string& name)
{
    if (name.size() > longest_name) {
        throw DatabaseError(path, line,
                            kind + " name of " + std::to_string(name.size()) + " characters is longer than the " +
                                std::to_string(longest_name) + " a name may have");
    }
}

// How to build a database whose name clashes, without editing the file.
std::string rename_hint(const std::string& name)
{
    return "; build it under another name with can_codegen --rename " + name + "=NEW_NAME";
}

bool is_c_identifier(const std::string& name)
{
    // An empty name is turned away first, so name[0] is read only when there is one. can1 passes;
    // 1can fails here and can-1 in the loop below.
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

// The order matters for the messages: the length check comes first because every later message
// quotes the name in full. The checks for words and macros then deal only with well-formed
// identifiers. Message and signal names come through here; check_database_name() takes the same
// steps with its own wording.
void check_name(const Database& database, int line, const std::string& kind, const std::string& name)
{
    check_name_length(database.source_path, line, kind, name);
    if (!is_c_identifier(name)) {
        throw DatabaseError(database.source_path, line,
                            kind + " name '" + name + "' is not a C identifier (letters, digits and '_', not starting with a digit)");
    }
    // Comes before the macro check, so a name that both would refuse, such as _Bool, is reported
    // as a reserved word.
    if (reserved_words.count(name) != 0) {
        throw DatabaseError(database.source_path, line, kind + " name '" + name + "' is a reserved word of C or C++");
    }
    if (is_macro_or_reserved_name(name)) {
        throw DatabaseError(database.source_path, line,
                            kind + " name '" + name + "' is reserved by C or C++ or names a macro of the system headers" +
                                rename_hint(name));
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
    // Only the types count for a signal, whose bare name becomes a record field. A signal called
    // frame or detail passes, while a message of that name is refused.
    if (generated_code_types.count(signal.name) != 0) {
        throw DatabaseError(database.source_path, signal.line,
                            "signal name '" + signal.name + "' of message '" + message.name +
                                "' is a type name the generated code uses; its field would hide the type");
    }
}

void check_message_name_in_generated_code(const Database& database, const Message& message)
{
    const std::string& name = message.name;
    // Conversions and callbacks bear the bare message name inside namespaces that end in the
    // database name. A message can1 in database can1 would give encode::can1::can1, one name for
    // both a namespace and a function. The comparison respects case, so CAN1 passes this test.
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
    // Errors here point at name_line, which is 1 when the name came from the file's name and not
    // from a DBName attribute.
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
                            "database name '" + name + "' is reserved by C or C++ or names a macro of the system headers" +
                                rename_hint(name));
    }
    // Built only after the bare name has passed, so the macros below are made from a valid
    // identifier.
    const Names names(database);
    // Upper-casing and suffixes can produce a refused macro from a name that is itself accepted.
    // The name _can escapes the pattern for reserved names because its second character is lower
    // case, yet its header guard _CAN_H fits that pattern.
    for (const std::string& macro : {names.header_guard(), names.export_macro(), names.binding_macro(),
                                     names.signal_row_macro(), names.message_row_macro(), names.channel_list_macro()}) {
        if (is_macro_or_reserved_name(macro)) {
            throw DatabaseError(path, database.name_line,
                                "database name '" + name + "' makes the macro " + macro + ", which the system headers define" +
                                    rename_hint(name));
        }
    }
    // Some entries of the list are refused earlier with another message: float as a reserved word;
    // assert, errno and alloca as macros.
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

// Treats the vectors as bit sets in 64-bit words, word i of one facing word i of the other. Words
// beyond the shorter vector have no counterpart and cannot collide. {0xFF} and {0x80} share bit 7,
// so they overlap; {0xFF} and {0xFF00} do not.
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
    // field_bits() answers 64 for any integer signal longer than 32 bits, even one of 70, so the
    // upper bound has to be enforced here. Once this has passed, the field type is wide enough for
    // the signal, and the later steps can count on 1 to 64 bits.
    if (signal.length < 1 || signal.length > 64) {
        throw DatabaseError(path, signal.line,
                            where + " is " + std::to_string(signal.length) + " bits long; signals of 1 to 64 bits are supported");
    }
    // Confined to float signals, whose field_bits() is exactly 32 or 64. For integers it is
    // rounded up, 16 for a 12-bit signal, and a difference is normal.
    if (signal.is_float() && signal.length != signal.field_bits()) {
        throw DatabaseError(path, signal.line,
                            where + " is " + std::to_string(signal.length) + " bits long, but SIG_VALTYPE_ makes it a " +
                                (signal.value_type == ValueType::float32 ? "float of 32 bits" : "double of 64 bits"));
    }
    // Equality passes. validate() has already limited message.length to 64, so this also bounds
    // how far into the payload a signal can reach.
    if (end_byte(signal) > message.length) {
        throw DatabaseError(path, signal.line,
                            where + " (start bit " + std::to_string(signal.start_bit) + ", " + std::to_string(signal.length) +
                                " bits) reaches beyond the message's " + std::to_string(message.length) + " bytes");
    }
    // Equal bounds pass, so a signal whose minimum and maximum are both 0 is accepted.
    if (signal.physical_min > signal.physical_max) {
        throw DatabaseError(path, signal.line, where + " has a minimum above its maximum");
    }
}

// The multiplexer that selects a multiplexed signal: the one its SG_MUL_VAL_ entry names, or else
// the message's multiplexer (M).
const Signal* selecting_multiplexer(const Message& message, const Signal& signal)
{
    // Gives nullptr when the message has no multiplexer, or when no signal bears the linked name.
    // The signal found by name may have any role, so the caller must check that it really is a
    // multiplexer.
    return signal.multiplexer_name.empty() ? message.multiplexer() : message.signal_named(signal.multiplexer_name);
}

bool fits(std::uint64_t value, unsigned bits)
{
    // Shifting a 64-bit value by 64 or more is undefined, so those widths are answered first, and
    // any value fits them. For 2 bits the limit is 1 << 2 = 4: 3 fits, 4 does not.
    return bits >= 64 || value < (std::uint64_t{1} << bits);
}

// Works in two passes, because a multiplexed signal may stand before its multiplexer in the list.
// The first pass finds the message's one multiplexer and checks every signal that selects others;
// the second checks each multiplexed signal against what selects it.
void check_multiplexing(const Database& database, const Message& message)
{
    const std::string& path = database.source_path;
    const Signal* multiplexer = nullptr;
    for (const Signal& signal : message.signals) {
        // Covers both kinds of selector, and both must be unsigned. Only the plain multiplexer
        // role counts towards the limit of one per message; signals marked also_multiplexer may be
        // many.
        const bool selects = signal.mux_role == MuxRole::multiplexer || signal.also_multiplexer;
        if (signal.mux_role == MuxRole::multiplexer) {
            if (multiplexer != nullptr) {
                throw DatabaseError(path, signal.line,
                                    "message '" + message.name + "' has a second multiplexer '" + signal.name +
                                        "' (the first is '" + multiplexer->name + "')");
            }
            multiplexer = &signal;
        }
        if (selects && (signal.is_signed || signal.is_float())) {
            throw DatabaseError(path, signal.line, "multiplexer '" + signal.name + "' must be unsigned");
        }
    }
    for (const Signal& signal : message.signals) {
        if (signal.mux_role != MuxRole::multiplexed) {
            continue;
        }
        // Applies to signals with an SG_MUL_VAL_ link as well, since the chain followed below has
        // to end at this multiplexer.
        if (multiplexer == nullptr) {
            throw DatabaseError(path, signal.line,
                                "signal '" + signal.name + "' is multiplexed (m" + std::to_string(signal.mux_value) +
                                    ") but message '" + message.name + "' has no multiplexer (M)");
        }
        const Signal* selector = selecting_multiplexer(message, signal);
        // A signal without a link has been given the message's multiplexer, known to exist by now,
        // and passes. Only a link can fail here, by naming no signal or one that selects nothing,
        // so the message always has a multiplexer name to quote.
        if (selector == nullptr || (selector->mux_role != MuxRole::multiplexer && !selector->also_multiplexer)) {
            throw DatabaseError(path, signal.line,
                                "signal '" + signal.name + "' is selected by '" + signal.multiplexer_name +
                                    "' (SG_MUL_VAL_), which is no multiplexer of message '" + message.name + "'");
        }
        // Following the chain of multiplexers upward must reach the message's multiplexer.
        const Signal* step = selector;
        // Each round climbs one level, comparing addresses, which works because both pointers lead
        // into message.signals. A chain without repeats cannot have more steps than the message
        // has signals, so a greater depth means a circle. If a selects b and b selects a in a
        // message of three signals, the loop goes round until depth is 4 and throws. A null step
        // means that a link further up names no signal.
        for (std::size_t depth = 0; step != multiplexer; ++depth) {
            if (step == nullptr || depth > message.signals.size()) {
                throw DatabaseError(path, signal.line,
                                    "the multiplexers above signal '" + signal.name + "' select each other in a circle");
            }
            step = selecting_multiplexer(message, *step);
        }
        // Plain multiplexing becomes a range of one value, m3 giving 3 to 3, so that one loop
        // serves both forms.
        const std::vector<MuxRange> ranges =
            signal.mux_ranges.empty() ? std::vector<MuxRange>{{signal.mux_value, signal.mux_value}} : signal.mux_ranges;
        for (const MuxRange& range : ranges) {
            // The width is that of the selector found for this signal, which need not be the
            // message's multiplexer. A 4-bit selector holds 0 to 15, so a range from 10 to 16 is
            // refused for its upper end.
            if (!fits(range.high, selector->length)) {
                throw DatabaseError(path, signal.line,
                                    "multiplexer value " + std::to_string(range.high) + " of signal '" + signal.name +
                                        "' does not fit the " + std::to_string(selector->length) + "-bit multiplexer '" +
                                        selector->name + "'");
            }
        }
    }
}

void check_overlaps(const Database& database, const Message& message)
{
    // Multiplexed signals may share bits with each other, never with the multiplexer or with a
    // signal that is always present.
    for (std::size_t i = 0; i < message.signals.size(); ++i) {
        const Signal& later = message.signals[i];
        // With j below i, each pair is compared once and no signal with itself. The error carries
        // the line of the signal that stands later in the list.
        for (std::size_t j = 0; j < i; ++j) {
            const Signal& earlier = message.signals[j];
            // Signals that one multiplexer value selects together share the payload, so they may not
            // overlap; with extended multiplexing the selections are ranges and are not compared.
            if (later.mux_role == MuxRole::multiplexed && earlier.mux_role == MuxRole::multiplexed &&
                (later.mux_value != earlier.mux_value || message.has_extended_multiplexing())) {
                // Without extended multiplexing, m0 and m1 are skipped here, while two m2 signals
                // go on to the comparison, as does any pair with a signal that is not multiplexed.
                // One SG_MUL_VAL_ link anywhere in the message makes every pair of multiplexed
                // signals skip it.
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
    // Comes first because the database name is the prefix of all the symbols and macros tested
    // below.
    check_database_name(database);
    if (database.messages.empty()) {
        throw DatabaseError(path, 1, "the database has no messages");
    }
    // The maps hold pointers into database.messages, which stay valid because the database is
    // const here and nothing resizes the vector during the call.
    std::map<std::string, const Message*> by_name;
    std::map<std::uint32_t, const Message*> by_id;
    const Names names(database);
    std::map<std::string, std::string> symbols;  // generated C symbol -> what makes it
    std::map<std::string, const Message*> by_macro;  // generated macro -> the message that makes it
    for (const Message& message : database.messages) {
        check_name(database, message.line, "message", message.name);
        check_message_name_in_generated_code(database, message);
        // A failed emplace leaves the first entry in place, so by_name still leads to the earlier
        // message for the error text. This has to precede the macro check, which would report two
        // identical names as differing only in case.
        if (!by_name.emplace(message.name, &message).second) {
            throw DatabaseError(path, message.line,
                                "message name '" + message.name + "' is used twice (first at line " +
                                    std::to_string(by_name[message.name]->line) + ")");
        }
        for (const std::string& name : names.macros(message)) {
            // Tests the complete macro, with the database prefix and the suffix, because that is
            // what the preprocessor sees.
            if (is_macro_or_reserved_name(name)) {
                throw DatabaseError(path, message.line,
                                    "message name '" + message.name + "' makes the macro " + name +
                                        ", which the system headers define" + rename_hint(message.name));
            }
            // When the macro is already there, the returned iterator points at the existing entry,
            // which supplies the first message's name and line. Speed and SPEED in can1 both make
            // CAN1_SPEED_FRAME_ID, so the second one is refused.
            const auto macro = by_macro.emplace(name, &message);
            if (!macro.second) {
                throw DatabaseError(path, message.line,
                                    "message name '" + message.name + "' differs from '" + macro.first->second->name +
                                        "' (line " + std::to_string(macro.first->second->line) +
                                        ") only in case; their upper-case macro names would clash");
            }
        }
        // An extended identifier is stored with bit 31 set, so its limit is 0x80000000 +
        // 0x1FFFFFFF = 0x9FFFFFFF; anything above has bit 29 or 30 set. For example, 2147483904 is
        // 0x80000100, the extended identifier 0x100. Without bit 31 the limit is the 11-bit 0x7FF.
        if (message.is_extended() ? message.frame_id > 0x9FFFFFFFu : message.frame_id > 0x7FFu) {
            throw DatabaseError(path, message.line,
                                "message '" + message.name + "' has identifier " + std::to_string(message.frame_id) +
                                    (message.is_extended()
                                         ? ", beyond the 29 bits of an extended identifier (bit 31 set)"
                                         : ", beyond the 11 bits of a standard identifier (an extended one has bit 31 set)"));
        }
        // The key keeps bit 31, so standard 0x100 and extended 0x100, stored as 0x80000100, are
        // different identifiers and may both occur.
        if (!by_id.emplace(message.frame_id, &message).second) {
            throw DatabaseError(path, message.line,
                                "identifier " + std::to_string(message.frame_id) + " of message '" + message.name +
                                    "' is already used by message '" + by_id[message.frame_id]->name + "' (line " +
                                    std::to_string(by_id[message.frame_id]->line) + ")");
        }
        // Must come before the signal loop, where check_signal() takes message.length as the limit
        // for each signal.
        if (message.length > 64) {
            throw DatabaseError(path, message.line,
                                "message '" + message.name + "' is " + std::to_string(message.length) +
                                    " bytes long; CAN FD frames carry at most 64 bytes");
        }
        // Made anew for each message, since different messages may use the same signal name.
        std::map<std::string, int> signal_lines;
        for (const Signal& signal : message.signals) {
            // Unique names also matter to signal_named(), which returns the first match: with a
            // duplicate, an SG_MUL_VAL_ link could not reach the second signal.
            if (!signal_lines.emplace(signal.name, signal.line).second) {
                throw DatabaseError(path, signal.line,
                                    "signal name '" + signal.name + "' is used twice in message '" + message.name +
                                        "' (first at line " + std::to_string(signal_lines[signal.name]) + ")");
            }
            check_signal(database, message, signal);
            // Codec function names join message and signal; two pairs must never join to the same name.
            const std::string owner = "signal '" + signal.name + "' of message '" + message.name + "'";
            // The map spans all messages, and its value describes the signal that made the symbol
            // first, for the error text. The three symbols differ only in their suffix, so a clash
            // already shows at the _encode one.
            for (const std::string& symbol : names.c_symbols(message, signal)) {
                const auto inserted = symbols.emplace(symbol, owner);
                if (!inserted.second) {
                    throw DatabaseError(path, signal.line,
                                        owner + " gives the same function names as " + inserted.first->second);
                }
            }
        }
        // These two need the complete signal list, and run once every signal has a unique name and
        // a length of 1 to 64 bits. Links are looked up by those names and selector values
        // measured against those lengths.
        check_multiplexing(database, message);
        check_overlaps(database, message);
    }
}

}  // namespace codegen
