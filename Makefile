# Entry points for people; the scripts do the work.

.PHONY: run test bench bench-quick bench-soak deb screenshots

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

# Every benchmark beside its reference, as one table; figures kept in
# bench/results/ (see README). About 15 minutes; bench-quick takes a few.
bench:
	bash scripts/bench.sh

bench-quick:
	BENCH_QUICK=1 bash scripts/bench.sh

# An hour of a saturated link and a correction stream through the real
# program: memory slope, correction frames lost, long tasks (SOAK_MINUTES).
bench-soak:
	bash scripts/bench-soak.sh

# Every fuzz target for FUZZ_SECONDS seconds or FUZZ_RUNS executions each,
# whichever comes first (see scripts/fuzz.sh).
.PHONY: fuzz
FUZZ_SECONDS ?= 3600
FUZZ_RUNS ?= 10000000
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) bash scripts/fuzz.sh

# The Debian packages, into build/deb/ (see README, Debian package).
deb:
	ARCH=$(ARCH) bash scripts/build-deb.sh

# The arm64 packages' checks (see README, Raspberry Pi and other arm64
# systems): the host's whole test suite built for arm64 and run under
# qemu-user, then the packages installed and started on an emulated Debian 12
# arm64 system (root).
.PHONY: test-arm64
test-arm64:
	bash scripts/arm64/test-host.sh
	ARCH=arm64 bash scripts/build-deb.sh
	bash scripts/arm64/emulated-check.sh

# The AppStream screenshots (data/screenshots/), taken by the application tests.
screenshots:
	bash scripts/screenshots.sh
