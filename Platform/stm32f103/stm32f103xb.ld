/* Memory layout of the STM32F103xB image: 128 KiB of flash at 0x08000000,
 * 20 KiB of RAM at 0x20000000, a 1 KiB stack at the top of RAM and no heap.
 *
 * RAM from the bottom: initialised data (copied from flash by the reset
 * handler, the C library's thread-local block last), zeroed data (the
 * thread-local zeroed part first), free space, the stack. */

MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 128K
  RAM (rw)   : ORIGIN = 0x20000000, LENGTH = 20K
}

__stack_size = 1K;
__stack_top = ORIGIN(RAM) + LENGTH(RAM);

ENTRY(Reset_Handler)

PHDRS
{
  text PT_LOAD FLAGS(5);   /* read, execute */
  data PT_LOAD FLAGS(6);   /* read, write */
  bss PT_LOAD FLAGS(6);
  stack PT_LOAD FLAGS(6);
  tls PT_TLS FLAGS(4);
}

SECTIONS
{
  /* The core reads the initial stack pointer and the reset vector here. */
  .isr_vector ORIGIN(FLASH) : {
    KEEP(*(.isr_vector))
  } >FLASH :text

  .text : {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(4);
  } >FLASH :text

  .data : ALIGN(4) {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
  } >RAM AT>FLASH :data

  /* Thread-local data of the C library (errno): its initial image is copied
   * with .data; the thread pointer is set to its start. */
  .tdata : ALIGN(4) {
    __tls_base = .;
    *(.tdata .tdata.*)
    . = ALIGN(4);
    __data_end = .;
  } >RAM AT>FLASH :data :tls
  __data_source = LOADADDR(.data);

  .tbss : ALIGN(4) {
    __bss_start = .;
    *(.tbss .tbss.*)
    *(.tcommon)
    . = ALIGN(4);
  } >RAM :tls
  __tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
  /* picolibc's thread pointer sits this far before the thread-local block. */
  __arm32_tls_tcb_offset = MAX(8, __tls_align);

  /* The linker does not advance the location over .tbss; reserve its room.
   * The sections that take room in RAM alone have their load address there
   * too, so that each program header describes one memory. */
  .tbss_space (NOLOAD) : AT(ADDR(.tbss_space)) {
    . = ADDR(.tbss) + SIZEOF(.tbss);
  } >RAM :bss

  .bss (NOLOAD) : AT(ADDR(.bss)) ALIGN(4) {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } >RAM :bss

  /* The stack: the top 1 KiB of RAM. The link fails if the data reach it. */
  .stack (__stack_top - __stack_size) (NOLOAD) : AT(ADDR(.stack)) {
    . += __stack_size;
  } >RAM :stack

  /* No exception unwinding in this image. */
  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.* .gnu.linkonce.armextab.*)
    *(.eh_frame .eh_frame.*)
    *(.note .note.*)
  }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_macro 0 : { *(.debug_macro) }
}

/* __vector_table_size comes from the start-up code, counted from the device's interrupt list. */
ASSERT(SIZEOF(.isr_vector) == __vector_table_size, "the vector table must hold 16 system entries and one per device interrupt")
/* The reset handler copies .data and .tdata as one block. */
ASSERT(LOADADDR(.tdata) - LOADADDR(.data) == ADDR(.tdata) - ADDR(.data),
       "the initial values of .data and .tdata must lie in flash as they lie in RAM")
ASSERT(__tls_align <= 4, "the thread-local block is laid out for 4-byte alignment")
ASSERT(!DEFINED(malloc) && !DEFINED(free) && !DEFINED(_sbrk) && !DEFINED(sbrk),
       "the image must not use a heap")
