#include "jpeg_maker.h"

#include <algorithm>

namespace devsim {
namespace {

void put16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void marker(std::vector<uint8_t>& out, uint8_t code) {
    out.push_back(0xFF);
    out.push_back(code);
}

// A Huffman table with a single one-bit code ("0") for symbol 0.
void singleSymbolTable(std::vector<uint8_t>& out, uint8_t classAndId) {
    marker(out, 0xC4);
    put16(out, 2 + 1 + 16 + 1);
    out.push_back(classAndId);
    out.push_back(1);
    for (int i = 1; i < 16; ++i) out.push_back(0);
    out.push_back(0);
}

}  // namespace

std::vector<uint8_t> makeJpeg(uint16_t width, uint16_t height, const std::string& comment) {
    width = std::clamp<uint16_t>(width, 1, 4096);
    height = std::clamp<uint16_t>(height, 1, 4096);
    std::vector<uint8_t> out;
    marker(out, 0xD8);  // SOI
    const std::string text = comment.substr(0, 1000);
    marker(out, 0xFE);  // COM
    put16(out, 2 + text.size());
    out.insert(out.end(), text.begin(), text.end());
    marker(out, 0xDB);  // DQT: table 0, all ones
    put16(out, 2 + 1 + 64);
    out.push_back(0);
    for (int i = 0; i < 64; ++i) out.push_back(1);
    marker(out, 0xC0);  // SOF0: 8-bit, one component, 1x1 sampling, table 0
    put16(out, 11);
    out.push_back(8);
    put16(out, height);
    put16(out, width);
    out.push_back(1);
    out.push_back(1);
    out.push_back(0x11);
    out.push_back(0);
    singleSymbolTable(out, 0x00);  // DC: category 0 only
    singleSymbolTable(out, 0x10);  // AC: end of block only
    marker(out, 0xDA);             // SOS
    put16(out, 8);
    out.push_back(1);
    out.push_back(1);
    out.push_back(0x00);
    out.push_back(0);
    out.push_back(63);
    out.push_back(0);
    // Each 8x8 block is "0" (DC difference 0) then "0" (end of block): two zero bits. The last
    // byte is padded with one bits, as the format asks.
    const size_t blocks = static_cast<size_t>((width + 7) / 8) * ((height + 7) / 8);
    const size_t bits = blocks * 2;
    out.insert(out.end(), bits / 8, 0x00);
    if (bits % 8 != 0) out.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
    marker(out, 0xD9);  // EOI
    return out;
}

}  // namespace devsim
