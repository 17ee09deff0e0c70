// The client's commands. Each returns the process exit code:
//   0 done; 1 usage error; 2 no connection to the device (or the link was given up);
//   3 the device answered but a request failed (recording, snapshot, query); 4 connected but
//   no media arrived.
#pragma once

#include "options.h"

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoConnection = 2;
constexpr int kExitRequestFailed = 3;
constexpr int kExitNoMedia = 4;

// The device's command port when HOST:PORT gives none.
constexpr int kDefaultCommandPort = 5000;
// The library's defaults of NET_SetWaitTime, used when an option leaves one out.
constexpr long kDefaultWait = 5;
constexpr long kDefaultBudget = 3;
constexpr long kDefaultPause = 10;

int RunLive(const Arguments& args);
int RunInfo(const Arguments& args);
int RunRecords(const Arguments& args);
int RunDownload(const Arguments& args);
int RunPlayback(const Arguments& args);
int RunPictures(const Arguments& args);
int RunFaces(const Arguments& args);
int RunTalk(const Arguments& args);
// Replaces the process with the viewer's server; returns only when that cannot start.
int RunView(int argc, char** argv);

}  // namespace cli
