# make       builds build/flash.exe (installing the toolchain first if it is missing)
# make run   the tool on printers of its own: a private spooler queue and a network printer on
#            loopback; without a display it drives one delivery itself and checks every byte
# make test  runs every test in a hermetic test environment
# make bench    measures the tool against minimal Win32 programs, nc and lp (not part of make test)
# make release  builds dist/flash.exe and dist/SHA256SUMS, reproducibly; signed with Authenticode
#               when given SIGN_CERT=chain.pem SIGN_KEY=key.pem or SIGN_PKCS12=file.p12 (a password
#               only through the environment: SIGN_PASSWORD)
BUILD := build
JOBS  ?= $(shell nproc)
# Most tests wait on Wine, the spooler or a 60-second progress wait rather than compute, so
# they run at least eight at a time whatever the number of cores; five more for the end-to-end
# reruns (Clang, WoW64, Win7, Win10, WinXP), each of which holds one place for the whole of a
# test run of its own.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 8 ] && n=8; echo $$((n + 5)))

.PHONY: all setup configure run test bench release clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@scripts/setup.sh

configure: setup
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake

run: all
	scripts/run.sh $(BUILD)

test: all
	scripts/testenv.sh $(BUILD) ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --timeout 600

bench: all
	scripts/testenv.sh $(BUILD) bench/run.sh $(BUILD)

# Variables given to make reach scripts/release.sh through the environment.
release: setup
	@[ "$(origin SIGN_PASSWORD)" != "command line" ] || { echo "release: a password on the command line shows in the process list and the shell's history: set SIGN_PASSWORD in the environment instead (read -rs SIGN_PASSWORD; export SIGN_PASSWORD)" >&2; exit 1; }
	scripts/release.sh $(BUILD)/release dist

clean:
	rm -rf $(BUILD)
