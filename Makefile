# Thin wrappers over the CMake presets; every target installs what it needs first.
JOBS ?= $(shell nproc)

.PHONY: deps play test bench fuzz format clean

deps:
	@scripts/install-deps

play: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target orbfield
	./build/release/orbfield

test: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/orbfield_bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
