// The descriptions table: units, comments, value names and cycle times beside the reflection table.
#include "code_writer.hpp"
#include "emitters.hpp"
#include "naming.hpp"

namespace codegen {

// Emits only an extern declaration, so the rows live in the one source that
// emit_descriptions_source writes. The element count is part of the array's type and has to agree
// with that definition; both take it from database.messages.size().
GeneratedFile emit_descriptions_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("NAMESPACE", names.reflection_namespace());
    out.set("TABLE", names.descriptions_table());
    out.set("COUNT", std::to_string(database.messages.size()));
    out.append_verbatim(banner(database,
                               "Units, comments, value names and cycle times of the " + database.name +
                                   " bus database, row for row beside its reflection table.",
                               false));
    out += R"(
#pragma once

#include <array>

#include "descriptions.hpp"

namespace canlib::{{NAMESPACE}} {

extern const std::array<MessageDescription, {{COUNT}}> {{TABLE}};

}  // namespace canlib::{{NAMESPACE}}
)";
    return {"reflection/" + names.descriptions_header(), out.text()};
}

GeneratedFile emit_descriptions_source(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("NAMESPACE", names.reflection_namespace());
    out.set("TABLE", names.descriptions_table());
    out.set("COUNT", std::to_string(database.messages.size()));
    // The generated source needs its header for linkage too: a const array at namespace scope is
    // internal to its source unless an earlier declaration, here the header's, makes it extern.
    out.set("HEADER", names.descriptions_header());
    out.append_verbatim(banner(database, "Descriptions of the " + database.name + " bus database.", false));
    out += R"(
#include "{{HEADER}}"

namespace canlib::{{NAMESPACE}} {

namespace {
)";
    // Every signal's value names in one array and every signal's row in another, in catalogue
    // order; the rows point into them.
    std::vector<std::vector<std::string>> value_rows;
    std::vector<std::vector<std::string>> signal_rows;
    std::vector<std::vector<std::string>> message_rows;
    // Running offsets into the two flat arrays, advanced only after a row has used them. If the
    // first signal has 3 value names, the second none and the third 2, their rows read
    // "value_names + 0, 3", "nullptr, 0" and "value_names + 3, 2".
    std::size_t values_before = 0;
    std::size_t signals_before = 0;
    for (const Message& message : database.messages) {
        for (const Signal& signal : message.signals) {
            for (const auto& value : signal.value_names) {
                value_rows.push_back({"{" + std::to_string(value.first) + ",", c_string_literal(value.second) + "},"});
            }
            const std::string values = signal.value_names.empty()
                                           ? "nullptr, 0"
                                           : "value_names + " + std::to_string(values_before) + ", " +
                                                 std::to_string(signal.value_names.size());
            // The // cell has to stay last, as it comments out whatever follows it on the row.
            signal_rows.push_back({"{" + c_string_literal(signal.unit) + ",", c_string_literal(signal.comment) + ",",
                                   values + "},", "// " + message.name + "." + signal.name});
            values_before += signal.value_names.size();
        }
        const std::string signals = message.signals.empty() ? "nullptr, 0"
                                                            : "signal_descriptions + " + std::to_string(signals_before) +
                                                                  ", " + std::to_string(message.signals.size());
        // Pushed for every message, even one without signals, so the row count equals COUNT and
        // row i describes database.messages[i].
        message_rows.push_back({"{" + c_string_literal(message.comment) + ",", std::to_string(message.cycle_time_ms) + ",",
                                signals + "},", "// " + message.name});
        signals_before += message.signals.size();
    }
    // C++ has no arrays of zero elements, so an empty one is left out altogether. Nothing then
    // refers to it, because each row without entries says "nullptr, 0" instead of naming the
    // array.
    if (!value_rows.empty()) {
        out += "";
        out += "const ValueName value_names[] = {";
        out.indent();
        out.rows(value_rows);
        out.outdent();
        out += "};";
    }
    if (!signal_rows.empty()) {
        out += "";
        out += "// unit, comment, value names";
        out += "const SignalDescription signal_descriptions[] = {";
        out.indent();
        out.rows(signal_rows);
        out.outdent();
        out += "};";
    }
    // The double brace ending this text is C++, not a placeholder: the outer one opens the
    // std::array, the inner one the array inside it. The }} after the rows closes both.
    out += R"(
}  // namespace

// comment, cycle time in milliseconds, signals
const std::array<MessageDescription, {{COUNT}}> {{TABLE}} = {{
)";
    out.indent();
    out.rows(message_rows);
    out.outdent();
    out += R"(}};

}  // namespace canlib::{{NAMESPACE}}
)";
    return {"reflection/" + names.descriptions_source(), out.text()};
}

}  // namespace codegen
