# make run   install what is missing, build (Release) and start Quoll; ARGS='ls -w DIR' passes arguments
# make test  install what is missing, build (Debug) and run every test with CTest
# make bench build (Release) and run the benchmark programs
# make clean remove the build folders

SHELL := bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := run

ARGS ?=
# Every core, and never more jobs than cores: machines may have only two.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)
QUOLL_PROGRAM := build/release/src/quoll

export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths relative to the checkout, so a fresh clone in another folder hits the same cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: run test bench clean bootstrap

bootstrap:
	scripts/bootstrap

run: bootstrap
	cmake --preset release
	cmake --build --preset release --parallel $(JOBS)
	./$(QUOLL_PROGRAM) $(ARGS)

test: bootstrap
	cmake --preset dev
	cmake --build --preset dev --parallel $(JOBS)
	ctest --preset dev --parallel $(CTEST_JOBS)

bench: bootstrap
	cmake --preset release
	cmake --build --preset release --parallel $(JOBS) --target bench
	for program in build/release/bench/bin/*; do \
	  [[ -x $$program ]] || continue; \
	  echo "== $${program##*/}"; \
	  "$$program"; \
	done

clean:
	rm -rf build
