#include "platform/settings.h"

#include <climits>

namespace platform {

std::array<char, 8> Settings::KeyEncryptionKey() const {
    uint64_t packed = keyEncryptionKey_.load(std::memory_order_relaxed);
    std::array<char, 8> key{};
    for (char& c : key) {
        c = static_cast<char>(packed & 0xFF);
        packed >>= 8;
    }
    return key;
}

void Settings::SetKeyEncryptionKey(const std::array<char, 8>& key) {
    uint64_t packed = 0;
    // key[7] goes in first, so key[0] ends in the low byte, which the getter takes out first; the
    // unsigned cast stops sign extension into other bytes.
    for (int i = 7; i >= 0; --i) packed = (packed << 8) | static_cast<uint8_t>(key[i]);
    keyEncryptionKey_.store(packed, std::memory_order_relaxed);
}

void Settings::SetKeyEncryptionKey(const char* key8) {
    if (key8 == nullptr) return;
    std::array<char, 8> copy{};
    for (int i = 0; i < 8; ++i) copy[i] = key8[i];
    SetKeyEncryptionKey(copy);
}

void Settings::ResetToDefaults() {
    waitTime = kDefaultWaitTime;
    reconnectBudget = 3;
    reconnectPause = 10;
    alarmPollingOn = 1;
    alarmIntervalMs = 1000;
    hiCodec = 1;
    keyEncryptionKey_.store(PackKey(kDefaultKeyEncryptionKey), std::memory_order_relaxed);
}

Settings& GlobalSettings() {
    static Settings settings;
    return settings;
}

uint32_t WaitTimeMs() {
    const int64_t seconds = GlobalSettings().waitTime.load();
    const int64_t ms = (seconds > 0 ? seconds : kDefaultWaitTime) * 1000;
    return ms > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(ms);
}

}  // namespace platform
