// Tagging the untagged events into batches and exporting the newest batch,
// on a table of small event-log files; the rewrite under the event-log
// semaphore, across a power cut and onto a full file system.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vexocom.h"
#include "qvagent.h"
#include "support/files.h"
#include "tinyxml.h"

namespace {

// Writes event logs to disk, runs tagging or export on them and checks the files that result.
// Tagging moves the events directly under the root into a new Old element at its end; export
// writes the events of the last Old to a file under /tmp and puts that path in the caller's
// buffer. Documents are compared as compact shapes where layout does not matter, and as raw bytes
// where a file must stay untouched. Many tests also check that the semaphore is free again, since
// a holder that kept it would block the next tagging.
const char kLog[] = "/mnt/sd/config/eventlog_3.xml";
const char kExport[] = "/tmp/Agentevent.log";

// A compact picture of a node: Name(attr=v)[children], "text", cdata"text", !comment.
std::string shape(const TiXmlNode* node) {
    // The casts give null for a node of another type, so this chain of tests picks the form, and a
    // declaration or other kind ends as "?". An Old with attribute a=1 that holds a T with text x
    // and an empty E gives Old(a=1)[T["x"],E].
    if (const TiXmlText* text = node->ToText())
        return std::string(text->CDATA() ? "cdata\"" : "\"") + text->Value() + "\"";
    if (node->ToComment()) return std::string("!") + node->Value();
    const TiXmlElement* element = node->ToElement();
    if (element == nullptr) return "?";
    std::string out = element->Value();
    if (const TiXmlAttribute* a = element->FirstAttribute()) {
        out += "(";
        for (; a != nullptr; a = a->Next()) out += std::string(a->Name()) + "=" + a->Value() + (a->Next() ? ";" : "");
        out += ")";
    }
    // An element without children gets no brackets, so a self-closed element and an empty pair of
    // tags look the same in a shape.
    if (element->FirstChild() != nullptr) {
        out += "[";
        for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling())
            out += shape(child) + (child->NextSibling() ? "," : "");
        out += "]";
    }
    return out;
}

// The root element's shape; "unparsable" when the file does not load.
std::string file_shape(const std::string& path) {
    TiXmlDocument doc;
    // Only the root is pictured. A declaration or a comment before it does not show, so tests that
    // care about those read the raw text or the document itself.
    if (!doc.LoadFile(path.c_str()) || doc.RootElement() == nullptr) return "unparsable";
    return shape(doc.RootElement());
}

int tag(const char* path) {
    // The library takes a writable char pointer, so it is given a copy instead of the caller's
    // constant string.
    std::string copy = path;
    return AddTagintoSysLogFile(copy.data());
}

