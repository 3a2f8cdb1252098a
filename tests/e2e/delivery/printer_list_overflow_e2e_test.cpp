// The printer list when the spooler's answer outgrows the tool's 16,384-byte buffer, end to end.
// Runs through tests/harness/wine-prefix.sh overflow, in a prefix of its own whose spooler holds
// 200 queues with long descriptions, on a display of its own (so real keys here touch no other test's dialog).
#include "delivery_support.h"
#include "dialog_steps.h"

#include <winspool.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "peer.h"
#include "resource.h"
#include "system_text.h"

using harness::Peer;
using harness::FlashProcess;

TEST(PrinterListOverflowE2eTest, ReportsTheSizeNeededAndOpensWithAnEmptyListThatStillWorksInNetworkMode)
{
    // What this prefix's spooler needs at level 1, as the tool will be told.
    static BYTE buffer[0x4000];
    DWORD needed = 0;
    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    ASSERT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 1, buffer, sizeof buffer,
                               &needed, &returned))
        << "the overflow spooler's queues fit: wrong prefix or spooler?";
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(needed, 16384u);
    const std::string description = systemText(ERROR_INSUFFICIENT_BUFFER);
    ASSERT_FALSE(description.empty());

    FlashProcess tool;
    ASSERT_TRUE(tool.start()) << tool.lastError();
    harness::Box box;
    ASSERT_TRUE(delivery::waitForBox(tool, &box, "Failure!", 60000));
    EXPECT_EQ(box.text, "Can't find any printers to update\n\n  EnumPrinters said: \n" + description +
                            "\nEnumPrinters needs " + std::to_string(needed) + " bytes and we sent 16384");
    EXPECT_TRUE(box.hasIcon) << "the information icon";
    EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(tool.waitForDialog(1000)) << "the dialog is shown only once start-up has finished";
    ASSERT_TRUE(tool.answerBox(box));

    ASSERT_TRUE(tool.waitForDialog());
    EXPECT_TRUE(tool.messageBoxes().empty()) << "one box only";
    EXPECT_TRUE(tool.comboItems().empty());
    EXPECT_EQ(tool.comboSelection(), -1);
    EXPECT_EQ(delivery::buttons(tool), delivery::IDLE_BEFORE_FIRMWARE);

    // Spooler mode with the empty list: the user is asked to pick a printer.
    ASSERT_TRUE(tool.click(IDC_SEND));
    std::string text;
    ASSERT_TRUE(delivery::answerOnlyBox(tool, "Error", &text));
    EXPECT_EQ(text, "Please select printer in drop-down box");

    // Alt+N switches to the host entry, and a configuration page reaches a network printer.
    Peer printer;
    ASSERT_TRUE(printer.listen("127.0.0.7", delivery::PRINTER_PORT)) << printer.error();
    ASSERT_TRUE(tool.bringToFront());
    ASSERT_TRUE(tool.pressKey('N', VK_MENU));
    ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).visible; })) << "Alt+N did not switch";
    EXPECT_FALSE(tool.control(IDC_COMBOBOX).visible);
    ASSERT_TRUE(tool.setHostText("127.0.0.7"));
    ASSERT_TRUE(delivery::postPrintConfig(tool));
    ASSERT_TRUE(delivery::answerOnlyBox(tool, "Info", &text));
    EXPECT_EQ(text, "Sent Configuration Page");
    ASSERT_TRUE(printer.waitForFinished(1, 10000));
    EXPECT_TRUE(printer.finished()[0].bytes == delivery::configPage());
    EXPECT_EQ(delivery::settledButtons(tool), delivery::AFTER_CONFIG_PAGE_BEFORE_FIRMWARE);

    ASSERT_TRUE(harness::exitsByExit(tool));
}
