// Loopback peers, payloads and spooler job records for the delivery end-to-end tests.
#include "delivery_support.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>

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

std::string readFile(const std::string &windowsPath)
{
    HANDLE file = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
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

// ---- Peer ----

Peer::~Peer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    if (started_)
        WSACleanup();
}

bool Peer::listen(const char *address, unsigned short port)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error_ = "WSAStartup failed";
        return false;
    }
    started_ = true;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) {
        error_ = "socket: " + std::to_string(WSAGetLastError());
        return false;
    }
    BOOL reuse = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&reuse), sizeof reuse);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = inet_addr(address);
    if (bind(listener_, reinterpret_cast<const sockaddr *>(&local), sizeof local) == SOCKET_ERROR) {
        error_ = std::string("bind ") + address + ":" + std::to_string(port) + ": " + std::to_string(WSAGetLastError());
        return false;
    }
    if (::listen(listener_, 4) == SOCKET_ERROR) {
        error_ = "listen: " + std::to_string(WSAGetLastError());
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// Waits up to 100 ms for the socket to become readable, so that the thread sees stop_ in time.
static bool readable(SOCKET s)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait = {0, 100 * 1000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
}

void Peer::run()
{
    while (!stop_) {
        if (!readable(listener_))
            continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++accepted_;
        }
        serve(client);
    }
}

void Peer::serve(SOCKET client)
{
    Connection connection;
    connection.acceptedAt = GetTickCount();
    char chunk[4096];
    while (!stop_) {
        if (!readable(client))
            continue;
        int got = recv(client, chunk, sizeof chunk, 0);
        if (got == 0) {
            connection.endedByClient = true;
            break;
        }
        if (got == SOCKET_ERROR) {
            connection.failed = true;
            break;
        }
        connection.bytes.append(chunk, got);
    }
    closesocket(client);
    connection.endedAt = GetTickCount();
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::move(connection));
}

size_t Peer::accepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

bool Peer::waitForFinished(size_t count, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finished_.size() >= count)
                return true;
        }
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
}

std::vector<Peer::Connection> Peer::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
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

std::vector<std::string> resetPeerConnections()
{
    std::vector<std::string> connections;
    std::string folder = "Z:" + env("FLASH_DELIVERY_RESET_PEER_DIR") + "/";
    for (int n = 1;; ++n) {
        std::string path = folder + "connection-" + std::to_string(n) + ".bin";
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        connections.push_back(readFile(path));
    }
    return connections;
}

} // namespace delivery
