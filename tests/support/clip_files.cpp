/*
 * Loads a file into bytes, and cuts an Annex B stream by first listing where each unit starts and
 * then copying what lies between neighbours.
 */
#include "support/clip_files.h"

#include <fstream>
#include <iterator>

namespace trelvik_test {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream) {
    std::vector<std::size_t> starts;  // first byte after each start code
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            // With the loop's ++i the scan resumes at i + 3, just past the start code.
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // For 0 0 1 65 0 0 0 1 41 the starts are 3 and 8: end is 5, then trimmed to 4.
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
    }
    return units;
}

}  // namespace trelvik_test
