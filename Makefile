# The two commands of the README: `make run` and `make test`. Each sets up the machine (only
# what is missing), builds, and then runs the main job or every test. `make package` builds the
# Debian package into the build folder.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
BIN := $(BUILD_DIR)/bin

.PHONY: run test package build bootstrap sample-media format clean

run: build sample-media
	scripts/run_sample "$(BIN)/cinevola" "$(BIN)/testdata" "$(BIN)/output"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

package: build
	cmake --build $(BUILD_DIR) --target package

build: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

bootstrap:
	scripts/bootstrap

sample-media: build
	cmake --build $(BUILD_DIR) --target sample_media

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
