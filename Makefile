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

# Starts the host with its engine in the foreground, in a demo folder of the
# build tree with its own store and log. Ctrl-C stops it.
run: build
	@tools/dev/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks: network round trips against redis-server, downloads against
# nginx, DES against OpenSSL. Figures go to bench/README.md by hand.
bench: build
	@tools/dev/install-deps.sh bench
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bench/run-network.sh $(BUILD)
	bench/run-download.sh $(BUILD)
	$(BUILD)/bench/bench_des_gbench

clean:
	rm -rf $(BUILD)
