/*
 * Turns a described session into codec codes, the four videoinfo numbers and a picture size.
 * CollectMediaInformation drives the rest: for a video section it walks the saved text, with
 * CheckSdpLine cutting off one line at a time and ParseVideoInfoLine testing it, then decodes the
 * parameter set of the fmtp line for PictureSizeFromSps. Nothing is kept between calls, and a step
 * that fails leaves its fields in the caller's struct as they were.
 */
#include "live/sdp_extensions.h"

#include <cctype>
#include <limits>
#include <vector>

#include "crypto/base64.h"
#include "live/codec_codes.h"
#include "live/sps_size.h"
#include "rtsp/depacketizer.h"

namespace rtsp_access {
namespace {

constexpr std::string_view kInvalidLinePrefix = "Invalid SDP line: ";
constexpr std::string_view kVideoInfoTag = "a=videoinfo:";

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// scanf's %d on text[*at...]: leading white space, an optional sign, at least one digit.
bool ScanInt(std::string_view text, std::size_t* at, int32_t* value) {
    std::size_t i = *at;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digitsStart = i;
    int64_t magnitude = 0;
    // One above the int32 maximum, so that negation can still form the lowest int32. Clamping at
    // each digit keeps the product inside 64 bits, however long the number is.
    constexpr int64_t kClamp = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kClamp) magnitude = kClamp;
        ++i;
    }
    // A lone sign or no digits fails with *at unchanged.
    if (i == digitsStart) return false;
    int64_t signedValue = negative ? -magnitude : magnitude;
    // 3000000000 is held at 2147483648 and comes out as 2147483647; -3000000000 comes out as
    // -2147483648.
    if (signedValue > std::numeric_limits<int32_t>::max()) {
        signedValue = std::numeric_limits<int32_t>::max();
    }
    *value = static_cast<int32_t>(signedValue);
    *at = i;
    return true;
}

}  // namespace

SdpLine CheckSdpLine(std::string_view text, std::string* message) {
    SdpLine result;
    std::size_t end = 0;
    while (end < text.size() && !IsLineBreak(text[end])) ++end;
    result.line = text.substr(0, end);
    std::size_t next = end;
    while (next < text.size() && IsLineBreak(text[next])) ++next;
    // For "a=x\r\nb=y" the line is 3 long and next is 5. Blank lines after a line belong to the
    // same run of breaks and are skipped with it.
    result.next = next < text.size() ? next : std::string_view::npos;
    // Empty text is not an empty line: it has no break to begin with, so it counts as invalid.
    const bool empty = end == 0 && end < text.size();  // begins with CR or LF
    result.valid = empty || (result.line.size() >= 2 && result.line[1] == '=' &&
                             result.line[0] >= 'a' && result.line[0] <= 'z');
    if (!result.valid && message != nullptr) {
        message->assign(kInvalidLinePrefix);
        message->append(result.line);
    }
    return result;
}

bool ParseVideoInfoLine(std::string_view line, VideoInfo* info) {
    if (line.substr(0, kVideoInfoTag.size()) != kVideoInfoTag) return false;
    std::size_t at = kVideoInfoTag.size();
    int32_t values[4] = {};
    // The "*" must follow the digits at once, while white space before a number is accepted.
    // "1920*1080*25*0" gives 1920, 1080, 25 and 0; text after the fourth number is ignored.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= line.size() || line[at] != '*') return false;
            ++at;
        }
        if (!ScanInt(line, &at, &values[i])) return false;
    }
    info->value1 = values[0];
    info->value2 = values[1];
    info->value3 = values[2];
    info->value4 = values[3];
    return true;
}

bool FindVideoInfo(std::string_view savedSdpLines, VideoInfo* info, std::string* message) {
    SdpLine current = CheckSdpLine(savedSdpLines, message);  // the "m=" line
    if (!current.valid) return false;
    while (current.next != std::string_view::npos) {
        // next counts from the start of the current view, so the view is cut before the next
        // check.
        savedSdpLines = savedSdpLines.substr(current.next);
        current = CheckSdpLine(savedSdpLines, message);
        if (!current.valid) return false;
        if (ParseVideoInfoLine(current.line, info)) return true;
    }
    return false;
}

namespace {

// The first parameter set of the fmtp parameter `name` ("sprop-parameter-sets", "sprop-sps") in
// the section's fmtp line, decoded; empty when absent.
std::vector<uint8_t> FmtpParameterSet(const std::string& lines, const std::string& name) {
    size_t fmtp = lines.find("a=fmtp:");
    if (fmtp == std::string::npos) return {};
    size_t lineEnd = lines.find_first_of("\r\n", fmtp);
    std::string line =
        lines.substr(fmtp, lineEnd == std::string::npos ? std::string::npos : lineEnd - fmtp);
    // The parameters follow the format number and a blank.
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return {};
    const std::string value = rtsp::FmtpParameter(line.substr(blank + 1), name);
    // For "AAA,BBB" only "AAA" is decoded; without a comma, find gives npos and the whole value is
    // taken.
    return trelvik::crypto::base64Decode(std::string_view(value).substr(0, value.find(',')));
}

// The codec name, compared exactly, picks the parameter to look for and the NAL header layout.
// Width and height are stored together or not at all.
void FindSpsSize(const SubsessionDescription& subsession, MediaInformation* info) {
    const bool h265 = subsession.codecName == "H265";
    if (!h265 && subsession.codecName != "H264") return;
    const std::vector<uint8_t> sps =
        FmtpParameterSet(subsession.savedSdpLines, h265 ? "sprop-sps" : "sprop-parameter-sets");
    int width = 0, height = 0;
    if (!sps.empty() && PictureSizeFromSps(sps.data(), sps.size(), h265, &width, &height)) {
        info->spsWidth = width;
        info->spsHeight = height;
    }
}

}  // namespace

void CollectMediaInformation(const std::vector<SubsessionDescription>& subsessions,
                             MediaInformation* info, std::string* message) {
    for (const SubsessionDescription& subsession : subsessions) {
        if (subsession.mediumName == "video") {
            info->videoCode = VideoCodecCode(subsession.payloadType, subsession.codecName);
            FindVideoInfo(subsession.savedSdpLines, &info->videoInfo, message);
            FindSpsSize(subsession, info);
        } else if (subsession.mediumName == "audio") {
            info->audioCode =
                AudioCodecCode(subsession.payloadType, subsession.clockRate, subsession.codecName);
        }
    }
}

}  // namespace rtsp_access
