// Local recordings (fragmented MP4, MPEG-TS, raw elementary stream) and record files of downloads,
// each checked with ffprobe; a recording whose process is killed still plays.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clip_util.h"

namespace player_test {
namespace {

// Feeds H.264 and H.265 clips, some with audio, through the player's recording calls and judges
// the files by what ffprobe reads back. Stream recordings follow one order: open a stream, start
// the recording, feed frames, wait until the decode thread has worked through them, stop, close,
// probe. Download files skip the decoder and take each unit straight from the test through a file
// handle of their own. Other tests end a recording the hard way, by killing its process or by
// freeing the library with everything open. The small lookup helpers turn a missing stream or
// entry into -1 or empty text, so it shows up as a failed comparison.
int intOf(const std::map<std::string, std::string>* s, const char* key) {
    if (s == nullptr) return -1;
    auto it = s->find(key);
    return it == s->end() ? -1 : std::atoi(it->second.c_str());
}

// A null stream and an absent key both give empty text, so a caller need not tell them apart:
// either one fails the comparison with a codec name.
std::string textOf(const std::map<std::string, std::string>* s, const char* key) {
    if (s == nullptr) return "";
    auto it = s->find(key);
    return it == s->end() ? "" : it->second;
}

// One recording format with the codecs ffprobe should find in it. A-law fed to MP4 or TS is
// expected back as AAC, while an elementary stream holds video only, so es_h264 is fed A-law and
// still expects no audio stream.
struct RecordCase {
    const char* name;
    int type;
    const char* extension;
    bool hevc;
    int audio;               // audio fed along (0: none)
    const char* probeCodec;  // what ffprobe calls the video
    const char* audioCodec;  // what ffprobe calls the audio ("" none)
};

class LocalRecord : public PlayerTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(LocalRecord, StartsAtAKeyFrameAndHoldsWhatWasFed) {
    const RecordCase& c = GetParam();
    std::vector<Bytes> units = splitAccessUnits(
        readFile(clipPath(c.hevc ? "h265_640x360.h265" : "h264_640x360.h264")), c.hevc);
    // Both clips have 250 units, and the first 200 are 8 s at 25 pictures a second. A clip shorter
    // than 200 would be padded with empty units here.
    units.resize(200);
    Bytes alaw = readFile(clipPath("alaw_8k.raw"));
    std::vector<Bytes> adts = splitAdts(readFile(clipPath("aac_16k.adts")));
    const int videoCode = c.hevc ? ORV_VIDEO_H265 : ORV_VIDEO_H264;
    OrvStreamInfo h = header(videoCode, c.audio, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    got.attach(port);
    const std::string path = scratchDir() + "/record." + c.extension;
    OrvStreamInfo v = videoInfo(videoCode);
    OrvStreamInfo a = audioInfo(c.audio);
    // Kept outside the lambda because feed runs twice, for pictures 0 to 9 and 10 to 199, and the
    // second run must go on with the next audio frame.
    size_t aacNext = 0;
    const bool isAac = c.audio == ORV_AUDIO_AAC || c.audio == ORV_AUDIO_AAC_16000;
    auto feed = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            feedAll(port, {units[i]}, v);
            if (c.audio == ORV_AUDIO_G711A) {  // 40 ms of A-law per picture
                // At 8000 one-byte samples a second, 160 bytes last 20 ms, so two blocks cover one
                // picture. Picture 10 takes bytes 3200 to 3519; 200 pictures need 64000 bytes of
                // the file, and nothing here checks that it is that long.
                for (size_t k = 0; k < 2; ++k) {
                    size_t at = (i * 2 + k) * 160;
                    feedAll(port,
                            {Bytes(alaw.begin() + static_cast<std::ptrdiff_t>(at),
                                   alaw.begin() + static_cast<std::ptrdiff_t>(at + 160))},
                            a);
                }
            } else if (isAac) {  // 1024 samples at 16 kHz is 64 ms
                // Sends the audio frames that start before the current picture ends. Picture 0
                // ends at 40 ms and takes frame 0; picture 1 ends at 80 ms and takes frame 1 (64
                // ms); picture 2 ends at 120 ms and takes none, as frame 2 starts at 128 ms.
                while (aacNext < adts.size() && aacNext * 64 < (i + 1) * 40) {
                    Bytes frame = adts[aacNext++];
                    if (c.audio == ORV_AUDIO_AAC_16000) {  // raw frames, as from the live path
                        // An ADTS header without a CRC is 7 bytes long. A clip whose headers carry
                        // a CRC has 9, and two stray bytes would stay in front of each raw frame.
                        frame.erase(frame.begin(), frame.begin() + 7);
                    }
                    feedAll(port, {frame}, a);
                }
            }
        }
    };
    // Ten pictures pass through before the recording starts, so the key frame at 0 is already
    // gone. Frames 10 to 24 then have no key frame to build on and must not open the file.
    feed(0, 10);
    ASSERT_TRUE(waitFor([&] { return got.pictureCount() >= 10; }));
    ASSERT_EQ(Orv_StartRecord(port, path.c_str(), c.type, 0), ORV_OK);
    feed(10, 200);
    ASSERT_TRUE(waitFor([&] { return got.pictureCount() >= 200; }));
    EXPECT_EQ(Orv_StopRecord(port), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    // Counted after the close, which waits for running callbacks, so no late message can be
    // missed.
    EXPECT_EQ(got.messageCount(ORV_MSG_RECORD_STARTED), 1);
    EXPECT_EQ(got.messageCount(ORV_MSG_RECORD_ERROR), 0);

    Probe p = probe(path);
    ASSERT_TRUE(p.ok) << path;
    const auto* video = p.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(textOf(video, "codec_name"), c.probeCodec);
    EXPECT_EQ(intOf(video, "width"), 640);
    EXPECT_EQ(intOf(video, "height"), 360);
    // Fed from frame 10 on; the recording begins at the key frame 25: 175 pictures.
    EXPECT_NEAR(intOf(video, "nb_read_frames"), 175, 25);
    // A raw elementary stream carries no timestamps, so its duration says nothing. For the others,
    // 175 pictures of 40 ms make 7.0 s.
    if (c.type != ORV_RECORD_ES) {
        EXPECT_NEAR(p.duration, 7.0, 1.0);
    }
    const auto* audio = p.stream("audio");
    if (c.audioCodec[0] == '\0') {
        EXPECT_EQ(audio, nullptr);
    } else {
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(textOf(audio, "codec_name"), c.audioCodec);
        EXPECT_EQ(intOf(audio, "sample_rate"), isAac ? 16000 : 8000);
        // About 6.5 s of audio decodes: 1024 samples a frame.
        const int rate = isAac ? 16000 : 8000;
        // At 16 kHz this is about 102 frames, give or take 15; at 8 kHz about 51, give or take 8.
        // The margin leaves room for where the audio is cut and for what the encoder adds.
        EXPECT_NEAR(intOf(audio, "nb_read_frames"), 6.5 * rate / 1024, 0.15 * 6.5 * rate / 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, LocalRecord,
    ::testing::Values(
        RecordCase{"mp4_h264_alaw", ORV_RECORD_MP4, "mp4", false, ORV_AUDIO_G711A, "h264", "aac"},
        RecordCase{"mp4_h265", ORV_RECORD_MP4, "mp4", true, 0, "hevc", ""},
        RecordCase{"mp4_h264_aac", ORV_RECORD_MP4, "mp4", false, ORV_AUDIO_AAC, "h264", "aac"},
        RecordCase{"ts_h264_alaw", ORV_RECORD_TS, "ts", false, ORV_AUDIO_G711A, "h264", "aac"},
        RecordCase{"ts_h265_aac", ORV_RECORD_TS, "ts", true, ORV_AUDIO_AAC, "hevc", "aac"},
        RecordCase{"mp4_h264_raw_aac", ORV_RECORD_MP4, "mp4", false, ORV_AUDIO_AAC_16000, "h264",
                   "aac"},
        RecordCase{"ts_h264_raw_aac", ORV_RECORD_TS, "ts", false, ORV_AUDIO_AAC_16000, "h264",
                   "aac"},
        RecordCase{"es_h264", ORV_RECORD_ES, "h264", false, ORV_AUDIO_G711A, "h264", ""},
        RecordCase{"es_h265", ORV_RECORD_ES, "h265", true, 0, "hevc", ""}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Pictures that come one slice per frame are written as whole samples, also when the stream's
// first slice came alone (the decode thread found nothing more queued after it).
class SplitRecord : public PlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SplitRecord, RecordsSplitPicturesAsWholePictures) {
    const bool firstSliceAlone = GetParam();
    std::vector<Bytes> units = encodeQuadrantClip(320, 192, 50, false, 25, 4);
    std::vector<Bytes> frames = splitLikeFrameAssembly(units, false);
    // 50 pictures of 4 slices give 200 frames. It is a lower bound because NAL units that are not
    // slices can form frames of their own.
    ASSERT_GE(frames.size(), 200u);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    Collector got;
    got.attach(port);
    const std::string path = scratchDir() + "/sliced.mp4";
    ASSERT_EQ(Orv_StartRecord(port, path.c_str(), ORV_RECORD_MP4, 25), ORV_OK);
    size_t next = 0;
    if (firstSliceAlone) {  // parameter sets and the first slice, then nothing for a moment
        feedAll(port, {frames[0], frames[1]}, videoInfo(ORV_VIDEO_H264));
        // Starts at 1 so that a call which writes nothing is not taken for an empty queue. Waiting
        // for 0 makes sure the decode thread has taken the first slice before the second one is
        // fed; otherwise this case would be the same as back_to_back.
        int32_t queued = 1;
        ASSERT_TRUE(waitFor([&] {
            Orv_GetVideoBufferInfo(port, &queued, nullptr);
            return queued == 0;
        }));
        next = 2;
    }
    feedAll(port,
            std::vector<Bytes>(frames.begin() + static_cast<std::ptrdiff_t>(next), frames.end()),
            videoInfo(ORV_VIDEO_H264));
    // The end of a picture that arrives in slices shows only when the next one begins, so without
    // this frame picture 50 could stay pending. It must not add a picture itself: the counts below
    // stay at 50.
    feedAll(port, {frames[0]}, videoInfo(ORV_VIDEO_H264));  // begins the next picture
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 50; }));
    EXPECT_EQ(Orv_StopRecord(port), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    // Read without the collector's lock, which is fine only after the close, when no callback runs
    // any more.
    EXPECT_EQ(got.pictures, 50);
    Probe p = probe(path);
    ASSERT_TRUE(p.ok);
    const auto* video = p.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(intOf(video, "width"), 320);
    EXPECT_EQ(intOf(video, "nb_read_frames"), 50);
    EXPECT_NEAR(p.duration, 2.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, SplitRecord, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "first_slice_alone" : "back_to_back");
                         });

// A recording that cannot start must leave the stream usable enough to close normally.
TEST_F(PlayerTest, RecordToAnUnwritablePathFails) {
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    EXPECT_EQ(Orv_StartRecord(port, "/nonexistent-folder/x/r.mp4", ORV_RECORD_MP4, 25),
              ORV_ERR_FAILED);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
}

// The recording process dies without stopping it: the fragmented MP4 written so far still plays.
TEST(PlayerRecordCutOff, KilledRecordingStillPlays) {
    const std::string path = scratchDir() + "/cut.mp4";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // Runs a separate program, because a forked copy of this process has only the thread that
        // called fork. The child's standard output is the pipe, and 60 is the number of frames it
        // records before it prints "ready".
        execl(PLAYER_RECORD_CHILD, PLAYER_RECORD_CHILD, path.c_str(), "60",
              static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or print twice.
        _exit(127);
    }
    // The parent has to give up its write end: while it is open, the read below would never see
    // the end of the pipe and would hang if the child died before printing.
    close(out[1]);
    char line[16] = {};
    // One byte less than the buffer, so the zero at the end stays and the text can be compared as
    // a string.
    ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    // Killed and reaped before any check of what was read, so a failing assertion leaves no child
    // behind.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    ASSERT_EQ(std::string(line), "ready\n");
    Probe p = probe(path);
    ASSERT_TRUE(p.ok);
    const auto* video = p.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(textOf(video, "codec_name"), "h264");
    EXPECT_EQ(intOf(video, "width"), 640);
    // 60 pictures fed; the fragment still being written when it died may be lost (one GOP).
    EXPECT_GE(intOf(video, "nb_read_frames"), 35);
    EXPECT_LE(intOf(video, "nb_read_frames"), 60);
}

// One container chosen by the file's extension. The upper-case "TS" case requires that choice to
// ignore case.
struct FileCase {
    const char* name;
    const char* extension;
    bool hevc;
    bool timed;  // frames carry their times (else paced by frame rate)
    const char* format;
};

class DownloadFile : public PlayerTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DownloadFile, RemuxedFileIsCompleteWhenClosed) {
    const FileCase& c = GetParam();
    std::vector<Bytes> units = splitAccessUnits(
        readFile(clipPath(c.hevc ? "h265_640x360.h265" : "h264_640x360.h264")), c.hevc);
    std::vector<Bytes> adts = splitAdts(readFile(clipPath("aac_16k.adts")));
    ASSERT_EQ(units.size(), 250u);
    const int videoCode = c.hevc ? ORV_VIDEO_H265 : ORV_VIDEO_H264;
    OrvStreamInfo start = header(videoCode, ORV_AUDIO_AAC_16000, ORV_MODE_PACED);
    start.width = 640;
    start.height = 360;
    const std::string path = scratchDir() + "/download." + c.extension;
    int32_t file = 0;
    ASSERT_EQ(Orv_OpenStreamRecord(path.c_str(), &start, &file), ORV_OK);
    // The same empty input that ends the download is sent before any frame. It must be accepted
    // and must not finish the file, since the inputs that follow still expect ORV_OK.
    EXPECT_EQ(Orv_InputRecordData(file, nullptr, 0, &start), ORV_OK);
    OrvStreamInfo a = audioInfo(ORV_AUDIO_AAC_16000);
    size_t aacNext = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        // Timed frames run from 5000 to 14960 ms, yet the file should last about 10 s, so the
        // first time must not count towards its length.
        OrvStreamInfo v = videoInfo(videoCode, c.timed ? static_cast<uint32_t>(5000 + i * 40) : 0);
        ASSERT_EQ(
            Orv_InputRecordData(file, units[i].data(), static_cast<int32_t>(units[i].size()), &v),
            ORV_OK);
        // Same interleaving as in LocalRecord, but here the frames keep their ADTS headers
        // although the audio code is the one used there for raw frames.
        while (aacNext < adts.size() && aacNext * 64 < (i + 1) * 40) {
            ASSERT_EQ(Orv_InputRecordData(file, adts[aacNext].data(),
                                          static_cast<int32_t>(adts[aacNext].size()), &a),
                      ORV_OK);
            ++aacNext;
        }
    }
    EXPECT_EQ(Orv_InputRecordData(file, nullptr, 0, &start), ORV_OK);  // end of download
    EXPECT_EQ(Orv_CloseStreamRecord(file), ORV_OK);
    // The first close gives up the handle, so a second one finds nothing under that number.
    EXPECT_EQ(Orv_CloseStreamRecord(file), ORV_ERR_BAD_PORT);

