/*
 * Reads a DBC database text into messages and signals, then applies renames and validates the
 * result. The lexer hands out one token at a time, and the parser keeps one token of lookahead
 * plus the last two consumed, which lets it blame the line where a piece is missing. Each
 * statement is handled in file order, so attributes, comments and value names find just the
 * messages and signals that stand before them. Errors in the text end the parse with an exception
 * that carries path and line. Default cycle times are filled in after the last statement, since
 * the default may be declared late.
 */
#include "dbc_parser.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "renames.hpp"
#include "validate.hpp"

namespace codegen {

// The text takes the form path:line: error: message, the same shape load_database gives its own
// errors apart from the line.
DatabaseError::DatabaseError(const std::string& path, int line, const std::string& what)
    : std::runtime_error(path + ":" + std::to_string(line) + ": error: " + what)
{
}

namespace {

// `line` is where the token starts, even for a comment string that runs on below it. A string's
// text comes without its quotes and with its escapes resolved; the end token has an empty text.
struct Token {
    enum class Kind { word, string, punct, end } kind = Kind::end;
    std::string text;
    int line = 0;
};

// Signs and the decimal point are not listed, so "1+", "-0.5" and "3-5" each arrive as a single
// word, which the byte order, number and range parsing rely on.
bool is_punct(char c)
{
    return c == ':' || c == ';' || c == ',' || c == '|' || c == '@' || c == '(' || c == ')' || c == '[' ||
           c == ']';
}

// Turns the text into tokens one at a time, so that memory stays proportional to the text however
// many tokens a line holds. Lines end with LF, CR LF or a lone CR.
class Lexer {
public:
    // Both arguments are kept as references, so the text and the path must outlive the lexer.
    Lexer(const std::string& text, const std::string& path) : text_(text), path_(path)
    {
        // A UTF-8 byte-order mark, as Windows editors write it, is no part of the database.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            i_ = 3;
        }
    }

    // Once the text is used up, each further call returns the end token again. Blanks and line
    // ends are passed over here, and the parser sees line structure through the tokens' line
    // numbers alone.
    Token next()
    {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n' || c == '\r') {
                skip_line_end();
            } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '"') {
                Token token = string_token();
                // A comment string may close several lines below its start, so the closing line is
                // noted here and not token.line. Otherwise a CM_ right behind the closing quote
                // would look like the first word on its line.
                line_of_last_token_ = line_;
                return token;
            } else if (is_punct(c)) {
                ++i_;
                // A ';' inside quotes is consumed by string_token and does not get here, so it
                // leaves the comment state alone.
                if (c == ';') {
                    in_comment_ = false;
                }
                line_of_last_token_ = line_;
                return {Token::Kind::punct, std::string(1, c), line_};
            } else {
                Token token{Token::Kind::word, "", line_};
                const std::size_t begin = i_;
                // The cast is needed because isspace is undefined for negative values, which bytes
                // above 0x7F can have where char is signed. A word also ends at a quote or
                // punctuation, so "Speed:" splits into a word and a ':'.
                while (i_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[i_])) &&
                       !is_punct(text_[i_]) && text_[i_] != '"') {
                    ++i_;
                }
                token.text.assign(text_, begin, i_ - begin);
                // A comment statement opens with CM_ first on its line and more after it; the list of
                // keywords after NS_ names CM_ alone on its line.
                if (token.text == "CM_" && line_of_last_token_ < line_ && !rest_of_line_is_empty()) {
                    in_comment_ = true;
                }
                line_of_last_token_ = line_;
                return token;
            }
        }
        return {Token::Kind::end, "", line_};
    }

