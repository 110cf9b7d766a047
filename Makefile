# Front door: `make` builds, `make test` runs every test, `make demo` runs the pipeline
# on a bundled sample. The real build is CMake; this file only sequences it.
BUILD := build
JOBS  := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build compare test demo bench clean

all: build compare

deps:
	./tools/install-deps

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

compare: compare/node_modules/.package-lock.json

compare/node_modules/.package-lock.json: compare/package.json compare/package-lock.json
	cd compare && npm ci --no-audit --no-fund

test: deps
	$(MAKE) all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	node --test compare/test/

demo: deps
	$(MAKE) all
	./demo/demo

bench: deps
	$(MAKE) all
	./bench/run

clean:
	rm -rf $(BUILD)
