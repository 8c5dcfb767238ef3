# make run:  install what the program needs, build it and start it.
# make test: install what the tests need, build everything and run every test.
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/zephyrix-ccache
# Paths below the clone are hashed relative to it, so a fresh clone reuses the cache.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: deps configure build run test test-unit demo-provider bench fuzz clean format

deps:
	bash scripts/install-deps.sh

# The ffmpeg archive the program installs, when given on make's command line (for example the
# line `make demo-provider` prints): kept in the build's CMake cache until given again.
FFMPEG_VARS := FFMPEG_ARCHIVE_URL FFMPEG_ARCHIVE_SHA256 FFMPEG_TARGET_VERSION FFMPEG_ARCHIVE_SIZE_FALLBACK
FFMPEG_CACHE := $(strip $(foreach v,$(FFMPEG_VARS),$(if $(filter command line,$(origin $(v))),'-D$(v)=$($(v))')))

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(FFMPEG_CACHE); \
	elif [ -n "$(FFMPEG_CACHE)" ]; then cmake -S . -B $(BUILD) $(FFMPEG_CACHE); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests, the test program and the benchmarks are built by `make test`.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target zephyrix-desktop
	./$(BUILD)/zephyrix-desktop

# Then the unit tests and the fuzz corpora once more, under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, build folder build-sanitize).
test: deps build
	bash scripts/run-tests.sh $(BUILD)
	JOBS=$(JOBS) bash scripts/sanitize-tests.sh

# Quicker loop while developing: no install step, unit tests only.
test-unit: build
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

# A fake Xtream-Codes provider on 127.0.0.1 to try the program against: prints the server, user
# name and password to type into the welcome form. DEMO_ARGS passes options, for example
# DEMO_ARGS="--films 2000 --port 9000".
demo-provider: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target fake-provider
	./$(BUILD)/tests/fakes/fake-provider $(DEMO_ARGS)

# Searches for inputs that break the readers of outside data: each fuzz target runs for
# FUZZ_SECONDS (default 60); FUZZ_TARGETS="json_strict xmltv" runs only those (docs/FUZZING.md).
fuzz: deps
	JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) build-sanitize

# Benchmarks print their figures (each executable under build/bench).
bench: build
	for b in $(BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

# Rewrites the C++ and front-end files in the project's formatting (checked by `make test`).
format:
	bash scripts/format.sh