// The event-log semaphore's value, as another process of the player sees it.
int semaphore_value() {
    // Without IPC_CREAT, semget only finds an existing set, so this check cannot create what it
    // looks for; -1 means there is none. A value of 1 means free, 0 means held.
    const int id = semget(QV_SEM_EVENTLOG_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

struct TagCase {
    const char* name;
    const char* before;  // nullptr: no file
    // Tells whether the file could be loaded, not whether it changed: a log with another root or
    // with nothing to tag gives 1 and keeps its bytes.
    int result;
    const char* after;  // shape after tagging; nullptr: byte for byte unchanged (or still missing)
};

// A batch is added when there are untagged events or when the last Old holds something; a log with
// neither stays as it is. Copied events keep only their child elements and the plain text of each,
// without attributes or comments. In the nested case the first child of T is an element, and T
// comes out empty.
const TagCase kTagCases[] = {
    {"three untagged after an older batch",
     "<EventLog Count=\"4\"><Old><Event><T>1</T></Event></Old>"
     "<Event><T>2</T><M>a b</M></Event><Event><T>3</T></Event><Event><T>4</T></Event></EventLog>",
     1, "EventLog(Count=4)[Old[Event[T[\"1\"]]],Old[Event[T[\"2\"],M[\"a b\"]],Event[T[\"3\"]],Event[T[\"4\"]]]]"},
    {"attributes dropped, CDATA as plain text, empty field kept",
     "<EventLog><Event id=\"7\"><T a=\"b\"><![CDATA[x < y & z]]></T><E/></Event></EventLog>", 1,
     "EventLog[Old[Event[T[\"x < y & z\"],E]]]"},
    {"other children keep their places",
     "<EventLog><Event><T>1</T></Event><!--c--><Event><T>2</T></Event><Other/></EventLog>", 1,
     "EventLog[!c,Other,Old[Event[T[\"1\"]],Event[T[\"2\"]]]]"},
    {"nested children and comments of an event", "<EventLog><Event><T><b>x</b>y</T><!--n--><U>1</U></Event></EventLog>",
     1, "EventLog[Old[Event[T,U[\"1\"]]]]"},
    {"events inside another element stay", "<EventLog><Group><Event/></Group><Event><T>1</T></Event></EventLog>", 1,
     "EventLog[Group[Event],Old[Event[T[\"1\"]]]]"},
    {"no untagged event after a full batch: an empty batch", "<EventLog><Old><Event><T>1</T></Event></Old></EventLog>",
     1, "EventLog[Old[Event[T[\"1\"]]],Old]"},
    {"no untagged event after an empty batch: unchanged", "<EventLog><Old><Event/></Old><Old/></EventLog>", 1, nullptr},
    {"an empty log: unchanged", "<EventLog/>", 1, nullptr},
    {"names are case-sensitive", "<EventLog><event><T>1</T></event></EventLog>", 1, nullptr},
    {"another root: unchanged", "<Other><Event><T>1</T></Event></Other>", 1, nullptr},
    {"not XML", "this is not XML <<<", 0, nullptr},
    {"unclosed", "<EventLog><Event><T>1</T></Event>", 0, nullptr},
    {"empty file", "", 0, nullptr},
    {"no file", nullptr, 0, nullptr},
};

TEST(EventLogTagging, Table) {
    for (const TagCase& c : kTagCases) {
        SCOPED_TRACE(c.name);
        // The previous case's file has to go, or the case without a file would tag that one.
        unlink(kLog);
        if (c.before != nullptr) {
            ASSERT_TRUE(qvtest::write_file(kLog, c.before));
        }
        EXPECT_EQ(tag(kLog), c.result);
        // A rewrite may lay the file out anew, so a changed file is compared by shape, while an
        // unchanged one must match to the byte.
        if (c.after != nullptr) {
            EXPECT_EQ(file_shape(kLog), c.after);
        } else if (c.before != nullptr) {
            EXPECT_EQ(qvtest::read_file(kLog), c.before);
        } else {
            EXPECT_NE(access(kLog, F_OK), 0);
        }
        // Checked after failed loads too: an early return that kept the semaphore would leave 0
        // here and block the next case.
        EXPECT_EQ(semaphore_value(), 1);
    }
    // Nothing is ever left beside the file (the last case removed the file itself).
    std::vector<std::string> names;
    DIR* dir = opendir("/mnt/sd/config");
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    EXPECT_EQ(names, std::vector<std::string>{});
}

TEST(EventLogTagging, CopiedTextIsNotCdataAndTheFileKeepsItsMode) {
    ASSERT_TRUE(qvtest::write_file(kLog, "<EventLog><Event><T><![CDATA[<b>]]></T></Event></EventLog>"));
    // 0640 is not what a newly created file usually gets, so a rewrite that made a new file
    // without carrying the mode over would show.
    ASSERT_EQ(chmod(kLog, 0640), 0);
    EXPECT_EQ(tag(kLog), 1);
    const std::string text = qvtest::read_file(kLog);
    EXPECT_EQ(text.find("CDATA"), std::string::npos) << text;
    EXPECT_NE(text.find("&lt;b&gt;"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(kLog, &st), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(EventLogTagging, TwoTaggingsWithoutNewEventsThenNothingToExport) {
    // The log already ends in an empty batch, but it has an untagged event, and that is enough for
    // a new batch.
    ASSERT_TRUE(qvtest::write_file(kLog, "<EventLog><Old/><Event><T>1</T></Event></EventLog>"));
    EXPECT_EQ(tag(kLog), 1);
    EXPECT_EQ(file_shape(kLog), "EventLog[Old,Old[Event[T[\"1\"]]]]");
    // No untagged event is left, but the newest batch holds one, so this run adds an empty batch.
    // The run after it finds that empty batch last and must not change a byte.
    EXPECT_EQ(tag(kLog), 1);
    EXPECT_EQ(file_shape(kLog), "EventLog[Old,Old[Event[T[\"1\"]]],Old]");
    const std::string once = qvtest::read_file(kLog);
    EXPECT_EQ(tag(kLog), 1);
    EXPECT_EQ(qvtest::read_file(kLog), once);
    char path[64] = "/mnt/sd/config/eventlog_3.xml";
    // The newest batch is the empty one, so there is nothing to export even though an older batch
    // holds an event, and the caller's path stays as it was.
    EXPECT_EQ(NewTempSysLogFile(path), 0);
    EXPECT_STREQ(path, kLog);
}

TEST(EventLogTagging, WaitsForTheSemaphoreHolder) {
    ASSERT_TRUE(qvtest::write_file(kLog, "<EventLog><Event><T>1</T></Event></EventLog>"));
    const int handle = VexoCom_SemInit(QV_SEM_EVENTLOG_KEY);
    // Taken before the thread starts, so the tagging cannot get past the semaphore by being
    // quicker than this test.
    ASSERT_EQ(VexoCom_SemDown(handle), 0);
    int result = -1;
    std::thread tagging([&] { result = tag(kLog); });
    // Wait until the tagging is blocked on the semaphore.
    const int id = semget(QV_SEM_EVENTLOG_KEY, 1, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // GETNCNT counts those waiting for the value to rise, so 1 means the tagging has really
    // arrived at the semaphore; a fixed sleep might look at the file too early. The time limit
    // ends the loop if the tagging never waits.
    while (semctl(id, 0, GETNCNT) < 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(semctl(id, 0, GETNCNT), 1);
    // This load goes straight through TinyXML and does not take the semaphore, so it works while
    // the test holds it.
    EXPECT_EQ(file_shape(kLog), "EventLog[Event[T[\"1\"]]]");
    // The release has to come before join, since the tagging cannot finish while the semaphore is
    // held. The result is read only after join, so the two threads do not race on it.
    ASSERT_EQ(VexoCom_SemUp(handle), 0);
    tagging.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(file_shape(kLog), "EventLog[Old[Event[T[\"1\"]]]]");
    EXPECT_EQ(semaphore_value(), 1);
}

// The resume thread reads XML while the host tags and reads the feed: TinyXML
// keeps no state that two threads write (ThreadSanitizer checks it).
TEST(EventLogTagging, TinyXmlReadersInTwoThreadsAtOnce) {
    ASSERT_TRUE(qvtest::write_file("/tmp/et.rss", "<rss><channel><title>Drill</title><ttl>5</ttl></channel></rss>"));
    int feeds = 0;
    std::thread feed([&] {
        for (int i = 0; i < 40; ++i) {
            char text[256] = "";
            char ttl[8] = "0";
            // Adds 1 only when the return value, the text and the ttl are all right. The thread
            // just counts, and the sum is checked once it has been joined.
            feeds += GetETStatus(text, ttl) == 1 && std::strcmp(text, "Drill") == 0 && std::strcmp(ttl, "5") == 0;
        }
    });
    int tagged = 0;
    for (int i = 0; i < 40; ++i) {
        // Written anew each round so that each tagging has an event to move. With one file for the
        // whole loop, the second run would add an empty batch and the third would no longer
        // rewrite anything.
        ASSERT_TRUE(qvtest::write_file(kLog, "<EventLog><Event><T></T></Event></EventLog>"));
        tagged += tag(kLog);
    }
    feed.join();
    EXPECT_EQ(feeds, 40);
    EXPECT_EQ(tagged, 40);
    EXPECT_EQ(file_shape(kLog), "EventLog[Old[Event[T]]]");
}

TEST(EventLogTagging, FileBeyondTheSizeLimitCannotBeLoaded) {
    const std::string log = "<EventLog><Event><T>1</T></Event></EventLog>";
    // Spaces after the root are legal XML, so size is the only difference between the two logs:
    // 4194304 bytes still load, 4194305 do not.
    const size_t limit = 4 * 1024 * 1024;
    ASSERT_TRUE(qvtest::write_file(kLog, log + std::string(limit - log.size(), ' ')));
    EXPECT_EQ(tag(kLog), 1);
    EXPECT_EQ(file_shape(kLog), "EventLog[Old[Event[T[\"1\"]]]]");

    const std::string big = log + std::string(limit + 1 - log.size(), ' ');
    ASSERT_TRUE(qvtest::write_file(kLog, big));
    EXPECT_EQ(tag(kLog), 0);
    char path[64] = "/mnt/sd/config/eventlog_3.xml";
    EXPECT_EQ(NewTempSysLogFile(path), 0);
    EXPECT_EQ(qvtest::read_file(kLog).size(), big.size());
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(EventLogTagging, NotARegularFile) {
    ASSERT_EQ(mkfifo("/tmp/fifo.xml", 0644), 0);  // opening it for reading would block
    // A pipe, a directory and a null pointer all give 0, and the semaphore check at the end covers
    // these failures together.
    EXPECT_EQ(tag("/tmp/fifo.xml"), 0);
    EXPECT_EQ(tag("/tmp"), 0);
    EXPECT_EQ(AddTagintoSysLogFile(nullptr), 0);
    EXPECT_EQ(NewTempSysLogFile(nullptr), 0);
    EXPECT_EQ(semaphore_value(), 1);
}

// A log large enough that its rewrite takes a while.
std::string many_events(int count) {
    // The older batch comes first and the generated events stay outside it, so tagging has to copy
    // all of them and its work grows with count.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<EventLog Count=\"10\"><Old>";
    text += "<Event><Type>0</Type><Text>older</Text></Event></Old>\n";
    for (int i = 0; i < count; ++i)
        text += "<Event><Type>" + std::to_string(i % 7) + "</Type><Time>2026-12-22 09:30:" + std::to_string(i % 60) +
                "</Time><Text>event number " + std::to_string(i) + "</Text></Event>\n";
    return text + "</EventLog>\n";
}

TEST(EventLogTagging, PowerCutDuringTheRewriteLeavesTheOldOrTheNewDocument) {
    const std::string old_text = many_events(3000);
    ASSERT_TRUE(qvtest::write_file(kLog, old_text));
    // This run supplies the reference for the new document. The comparison below relies on tagging
    // the same input to the same bytes each time, and on those bytes differing from the old ones.
    ASSERT_EQ(tag(kLog), 1);
    const std::string new_text = qvtest::read_file(kLog);
    ASSERT_NE(new_text, old_text);

    // How long one tagging takes here, so that the kills fall across all of it.
    ASSERT_TRUE(qvtest::write_file(kLog, old_text));
    const auto t0 = std::chrono::steady_clock::now();
    tag(kLog);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    std::mt19937 random(12345);
    // Delays reach one and a half times the measured span: with 20 ms measured they run from 0 to
    // 30 ms, so some kills can land after the rewrite has ended. The fixed seed repeats the random
    // sequence, not the instant of the rewrite that is hit.
    std::uniform_int_distribution<long> at(0, span.count() * 3 / 2);
    int old_seen = 0, new_seen = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(qvtest::write_file(kLog, old_text));
        // The child reports through this pipe just before it tags, so the delay is counted from
        // there and not from the fork.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            char go = 1;
            if (write(ready[1], &go, 1) != 1) _exit(2);
            tag(kLog);
            // _exit leaves out the exit handlers and stdio buffers inherited from the parent,
            // which exit would run and flush a second time.
            _exit(0);
        }
        // The parent has to drop its copy of the write end. Otherwise read would wait forever for
        // a child that died before writing; this way it returns 0 and the assertion fails.
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        // Spin rather than sleep: the kill lands at a chosen instant of the rewrite.
        const auto when = std::chrono::steady_clock::now() + std::chrono::microseconds(at(random));
        while (std::chrono::steady_clock::now() < when) {
        }
        // SIGKILL cannot be caught, so the child runs no cleanup. A child that has already
        // finished stays a zombie until waitpid, so the signal cannot reach some other process.
        kill(child, SIGKILL);
        int status = 0;
        // kill may return before the child is gone, and until then it could still change the file
        // or hold the semaphore, so the checks have to wait for its end.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string now = qvtest::read_file(kLog);
        if (now == old_text) {
            ++old_seen;
        } else {
            EXPECT_TRUE(now == new_text) << "neither the old nor the new document, " << now.size() << " bytes";
            ++new_seen;
        }
        EXPECT_NE(file_shape(kLog), "unparsable");
        // The killed holder gave the semaphore back.
        EXPECT_EQ(semaphore_value(), 1);
    }
    // Which document a round leaves depends on timing, so the two counts are not fixed, only their
    // sum.
    EXPECT_EQ(old_seen + new_seen, 40);
}

TEST(EventLogTagging, FullFileSystemKeepsTheOldFile) {
    ASSERT_EQ(mkdir("/mnt/sd/small", 0755), 0);
    // Mounting needs root rights. A tmpfs of its own applies the 64 KB limit to this log without
    // filling the file system the other tests use.
    ASSERT_EQ(mount("qv-small", "/mnt/sd/small", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    const std::string path = "/mnt/sd/small/eventlog_9.xml";
    const std::string old_text = many_events(500);  // about 45 KB: no room for a second copy
    ASSERT_LT(old_text.size(), 64u * 1024u);
    // Between 32 and 64 KB the log fits once but not twice, so writing a second copy beside the
    // first has to run out of space.
    ASSERT_GT(old_text.size(), 32u * 1024u);
    ASSERT_TRUE(qvtest::write_file(path, old_text));
    // The result is 1 although the file keeps its old content: the log was loaded, and the failed
    // rewrite does not show in the return value.
    EXPECT_EQ(tag(path.c_str()), 1);
    EXPECT_EQ(qvtest::read_file(path), old_text);
    EXPECT_EQ(semaphore_value(), 1);
    DIR* dir = opendir("/mnt/sd/small");
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(entries, 1);  // nothing left beside it
    // Takes the small file system away again, and the log on it goes too.
    umount("/mnt/sd/small");
}

// A file system mounted read-only (a damaged card the kernel remounted): the
// events are read, the rewrite fails, the file stays as it was.
TEST(EventLogTagging, ReadOnlyFileSystemKeepsTheFile) {
    ASSERT_EQ(mkdir("/mnt/sd/readonly", 0755), 0);
    ASSERT_EQ(mount("qv-readonly", "/mnt/sd/readonly", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    const std::string path = "/mnt/sd/readonly/eventlog_9.xml";
    const std::string old_text = many_events(10);
    ASSERT_TRUE(qvtest::write_file(path, old_text));
    // The log has to be written while the mount still allows it, and only then is the mount
    // switched to read-only. Ten events take little of the 64 KB, so space is not what stops the
    // rewrite.
    ASSERT_EQ(mount(nullptr, "/mnt/sd/readonly", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(tag(path.c_str()), 1);
    EXPECT_EQ(qvtest::read_file(path), old_text);
    EXPECT_EQ(semaphore_value(), 1);
    umount("/mnt/sd/readonly");
}

// A ring slot that is a symbolic link (absolute, relative, or a link to a
// link): tagging rewrites the file it finally names, in one step beside it,
// and the links stay as they were. A link to nothing is a file that cannot be
// loaded.
TEST(EventLogTagging, SlotThatIsALinkKeepsItsLinkAndItsTargetIsTagged) {
    ASSERT_EQ(mkdir("/mnt/sd/store", 0755), 0);
    const char kTarget[] = "/mnt/sd/store/slot3.xml";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // path, what it names
    };
    // A relative target counts from the directory that holds the link: ../store/slot3.xml seen
    // from /mnt/sd/config and slot3.xml seen from /mnt/sd/store both lead to kTarget.
    const Case cases[] = {
        {"absolute", {{kLog, kTarget}}},
        {"relative", {{kLog, "../store/slot3.xml"}}},
        {"a link to a link", {{kLog, "/mnt/sd/store/link.xml"}, {"/mnt/sd/store/link.xml", "slot3.xml"}}},
    };
    const std::string log = "<EventLog><Event><T>1</T></Event></EventLog>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has tagged the target, so each one starts again from an untagged log.
        ASSERT_TRUE(qvtest::write_file(kTarget, log));
        for (const auto& [at, names] : c.links) {
            // symlink does not replace an existing entry, so whatever is at the path has to go
            // first.
            unlink(at.c_str());
            ASSERT_EQ(symlink(names.c_str(), at.c_str()), 0);
        }
        EXPECT_EQ(tag(kLog), 1);
        EXPECT_EQ(file_shape(kTarget), "EventLog[Old[Event[T[\"1\"]]]]");
        for (const auto& [at, names] : c.links) {
            // readlink adds no terminating NUL, so the buffer is zeroed and its last byte held
            // back. The call fails on a regular file, which is how a link replaced by the rewrite
            // would show.
            char held[256] = {};
            ASSERT_GT(readlink(at.c_str(), held, sizeof held - 1), 0) << at << " is no longer a link";
            EXPECT_EQ(names, held);
        }
        for (const auto& [at, names] : c.links) unlink(at.c_str());
        // The target may be the only file in its directory, and the link's directory has to be
        // empty once the links are removed, so a helper file left in either place is found.
        EXPECT_EQ(qvtest::file_names("/mnt/sd/store"), std::vector<std::string>{"slot3.xml"});
        EXPECT_EQ(qvtest::file_names("/mnt/sd/config"), std::vector<std::string>{});
    }
    // With the target gone, the link made next leads nowhere. Tagging must then neither replace
    // the link nor create the target.
    unlink(kTarget);
    ASSERT_EQ(symlink(kTarget, kLog), 0);
    EXPECT_EQ(tag(kLog), 0);
    char held[256] = {};
    EXPECT_GT(readlink(kLog, held, sizeof held - 1), 0);
    EXPECT_NE(access(kTarget, F_OK), 0);
    EXPECT_EQ(semaphore_value(), 1);
}

// Events directly under the root and in its batches; -1 when the file does
// not load as an event log.
int events_in(const char* path) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path)) return -1;
    const TiXmlElement* root = doc.FirstChildElement("EventLog");
    if (root == nullptr) return -1;
    int events = 0;
    // Both places between which tagging moves events are counted, so a move leaves the sum alone:
    // three under the root and one in an Old give 4 before and 4 after. Events inside other
    // elements are left out, as tagging does not move those.
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Value(), "Event") == 0) ++events;
        if (std::strcmp(e->Value(), "Old") == 0)
            for (const TiXmlElement* f = e->FirstChildElement("Event"); f != nullptr;
                 f = f->NextSiblingElement("Event"))
                ++events;
    }
    return events;
}

int events_in_text(const char* text) {
    // A separate file lets the original text be counted by the same loader without touching the
    // log under test.
    const char kCopy[] = "/tmp/events_in_text.xml";
    if (!qvtest::write_file(kCopy, text)) return -1;
    return events_in(kCopy);
}

// Every event log that fuzzing found, kept under tests/fixtures/event_log:
// an export that is made loads, and a file that tagging rewrote loads again
// (a second tagging reads it) with every event in a batch, none lost or made up.
TEST(EventLogFixtures, ExportedAndTaggedFilesLoadAgain) {
    const std::string dir = QV_SOURCE_DIR "/tests/fixtures/event_log";
    const std::vector<std::string> names = qvtest::file_names(dir);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = qvtest::read_file(dir + "/" + name);
        ASSERT_TRUE(qvtest::write_file(kLog, bytes));
        unlink(kExport);
        char path[64] = "/mnt/sd/config/eventlog_3.xml";
        if (NewTempSysLogFile(path) == 1) {
            EXPECT_NE(file_shape(kExport), "unparsable");
        }
        // Counted before tagging, while the log still holds the fixture's content, to have a
        // number to compare the rewritten file with.
        const int events = events_in(kLog);
        // Only a rewritten file is held to the rules below. A fixture that cannot be loaded or has
        // nothing to tag keeps its bytes and is passed over.
        if (tag(kLog) == 1 && qvtest::read_file(kLog) != bytes) {
            EXPECT_EQ(events_in(kLog), events);
            TiXmlDocument tagged;
            ASSERT_TRUE(tagged.LoadFile(kLog));
            const TiXmlElement* root = tagged.FirstChildElement("EventLog");
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->FirstChildElement("Event"), nullptr);
            EXPECT_EQ(tag(kLog), 1);
        }
    }
}

// What tagging and export write of the markup they do not move, byte for
// byte: processing instructions, character references, other encodings.
struct WrittenCase {
    const char* name;
    const char* log;
    const char* tagged[3];    // each stands in the tagged file (nullptr ends)
    const char* exported[3];  // each stands in the export (nullptr ends); {"-"}: no export
    const char* absent;       // stands in neither file (nullptr: no such text)
};

size_t count_of(const std::string& text, const char* piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Logs marked "-" have no newest batch with content or, for windows-1252, hold a byte beyond ASCII
// that is not converted. A reference stays one where the encoding cannot hold its character, and
// is written in upper-case hex: 4e2d comes back as 4E2D in an ISO-8859-1 log, but turns into three
// UTF-8 bytes in a log without a declaration. The ISO-8859-1 byte E9 becomes the pair C3 A9 in the
// export.
const WrittenCase kWrittenCases[] = {
    {"an instruction whose target begins with xml stays one",
     "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"a.xsl\"?><EventLog><Old/><Event><T>1</T></Event></EventLog>",
     {"<?xml-stylesheet href=\"a.xsl\"?>"},
     {"-"},
     nullptr},
    {"an instruction holding \">\" ends at the first \"?>\"",
     "<EventLog><Old><Event><T>0</T></Event></Old><?pi a>b?><Event><T>1</T></Event></EventLog>",
     {"<?pi a>b?>"},
     {"<T>0</T>"},
     "?&gt;"},
    {"a declaration after the first node is an instruction, kept as written",
     "<!--c--><?xml version='9'?><EventLog><Event><T>1</T></Event></EventLog>",
     {"<?xml version='9'?>"},
     {"-"},
     "version=\"9\""},
    {"no declaration: references are UTF-8",
     "<EventLog><Old><Event><T>&#x4e2d;&#x1F600;&#xE9;</T></Event></Old><Event><T>&#233;</T></Event></EventLog>",
     {"<T>\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9</T>", "<T>\xc3\xa9</T>"},
     {"<T>\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9</T>"},
     "&#"},
    {"ISO-8859-1: references beyond it written back as references, its bytes converted in the export",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><EventLog><Old><Event><T>&#x4e2d;&#x1F600;</T>"
     "<\xc4>caf\xe9</\xc4></Event></Old><Event><T>&#x4E2D;</T></Event></EventLog>",
     {"encoding=\"ISO-8859-1\"", "<T>&#x4E2D;&#x1F600;</T>", "<\xc4>caf\xe9</\xc4>"},
     {"encoding=\"utf-8\"", "<T>&#x4E2D;&#x1F600;</T>", "<\xc3\x84>caf\xc3\xa9</\xc3\x84>"},
     "<T>-"},
    {"latin1 is ISO-8859-1 by another name",
     "<?xml version=\"1.0\" encoding=\"latin1\"?><EventLog><Old><Event><T>caf\xe9</T></Event></Old>"
     "<Event><T>1</T></Event></EventLog>",
     {"encoding=\"latin1\"", "<T>caf\xe9</T>"},
     {"encoding=\"utf-8\"", "<T>caf\xc3\xa9</T>"},
     nullptr},
    {"US-ASCII: a reference beyond ASCII stays a reference",
     "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><EventLog><Old><Event><T>caf&#xE9;</T></Event></Old>"
     "<Event><T>&#xE9;</T></Event></EventLog>",
     {"<T>caf&#xE9;</T>", "<T>&#xE9;</T>"},
     {"<T>caf&#xE9;</T>"},
     "\xe9"},
    {"another encoding: bytes beyond ASCII kept in the tagged file, not exported",
     "<?xml version=\"1.0\" encoding=\"windows-1252\"?><EventLog><Old><Event><T>\x80 5</T></Event></Old>"
     "<Event><T>\x80</T></Event></EventLog>",
     {"encoding=\"windows-1252\"", "<T>\x80 5</T>", "<T>\x80</T>"},
     {"-"},
     "\xc2\x80"},
    {"another encoding: ASCII and references exported",
     "<?xml version=\"1.0\" encoding=\"windows-1252\"?><EventLog><Old><Event><T>&#x20AC; 5</T></Event></Old>"
     "</EventLog>",
     {"encoding=\"windows-1252\"", "<Old />", "<T>&#x20AC; 5</T>"},
     {"<T>&#x20AC; 5</T>"},
     "\x80"},
};

TEST(EventLogFiles, WriteBackMarkupAsItWasAndTheExportInUtf8) {
    for (const WrittenCase& c : kWrittenCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvtest::write_file(kLog, c.log));
        unlink(kExport);
        char path[64] = "/mnt/sd/config/eventlog_3.xml";
        // Export has to run first. Tagging adds a batch of its own, and the export would then hold
        // that one instead of the batch the table describes.
        const int exported = NewTempSysLogFile(path);
        const std::string export_text = qvtest::read_file(kExport);
        if (std::strcmp(c.exported[0], "-") == 0) {
            EXPECT_EQ(exported, 0);
            EXPECT_NE(access(kExport, F_OK), 0);
        } else {
            EXPECT_EQ(exported, 1);
            for (const char* piece : c.exported) {
                // Array places the table leaves out are null, so the first null ends the list.
                if (piece == nullptr) break;
                EXPECT_NE(export_text.find(piece), std::string::npos) << piece << " not in\n" << export_text;
            }
            if (c.absent != nullptr) {
                EXPECT_EQ(export_text.find(c.absent), std::string::npos) << export_text;
            }
            // The space after xml keeps a stylesheet instruction from being counted as a
            // declaration.
            EXPECT_EQ(count_of(export_text, "<?xml "), 1u) << export_text;
        }
        EXPECT_EQ(tag(kLog), 1);
        const std::string tagged = qvtest::read_file(kLog);
        EXPECT_NE(tagged, c.log);
        for (const char* piece : c.tagged) {
            if (piece == nullptr) break;
            EXPECT_NE(tagged.find(piece), std::string::npos) << piece << " not in\n" << tagged;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(tagged.find(c.absent), std::string::npos) << tagged;
        }
        // At most one instead of exactly one, because some of the logs have no declaration to
        // begin with.
        EXPECT_LE(count_of(tagged, "<?xml "), 1u) << tagged;
        // TinyXML's own reading: every event moved, none in the root.
        EXPECT_EQ(events_in(kLog), events_in_text(c.log));
    }
}

// A document type may declare entities, which are not expanded here: such a
// file is not read, so nothing is written that reads otherwise than it did.
TEST(EventLogFiles, DocumentWithADocumentTypeIsNotRead) {
    // The second document type declares nothing, so it shows that the document type itself is
    // enough for the file to be left unread, whether or not an entity is used.
    const char* const logs[] = {
        "<!DOCTYPE EventLog [<!ENTITY who \"operator\">]><EventLog><Old><Event><By>&who;</By></Event></Old>"
        "<Event><By>&who;</By></Event></EventLog>",
        "<!DOCTYPE EventLog><EventLog><Old><Event><T>1</T></Event></Old><Event><T>1</T></Event></EventLog>",
    };
    for (const char* log : logs) {
        SCOPED_TRACE(log);
        ASSERT_TRUE(qvtest::write_file(kLog, log));
        unlink(kExport);
        char path[64] = "/mnt/sd/config/eventlog_3.xml";
        EXPECT_EQ(NewTempSysLogFile(path), 0);
        EXPECT_STREQ(path, kLog);
        EXPECT_NE(access(kExport, F_OK), 0);
        EXPECT_EQ(tag(kLog), 0);
        EXPECT_EQ(qvtest::read_file(kLog), log);
    }
}

struct ExportCase {
    const char* name;
    const char* log;
    const char* exported;  // shape of the temporary file; nullptr: result 0, nothing written
};

std::string fifty_events() {
    std::string text = "<EventLog><Old>";
    for (int i = 0; i < 50; ++i) text += "<Event><N>" + std::to_string(i) + "</N></Event>";
    return text + "</Old></EventLog>";
}

// Builds the expected shape with the same numbering as fifty_events; the comma is left out after
// number 49, the last one.
std::string fifty_exported() {
    std::string text = "EventLog(Count=10)[Old[";
    for (int i = 0; i < 50; ++i) text += "Event[N[\"" + std::to_string(i) + "\"]]" + (i < 49 ? "," : "");
    return text + "]]";
}

TEST(EventLogExport, Table) {
    // These named strings outlive the table, whose entries only hold pointers into them.
    const std::string fifty = fifty_events(), fifty_shape = fifty_exported();
    // Count is 10 in each export, whether the source says 1 or nothing and even with fifty events.
    // An Old that holds only a Note has a child and is exported as an empty Old, while an Old
    // without children gives 0.
    const ExportCase cases[] = {
        {"one event", "<EventLog Count=\"1\"><Old><Event><T>1</T></Event></Old></EventLog>",
         "EventLog(Count=10)[Old[Event[T[\"1\"]]]]"},
        {"fifty events", fifty.c_str(), fifty_shape.c_str()},
        {"the newest batch only, its events only",
         "<EventLog><Old><Event><T>old</T></Event></Old><Event><T>untagged</T></Event>"
         "<Old><!--x--><Note/><Event a=\"1\"><T><![CDATA[<new>]]></T><U/></Event></Old><!--after--></EventLog>",
         "EventLog(Count=10)[Old[Event[T[\"<new>\"],U]]]"},
        {"an empty newest batch", "<EventLog><Old><Event><T>1</T></Event></Old><Old/></EventLog>", nullptr},
        {"a newest batch of other children only", "<EventLog><Old><Note/></Old></EventLog>", "EventLog(Count=10)[Old]"},
        {"no batch", "<EventLog><Event><T>1</T></Event></EventLog>", nullptr},
        {"another root", "<Other><Old><Event/></Old></Other>", nullptr},
        {"not XML", "<<<", nullptr},
        {"empty file", "", nullptr},
    };
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvtest::write_file(kLog, c.log));
        // Known content at the export path makes both outcomes visible: it is replaced when the
        // result is 1 and left alone when it is 0.
        ASSERT_TRUE(qvtest::write_file(kExport, "an earlier export"));
        // On success the library writes the export path into this array, so it has to be writable
        // and long enough for that path.
        char path[256] = "/mnt/sd/config/eventlog_3.xml";
        if (c.exported != nullptr) {
            EXPECT_EQ(NewTempSysLogFile(path), 1);
            EXPECT_STREQ(path, "/tmp/Agentevent.log");
            EXPECT_EQ(file_shape(kExport), c.exported);
            TiXmlDocument doc;
            ASSERT_TRUE(doc.LoadFile(kExport));
            // Shapes leave the declaration out, so it is checked separately, and it has to be the
            // first node of the document.
            const TiXmlDeclaration* declaration = doc.FirstChild()->ToDeclaration();
            ASSERT_NE(declaration, nullptr);
            EXPECT_STREQ(declaration->Version(), "1.0");
            EXPECT_STREQ(declaration->Encoding(), "utf-8");
            EXPECT_STREQ(declaration->Standalone(), "");
        } else {
            EXPECT_EQ(NewTempSysLogFile(path), 0);
            EXPECT_STREQ(path, kLog);
            EXPECT_EQ(qvtest::read_file(kExport), "an earlier export");
        }
        EXPECT_EQ(qvtest::read_file(kLog), c.log);  // the source is only read
    }
    // The path of a file that does not exist has to come back unchanged, just like that of a log
    // that gives no export.
    char missing[256] = "/mnt/sd/config/eventlog_99.xml";
    EXPECT_EQ(NewTempSysLogFile(missing), 0);
    EXPECT_STREQ(missing, "/mnt/sd/config/eventlog_99.xml");
}

TEST(EventLogExport, ReplacesALinkAtTheTemporaryPathInsteadOfWritingThroughIt) {
    ASSERT_TRUE(qvtest::write_file("/tmp/elsewhere", "keep"));
    // The link has to be in place before the export runs, and symlink fails if something is
    // already at that path.
    ASSERT_EQ(symlink("/tmp/elsewhere", kExport), 0);
    ASSERT_TRUE(qvtest::write_file(kLog, "<EventLog><Old><Event><T>1</T></Event></Old></EventLog>"));
    // Long enough for both paths: the source takes 30 bytes with its NUL, the export path 20.
    char path[32] = "/mnt/sd/config/eventlog_3.xml";
    EXPECT_EQ(NewTempSysLogFile(path), 1);
    // Writing through the link would have replaced this text, so finding it unchanged shows that
    // the link itself gave way to a new file.
    EXPECT_EQ(qvtest::read_file("/tmp/elsewhere"), "keep");
    EXPECT_EQ(file_shape(kExport), "EventLog(Count=10)[Old[Event[T[\"1\"]]]]");
}

}  // namespace
