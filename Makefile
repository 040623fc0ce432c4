# zads: build, run and test. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: all build deps run test bench clean

all: build

deps:
	@tools/dev/install-deps.sh native

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Starts the host with its engine in the foreground from the build folder
# (store build/ZormADSPath, log build/zadslog.log). Builds only the engine,
# the host and zads, quietly: the build's output is shown when it fails.
# Ctrl-C stops it.
run: deps
	@mkdir -p $(BUILD)
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } >$(BUILD)/make-run.log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target zads zads-host zads-cli >>$(BUILD)/make-run.log 2>&1 || \
	  { cat $(BUILD)/make-run.log; exit 1; }
	@tools/dev/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks (see bench/README.md): the engine against nginx, redis-server
# and a raw TCP stream, side by side in one run, in a private network
# namespace; then DES against OpenSSL. BENCH_FLAGS go to bench/run-all.sh,
# e.g. BENCH_FLAGS="--reps 3 --wine" (--wine also builds the Windows DLL).
BENCH_FLAGS ?=

bench: build
	@tools/dev/install-deps.sh bench $(if $(filter --wine,$(BENCH_FLAGS)),windows)
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(if $(filter --wine,$(BENCH_FLAGS)),$(MAKE) windows)
	bench/run-all.sh $(BUILD) $(BENCH_FLAGS)
	$(BUILD)/bench/bench_des_gbench

clean:
	rm -rf $(BUILD)

# ---- installing (see README.md, "Installing"): make install [PREFIX=/usr]
# [DESTDIR=staging]; make package builds $(BUILD)/zads_VERSION_ARCH.deb
# (installed paths under /usr, settings in /etc/default/zads-host).
PREFIX ?= /usr/local

.PHONY: install package

install: deps
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); }
	cmake --build $(BUILD) -j $(JOBS) --target zads zads-host zads-cli
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

package: deps
	@tools/dev/install-deps.sh package
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); }
	cmake --build $(BUILD) -j $(JOBS) --target zads zads-host zads-cli
	cd $(BUILD) && cpack -G DEB

# ---- Windows: the 32-bit DLL, host and CLI, cross-built with mingw-w64 and
# tested under Wine (see docs/windows.md).
WIN32_BUILD ?= build-win32
WIN32_CMAKE_FLAGS ?=

.PHONY: windows test-windows deps-windows

deps-windows:
	@tools/dev/install-deps.sh windows

$(WIN32_BUILD)/CMakeCache.txt: | deps-windows
	cmake -S . -B $(WIN32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake $(WIN32_CMAKE_FLAGS)

windows: deps-windows $(WIN32_BUILD)/CMakeCache.txt
	cmake --build $(WIN32_BUILD) -j $(JOBS)

# The cross-built unit tests under Wine, then the host with the DLL under
# Wine and the native protocol suite ($(BUILD)/tests/zads_host_e2e_tests) against
# it. The host is stopped with Ctrl-C (SIGINT, which Wine delivers).
test-windows: windows deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zads_host_e2e_tests
	tools/dev/test-windows.sh $(WIN32_BUILD) $(BUILD)

# ---- fuzzing: libFuzzer targets built with clang, ASan and UBSan (see
# docs/reliability.md). Each target runs FUZZ_SECONDS on a scratch copy of
# its seed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: fuzz

fuzz:
	@tools/dev/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DZADS_FUZZ=ON -DZADS_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tools/dev/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# ---- Thread-safety analysis: the whole tree built with clang and
# -Wthread-safety -Werror, which checks the lock annotations of
# src/base/mutex.h (see docs/design.md). A build only: the tests run in the
# other builds.
TSA_BUILD ?= build-tsa

.PHONY: thread-safety

thread-safety:
	@tools/dev/install-deps.sh thread-safety
	CC=clang CXX=clang++ cmake -S . -B $(TSA_BUILD) -DZADS_THREAD_SAFETY=ON
	cmake --build $(TSA_BUILD) -j $(JOBS)

# ---- Soak: 900 client addresses against the engine in-process for
# SOAK_SECONDS (default ten minutes), then the leak, store, catalogue, RSS
# and log checks (see docs/reliability.md). Needs port 9465 free.
SOAK_SECONDS ?= 600
SOAK_FLAGS ?=

.PHONY: soak

soak: build
	cmake --build $(BUILD) -j $(JOBS) --target bench_soak
	$(BUILD)/bench/bench_soak --seconds $(SOAK_SECONDS) $(SOAK_FLAGS)
