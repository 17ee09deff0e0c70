/*
 * Supplies the player tests with input and gathers the library's output. Clips are read from disk
 * or encoded in memory, then cut into access units, NAL-sized frames or ADTS frames. feedAll
 * pushes those into a port, Collector records under its mutex what the callbacks deliver, and
 * waitFor polls such results from the test's thread. The splitters for video share one Annex B
 * scanner, nalUnits, and ffprobe serves as the outside check on files.
 */
#include "clip_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace player_test {

std::string clipPath(const std::string& name) { return std::string(TRELVIK_CLIP_DIR) + "/" + name; }

// A file that can't be opened gives an empty result, not an error, so callers have to check for
// emptiness.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream's destructor flushes and closes, so the bytes are in
// the file once this returns; the directory must exist already.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The process id and the counter keep parallel runs and repeated calls within one test apart. The
// directory is not removed here, and a failed mkdir marks the test failed but still returns the
// path.
std::string scratchDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "player";
    // Parameterised tests have slashes in their names, which would otherwise nest directories:
    // Bursts/PlayerSound becomes Bursts_PlayerSound.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    std::string dir = std::string(TRELVIK_CLIP_DIR) + "/../player_scratch/" + name + "." +
                      std::to_string(getpid()) + "." + std::to_string(counter++);
    std::string command = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

namespace {

struct Nal {
    size_t begin;  // first byte after the start code
    // one past the last byte
    size_t end;
};

// Returns offsets into s, not copies, without the start codes. For 00 00 00 01 67 42 00 00 00 01
// 68 CE the three-byte start codes are found at 1 and 7, giving {4, 6} and {10, 12}. Bytes before
// the first start code are ignored.
std::vector<Nal> nalUnits(const Bytes& s) {
    std::vector<Nal> out;
    size_t i = 0;
    auto isStart = [&](size_t k) {
        return k + 3 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1;
    };
    while (i < s.size() && !isStart(i)) ++i;
    while (i < s.size()) {
        size_t begin = i + 3;
        size_t j = begin;
        while (j < s.size() && !isStart(j)) ++j;
        // Zeros before the next start code belong to its four-byte form or are padding, since a
        // NAL unit can't end in a zero byte. The last unit has no start code after it and keeps
        // its bytes as they are.
        size_t end = j;
        while (end > begin && j < s.size() && s[end - 1] == 0) --end;
        out.push_back({begin, end});
        i = j;
    }
    return out;
}

}  // namespace

// Cuts a stream into pictures. A new unit begins only once the current one holds a slice, so
// parameter sets and SEI gather in front of the picture they precede, and further slices of a
// picture stay with it. Every start code is rewritten in the four-byte form.
std::vector<Bytes> splitAccessUnits(const Bytes& stream, bool hevc) {
    std::vector<Bytes> units;
    Bytes current;
    bool seenSlice = false;
    for (const Nal& nal : nalUnits(stream)) {
        // Drops units of one or two bytes, which keeps the read of p[2] below in range.
        if (nal.end <= nal.begin + 2) continue;
        const uint8_t* p = stream.data() + nal.begin;
        int type = hevc ? (p[0] >> 1) & 0x3f : p[0] & 0x1f;
        bool vcl = hevc ? type <= 31 : (type >= 1 && type <= 5);
        // The top bit is first_slice_segment_in_pic_flag in HEVC, after its two-byte header. In
        // H.264 it is set when first_mb_in_slice is 0, because Exp-Golomb codes 0 as a single 1
        // bit.
        bool firstSlice = hevc ? (p[2] & 0x80) != 0 : (p[1] & 0x80) != 0;
        // Types that can only come before a picture's first slice: parameter sets, delimiter and
        // SEI (prefix SEI in HEVC).
        bool opener = hevc ? (type >= 32 && type <= 35) || type == 39 : (type >= 6 && type <= 9);
        if (seenSlice && ((vcl && firstSlice) || opener)) {
            units.push_back(std::move(current));
            // A moved-from vector has unspecified content, so it is cleared before reuse.
            current.clear();
            seenSlice = false;
        }
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        current.insert(current.end(), kStart, kStart + 4);
        current.insert(current.end(), p, stream.data() + nal.end);
        if (vcl) seenSlice = true;
    }
    if (!current.empty()) units.push_back(std::move(current));
    return units;
}