private:
    bool rest_of_line_is_empty() const
    {
        // Looks ahead without moving the read position. The end of the text counts as an empty
        // rest, so a closing CM_ there opens no comment.
        for (std::size_t j = i_; j < text_.size(); ++j) {
            if (text_[j] == '\n' || text_[j] == '\r') {
                return true;
            }
            if (text_[j] != ' ' && text_[j] != '\t') {
                return false;
            }
        }
        return true;
    }

    // Steps over one line end (CR LF counts once) and counts the line.
    void skip_line_end()
    {
        // For CR LF this steps over the CR and the common step below takes the LF, so the line
        // count rises by one for each of the three kinds of line end.
        if (text_[i_] == '\r' && i_ + 1 < text_.size() && text_[i_ + 1] == '\n') {
            ++i_;
        }
        ++i_;
        ++line_;
    }

    Token string_token()
    {
        Token token{Token::Kind::string, "", line_};
        ++i_;
        while (true) {
            if (i_ >= text_.size()) {
                // Reported where the file ends, where the closing quote was looked for last.
                const bool ends_with_line_end = !text_.empty() && (text_.back() == '\n' || text_.back() == '\r');
                throw DatabaseError(path_, ends_with_line_end && line_ > 1 ? line_ - 1 : line_,
                                    "string opened on line " + std::to_string(token.line) +
                                        " is not closed at the end of the file");
            }
            const char c = text_[i_];
            if (c == '"') {
                ++i_;
                return token;
            }
            if (c == '\n' || c == '\r') {
                if (!in_comment_) {
                    throw DatabaseError(path_, token.line, "string opened on line " + std::to_string(token.line) +
                                                               " is not closed at the end of the line");
                }
                // Every kind of line end becomes a single LF in the comment's text.
                token.text += '\n';
                skip_line_end();
                continue;
            }
            // The backslash is dropped and the character after it is taken as it is, so \" puts a
            // quote in the text without closing the string. A backslash before a line end stays in
            // the text, which leaves the line end to the check above.
            if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n' && text_[i_ + 1] != '\r') {
                ++i_;
            }
            token.text += text_[i_++];
        }
    }

    const std::string& text_;
    const std::string& path_;
    std::size_t i_ = 0;
    int line_ = 1;
    // Inside a comment statement (CM_ up to its ';'), whose text may run over several lines; every
    // other string ends on the line where it opens, so that a missing quote is reported there.
    bool in_comment_ = false;
    int line_of_last_token_ = 0;
};

// Statements that carry nothing the generator uses; each ends with ';'.
const std::set<std::string> skipped_statements = {
    "BA_DEF_",   "BA_DEF_REL_", "BA_REL_",     "BA_DEF_DEF_REL_",
    "BA_DEF_SGTYPE_", "BA_SGTYPE_", "VAL_TABLE_",  "BO_TX_BU_", "EV_",
    "ENVVAR_DATA_", "SIG_GROUP_", "SGTYPE_",   "SGTYPE_VAL_", "SIG_TYPE_REF_", "CAT_DEF_",
    "CAT_",        "FILTER",    "SIG_VALTYPE_DEF_"};

// Keywords that open a top-level statement; seen first on a line inside a statement that lacks its
// ';' they show where that statement should have ended.
const std::set<std::string> statement_keywords = {"VERSION", "NS_", "BS_", "BU_", "BO_", "SG_", "CM_", "BA_DEF_",
                                                  "BA_DEF_DEF_", "BA_", "VAL_", "VAL_TABLE_", "BO_TX_BU_", "EV_",
                                                  "SIG_VALTYPE_", "SG_MUL_VAL_", "SIG_GROUP_"};

// Vector's tools keep signals that belong to no message in this pseudo-message.
constexpr std::uint32_t independent_signals_id = 0xC0000000u;

// A recursive-descent parser with one token of lookahead, meant for a single call of parse. The
// parse_ methods for statements start with their keyword already consumed and, where the statement
// has a ';', consume that too.
class Parser {
public:
    // The lexer refers to the caller's `text` and `path`, so both must live as long as the parser.
    Parser(const std::string& text, const std::string& path) : path_(path), lexer_(text, path_)
    {
        // Filling the lookahead already reads the first token, so the constructor can throw
        // DatabaseError for a string that is not closed.
        lookahead_ = lexer_.next();
    }

