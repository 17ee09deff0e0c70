// Makes small, valid baseline JPEG pictures in memory (a flat grey picture of any size with a
// comment segment), so the simulator holds real pictures without files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

// A grey picture of width x height pixels (each 1 to 4096) whose COM segment holds comment.
std::vector<uint8_t> makeJpeg(uint16_t width, uint16_t height, const std::string& comment);

}  // namespace devsim
