// Tagging and export judged by a conforming XML parser (expat): on every
// event-log fixture, what the library writes is well-formed, with the events
// that expat reads in the source, plus exactly the batch tagging adds. And the
// judge itself, on rewrites that lose or make up events.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/event_log_judge.h"
#include "support/expat_event_log.h"
#include "support/files.h"

namespace {

const char kLog[] = "/mnt/sd/config/eventlog_3.xml";
const char kExport[] = "/tmp/Agentevent.log";

TEST(EventLogConformance, EveryFixtureReadsAsExpatReadsIt) {
    const std::string dir = QV_SOURCE_DIR "/tests/fixtures/event_log";
    const std::vector<std::string> names = qvtest::file_names(dir);
    ASSERT_FALSE(names.empty());
    int judged = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = qvtest::read_file(dir + "/" + name);
        judged += qvtest::read_with_expat(bytes).well_formed;
        ASSERT_TRUE(qvtest::write_file(kLog, bytes));
        unlink(kExport);
        char path[64] = "/mnt/sd/config/eventlog_3.xml";
        const int exported = NewTempSysLogFile(path);
        const std::string export_text = qvtest::read_file(kExport);
        EXPECT_EQ(qvtest::judge_export(bytes, exported, exported == 1 ? &export_text : nullptr), "");
        char tag_path[64] = "/mnt/sd/config/eventlog_3.xml";
        const int tagged = AddTagintoSysLogFile(tag_path);
        EXPECT_EQ(qvtest::judge_tagging(bytes, tagged, qvtest::read_file(kLog)), "");
    }
    // The fixtures of processing instructions, references and document types
    // are well-formed, so each of them is judged.
    EXPECT_GE(judged, 7);
}

// Each class of source, as expat reads it: the fixtures hold what they are named after.
TEST(EventLogConformance, FixturesShowWhatTheyAreNamedAfter) {
    struct Case {
        const char* fixture;
        const char* newest_batch;  // as expat reads it
        const char* untagged;
    };
    const Case cases[] = {
        {"pi-xml-stylesheet-after-declaration.xml", "Event[Time=\"0\"]\n", "Event[Time=\"1\"]\n"},
        {"pi-greater-than-between-events.xml", "Event[N=\"0\"]\n", "Event[N=\"1\"]\nEvent[N=\"2\"]\nEvent[N=\"3\"]\n"},
        {"charref-beyond-latin1-in-iso-8859-1.xml",
         "Event[Name=\"\xe4\xb8\xad\",Face=\"\xf0\x9f\x98\x80\",Cafe=\"caf\xc3\xa9 \xc3\xa9\"]\n",
         "Event[Name=\"\xe4\xb8\xad\xf0\x9f\x98\x80\",Ort=\"K\xc3\xb6ln\"]\n"},
        {"charref-without-declaration.xml", "Event[Name=\"\xe4\xb8\xad\xf0\x9f\x98\x80\",Cafe=\"caf\xc3\xa9\"]\n",
         "Event[Cafe=\"\xc3\xa9\"]\n"},
        {"charref-beyond-ascii-in-us-ascii.xml", "Event[Cafe=\"caf\xc3\xa9\"]\n", "Event[Name=\"\xe4\xb8\xad\"]\n"},
        {"doctype-declaring-an-entity.xml", "Event[By=\"operator\"]\n", "Event[By=\"operator\"]\n"},
        {"doctype-comment-holding-an-event-log.xml", "Event[N=\"real\"]\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const qvtest::ExpatEventLog log = qvtest::read_with_expat(
            qvtest::read_file(std::string(QV_SOURCE_DIR "/tests/fixtures/event_log/") + c.fixture));
        ASSERT_TRUE(log.well_formed) << log.error;
        ASSERT_FALSE(log.batches.empty());
        EXPECT_EQ(qvtest::describe(log.batches.back().events), c.newest_batch);
        EXPECT_EQ(qvtest::describe(log.untagged), c.untagged);
    }
}

