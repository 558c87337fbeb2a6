// How the runtime reads the names in a reply: a namespace declaration is bound
// to a table entry by its pattern exactly when soap_tag_cmp matches them, and
// each special attribute still takes effect under its name.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stdsoap2.h"

namespace {

// Every string of length 0..max_length over the alphabet.
std::vector<std::string> strings_over(const std::string& alphabet, std::size_t max_length) {
    // The empty string seeds the list, and each pass appends one character to the strings of the
    // pass before, so the result runs shortest first. For "ab" and 2 it grows from "" to a, b and
    // then aa, ab, ba, bb: seven strings.
    std::vector<std::string> all{""};
    for (std::size_t begin = 0, length = 1; length <= max_length; ++length) {
        // The end is fixed before the inner loop because push_back makes the vector grow; reading
        // all.size() afresh would keep extending the same pass without end.
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet) all.push_back(all[i] + c);
        begin = end;
    }
    return all;
}

// Runs each pair through one context and one table entry, rewriting the pattern in place. The
// second, all-null row ends the table, so index 0 is the sole index a match can give.
class NamespacePatterns : public ::testing::Test {
protected:
    void SetUp() override {
        soap_ = soap_new();
        ASSERT_NE(soap_, nullptr);
        // The context is pointed straight at the member table, not at a copy, so that a pattern
        // written by bound() is what the next declaration is compared with.
        soap_->local_namespaces = table_;
    }
    void TearDown() override {
        soap_->local_namespaces = nullptr;  // the table is this fixture's own
        soap_free(soap_);
    }
    // Whether a declaration of uri is bound to the entry whose pattern is in.
    bool bound(const std::string& uri, const std::string& in) {
        // The entry borrows the characters of in, which are good for this call only; every call
        // therefore sets the pattern again before it pushes.
        table_[0].in = in.c_str();
        struct soap_nlist* np = soap_push_namespace(soap_, "p", uri.c_str());
        EXPECT_NE(np, nullptr);
        // Taken before the pop, which removes the declaration that np points to. The null check is
        // needed because EXPECT_NE records a failure and carries on.
        const bool taken = np && np->index == 0;
        soap_pop_namespace(soap_);
        // A match can leave an allocated string in the entry. It is released and reset here so
        // that one pair's result can't influence the next one and a long sweep doesn't pile up
        // memory.
        if (table_[0].out) {
            SOAP_FREE(soap_, table_[0].out);
            table_[0].out = nullptr;
        }
        return taken;
    }
    void expect_same(const std::string& uri, const std::string& in) {
        // soap_tag_cmp returns 0 for a match, hence the == 0. A mismatch is not fatal, so a sweep
        // goes on and reports each differing pair.
        EXPECT_EQ(bound(uri, in), soap_tag_cmp(uri.c_str(), in.c_str()) == 0)
            << "URI \"" << uri << "\", pattern \"" << in << "\"";
    }

