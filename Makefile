# Entry points. `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
BUILD = build
ASAN_BUILD = build-asan
FUZZ_BUILD = build-fuzz
WEB_BUILD = build-web

.PHONY: all setup build run test test-release test-asan test-web fuzz-regress fuzz bench package check-install clean web web-serve

all: build

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/lumora

test: setup
	$(MAKE) --no-print-directory fuzz-regress
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-release
	$(MAKE) --no-print-directory test-web

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Each fuzz target once over its seed corpus: a regression run of seconds.
fuzz-regress: setup
	bash scripts/fuzz.sh regress

# Long fuzzing: make fuzz SECONDS=600
SECONDS ?= 60
fuzz: setup
	bash scripts/fuzz.sh run $(SECONDS)

bench: build
	@bash scripts/bench.sh

# The Debian package (build/lumora_<version>_<arch>.deb) from the optimised build.
package: build
	cmake --build $(BUILD) --target package

# The package installed and run on a minimal Debian 12 made with debootstrap (root and a
# Debian mirror needed; about five minutes, most of it downloading).
check-install: package
	sh scripts/minimal_install.sh $(BUILD)/lumora_$$(sed -n 's/^project(Lumora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$$(dpkg --print-architecture).deb

# The web edition: the core compiled with Emscripten into $(WEB_BUILD) (the node tool
# $(WEB_BUILD)/lumora-fx.js, and the site when web/ is there). The first run also builds
# libjpeg-turbo, zlib and libpng for WebAssembly from Debian's source packages.
web: setup
	emcmake cmake -S . -B $(WEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WEB_BUILD) -j $(JOBS)

# The site on http://127.0.0.1:$(PORT)/ (any static server will do; this one knows .wasm
# and sends the headers that let the page use threads).
PORT ?= 8080
web-serve: web
	python3 scripts/web_serve.py $(WEB_BUILD)/site $(PORT)

# Both builds of lumora-fx write the same bytes and messages (the web one under node),
# the WebAssembly JPEG routines match libjpeg-turbo's C code and the WebAssembly hue,
# saturation and value kernels hold on every colour (under node); then the site in
# headless Chromium (Debian's python3 has selenium).
test-web: build web
	bash tests/web/parity.sh $(BUILD)/src/lumora-fx $(WEB_BUILD)/lumora-fx.js $(CURDIR)/../shared/testdata
	node $(WEB_BUILD)/jpeg_simd_check.js
	node $(WEB_BUILD)/hsv_colours.js
	/usr/bin/python3 tests/web/browser_test.py --site $(WEB_BUILD)/site --fx $(BUILD)/src/lumora-fx

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD)