    Database parse()
    {
        Database database;
        database.source_path = path_;
        const std::size_t slash = path_.find_last_of('/');
        database.source_file = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        // The stem ends at the first dot: "can1.v2.dbc" gives "can1". It serves as the name if no
        // DBName attribute sets one.
        std::string stem = database.source_file.substr(0, database.source_file.find('.'));
        bool in_independent_message = false;

        while (peek().kind != Token::Kind::end) {
            const Token keyword = next();
            if (keyword.kind != Token::Kind::word) {
                fail(keyword, "expected a keyword, found '" + keyword.text + "'");
            }
            const std::string& k = keyword.text;
            if (k == "VERSION") {
                expect_kind(Token::Kind::string, "version string");
            } else if (k == "NS_") {
                expect_punct(":");
                // The list of keywords ends where the bit timing, the nodes or the messages begin.
                while (peek().kind != Token::Kind::end &&
                       !(starts_line() && (peek().text == "BS_" || peek().text == "BU_" || peek().text == "BO_"))) {
                    // Whole words are compared, so BO_TX_BU_ in the list does not end it, though
                    // it begins with BO_.
                    next();
                }
            } else if (k == "BS_") {
                expect_punct(":");
                skip_rest_of_line(keyword.line);
            } else if (k == "BU_") {
                expect_punct(":");
                // Node names, on one line or several: the list ends where the next statement begins.
                while (peek().kind == Token::Kind::word &&
                       !(starts_line() && (statement_keywords.count(peek().text) != 0 ||
                                           skipped_statements.count(peek().text) != 0))) {
                    next();
                }
            } else if (k == "BO_") {
                Message message = parse_message(keyword);
                // The flag holds until the next BO_. The pseudo-message is still parsed in full,
                // so its syntax is checked, but it is not stored, and its signals must not end up
                // in the message before it.
                in_independent_message = message.frame_id == independent_signals_id;
                if (!in_independent_message) {
                    database.messages.push_back(std::move(message));
                }
            } else if (k == "SG_") {
                // The signal is parsed before the tests below, so that its tokens are consumed
                // even when it is dropped.
                Signal signal = parse_signal(keyword);
                if (in_independent_message) {
                    continue;
                }
                if (database.messages.empty()) {
                    fail(keyword, "signal '" + signal.name + "' stands before any message (BO_)");
                }
                database.messages.back().signals.push_back(std::move(signal));
            } else if (k == "BA_") {
                parse_attribute(database);
            } else if (k == "BA_DEF_DEF_") {
                parse_attribute_default(keyword);
            } else if (k == "CM_") {
                parse_comment(keyword, database);
            } else if (k == "VAL_") {
                parse_value_names(keyword, database);
            } else if (k == "SIG_VALTYPE_") {
                parse_value_type(keyword, database);
            } else if (k == "SG_MUL_VAL_") {
                parse_extended_multiplexing(keyword, database);
            } else if (skipped_statements.count(k) != 0) {
                skip_statement(keyword);
            } else {
                fail(keyword, "unknown keyword '" + k + "'");
            }
        }
        if (database.name.empty()) {
            database.name = stem;
        }
        // This waits for the end of the file because the default may be declared after the
        // messages. A message with its own value keeps it, even if that value is 0.
        for (Message& message : database.messages) {
            if (!message.has_cycle_time) {
                message.cycle_time_ms = default_cycle_time_ms_;
            }
        }
        return database;
    }

private:
    const Token& peek() const { return lookahead_; }

    // Consumes the next token; the end token is never consumed.
    Token next()
    {
        // The old last_ moves to before_last_ before it is overwritten, because line_of_missing
        // needs the token ahead of the one just consumed. consumed_ stops at 2, as no more than
        // those two are kept.
        Token token = lookahead_;
        if (token.kind != Token::Kind::end) {
            before_last_ = std::move(last_);
            last_ = token;
            consumed_ = consumed_ < 2 ? consumed_ + 1 : 2;
            lookahead_ = lexer_.next();
        }
        return token;
    }

    // True when the next token is a word that stands first on its line.
    bool starts_line() const
    {
        return peek().kind == Token::Kind::word && (consumed_ == 0 || last_.line < peek().line);
    }

    // The line to blame for a missing piece: when the unexpected token stands on a later line than
    // the one before it, the piece is missing at the end of that earlier line. `found` is the end
    // token (never consumed) or the token consumed last.
    int line_of_missing(const Token& found) const
    {
        const bool has_before = found.kind == Token::Kind::end ? consumed_ >= 1 : consumed_ >= 2;
        const Token& before = found.kind == Token::Kind::end ? last_ : before_last_;
        if (has_before && before.line < found.line) {
            return before.line;
        }
        return found.line;
    }

    [[noreturn]] void fail_missing(const Token& found, const std::string& what) const
    {
        // The wording follows the blamed line: when that is an earlier one, the token found on the
        // later line is not quoted, since it is not what is wrong there.
        const int line = line_of_missing(found);
        std::string description;
        if (found.kind == Token::Kind::end) {
            description = ", found the end of the file";
        } else if (line < found.line) {
            description = " at the end of the line";
        } else {
            description = ", found '" + found.text + "'";
        }
        throw DatabaseError(path_, line, "expected " + what + description);
    }

    [[noreturn]] void fail(const Token& token, const std::string& what) const
    {
        throw DatabaseError(path_, token.line, what);
    }

    Token expect_kind(Token::Kind kind, const std::string& what)
    {
        // The token is consumed before it is tested, which fail_missing depends on when it looks
        // for the token before it.
        Token token = next();
        if (token.kind != kind) {
            fail_missing(token, what);
        }
        return token;
    }

    void expect_punct(const std::string& punct)
    {
        const Token token = next();
        if (token.kind != Token::Kind::punct || token.text != punct) {
            fail_missing(token, "'" + punct + "'");
        }
    }

