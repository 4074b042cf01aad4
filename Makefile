# Convenience wrapper around CMake; every target configures the build first
# if needed.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test bench clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Runs the tool on the bundled example and shows the report it wrote.
run: build
	$(BUILD)/fdpreserve examples/textbook.txt $(BUILD)/textbook.report
	@echo "--- $(BUILD)/textbook.report:"
	@cat $(BUILD)/textbook.report

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Prints wall time and peak memory per workload (bench/run.sh).
bench: build
	bash bench/run.sh $(BUILD) $(QUICK)
