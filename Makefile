# Everyday commands; CMake presets do the real work.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all release test demo install format bootstrap bench fuzz clean

all: release

bootstrap:
	@scripts/bootstrap

release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: bootstrap
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)
	@ctest --preset dev -j $(JOBS)

demo: release
	@scripts/demo build/release/oz

bench:
	@scripts/bootstrap bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@build/bench/bench/oz_bench
	@scripts/bench-cli build/bench/oz

# Every fuzz target for FUZZ_SECONDS each; findings land in build/fuzz/findings.
FUZZ_SECONDS ?= 15
FUZZ_TARGETS = skill_md manifest settings registry caches json ref_split
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@mkdir -p build/fuzz/findings
	@for t in $(FUZZ_TARGETS); do \
	  build/fuzz/tests/fuzz/oz_fuzz $$t --corpus tests/fuzz/corpus/$$t --seconds $(FUZZ_SECONDS) \
	    --out build/fuzz/findings || exit 1; \
	done

install: release
	@cmake --install build/release --prefix "$(PREFIX)"

format:
	@find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	@rm -rf build
