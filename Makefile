# make demo   install what is missing, build, run quorvex on the example
# make test   install what is missing, build, run every test (normal,
#             ASan+UBSan and ThreadSanitizer builds), check the Debian
#             package, then fuzz for
#             FUZZ_SMOKE_SECONDS
# make fuzz   run the fuzzer (clang, libFuzzer) for FUZZ_SECONDS
# make valgrind  run the release binary on every corpus file under valgrind
# make package   the Debian package build/package/quorvex_<version>-1_<arch>.deb
# make package-check  unpack that package into a scratch root and check that
#                its binary writes what build/quorvex writes
# make picture   redraw examples/layers.png (the README's picture) from what
#                build/quorvex writes for examples/sample.psd
# dpkg-dev and file: CPack calls dpkg-shlibdeps, and file to find the binaries.
# liblcms2-dev converts CMYK through colour profiles; libgs-common holds the
# system CMYK profile used when a document embeds none (read at run time).
# ninja-build: the build-system tests drive Ninja, directly and as a CMake
# generator. libutf8proc-dev normalises the Unicode names of -utf8names.
PACKAGES := cmake g++ make libstb-dev libgtest-dev zlib1g-dev clang libclang-rt-14-dev \
  nlohmann-json3-dev dpkg-dev file pkg-config liblcms2-dev libgs-common ninja-build \
  libutf8proc-dev
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build build-quorvex build-asan build-tsan demo test clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -eq 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages:$$missing" >&2; \
	    echo "Install them as root: apt-get install -y$$missing" >&2; \
	    exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

# The binary alone, for the demo.
build-quorvex: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target quorvex

build-asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

# The streaming export's threads, checked for data races.
build-tsan: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE_THREAD=ON -DQUORVEX_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)

demo: build-quorvex
	rm -rf build/demo && mkdir -p build/demo
	cd build/demo && ../quorvex ../../examples/sample.psd
	@echo "Written to build/demo:"
	@ls -l build/demo

test: build build-asan build-tsan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j $(JOBS)
	$(MAKE) package-check
	$(MAKE) fuzz-smoke

FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 60
# Found inputs are kept in build/fuzz/corpus; crashes, leaks and timeouts
# are written to build/fuzz/ as crash-*, leak-*, timeout-*, oom-*.
FUZZ_FLAGS := -max_len=8192 -rss_limit_mb=4096 -timeout=10 -dict=fuzz/psd.dict \
  -artifact_prefix=build/fuzz/ -print_final_stats=1

.PHONY: build-fuzz fuzz fuzz-smoke valgrind

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -DQUORVEX_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)
	rm -rf build/fuzz/seeds && mkdir -p build/fuzz/seeds build/fuzz/corpus
	build/fuzz/quorvex_fuzz_seeds build/fuzz/seeds

fuzz: build-fuzz
	build/fuzz/quorvex_fuzz $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus build/fuzz/seeds

# Quiet unless it finds something: then the end of the log has the report.
fuzz-smoke: build-fuzz
	@echo "Fuzzing for $(FUZZ_SMOKE_SECONDS) s (log in build/fuzz/smoke.log)"
	@build/fuzz/quorvex_fuzz $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SMOKE_SECONDS) \
	  build/fuzz/corpus build/fuzz/seeds >build/fuzz/smoke.log 2>&1 || \
	  { tail -n 80 build/fuzz/smoke.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/smoke.log

CORPUS_DIR ?= $(CURDIR)/tests/corpus/files

# Each corpus file in a fresh directory. quorvex exits 0 or 1; anything
# else (9: a valgrind error or leak) fails.
valgrind: PACKAGES += valgrind
valgrind: build
	@failed=0; for f in $(CORPUS_DIR)/*.psd $(CORPUS_DIR)/*.psb; do \
	  [ -e "$$f" ] || continue; \
	  dir=$$(mktemp -d "$(CURDIR)/build/valgrind.XXXXXX"); \
	  ( cd "$$dir" && valgrind -q --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 \
	      --log-file=valgrind.log "$(CURDIR)/build/quorvex" "$$f" >/dev/null 2>&1 ); \
	  status=$$?; \
	  if [ $$status -le 1 ]; then echo "clean  $$f"; \
	  else echo "FAILED $$f (status $$status)"; cat "$$dir/valgrind.log"; failed=1; fi; \
	  rm -rf "$$dir"; \
	done; \
	if [ $$failed -eq 0 ]; then echo "valgrind: no errors and no leaks"; fi; exit $$failed

# Its own Release tree with prefix /usr and no tests, so the package does
# not depend on how build/ was last configured.
PACKAGE_DIR := build/package
.PHONY: package package-check
package: deps
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DQUORVEX_BENCH=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	@rm -f $(PACKAGE_DIR)/*.deb
	@cd $(PACKAGE_DIR) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@echo "Built $$(ls $(PACKAGE_DIR)/*.deb)"

# The sample has 4 layers with pixels, so 4 files.
package-check: package build
	@packaging/check_package.sh $(PACKAGE_DIR)/*.deb build/quorvex examples/sample.psd 4

# Pillow is needed for this target only.
.PHONY: picture
picture: PACKAGES += python3-pil
picture: build
	rm -rf build/picture && mkdir -p build/picture
	/usr/bin/python3 examples/make_picture.py build/quorvex examples/sample.psd build/picture \
	  examples/layers.png
	@echo "Drew examples/layers.png"

clean:
	rm -rf build

# make bench  release build, then quorvex timed against the floors (every
#             buffer held on one thread; one reused buffer; one per core on
#             every core) on generated documents (kept on /dev/shm when it is
#             there), quorvex with -masks -opacity -clip beside it, and
#             quorvex -update run twice, second over first.
#             BENCH_RUNS=N rounds (default 9); BENCH_KEEP=1 keeps the
#             documents for the next make bench instead of removing them.
BENCH_RUNS ?= 9
.PHONY: bench
bench: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BENCH=ON
	cmake --build build -j $(JOBS)
	@base=build/bench/work; \
	if [ -d /dev/shm ] && [ -w /dev/shm ] && \
	   [ "$$(df -Pk /dev/shm | awk 'NR==2 {print $$4}')" -gt 6291456 ]; then \
	  base=/dev/shm/quorvex-bench-$$(id -u); \
	fi; \
	echo "Documents and outputs in $$base"; \
	mkdir -p $$base/docs || exit 1; \
	if [ ! -f $$base/docs/done ] || [ build/bench/quorvex_bench_documents -nt $$base/docs/done ]; then \
	  echo "Generating documents"; \
	  build/bench/quorvex_bench_documents $$base/docs && touch $$base/docs/done || \
	    { rm -rf $$base; exit 1; }; \
	fi; \
	build/bench/quorvex_bench_run build/quorvex build/bench/quorvex_floor $$base/docs \
	  $$base/out $(BENCH_RUNS) photo flat raw many huge deep cmyk rgb4 float zip8 masked two large; \
	  status=$$?; \
	build/bench/quorvex_bench_update build/quorvex $$base/docs $$base/update $(BENCH_RUNS) \
	  photo flat many cmyk || status=1; \
	build/bench/quorvex_bench_outdir build/quorvex $(CORPUS_DIR) $$base/outdir $(BENCH_RUNS) || status=1; \
	if [ "$(BENCH_KEEP)" != 1 ]; then rm -rf $$base; fi; \
	exit $$status
