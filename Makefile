# make run   — install what is missing, build, start the client
# make test  — install what is missing, build, run every unit and end-to-end test
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES   := $(shell grep -v '^\s*\#' packages.txt | tr '\n' ' ')
# CMake's makefiles run make recursively; without this every level announces its folder.
MAKEFLAGS  += --no-print-directory

.PHONY: all deps configure build test run bench bench-session fuzz deb format clean

all: build

# Installs the Debian packages of packages.txt that are not installed yet.
deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# The developer build: warnings are errors here (a plain CMake configure only warns).
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  -DCORVALA_WERROR=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Only what the client needs: the executable and its backend (tests are built by `make test`).
run: configure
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
# what changed; the log is build/deb.log.
DEB_VERSION = $(shell dpkg-parsechangelog -S Version)
DEB_ARCH    = $(shell dpkg --print-architecture)
DEB_CHANGES = $(BUILD)/corvala-desktop_$(DEB_VERSION)_$(DEB_ARCH)
deb: deps
	@mkdir -p $(BUILD) && rm -f debian/debhelper-build-stamp
	@echo "building $(DEB_CHANGES).deb (log: $(BUILD)/deb.log)"
	@CORVALA_DEB_BUILDDIR=$(BUILD)/deb CORVALA_DEB_DESTDIR=$(BUILD) \
	  dpkg-buildpackage -us -uc -b -nc -j$(JOBS) \
	    --buildinfo-option=-u$(BUILD) --buildinfo-file=$(DEB_CHANGES).buildinfo \
	    --changes-option=-u$(BUILD) --changes-file=$(DEB_CHANGES).changes \
	    >$(BUILD)/deb.log 2>&1 || { tail -n 40 $(BUILD)/deb.log; exit 1; }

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
