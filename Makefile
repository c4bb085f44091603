# The README's commands. Each one installs what is missing first (Debian packages only).
.PHONY: run build test test-asan test-tsan bench fuzz clean

GEN := -G Ninja

run:
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then echo "make run needs a graphical session (DISPLAY or WAYLAND_DISPLAY); without one: make build && xvfb-run -a build/release/bin/zorvex" >&2; exit 1; fi
	$(MAKE) build
	build/release/bin/zorvex

build:
	scripts/install-deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release -DZORVEX_TESTS=OFF
	cmake --build build/release

test: test-asan test-tsan

test-asan:
	scripts/install-deps --test
	cmake -S . -B build/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZORVEX_SANITIZE=ON
	cmake --build build/asan
	cd build/asan && ctest --output-on-failure -j $$(nproc)

# The threaded tests again under ThreadSanitizer (only what they need is built).
test-tsan:
	scripts/install-deps --test
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZORVEX_TSAN=ON
	cmake --build build/tsan --target threaded_tests
	cd build/tsan && ctest -L threaded --output-on-failure -j $$(nproc)

bench:
	scripts/install-deps --test
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DZORVEX_TESTS=OFF -DZORVEX_BENCH=ON
	cmake --build build/bench
	scripts/run-benchmarks build/bench

fuzz:
	scripts/install-deps --test
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_TESTS=OFF -DZORVEX_FUZZ=ON
	cmake --build build/fuzz
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
