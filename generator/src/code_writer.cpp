// Filling of output templates, aligned columns, and the line-wise writer the emitters use.
#include "code_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace codegen {

namespace {

// Lower-case letters are left out, so text such as {{name}} is no placeholder and passes through
// unchanged.
bool is_key_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the key of a placeholder that starts at `at`, or 0 when none starts there.
std::size_t key_length_at(std::string_view text, std::size_t at)
{
    // compare cuts the range at the end of the text, so a single '{' at the very end just fails to
    // match. `at` must not lie beyond the text, or compare throws.
    if (text.compare(at, 2, "{{") != 0) {
        return 0;
    }
    std::size_t end = at + 2;
    while (end < text.size() && is_key_character(text[end])) {
        ++end;
    }
    // An empty key ({{}}) and a key not followed at once by "}}" both count as plain text. For
    // "{{A}}" at 0, `end` stops at 3 and the key length is 1.
    if (end == at + 2 || text.compare(end, 2, "}}") != 0) {
        return 0;
    }
    return end - (at + 2);
}

// A raw string literal that opens with a line break starts on the line after its quote.
std::string_view without_leading_break(std::string_view text)
{
    if (!text.empty() && text.front() == '\n') {
        text.remove_prefix(1);
    }
    return text;
}

// The lines of `text`, without their line breaks; a last line without a break counts.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // "a\n" gives one line, since `start` then equals the size, and an empty text gives none. The
    // views point into `text`, which must outlive them.
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string fill(std::string_view text, const TemplateValues& values)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t key_length = key_length_at(text, i);
        if (key_length == 0) {
            // Advancing by one character lets a placeholder follow a stray brace: "{{{A}}" with A
            // set to x gives "{x".
            result += text[i++];
            continue;
        }
        const std::string_view key = text.substr(i + 2, key_length);
        const auto value = values.find(key);
        if (value == values.end()) {
            throw std::logic_error("template placeholder {{" + std::string(key) + "}} has no value");
        }
        // The value is not scanned again, so braces inside it stay as they are.
        result += value->second;
        i += key_length + 4;
    }
    return result;
}

std::string aligned_columns(const std::vector<std::vector<std::string>>& rows,
                            const std::vector<std::size_t>& right_aligned)
{
    std::vector<std::size_t> widths;
    for (const std::vector<std::string>& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string text;
    for (const std::vector<std::string>& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            const std::string padding(widths[column] - row[column].size(), ' ');
            // Left-aligned padding is dropped at the line's end, but right-aligned padding stands
            // before the cell and is kept. Rows {a, 10} and {bbb, 5} with column 1 right-aligned
            // give "a   10" and "bbb  5".
            const bool last = column + 1 == row.size();
            if (std::find(right_aligned.begin(), right_aligned.end(), column) != right_aligned.end()) {
                text += padding + row[column];
            } else {
                text += row[column] + (last ? "" : padding);
            }
            text += last ? "\n" : " ";
        }
    }
    return text;
}

CodeWriter& CodeWriter::operator+=(std::string_view text)
{
    // Filling comes before the split into lines, so each line of a value that spans several gets
    // the indentation too. An empty template yields one empty line.
    std::string filled = fill(without_leading_break(text), values_);
    if (filled.empty() || filled.back() != '\n') {
        filled += '\n';
    }
    append_indented(filled);
    return *this;
}

CodeWriter& CodeWriter::rows(const std::vector<std::vector<std::string>>& rows,
                             const std::vector<std::size_t>& right_aligned)
{
    append_indented(aligned_columns(rows, right_aligned));
    return *this;
}

CodeWriter& CodeWriter::define(std::string_view text)
{
    const std::string filled = fill(without_leading_break(text), values_);
    const std::vector<std::string_view> lines = lines_of(filled);
    std::size_t width = 0;
    for (const std::string_view line : lines) {
        width = std::max(width, line.size());
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text_ += lines[i];
        if (i + 1 < lines.size()) {
            // With lines of 10 and 4 characters the backslashes follow 1 and 7 blanks, both in the
            // same column.
            text_ += std::string(width - lines[i].size() + 1, ' ') + "\\";
        }
        text_ += '\n';
    }
    return *this;
}

void CodeWriter::append_indented(const std::string& lines)
{
    const std::string indentation(4 * std::size_t{level_}, ' ');
    for (const std::string_view line : lines_of(lines)) {
        if (!line.empty()) {
            text_ += indentation;
        }
        text_ += line;
        text_ += '\n';
    }
}

}  // namespace codegen
