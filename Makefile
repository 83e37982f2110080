# Front for CMake, as the README describes:
#   make          release build in build/ (with its tests when GoogleTest is there)
#   make test     every test: release build, then the sanitizer build in
#                 $(BUILD_DIR)-san; needs GoogleTest
#   make run      converts examples/sample.bbl into build/sample.html
#   make bench    end-to-end benchmark on generated inputs
#   make fuzz     libFuzzer targets for FUZZ_SECONDS each
#   make package  Debian package in build/
# run, test, bench and fuzz first install the Debian packages they lack
# (scripts/packages.sh: as root; otherwise it prints the apt-get line to run).
BUILD_DIR ?= build
SAN_DIR ?= $(BUILD_DIR)-san
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# AUTO builds the tests only when GoogleTest is found; the test targets
# need them.
TESTS ?= AUTO

.PHONY: all build test test-release test-sanitize run bench fuzz package install clean packages-build packages-test packages-fuzz packages-bench

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_TESTS=$(TESTS) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

packages-build packages-test packages-fuzz packages-bench:
	bash scripts/packages.sh $(@:packages-%=%)

test: test-release test-sanitize
test test-release: TESTS = ON

test-release: packages-test build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, built
# with clang, so that both compilers check the code on every test run.
test-sanitize: packages-test
	CC=clang CXX=clang++ cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMARK_SANITIZE=address,undefined -DQUILLMARK_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_DIR) -j $(JOBS)
	ctest --test-dir $(SAN_DIR) --output-on-failure -j $(JOBS) -LE no-sanitize

run: packages-build build
	cd examples && ../$(BUILD_DIR)/quillmark sample.bbl ../$(BUILD_DIR)/sample.html /tpl=../html_head.txt

bench: packages-bench build
	python3 bench/run_bench.py --exe $(BUILD_DIR)/quillmark --work $(BUILD_DIR)/bench

fuzz: packages-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMARK_FUZZ=ON -DQUILLMARK_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash fuzz/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(FUZZ_DIR)
