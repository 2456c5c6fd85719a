# The commands of the README: run, test, package; and the benchmark.
BUILD ?= build
JOBS ?= $(shell nproc)
# WERROR=1 makes every warning in our code an error (CI sets it); said
# either way, so that a build folder does not keep the last run's choice.
WERROR ?=
CMAKE_WERROR := -DBRENNIC_WERROR=$(if $(filter 1 ON on yes,$(WERROR)),ON,OFF)
VERSION := $(shell grep -o 'Brennic VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
# The Debian packages' version: VERSION and their revision.
DEB_VERSION := $(VERSION)-$(shell sed -n 's/^set(BRENNIC_DEB_REVISION \([0-9]*\)).*/\1/p' CMakeLists.txt)

.PHONY: deps build run test test-asan fuzz package bench windows test-windows clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the program it starts, not the tests and benchmarks `build`
# makes: the window, or brennic-cli where there is no display or no window
# in this build folder (BRENNIC_WINDOW=OFF).
run: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_WERROR) >/dev/null
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && grep -q '^BRENNIC_WINDOW:BOOL=ON$$' $(BUILD)/CMakeCache.txt; then \
	  cmake --build $(BUILD) -j $(JOBS) --target brennic && $(BUILD)/ui/brennic; \
	else \
	  cmake --build $(BUILD) -j $(JOBS) --target brennic-cli && \
	  echo "No display to open the window on; the command-line tool:" && \
	  $(BUILD)/brennic-cli --help; \
	fi

# Every test: Linux's, then the Windows programs' under wine.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-windows

# The core and the command line once more, under AddressSanitizer and
# UndefinedBehaviorSanitizer (CI runs this after `make test`).
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
test-asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENNIC_WINDOW=OFF -DBRENNIC_PACKAGE_TESTS=OFF \
	  $(CMAKE_WERROR) -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) --target io_tests merge_tests allocation_tests registry_tests cli_tests brennic-cli \
	  $(foreach t,$(FUZZ_TARGETS),fuzz_$(t)_replay)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# Each fuzz target of fuzz/ under libFuzzer for FUZZ_SECONDS, built with
# clang in a folder of its own; a finding fails the run, its input kept as
# FUZZ_BUILD/findings/TARGET-crash-... (see the README for making it a
# corpus file). New inputs that reach further go to FUZZ_BUILD/corpus, not
# into the tree. CI runs this between `make test` and `make test-asan`.
# clang's -Wconversion takes in sign conversions, which g++'s leaves to
# -Wsign-conversion: the g++ builds hold our code to its warnings, and this
# build is not made to fail on clang's wider set.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 20
FUZZ_TARGETS := command_line manifest audit_log rebase_journal printable utf8
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBRENNIC_FUZZ=ON -DBUILD_TESTING=OFF -DBRENNIC_WINDOW=OFF -DBRENNIC_BENCH=OFF \
	  -DBRENNIC_PACKAGE_TESTS=OFF -DBRENNIC_WERROR=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@mkdir -p $(FUZZ_BUILD)/findings
	@for t in $(FUZZ_TARGETS); do \
	  [ -x $(FUZZ_BUILD)/fuzz/fuzz_$$t ] || { echo "fuzz_$$t was not built (clang and libFuzzer?)" >&2; exit 1; }; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  if $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	      -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t \
	      >$(FUZZ_BUILD)/findings/$$t.log 2>&1; then \
	    echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' $(FUZZ_BUILD)/findings/$$t.log)"; \
	  else \
	    tail -n 40 $(FUZZ_BUILD)/findings/$$t.log; \
	    echo "fuzz_$$t found a fault; its input: $$(ls $(FUZZ_BUILD)/findings/$$t-* 2>/dev/null)" >&2; \
	    exit 1; \
	  fi; \
	done

# dist/brennic-cli_VERSION_ARCH.deb (the command line) and
# dist/brennic_VERSION_ARCH.deb (the window), from a build of their own
# without tests or benchmarks; then lintian's verdict on each (errors fail).
# dist/SHA256SUMS lists them with the Windows files of this version.
PACKAGE_BUILD ?= $(BUILD)-package

