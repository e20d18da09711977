# The two commands of the README: `make run` and `make test`. Each sets up the machine (only
# what is missing), builds what it needs, and then runs the main job or every test: `make run`
# builds the program and its data only, `make test` everything (tests and benchmarks too).
# `make package` builds the Debian package into the build folder.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
BIN := $(BUILD_DIR)/bin

.PHONY: run test package build program configure bootstrap sample-media format clean

# The sample media after the program: two builds at once in one build folder would collide.
run: program
	cmake --build $(BUILD_DIR) --target sample_media
	scripts/run_sample "$(BIN)/cinevola" "$(BIN)/testdata" "$(BIN)/output"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

package: build
	cmake --build $(BUILD_DIR) --target package

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

program: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target cinevola_program

configure: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

bootstrap:
	scripts/bootstrap

sample-media: configure
	cmake --build $(BUILD_DIR) --target sample_media

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
