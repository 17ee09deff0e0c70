// The process-wide settings of the library: one record, written by the settings exports
// (NET_SetWaitTime, NET_SetAlarm, NET_SetIfUseHiCodec, NET_SetKeyEncryptionKey) and read by the
// workers at the moment they need a value. Every field is an atomic of its own, so a reader sees
// either the old or the new value; no field is re-read retroactively by objects that copied it.
// The record lives for the whole process (GlobalSettings); values are stored as given, without
// range checks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace platform {

constexpr char kDefaultKeyEncryptionKey[] = "40127364";
// The wait-time setting until NET_SetWaitTime changes it (seconds; as milliseconds for
// CSocketObject::WaitWritable).
constexpr int32_t kDefaultWaitTime = 5;

struct Settings {
    // Answer time-out of the RTSP client in seconds; connects of record search, status and talk
    // use it times 1000 as milliseconds (WaitTimeMs); CSocketObject::WaitWritable uses it as
    // milliseconds. Where it bounds a wait, 0 or below means the default.
    std::atomic<int32_t> waitTime{kDefaultWaitTime};
    // Failed connection attempts allowed before a live link is given up; -1: unlimited.
    std::atomic<int32_t> reconnectBudget{3};
    // Seconds a live handle waits (plus 3) after its last connection attempt before the next.
    std::atomic<int32_t> reconnectPause{10};
    // 0 stops the alarm polling of connected live handles.
    std::atomic<int32_t> alarmPollingOn{1};
    // Least milliseconds between two alarm queries of one live handle.
    std::atomic<int32_t> alarmIntervalMs{1000};
    // Handed to the player library as the third argument of Orv_OpenStream.
    std::atomic<uint8_t> hiCodec{1};

    // The 8-character key that decrypts the stream key of the live path (default "40127364").
    // Held as the eight bytes packed into one atomic word, so a reader never sees half a key.
    std::array<char, 8> KeyEncryptionKey() const;
    // Reads exactly eight bytes from key8 (a NUL among them is kept as a key byte); null is
    // ignored.
    void SetKeyEncryptionKey(const char* key8);
    void SetKeyEncryptionKey(const std::array<char, 8>& key);

    // Puts every value back to its default (tests; NET_Startup does not call it).
    void ResetToDefaults();

  private:
    std::atomic<uint64_t> keyEncryptionKey_{PackKey(kDefaultKeyEncryptionKey)};

    static constexpr uint64_t PackKey(const char* key) {
        uint64_t packed = 0;
        for (int i = 7; i >= 0; --i) packed = (packed << 8) | static_cast<uint8_t>(key[i]);
        return packed;
    }
};

// The one settings record of the process.
Settings& GlobalSettings();

// The wait-time setting in seconds as milliseconds, for the command-port connects and waits
// that take it so (record search and status, talk). A setting of 0 or below gives the default
// (5000 ms): it never turns into an unbounded blocking connect or a wait that ends at once.
uint32_t WaitTimeMs();

}  // namespace platform
