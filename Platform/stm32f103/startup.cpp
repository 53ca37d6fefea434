// Start-up of the STM32F103xB: the vector table, the reset handler that sets
// up memory and the clock's reset state before calling main, and the default
// handler for every interrupt the firmware does not serve.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "registers.h"

// Symbols of the linker script.
extern "C" {
extern char __stack_top[];
extern char __data_start[];
extern char __data_end[];
extern const char __data_source[];
extern char __bss_start[];
extern char __bss_end[];
extern char __tls_base[];
using InitFunction = void (*)();
extern const InitFunction __init_array_start[];
extern const InitFunction __init_array_end[];

// picolibc: sets the thread pointer that errno and the other thread-local
// variables of the C library are reached through.
void _set_tls(void *tls);

// The firmware's main, under a name that C++ lets the start-up code call.
int firmware_main() __asm__("main");
void SystemInit();
[[noreturn]] void Reset_Handler();
void Default_Handler();
}

// Default handler: stops in a loop of its own. Written as one branch to itself
// so that no optimisation can remove or merge it.
extern "C" __attribute__((naked)) void Default_Handler() { __asm volatile("1: b 1b"); }

// Every handler name, bound to the default handler unless the firmware defines it.
#define KORVEL_WEAK_HANDLER(name) extern "C" void name() noexcept __attribute__((weak, alias("Default_Handler")));
KORVEL_WEAK_HANDLER(NMI_Handler)
KORVEL_WEAK_HANDLER(HardFault_Handler)
KORVEL_WEAK_HANDLER(MemManage_Handler)
KORVEL_WEAK_HANDLER(BusFault_Handler)
KORVEL_WEAK_HANDLER(UsageFault_Handler)
KORVEL_WEAK_HANDLER(SVC_Handler)
KORVEL_WEAK_HANDLER(DebugMon_Handler)
KORVEL_WEAK_HANDLER(PendSV_Handler)
KORVEL_WEAK_HANDLER(SysTick_Handler)
#define KORVEL_WEAK_IRQ_HANDLER(name) KORVEL_WEAK_HANDLER(name##_IRQHandler)
STM32F103XB_DEVICE_IRQS(KORVEL_WEAK_IRQ_HANDLER)
#undef KORVEL_WEAK_IRQ_HANDLER
#undef KORVEL_WEAK_HANDLER

namespace {

using Handler = void (*)();

// Word 0 is the initial stack pointer; word n is the handler of exception n,
// device interrupt k being exception 16 + k.
struct VectorTable {
  void *initial_sp;
  Handler system[stm32::EXC_IRQ0 - 1u];
  Handler irq[stm32::IRQ_COUNT];
};

}  // namespace

extern "C" {
[[gnu::used, gnu::section(".isr_vector")]] constinit const VectorTable g_vectors = {
    __stack_top,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
    },
    {
#define KORVEL_IRQ_VECTOR(name) name##_IRQHandler,
        STM32F103XB_DEVICE_IRQS(KORVEL_IRQ_VECTOR)
#undef KORVEL_IRQ_VECTOR
    },
};
}

static_assert(sizeof(VectorTable) == 4u * stm32::VECTOR_COUNT, "one word per vector");

// The table's size for the linker script's check of .isr_vector, counted from
// the device's interrupt list: 4 * (16 + one per device interrupt).
#define KORVEL_PLUS_ONE(name) +1
#define KORVEL_TEXT(...) #__VA_ARGS__
#define KORVEL_EXPANDED_TEXT(...) KORVEL_TEXT(__VA_ARGS__)
__asm__(".globl __vector_table_size\n.set __vector_table_size, 4 * (16 " KORVEL_EXPANDED_TEXT(
    STM32F103XB_DEVICE_IRQS(KORVEL_PLUS_ONE)) ")");
#undef KORVEL_EXPANDED_TEXT
#undef KORVEL_TEXT
#undef KORVEL_PLUS_ONE
static_assert(offsetof(VectorTable, system) + 4u * (stm32::EXC_SYSTICK - 1u) == 4u * stm32::EXC_SYSTICK);
static_assert(offsetof(VectorTable, irq) + 4u * stm32::IRQ_I2C1_EV == 4u * (stm32::EXC_IRQ0 + stm32::IRQ_I2C1_EV));

extern "C" void Reset_Handler() {
  // Exception frames 8-byte aligned, as the procedure call standard expects:
  // STKALIGN resets to 0 on this r1p1 core (1 only from r2p0 on).
  regs::scb().CCR |= stm32::SCB_CCR_STKALIGN;
  // Initialised data (with the C library's thread-local block behind it) from
  // flash, then the zeroed data.
  std::memcpy(__data_start, __data_source, static_cast<std::size_t>(__data_end - __data_start));
  std::memset(__bss_start, 0, static_cast<std::size_t>(__bss_end - __bss_start));
  SystemInit();
  _set_tls(__tls_base);
  for (const InitFunction *init = __init_array_start; init != __init_array_end; ++init) {
    (*init)();
  }
  // main called through an address the optimiser cannot see into: kept out
  // of line also when the whole image is optimised together, so that it is a
  // function of its own in the debug information (break main, and line
  // breakpoints in main.cpp).
  int (*entry)() = &firmware_main;
  __asm__("" : "+r"(entry));
  entry();
  // main never returns; should it, the core stops here.
  __asm volatile("1: b 1b");
  __builtin_unreachable();
}
