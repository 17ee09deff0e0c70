/*
 * Checks and splits raw RTP packets, then turns their payloads into complete media units. A packet
 * goes through ParseRtpPacket() first, and the resulting view is handed to the depacketizer that
 * MakeDepacketizer() chose from the codec name and fmtp text. Units are reported to a UnitOutput
 * as begin, append and end or abandon calls; push() puts WholeUnits in between for receivers that
 * want each unit in one piece. Units split over packets leave state behind between calls, so
 * packets must come in order, with losses announced through gapBefore.
 */
#include "rtsp/depacketizer.h"

#include <cctype>
#include <cstdlib>

namespace rtsp {

// Nothing is copied: the payload pointer refers into the caller's buffer and is valid only as long
// as that is. The output is written only after all checks have passed.
bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacketView* out) {
    if (data == nullptr || size < kRtpHeaderBytes) return false;
    if ((data[0] >> 6) != 2) return false;
    // The low four bits count the contributing sources, each adding four bytes: a count of 2 makes
    // the header 8 bytes longer.
    size_t header = kRtpHeaderBytes + 4u * (data[0] & 0x0F);
    if (header > size) return false;
    if (data[0] & 0x10) {
        // Header extension: 16-bit profile, 16-bit length in 32-bit words.
        if (header + 4 > size) return false;
        size_t words = ReadU16(data + header + 2);
        // The length field leaves out the extension's own four bytes, so a length of 3 words adds
        // 16 bytes.
        header += 4 + 4 * words;
        if (header > size) return false;
    }
    size_t end = size;
    if (data[0] & 0x20) {
        // The last byte gives the padding length and counts itself, so zero is invalid. Comparing
        // with end - header keeps the padding out of the header; a payload of zero bytes is still
        // allowed.
        size_t padding = data[size - 1];
        if (padding == 0 || padding > end - header) return false;
        end -= padding;
    }
    out->payload = data + header;
    out->payloadSize = end - header;
    // Marker and payload type share this byte: 0xE0 gives a set marker and type 96.
    out->marker = (data[1] & 0x80) != 0;
    out->payloadType = data[1] & 0x7F;
    out->seq = ReadU16(data + 2);
    out->timestamp = ReadU32(data + 4);
    out->ssrc = ReadU32(data + 8);
    return true;
}

// Whole units for Depacketizer::push: a unit of one piece goes on as it lies in the packet; the
// pieces of a longer one are put together in a buffer kept for the next units.
class Depacketizer::WholeUnits final : public UnitOutput {
  public:
    void run(Depacketizer& depacketizer, const RtpPacketView& packet, bool gapBefore,
             const Output& out) {
        // The callback is borrowed for this call only and is cleared again below.
        out_ = &out;
        depacketizer.depacketize(packet, gapBefore, *this);
        // A unit that goes on in the next packet: its first piece lies in this one.
        if (open_ && first_ != nullptr) keepFirst();
        out_ = nullptr;
    }

    void beginUnit(uint32_t timestamp) override {
        open_ = true;
        timestamp_ = timestamp;
        first_ = nullptr;
        firstSize_ = 0;
        // Clearing keeps the capacity, so later units can reuse the memory.
        buffer_.clear();
    }
    void appendUnit(const uint8_t* data, size_t size) override {
        // Empty pieces are ignored so that a non-null first_ stands for real bytes.
        if (!open_ || size == 0) return;
        // The unit is either one borrowed piece in first_ or everything so far in buffer_, never
        // both. The second piece causes the move into the buffer, and later ones are added to it.
        if (first_ == nullptr && buffer_.empty()) {
            first_ = data;
            firstSize_ = size;
            return;
        }
        if (first_ != nullptr) keepFirst();
        buffer_.insert(buffer_.end(), data, data + size);
    }
    void endUnit(bool) override {
        if (!open_) return;
        open_ = false;
        const uint8_t* data = first_ != nullptr ? first_ : buffer_.data();
        const size_t size = first_ != nullptr ? firstSize_ : buffer_.size();
        first_ = nullptr;
        // A unit without bytes is not delivered.
        if (size > 0 && out_ != nullptr) (*out_)(data, size, timestamp_);
    }
    void abandonUnit() override {
        open_ = false;
        first_ = nullptr;
    }

