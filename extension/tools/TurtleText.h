// Pieces of Turtle text shared by the bundles' build-time generators: prefixes, literals,
// numbers that read back exactly, IRIs and file writing.
#pragma once

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace wendlethorn::extension::turtle {

// Supplies the building blocks from which a generator puts together a Turtle document: a fixed
// block of prefixes, helpers that turn a string, a float or an IRI into a Turtle token, and a
// function that writes the finished text to disk. The helpers share no state and can be called in
// any order, but the prefix block has to stand ahead of any text that uses one of its short names.
// It ends in an empty line, so statements can be appended directly.
inline constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle string literal with its quotes.
inline std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // A backslash, a quote or a line break would end or break a short quoted literal, so these
        // leave as two characters: a"b becomes "a\"b". UTF-8 bytes pass through the default case
        // unchanged.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// A float as the shortest Turtle number that reads back to the same float.
inline std::string number(float value) {
    char buffer[64];
    // Without a precision, to_chars picks the shortest digits that read back to the same float and
    // ignores the locale, so the decimal sign is a point.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // A bare 440 would be read as an integer in Turtle, so it becomes 440.0; 0.5 and 1e+20 already
    // count as non-integers and stay as they are.
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

inline std::string iri(std::string_view text) {
    return "<" + std::string(text) + ">";
}

inline bool writeFile(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps the line ends as given on each platform, and an existing file is replaced.
    // If the file can't be opened, the write does nothing and the result is false.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

} // namespace wendlethorn::extension::turtle
