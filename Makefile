# make run   — install what is missing of packages/run.txt, build the client, start it
# make test  — install what is missing of packages/*.txt, build, run every unit and end-to-end test
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
# The package lists: run.txt builds and runs the client, deb.txt adds `make deb`, test.txt the
# tests, the fuzzing and the benchmarks.
RUN_PACKAGES  ?= packages/run.txt
DEB_PACKAGES  ?= $(RUN_PACKAGES) packages/deb.txt
ALL_PACKAGES  ?= $(DEB_PACKAGES) packages/test.txt
# CMake's makefiles run make recursively; without this every level announces its folder.
MAKEFLAGS  += --no-print-directory

.PHONY: all deps deps-run deps-deb configure build test run bench bench-session fuzz deb deb-source \
  format clean

all: build

# Install the Debian packages of the lists that are not installed yet (through sudo when not
# root; without root or sudo they name what is missing and stop).
deps:
	@packages/install.sh $(ALL_PACKAGES)
deps-run:
	@packages/install.sh $(RUN_PACKAGES)
deps-deb:
	@packages/install.sh $(DEB_PACKAGES)

# The developer build: warnings are errors here (a plain CMake configure only warns).
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCORVALA_WERROR=ON
configure: deps
	@$(CONFIGURE) -DBUILD_TESTING=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# After the run it names what was skipped and why (an end-to-end group that needs root, say).
test: build
	@tests/run.sh $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

# Only what the client needs: the executable and its backend (tests are built by `make test`).
# A build tree that `make run` configures first has no tests, so needs no test package; one
# that `make test` configured keeps them.
run: deps-run
	@$(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target corvala_desktop
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: see README.md, 'Running without a display'."; exit 1; fi
	@$(BUILD)/bin/corvala_desktop

# A fuzzing campaign of every target in build-fuzz/ (clang, ASan, UBSan); see fuzz/README.md.
# FUZZ_RUNS (executions per target), FUZZ_TIME (seconds per target), FUZZ_PARALLEL.
fuzz: deps
	@fuzz/campaign.sh $(FUZZ_TARGETS)

# The Debian package, build/corvala-desktop_<version>_<arch>.deb, from dpkg-buildpackage with
# Debian's flags. Its build tree build/deb stays for the next run, so a rebuild compiles only
# what changed; the log is build/deb.log. What debhelper stages in debian/ goes before and
# after: a staging tree left from the last run changed the next -dbgsym package, and none of
# it belongs in the source tree (nor in a source package made from it).
DEB_VERSION   = $(shell dpkg-parsechangelog -S Version)
DEB_ARCH      = $(shell dpkg --print-architecture)
DEB_CHANGES   = $(BUILD)/corvala-desktop_$(DEB_VERSION)_$(DEB_ARCH)
DEB_LEFTOVERS = debian/.debhelper debian/corvala-desktop debian/files debian/*.substvars \
  debian/*.debhelper.log debian/debhelper-build-stamp
deb: deps-deb
	@mkdir -p $(BUILD) && rm -rf $(DEB_LEFTOVERS)
	@echo "building $(DEB_CHANGES).deb (log: $(BUILD)/deb.log)"
	@CORVALA_DEB_BUILDDIR=$(BUILD)/deb CORVALA_DEB_DESTDIR=$(BUILD) \
	  dpkg-buildpackage -us -uc -b -nc -j$(JOBS) \
	    --buildinfo-option=-u$(BUILD) --buildinfo-file=$(DEB_CHANGES).buildinfo \
	    --changes-option=-u$(BUILD) --changes-file=$(DEB_CHANGES).changes \
	    >$(BUILD)/deb.log 2>&1; status=$$?; rm -rf $(DEB_LEFTOVERS); \
	  [ $$status = 0 ] || { tail -n 40 $(BUILD)/deb.log; exit 1; }

# The source package, build/corvala-desktop_<version>.dsc and its tarball: this tree without
# its version control, build folders and editor caches.
deb-source: deps-deb
	@mkdir -p $(BUILD) && rm -rf $(DEB_LEFTOVERS)
	@cd $(BUILD) && dpkg-source --tar-ignore --tar-ignore='build*' --tar-ignore=.cache \
	  --tar-ignore=compile_commands.json --build $(CURDIR) >deb-source.log 2>&1 || \
	  { tail -n 40 deb-source.log; exit 1; }

# Builds the benchmarks and runs the start-up comparison (root; installs Chromium if missing).
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bench/startup/run.sh $(BUILD)

# The studio-like workload, page calls and the long session (root; about 15 minutes).
bench-session: build
	@bench/session/run.sh $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
