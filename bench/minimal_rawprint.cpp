// The reference of the spooler delivery figure: a file printed as one RAW document with the
// seven spooler calls a RAW print needs and nothing else. bench.py times it from the first call
// (printed as FIRST), made on the driver's word, to the last byte at the queue's sink.
// Usage: minimal_rawprint PRINTER FILE
#include <windows.h>
#include <winspool.h>

#include "minimal_job.h"

int main(int argc, char **argv)
{
    MinimalJob job;
    if (argc != 3 || !readJob(argv[2], &job)) {
        fputs("usage: minimal_rawprint PRINTER FILE (a readable, non-empty file)\n", stderr);
        return 2;
    }
    awaitStart();
    double first = nowMs();
    HANDLE printer = NULL;
    if (!OpenPrinterA(argv[1], &printer, NULL))
        return report("OpenPrinterA", GetLastError(), first);
    DOC_INFO_1A document = { const_cast<LPSTR>("Firmware Update"), NULL, const_cast<LPSTR>("RAW") };
    DWORD written = 0;
    const char *failed = nullptr;
    if (!StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&document)))
        failed = "StartDocPrinterA";
    else if (!StartPagePrinter(printer))
        failed = "StartPagePrinter";
    else if (!WritePrinter(printer, job.data, job.size, &written) || written != job.size)
        failed = "WritePrinter";
    else if (!EndPagePrinter(printer))
        failed = "EndPagePrinter";
    else if (!EndDocPrinter(printer))
        failed = "EndDocPrinter";
    DWORD code = GetLastError();
    ClosePrinter(printer);
    return report(failed, code, first);
}
