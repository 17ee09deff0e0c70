/*
 * Converts one decoded picture to the pixel format of a still-image encoder, encodes it with
 * libavcodec and writes the packets to the path. The extension picks encoder and pixel format
 * together, with JPEG as the default. The output file is opened only after the encoder has taken
 * the picture, so a failure before that leaves an existing file as it was.
 */
#include "player/output/picture_writer.h"

#include <cctype>
#include <cstdio>
#include <memory>

namespace mirelo {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string lowerExtension(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a directory: in "/a.b/pic" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool writePicture(const AVFrame& picture, const std::string& path) {
    std::string ext = lowerExtension(path);
    AVCodecID id = AV_CODEC_ID_MJPEG;
    AVPixelFormat format = AV_PIX_FMT_YUVJ420P;
    if (ext == "png") {
        id = AV_CODEC_ID_PNG;
        format = AV_PIX_FMT_RGB24;
    } else if (ext == "bmp") {
        id = AV_CODEC_ID_BMP;
        format = AV_PIX_FMT_BGR24;
    }
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (encoder == nullptr) return false;
    CodecContextPtr context(avcodec_alloc_context3(encoder));
    FramePtr converted = allocFrame();
    PacketPtr packet = allocPacket();
    if (!context || !converted || !packet) return false;
    context->width = picture.width;
    context->height = picture.height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 25};
    if (id == AV_CODEC_ID_MJPEG) {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        // Fixed quantiser scale 3 in lambda units; the encoder heeds it only with the flag above,
        // and the frame carries the same value below.
        context->global_quality = FF_QP2LAMBDA * 3;
    }
    if (avcodec_open2(context.get(), encoder, nullptr) < 0) return false;

    converted->width = picture.width;
    converted->height = picture.height;
    converted->format = format;
    // Needs width, height and format set first, since they give the buffer its size.
    if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
    SwsPtr sws(sws_getContext(picture.width, picture.height,
                              static_cast<AVPixelFormat>(picture.format), picture.width,
                              picture.height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return false;
    sws_scale(sws.get(), picture.data, picture.linesize, 0, picture.height, converted->data,
              converted->linesize);
    converted->pts = 0;
    if (id == AV_CODEC_ID_MJPEG) converted->quality = context->global_quality;

    if (avcodec_send_frame(context.get(), converted.get()) < 0) return false;
    // A null frame starts draining, so the receive loop below ends after the last packet.
    avcodec_send_frame(context.get(), nullptr);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    bool wrote = false;
    while (avcodec_receive_packet(context.get(), packet.get()) >= 0) {
        if (std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file.get()) !=
            static_cast<size_t>(packet->size)) {
            return false;
        }
        wrote = true;
        av_packet_unref(packet.get());
    }
    // An encoder that gave no packet counts as failure. The flush brings out buffered write errors
    // here, because FileCloser drops the result of fclose.
    return wrote && std::fflush(file.get()) == 0;
}

}  // namespace mirelo
