// Library: everything Orv_Initial sets up and Orv_Free releases: the tables of streams, captures
// and record files, the display thread, SDL's audio and the pace clock. One instance lives
// between the two calls; exports reach it through current(), which hands out a shared pointer so
// that it outlives a concurrent Orv_Free.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "player/clock.h"
#include "player/handle_table.h"
#include "player/output/capture.h"
#include "player/output/display.h"
#include "player/output/record_file.h"
#include "player/stream.h"

namespace mirelo {

class Library {
  public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Closes every stream, capture and record file and stops the threads.
    void shutdown();

    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);
    // The display, made on first use (its thread runs while it shows a window); null after
    // shutdown.
    std::shared_ptr<Display> display();
    std::shared_ptr<Display> displayIfStarted() const;
    // SDL's audio, started on first use; false when it cannot start. Called on the thread that
    // makes the sound calls next: SDL's state for that thread is released when it ends.
    bool ensureAudio();

    int32_t play(Stream& stream, int32_t window);

    HandleTable<Stream> streams;
    HandleTable<Capture> captures;
    HandleTable<RecordFile> recordFiles;

    static int32_t initialise();
    static int32_t release();
    static std::shared_ptr<Library> current();

  private:
    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Display> display_;
    bool audioStarted_ = false;
    bool shutDown_ = false;
};

}  // namespace mirelo
