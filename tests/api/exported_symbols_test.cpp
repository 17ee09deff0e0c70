// libtrelvik.so exports exactly the NET_* functions of the public header and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Compared in both directions below, so adding or dropping an export means the same edit here.
const std::set<std::string> kExpected = {
    "NET_Startup", "NET_Cleanup", "NET_SetWaitTime", "NET_SetAlarm", "NET_SetIfUseHiCodec",
    "NET_SetMessageCallBack", "NET_GetDeviceInfo", "NET_ClientStart", "NET_ClientStop",
    "NET_ClientSetWnd", "NET_ClientRefreshWnd", "NET_GetClientLinkState", "NET_GetBitStreamInfo",
    "NET_ClientSetVideoParam", "NET_ClientGetVideoParam", "NET_ClientPlayAudio",
    "NET_ClientStopAudio", "NET_ClientCapturePicture", "NET_ClientStartRecord",
    "NET_ClientStopRecord", "NET_SearchRecordFile", "NET_DownloadRecordFileStart",
    "NET_DownloadRecordFileStop", "NET_PlayBackStart", "NET_PlayBackStop", "NET_PlayBackPause",
    "NET_PlayBackSpeed", "NET_PlayBackSeek", "NET_PlayBackByFrame", "NET_SearchRecordStatus",
    "NET_SearchRecordStatus2", "NET_TalkGetHandle", "NET_ClientStartTalk", "NET_ClientStopTalk",
    "NET_GetClientParam", "NET_SetDrawCallback", "NET_SetRestoreFrame", "NET_ShowRect",
    "NET_SetDecodeCallback", "NET_SearchPicture", "NET_GetPictureData", "NET_SavePictureFile",
    "NET_GetFaceLibList", "NET_AddFaceLib", "NET_DelFaceLib", "NET_GetFaceListFromLib",
    "NET_GetFacePicFromLib", "NET_ExtraFacePic", "NET_AddFacePic2Lib", "NET_DelFacePicFromLib",
    "NET_SearchFacePicture", "NET_SaveFacePictureFile", "NET_ExtraFacePic2", "NET_AddFacePic2Lib2",
    "NET_AddFacePic2LibNew2",
    // extensions
    "NET_SetLogCallback", "NET_SetKeyEncryptionKey", "NET_GetVersion", "NET_ClientStartUrl",
    "NET_ClientStartUrlEx",
    "NET_GetLastError", "NET_GetClientLastError", "NET_GetErrorText", "NET_SaveFacePictureFileEx"};

// Defined dynamic symbols of a shared library, as nm lists them.
std::set<std::string> DynamicSymbols(const std::string& library) {
    // An empty set also stands for failure: popen gave no pipe, or nm printed no symbols. Callers
    // must check for it before comparing.
    std::set<std::string> names;
    // The quotes keep a path with spaces as one shell argument.
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // Each scan width is one less than its buffer, which leaves room for the terminating zero.
        char address[64], type[8], name[512];
        // A defined symbol's line has three fields, such as "0000000000001a20 T NET_Startup", and
        // a line with fewer is skipped. The type letter is not examined, so exported data counts
        // like a function.
        if (std::sscanf(line, "%63s %7s %511s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(ExportedSymbols, LibraryExportsExactlyTheHeadersFunctions) {
    std::set<std::string> actual = DynamicSymbols(TRELVIK_LIBRARY_PATH);
    // Ends the test here, since an empty set would otherwise report each expected name as missing
    // and hide the real cause.
    ASSERT_FALSE(actual.empty()) << "nm found nothing in " << TRELVIK_LIBRARY_PATH;
    for (const std::string& name : kExpected) EXPECT_TRUE(actual.count(name)) << "missing " << name;
    for (const std::string& name : actual) EXPECT_TRUE(kExpected.count(name)) << "extra " << name;
}

TEST(ExportedSymbols, PlayerLibraryExportsOnlyOrvFunctions) {
    std::set<std::string> actual = DynamicSymbols(MIRELO_LIBRARY_PATH);
    ASSERT_FALSE(actual.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test: 0 on a match,
    // npos otherwise.
    for (const std::string& name : actual) EXPECT_EQ(name.rfind("Orv_", 0), 0u) << name;
    EXPECT_TRUE(actual.count("Orv_Initial"));
    EXPECT_TRUE(actual.count("Orv_Free"));
}

}  // namespace
