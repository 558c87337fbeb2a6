/*
 * Judges a tagging or an export by reading the source and the written file with read_with_expat()
 * and comparing the two logs. Each judge first settles sources that are not well-formed, then
 * result 0, where nothing may have been written, then result 1, where the output must hold the
 * expected batches. The checks run from general to particular and the first mismatch is returned
 * as a message, so later ones rely on what earlier ones have established.
 */
#include "support/event_log_judge.h"

#include <vector>

#include "support/expat_event_log.h"

namespace qvtest {
namespace {

// TinyXML's own limit (patches/tinyxml/002): deeper documents are not read.
constexpr size_t kTinyXmlDepth = 64;

// A source that the library may refuse to read although expat reads it.
bool may_be_refused(const ExpatEventLog& log) { return log.has_doctype || log.depth > kTinyXmlDepth; }

// A character that XML 1.0 does not hold: a C0 control other than tab, line
// feed and carriage return anywhere, or a reference that expat names as one.
bool holds_character_not_in_xml(const std::string& bytes, const ExpatEventLog& log) {
    if (log.bad_character_reference) return true;
    // unsigned char matters here: with a signed char, the bytes of a UTF-8 sequence from 0x80 up
    // would be negative and count as controls.
    for (unsigned char c : bytes)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

std::string differ(const char* what, const std::vector<ExpatEvent>& expected, const std::vector<ExpatEvent>& got) {
    return std::string(what) + ": expected\n" + describe(expected) + "got\n" + describe(got);
}

}  // namespace

std::string judge_tagging(const std::string& before, int result, const std::string& after) {
    const ExpatEventLog in = read_with_expat(before);
    if (!in.well_formed) {
        // Other malformed sources pass whatever the result was; only a forbidden character demands
        // result 0 and an untouched file.
        if (holds_character_not_in_xml(before, in) && (result != 0 || after != before))
            return "a document holding a character that XML does not hold was not refused";
        return {};
    }
    if (in.has_doctype && result != 0) return "a document with a document type was read";
    if (result == 0) {
        if (after != before) return "result 0, but the file changed";
        if (!may_be_refused(in)) return "result 0 for a well-formed event log";
        return {};
    }
    if (result != 1) return "result " + std::to_string(result);
    const bool is_log = in.root == "EventLog";
    const bool has_untagged = !in.untagged.empty();
    // The newest batch is the last Old element. Any child makes it full, even a comment, so this
    // can be true while its list of events is empty.
    const bool newest_full = !in.batches.empty() && in.batches.back().has_children;
    // Result 1 with an unchanged file is right only when there was nothing to tag: another root,
    // or no untagged event and a newest batch that is absent or empty.
    if (after == before) {
        if (is_log && (has_untagged || newest_full)) return "the file was not tagged";
        return {};
    }
    if (!is_log) return "a file without an EventLog root was rewritten";
    const ExpatEventLog out = read_with_expat(after);
    if (!out.well_formed) return "the tagged file is not well-formed: " + out.error;
    if (out.has_declaration != in.has_declaration || out.declared_encoding != in.declared_encoding)
        return "the tagged file declares \"" + out.declared_encoding + "\", the source \"" + in.declared_encoding +
               "\"";
    if (out.root != "EventLog") return "the tagged file's root is " + out.root;
    if (!out.untagged.empty()) return differ("untagged events left", {}, out.untagged);
    std::vector<ExpatBatch> expected = in.batches;
    // Tagging moves the untagged events into a new last batch. Batches A and B with untagged
    // events c and d must become A, B, {c, d}; with nothing untagged the added batch must hold no
    // event. The false is not compared, only the events are.
    expected.push_back(ExpatBatch{in.untagged, false});
    if (out.batches.size() != expected.size())
        return "the tagged file holds " + std::to_string(out.batches.size()) + " batches, not " +
               std::to_string(expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        if (out.batches[i].events != expected[i].events)
            return differ(("batch " + std::to_string(i + 1)).c_str(), expected[i].events, out.batches[i].events);
    // Compared in document order, so a comment that moved past another one is reported as well.
    if (out.others != in.others) return "comments or processing instructions outside the events changed";
    return {};
}

std::string judge_export(const std::string& source, int result, const std::string* exported) {
    const ExpatEventLog in = read_with_expat(source);
    if (!in.well_formed) {
        if (holds_character_not_in_xml(source, in) && (result != 0 || exported != nullptr))
            return "a document holding a character that XML does not hold was exported";
        return {};
    }
    // Only an EventLog root counts here, because the export needs a newest batch with at least one
    // child.
    const bool newest_full = in.root == "EventLog" && !in.batches.empty() && in.batches.back().has_children;
    if (result == 0) {
        if (exported != nullptr) return "result 0, but a file was written";
        // Result 0 remains acceptable for a source with a document type or one nested too deeply,
        // even with a full newest batch.
        if (newest_full && !may_be_refused(in)) return "result 0 for a well-formed event log with a newest batch";
        return {};
    }
    if (result != 1 || exported == nullptr) return "result " + std::to_string(result) + " without a file";
    if (in.has_doctype) return "a document with a document type was exported";
    if (!newest_full) return "exported without a newest batch";
    const ExpatEventLog out = read_with_expat(*exported);
    if (!out.well_formed) return "the export is not well-formed: " + out.error;
    if (!out.has_declaration || out.declared_encoding != "utf-8") return "the export does not declare \"utf-8\"";
    // The whole attribute list is compared, so an additional attribute on the root fails like a
    // wrong Count.
    if (out.root != "EventLog" || out.root_attributes != decltype(out.root_attributes){{"Count", "10"}})
        return "the export's root is not EventLog with Count=\"10\"";
    if (!out.untagged.empty() || out.batches.size() != 1) return "the export does not hold one batch only";
    // Compared with the source's last batch only; its older batches and untagged events must not
    // show up in the export.
    if (out.batches[0].events != in.batches.back().events)
        return differ("the exported batch", in.batches.back().events, out.batches[0].events);
    return {};
}

}  // namespace qvtest
