/* A small C host of the Trelvik client library: watches one RTSP stream for a few seconds,
 * counts its frames, records it to a file, takes a snapshot, stops, and says why when anything
 * failed.
 *
 *   c_host URL SECONDS RECORD_FILE SNAPSHOT_FILE
 *   e.g. c_host rtsp://admin:secret@192.168.1.64:554/0 20 live.mp4 shot.jpg
 * (the recording starts with the first frame-rate measurement, about 6 s in)
 *
 * Exit codes: 0 done; 1 usage; 2 the stream did not start or never connected; 3 the recording
 * or the snapshot failed. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <trelvik/netsdk.h>

static atomic_int linkOk;
static atomic_int snapshotDone; /* 1 written, -1 failed */
static atomic_long videoFrames;
static atomic_long audioFrames;

/* Comes on a library thread: keep it short, never block. */
static void NET_CALL OnMessage(int32_t handle, int32_t code, intptr_t parameter, uint32_t user) {
    (void)user;
    switch (code) {
        case MSG_LINK_OK:
            atomic_store(&linkOk, 1);
            break;
        case MSG_LINK_RECONNECT:
            printf("[%d] link lost, reconnecting\n", (int)handle);
            break;
        case MSG_LINK_FAILED:
            printf("[%d] link given up\n", (int)handle);
            break;
        case MSG_SNAPSHOT_OK:
            printf("[%d] snapshot written: %s\n", (int)handle, (const char*)parameter);
            atomic_store(&snapshotDone, 1);
            break;
        case MSG_SNAPSHOT_FAILED:
            atomic_store(&snapshotDone, -1);
            break;
        default:
            break;
    }
}

/* The stream header first (kind 2), then every frame; the data is valid during the call only. */
static void NET_CALL OnStream(int32_t handle, const uint8_t* data, int32_t length,
                              const void* info24, uint32_t user) {
    StreamInfoBlock info;
    (void)data;
    (void)length;
    (void)user;
    memcpy(&info, info24, sizeof info);
    if (info.kind == 2) {
        printf("[%d] stream %ux%u at %u fps, video codec %u\n", (int)handle, info.width,
               info.height, info.frameRate, info.videoCodec);
    } else if (info.kind == 0) {
        atomic_fetch_add(&videoFrames, 1);
    } else {
        atomic_fetch_add(&audioFrames, 1);
    }
}

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static double NowSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    DeviceLoginInfo login;
    int32_t handle;
    double end;
    int status = 0;
    int snapshotAsked = 0;

    if (argc != 5) {
        fprintf(stderr, "usage: c_host URL SECONDS RECORD_FILE SNAPSHOT_FILE\n");
        return 1;
    }
    NET_Startup();
    memset(&login, 0, sizeof login);
    login.transport = 1; /* RTP inside the RTSP connection */
    login.httpPort = 0;  /* no HTTP queries: the stream says its size */
    login.messageCallback = OnMessage;

    handle = NET_ClientStartUrl(argv[1], &login, OnStream);
    if (handle == -1) {
        fprintf(stderr, "c_host: cannot start: %s\n", NET_GetErrorText(NET_GetLastError()));
        NET_Cleanup();
        return 2;
    }
    /* Before the first connection the recording is kept and starts with the stream. */
    NET_ClientStartRecord(handle, argv[3], NET_RECORD_MP4);

    /* Watched by the clock: a slow snapshot or state query does not stretch the time. */
    end = NowSeconds() + (double)atol(argv[2]);
    while (NowSeconds() < end) {
        SleepMs(100);
        if (atomic_load(&videoFrames) >= 50 && !snapshotAsked) {
            snapshotAsked = 1;
            NET_ClientCapturePicture(handle, argv[4], 0);
        }
        if (NET_GetClientLinkState(handle) == LINK_STATE_FAILED) break;
    }
    if (!atomic_load(&linkOk)) {
        fprintf(stderr, "c_host: no stream: %s\n",
                NET_GetErrorText(NET_GetClientLastError(handle)));
        status = 2;
    } else if (atomic_load(&snapshotDone) != 1) {
        fprintf(stderr, "c_host: no snapshot\n");
        status = 3;
    }
    NET_ClientStopRecord(handle);
    NET_ClientStop(handle); /* no callback of the handle comes after this returns */
    printf("video frames %ld, audio frames %ld\n", atomic_load(&videoFrames),
           atomic_load(&audioFrames));
    NET_Cleanup();
    return status;
}
