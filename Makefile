# Front door: `make demo` runs the program, `make test` sets up, builds and runs every test.
PRESET ?= debug
BUILD  ?= build
JOBS   ?= $(shell nproc)

.PHONY: setup configure build test demo bench clean asan tsan

setup:
	bash scripts/setup.sh

configure: setup
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	bash scripts/demo.sh $(BUILD)

bench:
	$(MAKE) PRESET=release BUILD=build-release build
	bash bench/run.sh build-release

asan:
	$(MAKE) PRESET=asan BUILD=build-asan build
	ctest --preset asan -j $(JOBS) --timeout 900

# The unit, local and netns tests under ThreadSanitizer (the gui tests are left out: Qt's own libraries are
# not built for it, and their internal locking shows as races).
tsan:
	$(MAKE) PRESET=tsan BUILD=build-tsan build
	ctest --preset tsan -j $(JOBS) --timeout 900

clean:
	rm -rf build build-release build-asan build-tsan

# Route plan against raw rtnetlink and ip -batch (root: works in a network namespace of its own).
.PHONY: bench-routes
bench-routes:
	cmake --preset release >/dev/null
	cmake --build build-release -j $(JOBS) --target bench_routes
	$(if $(filter 0,$(shell id -u)),,sudo) build-release/bin/bench_routes
