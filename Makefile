# SPDX-License-Identifier: GPL-2.0-or-later
# Thin wrappers over the CMake presets; every target installs what it needs first.
JOBS ?= $(shell nproc)

# Seconds each fuzz target runs. `make fuzz` explores for longer; `make test` ends with a short
# run of every target, one minute each when CI is set (as CI services set it), so a crash that
# the corpus or a quick mutation finds fails the suite.
FUZZ_SECONDS ?= 300
ifeq ($(CI),true)
TEST_FUZZ_SECONDS ?= 60
else
TEST_FUZZ_SECONDS ?= 10
endif
FUZZ_TARGETS := fuzz_print_text fuzz_script fuzz_demo fuzz_link
FUZZ_BUILD := build/fuzz

# Where `make install` puts the program: bin/, share/applications/, share/icons/, share/man/,
# share/metainfo/, share/doc/orbfield/ below it.
PREFIX ?= $(HOME)/.local

# The other machines the same game is built for: each has `make build-TARGET` and
# `make test-TARGET`, and `make test` runs the suites of those whose tools are installed.
CROSS_TARGETS := aarch64-linux windows-x64 wasm
CROSS_JOBS ?= $(JOBS)

.PHONY: deps deps-play deps-test play install uninstall check test test-debug test-asan \
        test-portable test-realtime test-cross test-web web serve-web bench fuzz fuzz-build format \
        clean \
        $(addprefix build-,$(CROSS_TARGETS)) $(addprefix test-,$(CROSS_TARGETS))

# Playing needs only the compiler, the build tools and the game's libraries; the tests,
# benchmarks and fuzz targets install the rest.
deps-play:
	@scripts/install-deps play

deps-test:
	@scripts/install-deps test

deps: deps-test

play: deps-play
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target orbfield
	./build/release/orbfield

install: deps-play
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target orbfield
	cmake --install build/release --prefix "$(PREFIX)"

# Removes exactly what the last `make install` into PREFIX put in place (its list is kept in
# PREFIX/share/orbfield/, so `make clean` before does no harm), and the folders that leaves empty.
uninstall:
	cmake -DPREFIX="$(PREFIX)" -P scripts/uninstall.cmake

# The loop to run after every change: the unit tests of every layer and the checks of the tree
# (the include rules, the .clang-format layout, the icons), in a few seconds; only what they
# need is built.
check: deps-test
	cmake --preset debug >/dev/null
	cmake --build --preset quick -j $(JOBS)
	ctest --preset quick -j $(JOBS)

# The whole suite three times, plain, under the address and undefined-behaviour sanitizers
# (which stop at their first report) and with the portable extended numbers doing every
# operation as on a machine without an x87; the other machines' suites where their tools are
# installed; the fuzz targets; the browser page in Chromium where it is installed. The realtime
# tests, timed against the wall clock, come last, one at a time with nothing of the suite beside
# them: under the load of the other suites' jobs they would fail for it.
test: deps-test
	$(MAKE) --no-print-directory test-debug SELECT='-LE realtime'
	$(MAKE) --no-print-directory test-asan SELECT='-LE realtime'
	$(MAKE) --no-print-directory test-portable SELECT='-LE realtime'
	$(MAKE) --no-print-directory test-cross
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)
	@if command -v chromium >/dev/null 2>&1 || [ -n "$$ORBFIELD_CHROMIUM" ]; then \
	  $(MAKE) --no-print-directory test-web; \
	else \
	  echo "test: no chromium on PATH, so the browser page's tests did not run"; \
	fi
	$(MAKE) --no-print-directory test-realtime

# What each native suite's ctest is given: SELECT='-LE realtime' leaves the realtime tests out
# (for test-realtime), SELECT='-L e2e' picks a kind; see the labels in tests/CMakeLists.txt.
SELECT ?=
# The sanitizers stop at their first report, with the stack that led to it.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
REALTIME_PRESETS := debug asan portable

test-debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS) $(SELECT)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	$(SANITIZER_ENV) ctest --preset asan -j $(JOBS) $(SELECT)

test-portable:
	cmake --preset portable >/dev/null
	cmake --build --preset portable -j $(JOBS)
	ctest --preset portable -j $(JOBS) $(SELECT)

# The realtime tests of the native suites alone, one at a time.
test-realtime:
	@set -e; for p in $(REALTIME_PRESETS); do \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  $(SANITIZER_ENV) ctest --preset $$p -L realtime; \
	done