// A document that is not well-formed for its characters: tagging and export
// give 0 and leave the file byte for byte, the export's path and file as they
// were. The fuzz findings (fixtures fuzz-refused-*: a raw control, a stray
// byte in a UTF-8 log, references to a surrogate, beyond U+10FFFF and one
// wrapping around to "A", and 0x01 before three high bytes, which forged the
// mark of a kept reference), then the other characters XML 1.0 does not hold;
// the same characters where XML allows them are read.
TEST(EventLogConformance, CharactersThatXmlDoesNotHoldAreRefused) {
    std::vector<std::pair<std::string, std::string>> refused;  // what, document
    const std::string dir = QV_SOURCE_DIR "/tests/fixtures/event_log";
    for (const std::string& name : qvtest::file_names(dir))
        if (name.rfind("fuzz-refused-", 0) == 0) refused.emplace_back(name, qvtest::read_file(dir + "/" + name));
    ASSERT_EQ(refused.size(), 6u);
    const std::string batch = "<EventLog><Old><Event><T>0</T></Event></Old><Event>";
    const std::string end = "</Event></EventLog>";
    const std::pair<const char*, std::string> more[] = {
        {"a NUL, and events after it", batch + "<T>1</T>" + end + std::string(1, '\0') + "<Event/>"},
        {"a raw control in a comment", batch + "<!--\x1f-->" + end},
        {"a raw control in an ISO-8859-1 log",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + batch + "<T>\xe9\x0b</T>" + end},
        {"U+FFFE in a UTF-8 log", batch + "<T>\xef\xbf\xbe</T>" + end},
        {"an overlong form", batch + "<T>\xc0\xae</T>" + end},
        {"a sequence cut short", batch + "<T>\xe4\xb8</T>" + end},
        {"bytes that are not UTF-8 after the root", batch + "<T>1</T>" + end + "\xff"},
        {"bytes that are not UTF-8 in a comment", batch + "<!--\xff-->" + end},
        {"references to controls", batch + "<T>&#x1;</T><U>&#0;</U><V>&#31;</V>" + end},
        {"a reference to U+FFFF", batch + "<T>&#xFFFF;</T>" + end},
        {"a decimal reference beyond U+10FFFF", batch + "<T>&#1114112;</T>" + end},
        {"a reference to a surrogate in an attribute", batch + "<T a=\"&#xDFFF;\">1</T>" + end},
        {"a reference to a control in an ISO-8859-1 log",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + batch + "<T>&#x2;</T>" + end},
    };
    for (const auto& [what, log] : more) refused.emplace_back(what, log);
    for (const auto& [what, log] : refused) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(qvtest::read_with_expat(log).well_formed);
        ASSERT_TRUE(qvtest::write_file(kLog, log));
        ASSERT_TRUE(qvtest::write_file(kExport, "an earlier export"));
        char path[64] = "/mnt/sd/config/eventlog_3.xml";
        EXPECT_EQ(NewTempSysLogFile(path), 0);
        EXPECT_STREQ(path, kLog);
        EXPECT_EQ(qvtest::read_file(kExport), "an earlier export");
        char tag_path[64] = "/mnt/sd/config/eventlog_3.xml";
        EXPECT_EQ(AddTagintoSysLogFile(tag_path), 0);
        EXPECT_EQ(qvtest::read_file(kLog), log);
    }

    const std::pair<const char*, std::string> read[] = {
        {"tab, line feed and carriage return, raw and by reference",
         batch + "<T>a\tb\nc\rd&#x9;&#xA;&#xD;&#9;&#10;&#13;</T>" + end},
        {"the highest characters",
         batch + "<T>&#xFFFD;&#x10FFFF;&#1114111;&#xE000;&#xD7FF;\xef\xbf\xbd\xf4\x8f\xbf\xbf</T>" + end},
        {"leading zeros", batch + "<T>&#x0000041;&#0000066;</T>" + end},
        {"references as text of a comment and of a CDATA section",
         batch + "<!--&#x1;&#xD800;--><T><![CDATA[&#x1;&#x110000;]]></T>" + end},
        {"any byte beyond ASCII in an ISO-8859-1 log",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + batch + "<T>\xff\x80\xc0\xae</T>" + end},
    };
    for (const auto& [what, log] : read) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(qvtest::read_with_expat(log).well_formed) << qvtest::read_with_expat(log).error;
        ASSERT_TRUE(qvtest::write_file(kLog, log));
        unlink(kExport);
        char path[64] = "/mnt/sd/config/eventlog_3.xml";
        const int exported = NewTempSysLogFile(path);
        EXPECT_EQ(exported, 1);
        const std::string export_text = qvtest::read_file(kExport);
        EXPECT_EQ(qvtest::judge_export(log, exported, exported == 1 ? &export_text : nullptr), "");
        char tag_path[64] = "/mnt/sd/config/eventlog_3.xml";
        const int tagged = AddTagintoSysLogFile(tag_path);
        EXPECT_EQ(tagged, 1);
        EXPECT_EQ(qvtest::judge_tagging(log, tagged, qvtest::read_file(kLog)), "");
    }
}

