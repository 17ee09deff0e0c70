// Picture search and data, and the face-library commands.
#include <algorithm>

#include "connection.h"
#include "handlers.h"

namespace devsim {

using namespace rtsp_access;

// Answers with zero or more list messages and then the end message, so a search without matches
// sends the end alone. The size is checked first because the decoder reads fixed offsets without a
// length.
bool handlePictureSearch(Connection& c, const std::vector<uint8_t>& payload) {
    if (payload.size() != kPictureQuerySize) return c.reject(cmd::kPictureSearch);
    const PictureSet& set = *c.state().pictures;
    const std::vector<size_t> found = set.search(decodePictureQuery(payload.data()));
    // At least 1, since a step of 0 would keep the loop below from advancing.
    const size_t perMessage = std::max<uint32_t>(1, c.config().picturesPerMessage);
    std::vector<uint8_t> block;
    for (size_t i = 0; i < found.size(); i += perMessage) {
        // The last message may be shorter: 25 matches at 10 per message go out as 10, 10 and 5.
        const size_t n = std::min(perMessage, found.size() - i);
        block.assign(n * kPictureRecordSize, 0);
        for (size_t k = 0; k < n; ++k)
            encodePictureRecord(set.record(found[i + k]), block.data() + k * kPictureRecordSize);
        if (!c.reply(cmd::kPictureList, block)) return false;
    }
    return c.replyEmpty(cmd::kPictureListEnd);
}

// The client sends back a record it got from the search, and find maps it to an index. The answer
// is one message with the info block followed directly by the JPEG bytes, then the end message.
bool handlePictureRequest(Connection& c, const std::vector<uint8_t>& payload) {
    const PictureSet& set = *c.state().pictures;
    // The size test comes before find, which reads a whole record from the pointer.
    const long index = payload.size() == kPictureRecordSize ? set.find(payload.data()) : -1;
    if (index < 0) return c.replyEmpty(cmd::kPictureDataEnd);  // no data for an unknown picture
    const PictureSpec& p = set.picture(static_cast<size_t>(index));
    std::vector<uint8_t> reply(kPictureInfoSize);
    set.encodeInfo(static_cast<size_t>(index), reply.data());
    reply.insert(reply.end(), p.jpeg.begin(), p.jpeg.end());
    if (!c.reply(cmd::kPictureData, reply)) return false;
    return c.replyEmpty(cmd::kPictureDataEnd);
}

// Keep this list in step with the switch in handleFaceCommand: a code listed only here would reach
// that switch's default and be rejected.
bool isFaceCommand(uint32_t code) {
    switch (code) {
        case cmd::kFaceLibAdd:
        case cmd::kFaceLibDelete:
        case cmd::kFaceLibList:
        case cmd::kFaceList:
        case cmd::kFacePicture:
        case cmd::kFaceExtract:
        case cmd::kFaceAdd:
        case cmd::kFaceDelete:
        case cmd::kFaceSearch:
        case cmd::kFaceDownload:
        case cmd::kFaceExtractData:
        case cmd::kFaceAdd2:
            return true;
        default:
            return false;
    }
}

// Face replies carry the request's code; a refusal is 0xEEEE with the refused code.
bool handleFaceCommand(Connection& c, uint32_t code, const std::vector<uint8_t>& payload) {
    // Each case only sets ok, reply and acknowledgeOnly; the answer is sent once, after the
    // switch. Commands that change the store set acknowledgeOnly and are answered without a
    // payload.
    FaceStore& store = *c.state().faces;
    std::vector<uint8_t> reply;
    bool ok = false;
    bool acknowledgeOnly = false;
    switch (code) {
        case cmd::kFaceLibAdd:
            ok = store.addLibrary(payload);
            acknowledgeOnly = true;
            break;
        case cmd::kFaceLibDelete:
            ok = store.deleteLibrary(payload);
            acknowledgeOnly = true;
            break;
        case cmd::kFaceLibList:
            // This request takes no parameters, so a payload of any length is refused.
            ok = payload.empty();
            if (ok) reply = store.listLibraries();
            break;
        case cmd::kFaceList:
            ok = store.listFaces(payload, reply);
            break;
        case cmd::kFacePicture:
            ok = store.facePicture(payload, reply);
            break;
        case cmd::kFaceExtract:
            ok = store.extract(payload, reply);
            break;
        case cmd::kFaceAdd:
            ok = store.addFace(payload);
            acknowledgeOnly = true;
            break;
        case cmd::kFaceAdd2:
            ok = store.addFace2(payload);
            acknowledgeOnly = true;
            break;
        case cmd::kFaceDelete:
            ok = store.deleteFace(payload);
            acknowledgeOnly = true;
            break;
        case cmd::kFaceSearch:
            ok = store.search(payload, reply);
            break;
        case cmd::kFaceDownload:
            ok = store.download(payload, reply);
            break;
        case cmd::kFaceExtractData:
            ok = store.extractData(payload, reply);
            break;
        default:
            break;
    }
    // Refusal is tested first, so whatever a failed call left in reply is not sent.
    if (!ok) return c.reject(code);
    if (acknowledgeOnly) return c.replyEmpty(code);
    return c.reply(code, reply);
}

}  // namespace devsim
