// The packaging of the built exes as Windows reads it: the version resource through
// GetFileVersionInfoA and VerQueryValueA, as Explorer's Details tab and PowerShell's VersionInfo
// do, and the manifest through the activation context the loader makes of it.
#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace {

struct BuiltExe {
    const char *name;
    const char *path;       // in the build folder
};

// Both compilers' builds, with the job and without it, and the bench's build of the same
// sources with a 3 KiB job of its own, whose Comments must follow that job.
const BuiltExe EXES[] = {
    {"Gcc", "flash.exe"},
    {"GccWithoutJob", "nofw/flash.exe"},
    {"Clang", "clang/flash.exe"},
    {"ClangWithoutJob", "clang/nofw/flash.exe"},
    {"OtherJob", "bench/smalljob/flash.exe"},
};

const char NO_JOB_COMMENTS[] = "Firmware job: none (built without one)";

std::string hex(const unsigned char *bytes, size_t length)
{
    std::string out;
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

// The SHA-256 of data, in lower-case hex, from Windows' own provider; empty when it fails.
std::string sha256(const void *data, DWORD length)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, (PUCHAR)data, length, 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok ? hex(digest, sizeof digest) : "";
}

// What the Comments must say of exe: the size and SHA-256 of the bytes of its resource
// FILE/1009, read from the file itself, or that it carries none.
std::string expectedComments(const std::string &exe)
{
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr) << "can't load " << exe << " as a data file: " << GetLastError();
    if (!module)
        return "";
    std::string comments = NO_JOB_COMMENTS;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDR_FIRMWARE), "FILE");
    if (found) {
        DWORD size = SizeofResource(module, found);
        const void *bytes = LockResource(LoadResource(module, found));
        EXPECT_TRUE(bytes && size) << "the job resource of " << exe << " can't be read";
        std::string digest = bytes ? sha256(bytes, size) : "";
        EXPECT_FALSE(digest.empty()) << "SHA-256 failed";
        comments = "Firmware job: " + std::to_string(size) + " bytes, SHA-256 " + digest;
    }
    FreeLibrary(module);
    return comments;
}

// The version resource of exe, whole; empty when there is none.
std::vector<char> versionInfo(const std::string &exe)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    std::vector<char> info(size);
    if (size && !GetFileVersionInfoA(exe.c_str(), 0, size, info.data()))
        info.clear();
    return info;
}

// A string of the block named by the resource's first translation; "(missing)" when absent.
std::string versionString(std::vector<char> &info, const std::string &name)
{
    struct Translation {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", (void **)&translation, &length) ||
        length < sizeof *translation)
        return "(no translation)";
    char path[128];
    snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage,
             name.c_str());
    char *value = nullptr;
    if (!VerQueryValueA(info.data(), path, (void **)&value, &length) || !value)
        return "(missing)";
    return std::string(value, strnlen(value, length));
}

struct VersionString {
    const char *name;
    const char *value;
};

const VersionString STRINGS[] = {
    {"CompanyName", "Vellanor"},
    {"FileDescription", "Vellanor Firmware Update"},
    {"ProductName", "Vellanor Firmware Update"},
    {"InternalName", "flash"},
    {"OriginalFilename", "flash.exe"},
    {"FileVersion", "2008.3.12.0"},
    {"ProductVersion", "2008.3.12.0"},
};

// The fixed fields and the strings, as a technician's tools show them, in every build.
TEST(VersionInfoTest, FieldsAndStrings)
{
    const DWORD versionMs = MAKELONG(3, 2008), versionLs = MAKELONG(0, 12);
    for (const BuiltExe &exe : EXES) {
        SCOPED_TRACE(exe.name);
        std::string path = harness::buildPath(exe.path);
        std::vector<char> info = versionInfo(path);
        ASSERT_FALSE(info.empty()) << path << " has no version resource (" << GetLastError() << ")";

        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void **)&fixed, &length) && length >= sizeof *fixed);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, versionMs);
        EXPECT_EQ(fixed->dwFileVersionLS, versionLs);
        EXPECT_EQ(fixed->dwProductVersionMS, versionMs);
        EXPECT_EQ(fixed->dwProductVersionLS, versionLs);
        EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "flagged debug, pre-release or patched";
        EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);

        // US English, Unicode: the block Explorer looks for first.
        WORD *translation = nullptr;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", (void **)&translation, &length));
        ASSERT_GE(length, 4u);
        EXPECT_EQ(translation[0], 0x409);
        EXPECT_EQ(translation[1], 1200);

        for (const VersionString &s : STRINGS)
            EXPECT_EQ(versionString(info, s.name), s.value) << s.name;
    }
}

// Comments name the job each exe really carries, by the size and SHA-256 of its embedded
// bytes, and a build without a job claims none.
TEST(VersionInfoTest, CommentsNameTheEmbeddedJob)
{
    for (const BuiltExe &exe : EXES) {
        SCOPED_TRACE(exe.name);
        std::string path = harness::buildPath(exe.path);
        std::vector<char> info = versionInfo(path);
        ASSERT_FALSE(info.empty()) << path << " has no version resource";
        EXPECT_EQ(versionString(info, "Comments"), expectedComments(path));
    }
}

// The manifest as the loader takes it: the activation context that Windows (and Wine) makes of
// resource RT_MANIFEST 1 at start-up runs as invoker without UI access, is system DPI aware,
// binds no other assembly (no Common Controls 6) and declares no supported Windows versions.
TEST(ManifestTest, LoaderReadsLevelAndDpiOnly)
{
    for (const BuiltExe &exe : EXES) {
        SCOPED_TRACE(exe.name);
        std::string path = harness::buildPath(exe.path);
        ACTCTXA request = {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
        HANDLE context = CreateActCtxA(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << "no activation context from " << path << "'s manifest: "
                                                 << GetLastError();

        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
        SIZE_T written = 0;
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                                 &written));
        EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
        EXPECT_EQ(level.UiAccess, 0u);

        WCHAR dpiAware[16] = L"";
        EXPECT_TRUE(QueryActCtxSettingsW(0, context, nullptr, L"dpiAware", dpiAware, ARRAYSIZE(dpiAware), &written))
            << "no dpiAware setting: " << GetLastError();
        EXPECT_STREQ(dpiAware, L"true");

        // The details end in the paths they name: the size comes first.
        QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, nullptr, 0, &written);
        std::vector<BYTE> details(written < sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)
                                      ? sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION) : written);
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, details.data(),
                                 details.size(), &written)) << GetLastError();
        const auto *detail = reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION *>(details.data());
        EXPECT_EQ(detail->ulAssemblyCount, 1u) << "the manifest binds other assemblies";

        union {
            ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION info;
            BYTE room[1024];    // the elements follow the count
        } compatibility = {};
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                                 sizeof compatibility, &written));
        EXPECT_EQ(compatibility.info.ElementCount, 0u) << "the manifest declares supported Windows versions";
        ReleaseActCtx(context);
    }
}

}  // namespace
