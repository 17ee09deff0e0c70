/*
 * Turns a request target into a status and a text body. servePage cuts the target at the first '?'
 * and hands the rest to a page builder. The vb page works through its items from left to right,
 * carrying a selected channel and a working copy of the image parameters from one item to the
 * next, so the order of items matters. Changed parameters go back to the device in one write after
 * the last item.
 */
#include "devsim/http/cgi.h"

#include <cstdlib>
#include <vector>

namespace devsim::http {
namespace {

// The sizes a device of this kind offers; a stream's own size is added when missing.
constexpr int kSizes[][2] = {{1920, 1080}, {1280, 720}, {704, 576},
                             {640, 360},   {352, 288},  {320, 180}};

// Accepts a whole decimal number within plus or minus 1000000 and leaves *out untouched otherwise.
// "12x" fails because the end pointer stops at 'x'. Text too large for a long fails as well, since
// strtol then returns the limit of long, which lies outside the range.
bool parseInt(const std::string& text, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -1000000 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

// Drops empty pieces, so "a&&b" gives "a" and "b", and empty text gives an empty list. The loop
// ends once pos is one past the end of the text.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t next = text.find(sep, pos);
        if (next == std::string::npos) next = text.size();
        if (next > pos) out.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

// Encoding answers for one item ("getahdencodemainframerate" and the like), by the stream
// selector channel * 10 + (main 0, sub 1). Empty when the item is not an encoding item.
std::string encodingItem(const std::string& item, int channel, const DeviceContext& device) {
    static const std::string kPrefix = "getahdencode";
    if (item.rfind(kPrefix, 0) != 0) return "";
    std::string rest = item.substr(kPrefix.size());
    int sub;
    if (rest.rfind("main", 0) == 0) {
        sub = 0;
        rest = rest.substr(4);
    } else if (rest.rfind("sub", 0) == 0) {
        sub = 1;
        rest = rest.substr(3);
    } else {
        return "";
    }
    const auto it = device.streams.find(channel * 10 + sub);
    // A main or sub item for a stream the device lacks is answered here, before its suffix is
    // looked at. Channel 3 with "sub" looks up selector 31.
    if (it == device.streams.end()) return item + "=ERROR\n";
    const StreamConfig& c = it->second->config;
    int index = 0;
    const std::string list = resolutionList(c.width, c.height, &index);
    if (rest == "framerate") return item + "=" + std::to_string(c.fps) + "\n";
    if (rest == "resolution") return item + "=" + std::to_string(index) + "\n";
    if (rest == "resolutionjoin") return item + "=" + list + "\n";
    if (rest == "bitrate") return item + "=" + std::to_string(it->second->bitrateKbps) + "\n";
    // An unknown suffix also returns empty, so vbPage goes on to its other keys and ends at its
    // generic ERROR answer.
    return "";
}

}  // namespace

// Walks kSizes once and writes width x height in by pixel count when it is not a standard size.
// For 800x600 (480000 pixels) the first smaller entry is 704x576 (405504), so it goes in before
// that one and *index is 2. For 1280x720 nothing is inserted and *index is 1.
std::string resolutionList(int width, int height, int* index) {
    std::string list;
    int n = 0;
    bool found = false;
    for (const auto& s : kSizes) {
        if (!found && (s[0] * s[1] < width * height)) {  // keep the list sorted, largest first
            list += std::to_string(width) + "x" + std::to_string(height) + ";";
            *index = n++;
            found = true;
        }
        if (s[0] == width && s[1] == height) {
            *index = n;
            found = true;
        }
        list += std::to_string(s[0]) + "x" + std::to_string(s[1]) + ";";
        ++n;
    }
    // Reached by a size that no entry matches or undercuts: 160x120 goes last, with index 6.
    if (!found) {
        list += std::to_string(width) + "x" + std::to_string(height) + ";";
        *index = n;
    }
    return list;
}

// The address, MAC, name, software version and channel count come from the configured info values;
// the other items are fixed text. The last item gets its "<br>" too.
std::string deviceInfoPage(const DeviceContext& device) {
    const DeviceInfoValues& v = device.config.info;
    const std::vector<std::string> items = {
        "netip=" + v.netip,
        "netmask=255.255.255.0",
        "gateway=192.168.1.1",
        "dnsip=192.168.1.1",
        "mac=" + v.mac,
        "httpport=80",
        "rtspport=554",
        "commandport=5000",
        "dhcpenable=0",
        "getdevname=" + v.devName,
        "getdevtype=NVR",
        "getsoftwareversion=" + v.softwareVersion,
        "gethardwareversion=HW1.2",
        "getserialnumber=TRV0123456789",
        "getsyschannum=" + std::to_string(v.channelCount),
        "getalarminnum=4",
        "getalarmoutnum=1",
        "getdisknum=1",
        "getvideostandard=PAL",
        "getlanguage=English",
        "gettimezone=GMT+00:00",
        "getntpenable=0",
        "getupnpenable=0",
        "getp2penable=0",
        "getaudioenable=1",
        "getmaxuser=10",
        "getonvifenable=1",
        "getbuilddate=2024-03-12",
    };
    std::string page;
    for (const std::string& item : items) page += item + "<br>";
    return page;
}

std::string vbPage(const std::string& query, DeviceContext& device) {
    std::string out;
    int channel = 0;
    // Working copy for the whole query: setters change it, and the device sees the result at the
    // end. "brightness=10&contrast=20" is therefore a single update.
    ImageParams image = device.image.get();
    bool imageChanged = false;
    for (const std::string& item : split(query, '&')) {
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        int v = 0;
        if (key == "getahdencodechannelno") {
            // A missing or out-of-range number keeps the channel chosen so far, and the answer
            // echoes the channel in effect. Encoding items before this one in the query use
            // channel 0.
            if (parseInt(value, &v) && v >= 0 && v < 1000) channel = v;
            out += key + "=" + std::to_string(channel) + "\n";
        } else if (std::string enc = encodingItem(key, channel, device); !enc.empty()) {
            out += enc;
        } else if (key == "brightness" || key == "contrast" || key == "saturation" ||
                   key == "sharpness") {
            int* field = key == "brightness"   ? &image.brightness
                         : key == "contrast"   ? &image.contrast
                         : key == "saturation" ? &image.saturation
                                               : &image.sharpness;
            // Values outside 0 to 255 are answered with ERROR and leave the working copy as it
            // was, while the remaining items are still handled.
            if (eq != std::string::npos && parseInt(value, &v) && v >= 0 && v <= 255) {
                *field = v;
                imageChanged = true;
                out += key + "=OK\n";
            } else {
                out += key + "=ERROR\n";
            }
        } else if (key == "getbrightness" || key == "getcontrast" || key == "getsaturation" ||
                   key == "getsharpness") {
            // Once this query has set something, reads come from the working copy, so
            // "brightness=10&getbrightness" answers 10 although the device has not been updated
            // yet.
            const ImageParams cur = imageChanged ? image : device.image.get();
            const int val = key == "getbrightness"   ? cur.brightness
                            : key == "getcontrast"   ? cur.contrast
                            : key == "getsaturation" ? cur.saturation
                                                     : cur.sharpness;
            out += key + "=" + std::to_string(val) + "\n";
        } else if (key == "imageparadefault") {
            if (value == "1") {
                // Takes effect at once and discards changes made earlier in the query. Reloading
                // the copy lets a later setter build on the defaults:
                // "imageparadefault=1&contrast=20" ends as the defaults with contrast 20.
                device.image.restoreDefaults();
                image = device.image.get();
                imageChanged = false;
                out += key + "=OK\n";
            } else {
                out += key + "=ERROR\n";
            }
        } else if (key == "getalarmstatus") {
            out += std::string("getalarmstatus=") + (device.alarm.load() ? "2" : "0") + "\n";
        } else if (!key.empty()) {
            out += key + "=ERROR\n";
        }
    }
    if (imageChanged) device.image.set(image);
    return out;
}

// The path must match exactly. "/vb.htm" without a query is still a known page and gives 200 with
// an empty body.
CgiResult servePage(const std::string& target, DeviceContext& device) {
    const std::size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    if (path == "/ini.htm") return {200, deviceInfoPage(device)};
    if (path == "/vb.htm") return {200, vbPage(query, device)};
    return {404, "<html><body>404 Not Found</body></html>\n"};
}

}  // namespace devsim::http
