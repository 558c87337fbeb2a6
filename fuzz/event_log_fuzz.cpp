// Event-log files as the player's disks may hold them, through tagging and
// export: whatever the file, export gives 0 with the path untouched or a
// well-formed newest batch, and tagging either leaves the file byte for byte
// or moves every untagged event into the batches and loses none. A file that
// expat reads as well-formed is judged by expat too: what is written is
// well-formed for it, with the same events, plus exactly the batch tagging
// adds (support/event_log_judge.h).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvagent.h"
#include "support/event_log_judge.h"
#include "tinyxml.h"

namespace {

const char kLog[] = "/tmp/fuzz_eventlog.xml";

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "event_log_fuzz: %s\n", what);
        std::abort();
    }
}

void check_judged(const std::string& verdict) { check(verdict.empty(), verdict.c_str()); }

bool is_element(const TiXmlNode* node, const char* name) {
    return node->ToElement() != nullptr && std::strcmp(node->Value(), name) == 0;
}

struct Counts {
    int untagged = 0;  // Event elements directly under the root
    int batched = 0;   // Event elements directly under an Old of the root
};

bool counts_of(const std::string& path, Counts* counts) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str())) return false;
    const TiXmlElement* root = doc.FirstChildElement("EventLog");
    if (root == nullptr) return false;
    for (const TiXmlNode* n = root->FirstChild(); n; n = n->NextSibling()) {
        if (is_element(n, "Event")) ++counts->untagged;
        if (is_element(n, "Old"))
            for (const TiXmlNode* e = n->FirstChild(); e; e = e->NextSibling())
                counts->batched += is_element(e, "Event");
    }
    return true;
}

std::string read_all(const char* path) {
    std::string text;
    if (std::FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The export: one Old under an EventLog with Count="10", holding only events
// whose fields are elements with at most one plain text child.
void check_export() {
    TiXmlDocument doc;
    check(doc.LoadFile("/tmp/Agentevent.log"), "the export does not parse");
    const TiXmlElement* root = doc.RootElement();
    check(root != nullptr && std::strcmp(root->Value(), "EventLog") == 0, "the export's root is not EventLog");
    check(root->Attribute("Count") != nullptr && std::strcmp(root->Attribute("Count"), "10") == 0, "Count is not 10");
    const TiXmlNode* batch = root->FirstChild();
    check(batch != nullptr && is_element(batch, "Old") && batch->NextSibling() == nullptr, "not one Old");
    for (const TiXmlNode* event = batch->FirstChild(); event; event = event->NextSibling()) {
        check(is_element(event, "Event"), "a non-event in the exported batch");
        check(event->ToElement()->FirstAttribute() == nullptr, "an attribute was copied");
        for (const TiXmlNode* field = event->FirstChild(); field; field = field->NextSibling()) {
            check(field->ToElement() != nullptr && field->ToElement()->FirstAttribute() == nullptr, "a bad field");
            const TiXmlNode* value = field->FirstChild();
            check(value == nullptr ||
                      (value->ToText() != nullptr && !value->ToText()->CDATA() && value->NextSibling() == nullptr),
                  "a field holds more than plain text");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(kLog, "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    unlink("/tmp/Agentevent.log");

    char path[256] = {};
    std::memcpy(path, kLog, sizeof kLog);
    const int exported = NewTempSysLogFile(path);
    check(exported == 0 || exported == 1, "export result");
    if (exported == 1) {
        check(std::strcmp(path, "/tmp/Agentevent.log") == 0, "the path was not replaced");
        check_export();
    } else {
        check(std::strcmp(path, kLog) == 0, "a failed export changed the path");
        check(access("/tmp/Agentevent.log", F_OK) != 0, "a failed export wrote a file");
    }
    check(read_all(kLog) == input, "the export changed its source");
    const std::string exported_file = exported == 1 ? read_all("/tmp/Agentevent.log") : std::string();
    check_judged(qvtest::judge_export(input, exported, exported == 1 ? &exported_file : nullptr));

    Counts before;
    const bool was_log = counts_of(kLog, &before);
    char tag_path[sizeof kLog];
    std::memcpy(tag_path, kLog, sizeof kLog);
    const int tagged = AddTagintoSysLogFile(tag_path);
    check(tagged == 0 || tagged == 1, "tagging result");
    const std::string after = read_all(kLog);
    check_judged(qvtest::judge_tagging(input, tagged, after));
    if (tagged == 0 || !was_log) {
        check(after == input, "a file that is not an event log was changed");
    } else if (after != input) {
        Counts now;
        check(counts_of(kLog, &now), "the tagged file does not parse");
        check(now.untagged == 0, "an untagged event was left");
        check(now.batched == before.untagged + before.batched, "an event was lost or made up");
    }
    return 0;
}
