// The Windows that the tool runs on in this test environment: the version its process is given
// and whether it runs under WoW64, as scripts/testenv.sh made the prefix (FLASH_WINEARCH,
// FLASH_WINVER). The end-to-end tests run again on other Windows (tests/platforms); this one
// shows that each of those runs really stands for the Windows its label names.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "harness.h"

namespace {

using harness::FlashProcess;

// The versions Wine 8 gives a process for winecfg's names (RtlGetVersion, the PEB). A program
// whose manifest names no Windows from 8.1 on is told 6.2.9200 by GetVersionEx under Windows
// 10, on Windows as under Wine; the PEB keeps the real version.
struct WindowsVersion {
    const char *winver;
    ULONG major, minor;
    USHORT build;
};
const WindowsVersion VERSIONS[] = {
    { "winxp", 5, 1, 2600 },
    { "win7", 6, 1, 7601 },
    { "win10", 10, 0, 18362 },
};

std::string environment(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

// The version fields of a 32-bit process's PEB, which its loader fills from the prefix's
// Windows version and which RtlGetVersion and GetVersionEx read.
struct PebVersion {
    ULONG major = 0, minor = 0;
    USHORT build = 0;
};
const SIZE_T PEB32_OS_MAJOR_VERSION = 0xA4;   // then OSMinorVersion (ULONG), OSBuildNumber (USHORT)

::testing::AssertionResult readPebVersion(HANDLE process, PebVersion *out)
{
    PROCESS_BASIC_INFORMATION basic = {};
    NTSTATUS status = NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr);
    if (status != 0)
        return ::testing::AssertionFailure() << "NtQueryInformationProcess: status 0x" << std::hex << status;
    BYTE fields[10] = {};
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, (const BYTE *)basic.PebBaseAddress + PEB32_OS_MAJOR_VERSION, fields,
                           sizeof fields, &got) || got != sizeof fields)
        return ::testing::AssertionFailure() << "ReadProcessMemory of the PEB: error " << GetLastError();
    memcpy(&out->major, fields, 4);
    memcpy(&out->minor, fields + 4, 4);
    memcpy(&out->build, fields + 8, 2);
    return ::testing::AssertionSuccess();
}

TEST(PlatformTest, TheToolRunsOnTheWindowsOfItsPrefix)
{
    const std::string arch = environment("FLASH_WINEARCH"), winver = environment("FLASH_WINVER");
    ASSERT_TRUE(arch == "win32" || arch == "win64") << "FLASH_WINEARCH is '" << arch << "': not in the test environment";
    const WindowsVersion *expected = nullptr;
    for (const WindowsVersion &version : VERSIONS)
        if (winver == version.winver)
            expected = &version;
    ASSERT_NE(expected, nullptr) << "no version known for FLASH_WINVER '" << winver << "'";

    FlashProcess tool;
    ASSERT_TRUE(tool.start()) << tool.lastError();
    ASSERT_TRUE(tool.waitForDialog());

    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(tool.process(), &wow64)) << "IsWow64Process: error " << GetLastError();
    EXPECT_EQ(wow64 != FALSE, arch == "win64") << "the tool runs " << (wow64 ? "under" : "without") << " WoW64 in a "
                                               << arch << " prefix";
    SYSTEM_INFO native = {};
    GetNativeSystemInfo(&native);
    EXPECT_EQ(native.wProcessorArchitecture, arch == "win64" ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);

    PebVersion seen;
    ASSERT_TRUE(readPebVersion(tool.process(), &seen));
    EXPECT_EQ(seen.major, expected->major) << winver;
    EXPECT_EQ(seen.minor, expected->minor) << winver;
    EXPECT_EQ(seen.build, expected->build) << winver;
    printf("the tool runs on Windows %lu.%lu.%u, %s (the prefix: %s, %s)\n", seen.major, seen.minor, seen.build,
           wow64 ? "32-bit under WoW64" : "without WoW64", arch.c_str(), winver.c_str());

    EXPECT_TRUE(harness::exitsByExit(tool));
}

} // namespace
