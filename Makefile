# Korvel: the two everyday commands are `make run` and `make test`.
# Each installs what is missing (Debian/Ubuntu), configures and builds.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
FUZZ_SECONDS ?= 60

SIM := build/host/bin/korvel-sim
EMU := build/host/bin/korvel-emu
ELF := build/arm/bin/Korvel.elf

.PHONY: run test firmware size flash debug debug-emu run-emu bench fuzz fuzz-coverage exhaustive setup \
        host asan fuzz-build install clean

## run: the firmware on the simulated board, paced to real time (ARGS="--fast --cycles 20" ...)
run:
	@bash scripts/setup.sh host
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS) --target korvel-sim
	$(SIM) $(ARGS)

## test: the whole suite: host tests, image checks, emulator tests, sanitizers, fuzzing
test: setup firmware host asan fuzz-build
	ctest --preset host -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(JOBS)

## firmware: Korvel.elf, .bin, .hex, .map, the deliverable objects and a size report
firmware:
	@bash scripts/setup.sh firmware
	cmake --preset arm >/dev/null
	cmake --build --preset arm -j $(JOBS)

## size: flash and RAM by section and the largest symbols of the image
size: firmware
	cmake --build --preset arm --target size

## flash: write the image through an ST-Link (st-flash; FLASH_TOOL=openocd for OpenOCD)
FLASH_TOOL ?= st-flash
OPENOCD_CFG := -f interface/stlink.cfg -f target/stm32f1x.cfg
flash: firmware
	@bash scripts/setup.sh probe
ifeq ($(FLASH_TOOL),openocd)
	openocd $(OPENOCD_CFG) -c 'program $(ELF) verify reset exit'
else
	st-flash --reset write build/arm/bin/Korvel.bin 0x08000000
endif

## debug: OpenOCD on an ST-Link, gdb attached to the image, halted at reset
debug: firmware
	@bash scripts/setup.sh probe
	openocd $(OPENOCD_CFG) & pid=$$!; \
	  gdb-multiarch -ex 'target extended-remote :3333' -ex 'load' -ex 'monitor reset halt' $(ELF); \
	  kill $$pid

## debug-emu: the image on the emulated board under gdb, as make debug on a real one (ARGS for korvel-emu)
GDB_PORT ?= 3333
debug-emu: firmware host
	@bash scripts/setup.sh debug-emu
	@rm -f build/debug-emu.log
	@echo "korvel-emu: console on the terminal build/korvel-console (picocom build/korvel-console), messages in build/debug-emu.log"
	setsid $(EMU) $(ELF) --gdb $(GDB_PORT) --console pty --console-link build/korvel-console $(ARGS) \
	  2>build/debug-emu.log & pid=$$!; \
	  for i in $$(seq 100); do grep -q 'gdb server on' build/debug-emu.log 2>/dev/null && break; sleep 0.1; done; \
	  gdb-multiarch -ex 'target extended-remote 127.0.0.1:$(GDB_PORT)' -ex 'load' -ex 'monitor reset halt' \
	    -ex 'maintenance flush register-cache' $(ELF); \
	  kill $$pid 2>/dev/null; wait $$pid 2>/dev/null; cat build/debug-emu.log

## run-emu: the real image on the emulated board (ARGS as for run)
run-emu: firmware host
	$(EMU) $(ELF) $(ARGS)

## bench: speed of the host simulation and of the emulator
bench: firmware host
	cmake --build --preset host --target bench

## exhaustive: every float pattern through the console's %.1f and %.2f against printf (long)
exhaustive: host
	cmake --build --preset host -j $(JOBS) --target korvel-format-exhaustive
	build/host/bin/korvel-format-exhaustive $(JOBS)

## fuzz: every fuzz target at once on JOBS processes for FUZZ_SECONDS (FUZZ_SECONDS=600)
fuzz: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(JOBS)

## fuzz-coverage: the source lines and branches each fuzz target's corpus reaches (after make fuzz)
fuzz-coverage:
	@bash scripts/setup.sh host fuzz-coverage
	cmake --preset fuzz-coverage >/dev/null
	cmake --build --preset fuzz-coverage -j $(JOBS) --target fuzz-targets
	bash scripts/fuzz-coverage.sh build/fuzz-coverage build/fuzz

## install: the programs and their man pages under PREFIX (PREFIX=~/.local; default /usr/local)
PREFIX ?= /usr/local
install: host
	cmake --install build/host --prefix $(PREFIX)

# test installs all it needs at once; the other targets install only their own part.
setup:
	@bash scripts/setup.sh test

# The full host build also builds the image (korvel_image): it needs the cross toolchain.
host:
	@bash scripts/setup.sh host firmware
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

asan:
	@bash scripts/setup.sh host firmware
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

fuzz-build:
	@bash scripts/setup.sh host fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz-targets

clean:
	rm -rf build