  private:
    void keepFirst() {
        buffer_.assign(first_, first_ + firstSize_);
        first_ = nullptr;
    }

    const Output* out_ = nullptr;
    bool open_ = false;
    uint32_t timestamp_ = 0;
    const uint8_t* first_ = nullptr;  // the only piece so far, in the packet
    size_t firstSize_ = 0;
    std::vector<uint8_t> buffer_;
};

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// WholeUnits type, which the header only declares.
Depacketizer::Depacketizer() = default;
Depacketizer::~Depacketizer() = default;

void Depacketizer::push(const RtpPacketView& packet, bool gapBefore, const Output& out) {
    // Made on first use, so a receiver that implements UnitOutput itself never has this buffer.
    if (!whole_) whole_ = std::make_unique<WholeUnits>();
    whole_->run(*this, packet, gapBefore, out);
}

bool FragmentAssembler::append(const uint8_t* data, size_t size, uint32_t timestamp,
                               UnitOutput& out) {
    // The limit is written as a subtraction so that a huge size cannot overflow a sum; size_
    // counts the bytes already accepted.
    if (!active_ || timestamp != timestamp_ || size > kMaxNalUnitBytes - size_) {
        if (active_) out.abandonUnit();
        active_ = false;
        return false;
    }
    size_ += size;
    out.appendUnit(data, size);
    return true;
}

// May be called when no unit is open: the output then hears nothing, so each begun unit is
// abandoned at most once.
bool FragmentAssembler::abandon(UnitOutput& out) {
    bool was = active_;
    if (active_) out.abandonUnit();
    active_ = false;
    return was;
}

unsigned FragmentAssembler::onGap(UnitOutput& out) {
    // With no unit open, skipping_ stays as it is, and a following piece without a start is judged
    // by onFragment().
    if (!abandon(out)) return 0;
    skipping_ = true;
    return 1;
}

unsigned FragmentAssembler::onOtherPacket(UnitOutput& out) {
    // The skipped unit is over at this point, so a later piece without a start counts as a new
    // loss.
    skipping_ = false;
    return abandon(out) ? 1 : 0;
}

unsigned FragmentAssembler::onFragment(const uint8_t* header, size_t headerSize, bool startsUnit,
                                       bool endsUnit, const uint8_t* data, size_t size,
                                       uint32_t timestamp, UnitOutput& out) {
    // Example: a start arrives, a middle piece is lost, then another middle piece and the end
    // arrive. onGap() reports 1 and sets skipping_, the middle piece adds 0, and the end adds 0
    // and clears skipping_, so the unit is counted once.
    unsigned dropped = 0;
    if (startsUnit) {
        // An unfinished earlier unit is dropped.
        if (abandon(out)) ++dropped;
        skipping_ = false;
        active_ = true;
        timestamp_ = timestamp;
        // The reconstructed header counts towards the size limit too.
        size_ = headerSize;
        out.beginUnit(timestamp);
        out.appendUnit(header, headerSize);
        if (!append(data, size, timestamp, out)) return dropped + 1;
    } else if (!active_) {
        // The start (or an earlier piece) was lost: the rest of this unit is dropped; it is
        // counted once, not per piece.
        if (!skipping_) ++dropped;
        // Skipping lasts until the piece that ends the unit has passed.
        skipping_ = !endsUnit;
        return dropped;
    } else if (!append(data, size, timestamp, out)) {
        skipping_ = !endsUnit;
        return 1;
    }
    // Also covers a single fragment that both starts and ends its unit.
    if (endsUnit) {
        active_ = false;
        out.endUnit(true);
    }
    return dropped;
}

