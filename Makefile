# The two commands of the README, plus benchmarks. Every target installs what is missing first.
.PHONY: deps run run-mcp test bench build-dev build-release clean format

N ?= 10000

deps:
	./scripts/install-deps.sh

build-dev: deps
	cmake --preset dev
	cmake --build --preset dev

build-release: deps
	cmake --preset release
	cmake --build --preset release

run: build-release
	./scripts/run.sh

run-mcp: build-release
	./scripts/run-mcp.sh

test: build-dev
	./scripts/test.sh

bench: build-release
	./scripts/bench.sh $(N)

format:
	find core mcp bench app/backend -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
