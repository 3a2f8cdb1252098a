// The signed release exe ($FLASH_EXE, left by Release.SignedReproducibleBuild) still does its
// job under Wine: one whole network delivery through its dialog, the job byte for byte, the
// wait, the smiling face and a clean exit. Driven by messages only: no keyboard lock needed.
#include "delivery_support.h"
#include "dialog_steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"
#include "resource.h"

using harness::Peer;

namespace {

// The network printer of this test alone.
const char *const PRINTER = "127.0.0.30";

// A PE image carries an Authenticode signature in its certificate table, data directory 4.
bool hasCertificateTable(const std::string &image)
{
    auto dword = [&](size_t at) {
        DWORD value = 0;
        if (at + sizeof value <= image.size())
            std::memcpy(&value, image.data() + at, sizeof value);
        return value;
    };
    const size_t pe = dword(0x3C);
    const size_t directories = pe + 24 + 96;    // after the PE32 optional header's fixed fields
    return pe + 4 <= image.size() && image.compare(pe, 4, std::string("PE\0\0", 4)) == 0 &&
           dword(directories + 4 * 8 + 4) != 0;
}

} // namespace

TEST(SignedReleaseTest, DeliversTheExactJobWaitsAndShowsTheFace)
{
    const std::string exe = harness::defaultExePath();
    ASSERT_NE(exe, harness::buildPath("flash.exe")) << "FLASH_EXE does not name the signed release";
    ASSERT_TRUE(hasCertificateTable(harness::readFile(exe))) << exe << " is not signed";
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    Peer printer;
    ASSERT_TRUE(printer.listen(PRINTER, delivery::PRINTER_PORT)) << printer.error();

    harness::FlashProcess tool;
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, PRINTER));
    ASSERT_TRUE(tool.click(IDC_SEND));

    ASSERT_TRUE(printer.waitForFinished(1, 30000)) << "no job arrived; " << delivery::openBoxes(tool);
    std::vector<Peer::Connection> got = printer.finished();
    EXPECT_EQ(got[0].bytes.size(), firmware.size());
    EXPECT_TRUE(got[0].bytes == firmware) << "the delivered job differs from resource FILE/1009";
    EXPECT_TRUE(got[0].endedByClient);

    ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_EXIT).enabled && tool.faceHasImage(); },
                                   delivery::WAIT_LIMIT_MS))
        << "the wait did not end with the face; " << delivery::openBoxes(tool);
    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_AFTER_FIRMWARE);
    EXPECT_EQ(tool.progressPos(), delivery::WAIT_TICKS);
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_EQ(printer.accepted(), 1u);

    ASSERT_TRUE(harness::exitsByExit(tool));
}
