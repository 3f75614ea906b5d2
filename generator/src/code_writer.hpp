// A small writer of generated code: templates of output text with named placeholders ({{NAME}})
// filled from values set beforehand, so that each emitter shows the constructs it emits as text.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace codegen {

using TemplateValues = std::map<std::string, std::string, std::less<>>;

// `text` with every placeholder replaced by its value. A placeholder is "{{", a key of capitals,
// digits and '_', and "}}"; other braces are text ("= {{" stays as it is). Throws std::logic_error
// for a placeholder without a value: a fault of the generator, never of the database.
std::string fill(std::string_view text, const TemplateValues& values);

// Rows of cells as lines of text with every column as wide as its widest cell, cells separated by
// one blank, no blanks at the ends of lines. Rows may have fewer cells than others. The columns
// listed in `right_aligned` (numbers) are padded on the left.
std::string aligned_columns(const std::vector<std::vector<std::string>>& rows,
                            const std::vector<std::size_t>& right_aligned = {});

class CodeWriter {
public:
    // The value of {{key}} in every template from now on.
    void set(const std::string& key, std::string value) { values_[key] = std::move(value); }

    // The template filled with the values set so far.
    std::string filled(std::string_view text) const { return fill(text, values_); }

    // Appends the filled template as whole lines: a line break is added unless it ends with one,
    // and a line break at its very start is dropped, so that a raw string literal may begin on
    // the line after its opening quote. Each line but an empty one gets the current indentation.
    CodeWriter& operator+=(std::string_view text);

    // Appends rows of cells in aligned columns (see aligned_columns), indented like lines.
    CodeWriter& rows(const std::vector<std::vector<std::string>>& rows,
                     const std::vector<std::size_t>& right_aligned = {});

    // Appends the filled template as a preprocessor definition over several lines, at the left
    // margin: each line but the last ends with a backslash, all backslashes in one column.
    CodeWriter& define(std::string_view text);

    // Appends text as it is: no placeholders, no indentation, no added line break.
    void append_verbatim(std::string_view text) { text_ += text; }

    void indent() { ++level_; }
    void outdent()
    {
        if (level_ > 0) {
            --level_;
        }
    }

    const std::string& text() const { return text_; }

private:
    void append_indented(const std::string& lines);

    TemplateValues values_;
    std::string text_;
    unsigned level_ = 0;
};

}  // namespace codegen
