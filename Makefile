# The commands of the README: run, test, package; and the benchmark.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-asan package bench clean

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

# The core and the command line once more, under AddressSanitizer and
# UndefinedBehaviorSanitizer (CI runs this after `make test`).
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
test-asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENNIC_WINDOW=OFF -DBRENNIC_PACKAGE_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) --target merge_tests cli_tests brennic-cli
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# dist/brennic_VERSION_ARCH.deb, then lintian's verdict on it (errors fail).
package: build
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@mkdir -p dist && rm -f dist/brennic_*.deb && cp $(BUILD)/package/brennic_*.deb dist/
	@ls dist/brennic_*.deb
	@if command -v lintian >/dev/null; then lintian --fail-on error dist/brennic_*.deb; fi

bench: build
	@cd $(BUILD) && ./bench/brennic-bench && ./bench/brennic-batch-bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan dist