    void skip_rest_of_line(int line)
    {
        while (peek().kind != Token::Kind::end && peek().line == line) {
            next();
        }
    }

    void skip_statement(const Token& keyword)
    {
        while (true) {
            // Tested before a token is consumed, so a missing ';' is reported at the open
            // statement and does not swallow the next one. A keyword further along a line does not
            // trigger it.
            if (starts_line() && statement_keywords.count(peek().text) != 0) {
                throw DatabaseError(path_, keyword.line,
                                    "statement " + keyword.text + " does not end with ';' before '" + peek().text +
                                        "' on line " + std::to_string(peek().line));
            }
            const Token token = next();
            if (token.kind == Token::Kind::end) {
                fail(keyword, "statement " + keyword.text + " does not end with ';'");
            }
            if (token.kind == Token::Kind::punct && token.text == ";") {
                return;
            }
        }
    }

    std::uint64_t parse_unsigned(const Token& token, const std::string& what)
    {
        // Nineteen digits make at most 9999999999999999999, which is below 2^64, so stoull cannot
        // overflow. Signs, decimals and exponents are refused.
        if (token.kind != Token::Kind::word || token.text.empty() ||
            token.text.find_first_not_of("0123456789") != std::string::npos || token.text.size() > 19) {
            fail_missing(token, what + " (a whole number)");
        }
        return std::stoull(token.text);
    }

    double parse_number(const Token& token, const std::string& what)
    {
        if (token.kind == Token::Kind::word && !token.text.empty()) {
            const char* begin = token.text.c_str();
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(begin, &end);
            // strtod would also take "inf", "nan" and hexadecimal forms, which the character test
            // rules out. `end` must reach the end of the word, so "1.5x" is refused, and errno
            // catches values out of a double's range.
            if (*end == '\0' && errno == 0 && std::isfinite(value) &&
                token.text.find_first_not_of("0123456789+-.eE") == std::string::npos) {
                return value;
            }
        }
        fail_missing(token, what + " (a decimal number)");
    }

    Message parse_message(const Token& keyword)
    {
        Message message;
        message.line = keyword.line;
        const Token id = next();
        const std::uint64_t raw_id = parse_unsigned(id, "a frame identifier");
        // Checked before the cast, which would otherwise cut the number to its low 32 bits and
        // could make it match another message.
        if (raw_id > 0xFFFFFFFFu) {
            fail(id, "frame identifier " + id.text + " does not fit 32 bits");
        }
        message.frame_id = static_cast<std::uint32_t>(raw_id);
        message.name = expect_kind(Token::Kind::word, "a message name").text;
        expect_punct(":");
        const Token length = next();
        const std::uint64_t bytes = parse_unsigned(length, "the message length");
        if (bytes > 0xFFFFu) {
            fail(length, "message length " + length.text + " is not a byte count");
        }
        message.length = static_cast<unsigned>(bytes);
        // The sender may be left out. Without the line test the SG_ that opens the next line would
        // be taken for it.
        if (peek().kind == Token::Kind::word && peek().line == keyword.line) {
            message.sender = next().text;
        }
        return message;
    }

