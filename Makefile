# The two commands of the README, and the benchmark.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(BUILD)/ui/brennic ]; then \
	  $(BUILD)/ui/brennic; \
	else \
	  echo "No display to open the window on; the command-line tool:"; \
	  $(BUILD)/brennic-cli --help; \
	fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@cd $(BUILD) && ./bench/brennic-bench && ./bench/brennic-batch-bench

clean:
	rm -rf $(BUILD)
