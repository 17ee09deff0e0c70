// Handles: never 0 or -1, unknown/stale/forged values give each export's failure value without
// touching any object, and an object outlives its removal while an export still holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/access_imp.h"
#include "api/export_guard.h"
#include "api/handle_table.h"
#include "trelvik/netsdk.h"

namespace {

using rtsp_access::AccessImp;
using trelvik::HandleTable;

// Records every slot call; all slots succeed.
class RecordingHandle : public AccessImp {
public:
    // The counter is optional and belongs to the test. It must outlive the object, because the
    // destructor writes to it.
    explicit RecordingHandle(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingHandle() override {
        if (destroyed_) destroyed_->fetch_add(1);
    }
    int32_t SetWindow(int32_t w) override { calls++; window = w; return 0; }
    int32_t RefreshWindow() override { calls++; return 0; }
    int32_t StartRecord(const char*, int32_t) override { calls++; return 0; }
    // Unlike the other slots this one returns -1, so a 1 from NET_ClientStopRecord cannot come
    // from converting the slot's result.
    int32_t StopRecord() override { calls++; return -1; }
    int32_t CapturePicture(const char*, int32_t) override { calls++; return 0; }
    void ShowRect(const NetRect*) override { calls++; }
    int32_t PlayAudio() override { calls++; return 0; }
    int32_t StopAudio() override { calls++; return 0; }
    void SetDrawCallback(DrawCallback) override { calls++; }
    void SetDecodeCallback(DecodeCallback, uint32_t) override { calls++; }

    // One total for all the slots, so a zero shows that no slot was reached.
    std::atomic<int> calls{0};
    int32_t window = 0;

private:
    std::atomic<int>* destroyed_;
};

TEST(HandleTable, HandlesAreNeverZeroOrMinusOneAndNeverReused) {
    HandleTable table;
    std::set<int32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        auto object = std::make_shared<RecordingHandle>();
        int32_t h = table.Add(object);
        EXPECT_GT(h, 0);
        // Add also stores the number in the object, so the object can name its own handle.
        EXPECT_EQ(object->handle(), h);
        // The set keeps removed handles too, so handing out a freed number again would make insert
        // report false.
        EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " handed out twice";
        // Removes the objects of even i, 0 to 998. The 500 odd ones stay, which is the size
        // expected after the loop.
        if (i % 2 == 0) table.Remove(h);
    }
    EXPECT_EQ(table.size(), 500u);
}

TEST(HandleTable, UnknownStaleAndForgedHandlesFindNothing) {
    HandleTable table;
    auto object = std::make_shared<RecordingHandle>();
    int32_t h = table.Add(object);
    ASSERT_EQ(table.Find(h), object);
    // The table made a single handle, so h + 1 and h + 1000 were never given out. 0x7FFFFFFF is
    // the largest int32_t.
    for (int32_t bad : {0, -1, -12345, h + 1, h + 1000, 0x7FFFFFFF}) EXPECT_EQ(table.Find(bad), nullptr) << bad;
    // Remove hands back the object it took out, and a second Remove gets null, so of two stops for
    // one handle just one obtains the object.
    EXPECT_EQ(table.Remove(h), object);
    EXPECT_EQ(table.Find(h), nullptr) << "a removed handle is stale";
    EXPECT_EQ(table.Remove(h), nullptr);
}

TEST(HandleTable, ObjectLivesUntilTheLastExportLetsGo) {
    HandleTable table;
    std::atomic<int> destroyed{0};
    // The table holds the sole reference at first. Find makes it two, Remove brings it back to
    // one, and the reset below drops the last, which runs the destructor.
    int32_t h = table.Add(std::make_shared<RecordingHandle>(&destroyed));
    std::shared_ptr<AccessImp> inFlight = table.Find(h);  // an export running on another thread
    table.Remove(h);                                       // the stop export
    EXPECT_EQ(destroyed.load(), 0);
    inFlight.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(HandleTable, FindAsChecksTheKind) {
    // Shares only the base class with the stored object, so a lookup for this kind has to give
    // null and not a wrongly cast pointer.
    struct OtherKind : AccessImp {};
    HandleTable table;
    int32_t h = table.Add(std::make_shared<RecordingHandle>());
    EXPECT_NE(table.FindAs<RecordingHandle>(h), nullptr);
    EXPECT_EQ(table.FindAs<OtherKind>(h), nullptr);
}

TEST(AccessImpBase, BaseBehavioursAreNothingOrMinusOne) {
    // The base can be instantiated as it is, so a handle kind overrides only the slots it supports
    // and inherits a failure or a no-op for the rest.
    struct Bare : AccessImp {} bare;
    // Marker values: a failing GetPictureSize must leave its outputs unwritten, which the last two
    // checks confirm.
    int32_t w = 7, hgt = 9;
    EXPECT_EQ(bare.SetWindow(1), -1);
    EXPECT_EQ(bare.RefreshWindow(), -1);
    EXPECT_EQ(bare.StartRecord("x.mp4", 0), -1);
    EXPECT_EQ(bare.StopRecord(), -1);
    EXPECT_EQ(bare.CapturePicture("x.jpg", 0), -1);
    EXPECT_EQ(bare.GetPictureSize(&w, &hgt), -1);
    EXPECT_EQ(bare.PlayAudio(), -1);
    EXPECT_EQ(bare.StopAudio(), -1);
    bare.SetStreamCallback(nullptr);
    bare.SetDrawCallback(nullptr);
    bare.SetDecodeCallback(nullptr, 0);
    bare.ShowRect(nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(hgt, 9);
}

// Every export that takes a handle gives its failure value for no handle and calls nothing.
TEST(HandleExports, NoHandleGivesTheFailureValue) {
    auto object = std::make_shared<RecordingHandle>();
    // The exports look handles up in this process-wide table, so a local HandleTable as in the
    // tests above would not be seen by them.
    int32_t live = trelvik::Handles().Add(object);
    trelvik::Handles().Remove(live);  // now stale
    int32_t kw = 5, kh = 5;
    ClientParam param{};
    char b = 'b', c = 'c', s = 's', h = 'h';
    // Two values that are never handles, one that was valid until its removal, and one made up.
    for (int32_t bad : {0, -1, live, 987654321}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(NET_ClientStop(bad), 0);
        EXPECT_EQ(NET_ClientSetWnd(bad, 5), 0);
        EXPECT_EQ(NET_ClientRefreshWnd(bad), 0);
        // -1, never 0: 0 is LINK_STATE_CONNECTED, so a host could not see that a handle is gone.
        EXPECT_EQ(NET_GetClientLinkState(bad), LINK_STATE_NO_HANDLE);
        EXPECT_EQ(NET_GetClientLastError(bad), NET_ERR_NO_HANDLE);
        EXPECT_EQ(NET_GetBitStreamInfo(bad, &kw, &kh), 0);
        EXPECT_EQ(NET_ClientSetVideoParam(bad, 1, 2, 3, 4, 0), 0);
        EXPECT_EQ(NET_ClientGetVideoParam(bad, &b, &c, &s, &h), 0);
        EXPECT_EQ(NET_ClientPlayAudio(bad), 0);
        EXPECT_EQ(NET_ClientStopAudio(bad), 0);
        EXPECT_EQ(NET_ClientCapturePicture(bad, "/tmp/none.jpg", 0), 0);
        EXPECT_EQ(NET_ClientStartRecord(bad, "/tmp/none.mp4", 0), 0);
        EXPECT_EQ(NET_ClientStopRecord(bad), 0);
        EXPECT_EQ(NET_GetClientParam(bad, &param), 0);
        EXPECT_EQ(NET_ClientStartTalk(bad), -1) << "0 is the start's success value";
        EXPECT_EQ(NET_PlayBackPause(bad, 1), 0);
        EXPECT_EQ(NET_PlayBackSpeed(bad, 1), 0);
        EXPECT_EQ(NET_PlayBackSeek(bad, 1), 0);
        EXPECT_EQ(NET_PlayBackByFrame(bad), 0);
        // These exports return nothing, so the loop shows only that they come back. For those that
        // lead to a counted slot, the call count below tells whether the object was touched.
        NET_ClientStopTalk(bad);
        NET_PlayBackStop(bad);
        NET_DownloadRecordFileStop(bad);
        NET_SetDrawCallback(bad, nullptr);
        NET_SetRestoreFrame(bad, 1);
        NET_ShowRect(bad, nullptr);
        NET_SetDecodeCallback(bad, nullptr, 0);
    }
    // The test's own shared_ptr keeps the object alive after its removal, so the counter can still
    // be read.
    EXPECT_EQ(object->calls.load(), 0);
    EXPECT_EQ(kw, 5);
    EXPECT_EQ(kh, 5);
    EXPECT_EQ(b, 'b');
}

// The slot exports reach any handle kind through the table and convert results to 1/0.
TEST(HandleExports, SlotExportsConvertResults) {
    auto object = std::make_shared<RecordingHandle>();
    int32_t h = trelvik::Handles().Add(object);
    // The slot returns 0 for success and the export turns that into 1. The window value shows that
    // the argument arrived unchanged.
    EXPECT_EQ(NET_ClientSetWnd(h, 77), 1);
    EXPECT_EQ(object->window, 77);
    EXPECT_EQ(NET_ClientRefreshWnd(h), 1);
    EXPECT_EQ(NET_ClientStartRecord(h, "/tmp/x.mp4", 0), 1);
    EXPECT_EQ(NET_ClientStopRecord(h), 1) << "1 although the slot gave -1";
    EXPECT_EQ(NET_ClientCapturePicture(h, "/tmp/x.jpg", 0), 1);
    EXPECT_EQ(NET_ClientPlayAudio(h), 1);
    EXPECT_EQ(NET_ClientStopAudio(h), 1);
    NET_ShowRect(h, nullptr);
    NET_SetDrawCallback(h, nullptr);
    NET_SetDecodeCallback(h, nullptr, 3);
    // Ten exports were called since Add, seven with a result and three without, and each must
    // reach its slot exactly once.
    EXPECT_EQ(object->calls.load(), 10);
    // The table outlives this test, so the entry is taken out by hand.
    trelvik::Handles().Remove(h);

    struct Failing : AccessImp {} ;
    // Overrides nothing, so the base's -1 comes back and becomes 0, while stopping a record still
    // gives 1.
    int32_t f = trelvik::Handles().Add(std::make_shared<Failing>());
    EXPECT_EQ(NET_ClientSetWnd(f, 1), 0);
    EXPECT_EQ(NET_ClientPlayAudio(f), 0);
    EXPECT_EQ(NET_ClientStopRecord(f), 1);
    trelvik::Handles().Remove(f);
}

// Used up, the table refuses (-1) rather than hand out a handle again, as the player's does.
TEST(HandleTable, UsedUpTableRefusesInsteadOfWrapping) {
    // The argument is the first number to hand out. INT32_MAX - 1 is also the last one, as the
    // next Add is refused.
    HandleTable table(INT32_MAX - 1);
    auto last = std::make_shared<RecordingHandle>();
    EXPECT_EQ(INT32_MAX - 1, table.Add(last));
    // Empties the table, so the refusal below depends on the numbers being used up and not on how
    // many objects are held.
    table.Remove(INT32_MAX - 1);
    auto refused = std::make_shared<RecordingHandle>();
    EXPECT_EQ(-1, table.Add(refused));
    EXPECT_EQ(0u, table.size());
    EXPECT_EQ(nullptr, table.Find(1));
}

// Every exception an export body throws is logged once, with the export's name, and becomes the
// export's failure value.
TEST(ExportGuard, LogsEachCaughtExceptionOnce) {
    // Static, because a lambda without captures, as a plain function pointer requires, can still
    // reach it. It survives a repeated run of the test, hence the clear.
    static std::vector<std::string> lines;
    lines.clear();
    NET_SetLogCallback([](int32_t, const char* line, void*) { lines.emplace_back(line); },
                       NET_LOG_ERROR, nullptr);
    const int32_t result = trelvik::GuardedCall("NET_Example", int32_t{-1}, []() -> int32_t {
        throw std::runtime_error("no memory for the frame");
    });
    // An int is not a std::exception and carries no text, so only the export's name is checked in
    // its line.
    trelvik::GuardedVoidCall("NET_Other", [] { throw 42; });
    // Unhooked before the checks, so no later log line is added to the vector while it is read.
    NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr);
    EXPECT_EQ(-1, result);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("NET_Example failed: no memory for the frame"));
    EXPECT_NE(std::string::npos, lines[1].find("NET_Other failed"));
}

}  // namespace
