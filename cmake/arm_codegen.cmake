# Code generation for the STM32F103xB image, applied to every target of the
# arm build (compile and link: the link-time optimiser compiles again).
# -g: debug information for gdb; it stays in the ELF and costs no flash.
#   -gno-statement-frontiers -gno-variable-location-views: line entries of
#   the classic kind, which gdb 13 maps lines to where code was inlined (with
#   location views it drops a line sharing its address with an inlined
#   callee's first line: a breakpoint on SysTick_Handler's line was refused).
# -ffunction-sections: one section per function, so that --gc-sections drops
#   whatever nothing refers to. Not -fdata-sections: link-time optimisation
#   drops unused objects already, and objects in one section can be reached
#   from one shared base address (56 bytes less flash).
# -fno-tree-forwprop -fno-move-loop-invariants: measured on this image, the
#   tree optimisers' forward propagation and the moving of loop invariants
#   make it about 170 and 24 bytes larger. Neither changes a result: the float
#   rules (korvel_float_exact) hold either way.
# -fno-schedule-insns2 -fno-reorder-blocks -fno-code-hoisting -fno-tree-fre
#   -finline-limit=5: measured the same way, together about 140 bytes less
#   (each of them 8 to 48), which pays for the single-precision fast paths;
#   the busy time of a report cycle changes by under 2 % with any one left out.
# -fno-builtin-printf: a printf of plain text stays a call of the console's
#   printf instead of becoming one of puts, which then need not exist (the
#   same bytes go out).
# -flto -ffat-lto-objects: the image is optimised as a whole at link time
#   (about 2 KB less flash); fat objects also carry ordinary machine code, so
#   the deliverable objects (main.o, Velmora_Korvel.o) stay real ARM
#   relocatables that any linker can use.
set(KORVEL_CODEGEN_FLAGS -g -gno-statement-frontiers -gno-variable-location-views -ffunction-sections -fno-tree-forwprop -fno-move-loop-invariants -fno-schedule-insns2
                         -fno-reorder-blocks -fno-code-hoisting -fno-tree-fre -finline-limit=5 -fno-builtin-printf
                         -flto -ffat-lto-objects)
# -ffile-prefix-map: the source and build folders as /proc/self/cwd in the
#   debug information (file names, compile folders), so that the same sources
#   build the same Korvel.elf in any folder; the maps go to the link too,
#   where the link-time optimiser writes the debug information again (the
#   later map wins where both match: the build folder inside the sources).
#   An absolute name, unlike ".", survives the link-time optimiser, which
#   rewrites relative names against the folder each object was compiled in;
#   and on Linux it is the folder gdb runs in: gdb finds the sources when
#   started in the source folder (make debug, make debug-emu), or after
#   `set substitute-path /proc/self/cwd SOURCE-FOLDER`.
list(APPEND KORVEL_CODEGEN_FLAGS -ffile-prefix-map=${PROJECT_SOURCE_DIR}=/proc/self/cwd
     -ffile-prefix-map=${PROJECT_BINARY_DIR}=/proc/self/cwd/build)
add_compile_options(${KORVEL_CODEGEN_FLAGS})
# -fno-threadsafe-statics: one thread of control, so function-local statics
#   need no guard calls into the C++ run-time.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)

# --gc-sections: drop every unreferenced section (picolibc's driver options
#   add it as well; stated here so the image does not depend on that).
# --fatal-warnings: a linker warning fails the build like a compiler warning.
# -nostartfiles: the image brings its own vector table and reset handler, not
#   picolibc's crt0.
add_link_options(${KORVEL_CODEGEN_FLAGS} -Wl,--gc-sections -Wl,--fatal-warnings -nostartfiles)
