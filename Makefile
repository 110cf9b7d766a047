# Front door: `make` builds, `make test` runs every test, `make demo` runs the pipeline
# on a bundled sample. The real build is CMake; this file only sequences it.
BUILD := build
JOBS  := $(shell nproc 2>/dev/null || echo 2)

# The shell scripts that ship (deploy/ holds no scripts).
SHIPPED_SCRIPTS := runner/daily-run runner/scl runner/sync-checkout tickets/sender/jiraticketcreator.sh tools/install-deps

# The lint checks that make test runs first: shellcheck over the shipped scripts and the C++ in
# .clang-format's form (`git clang-format` formats what you changed).
TEST_LINT ?= lint

.PHONY: all deps configure build compare dashboard-test test lint lint-shell lint-cxx demo bench clean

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

# The dashboard tests' browser driver, HTML checker and SARIF schema. No install scripts: the
# HTML checker's would fetch a Java runtime, and install-deps provides Debian's.
dashboard-test: dashboard/test/node_modules/.package-lock.json

dashboard/test/node_modules/.package-lock.json: dashboard/test/package.json dashboard/test/package-lock.json
	cd dashboard/test && npm ci --no-audit --no-fund --ignore-scripts

test: deps
	$(MAKE) $(TEST_LINT)
	$(MAKE) all dashboard-test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	node --test compare/test/

lint: lint-shell lint-cxx

lint-shell:
	shellcheck --severity=warning $(SHIPPED_SCRIPTS)

# Every tracked C++ file as clang-format would write it.
lint-cxx:
	git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

demo: deps
	$(MAKE) all
	./demo/demo

bench: deps
	$(MAKE) all dashboard-test
	./bench/run

clean:
	rm -rf $(BUILD)