    struct soap* soap_ = nullptr;
    // An "ns" no URI below equals, so that the pattern alone decides.
    struct Namespace table_[2] = {{"p", "urn:none", nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
};

// Every pattern of up to 4 characters over letters of both cases, '-' and
// '*' against every URI of up to 5 characters that also holds a quote (where
// the comparison stops): the tails, stars and lengths all meet here.
TEST_F(NamespacePatterns, BoundExactlyWhenTheComparisonMatchesForEveryShortPair) {
    // 1+4+16+64+256 = 341 patterns here and 1+6+36+216+1296+7776 = 9331 URIs below give 3,181,871
    // pairs. One more character in either length multiplies the work by about four or six.
    const std::vector<std::string> patterns = strings_over("aB-*", 4);
    const std::vector<std::string> uris = strings_over("aAbB\"-", 5);
    int matches = 0;
    for (const std::string& in : patterns)
        for (const std::string& uri : uris) {
            expect_same(uri, in);
            matches += soap_tag_cmp(uri.c_str(), in.c_str()) == 0;
        }

    // The sweep holds both answers in number.
    EXPECT_GT(matches, 100000);
    // The pairs left over are the non-matches. Together the two bounds keep the agreement from
    // being trivial, as it would be if nearly every pair got the same answer.
    EXPECT_GT(patterns.size() * uris.size() - static_cast<std::size_t>(matches), 100000u);
}

// The reply's own declarations against the table's patterns, and near misses.
TEST_F(NamespacePatterns, BoundExactlyWhenTheComparisonMatchesForSchemaAndEnvelopeUris) {
    const char* const patterns[] = {"http://www.w3.org/*/soap-envelope",
                                    "http://www.w3.org/*/soap-encoding",
                                    "http://www.w3.org/*/XMLSchema-instance",
                                    "http://www.w3.org/*/XMLSchema",
                                    "http://*/XMLSchema*",
                                    "*XMLSchema",
                                    "*",
                                    "**",
                                    "http://www.w3.org/2001/XMLSchema",
                                    ""};
    const char* const uris[] = {"http://schemas.xmlsoap.org/soap/envelope/",
                                "http://www.w3.org/2003/05/soap-envelope",
                                "http://www.w3.org/2003/05/soap-encoding",
                                "http://www.w3.org/2001/XMLSchema-instance",
                                "http://www.w3.org/1999/XMLSchema-instance",
                                "http://www.w3.org/2001/XMLSchema",
                                "HTTP://WWW.W3.ORG/2001/xmlschema",
                                "http://www.w3.org/2001/XMLSchema\"-instance",
                                "http://www.w3.org/2001/XMLSchemaXinstance",
                                "http://www.w3.org/2001/XMLSchema-instanceX",
                                "http://www.w3.org/XMLSchema",
                                "http://www.w3.org//XMLSchema",
                                "/XMLSchema",
                                "http://tempuri.org/",
                                "\"http://www.w3.org/2001/XMLSchema",
                                ""};
    for (const char* in : patterns)
        for (const char* uri : uris) expect_same(uri, in);
    // The loops above only show that both sides agree, so these two lines pin the answers
    // themselves. The star takes "2001" in the first; in the second "-instance" is left over after
    // the pattern ends, so there is no match.
    EXPECT_TRUE(bound("http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema"));
    EXPECT_FALSE(bound("http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema"));
}

// Each special attribute of an element, read by soap_peek_element, and what it sets.
struct SpecialAttribute {
    short version;
    const char* attribute;
    // A function and not a member pointer, since the fields differ in type: text, flags and
    // pointers all have to end up as comparable strings.
    const char* (*effect)(const struct soap*);  // the field it sets, as text
    const char* expected;
};

const char* type_of(const struct soap* soap) { return soap->type; }
const char* null_of(const struct soap* soap) { return soap->null ? "null" : "not null"; }
const char* style_of(const struct soap* soap) { return soap->encodingStyle ? "styled" : "no style"; }
const char* array_of(const struct soap* soap) {
    // Static so that the returned pointer outlives the call. The next call overwrites it, so a
    // result must be used before array_of runs again.
    static std::string text;
    // The bars keep the three fields apart, so a value stored in the wrong one shows: "|3|" is a
    // size alone, "||[1]" an offset alone.
    text = std::string(soap->arrayType) + "|" + soap->arraySize + "|" + soap->arrayOffset;
    return text.c_str();
}
const char* position_of(const struct soap* soap) { return soap->position == 1 ? "one" : "other"; }
const char* root_of(const struct soap* soap) { return soap->root == 1 ? "root" : "not root"; }
const char* must_of(const struct soap* soap) { return soap->mustUnderstand ? "must" : "may"; }
const char* other_of(const struct soap* soap) { return soap->other ? "other" : "ours"; }
const char* href_of(const struct soap* soap) { return soap->href; }

// GoogleTest finds this by argument-dependent lookup and prints the attribute in failure messages
// in place of the struct's raw bytes.
void PrintTo(const SpecialAttribute& c, std::ostream* os) { *os << c.attribute; }

class SpecialAttributes : public ::testing::TestWithParam<SpecialAttribute> {};

TEST_P(SpecialAttributes, TakeEffectUnderTheirNames) {
    // The ids differ from the prefixes e, c, i and w used in the element, so an attribute can be
    // recognised only through its namespace URI.
    static const struct Namespace table[] = {
        {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", nullptr, nullptr},
        {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", nullptr, nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", nullptr, nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
        {"wsdl", "http://schemas.xmlsoap.org/wsdl/", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    const SpecialAttribute& c = GetParam();
    struct soap* soap = soap_new();
    ASSERT_NE(soap, nullptr);
    soap_set_namespaces(soap, table);
    soap_begin(soap);
    soap->mode |= SOAP_ENC_MTOM;  // an href that is no "#id" is kept
    // Cleared first, so that "styled" can come only from the attribute being parsed.
    soap->encodingStyle = nullptr;
    // Declarations are bound against local_namespaces, so it has to be in place before the
    // element, with its xmlns attributes, is read.
    soap_set_local_namespaces(soap);
    ASSERT_NE(soap->local_namespaces, nullptr);
    const std::string element = std::string(
                                    "<e xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                    "xmlns:c=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                                    "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                    "xmlns:w=\"http://schemas.xmlsoap.org/wsdl/\" ") +
                                c.attribute + ">";
    // The parser reads from this string, which it borrows; element must stay alive and unchanged
    // until the pointer is cleared below.
    soap->is = element.c_str();
    soap->version = c.version;
    ASSERT_EQ(soap_peek_element(soap), SOAP_OK);
    // Runs before the cleanup because some effects return pointers into the context. It is not
    // fatal, so a wrong value still reaches the cleanup.
    EXPECT_STREQ(c.effect(soap), c.expected) << c.attribute;
    soap->is = nullptr;
    // The order matters: managed objects go first, then the context's temporary data, then the
    // context itself.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// One case at least for each letter the special names begin with.
INSTANTIATE_TEST_SUITE_P(
    EveryName, SpecialAttributes,
    ::testing::Values(SpecialAttribute{1, "i:type=\"xsd:string\"", type_of, "xsd:string"},
                      SpecialAttribute{1, "i:nil=\"true\"", null_of, "null"},
                      SpecialAttribute{1, "i:null=\"1\"", null_of, "null"},
                      SpecialAttribute{1, "i:nil=\"false\"", null_of, "not null"},
                      SpecialAttribute{0, "e:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"", style_of,
                                       "styled"},
                      SpecialAttribute{1, "c:arrayType=\"xsd:int[3]\"", array_of, "xsd:int|[3]|"},
                      SpecialAttribute{1, "c:offset=\"[1]\"", array_of, "||[1]"},
                      SpecialAttribute{1, "c:position=\"[1]\"", position_of, "one"},
                      SpecialAttribute{1, "c:root=\"1\"", root_of, "root"},
                      SpecialAttribute{1, "e:mustUnderstand=\"1\"", must_of, "must"},
                      SpecialAttribute{1, "e:actor=\"urn:someone\"", other_of, "other"},
                      SpecialAttribute{1, "e:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"", other_of, "ours"},
                      SpecialAttribute{2, "c:itemType=\"xsd:int\"", array_of, "xsd:int||"},
                      SpecialAttribute{2, "c:arraySize=\"3\"", array_of, "|3|"},
                      SpecialAttribute{2, "e:mustUnderstand=\"true\"", must_of, "must"},
                      SpecialAttribute{2, "e:role=\"urn:someone\"", other_of, "other"},
                      SpecialAttribute{0, "w:required=\"true\"", must_of, "must"},
                      SpecialAttribute{1, "href=\"cid:part\"", href_of, "cid:part"},
                      // Names beside the special ones change nothing.
                      SpecialAttribute{1, "x:type=\"xsd:string\"", type_of, ""},
                      SpecialAttribute{1, "i:kind=\"xsd:string\"", type_of, ""},
                      SpecialAttribute{1, "e:mustunderstand=\"1\"", must_of, "may"},
                      SpecialAttribute{1, "Href=\"cid:part\"", href_of, ""}),
    [](const ::testing::TestParamInfo<SpecialAttribute>& case_info) {
        // The case's number and its attribute's name, in letters and digits.
        std::string name = std::to_string(case_info.index) + "_";
        // Stopping at '=' leaves the value out, so i:nil="true" and i:nil="false" differ only by
        // index: 1_i_nil and 3_i_nil. The cast matters because isalnum is undefined for negative
        // char values.
        for (const char* c = case_info.param.attribute; *c && *c != '='; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