    Signal parse_signal(const Token& keyword)
    {
        Signal signal;
        signal.line = keyword.line;
        signal.name = expect_kind(Token::Kind::word, "a signal name").text;
        // A word between the name and the ':' can just be a multiplexer indicator;
        // parse_mux_indicator refuses anything else.
        if (peek().kind == Token::Kind::word) {
            const Token mux = next();
            parse_mux_indicator(mux, signal);
        }
        expect_punct(":");
        const Token start = next();
        // The clamp to 1048576 keeps the cast from wrapping: 4294967304 would become 8 and pass
        // for a real position. The clamped value lies beyond the 524280 bits of the longest
        // message length accepted above.
        signal.start_bit = static_cast<unsigned>(std::min<std::uint64_t>(parse_unsigned(start, "the start bit"), 1u << 20));
        expect_punct("|");
        const Token length = next();
        signal.length = static_cast<unsigned>(std::min<std::uint64_t>(parse_unsigned(length, "the signal length"), 1u << 20));
        expect_punct("@");
        const Token order = next();
        // The size test comes first, so both characters exist when they are looked at.
        if (order.kind != Token::Kind::word || order.text.size() != 2 || (order.text[0] != '0' && order.text[0] != '1') ||
            (order.text[1] != '+' && order.text[1] != '-')) {
            fail(order, "expected byte order and sign such as 1+ or 0-, found '" + order.text + "'");
        }
        signal.little_endian = order.text[0] == '1';
        signal.is_signed = order.text[1] == '-';
        expect_punct("(");
        const Token scale = next();
        signal.scale = parse_number(scale, "the scale");
        // The number is kept as written beside its double, which may not hold the decimals
        // exactly.
        signal.scale_text = scale.text;
        expect_punct(",");
        const Token offset = next();
        signal.offset = parse_number(offset, "the offset");
        signal.offset_text = offset.text;
        expect_punct(")");
        expect_punct("[");
        const Token minimum = next();
        const double physical_min = parse_number(minimum, "the minimum");
        signal.minimum_text = minimum.text;
        expect_punct("|");
        const Token maximum = next();
        const double physical_max = parse_number(maximum, "the maximum");
        signal.maximum_text = maximum.text;
        expect_punct("]");
        signal.unit = expect_kind(Token::Kind::string, "the unit string").text;
        // Receivers: node names separated by commas, on the signal's line.
        while (peek().kind != Token::Kind::end && peek().line == keyword.line &&
               (peek().kind == Token::Kind::word || (peek().kind == Token::Kind::punct && peek().text == ","))) {
            next();
        }
        // This must come before the division below. The scale's own token is passed so that the
        // error names its line.
        if (signal.scale == 0.0) {
            fail(scale, "signal '" + signal.name + "' has a scale of 0");
        }
        signal.physical_min = physical_min;
        signal.physical_max = physical_max;
        // Turns the physical bounds into raw ones. With scale 0.1, offset -40 and bounds -40 to
        // 215 the raw range is 0 to 2550. With scale -0.5, offset 0 and bounds 0 to 100 the
        // quotients are 0 and -200, and the swap below restores their order.
        signal.raw_min_quotient = (physical_min - signal.offset) / signal.scale;
        signal.raw_max_quotient = (physical_max - signal.offset) / signal.scale;
        if (signal.scale < 0.0) {
            // A negative factor turns the physical bounds round.
            std::swap(signal.raw_min_quotient, signal.raw_max_quotient);
        }
        // Both bounds round inward, so a raw value in the range stays within the written physical
        // bounds, apart from the tolerance of is_on_step.
        signal.raw_min = lowest_raw_within(signal.raw_min_quotient);
        signal.raw_max = highest_raw_within(signal.raw_max_quotient);
        return signal;
    }

    // A quotient within the rounding of the written decimals of a whole number is that number.
    static bool is_on_step(double quotient, double nearest)
    {
        // 0.3 / 0.1 gives 2.9999999999999996 in doubles; it counts as 3 here, where floor alone
        // would lose the topmost raw value. 2.5 is half a step off and is left to the rounding of
        // the callers.
        return std::fabs(quotient - nearest) <= 1e-4 + 1e-12 * std::fabs(quotient);
    }

    // The smallest and the largest whole raw value at or inside a raw bound, clamped to the 64-bit
    // integers (2^63 and beyond are exact doubles, every whole double below is an exact int64).
    static std::int64_t lowest_raw_within(double quotient)
    {
        // Both limits are tested before the cast, because converting a double outside the 64-bit
        // range is undefined. A quotient at or below -2^63 gives the lowest integer, one at or
        // above 2^63 the highest.
        if (!(quotient > -9.2233720368547758e18)) {
            return std::numeric_limits<std::int64_t>::min();
        }
        if (!(quotient < 9.2233720368547758e18)) {
            return std::numeric_limits<std::int64_t>::max();
        }
        const double nearest = std::nearbyint(quotient);
        // 2.4 becomes 3, the first whole value inside a lower bound, while 3.00000001 counts as 3
        // and is not pushed up to 4.
        return static_cast<std::int64_t>(is_on_step(quotient, nearest) ? nearest : std::ceil(quotient));
    }

    static std::int64_t highest_raw_within(double quotient)
    {
        if (!(quotient < 9.2233720368547758e18)) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (!(quotient > -9.2233720368547758e18)) {
            return std::numeric_limits<std::int64_t>::min();
        }
        const double nearest = std::nearbyint(quotient);
        // The mirror of the lower bound: 2.7 becomes 2, while 2.99999999 counts as 3.
        return static_cast<std::int64_t>(is_on_step(quotient, nearest) ? nearest : std::floor(quotient));
    }

