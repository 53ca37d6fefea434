/* Gathers the writable data of the firmware's own objects (the archive members
   of libkorvel_host.a built from Core/) into one output section between two
   symbols, so that the host can put the firmware back to its power-on state
   before each run. Augments the default linker script (INSERT). */
SECTIONS
{
  .korvel_firmware_state :
  {
    korvel_firmware_state_start = .;
    *libkorvel_host.a:main.cpp.o(.data .data.* .bss .bss.* COMMON)
    *libkorvel_host.a:Velmora_Korvel.cpp.o(.data .data.* .bss .bss.* COMMON)
    *libkorvel_host.a:gpio.cpp.o(.data .data.* .bss .bss.* COMMON)
    *libkorvel_host.a:i2c.cpp.o(.data .data.* .bss .bss.* COMMON)
    *libkorvel_host.a:usart.cpp.o(.data .data.* .bss .bss.* COMMON)
    *libkorvel_host.a:stm32f1xx_hal_msp.cpp.o(.data .data.* .bss .bss.* COMMON)
    *libkorvel_host.a:stm32f1xx_it.cpp.o(.data .data.* .bss .bss.* COMMON)
    korvel_firmware_state_end = .;
  }
}
INSERT BEFORE .data;
