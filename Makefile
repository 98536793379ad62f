# KELPO's front door. `make run` shows the whole job on a bundled example; `make test`
# builds everything and runs every test. Both install what is missing first. `make install`
# and `make package` build only the three programs, in a folder of their own, and install
# only what building and running them needs.

BUILD      ?= build
# The programs alone (no tests), for `make install` and `make package`.
INSTALL_BUILD ?= build-install
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

PREFIX     ?= /opt/kelpo
DESTDIR    ?=
# Where the link `kelpo` goes (its man page beside it, in ../share/man): unset, /usr/bin
# for PREFIX=/opt/kelpo and none for a folder of one's own; empty, no link.
BINDIR     ?= $(if $(filter /opt/kelpo,$(PREFIX)),/usr/bin,)

.PHONY: all deps build programs run test sanitize bench clean install package

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The three programs with KELPO_TESTS=OFF; the sets of packages come from the target.
programs:
	@scripts/install-deps.sh $(PROGRAM_DEPS)
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELPO_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

run: build
	scripts/run-example.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The KELPO folder in $(DESTDIR)$(PREFIX): kelpo, kelpo.hlp, kelpo-unpack, kelpo-clamav and
# their two ini files; the link $(BINDIR)/kelpo and the man page kelpo(1). An existing
# kelpo.ini or kelpo-clamav.ini is kept (the new one goes beside it as .new). Through sudo,
# as the deps step, when the folder or the link's directory is not writable.
install: PROGRAM_DEPS = build run
install: programs
	@sudo=; for dir in "$(DESTDIR)$(PREFIX)" $(if $(BINDIR),"$(DESTDIR)$(BINDIR)"); do \
	  while [ ! -e "$$dir" ]; do dir=$$(dirname "$$dir"); done; \
	  if [ ! -w "$$dir" ] && [ "$$(id -u)" -ne 0 ]; then sudo=sudo; fi; \
	done; \
	$$sudo env DESTDIR="$(DESTDIR)" KELPO_BINDIR="$(BINDIR)" \
	  cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)" --strip

# A Debian package of the same folder (in /opt/kelpo, with /usr/bin/kelpo and the man page),
# in $(INSTALL_BUILD); lists its files and its control fields.
package: PROGRAM_DEPS = build package
package: programs
	cd $(INSTALL_BUILD) && cpack -G DEB
	dpkg-deb -c $(INSTALL_BUILD)/kelpo_*.deb
	dpkg-deb -f $(INSTALL_BUILD)/kelpo_*.deb Package Version Depends Recommends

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(INSTALL_BUILD)
