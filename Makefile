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
FUZZ_TARGETS := fuzz_print_text fuzz_script fuzz_demo
FUZZ_BUILD := build/fuzz

# Where `make install` puts the program: bin/, share/applications/, share/icons/, share/man/,
# share/metainfo/, share/doc/orbfield/ below it.
PREFIX ?= $(HOME)/.local

.PHONY: deps deps-play deps-test play install uninstall test test-debug test-asan test-portable \
        test-web bench fuzz fuzz-build format clean web serve-web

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

# Removes exactly what the last `make install` put in place, and the folders that leaves empty.
uninstall:
	cmake -DBUILD_DIR=build/release -P scripts/uninstall.cmake

# The whole suite three times, plain, under the address and undefined-behaviour sanitizers
# (which stop at their first report) and with the portable extended numbers doing every
# operation as on a machine without an x87, then the fuzz targets, then the browser page in
# Chromium where it is installed.
test: deps-test
	$(MAKE) --no-print-directory test-debug
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-portable
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)
	@if command -v chromium >/dev/null 2>&1 || [ -n "$$ORBFIELD_CHROMIUM" ]; then \
	  $(MAKE) --no-print-directory test-web; \
	else \
	  echo "test: no chromium on PATH, so the browser page's tests did not run"; \
	fi

test-debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --preset asan -j $(JOBS)

# The whole suite three times, plain, under the address and undefined-behaviour sanitizers
# (which stop at their first report) and with the portable extended numbers doing every
# operation as on a machine without an x87, then the fuzz targets, then the browser page in
# Chromium where it is installed.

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
