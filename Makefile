# make run   install what is missing, build (Release) and start Quoll; ARGS='ls -w DIR' passes arguments
# make test  install what is missing, build (Debug) and run every test with CTest
# make bench build (Release) and run the benchmark programs
# make fuzz  build the libFuzzer programs (clang) and run each for FUZZ_SECONDS from its seeds
# make sanitize build and run every test under the address and undefined-behaviour sanitizers
# make clean remove the build folders

SHELL := bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := run

ARGS ?=
# Every core, and never more jobs than cores: machines may have only two.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)
QUOLL_PROGRAM := build/release/src/quoll
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := yaml_records json_records url scrubber http_parsers \
  sse_parser mcp_message grpc_json import_document import_file

export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths relative to the checkout, so a fresh clone in another folder hits the same cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: run test bench fuzz sanitize clean bootstrap

bootstrap:
	scripts/bootstrap

run: bootstrap
	cmake --preset release
	cmake --build --preset release --parallel $(JOBS)
	./$(QUOLL_PROGRAM) $(ARGS)

# A failure seen only with every core busy (a window test on a two-core
# machine) is told apart from a broken test by running the failed ones again,
# one at a time; a test that fails again fails the run.
test: bootstrap
	cmake --preset dev
	cmake --build --preset dev --parallel $(JOBS)
	ctest --preset dev --parallel $(CTEST_JOBS) || { \
	  echo "== these tests failed under full load; running them again one at a time:"; \
	  ctest --preset dev --rerun-failed; }

bench: bootstrap
	cmake --preset release
	cmake --build --preset release --parallel $(JOBS) --target bench
	for program in build/release/bench/bin/*; do \
	  [[ -x $$program ]] || continue; \
	  echo "== $${program##*/}"; \
	  "$$program"; \
	done

# Debian 12's clang reports C++20 concepts as incomplete, which hides
# libstdc++'s <expected>; the fuzz preset declares them complete (clang 16
# implements what <expected> uses). Asio then constrains its completion
# tokens, and clang 16 takes Beast's constrained friend declaration of the TLS
# stream's WebSocket teardown for a second function beside its definition, so
# a WebSocket over TLS is ambiguous; the preset leaves Asio's tokens
# unconstrained, as they are without concepts.
fuzz: bootstrap
	cmake --preset fuzz
	cmake --build --preset fuzz --parallel $(JOBS) --target fuzz
	for target in $(FUZZ_TARGETS); do \
	  echo "== $$target"; \
	  mkdir -p build/fuzz/corpus/$$target; \
	  build/fuzz/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
	    -dict=fuzz/boundary_numbers.dict \
	    build/fuzz/corpus/$$target fuzz/seeds/$$target; \
	done

# The window's suites included; the window process's own sanitizer settings
# are in tests/desktop/webdriver.h. Failures under full load are run again
# one at a time, as in `make test`.
sanitize: bootstrap
	cmake --preset sanitize
	cmake --build --preset sanitize --parallel $(JOBS)
	ctest --preset sanitize --parallel $(CTEST_JOBS) || { \
	  echo "== these tests failed under full load; running them again one at a time:"; \
	  ctest --preset sanitize --rerun-failed; }

clean:
	rm -rf build