    Probe p = probe(path);
    ASSERT_TRUE(p.ok);
    const auto* video = p.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(textOf(video, "codec_name"), c.hevc ? "hevc" : "h264");
    EXPECT_EQ(intOf(video, "width"), 640);
    EXPECT_EQ(intOf(video, "nb_read_frames"), 250);
    EXPECT_NEAR(p.duration, 10.0, 0.2);
    const auto* audio = p.stream("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(textOf(audio, "codec_name"), "aac");
    EXPECT_EQ(intOf(audio, "sample_rate"), 16000);
    // ffprobe names the MP4 family with a comma-separated list, so grep looks for the name within
    // it. The pipeline's exit status is that of grep, 0 when found.
    std::string command = "ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path +
                          "' | grep -q '" + c.format + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.format;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DownloadFile,
    ::testing::Values(FileCase{"mp4_h264_timed", "mp4", false, true, "mp4"},
                      FileCase{"mp4_h265_rate", "mp4", true, false, "mp4"},
                      FileCase{"ts_h264_rate", "ts", false, false, "mpegts"},
                      FileCase{"ts_upper_h265_timed", "TS", true, true, "mpegts"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, DownloadFileWithoutKeyFrameIsNotReportedComplete) {
    OrvStreamInfo start = header(ORV_VIDEO_H264, 0, ORV_MODE_PACED);
    const std::string path = scratchDir() + "/empty.mp4";
    int32_t file = 0;
    ASSERT_EQ(Orv_OpenStreamRecord(path.c_str(), &start, &file), ORV_OK);
    // Nothing was fed, so only the close can tell that the file holds no picture.
    EXPECT_EQ(Orv_CloseStreamRecord(file), ORV_ERR_FAILED);
    EXPECT_EQ(Orv_OpenStreamRecord("/nonexistent-folder/x/d.mp4", &start, &file), ORV_ERR_FAILED);
}

// H.265 type of an access unit's first slice (-1: none); units begin with a start code.
int firstSliceType(const Bytes& unit) {
    // Matches 00 00 01, which also ends the four-byte start code. The bound keeps the header byte
    // after it inside the unit.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
        // The type is the six bits above the lowest one: 0x2A gives 21, a CRA picture. Types up to
        // 31 are slices; 0x40 gives 32, a parameter set, and the search goes on.
        const int type = (unit[i + 3] >> 1) & 0x3F;
        if (type <= 31) return type;
    }
    return -1;
}

// In H.265, 8 is RASL_N and 9 is RASL_R. The -1 of a unit without a slice is neither.
bool isRasl(int type) { return type == 8 || type == 9; }

// An open-GOP H.265 stream recorded from its IDR keeps every picture; recorded from a later CRA
// (a recording started mid-stream), the RASL pictures that follow that CRA refer to pictures
// the file does not hold and are left out, the later ones stay: every picture of the file
// decodes.
TEST_F(PlayerTest, RecordingFromAnOpenGopCraLeavesOutItsUndecodableLeadingPictures) {
    const std::vector<Bytes> units = encodeQuadrantClip(64, 64, 80, true, 25, 1, true);
    if (units.empty()) GTEST_SKIP() << "no H.265 encoder";
    size_t cra = 0;
    while (cra < units.size() && firstSliceType(units[cra]) != 21) ++cra;
    ASSERT_LT(cra + 1, units.size());
    ASSERT_TRUE(isRasl(firstSliceType(units[cra + 1]))) << "the clip has no RASL pictures";
    struct Case {
        const char* name;
        size_t from;  // first unit fed
        int firstType;
    };
    // Types 20 and 21 are an IDR and a CRA. Starting at unit 1 withholds the IDR, so the first
    // picture a recording can begin with is the CRA.
    for (const Case& c : {Case{"from the IDR", 0, 20}, Case{"mid-stream", 1, 21}}) {
        SCOPED_TRACE(c.name);
        OrvStreamInfo h = header(ORV_VIDEO_H265, 0, ORV_MODE_LIVE);
        int32_t port = 0;
        ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
        const std::string path = scratchDir() + "/open_gop.h265";
        ASSERT_EQ(Orv_StartRecord(port, path.c_str(), ORV_RECORD_ES, 0), ORV_OK);
        const std::vector<Bytes> fed(units.begin() + static_cast<std::ptrdiff_t>(c.from),
                                     units.end());
        feedAll(port, fed, videoInfo(ORV_VIDEO_H265));
        // Waits for an empty queue and not for a number of pictures, because leading pictures that
        // cannot be decoded may never be shown.
        ASSERT_TRUE(waitFor([&] {
            int32_t frames = -1, bytes = -1;
            return Orv_GetVideoBufferInfo(port, &frames, &bytes) == ORV_OK && frames == 0;
        }));
        EXPECT_EQ(Orv_StopRecord(port), ORV_OK);
        EXPECT_EQ(Orv_CloseStream(port), ORV_OK);

        // What should be there: from the first key picture fed, less the RASL pictures right
        // after it when it is a CRA.
        size_t expected = 0, expectedRasl = 0;
        bool leading = c.firstType == 21;
        for (size_t i = c.firstType == 21 ? cra : 0; i < units.size(); ++i) {
            const int type = firstSliceType(units[i]);
            // Mid-stream, the RASL units directly after the first CRA are skipped until another
            // type clears the flag; RASL units after later CRAs are counted again. From the IDR
            // the flag is false at the start, so every unit counts.
            if (i > cra && leading && isRasl(type)) continue;
            if (i > cra && !isRasl(type)) leading = false;
            ++expected;
            if (isRasl(type)) ++expectedRasl;
        }
        const std::vector<Bytes> written = splitAccessUnits(readFile(path), true);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(firstSliceType(written[0]), c.firstType);
        size_t rasl = 0;
        for (const Bytes& unit : written) rasl += isRasl(firstSliceType(unit)) ? 1 : 0;
        EXPECT_EQ(written.size(), expected);
        EXPECT_EQ(rasl, expectedRasl);
        EXPECT_GT(rasl, 0u) << "the RASL pictures of later CRA pictures decode and stay";
        Probe p = probe(path);
        ASSERT_TRUE(p.ok) << path;
        const auto* video = p.stream("video");
        ASSERT_NE(video, nullptr);
        // ffprobe must read as many pictures as there are units in the file, so one that was
        // written but cannot be decoded fails here.
        EXPECT_EQ(intOf(video, "nb_read_frames"), static_cast<int>(expected));
    }
}

// Orv_Free with everything still open: streams, their recording and sound, a capture and a
// record file are all released, and both files are complete.
TEST(PlayerFree, ReleasesWhatIsLeftOpen) {
    const std::string dir = scratchDir();
    // SDL's disk driver plays into a file and captures from one, so no sound device is needed. The
    // variables are set before the library starts and stay set for the rest of the process.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1), 0);
    writeFile(dir + "/in.raw", Bytes(16000, 0));
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILEIN", (dir + "/in.raw").c_str(), 1), 0);
    ASSERT_EQ(Orv_Initial(), ORV_OK);
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    units.resize(60);
    OrvStreamInfo h = header(ORV_VIDEO_H264, ORV_AUDIO_G711A, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    got.attach(port);
    ASSERT_EQ(Orv_OpenSound(port), ORV_OK);
    const std::string recording = dir + "/left_open.mp4";
    ASSERT_EQ(Orv_StartRecord(port, recording.c_str(), ORV_RECORD_MP4, 25), ORV_OK);
    feedAll(port, units, videoInfo(ORV_VIDEO_H264));
    int32_t capture = 0;
    ASSERT_EQ(Orv_OpenCaptureSound(&capture, 1, 8000, 16, 1), ORV_OK);
    ASSERT_EQ(Orv_StartCaptureSound(capture), ORV_OK);
    const std::string download = dir + "/left_open_download.ts";
    int32_t file = 0;
    ASSERT_EQ(Orv_OpenStreamRecord(download.c_str(), &h, &file), ORV_OK);
    for (const Bytes& u : units) {
        OrvStreamInfo v = videoInfo(ORV_VIDEO_H264);
        ASSERT_EQ(Orv_InputRecordData(file, u.data(), static_cast<int32_t>(u.size()), &v), ORV_OK);
    }
    ASSERT_TRUE(waitFor([&] { return got.pictureCount() == 60; }));
    EXPECT_EQ(Orv_Free(), ORV_OK);
    // The port was valid until Orv_Free, so this also fixes which error wins: not initialised,
    // rather than bad port.
    EXPECT_EQ(Orv_InputData(port, units[0].data(), 10, &h, nullptr), ORV_ERR_NOT_INITIALISED);
    for (const std::string& path : {recording, download}) {
        Probe p = probe(path);
        ASSERT_TRUE(p.ok) << path;
        // Unlike the killed recording, nothing may be lost here: Orv_Free has to finish both files
        // with all 60 pictures.
        EXPECT_EQ(intOf(p.stream("video"), "nb_read_frames"), 60) << path;
    }
}

}  // namespace
}  // namespace player_test
