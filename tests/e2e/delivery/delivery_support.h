// What the delivery end-to-end tests share: the queues that tests/env.d/20-delivery-queues.sh
// creates, the payloads the tool must deliver, and the private spooler's job records. Their
// printers, and the queues' devices, are loopback peers (tests/harness/peer.h).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace delivery {

// A raw queue of the main spooler whose device is socket://127.0.0.1:<port>.
struct Queue {
    const char *name;
    unsigned short port;
};

// One queue and one sink port per test: the tests run in parallel.
constexpr Queue FLOW_QUEUE = {"delivery-flow", 19101};
constexpr Queue CONFIG_QUEUE = {"delivery-config", 19102};

// Queues that are only listed, created in the order Order-Mike, order-alpha, ORDER-zulu,
// order-Bravo; here in the order of their names compared without case.
const std::vector<std::string> &orderQueues();

// The port every network printer listens on.
constexpr unsigned short PRINTER_PORT = 9100;

// The configuration-page job: PJL universal exit, the self-test command, LF, universal exit.
const std::string &configPage();

// The firmware job as built into the tool: resource "FILE"/1009 of the exe at windowsExePath.
// Empty when the exe or the resource can't be read.
std::string firmwareResource(const std::string &windowsExePath);

// res/firmware.bin of the source tree ($FLASH_SOURCE_DIR through Wine's Z: drive).
std::string firmwareSourceFile();

// A tool whose job was damaged after it was built: a copy of the exe at windowsExePath, written
// to <temp folder>\<folder>\flash.exe (its path in *copyPath), with one byte in the middle of its
// firmware job flipped. The job's bytes are found in the file and the byte is changed there, so
// nothing else in the file differs, the SHA-256 the build recorded included. *damagedJob: the
// job as the copy now carries it. Failure when the exe holds the job other than once, or the
// copy can't be written or does not carry that job.
::testing::AssertionResult writeDamagedCopy(const std::string &windowsExePath, const std::string &folder,
                                            std::string *copyPath, std::string *damagedJob);

// The value of an environment variable; empty when unset.
std::string env(const char *name);

// A job that the private spooler has recorded (its control file in the spool folder).
struct Job {
    std::string file;           // the control file's name, c00001 ...
    std::string printerUri;     // job-printer-uri
    std::string name;           // job-name
};

// The jobs recorded for the named queue of the main spooler, oldest first.
std::vector<Job> spoolerJobs(const std::string &queue);

} // namespace delivery
