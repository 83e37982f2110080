# Front for CMake: `make` builds a release build in build/, `make test` runs
# every test.
BUILD_DIR ?= build
SAN_DIR ?= build-san
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test test-release test-sanitize run bench fuzz package install clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: test-release

test-release: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Converts the example bibliography into build/sample.html.
run: build
	cd examples && ../$(BUILD_DIR)/quillmark sample.bbl ../$(BUILD_DIR)/sample.html /tpl=../html_head.txt

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(FUZZ_DIR)