package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
	  -DBRENNIC_BENCH=OFF -DBRENNIC_WINDOW=ON >/dev/null
	@echo "Building in $(PACKAGE_BUILD) (its log: $(PACKAGE_BUILD)/build.log)"
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) >$(PACKAGE_BUILD)/build.log 2>&1 || \
	  { tail -n 40 $(PACKAGE_BUILD)/build.log; exit 1; }
	@rm -rf $(PACKAGE_BUILD)/package
	@cd $(PACKAGE_BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@mkdir -p dist && rm -f dist/brennic_*.deb dist/brennic-cli_*.deb
	@cp $(PACKAGE_BUILD)/package/*.deb dist/
	@ls dist/brennic-cli_$(DEB_VERSION)_*.deb dist/brennic_$(DEB_VERSION)_*.deb
	@bash scripts/dist-sums.sh dist $(VERSION) $(DEB_VERSION) && echo dist/SHA256SUMS
	@if command -v lintian >/dev/null; then \
	  lintian --fail-on error dist/brennic-cli_$(DEB_VERSION)_*.deb dist/brennic_$(DEB_VERSION)_*.deb \
	    2>$(PACKAGE_BUILD)/lintian.err; rc=$$?; \
	  grep -v 'root privileges' $(PACKAGE_BUILD)/lintian.err >&2; exit $$rc; \
	fi

# The Windows programs, cross-built (cmake/mingw-w64.cmake), their zip and
# their MSI (scripts/windows-dist.sh). Signed when given a PKCS#12
# certificate and a file holding its password:
#   make windows SIGN_PKCS12=cert.pfx SIGN_PASSWORD_FILE=pass.txt
# or a key in a PKCS#11 token (its module, the key's URI, the certificate as
# a file or a URI in the token; the token's PIN in SIGN_PASSWORD_FILE if it
# asks for one; SIGN_PKCS11_ENGINE where OpenSSL does not find its pkcs11
# engine by that name):
#   make windows SIGN_PKCS11_MODULE=/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so \
#     SIGN_PKCS11_KEY='pkcs11:token=Brennic;object=sign' SIGN_PKCS11_CERT=cert.pem
# SIGN_TIMESTAMP=URL (an RFC 3161 server) has every signature timestamped.
WIN_BUILD ?= $(BUILD)-win
SIGN_PKCS12 ?=
SIGN_PASSWORD_FILE ?=
SIGN_PKCS11_MODULE ?=
SIGN_PKCS11_KEY ?=
SIGN_PKCS11_CERT ?=
SIGN_PKCS11_ENGINE ?=
SIGN_TIMESTAMP ?=

win-build: deps
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_WERROR) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)

# The signing settings are checked before the build, so that a mistyped one
# stops `make windows` at once and never yields an unsigned release.
SIGN_ENV = BRENNIC_SIGN_PKCS12='$(SIGN_PKCS12)' BRENNIC_SIGN_PASSWORD_FILE='$(SIGN_PASSWORD_FILE)' \
  BRENNIC_SIGN_PKCS11_MODULE='$(SIGN_PKCS11_MODULE)' BRENNIC_SIGN_PKCS11_KEY='$(SIGN_PKCS11_KEY)' \
  BRENNIC_SIGN_PKCS11_CERT='$(SIGN_PKCS11_CERT)' BRENNIC_SIGN_PKCS11_ENGINE='$(SIGN_PKCS11_ENGINE)' \
  BRENNIC_SIGN_TIMESTAMP='$(SIGN_TIMESTAMP)'
windows:
	@$(SIGN_ENV) bash scripts/windows-dist.sh --check-signing
	@$(MAKE) --no-print-directory win-build
	@$(SIGN_ENV) bash scripts/windows-dist.sh $(WIN_BUILD) dist $(VERSION)
	@bash scripts/dist-sums.sh dist $(VERSION) $(DEB_VERSION)
	@echo dist/SHA256SUMS

# The Windows tests under wine, in a prefix of their own inside the build
# folder. The wine server is started apart and stopped after: one that
# outlived the tests would hold ctest's output pipe open.
# Wine's rare failures to start a program at all are retried by the test
# wrapper (tests/win32/wine-run.sh) and listed after the run.
test-windows: win-build
	@export WINEPREFIX=$(abspath $(WIN_BUILD))/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
	    BRENNIC_WINE_LOG=$(abspath $(WIN_BUILD))/wine-retries.log; \
	  rm -f $$BRENNIC_WINE_LOG; \
	  wineserver -p </dev/null >/dev/null 2>&1; \
	  wine cmd /c exit </dev/null >/dev/null 2>&1; \
	  cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  wineserver -k; \
	  if [ -s $$BRENNIC_WINE_LOG ]; then echo "Wine failed to start a test program and it was run again:"; cat $$BRENNIC_WINE_LOG; fi; \
	  exit $$rc

bench: build
	@cd $(BUILD) && ./bench/brennic-bench && ./bench/brennic-batch-bench && ./bench/brennic-start-bench \
	  && ./bench/brennic-registry-bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(PACKAGE_BUILD) $(WIN_BUILD) dist