    // The signal an SIG_VALTYPE_ or SG_MUL_VAL_ entry names; null for the pseudo-message of
    // independent signals, which generates nothing.
    Signal* signal_named(const Token& at, Database& database, std::uint64_t id, const std::string& name)
    {
        // Tested before the search, since the pseudo-message is not stored and its entries would
        // otherwise end in the error below.
        if (id == independent_signals_id) {
            return nullptr;
        }
        // The first message with the identifier decides. Unlike signal_in, a missing signal or
        // message is an error here. The pointer returned goes stale when the messages or that
        // message's signals grow, so callers use it at once.
        for (Message& message : database.messages) {
            if (message.frame_id != id) {
                continue;
            }
            for (Signal& signal : message.signals) {
                if (signal.name == name) {
                    return &signal;
                }
            }
            fail(at, "message '" + message.name + "' has no signal '" + name + "'");
        }
        fail(at, "no message has identifier " + std::to_string(id));
    }

    // SIG_VALTYPE_ <identifier> <signal> : <1 for float, 2 for double> ;
    void parse_value_type(const Token& keyword, Database& database)
    {
        const std::uint64_t id = parse_unsigned(next(), "a frame identifier");
        const Token name = expect_kind(Token::Kind::word, "a signal name");
        if (peek().kind == Token::Kind::punct && peek().text == ":") {
            next();
        }
        const Token type = next();
        if (type.kind != Token::Kind::word || (type.text != "0" && type.text != "1" && type.text != "2")) {
            fail_missing(type, "the value type (0 integer, 1 float, 2 double)");
        }
        // The whole statement is read before the signal is looked up, so a syntax error is
        // reported ahead of an unknown name.
        expect_punct(";");
        Signal* signal = signal_named(keyword, database, id, name.text);
        if (signal == nullptr) {
            return;
        }
        signal->value_type = type.text == "1" ? ValueType::float32 : type.text == "2" ? ValueType::float64 : ValueType::integer;
    }

    // SG_MUL_VAL_ <identifier> <signal> <multiplexer> <low>-<high>[, <low>-<high> ...] ;
    void parse_extended_multiplexing(const Token& keyword, Database& database)
    {
        const std::uint64_t id = parse_unsigned(next(), "a frame identifier");
        const Token name = expect_kind(Token::Kind::word, "a signal name");
        const Token multiplexer = expect_kind(Token::Kind::word, "the multiplexer's name");
        std::vector<MuxRange> ranges;
        while (true) {
            const Token range = next();
            // The range arrives as one word, because '-' does not split words. Without a dash both
            // halves stay empty and fail the digit test below, so "3" alone is refused while "3-3"
            // selects one value.
            const std::size_t dash = range.text.find('-');
            const std::string low = dash == std::string::npos ? "" : range.text.substr(0, dash);
            const std::string high = dash == std::string::npos ? "" : range.text.substr(dash + 1);
            const auto whole = [](const std::string& digits) {
                return !digits.empty() && digits.size() <= 19 && digits.find_first_not_of("0123456789") == std::string::npos;
            };
            if (range.kind != Token::Kind::word || !whole(low) || !whole(high)) {
                fail_missing(range, "a range of multiplexer values such as 3-5");
            }
            // Up to 19 digits pass the test above, so stoull cannot overflow. The order of the
            // bounds is checked right after, so no stored range is empty.
            ranges.push_back({std::stoull(low), std::stoull(high)});
            if (ranges.back().low > ranges.back().high) {
                fail(range, "multiplexer range " + range.text + " runs downward");
            }
            const Token separator = next();
            if (separator.kind == Token::Kind::punct && separator.text == ";") {
                break;
            }
            if (separator.kind != Token::Kind::punct || separator.text != ",") {
                fail_missing(separator, "',' or ';'");
            }
        }
        Signal* signal = signal_named(keyword, database, id, name.text);
        if (signal == nullptr) {
            return;
        }
        // The role comes from the signal's own SG_ line, so that line must stand before this
        // entry. A signal marked m<value>M counts as multiplexed too.
        if (signal->mux_role != MuxRole::multiplexed) {
            fail(keyword, "signal '" + signal->name + "' is not multiplexed (m<value>), yet SG_MUL_VAL_ names its multiplexer");
        }
        // The multiplexer is stored by name and not looked up here. A later entry for the same
        // signal replaces both the name and the ranges.
        signal->multiplexer_name = multiplexer.text;
        signal->mux_ranges = std::move(ranges);
    }

