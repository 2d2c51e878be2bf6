# The two set-up commands are `make run` and `make test`; both go through `make build`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: build run test deps configure clean

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/CMakeCache.txt

# BUILD_NUMBER, when given, is the number the desk shows in its settings ("dev" otherwise).
build: configure
	$(if $(BUILD_NUMBER),cmake -S . -B $(BUILD_DIR) -DQUILLONDA_BUILD_NUMBER=$(BUILD_NUMBER) > /dev/null)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run-desk $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