// Holds parameter sets back and joins them to the next NAL unit of another type; each other unit
// becomes a frame of its own. SPS, PPS, IDR slice, second slice gives two frames: the first three
// together, then the second slice alone. merged lives across input units, and parameter sets with
// nothing after them are not returned.
std::vector<Bytes> splitLikeFrameAssembly(const std::vector<Bytes>& units, bool hevc) {
    std::vector<Bytes> frames;
    Bytes merged;
    for (const Bytes& unit : units) {
        for (const Nal& nal : nalUnits(unit)) {
            const uint8_t* p = unit.data() + nal.begin;
            int type = hevc ? (p[0] >> 1) & 0x3f : p[0] & 0x1f;
            bool parameterSet = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
            if (merged.empty())
                merged = {0, 0, 0, 1};
            else if (merged.size() > 4)
                merged.insert(merged.end(), {0, 0, 0, 1});
            merged.insert(merged.end(), p, unit.data() + nal.end);
            if (!parameterSet) {
                frames.push_back(std::move(merged));
                merged.clear();
            }
        }
    }
    return frames;
}

bool isKeyUnit(const Bytes& unit, bool hevc) {
    for (const Nal& nal : nalUnits(unit)) {
        int type = hevc ? (unit[nal.begin] >> 1) & 0x3f : unit[nal.begin] & 0x1f;
        // HEVC types 16 to 21 are the BLA, IDR and CRA pictures; in H.264 only an IDR slice
        // counts, so a recovery point without one is not a key unit.
        if (hevc ? (type >= 16 && type <= 21) : type == 5) return true;
    }
    return false;
}

// Frames keep their ADTS header. Splitting ends at the first position without the 0xFFF sync word
// or with a truncated frame, and returns what was found up to there.
std::vector<Bytes> splitAdts(const Bytes& s) {
    std::vector<Bytes> frames;
    size_t i = 0;
    while (i + 7 <= s.size() && s[i] == 0xff && (s[i + 1] & 0xf0) == 0xf0) {
        // The 13-bit length spans three bytes and includes the header: 80 2E 3F gives 0 + 46 * 8 +
        // 1 = 369. A length below 7 ends the loop, as 0 would never advance it.
        size_t length =
            (static_cast<size_t>(s[i + 3] & 3) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
        if (length < 7 || i + length > s.size()) break;
        frames.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(i),
                            s.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
    }
    return frames;
}

// Gives the first stream of that type, or null. The pointer goes into this Probe and lasts only as
// long as its streams do.
const std::map<std::string, std::string>* Probe::stream(const std::string& type) const {
    for (const auto& s : streams) {
        auto it = s.find("codec_type");
        if (it != s.end() && it->second == type) return &s;
    }
    return nullptr;
}

// Counting frames makes ffprobe decode the file, so nb_read_frames reflects what really decodes.
// Stream values stay as text, keyed by ffprobe's names.
Probe probe(const std::string& path) {
    Probe result;
    std::string command =
        "ffprobe -v error -count_frames -count_packets -show_entries "
        "stream=codec_type,codec_name,width,height,sample_rate,nb_read_frames,nb_read_packets,"
        "start_time:format=duration "
        "-of default=nw=0 '" +
        path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The pipe has been read to its end by now, so ffprobe can't be stuck writing; ok means it
    // exited with status 0.
    result.ok = pclose(pipe) == 0;
    std::istringstream lines(text);
    std::string line;
    std::map<std::string, std::string>* current = nullptr;
    bool inFormat = false;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            result.streams.emplace_back();
            // Points into the vector, so it is taken anew after each emplace_back, which may move
            // the elements.
            current = &result.streams.back();
            inFormat = false;
        } else if (line == "[FORMAT]") {
            inFormat = true;
            current = nullptr;
        } else if (line.rfind("[/", 0) == 0) {
            current = nullptr;
        } else {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            if (current != nullptr) (*current)[key] = value;
            if (inFormat && key == "duration") result.duration = std::atof(value.c_str());
        }
    }
    return result;
}

