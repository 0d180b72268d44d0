# make demo   install what is missing, build, run quorvex on the example
# make test   install what is missing, build, run every test (normal and
#             ASan+UBSan builds)
PACKAGES := cmake g++ make libstb-dev libgtest-dev zlib1g-dev
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build build-asan demo test clean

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

build-asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

demo: build
	rm -rf build/demo && mkdir -p build/demo
	cd build/demo && ../quorvex ../../examples/sample.psd
	@echo "Written to build/demo:"
	@ls -l build/demo

test: build build-asan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

clean:
	rm -rf build
