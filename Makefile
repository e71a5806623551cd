# Front door: `make demo` runs the program, `make test` sets up, builds and runs every test.
PRESET ?= debug
BUILD  ?= build
JOBS   ?= $(shell nproc)

.PHONY: setup configure build test demo bench clean asan tsan fuzz-build fuzz fuzz-ci format-check

setup:
	bash scripts/setup.sh

configure: setup
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every C++ file of the tree as clang-format (.clang-format) makes it; checks only.
format-check: setup
	bash scripts/check-format.sh

demo: build
	bash scripts/demo.sh $(BUILD)

bench:
	$(MAKE) PRESET=release BUILD=build-release build
	bash bench/run.sh build-release

asan:
	$(MAKE) PRESET=asan BUILD=build-asan build
	ctest --preset asan -j $(JOBS) --timeout 900

# The unit, local and netns tests under ThreadSanitizer (every gui test is left out, also those labelled netns: Qt's own libraries are
# not built for it, and their internal locking shows as races).
tsan:
	$(MAKE) PRESET=tsan BUILD=build-tsan build
	ctest --preset tsan -j $(JOBS) --timeout 900


# libFuzzer targets (clang, ASan+UBSan) in build-fuzz; see docs/fuzzing.md.
# fuzz-ci: each target 20 s (the `fuzz` CTest label); fuzz: each FUZZ_SECONDS (default 10 min).
FUZZ_SECONDS ?= 600

fuzz-build: setup
	cmake --preset fuzz >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz-ci: fuzz-build
	cd build-fuzz && ctest -L fuzz --output-on-failure -j $(JOBS) --timeout 600

fuzz: fuzz-build
	cd build-fuzz && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(JOBS) \
	  --timeout $(shell expr $(FUZZ_SECONDS) + 300)


clean:
	rm -rf build build-release build-asan build-tsan build-fuzz

# Route plan against raw rtnetlink and ip -batch (root: works in a network namespace of its own).
.PHONY: bench-routes
bench-routes:
	cmake --preset release >/dev/null
	cmake --build build-release -j $(JOBS) --target bench_routes
	$(if $(filter 0,$(shell id -u)),,sudo) build-release/bin/bench_routes

# Connect and disconnect of the main window over OpenVPN-UDP (root: works in a lab of its own).
.PHONY: bench-connect
bench-connect:
	cmake --preset release >/dev/null
	cmake --build build-release -j $(JOBS) --target bench_connect
	$(if $(filter 0,$(shell id -u)),,sudo) build-release/bin/bench_connect
