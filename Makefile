# The two commands of the quick start, and the other jobs. Each installs what is missing first.
#   make demo   build in Release and run calstool's demo
#   make test   build and run every test through CTest (normal build, then address + undefined),
#               then the concurrency test in the thread-sanitizer build
#   make test-windows   the 64-bit Windows DLL and the tests, cross-built with MinGW-w64 and run
#               under Wine; the Linux build in build/dev writes the files they must match
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps test-deps build release demo test test-dev test-asan test-tsan test-windows bench fuzz install clean

all: build

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# The demo needs the libraries and calstool only, so only calstool is built. A fresh machine has
# only the build packages here: without GoogleTest the release tree is configured without the tests
# (make test installs GoogleTest and builds the tests in trees of its own).
DEMO_TESTS := $(if $(wildcard /usr/include/gtest/gtest.h),ON,OFF)

demo: deps
	@cmake --preset release -DCALS_BUILD_TESTS=$(DEMO_TESTS) >/dev/null
	@cmake --build --preset release -j $(JOBS) --target calstool
	@build/release/bin/calstool demo demo-out

test: test-deps test-dev test-asan test-tsan

test-dev:
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)
	@ctest --preset dev -j $(JOBS)

test-asan:
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# The thread build runs the concurrency test only, so it builds only that program.
test-tsan: test-deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target concurrency_test
	@ctest --preset tsan -j $(JOBS) -R '^Concurrency\.' --no-tests=error

test-windows:
	@scripts/install-deps.sh test windows
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target windows_same_bytes_test
	@cmake --preset mingw >/dev/null
	@cmake --build --preset mingw -j $(JOBS)
	@ctest --preset mingw -j $(JOBS)

bench: release
	@scripts/install-deps.sh bench
	@bench/compare

fuzz: test-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers.sh $(FUZZ_SECONDS)

install: release
	@cmake --install build/release --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf build demo-out
