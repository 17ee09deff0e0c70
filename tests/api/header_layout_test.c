/* The public header compiles as C11, and the records keep their offsets when seen from C. Run
 * as a test: it also calls a few exports from C through the shared library. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "mirelo/mirelo.h"
#include "trelvik/netsdk.h"

static int failures = 0;
/* A failed check prints its text and counts up but does not stop the run, so one run shows several
   mismatches at once. The do/while (0) makes the macro a single statement that takes a semicolon. */
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

int main(void) {
    CHECK(offsetof(DeviceLoginInfo, port) == 128);
    CHECK(offsetof(DeviceLoginInfo, transport) == 204);
    CHECK(offsetof(DeviceLoginInfo, httpPort) == 210);
    CHECK(offsetof(DeviceLoginInfo, userValue) == 216);
    CHECK(offsetof(DeviceLoginInfo, messageCallback) == 220);
    /* The callback pointer sits directly at 220 and ends the record: 228 bytes with 8-byte
       pointers. Natural alignment would move it to 224, so this also catches lost packing. */
    CHECK(sizeof(DeviceLoginInfo) == 220 + sizeof(void*));
    CHECK(sizeof(ClientParam) == 12);
    CHECK(offsetof(DeviceInfoRecord, channelCount) == 134);
    CHECK(sizeof(StreamInfoBlock) == 24);
    CHECK(sizeof(StreamHeader) == 28 && sizeof(OrvStreamInfo) == 28);
    CHECK(offsetof(StreamHeader, kind) == offsetof(OrvStreamInfo, kind));
    CHECK(offsetof(PictureRecord, field5) == 5 && sizeof(PictureRecord) == 24);
    CHECK(offsetof(PictureInfo, length) == 12 && sizeof(PictureInfo) == 28);
    CHECK(offsetof(RecordSearchRequest, startTime) == 12 && sizeof(RecordSearchRequest) == 20);
    CHECK(offsetof(RecordFileInfo, fileName) == 20 && sizeof(RecordFileInfo) == 152);
    CHECK(offsetof(RecordFileInfo, startPosition) == 148);
    CHECK(offsetof(RecordDayStatus, hasRecords) == 20 && sizeof(RecordDayStatus) == 32);
    CHECK(sizeof(FaceExtractResult) == 2580 && sizeof(FaceInfoExt) == 1076);

    /* A byte image of a login record lines up with the fields. */
    unsigned char image[sizeof(DeviceLoginInfo)];
    memset(image, 0, sizeof image);
    /* Port is read little-endian: 0x2A followed by zero bytes gives 42. */
    image[128] = 0x2A;
    image[210] = 0x50;
    image[211] = 0x00;
    image[216] = 0x78;
    DeviceLoginInfo login;
    /* Copying the bytes avoids the alignment and aliasing trouble of casting the array to a record
       pointer. */
    memcpy(&login, image, sizeof login);
    CHECK(login.port == 42);
    CHECK(login.httpPort == 80);
    /* The bytes 0x90, 0xFF form 0xFF90, which is 65424; a signed 16-bit field would give -112. */
    image[210] = 0x90; /* 65424: ports above 32767 read unsigned */
    image[211] = 0xFF;
    memcpy(&login, image, sizeof login);
    CHECK(login.httpPort == 65424);
    CHECK(login.userValue == 0x78);

    {
        char version[32];
        snprintf(version, sizeof version, "%d.%d.%d", TRELVIK_VERSION_MAJOR, TRELVIK_VERSION_MINOR,
                 TRELVIK_VERSION_PATCH);
        CHECK(strcmp(NET_GetVersion(), version) == 0);
    }
    CHECK(NET_GetErrorText(NET_ERR_TIMEOUT) != NULL);
    /* A status comes back out of its error code (base + 454 gives 454), while an error that
       carries no status gives 0. */
    CHECK(NET_ERR_STATUS_OF(NET_ERR_STATUS_BASE + 454) == 454 &&
          NET_ERR_STATUS_OF(NET_ERR_TIMEOUT) == 0);
    /* Bad handles and a null login must return 0 from C too; no device is needed for these calls. */
    CHECK(NET_ClientSetWnd(0, 0) == 0);
    CHECK(NET_ClientSetWnd(-1, 0) == 0);
    CHECK(NET_ClientStart(NULL, NULL) == 0);

    if (failures == 0) printf("header layout: all checks passed\n");
    /* The exit status is what tells a test runner about failures. */
    return failures == 0 ? 0 : 1;
}
