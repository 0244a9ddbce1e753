# ORVA HMI — top-level commands.
#   make test   set up the machine (when needed), build everything, run all tests
#   make run    set up, build, start the main program on the example project
#   make bench  build and run the benchmarks
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test run bench clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh $(BUILD)

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	@bash scripts/run.sh $(BUILD)

bench: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DORVA_BUILD_BENCH=ON $(CMAKE_FLAGS)
	@cmake --build $(BUILD) -j $(JOBS)
	@bash scripts/bench.sh $(BUILD)

clean:
	@rm -rf $(BUILD)