// The judge fails what the library must not write.
TEST(EventLogConformance, JudgeRefusesLostMadeUpOrUnreadableEvents) {
    const std::string before =
        "<EventLog><Old><Event><T>0</T></Event></Old><Event><T>1</T></Event><?pi x?><Event><T>2</T></Event></EventLog>";
    struct Case {
        const char* name;
        const char* after;
        const char* verdict;  // the start of what the judge says; "" when right
    };
    const Case cases[] = {
        {"right",
         "<EventLog><Old><Event><T>0</T></Event></Old><?pi x?>"
         "<Old><Event><T>1</T></Event><Event><T>2</T></Event></Old></EventLog>",
         ""},
        {"the same, laid out otherwise",
         "<EventLog>\n  <Old>\n<Event> <T> 0 </T></Event></Old><?pi   x?>"
         "<Old><Event><T>1</T></Event><Event><T><![CDATA[2]]></T></Event></Old>\n</EventLog>",
         ""},
        {"an event lost", "<EventLog><Old><Event><T>0</T></Event></Old><Old><Event><T>1</T></Event></Old></EventLog>",
         "batch 2"},
        {"a text changed",
         "<EventLog><Old><Event><T>0</T></Event></Old>"
         "<Old><Event><T>1</T></Event><Event><T>-</T></Event></Old></EventLog>",
         "batch 2"},
        {"an event left untagged",
         "<EventLog><Old><Event><T>0</T></Event></Old>"
         "<Event><T>1</T></Event><Old><Event><T>2</T></Event></Old></EventLog>",
         "untagged events left"},
        {"not well-formed",
         "<EventLog><Old><Event><T>0</T></Event></Old>"
         "<Old><Event><T>1</T></Event><Event><T>2?&gt;</T></Event></Old>",
         "the tagged file is not well-formed"},
        {"a second declaration",
         "<EventLog><?xml version=\"1.0\"?><Old><Event><T>0</T></Event></Old>"
         "<Old><Event><T>1</T></Event><Event><T>2</T></Event></Old></EventLog>",
         "the tagged file is not well-formed"},
        {"a processing instruction dropped",
         "<EventLog><Old><Event><T>0</T></Event></Old>"
         "<Old><Event><T>1</T></Event><Event><T>2</T></Event></Old></EventLog>",
         "comments or processing instructions"},
        {"unchanged", before.c_str(), "the file was not tagged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string verdict = qvtest::judge_tagging(before, 1, c.after);
        if (c.verdict[0] == '\0') {
            EXPECT_EQ(verdict, "");
        } else {
            EXPECT_EQ(verdict.substr(0, std::strlen(c.verdict)), c.verdict) << verdict;
        }
    }
    // A source holding a character that XML does not hold must be refused.
    for (const std::string& bad : {std::string("<EventLog><Event><T>\x01</T></Event></EventLog>"),
                                   std::string("<EventLog><Event><T>&#xD800;</T></Event></EventLog>")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qvtest::judge_tagging(bad, 0, bad), "");
        EXPECT_EQ(qvtest::judge_tagging(bad, 1, bad).substr(0, 30), "a document holding a character");
        EXPECT_EQ(qvtest::judge_tagging(bad, 0, "<EventLog/>").substr(0, 30), "a document holding a character");
        const std::string written = "<EventLog><Old/></EventLog>";
        EXPECT_EQ(qvtest::judge_export(bad, 0, nullptr), "");
        EXPECT_EQ(qvtest::judge_export(bad, 1, &written).substr(0, 30), "a document holding a character");
    }
    // An export that copies ISO-8859-1 bytes under its "utf-8" declaration.
    const std::string source =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><EventLog><Old><Event><T>caf\xe9</T></Event></Old></EventLog>";
    const std::string copied_bytes =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><EventLog Count=\"10\"><Old><Event><T>caf\xe9</T></Event></Old></EventLog>";
    const std::string converted =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><EventLog Count=\"10\"><Old><Event><T>caf\xc3\xa9</T></Event></Old></EventLog>";
    EXPECT_EQ(qvtest::judge_export(source, 1, &copied_bytes).substr(0, 26), "the export is not well-for");
    EXPECT_EQ(qvtest::judge_export(source, 1, &converted), "");
}

}  // namespace
