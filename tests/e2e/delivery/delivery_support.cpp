// Payloads and spooler job records for the delivery end-to-end tests.
#include "delivery_support.h"

#include <algorithm>
#include <cstdlib>

#include "harness.h"

using harness::readFile;

namespace delivery {

const std::vector<std::string> &orderQueues()
{
    static const std::vector<std::string> names = {"order-alpha", "order-Bravo", "Order-Mike", "ORDER-zulu"};
    return names;
}

const std::string &configPage()
{
    static const std::string page = "\x1b%-12345X@PJL DEFAULT TESTPAGE=SELFTEST\n\x1b%-12345X";
    return page;
}

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string firmwareResource(const std::string &windowsExePath)
{
    HMODULE exe = LoadLibraryExA(windowsExePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!exe)
        return "";
    std::string bytes;
    HRSRC found = FindResourceA(exe, MAKEINTRESOURCEA(1009), "FILE");
    HGLOBAL loaded = found ? LoadResource(exe, found) : nullptr;
    const char *data = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    if (data)
        bytes.assign(data, SizeofResource(exe, found));
    FreeLibrary(exe);
    return bytes;
}

std::string firmwareSourceFile()
{
    std::string source = env("FLASH_SOURCE_DIR");
    if (source.empty())
        return "";
    return readFile("Z:" + source + "/res/firmware.bin");
}

// ---- A damaged copy of the tool ----

static bool writeFile(const std::string &path, const std::string &bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                 written == bytes.size();
    CloseHandle(file);
    return whole;
}

::testing::AssertionResult writeDamagedCopy(const std::string &windowsExePath, const std::string &folder,
                                            std::string *copyPath, std::string *damagedJob)
{
    const std::string job = firmwareResource(windowsExePath);
    std::string image = readFile(windowsExePath);
    const size_t at = job.empty() ? std::string::npos : image.find(job);
    if (at == std::string::npos || image.find(job, at + 1) != std::string::npos)
        return ::testing::AssertionFailure() << windowsExePath << " does not hold its " << job.size()
                                             << "-byte job exactly once";
    std::string damaged = job;
    damaged[job.size() / 2] ^= 0x01;
    image.replace(at, job.size(), damaged);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string dir = temp + folder;
    CreateDirectoryA(dir.c_str(), nullptr);
    *copyPath = dir + "\\flash.exe";
    if (!writeFile(*copyPath, image))
        return ::testing::AssertionFailure() << "could not write " << *copyPath << ": error " << GetLastError();
    *damagedJob = firmwareResource(*copyPath);
    if (*damagedJob != damaged)
        return ::testing::AssertionFailure() << *copyPath << " does not carry the job with its byte flipped";
    return ::testing::AssertionSuccess();
}

// ---- Spooler job records ----

// The first value of an IPP attribute in an encoded attribute list: a value tag, the name's
// length (two bytes, big-endian), the name, the value's length and the value.
static std::string ippValue(const std::string &record, const std::string &name)
{
    std::string key;
    key += static_cast<char>(name.size() >> 8);
    key += static_cast<char>(name.size() & 0xff);
    key += name;
    size_t at = record.find(key);
    if (at == std::string::npos)
        return "";
    size_t lengthAt = at + key.size();
    if (lengthAt + 2 > record.size())
        return "";
    size_t length = (static_cast<unsigned char>(record[lengthAt]) << 8) | static_cast<unsigned char>(record[lengthAt + 1]);
    if (lengthAt + 2 + length > record.size())
        return "";
    return record.substr(lengthAt + 2, length);
}

std::vector<Job> spoolerJobs(const std::string &queue)
{
    std::vector<Job> jobs;
    std::string spool = "Z:" + env("FLASH_TESTENV_DIR") + "/cups/spool/";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((spool + "c*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return jobs;
    std::vector<std::string> files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(files.begin(), files.end());   // c00001, c00002, ...: job ids, oldest first
    const std::string suffix = "/printers/" + queue;
    for (const std::string &file : files) {
        std::string record = readFile(spool + file);
        Job job{file, ippValue(record, "job-printer-uri"), ippValue(record, "job-name")};
        if (job.printerUri.size() >= suffix.size() &&
            job.printerUri.compare(job.printerUri.size() - suffix.size(), suffix.size(), suffix) == 0)
            jobs.push_back(job);
    }
    return jobs;
}

} // namespace delivery