// Indexed by row * 2 + column: top left, top right, bottom left, bottom right.
const Rgb kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 220}, {240, 240, 240}};

// Returns one element per encoder packet, in decoding order, or nothing when the encoder is
// missing or won't open. intraRefresh has an effect for H.264 only.
std::vector<Bytes> encodeQuadrantClip(int width, int height, int frames, bool hevc, int keyEvery,
                                      int slices, bool openGop, bool intraRefresh) {
    std::vector<Bytes> units;
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (encoder == nullptr) return units;
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->gop_size = keyEvery;
    c->max_b_frames = openGop ? 4 : 0;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    if (hevc) {
        // Equal keyint and min-keyint with scene cuts off fix the key frame distance at keyEvery;
        // repeat-headers puts the parameter sets before every key frame, so decoding can begin at
        // any of them.
        std::string params = std::string(openGop ? "bframes=4:b-adapt=0:open-gop=1"
                                                 : "bframes=0:open-gop=0") +
                             ":keyint=" + std::to_string(keyEvery) +
                             ":min-keyint=" + std::to_string(keyEvery) +
                             ":scenecut=0:repeat-headers=1:log-level=error"
                             ":slices=" +
                             std::to_string(slices);
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else {
        std::string params = "repeat-headers=1:scenecut=0:slices=" + std::to_string(slices);
        if (intraRefresh) params += ":intra-refresh=1";
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
        c->keyint_min = keyEvery;
    }
    if (avcodec_open2(c, encoder, nullptr) < 0) {
        avcodec_free_context(&c);
        return units;
    }
    AVFrame* f = av_frame_alloc();
    f->width = width;
    f->height = height;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    // BT.601 limited range in integers. The red {220, 30, 30} gives Y = 19268 / 256 + 16 = 91, U =
    // 101 and V = 211.
    auto toYuv = [](const Rgb& c, int& y, int& u, int& v) {
        y = (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256 + 16;
        u = (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256 + 128;
        v = (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256 + 128;
    };
    // Takes every packet that is ready; a negative result means the encoder wants more input or
    // has finished.
    auto drain = [&] {
        while (avcodec_receive_packet(c, p) >= 0) {
            units.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the buffer sent last time; this copies it if
        // so, instead of painting over a picture in use.
        av_frame_make_writable(f);
        for (int yy = 0; yy < height; ++yy) {
            for (int xx = 0; xx < width; ++xx) {
                int q = (yy >= height / 2 ? 2 : 0) + (xx >= width / 2 ? 1 : 0);
                int Y, U, V;
                toYuv(kQuadrants[q], Y, U, V);
                f->data[0][yy * f->linesize[0] + xx] = static_cast<uint8_t>(Y);
                // 4:2:0 chroma has one sample per 2x2 block, taken from the block's top left
                // pixel.
                if ((yy % 2) == 0 && (xx % 2) == 0) {
                    f->data[1][(yy / 2) * f->linesize[1] + xx / 2] = static_cast<uint8_t>(U);
                    f->data[2][(yy / 2) * f->linesize[2] + xx / 2] = static_cast<uint8_t>(V);
                }
            }
        }
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    // A null frame starts draining, without which pictures delayed by lookahead or B-frames would
    // be lost.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return units;
}

OrvStreamInfo header(int video, int audio, int mode, int frameRate) {
    OrvStreamInfo info{};
    info.videoCodec = static_cast<uint16_t>(video);
    info.audioCodec = static_cast<uint16_t>(audio);
    info.frameRate = static_cast<uint16_t>(frameRate);
    info.kind = ORV_KIND_STREAM_START;
    info.mode = static_cast<uint16_t>(mode);
    return info;
}

OrvStreamInfo videoInfo(int video, uint32_t timeMs, int frameRate) {
    OrvStreamInfo info{};
    info.videoCodec = static_cast<uint16_t>(video);
    info.frameRate = static_cast<uint16_t>(frameRate);
    info.timeMs = timeMs;
    info.kind = ORV_KIND_VIDEO;
    return info;
}

// timeMs stays 0, and feedAll uses one info for its whole list, so all frames fed that way carry
// the same time.
OrvStreamInfo audioInfo(int audio) {
    OrvStreamInfo info{};
    info.audioCodec = static_cast<uint16_t>(audio);
    info.kind = ORV_KIND_AUDIO;
    return info;
}

// Checks the condition before the clock, so one that became true during the last sleep still
// counts. No lock is held around done, which must do its own locking.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Linux lists one directory per thread here; -1 means the list could not be opened.
int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Running one thread to its end first means that a helper a runtime starts along with the first
// thread is already in the base count.
int baseThreadCount() {
    std::thread([] {}).join();
    return threadCount();
}

// Retries for as long as the buffer is full, with no deadline. A failed ASSERT returns from this
// function only; the calling test goes on.
void feedAll(int32_t port, const std::vector<Bytes>& units, const OrvStreamInfo& info) {
    for (const Bytes& unit : units) {
        int32_t r;
        while ((r = Orv_InputData(port, unit.data(), static_cast<int32_t>(unit.size()), &info,
                                  nullptr)) == ORV_ERR_BUFFER_FULL) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(r, ORV_OK);
    }
}

}  // namespace player_test

namespace player_test {

// The data is copied under the mutex, as the test may be polling the counts meanwhile. An I420
// picture needs width * height * 3 / 2 bytes, so 320x240 takes 115200. For PCM, size is in bytes
// and width carries the sample rate.
void ORV_CALL Collector::onDecode(int32_t port, const uint8_t* data, int32_t size, int32_t width,
                                  int32_t height, int32_t type, void* user) {
    auto* self = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (port != self->port) ++self->wrongPort;
    if (type == ORV_DECODED_I420) {
        ++self->pictures;
        if (size != width * height * 3 / 2) ++self->badSizes;
        self->lastWidth = width;
        self->lastHeight = height;
        self->lastPicture.assign(data, data + size);
    } else if (type == ORV_DECODED_PCM16) {
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        self->pcm.insert(self->pcm.end(), samples, samples + size / 2);
        self->pcmRate = width;
    }
}

int32_t ORV_CALL Collector::onMessage(int32_t port, int32_t code, intptr_t parameter, void* user) {
    auto* self = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (port != self->port) ++self->wrongPort;
    self->messages.emplace_back(code, parameter);
    return 0;
}

// Closes the stream even when a failed ASSERT ends the test early, since the callbacks hold a
// pointer to this object. The result is ignored, because the test may have closed the port itself.
Collector::~Collector() {
    if (port > 0) Orv_CloseStream(port);
}

// port is set before the callbacks are registered, so that the first call already compares against
// the right one. The object must stay at its address while the stream is open.
void Collector::attach(int32_t p) {
    port = p;
    ASSERT_EQ(Orv_SetDecodeCallBack(p, &Collector::onDecode, this), ORV_OK);
    ASSERT_EQ(Orv_SetMSGCallBack(p, &Collector::onMessage, this), ORV_OK);
}

int Collector::pictureCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures;
}

size_t Collector::sampleCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return pcm.size();
}

int Collector::messageCount(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& m : messages) n += m.first == code ? 1 : 0;
    return n;
}

}  // namespace player_test
