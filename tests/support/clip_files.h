// Reading the test clips: a whole file, and an Annex B stream split into its NAL units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trelvik_test {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

// NAL units of an Annex B stream, without start codes and trailing zero bytes.
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream);

}  // namespace trelvik_test
