# KELPO's front door. `make run` shows the whole job on a bundled example; `make test`
# builds everything and runs every test. Both install what is missing first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

PREFIX     ?= /opt/kelpo
DESTDIR    ?=

.PHONY: all deps build run test sanitize bench clean install package

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-example.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The KELPO folder in $(DESTDIR)$(PREFIX): kelpo, kelpo.hlp, kelpo-unpack, kelpo-clamav and
# their two ini files. An existing kelpo.ini or kelpo-clamav.ini is kept (the new one goes
# beside it as .new). Through sudo, as the deps step, when the folder is not writable.
install: build
	@target="$(DESTDIR)$(PREFIX)"; while [ ! -e "$$target" ]; do target=$$(dirname "$$target"); done; \
	sudo=; if [ ! -w "$$target" ] && [ "$$(id -u)" -ne 0 ]; then sudo=sudo; fi; \
	$$sudo env DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# A Debian package of the same folder (in /opt/kelpo), in $(BUILD); lists its files.
package: build
	cd $(BUILD) && cpack -G DEB
	dpkg-deb -c $(BUILD)/kelpo_*.deb

# The whole test suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELPO_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The benchmarks (never part of `make test`): prints a closing table, writes
# build-bench/results/.
bench: build
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