void PassThroughDepacketizer::depacketize(const RtpPacketView& packet, bool, UnitOutput& out) {
    if (packet.payloadSize == 0) return;
    out.beginUnit(packet.timestamp);
    out.appendUnit(packet.payload, packet.payloadSize);
    out.endUnit(true);
}

void AacDepacketizer::dropPartial(UnitOutput& out) {
    // Zero marks that no unit is open. Callers make sure one is, since abandonUnit() is called
    // without a test.
    partialSize_ = 0;
    out.abandonUnit();
    ++dropped_;
}

void AacDepacketizer::depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) {
    if (gapBefore && partialSize_ > 0) {
        dropPartial(out);
        skippingFragments_ = true;
    }
    const uint8_t* p = packet.payload;
    size_t n = packet.payloadSize;
    if (sizeLength_ == 0) {
        if (n > 0) {
            out.beginUnit(packet.timestamp);
            out.appendUnit(p, n);
            out.endUnit(true);
        }
        return;
    }
    if (n < 2) {
        ++dropped_;
        return;
    }
    size_t headerBits = ReadU16(p);
    // The length is in bits and is rounded up to whole bytes: 20 bits take 3 bytes. The check
    // below also keeps readBits() inside the packet.
    size_t headerBytes = (headerBits + 7) / 8;
    if (2 + headerBytes > n) {
        ++dropped_;
        return;
    }
    // Read the AU headers bit by bit.
    const uint8_t* bits = p + 2;
    size_t bitPos = 0;
    // Reads the highest bit first. With a 13-bit size and a 3-bit index, the bytes 0x0B 0xF8 give
    // a size of 383 and an index of 0.
    auto readBits = [&](unsigned count) {
        uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i, ++bitPos)
            v = v << 1 | ((bits[bitPos / 8] >> (7 - bitPos % 8)) & 1u);
        return v;
    };
    sizes_.clear();
    bool first = true;
    while (bitPos < headerBits) {
        unsigned indexBits = first ? indexLength_ : indexDeltaLength_;
        // A header that does not fit completely is ignored, so stray bits at the end do no harm.
        if (bitPos + sizeLength_ + indexBits > headerBits) break;
        sizes_.push_back(readBits(sizeLength_));
        // The index is read only to move past it; units are delivered in the order they lie in the
        // packet.
        readBits(indexBits);
        first = false;
        // Bounds the list: reading stops once 513 sizes are held.
        if (sizes_.size() > 512) break;
    }
    const uint8_t* data = p + 2 + headerBytes;
    size_t left = n - 2 - headerBytes;
    // A packet is a fragment when a unit is already open, or when its only size is larger than the
    // bytes present. An empty size list is passed as 0, which never matches an open unit and so
    // drops it.
    if (partialSize_ > 0 || (sizes_.size() == 1 && sizes_[0] > left)) {
        pushFragment(data, left, sizes_.empty() ? 0 : sizes_[0], packet, out);
        return;
    }
    skippingFragments_ = false;
    size_t total = 0;
    // Needed because trailing units may be empty: for sizes 5 and 0 the first must be reported as
    // the last of the packet.
    size_t last = 0;  // the last unit with bytes
    for (size_t i = 0; i < sizes_.size(); ++i) {
        total += sizes_[i];
        if (sizes_[i] > 0) last = i;
    }
    // Checked before any unit begins, so a malformed packet delivers nothing rather than a part.
    if (sizes_.empty() || total > left) {
        // An access unit fragmented over several packets, or sizes that do not fit: dropped.
        ++dropped_;
        return;
    }
    uint32_t timestamp = packet.timestamp;
    for (size_t i = 0; i < sizes_.size(); ++i) {
        if (sizes_[i] > 0) {
            out.beginUnit(timestamp);
            out.appendUnit(data, sizes_[i]);
            out.endUnit(i == last);
        }
        data += sizes_[i];
        // The packet's time belongs to the first unit. With 1024 samples per frame, times run
        // 1000, 2024, 3048; an empty unit still takes up its step.
        timestamp += samplesPerFrame_;
    }
}

