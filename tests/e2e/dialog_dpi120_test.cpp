// The update dialog on a 120-DPI screen: the progress bar's 96-DPI rectangle scaled by 120/96
// with the fraction dropped. The program runs in the 120-DPI prefix (tests/harness/wine-prefix.sh).
#include <gtest/gtest.h>

#include "harness.h"
#include "resource.h"

namespace {

TEST(DialogDpi120Test, BarIsScaledToScreen)
{
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(dpi, 120) << "not running in the 120-DPI prefix";

    harness::FlashProcess tool;
    ASSERT_TRUE(tool.start()) << tool.lastError();
    ASSERT_TRUE(tool.waitForDialog());

    harness::Control bar = tool.read(tool.progressBar());
    ASSERT_NE(bar.hwnd, nullptr);
    EXPECT_EQ(bar.rect.left, 68);                       // 55 * 1.25 = 68.75
    EXPECT_EQ(bar.rect.top, 127);                       // 102 * 1.25 = 127.5
    EXPECT_EQ(bar.rect.right - bar.rect.left, 437);     // 350 * 1.25 = 437.5
    EXPECT_EQ(bar.rect.bottom - bar.rect.top, 25);      // 20 * 1.25
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, 100));
    EXPECT_EQ(tool.progressPos(), 0);

    ASSERT_TRUE(harness::exitsByExit(tool));
}

} // namespace
