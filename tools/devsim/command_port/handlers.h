// The request handlers of the command port, one group per service. Each runs on the
// connection's thread, reads what it needs from the shared state and answers through the
// connection. A handler returns false when the connection must end.
#pragma once

#include <cstdint>
#include <vector>

namespace devsim {

class Connection;

// Record search 0x10063, day status 0x10062, range status 0x10061.
bool handleRecordSearch(Connection& c, const std::vector<uint8_t>& payload);
bool handleDayStatus(Connection& c, const std::vector<uint8_t>& payload);
bool handleRangeStatus(Connection& c, const std::vector<uint8_t>& payload);

// Playback or download of a recording by name 0x165, download by time 0x765. Streams until the
// end of the file (or the connection's end), serving seek, resume, speed and 0x10064 meanwhile.
bool handleRecordStream(Connection& c, uint32_t code, const std::vector<uint8_t>& payload);

// Picture search 0x1006D and picture data 0x10071.
bool handlePictureSearch(Connection& c, const std::vector<uint8_t>& payload);
bool handlePictureRequest(Connection& c, const std::vector<uint8_t>& payload);

// Every face-library code (0x20101 to 0x20112).
bool isFaceCommand(uint32_t code);
bool handleFaceCommand(Connection& c, uint32_t code, const std::vector<uint8_t>& payload);

// Talk request 0x22001; runs the talk until either side ends it.
bool handleTalk(Connection& c, const std::vector<uint8_t>& payload);

}  // namespace devsim
