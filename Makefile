# Convenience wrapper around CMake; every target configures the build first
# if needed.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build lint run test bench bench-memory fuzz sanitize package install windows windows-test web web-test clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Runs the tool on the bundled example and shows the report it wrote. Builds
# the tool alone, so it needs no test framework.
run: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target fdpreserve
	$(BUILD)/fdpreserve examples/textbook.txt $(BUILD)/textbook.report
	@echo "--- $(BUILD)/textbook.report:"
	@cat $(BUILD)/textbook.report

# The formatting and static-analysis checks that CI runs.
SOURCES = $(shell git ls-files '*.cc' '*.h')
LINT_BUILD ?= build-lint
lint:
	clang-format --dry-run -Werror $(SOURCES)
	cmake -S . -B $(LINT_BUILD) -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  -DFDPRESERVE_UNITY_TESTS=OFF > /dev/null
	git ls-files 'src/*.cc' 'tests/*.cc' 'fuzz/*.cc' 'bench/*.cc' | grep -v -e find-package -e win32 \
	  | xargs -P $(JOBS) -n 4 clang-tidy -p $(LINT_BUILD) --quiet

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole test suite built with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors.
SAN_BUILD ?= build-asan
sanitize:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DFDPRESERVE_SANITIZE=ON -DFDPRESERVE_WERROR=ON \
	  -DFDPRESERVE_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# Runs the libFuzzer target for FUZZ_SECONDS. Whatever it finds is written to
# fuzz/regressions/, which the normal tests replay; commit it with the fix.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DFDPRESERVE_FUZZ=ON -DFDPRESERVE_WERROR=ON \
	  -DFDPRESERVE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fdpreserve_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus
	ASAN_OPTIONS=quarantine_size_mb=64 $(FUZZ_BUILD)/fuzz/fdpreserve_fuzz \
	  -max_len=4096 -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	  -artifact_prefix=fuzz/regressions/ -print_final_stats=1 \
	  $(FUZZ_BUILD)/corpus fuzz/corpus

# A Debian package (.deb) in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# The Windows executable, cross-built with mingw-w64, and its end-to-end
# tests under wine (reports end their lines with CR LF there).
WIN_BUILD ?= build-win
windows:
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFDPRESERVE_TESTS=OFF \
	  -DFDPRESERVE_BENCH=OFF -DFDPRESERVE_INSTALL=OFF -DFDPRESERVE_WERROR=ON
	cmake --build $(WIN_BUILD) -j $(JOBS)

WINE_ENV = WINEDEBUG=-all WINEPREFIX=$(abspath $(WIN_BUILD))/wineprefix
# One wineserver for the whole run: one that ends between two tests (it
# waits a few seconds for a next client) can drop the client that starts
# as it goes ("recvmsg: Connection reset by peer").
windows-test: windows
	$(WINE_ENV) wineboot --init > /dev/null 2>&1 || true
	$(WINE_ENV) wineserver -k || true
	$(WINE_ENV) wineserver -p
	$(WINE_ENV) bash tests/e2e/run.sh "wine $(abspath $(WIN_BUILD))/fdpreserve.exe" crlf; \
	  status=$$?; $(WINE_ENV) wineserver -k; exit $$status

# The web page, build-web/fdpreserve.html: the core compiled with Debian's
# emscripten. Its JS optimiser finds its modules in Debian's node path even
# when the machine's node is another one.
WEB_BUILD ?= build-web
WEB_ENV = NODE_PATH=/usr/share/nodejs
web:
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DFDPRESERVE_TESTS=OFF -DFDPRESERVE_BENCH=OFF -DFDPRESERVE_INSTALL=OFF > /dev/null
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The page's tests: the engine under node against the native tool, and the
# page in headless Chromium (playwright-core, pinned in web/package-lock.json).
web-test: web build
	cmake --build $(BUILD) -j $(JOBS) --target bench-tools
	cd web && npm ci --no-audit --no-fund --loglevel=error
	node web/test/engine_test.mjs $(WEB_BUILD)/web/fdpreserve_engine.js $(BUILD)/fdpreserve \
	  $(BUILD)/bench/fdpreserve_gen examples
	node web/test/page_test.mjs $(WEB_BUILD)/fdpreserve.html $(BUILD)/fdpreserve examples

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(LINT_BUILD) $(WEB_BUILD) web/node_modules

# Prints wall time and peak memory per workload (bench/run.sh).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench-tools
	bash bench/run.sh $(BUILD) $(QUICK)

# Prints the peak memory per workload at FACTOR (8) times its size
# (bench/memory.sh).
FACTOR ?= 8
bench-memory: build
	cmake --build $(BUILD) -j $(JOBS) --target bench-tools
	bash bench/memory.sh $(BUILD) $(FACTOR)