    void parse_mux_indicator(const Token& token, Signal& signal)
    {
        const std::string& text = token.text;
        if (text == "M") {
            signal.mux_role = MuxRole::multiplexer;
            return;
        }
        // "m3" gives value 3, and "m3M" gives value 3 with also_multiplexer set.
        if (text.size() >= 2 && text[0] == 'm') {
            std::string digits = text.substr(1);
            // m<value>M: selected by a value of one multiplexer and itself the multiplexer of others.
            const bool also_multiplexer = digits.size() >= 2 && digits.back() == 'M';
            if (also_multiplexer) {
                digits.pop_back();
            }
            // "mM" keeps its M among the digits, because a final M is cut off just when something
            // stands before it, and so it fails here. That way stoul gets at least one digit, and
            // nine digits fit a 32-bit unsigned.
            if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 9) {
                signal.mux_role = MuxRole::multiplexed;
                signal.mux_value = static_cast<unsigned>(std::stoul(digits));
                signal.also_multiplexer = also_multiplexer;
                return;
            }
        }
        fail(token, "expected ':' or a multiplexer indicator (M or m<value>) after signal '" + signal.name +
                        "', found '" + text + "'");
    }

    // The ';' that ends a statement; anything else before it is skipped as an unknown extension.
    void end_statement(const Token& keyword)
    {
        // A ';' that comes next is the ordinary case. Otherwise skip_statement reads on to it and
        // fails if another statement or the end of the file comes first.
        if (peek().kind == Token::Kind::punct && peek().text == ";") {
            next();
            return;
        }
        skip_statement(keyword);
    }

    Message* message_with_id(Database& database, std::uint64_t id)
    {
        // Null for an unknown identifier, which includes the pseudo-message of independent
        // signals. Callers then drop the entry quietly, where signal_named would throw.
        for (Message& message : database.messages) {
            if (message.frame_id == id) {
                return &message;
            }
        }
        return nullptr;
    }

    static Signal* signal_in(Message* message, const std::string& name)
    {
        // A null message is accepted, so the result of message_with_id can be passed straight in.
        if (message != nullptr) {
            for (Signal& signal : message->signals) {
                if (signal.name == name) {
                    return &signal;
                }
            }
        }
        return nullptr;
    }

    // A milliseconds count of an attribute: a whole number that fits, or else nothing.
    static bool milliseconds_of(const Token& token, unsigned& milliseconds)
    {
        // Nine digits fit a 32-bit unsigned. On false `milliseconds` is untouched, and since
        // callers pass the lookahead, a value such as 100.5 is still unread and end_statement
        // skips it.
        if (token.kind != Token::Kind::word || token.text.empty() || token.text.size() > 9 ||
            token.text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        milliseconds = static_cast<unsigned>(std::stoul(token.text));
        return true;
    }

    // CM_ BO_ <identifier> "text" ; and CM_ SG_ <identifier> <signal> "text" ; the comments of the
    // database, of nodes and of environment variables carry nothing the generated code shows.
    void parse_comment(const Token& keyword, Database& database)
    {
        if (peek().kind == Token::Kind::word && (peek().text == "BO_" || peek().text == "SG_")) {
            const bool of_signal = next().text == "SG_";
            const std::uint64_t id = parse_unsigned(next(), "a frame identifier");
            const std::string signal_name = of_signal ? expect_kind(Token::Kind::word, "a signal name").text : "";
            const std::string text = expect_kind(Token::Kind::string, "the comment string").text;
            Message* message = message_with_id(database, id);
            // For a message's comment signal_name is empty and the lookup result is ignored
            // through of_signal. A comment whose target is not found is read and dropped.
            if (Signal* signal = signal_in(message, signal_name); of_signal && signal != nullptr) {
                signal->comment = text;
            } else if (!of_signal && message != nullptr) {
                message->comment = text;
            }
        }
        end_statement(keyword);
    }

    // VAL_ <identifier> <signal> <raw> "name" ... ; value names of environment variables (VAL_
    // <name> ...) and of signals the file does not have are skipped.
    void parse_value_names(const Token& keyword, Database& database)
    {
        Signal* signal = nullptr;
        // A word of digits is the identifier of a message; any other word names an environment
        // variable and leaves `signal` null, so the rest is skipped.
        if (peek().kind == Token::Kind::word && peek().text.find_first_not_of("0123456789") == std::string::npos) {
            const std::uint64_t id = parse_unsigned(next(), "a frame identifier");
            const Token name = expect_kind(Token::Kind::word, "a signal name");
            signal = signal_in(message_with_id(database, id), name.text);
        }
        std::vector<std::pair<std::int64_t, std::string>> names;
        // Without a signal the loop does not run and end_statement skips the pairs. The keyword
        // test stops the loop at a statement that follows a missing ';', so that end_statement can
        // report it.
        while (signal != nullptr && peek().kind == Token::Kind::word &&
               !(starts_line() && statement_keywords.count(peek().text) != 0)) {
            const Token raw = next();
            const Token name = expect_kind(Token::Kind::string, "the name of value " + raw.text);
            // A value that is no whole number names no raw value; it is left out.
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(raw.text.c_str(), &end, 10);
            // "-1" is kept, while "3.0" and "0x10" stop strtoll early and are left out. errno must
            // be cleared beforehand, as strtoll sets it on overflow but does not reset it.
            if (*end == '\0' && errno == 0 && !raw.text.empty()) {
                names.emplace_back(value, name.text);
            }
        }
        if (signal != nullptr) {
            // The list is replaced as a whole, so a second VAL_ for the same signal discards the
            // first one's names.
            signal->value_names = std::move(names);
        }
        end_statement(keyword);
    }

    // BA_DEF_DEF_ "GenMsgCycleTime" <milliseconds> ; gives every message without its own a cycle time.
    void parse_attribute_default(const Token& keyword)
    {
        if (peek().kind == Token::Kind::string && peek().text == "GenMsgCycleTime") {
            next();
            unsigned milliseconds = 0;
            // The value is tested while still in the lookahead and consumed when it fits; anything
            // else is left for end_statement. If the default is given twice, the later one holds.
            if (milliseconds_of(peek(), milliseconds)) {
                next();
                default_cycle_time_ms_ = milliseconds;
            }
        }
        end_statement(keyword);
    }

    void parse_attribute(Database& database)
    {
        const Token first = next();
        // Both parts are needed: a DBName whose value is not a string falls through to
        // skip_statement and leaves the name to the file's stem.
        if (first.kind == Token::Kind::string && first.text == "DBName" && peek().kind == Token::Kind::string) {
            const Token name = next();
            database.name = name.text;
            database.name_line = name.line;
            expect_punct(";");
            return;
        }
        // BA_ "GenMsgCycleTime" BO_ <identifier> <milliseconds> ;
        if (first.kind == Token::Kind::string && first.text == "GenMsgCycleTime" && peek().kind == Token::Kind::word &&
            peek().text == "BO_") {
            next();
            const std::uint64_t id = parse_unsigned(next(), "a frame identifier");
            unsigned milliseconds = 0;
            if (milliseconds_of(peek(), milliseconds)) {
                next();
                // The lookup happens at once, so the message must stand before its attribute; for
                // an unknown identifier the value is read and dropped.
                if (Message* message = message_with_id(database, id); message != nullptr) {
                    message->cycle_time_ms = milliseconds;
                    // Keeps parse from putting the default over this value at the end.
                    message->has_cycle_time = true;
                }
            }
            end_statement(first);
            return;
        }
        // The ';' is already consumed as `first`; going on to skip_statement would eat the next
        // statement in search of another one.
        if (first.kind == Token::Kind::punct && first.text == ";") {
            return;
        }
        skip_statement(first);
    }

    std::string path_;
    Lexer lexer_;
    Token lookahead_;
    Token last_;         // the token consumed last
    Token before_last_;  // and the one before it
    int consumed_ = 0;   // how many of those two exist (0 to 2)
    // 0 remains when the file declares no usable default, and messages without a cycle time of
    // their own then get 0.
    unsigned default_cycle_time_ms_ = 0;
};

}  // namespace

