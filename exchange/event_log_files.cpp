// The event-log files: tagging the untagged events into a new batch, and
// exporting the newest batch into "/tmp/Agentevent.log".
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/atomic_rewrite.h"
#include "platform/export_guard.h"
#include "platform/utf8.h"
#include "platform/vexocom.h"
#include "platform/xml_file.h"
#include "qvagent.h"
#include "tinyxml.h"

namespace {

const char kExportPath[] = "/tmp/Agentevent.log";

// A ring slot holds a few hours of events, tens of kilobytes; anything beyond
// this is not an event log and is refused before it is read into memory.
constexpr long long kMaxEventLogBytes = 4 * 1024 * 1024;

// Held from before the load until after the save, released on every path.
class EventLogLock {
public:
    EventLogLock() : handle_(VexoCom_SemInit(QV_SEM_EVENTLOG_KEY)) { VexoCom_SemDown(handle_); }
    ~EventLogLock() { VexoCom_SemUp(handle_); }
    EventLogLock(const EventLogLock&) = delete;
    EventLogLock& operator=(const EventLogLock&) = delete;

private:
    int handle_;
};

// How the text of a loaded document is copied into the export, which is
// declared UTF-8.
enum class Conversion {
    none,            // read as UTF-8: copied byte for byte
    latin1_to_utf8,  // ISO-8859-1: every byte is the character of that number
    ascii_only,      // another encoding: its table is not known here
};

// How TinyXML read the document: UTF-8 without a declaration or when it
// names none or UTF-8 (TinyXML's prefix match), a byte order mark or not.
Conversion conversion_of(const TiXmlDocument& doc) {
    const TiXmlDeclaration* declaration = doc.FirstChild()->ToDeclaration();
    const char* name = declaration != nullptr ? declaration->Encoding() : "";
    if (name[0] == '\0' || strncasecmp(name, "UTF-8", 5) == 0 || strncasecmp(name, "UTF8", 4) == 0)
        return Conversion::none;
    if (strcasecmp(name, "ISO-8859-1") == 0 || strcasecmp(name, "ISO_8859-1") == 0 ||
        strcasecmp(name, "ISO8859-1") == 0 || strcasecmp(name, "latin1") == 0)
        return Conversion::latin1_to_utf8;
    return Conversion::ascii_only;
}

// A regular file of reasonable size that TinyXML parses, without a document
// type: one may declare entities, which TinyXML does not expand, so its
// events would read otherwise once written back (the platform writes none).
// A document read as UTF-8 must be UTF-8 throughout: TinyXML takes a damaged
// sequence as it stands, and it would go on into the tagged file and into the
// export, which declares UTF-8 (the parser refuses the characters that XML
// does not hold, raw or by reference: patches/tinyxml).
bool load_event_log(TiXmlDocument& doc, const char* path, Conversion* conversion = nullptr) {
    std::string bytes;
    if (!qv::load_xml_file(doc, path, kMaxEventLogBytes, &bytes)) return false;
    for (const TiXmlNode* node = doc.FirstChild(); node != nullptr; node = node->NextSibling())
        if (node->ToUnknown() != nullptr && node->Value()[0] == '!') return false;
    const Conversion read_as = conversion_of(doc);
    if (read_as == Conversion::none && !qv::is_xml_utf8(bytes.data(), bytes.size())) return false;
    if (conversion != nullptr) *conversion = read_as;
    return true;
}

// A character reference that TinyXML keeps in a document not read as UTF-8:
// 0x01 and three bytes with the high bit set. It is written back as the
// reference, whatever the encoding, so it is copied as it is.
bool is_reference_mark(const unsigned char* p) {
    return p[0] == 0x01 && (p[1] & 0x80) && (p[2] & 0x80) && (p[3] & 0x80);
}

// The text as the export holds it; false when a byte cannot be converted
// (beyond ASCII in an encoding other than UTF-8 and ISO-8859-1).
bool converted(const char* text, Conversion conversion, std::string* out) {
    out->clear();
    if (conversion == Conversion::none) {
        out->assign(text);
        return true;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        if (is_reference_mark(p)) {
            out->append(reinterpret_cast<const char*>(p), 4);
            p += 4;
        } else if (*p < 0x80) {
            *out += static_cast<char>(*p++);
        } else if (conversion == Conversion::latin1_to_utf8) {
            *out += static_cast<char>(0xC0 | (*p >> 6));
            *out += static_cast<char>(0x80 | (*p++ & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

bool is_element(const TiXmlNode* node, const char* name) {
    return node->ToElement() != nullptr && std::strcmp(node->Value(), name) == 0;
}

TiXmlElement* last_child_element(TiXmlElement* parent, const char* name) {
    for (TiXmlNode* node = parent->LastChild(); node != nullptr; node = node->PreviousSibling())
        if (is_element(node, name)) return node->ToElement();
    return nullptr;
}

// A new Event holding, per field element, an element of the same name with
// the field's text as plain character data. Attributes are dropped. Only
// element children are fields (a comment inside an event is not copied), and
// a field whose first child is not text is copied empty. Names and texts are
// converted as given; null when one cannot be.
std::unique_ptr<TiXmlElement> copy_event(const TiXmlNode* source, Conversion conversion = Conversion::none) {
    auto copy = std::make_unique<TiXmlElement>("Event");
    std::string name, value_text;
    for (const TiXmlNode* field = source->FirstChild(); field != nullptr; field = field->NextSibling()) {
        if (field->ToElement() == nullptr) continue;
        if (!converted(field->Value(), conversion, &name)) return nullptr;
        auto field_copy = std::make_unique<TiXmlElement>(name.c_str());
        const TiXmlNode* value = field->FirstChild();
        if (value != nullptr && value->ToText() != nullptr) {
            if (!converted(value->Value(), conversion, &value_text)) return nullptr;
            auto text = std::make_unique<TiXmlText>(value_text.c_str());
            text->SetCDATA(false);
            field_copy->LinkEndChild(text.release());
        }
        copy->LinkEndChild(field_copy.release());
    }
    return copy;
}

// The document as SaveFile writes it, kept only when TinyXML reads it back
// with an EventLog root: a value that does not survive the round trip (a
// declaration inside an element, a name made of byte-order marks, an entity
// in the declaration) must not leave a file that no later tagging or export
// can load. False when it cannot be made or does not read back.
bool readable_text(const TiXmlDocument& doc, std::string* text) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // SaveFile allocates and may throw: the stream is closed and then its
    // buffer freed on every way out (the guards go in reverse order).
    const auto free_buffer = [](char** owned) { std::free(*owned); };
    std::unique_ptr<char*, decltype(free_buffer)> buffer_guard(&buffer, free_buffer);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> memory(open_memstream(&buffer, &size), &std::fclose);
    if (memory == nullptr) return false;
    const bool printed = doc.SaveFile(memory.get());
    const bool closed = std::fclose(memory.release()) == 0;
    if (!printed || !closed || buffer == nullptr) return false;
    text->assign(buffer, size);
    TiXmlDocument again;
    again.Parse(text->c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !again.Error() && again.FirstChildElement("EventLog") != nullptr;
}

bool save(const TiXmlDocument& doc, const char* path) {
    std::string text;
    if (!readable_text(doc, &text)) return false;
    return qv::rewrite_file(path, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

int tag_events(const char* path) {
    EventLogLock lock;
    TiXmlDocument doc;
    if (!load_event_log(doc, path)) return 0;
    TiXmlElement* root = doc.FirstChildElement("EventLog");
    // A document without an EventLog root is loaded but left as it is.
    if (root == nullptr) return 1;

    auto batch = std::make_unique<TiXmlElement>("Old");
    int moved = 0;
    for (TiXmlNode* node = root->FirstChild(); node != nullptr;) {
        TiXmlNode* next = node->NextSibling();
        if (is_element(node, "Event")) {
            batch->LinkEndChild(copy_event(node).release());
            root->RemoveChild(node);
            ++moved;
        }
        node = next;
    }
    if (moved == 0) {
        const TiXmlElement* newest = last_child_element(root, "Old");
        if (newest == nullptr || newest->FirstChild() == nullptr) return 1;
    }
    root->LinkEndChild(batch.release());
    // A slot that is a symbolic link stays one: the file it names is
    // rewritten, beside itself. A failed save keeps the old file whole; the
    // result still says "loaded".
    char target[PATH_MAX];
    if (realpath(path, target) == nullptr || !save(doc, target))
        std::printf("[qvagent] AddTagintoSysLogFile: cannot rewrite %s: %s, file kept as it was\n", path,
                    std::strerror(errno));
    return 1;
}

int export_newest_batch(char* path) {
    TiXmlDocument source;
    Conversion conversion = Conversion::none;
    if (!load_event_log(source, path, &conversion)) return 0;
    TiXmlElement* root = source.FirstChildElement("EventLog");
    if (root == nullptr) return 0;
    TiXmlElement* newest = last_child_element(root, "Old");
    if (newest == nullptr || newest->FirstChild() == nullptr) return 0;

    TiXmlDocument exported;
    exported.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* exported_root = new TiXmlElement("EventLog");
    exported.LinkEndChild(exported_root);
    exported_root->SetAttribute("Count", "10");
    auto* batch = new TiXmlElement("Old");
    exported_root->LinkEndChild(batch);
    for (const TiXmlNode* node = newest->FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (!is_element(node, "Event")) continue;
        std::unique_ptr<TiXmlElement> copy = copy_event(node, conversion);
        // The export declares UTF-8: a text it cannot convert is not exported
        // as something else.
        if (copy == nullptr) {
            std::printf("[qvagent] NewTempSysLogFile: %s holds text that cannot be converted to UTF-8, not exported\n",
                        path);
            return 0;
        }
        batch->LinkEndChild(copy.release());
    }

    unlink(kExportPath);
    // A temporary file that could not be written is not reported as made:
    // the host would upload a file that is not there.
    if (!save(exported, kExportPath)) {
        std::printf("[qvagent] NewTempSysLogFile: cannot write %s: %s\n", kExportPath, std::strerror(errno));
        return 0;
    }
    std::memcpy(path, kExportPath, sizeof kExportPath);
    return 1;
}

}  // namespace

int AddTagintoSysLogFile(char* path) {
    if (path == nullptr) return 0;
    // Out of memory while reading: the file was not rewritten.
    return qv::guard_export(
        0, [&] { return tag_events(path); },
        [&] { std::printf("[qvagent] AddTagintoSysLogFile: out of memory, %s not tagged\n", path); });
}

int NewTempSysLogFile(char* path) {
    if (path == nullptr) return 0;
    return qv::guard_export(
        0, [&] { return export_newest_batch(path); },
        [&] { std::printf("[qvagent] NewTempSysLogFile: out of memory, %s not exported\n", path); });
}
