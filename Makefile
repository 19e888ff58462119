# SPDX-License-Identifier: MIT
# The two commands of the quick start, and the other jobs. Each installs what is missing first.
#   make demo   build in Release and run calstool's demo
#   make test   build and run every test through CTest (normal build, then address + undefined),
#               then the concurrency test in the thread-sanitizer build, the viewer's tests, then
#               the Debian packages' test (which builds them into dist/ as make deb does)
#   make web    the viewer in the browser (WebAssembly), built into build/web/ and served on
#               http://127.0.0.1:8000 (make web PORT=N for another) with the demo drawings beside it
#   make deb    the Debian packages into dist/: libcalsfilter0, libcalsfilter-dev, calstool,
#               python3-calsfilter, calsfilter-gdk-pixbuf
#   make wheel  the Python package as a platform wheel with the libraries inside it, into dist/
#   make test-windows   the 64-bit Windows DLL and the tests, cross-built with MinGW-w64 and run
#               under Wine; the Linux build in build/dev writes the files they must match
#   make dist-windows   the Windows release zip into dist/: calsfilter-VERSION-win64.zip
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps test-deps build release demo test test-dev test-asan test-tsan test-web test-deb web web-build test-windows dist-windows deb bench bench-web fuzz install clean wheel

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

# The demo needs the libraries and calstool only, so only calstool is built. The release tree has
# no tests (they need the test hooks of the test builds): make test builds them in trees of its own.

demo: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target calstool
	@build/release/bin/calstool demo demo-out

test: test-deps test-dev test-asan test-tsan test-web test-deb

test-dev:
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)
	@ctest --preset dev -j $(JOBS)

test-asan:
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# The thread build runs the concurrency test and the upright turn's, so it builds only those programs.
test-tsan: test-deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target concurrency_test upright_turn_test
	@ctest --preset tsan -j $(JOBS) -R '^(Concurrency|UprightTurn)\.' --no-tests=error

# The viewer: the library's C++ built with emscripten, and the static page, into build/web/.
WEB_DIR := build/web

web-build:
	@scripts/install-deps.sh web
	@web/build.sh $(WEB_DIR) $(JOBS)

# make web PORT=N serves on another port.
PORT ?= 8000

web: web-build
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target calstool
	@build/release/bin/calstool demo $(WEB_DIR)/demo >/dev/null
	@echo "the viewer in one file, to open from disk: $(WEB_DIR)/calsview.html; a demo: add ?file=demo/drawing.ct2 to the address"
	@web/serve.py $(WEB_DIR) --port $(PORT)

# The viewer's tests in headless Chromium, against calstool of the dev build. They need
# emscripten and Chromium (make test installs both); without them they are skipped, and say so.
test-web:
	@if ! command -v emcc >/dev/null || ! command -v node >/dev/null || [ ! -x "$${CHROMIUM:-/usr/bin/chromium}" ]; then \
	  echo "viewer tests skipped: emcc (emscripten), node or chromium is missing (scripts/install-deps.sh test installs them)"; \
	else \
	  web/build.sh $(WEB_DIR) $(JOBS) && cmake --preset dev >/dev/null && \
	  cmake --build --preset dev -j $(JOBS) --target calstool a0_drawing && \
	  axe=$$(web/test/test_deps.sh $(WEB_DIR)/test-deps) && \
	  CALSVIEW_DIR=$(CURDIR)/$(WEB_DIR) CALSTOOL=$(CURDIR)/build/dev/bin/calstool AXE_CORE=$$axe \
	    A0_DRAWING=$(CURDIR)/build/dev/bin/a0_drawing node --test web/test/viewer.test.mjs; \
	fi

# The packaging tools are installed where this runs as root; elsewhere, without them, the test is
# skipped (install-deps.sh has printed what to install).
test-deb:
	@if scripts/install-deps.sh package; then JOBS=$(JOBS) tests/packaging/check_debs.sh dist; \
	else echo "Debian packages' test skipped: the packaging tools are missing"; fi

test-windows:
	@scripts/install-deps.sh test windows
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target windows_same_bytes_test calstool
	@cmake --preset mingw >/dev/null
	@cmake --build --preset mingw -j $(JOBS)
	@ctest --preset mingw -j $(JOBS)

# The quick start on a bare Debian (as root): a debootstrap bookworm in build/fresh/ gets make and
# git only, clones this commit and runs make demo and make test in it; skipped, and says so, elsewhere.
.PHONY: test-fresh
test-fresh:
	@if [ "$$(id -u)" -eq 0 ]; then scripts/install-deps.sh fresh; fi
	@JOBS=$(JOBS) tests/fresh/check_fresh_debian.sh

# The source tarball of the current commit, dist/calsfilter-VERSION.tar.gz.
.PHONY: dist
dist:
	@scripts/make-dist.sh dist

# The Windows release, dist/calsfilter-VERSION-win64.zip: calstool.exe, the DLLs, the headers and
# import libraries, the README and the licence (make test-windows runs it in a fresh Wine prefix).
dist-windows:
	@scripts/install-deps.sh windows
	@cmake --preset mingw >/dev/null
	@cmake --build --preset mingw -j $(JOBS)
	@scripts/dist-windows.sh build/mingw dist

bench: release
	@scripts/install-deps.sh bench
	@bench/compare

# The viewer on the A0 drawing in headless Chromium, beside the native library (bench/RESULTS.md).
bench-web: release web-build
	@scripts/install-deps.sh test
	@cmake --build --preset release -j $(JOBS) --target calstool native_load a0_drawing
	@node bench/web_view.mjs $(WEB_DIR) build/release/bin

fuzz: test-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers.sh $(FUZZ_SECONDS)

deb:
	@scripts/install-deps.sh package
	@JOBS=$(JOBS) scripts/build-debs.sh dist

# pip wheel offline over the release build's libraries: nothing is fetched.
wheel: release
	@CALS_BINARY_DIR=build/release PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
	  /usr/bin/python3 -m pip wheel --no-deps -w dist ./python

install: release
	@cmake --install build/release --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf build demo-out dist
