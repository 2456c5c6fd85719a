# The commands of the README: run, test, package; and the benchmark.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test package bench clean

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

# dist/brennic_VERSION_ARCH.deb, then lintian's verdict on it (errors fail).
package: build
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@mkdir -p dist && rm -f dist/brennic_*.deb && cp $(BUILD)/package/brennic_*.deb dist/
	@ls dist/brennic_*.deb
	@if command -v lintian >/dev/null; then lintian --fail-on error dist/brennic_*.deb; fi

bench: build
	@cd $(BUILD) && ./bench/brennic-bench

clean:
	rm -rf $(BUILD) dist
