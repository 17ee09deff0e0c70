// Audio: decoding of every audio codec through the decode callback, sound output into SDL's disk
// driver and microphone capture from it.
#include <cmath>
#include <cstdlib>

#include "clip_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace player_test {
namespace {

// G.726 at bits per sample (2..5) of the clips' tone, encoded with FFmpeg's encoder.
Bytes encodeG726(int bits) {
    // Stays empty when the encoder is missing or does not open, and the caller's check for an
    // empty clip then fails the test.
    Bytes out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G726);
    if (codec == nullptr) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = 8000;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    // FFmpeg's G.726 encoder derives its code size from bit rate over sample rate, so 2 bits per
    // sample are requested as 16000 bit/s.
    c->bit_rate = bits * 8000;
    av_channel_layout_default(&c->ch_layout, 1);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    // A frame size of 0 means that the encoder takes any number of samples. 160 is then 20 ms at 8
    // kHz.
    const int frameSamples = c->frame_size > 0 ? c->frame_size : 160;
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    // 80000 samples are 10 s, the length of the clip files. A last part shorter than a whole frame
    // is left out.
    for (int start = 0; start + frameSamples <= 80000; start += frameSamples) {
        f->nb_samples = frameSamples;
        f->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&f->ch_layout, 1);
        // The buffer is sized from the sample count, format and layout, so these are set first.
        // They are set again for each frame because av_frame_unref resets them along with the
        // buffer.
        av_frame_get_buffer(f, 0);
        auto* s = reinterpret_cast<int16_t*>(f->data[0]);
        for (int i = 0; i < frameSamples; ++i) {
            // The phase runs on from the absolute sample position, so the tone has no jump at
            // frame borders that would disturb the crossing count.
            s[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * (start + i) / 8000.0));
        }
        avcodec_send_frame(c, f);
        av_frame_unref(f);
        while (avcodec_receive_packet(c, p) >= 0) {
            out.insert(out.end(), p->data, p->data + p->size);
            av_packet_unref(p);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// Zero crossings per second of the samples: about 880 for the clips' 440 Hz tone.
double crossingsPerSecond(const std::vector<int16_t>& s, int rate) {
    int crossings = 0;
    // Zero counts as positive, so a sample that lands exactly on zero does not add a second
    // crossing. A 440 Hz tone crosses twice per period: 8800 crossings in 80000 samples at 8000 Hz
    // give 880.
    for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0) ? 1 : 0;
    return s.empty() ? 0 : crossings * static_cast<double>(rate) / static_cast<double>(s.size());
}

struct AudioCase {
    const char* name;
    const char* file;  // null: G.726 made by the test at the code's rate
    int code;
    // For the raw codecs this is 20 ms, or 160 samples: 160 bytes at 8 bits per sample, and 160 *
    // 3 / 8 = 60 bytes at 3 bits.
    size_t frameBytes;  // 0: ADTS frames
    int rate;
    bool stripAdts = false;  // raw AAC frames, as the live path hands them over
};

