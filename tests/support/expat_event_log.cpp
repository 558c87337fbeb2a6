/*
 * Turns expat's callbacks into an ExpatEventLog. read_with_expat() registers handlers that pass
 * each callback to one Reader, which keeps the stack of open elements and from its depth decides
 * whether a node is a batch, an event, a field or something outside them. Character data is
 * gathered in text and handled at the next markup, so the other handlers flush it before they act.
 * describe() prints the events for messages.
 */
#include "support/expat_event_log.h"

#include <expat.h>

#include <cstring>

namespace qvtest {
namespace {

// strchr also finds the terminating null of its list, so a null character has to be ruled out
// separately.
bool is_space(char c) { return std::strchr(" \t\n\r\v\f", c) != nullptr && c != '\0'; }

bool is_blank(const std::string& text) {
    for (char c : text)
        if (!is_space(c)) return false;
    return true;
}

std::string condensed(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (is_space(c)) {
            space = true;
            continue;
        }
        // A run of white space is written only once a further character follows it, which drops it
        // at both ends: "  a \n b " becomes "a b".
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

struct Reader {
    ExpatEventLog log;
    std::vector<std::string> open;  // names of the open elements, root first
    // Where the event and field being read stand: depth is open.size() once
    // they are open; 0 when none is.
    size_t event_depth = 0;
    // Points into a vector of log. It stays valid because no event or batch is added while an
    // event is open; end() clears it before the next one.
    ExpatEvent* event = nullptr;
    size_t field_depth = 0;
    bool field_decided = false;
    std::string text;  // character data since the last markup
    bool in_cdata = false;

    bool in_batch_directly() const {
        return log.root == "EventLog" && open.size() == 2 && open[1] == "Old" && !log.batches.empty();
    }

    // A node that TinyXML would make a child of the innermost open element:
    // text (or CDATA) with its content, or any other node.
    void child(bool is_text, const std::string& content) {
        // Only the first child decides a field's value: <Name>abc<b/>def</Name> gives "abc", while
        // <Name><b/>abc</Name> stays empty.
        if (field_depth != 0 && open.size() == field_depth && !field_decided) {
            field_decided = true;
            if (is_text) event->back().second = condensed(content);
        }
        if (in_batch_directly()) log.batches.back().has_children = true;
    }

    void flush_text() {
        // White space between elements is no child, so a batch holding nothing but line breaks
        // stays without children.
        if (!text.empty() && !is_blank(text)) child(true, text);
        text.clear();
    }

    void start(const char* name, const char** attributes) {
        flush_text();
        // Reported before the name is pushed, while the innermost open element is still the parent
        // of the new one.
        child(false, std::string());
        const size_t depth = open.size();  // of the new element, 0 for the root
        open.emplace_back(name);
        if (open.size() > log.depth) log.depth = open.size();
        if (depth == 0) {
            log.root = name;
            for (const char** a = attributes; a[0] != nullptr; a += 2) log.root_attributes.emplace_back(a[0], a[1]);
            return;
        }
        if (log.root != "EventLog") return;
        // Event elements count only directly under the root or under an Old child of it. Inside an
        // open event, an element named Event or Old is an ordinary field.
        if (event == nullptr) {
            if (depth == 1 && open[1] == "Event") {
                log.untagged.emplace_back();
                event = &log.untagged.back();
            } else if (depth == 1 && open[1] == "Old") {
                log.batches.emplace_back();
            } else if (depth == 2 && open[1] == "Old" && open[2] == "Event") {
                log.batches.back().events.emplace_back();
                event = &log.batches.back().events.back();
            }
            if (event != nullptr) event_depth = open.size();
        } else if (open.size() == event_depth + 1) {
            event->emplace_back(name, std::string());
            field_depth = open.size();
            field_decided = false;
        }
    }

    void end() {
        flush_text();
        // Both depths are compared before the pop, while open still includes the closing element.
        // In EventLog/Old/Event/Name the event stands at 3 and the field at 4; closing Name clears
        // only the field. The value 0 matches nothing, as at least the root is open here.
        if (open.size() == field_depth) field_depth = 0;
        if (open.size() == event_depth) {
            event = nullptr;
            event_depth = 0;
        }
        open.pop_back();
    }

    void other(const std::string& what) {
        flush_text();
        child(false, std::string());
        if (event == nullptr) log.others.push_back(what);
    }
};

Reader& reader(void* data) { return *static_cast<Reader*>(data); }

}  // namespace

ExpatEventLog read_with_expat(const std::string& bytes) {
    Reader r;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        r.log.error = "expat: no parser";
        return r.log;
    }
    XML_SetUserData(parser, &r);
    XML_SetXmlDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char* encoding, int) {
        reader(data).log.has_declaration = true;
        if (encoding != nullptr) reader(data).log.declared_encoding = encoding;
    });
    XML_SetStartDoctypeDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        reader(data).log.has_doctype = true;
    });
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) { reader(data).start(name, attributes); },
        [](void* data, const XML_Char*) { reader(data).end(); });
    // expat may deliver one stretch of text in several pieces, so they are appended and judged
    // together later.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int length) {
        reader(data).text.append(s, static_cast<size_t>(length));
    });
    XML_SetCommentHandler(parser,
                          [](void* data, const XML_Char* comment) { reader(data).other(std::string("!") + comment); });
    XML_SetProcessingInstructionHandler(parser, [](void* data, const XML_Char* target, const XML_Char* content) {
        reader(data).other(std::string("?") + target + " " + content);
    });
    XML_SetCdataSectionHandler(
        parser,
        [](void* data) {
            Reader& self = reader(data);
            self.flush_text();
            self.in_cdata = true;
        },
        [](void* data) {
            Reader& self = reader(data);
            self.in_cdata = false;
            self.child(true, self.text);  // a CDATA section is a child even when blank
            self.text.clear();
        });
    // The final 1 says that this is the whole document, so an element left open at the end is an
    // error.
    const bool parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    if (parsed) {
        r.log.well_formed = true;
    } else {
        // After an error the log still holds what was read up to that point; callers must look at
        // well_formed before they use the events.
        r.log.bad_character_reference = XML_GetErrorCode(parser) == XML_ERROR_BAD_CHAR_REF;
        r.log.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return r.log;
}

std::string describe(const std::vector<ExpatEvent>& events) {
    std::string out;
    for (const ExpatEvent& event : events) {
        out += "Event[";
        for (size_t i = 0; i < event.size(); ++i)
            out += (i ? "," : "") + event[i].first + "=\"" + event[i].second + "\"";
        out += "]\n";
    }
    return out;
}

}  // namespace qvtest
