"""5. Size: the exe built without the firmware resource."""
import os

GOAL_SIZE_BYTES = 56 * 1024     # the tool that asks printers both ways, PJL and SNMP
BUILT = ("nofw/flash.exe",)


def measure(bench):
    nofw = os.path.getsize(bench.path("nofw", "flash.exe"))
    full = os.path.getsize(bench.exe)
    bench.results.add(5, "Size: the exe built without the firmware resource", "%d bytes" % nofw,
                      "with it: %d bytes (+%d)" % (full, full - nofw), "%.1f KiB" % (nofw / 1024),
                      "one build (the size does not vary)", "<= %d KiB" % (GOAL_SIZE_BYTES // 1024),
                      nofw <= GOAL_SIZE_BYTES)
    return ["5: `bench_flash_nofw` is the tool built from the same sources with `FLASH_NO_FIRMWARE` "
            "(no resource FILE/1009, and no SHA-256 recorded for one); the full exe is %d bytes larger." % (full - nofw)]
