# ORVA HMI — top-level commands.
#   make test   set up the machine (when needed), build everything, run all tests
#   make run    set up, build, start the studio on a copy of the example project (in $(BUILD)/run)
#   make run-runtime  the same for the operator runtime on the example project
#   make simulate  the example project OFFLINE in the simulator's window (a temporary copy)
#   make bench  build and run the benchmarks
#   make fuzz   sanitizer build: parser and codec tests, then short libFuzzer runs
#   make soak   the operator station under random kill-matrix rows (SOAK_MINUTES, default 30;
#               result in $(BUILD)/e2e_soak.json; not in CI)
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
# Parser and codec suites (timing-bounded peer tests are left to the normal build).
FUZZ_TESTS ?= ^(Json|Compiler(Cases|Model|Vocabulary|Reports)|PyRepr|Coerce|FormatFixed|IntText|NumberText|AtomicFile|Codec|Transport|UserToken|NodeIdText|VariantValues|DateTimeText|StatusCodes|Cip[A-Za-z]+|S7Address|S7Codec|S7ReadPlan|ModbusAddress|ModbusCodec|ArduinoProtocol|TagCsvTest|TagCoerce|TagStoreTest|TagSnapshotTest|HmiProjectTest|RuntimeSettings|DeviceConfig|UndoStack|Expression[A-Za-z]+|CalculatedTagTest|MacroEngineTest|DurableFile|Digest|TargetCompatibility|PackageIntegrity[A-Za-z]*|CanonicalGolden|RuntimePackage|HostileArchive|HmiItemLifetime)\.

SOAK_MINUTES ?= 30

.PHONY: all bootstrap configure build test run run-runtime simulate bench fuzz soak clean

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
	@bash scripts/run.sh studio $(BUILD)

run-runtime: build
	@bash scripts/run.sh runtime $(BUILD)

simulate: build
	@bash scripts/simulate.sh $(BUILD)

bench: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DORVA_BUILD_BENCH=ON $(CMAKE_FLAGS)
	@cmake --build $(BUILD) -j $(JOBS)
	@bash scripts/bench.sh $(BUILD)

# Sanitizer build (clang, ASan + UBSan): the codec and parser tests, then a short bounded
# run of every libFuzzer target.
fuzz:
	@bash scripts/bootstrap.sh $(FUZZ_BUILD)
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVA_FUZZ=ON -DORVA_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300 -R "$(FUZZ_TESTS)"
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

soak: build
	@cmake --build $(BUILD) -j $(JOBS) --target e2e_soak
	@$(BUILD)/tests/e2e_soak --minutes $(SOAK_MINUTES) --output $(BUILD)/e2e_soak.json

clean:
	@rm -rf $(BUILD)
