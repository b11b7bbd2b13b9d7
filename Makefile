# The two commands of the README, plus benchmarks and the Debian package. Every target installs
# what is missing first.
.PHONY: deps run run-mcp test bench package build-dev build-release clean format

# The desktop program needs a display: without one, `make run` says so in one line and ends with
# status 1 before building anything (-q runs no recipe and makes make answer 1).
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifeq ($(DISPLAY)$(WAYLAND_DISPLAY),)
$(shell echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it from a terminal of your desktop session, or on a virtual display with xvfb-run make run" >&2)
MAKEFLAGS += -q
endif
endif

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

package: build-release
	cd build/release && cpack -G DEB

format:
	find core mcp bench app/backend -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