void AacDepacketizer::pushFragment(const uint8_t* data, size_t size, size_t unitSize,
                                   const RtpPacketView& packet, UnitOutput& out) {
    // The rest of a unit already counted is passed over silently, up to and including the fragment
    // with the marker.
    if (partialSize_ == 0 && skippingFragments_) {
        skippingFragments_ = !packet.marker;
        return;
    }
    if (partialSize_ == 0) {
        // First fragment of a unit larger than the packet.
        if (unitSize > kMaxNalUnitBytes || packet.marker) {
            // A marker on a first fragment means no more will follow, so the unit cannot become
            // whole. Nothing has begun yet, so there is nothing to abandon.
            ++dropped_;
            return;
        }
        partialSize_ = unitSize;
        partialReceived_ = size;
        partialTimestamp_ = packet.timestamp;
        out.beginUnit(packet.timestamp);
        out.appendUnit(data, size);
        return;
    }
    // A later fragment names the same unit size and time, and must not overrun it.
    if (unitSize != partialSize_ || packet.timestamp != partialTimestamp_ ||
        size > partialSize_ - partialReceived_) {
        // For a unit of 3000 bytes with 2800 received, a fragment of 200 is accepted and one of
        // 201 drops the unit. The offending fragment is not kept either.
        dropPartial(out);
        return;
    }
    partialReceived_ += size;
    out.appendUnit(data, size);
    // The byte count decides that the unit is whole, not the marker.
    if (partialReceived_ == partialSize_) {
        partialSize_ = 0;
        out.endUnit(true);
    } else if (packet.marker) {
        dropPartial(out);  // the last fragment came, the unit is short
    }
}

// The first parameter with a matching name and an "=" wins: in "streamtype=5; sizeLength=13" the
// name "sizelength" yields "13". Only the first "=" splits a part, so values may contain more of
// them.
std::string FmtpParameter(const std::string& fmtp, const std::string& name) {
    size_t pos = 0;
    while (pos < fmtp.size()) {
        size_t end = fmtp.find(';', pos);
        if (end == std::string::npos) end = fmtp.size();
        std::string part = fmtp.substr(pos, end - pos);
        size_t eq = part.find('=');
        std::string key = part.substr(0, eq);
        size_t a = 0;
        while (a < key.size() && key[a] == ' ') ++a;
        key = key.substr(a);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        bool same = key.size() == name.size();
        for (size_t i = 0; same && i < key.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same && eq != std::string::npos) {
            std::string value = part.substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
                value.pop_back();
            return value;
        }
        pos = end + 1;
    }
    return "";
}

std::unique_ptr<Depacketizer> MakeDepacketizer(const std::string& codecName,
                                               const std::string& fmtp) {
    if (codecName == "H264") return std::make_unique<H264Depacketizer>();
    if (codecName == "H265") {
        std::string donDiff = FmtpParameter(fmtp, "sprop-max-don-diff");
        // An absent parameter and "0" both mean that no decoding order numbers are present.
        bool donl = !donDiff.empty() && donDiff != "0";
        return std::make_unique<H265Depacketizer>(donl);
    }
    if (codecName == "MPEG4-GENERIC") {
        auto number = [&](const char* name, unsigned fallback) {
            std::string v = FmtpParameter(fmtp, name);
            // Only one or two characters and values up to 32 are accepted, as readBits() collects
            // into 32 bits: "13" gives 13, while "64" and "100" give the fallback.
            if (v.empty() || v.size() > 2) return fallback;
            unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
            return n <= 32 ? static_cast<unsigned>(n) : fallback;
        };
        // Without sizeLength the stream carries no AU headers (its payload is one unit).
        return std::make_unique<AacDepacketizer>(number("sizelength", 0), number("indexlength", 0),
                                                 number("indexdeltalength", 0));
    }
    return std::make_unique<PassThroughDepacketizer>();
}

}  // namespace rtsp