# The libraries Debian has no package of are built once into ~/.cache/orbfield/cross/TARGET.
$(addprefix build-,$(CROSS_TARGETS)): build-%: deps-test
	@scripts/build-cross-deps $*
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(CROSS_JOBS)

$(addprefix test-,$(CROSS_TARGETS)): test-%: build-%
	ctest --preset $* -j $(CROSS_JOBS)

test-cross:
	@set -e; for t in $(CROSS_TARGETS); do \
	  if why=$$(scripts/cross-ready $$t); then \
	    $(MAKE) --no-print-directory test-$$t; \
	  else \
	    echo "test: skipping the $$t suite: $$why (scripts/install-deps test installs it)"; \
	  fi; \
	done

# The page against the native program of the debug build.
test-web: web
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS) --target orbfield
	tests/web/run

# The browser page: build/web/ holds index.html, the page's two programs (orbfield.js and .wasm
# with asyncify, orbfield-jspi.js and .wasm for browsers with WebAssembly's promise
# integration), the shipped demo, and the app manifest, icons and service worker that let a
# browser install the page and play it offline, ready for any static web server. emscripten
# needs its libraries built once for each.
web: deps-test
	scripts/build-cross-deps wasm
	scripts/build-cross-deps wasm-native-eh
	cmake --preset web >/dev/null
	cmake --build --preset web -j $(JOBS) --target orbfield_page
	cmake --preset web-jspi >/dev/null
	cmake --build --preset web-jspi -j $(JOBS) --target orbfield_page
	cmake -DWEB_DIR=build/web -DVERSION=$$(sed -n 's/^version=//p' build/web-build/release-info.txt) \
	  -P hosts/web/service-worker.cmake

# Serves build/web on this machine only; WEB_PORT picks another port.
WEB_PORT ?= 8080
serve-web: web
	@echo "serve-web: open http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops the server)"
	python3 -m http.server --bind 127.0.0.1 --directory build/web $(WEB_PORT)

# Optimised like the release build, with the benchmarks, which the release build leaves out.
bench: deps-test
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target orbfield_bench
	./build/bench/bench/orbfield_bench

# libFuzzer needs clang. Each target starts from its seed corpus in tests/fuzz/corpus/ and keeps
# what it learns in build/fuzz/corpus/, so the seeds in the tree stay the small reviewed set.
fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORBFIELD_BUILD_FUZZ=ON -DORBFIELD_BUILD_TESTS=OFF -DORBFIELD_BUILD_SDL=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)

fuzz: deps-test fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  name=$${t#fuzz_}; mkdir -p $(FUZZ_BUILD)/corpus/$$name $(FUZZ_BUILD)/findings; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -dict=tests/fuzz/$$name.dict -artifact_prefix=$(FUZZ_BUILD)/findings/$$name- \
	    -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name \
	    2>$(FUZZ_BUILD)/$$name.log || { tail -n 40 $(FUZZ_BUILD)/$$name.log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' $(FUZZ_BUILD)/$$name.log; \
	done

# ---- Releases (docs/releasing.md) -------------------------------------------------------------
.PHONY: deb windows-installer web-zip source-tarball dist

# The publisher's identity: make dist ORBFIELD_APPSTREAM_ID=org.example.orbfield ... (each
# setting given here goes to the builds that make the release's files; CMakeLists.txt has the
# placeholders that stand until then).
IDENTITY_SETTINGS := ORBFIELD_APPSTREAM_ID ORBFIELD_HOMEPAGE ORBFIELD_SCREENSHOT_URL ORBFIELD_MAINTAINER
IDENTITY := $(foreach s,$(IDENTITY_SETTINGS),$(if $($(s)),'-D$(s)=$($(s))'))

# The source tarball from git's HEAD, into build/packages/.
source-tarball:
	cmake --preset release $(IDENTITY) >/dev/null
	scripts/package source build/release

# The Debian package, built with debhelper from that tarball and lintian clean, into
# build/packages/.
deb: deps-test
	cmake --preset release $(IDENTITY) >/dev/null
	JOBS=$(JOBS) scripts/package deb build/release

# The Windows installer (NSIS) and the portable zip of the windows-x64 build, into build/packages/.
windows-installer: deps-test
	@scripts/build-cross-deps windows-x64
	cmake --preset windows-x64 $(IDENTITY) >/dev/null
	cmake --build --preset windows-x64 -j $(CROSS_JOBS) --target windows_packages

# The page, offline app and all, as one zip for a static web server, into build/packages/.
web-zip: web
	scripts/package web build/web-build

# Every file of the release and their SHA256SUMS into build/dist/.
dist: deb windows-installer web-zip
	scripts/package dist build/release

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
