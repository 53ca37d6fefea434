/* Gathers the writable data of the firmware's own objects (every member of
   libkorvel_firmware.a, the archive of Core/'s modules) into one output section
   between two symbols, so that the host can put the firmware back to its
   power-on state before each run. Augments the default linker script (INSERT). */
SECTIONS
{
  .korvel_firmware_state :
  {
    korvel_firmware_state_start = .;
    *libkorvel_firmware.a:*(.data .data.* .bss .bss.* COMMON)
    korvel_firmware_state_end = .;
  }
}
INSERT BEFORE .data;
