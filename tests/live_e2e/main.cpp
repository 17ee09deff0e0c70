// The live end-to-end tests' entry: the library is started once per process, as a host does.
#include <gtest/gtest.h>

#include "trelvik/netsdk.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    NET_Startup();
    const int result = RUN_ALL_TESTS();
    NET_Cleanup();
    return result;
}
