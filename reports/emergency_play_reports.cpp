// Emergency text and play-state reports, and the reader of the emergency-text feed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device_name.h"
#include "platform/vexocom.h"
#include "platform/xml_file.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"
#include "tinyxml.h"

namespace {

const char kFeedPath[] = "/tmp/et.rss";
// A real feed is a few hundred bytes; a larger file reads as no feed at once,
// so that a runaway writer cannot make the reader hold megabytes of nodes.
constexpr long long kFeedMaxBytes = 65536;
constexpr size_t kTextSize = 256;
constexpr size_t kTtlSize = 8;

// Copies value into a buffer of size bytes, never splitting a UTF-8 sequence:
// the server must get well-formed text or it refuses the whole report.
void copy_cut(char* dst, size_t size, const char* value) {
    size_t n = std::strlen(value);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, value, n);
    dst[n] = '\0';
}

// A FIFO or a directory left at the feed's path reads as no feed, and so does
// a feed too large to hold.
bool load_feed(TiXmlDocument& doc) { return qv::load_xml_file_or_nothing(doc, kFeedPath, kFeedMaxBytes); }

}  // namespace

int GetETStatus(char* text, char* ttl) {
    TiXmlDocument doc;
    if (!load_feed(doc)) return 0;
    // A feed that loads is on whatever it holds: without rss or channel it is on with no text.
    TiXmlElement* rss = doc.FirstChildElement("rss");
    TiXmlElement* channel = rss ? rss->FirstChildElement("channel") : nullptr;
    if (channel == nullptr) return 1;
    for (TiXmlElement* child = channel->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const bool is_title = std::strcmp(child->Value(), "title") == 0;
        const bool is_ttl = std::strcmp(child->Value(), "ttl") == 0;
        if (!is_title && !is_ttl) continue;
        const TiXmlText* value = child->FirstChild() ? child->FirstChild()->ToText() : nullptr;
        if (value == nullptr) continue;
        // Oversized values are cut to fit rather than turning a loaded feed off; a cut ttl keeps its leading number.
        if (is_title && text) copy_cut(text, kTextSize, value->Value());
        if (is_ttl && ttl) copy_cut(ttl, kTtlSize, value->Value());
    }
    return 1;
}

void GetEmergencyInfoAndSend(char* deviceName) {
    char text[kTextSize] = {};
    char ttl[kTtlSize] = "0";
    qv::Report report;
    int on = GetETStatus(text, ttl);

    ns1__Emergency_USCOREInfo record;
    record.DeviceName = deviceName;
    record.EmergencyTextOnOff = on;
    record.EmergencyText = text;
    record.EmergencyTextTTL = static_cast<int>(std::strtol(ttl, nullptr, 10));
    _ns1__EmergencyService request;
    request.EmergencyInfo = &record;
    _ns1__EmergencyServiceResponse response;
    report.send(soap_call___ns1__EmergencyService, request, response,
                {"[qvagent] Send Emergency Info ok", "[qvagent] GetEmergencyInfoAndSend() Retry: %d \n"});
}

void GetEmergencyInfo(void) {
    qv::DeviceName name;
    GetEmergencyInfoAndSend(name.text);
}

void GetPlayerPlayInfoAndSend(char* deviceName) {
    qv::Report report;
    ns1__PlayerPlay_USCOREInfo record;
    record.DeviceName = deviceName;
    record.PlayerPlayStartStop = VexoCom_GetPlayerPlayStatus();
    _ns1__PlayerPlayService request;
    request.PlayerPlayInfo = &record;
    _ns1__PlayerPlayServiceResponse response;
    report.send(soap_call___ns1__PlayerPlayService, request, response,
                {"[qvagent] Send PlayerPlay Info ok", "[qvagent] GetPlayerPlayInfoAndSend() Retry: %d \n"});
}

void GetPlayerPlayInfo(void) {
    qv::DeviceName name;
    GetPlayerPlayInfoAndSend(name.text);
}