// The parser and its references into `text` and `path` last for this one expression, and the
// returned database does not depend on them.
Database parse_dbc(const std::string& text, const std::string& path)
{
    return Parser(text, path).parse();
}

Database load_database(const std::string& path, const std::map<std::string, std::string>& renames,
                       const std::string& name)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error(path + ": error: cannot open the database file: " + std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    std::size_t count = 0;
    errno = 0;
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart after the loop. errno is cleared beforehand so that an older value is not taken for
    // the cause.
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    // A directory opens like a file on Linux and fails only on reading, as does a failing disk.
    const int read_error = std::ferror(file) == 0 ? 0 : errno != 0 ? errno : EIO;
    // The file is closed before any throw below, and after errno was saved, since fclose may
    // change it.
    std::fclose(file);
    if (read_error != 0) {
        throw std::runtime_error(path + ": error: cannot read the database file: " + std::strerror(read_error));
    }
    Database database = parse_dbc(text, path);
    // A name given by the caller wins over both DBName and the file's stem.
    if (!name.empty()) {
        database.name = name;
    }
    try {
        // Rename errors carry no path, so it is added here. A DatabaseError from parse_dbc already
        // has path and line and passes through as it is.
        apply_renames(database, renames);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(path + ": error: " + error.what());
    }
    // Validation comes last so that it sees the final names, after the override and the renames.
    validate(database);
    return database;
}

}  // namespace codegen