class AudioDecode : public PlayerTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioDecode, GivesTheToneAsPcm) {
    const AudioCase& c = GetParam();
    // The arithmetic needs the four G.726 codes to be consecutive and in order of rate, so that
    // the 16 kbit/s code gives 2 bits and the 40 kbit/s code gives 5.
    Bytes clip =
        c.file != nullptr ? readFile(clipPath(c.file)) : encodeG726(c.code - ORV_AUDIO_G726_16 + 2);
    ASSERT_FALSE(clip.empty());
    std::vector<Bytes> frames;
    if (c.frameBytes == 0) {
        frames = splitAdts(clip);
        if (c.stripAdts) {
            // 7 bytes is the length of an ADTS header without CRC. With a CRC it would be 9, and
            // two stray bytes would remain in front of the AAC data.
            for (Bytes& f : frames) f.erase(f.begin(), f.begin() + 7);
        }
    } else {
        for (size_t i = 0; i + c.frameBytes <= clip.size(); i += c.frameBytes) {
            frames.emplace_back(clip.begin() + static_cast<std::ptrdiff_t>(i),
                                clip.begin() + static_cast<std::ptrdiff_t>(i + c.frameBytes));
        }
    }
    ASSERT_GT(frames.size(), 100u);
    OrvStreamInfo h = header(0, c.code, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    // Attached before the first frame goes in, so that no decoded samples are missed by the count.
    got.attach(port);
    feedAll(port, frames, audioInfo(c.code));
    // 10 s clips; the made G.726 holds what its encoder's whole frames took.
    const size_t expected =
        c.file != nullptr ? static_cast<size_t>(c.rate) * 10
                          : clip.size() * 8 / static_cast<size_t>(c.code - ORV_AUDIO_G726_16 + 2);
    // Decoding goes on after the frames are fed, so the test waits for the output. The slack of
    // 2048 samples is two AAC frames of 1024, room for what the codec adds or holds back at the
    // ends.
    EXPECT_TRUE(waitFor([&] { return got.sampleCount() + 2048 >= expected; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(got.pcmRate, c.rate);
    EXPECT_NEAR(static_cast<double>(got.pcm.size()), static_cast<double>(expected), 2048.0);
    EXPECT_NEAR(crossingsPerSecond(got.pcm, c.rate), 880.0, 30.0);
    EXPECT_EQ(got.messageCount(ORV_MSG_DECODE_ERROR), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioDecode,
    ::testing::Values(AudioCase{"alaw", "alaw_8k.raw", ORV_AUDIO_G711A, 160, 8000},
                      AudioCase{"mulaw", "mulaw_8k.raw", ORV_AUDIO_G711U, 160, 8000},
                      AudioCase{"g726_32", "g726_32k.raw", ORV_AUDIO_G726_32, 80, 8000},
                      AudioCase{"g726_16", nullptr, ORV_AUDIO_G726_16, 40, 8000},
                      AudioCase{"g726_24", nullptr, ORV_AUDIO_G726_24, 60, 8000},
                      AudioCase{"g726_40", nullptr, ORV_AUDIO_G726_40, 100, 8000},
                      AudioCase{"aac_adts", "aac_16k.adts", ORV_AUDIO_AAC, 0, 16000},
                      AudioCase{"aac_16000", "aac_16k.adts", ORV_AUDIO_AAC_16000, 0, 16000},
                      AudioCase{"aac_raw_16000", "aac_16k.adts", ORV_AUDIO_AAC_16000, 0, 16000,
                                true}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

// Sound output: the disk driver's file holds the very samples the decode callback saw, without
// gaps; a burst shorter than the prebuffer is played once no more audio comes.
class PlayerSound : public ::testing::TestWithParam<size_t> {};

TEST_P(PlayerSound, OutputWritesTheDecodedSamples) {
    const size_t count = GetParam();
    const std::string dir = scratchDir();
    const std::string out = dir + "/sound_out.raw";
    // Both variables have to be in place before SDL starts its audio and opens the device, hence
    // before Orv_Initial.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", out.c_str(), 1), 0);
    ASSERT_EQ(Orv_Initial(), ORV_OK);
    Bytes clip = readFile(clipPath("alaw_8k.raw"));
    std::vector<Bytes> frames;
    for (size_t i = 0; i < count; ++i) {  // 20 ms each
        frames.emplace_back(clip.begin() + static_cast<std::ptrdiff_t>(i * 160),
                            clip.begin() + static_cast<std::ptrdiff_t>((i + 1) * 160));
    }
    OrvStreamInfo h = header(0, ORV_AUDIO_G711A, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    got.attach(port);
    // The sound is opened before any audio is fed, since the output is later compared with
    // everything the callback received.
    ASSERT_EQ(Orv_OpenSound(port), ORV_OK);
    feedAll(port, frames, audioInfo(ORV_AUDIO_G711A));
    ASSERT_TRUE(waitFor([&] { return got.sampleCount() == count * 160; }));
    // The disk driver writes in real time: wait until the samples have gone out.
    auto nonSilent = [&] {
        Bytes file = readFile(out);
        size_t n = 0;
        // A 16-bit sample counts if either of its bytes is nonzero, which leaves out the silence
        // the driver writes while no audio is queued.
        for (size_t i = 0; i + 1 < file.size(); i += 2) n += (file[i] | file[i + 1]) != 0 ? 1 : 0;
        return n;
    };
    // Up to 100 samples may be zero or still on their way. The exact comparison follows once
    // everything is closed.
    EXPECT_TRUE(waitFor([&] { return nonSilent() >= count * 160 - 100; }, std::chrono::seconds(5)));
    EXPECT_EQ(Orv_CloseSound(port), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(Orv_Free(), ORV_OK);

    // Read again after sound, stream and library are closed, when the driver no longer writes to
    // the file.
    Bytes file = readFile(out);
    std::vector<int16_t> written(file.size() / 2);
    for (size_t i = 0; i < written.size(); ++i) {
        written[i] = static_cast<int16_t>(file[2 * i] | (file[2 * i + 1] << 8));
    }
    size_t start = 0;
    while (start < written.size() && written[start] == 0) ++start;
    ASSERT_LT(start, written.size());
    // Find the decoded sequence in the output (it may begin with a zero sample itself).
    size_t first = 0;
    while (first < got.pcm.size() && got.pcm[first] == 0) ++first;
    // Both sequences now begin at their first nonzero sample. This check also keeps the index into
    // written within bounds in the loop below.
    ASSERT_GE(written.size() - start, got.pcm.size() - first);
    size_t matches = 0;
    for (size_t i = first; i < got.pcm.size(); ++i) {
        // Samples are compared at a fixed offset, so a single gap or repeat in the output would
        // shift all that follows and the match count would drop.
        matches += written[start + i - first] == got.pcm[i] ? 1 : 0;
    }
    EXPECT_EQ(matches, got.pcm.size() - first);
}

// Capture: a known PCM file through the disk driver comes out as 160-byte A-law frames that decode
// back to it.
INSTANTIATE_TEST_SUITE_P(Bursts, PlayerSound, ::testing::Values(25u, 5u),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // A frame lasts 20 ms, so the two runs are named 500ms and 100ms.
                             return std::to_string(info.param * 20) + "ms";
                         });

TEST(PlayerCapture, EncodesTheMicrophoneAsAlawFrames) {
    const std::string dir = scratchDir();
    const std::string in = dir + "/mic_in.raw";
    std::vector<int16_t> tone(8000);  // 1 s, 440 Hz at half scale
    Bytes raw;
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] =
            static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
        raw.push_back(static_cast<uint8_t>(tone[i] & 0xff));
        raw.push_back(static_cast<uint8_t>((tone[i] >> 8) & 0xff));
    }
    writeFile(in, raw);
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1), 0);
    ASSERT_EQ(Orv_Initial(), ORV_OK);

    // The callback is a plain function that finds its object through the user pointer. The mutex
    // covers frames, because the test counts them while capture is still delivering.
    struct Frames {
        std::mutex mutex;
        std::vector<Bytes> frames;
        int badType = 0;
        int badHandle = 0;
        int32_t handle = 0;
        static void ORV_CALL on(int32_t capture, const uint8_t* data, int32_t length, int32_t type,
                                void* user) {
            auto* self = static_cast<Frames*>(user);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->frames.emplace_back(data, data + length);
            if (type != ORV_CAPTURE_AUDIO_TYPE) ++self->badType;
            if (capture != self->handle) ++self->badHandle;
        }
        size_t count() {
            std::lock_guard<std::mutex> lock(mutex);
            return frames.size();
        }
    } got;
    int32_t capture = 0;
    ASSERT_EQ(Orv_OpenCaptureSound(&capture, 1, 8000, 16, 1), ORV_OK);
    // Set before the callback is registered, because the callback compares each handle with this
    // field and would otherwise count good frames as bad.
    got.handle = capture;
    ASSERT_EQ(Orv_SetAVDataCallBack(capture, &Frames::on, &got), ORV_OK);
    ASSERT_EQ(Orv_StartCaptureSound(capture), ORV_OK);
    EXPECT_TRUE(waitFor([&] { return got.count() >= 20; }, std::chrono::seconds(5)));  // 0.4 s
    EXPECT_EQ(Orv_StopCaptureSound(capture), ORV_OK);
    const size_t stopped = got.count();
    // 60 ms is three frame lengths, enough for a capture that was still running to deliver more.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(got.count(), stopped);  // nothing after stop
    EXPECT_EQ(Orv_CloseCaptureSound(capture), ORV_OK);
    // Closing gives up the handle, so a second close reports a bad port.
    EXPECT_EQ(Orv_CloseCaptureSound(capture), ORV_ERR_BAD_PORT);
    EXPECT_EQ(Orv_Free(), ORV_OK);

    EXPECT_EQ(got.badType, 0);
    EXPECT_EQ(got.badHandle, 0);
    std::vector<int16_t> decoded;
    for (const Bytes& frame : got.frames) {
        EXPECT_EQ(frame.size(), static_cast<size_t>(ORV_CAPTURE_FRAME_BYTES));
        for (uint8_t code : frame) {
            // G.711 A-law decoding (ITU-T), written out here independently of the library.
            int v = code ^ 0x55;
            int t = (v & 0x0f) << 4;
            int seg = (v & 0x70) >> 4;
            // Segment 0 adds half a step, and the others add the implied leading bit as well,
            // 0x108 = 256 + 8, before the shift. The byte 0xD5 becomes 0x80 after the XOR and
            // decodes to 8. The byte 0x2A becomes 0x7F: (240 + 264) << 6 is 32256, negative
            // because its sign bit is clear.
            t += seg == 0 ? 8 : 0x108;
            if (seg > 1) t <<= seg - 1;
            decoded.push_back(static_cast<int16_t>((v & 0x80) ? t : -t));
        }
    }
    ASSERT_GE(decoded.size(), 20u * 160u);
    size_t close = 0;
    for (size_t i = 0; i < 20 * 160; ++i) {
        // A-law steps grow with the level, so the tolerance does too: 32 near zero and 32 + 1000
        // at the peak of 16000. Comparison starts at index 0 on both sides, so capture must begin
        // with the file's first sample.
        close += std::abs(decoded[i] - tone[i]) <= 32 + std::abs(tone[i]) / 16 ? 1 : 0;
    }
    EXPECT_EQ(close, 20u * 160u);
}

TEST(PlayerCapture, NoMicrophoneIsReported) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    const std::string missing = scratchDir() + "/no_such_microphone.raw";
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILEIN", missing.c_str(), 1), 0);
    // The library still starts when the input file is missing. The failure shows up on opening the
    // capture, as a missing device.
    ASSERT_EQ(Orv_Initial(), ORV_OK);
    int32_t capture = 0;
    EXPECT_EQ(Orv_OpenCaptureSound(&capture, 1, 8000, 16, 1), ORV_ERR_NO_DEVICE);
    EXPECT_EQ(Orv_Free(), ORV_OK);
}

// The process's first sound, started and stopped on a thread that then ends (a host's worker):
// SDL's state for that thread is gone with it, so the leak check at exit finds nothing. Sound
// opened on a caller's thread for every driver the tests use.
TEST(PlayerSoundThreads, SoundStartedOnAThreadThatEndsLeavesNothingOfIt) {
    for (const char* driver : {"dummy", "disk"}) {
        ASSERT_EQ(setenv("SDL_AUDIODRIVER", driver, 1), 0);
        ASSERT_EQ(Orv_Initial(), ORV_OK);
        OrvStreamInfo h = header(0, ORV_AUDIO_G711A, ORV_MODE_LIVE);
        int32_t port = 0;
        ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
        int32_t opened = -1;
        int32_t closed = -1;
        std::thread worker([&] {
            opened = Orv_OpenSound(port);
            closed = Orv_CloseSound(port);
        });
        worker.join();
        EXPECT_EQ(opened, ORV_OK) << driver;
        EXPECT_EQ(closed, ORV_OK) << driver;
        EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
        EXPECT_EQ(Orv_Free(), ORV_OK);
    }
}

}  // namespace
}  // namespace player_test
