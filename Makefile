# make run:  install what the program needs, build it and start it.
# make test: install what the tests need, build everything and run every test.
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/zephyrix-ccache

.PHONY: deps configure build run test test-unit demo-provider bench clean

deps:
	bash scripts/install-deps.sh

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	./$(BUILD)/zephyrix-desktop

test: deps build
	bash scripts/run-tests.sh $(BUILD)

# Quicker loop while developing: no install step, unit tests only.
test-unit: build
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Benchmarks print their figures (each executable under build/bench).
bench: build
	for b in $(BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done
