// The sandbox every test runs in: the player's fixed paths and System V IPC
// are private to it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Sandbox, PlayerTreeIsFreshAndEmpty) {
    EXPECT_EQ(access("/mnt/system/config", F_OK), 0);
    EXPECT_EQ(access("/mnt/sd/config", F_OK), 0);
    EXPECT_STREQ(std::getenv("QV_SYSTEM_PATH"), "/mnt/system");
    std::string listing;
    FILE* ls = popen("ls -A /tmp /mnt/system/media", "r");
    char line[256];
    while (ls && fgets(line, sizeof line, ls)) listing += line;
    if (ls) pclose(ls);
    EXPECT_EQ(listing.find(".xml"), std::string::npos) << listing;
}

}  // namespace
