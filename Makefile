# Entry points for people; the scripts do the work.

.PHONY: run test bench bench-quick deb screenshots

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

# The Debian packages, into build/deb/ (see README, Debian package).
deb:
	bash scripts/build-deb.sh

# The AppStream screenshots (data/screenshots/), taken by the application tests.
screenshots:
	bash scripts/screenshots.sh
