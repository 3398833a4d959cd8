# Entry points for people and CI. Every target that builds first makes sure the
# machine has what it needs (scripts/install-deps is quick when it has).

JOBS ?= 2
MAKEFLAGS += --no-print-directory
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS += -DSANITIZE=ON
else
BUILD_DIR ?= build
endif
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# Sanitizer reports end the run with an error instead of scrolling past.
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/support/lsan.supp:print_suppressions=0

.PHONY: all deps configure build demo test bench fuzz fuzz-corpus format clean install

all: build

deps:
	@scripts/install-deps

# Ninja for a new build directory (it schedules the two cores better than make); a directory that
# make configured keeps its generator.
GENERATOR = $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-G Ninja)

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

# Only the program the demo runs is built.
demo: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target MirrowenShot
	@mkdir -p out
	@$(BUILD_DIR)/MirrowenShot --selfcheck out/selfcheck.png
	@echo "The overlay as a capture would show it: out/selfcheck.png"
	@echo "The exported selection beside it:       out/selfcheck-export.png"

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS) --timeout 600

# The programs and desktop entries under PREFIX (DESTDIR, when set, is prepended for staging).
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# The benchmarks also compare with other screenshot tools, which only they install.
bench: build
	@scripts/install-deps --bench
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target benchmarks
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzzers
	@for f in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p $(FUZZ_DIR)/corpus/$$name; \
	  echo "== $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus/$$name fuzz/corpus/$$name fuzz/seeds/$$name || exit 1; \
	done

# Keeps what the fuzzers found: the inputs that add coverage, merged into the repository's corpus.
fuzz-corpus:
	@for f in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p fuzz/corpus/$$name; \
	  $$f -merge=1 -timeout=60 fuzz/corpus/$$name $(FUZZ_DIR)/corpus/$$name || exit 1; \
	done

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-sanitize $(FUZZ_DIR)
