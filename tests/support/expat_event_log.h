// An event-log file as a conforming XML parser (expat) reads it: the judge of
// what tagging and export write. Shared by the tests and the event_log fuzz
// target; the library itself never links expat.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// A field as the library copies it: its name and the text of its first child
// as TinyXML takes it (a text or CDATA section; white-space-only text is no
// child), with runs of white space made one space and the ends trimmed, as
// TinyXML reads text. Empty when the first child is not text.
using ExpatField = std::pair<std::string, std::string>;
using ExpatEvent = std::vector<ExpatField>;

struct ExpatBatch {
    std::vector<ExpatEvent> events;  // its Event children, in order
    bool has_children = false;       // any child at all, as TinyXML counts them
};

struct ExpatEventLog {
    bool well_formed = false;
    std::string error;                     // expat's message and line when not well-formed
    bool bad_character_reference = false;  // the error: a reference to no character of XML
    bool has_declaration = false;
    std::string declared_encoding;  // as written in the declaration
    bool has_doctype = false;
    size_t depth = 0;  // of the deepest element, 1 for the root alone
    std::string root;  // the root element's name
    std::vector<std::pair<std::string, std::string>> root_attributes;
    std::vector<ExpatEvent> untagged;  // Event children of the root
    std::vector<ExpatBatch> batches;   // Old children of the root
    // Comments ("!text") and processing instructions ("?target data") outside
    // the events, in document order: tagging keeps them.
    std::vector<std::string> others;
};

// All strings in UTF-8, as expat hands them over.
ExpatEventLog read_with_expat(const std::string& bytes);

// One line per event, for messages: "Event[name="text",...]".
std::string describe(const std::vector<ExpatEvent>& events);

}  // namespace qvtest
