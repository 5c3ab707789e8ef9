# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
POSIX_BUILD ?= build-posix
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
SERVE ?= $(BUILD)/pocket
PREFIX ?= /usr/local
# ON in CI: warnings are errors there.
WERROR ?= OFF

.PHONY: all build programs test run asan-test posix-test windows windows-test windows-zip load soak clean deps install uninstall package

all: build

deps:
	@scripts/install-deps

$(BUILD)/Makefile: CMakeLists.txt | deps
	cmake -S . -B "$(BUILD)" -DKOB_WERROR=$(WERROR)

build: $(BUILD)/Makefile
	cmake --build "$(BUILD)" -j $(JOBS)

# kob and kobc alone, for run, install and package: no test, no benchmark.
programs: $(BUILD)/Makefile
	cmake --build "$(BUILD)" -j $(JOBS) --target kob kobc

test: build
	cd "$(BUILD)" && ctest --output-on-failure -j $(JOBS)

# Serves $(SERVE) as drive A: on a new pseudo-terminal whose path the
# server prints. Mounting it lets any host directory be served, whatever the
# names on its way from the root.
run: programs
	@mkdir -p "$(SERVE)"
	cd "$(SERVE)" && exec "$(abspath $(BUILD))/kob" --mount=A:"$$(pwd)" 'A:\' --line=pty

asan-test: deps
	cmake -S . -B "$(ASAN_BUILD)" -DKOB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKOB_WERROR=$(WERROR)
	cmake --build "$(ASAN_BUILD)" -j $(JOBS)
	cd "$(ASAN_BUILD)" && ctest --output-on-failure -j $(JOBS)

# The whole suite on the POSIX backends (cmake/kob_platform.cmake), built
# on this host: what kob does where the Linux calls are missing.
posix-test: deps
	cmake -S . -B "$(POSIX_BUILD)" -DKOB_PLATFORM=posix -DKOB_WERROR=$(WERROR)
	cmake --build "$(POSIX_BUILD)" -j $(JOBS)
	cd "$(POSIX_BUILD)" && ctest --output-on-failure -j $(JOBS)

# The Windows cross-build (mingw-w64, cmake/toolchain-mingw-w64.cmake) of
# what compiles for Windows so far (cmake/kob_windows_pending.cmake), and
# its tests under wine with a server kept warm by scripts/windows-test,
# then kob.exe under wine served to this host's kobc (tests/windows).
windows: deps
	cmake -S . -B "$(WINDOWS_BUILD)" -DCMAKE_TOOLCHAIN_FILE="$(CURDIR)/cmake/toolchain-mingw-w64.cmake" -DKOB_WERROR=$(WERROR)
	cmake --build "$(WINDOWS_BUILD)" -j $(JOBS)

windows-test: windows-zip programs
	JOBS=$(JOBS) scripts/windows-test "$(WINDOWS_BUILD)"
	tests/windows/run-kob-exe-under-wine "$(WINDOWS_BUILD)" "$(BUILD)/kobc"
	tests/windows/check-zip "$(WINDOWS_BUILD)"/kob-*-windows-x86_64.zip

# The Windows programs, the README and the licence in one zip
# (cmake/kob_windows_zip.cmake).
windows-zip: windows
	cmake --build "$(WINDOWS_BUILD)" --target windows_zip

# 100,000 requests back to back over a pseudo-terminal: memory and descriptors before and after.
load: build
	cd "$(BUILD)" && KOB_LOAD_REQUESTS=100000 KOB_BINARY="$$(pwd)/kob" tests/e2e_tests --gtest_filter='Load.*'

# 1,000,000 random requests checked against the model of the files.
soak: build
	KOB_MODEL_REQUESTS=1000000 $(BUILD)/tests/model_tests --gtest_filter='ModelBasedRandomTest.*'

# kob, kobc, their man pages, the documents and the service unit below
# $(PREFIX), in $(DESTDIR) when it is given; uninstall removes them again.
install: programs
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)" --strip

uninstall:
	cmake --build "$(BUILD)" --target uninstall

# The Debian package, $(BUILD)/kob_VERSION_ARCH.deb. CMake's own package
# target would build everything first: cpack installs only the programs.
package: programs
	cd "$(BUILD)" && LC_ALL=C.UTF-8 cpack --config CPackConfig.cmake

clean:
	rm -rf "$(BUILD)" "$(ASAN_BUILD)" "$(POSIX_BUILD)" "$(WINDOWS_BUILD)"
