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
#define KORVEL_WEAK_HANDLER(name) \
  extern "C" void name() noexcept __attribute__((weak, alias("Default_Handler")));
KORVEL_WEAK_HANDLER(NMI_Handler)
KORVEL_WEAK_HANDLER(HardFault_Handler)
KORVEL_WEAK_HANDLER(MemManage_Handler)
KORVEL_WEAK_HANDLER(BusFault_Handler)
KORVEL_WEAK_HANDLER(UsageFault_Handler)
KORVEL_WEAK_HANDLER(SVC_Handler)
KORVEL_WEAK_HANDLER(DebugMon_Handler)
KORVEL_WEAK_HANDLER(PendSV_Handler)
KORVEL_WEAK_HANDLER(SysTick_Handler)
KORVEL_WEAK_HANDLER(WWDG_IRQHandler)
KORVEL_WEAK_HANDLER(PVD_IRQHandler)
KORVEL_WEAK_HANDLER(TAMPER_IRQHandler)
KORVEL_WEAK_HANDLER(RTC_IRQHandler)
KORVEL_WEAK_HANDLER(FLASH_IRQHandler)
KORVEL_WEAK_HANDLER(RCC_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI0_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI1_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI2_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI3_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI4_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel1_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel2_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel3_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel4_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel5_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel6_IRQHandler)
KORVEL_WEAK_HANDLER(DMA1_Channel7_IRQHandler)
KORVEL_WEAK_HANDLER(ADC1_2_IRQHandler)
KORVEL_WEAK_HANDLER(USB_HP_CAN1_TX_IRQHandler)
KORVEL_WEAK_HANDLER(USB_LP_CAN1_RX0_IRQHandler)
KORVEL_WEAK_HANDLER(CAN1_RX1_IRQHandler)
KORVEL_WEAK_HANDLER(CAN1_SCE_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI9_5_IRQHandler)
KORVEL_WEAK_HANDLER(TIM1_BRK_IRQHandler)
KORVEL_WEAK_HANDLER(TIM1_UP_IRQHandler)
KORVEL_WEAK_HANDLER(TIM1_TRG_COM_IRQHandler)
KORVEL_WEAK_HANDLER(TIM1_CC_IRQHandler)
KORVEL_WEAK_HANDLER(TIM2_IRQHandler)
KORVEL_WEAK_HANDLER(TIM3_IRQHandler)
KORVEL_WEAK_HANDLER(TIM4_IRQHandler)
KORVEL_WEAK_HANDLER(I2C1_EV_IRQHandler)
KORVEL_WEAK_HANDLER(I2C1_ER_IRQHandler)
KORVEL_WEAK_HANDLER(I2C2_EV_IRQHandler)
KORVEL_WEAK_HANDLER(I2C2_ER_IRQHandler)
KORVEL_WEAK_HANDLER(SPI1_IRQHandler)
KORVEL_WEAK_HANDLER(SPI2_IRQHandler)
KORVEL_WEAK_HANDLER(USART1_IRQHandler)
KORVEL_WEAK_HANDLER(USART2_IRQHandler)
KORVEL_WEAK_HANDLER(USART3_IRQHandler)
KORVEL_WEAK_HANDLER(EXTI15_10_IRQHandler)
KORVEL_WEAK_HANDLER(RTC_Alarm_IRQHandler)
KORVEL_WEAK_HANDLER(USBWakeUp_IRQHandler)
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
        WWDG_IRQHandler,             // 0
        PVD_IRQHandler,              // 1
        TAMPER_IRQHandler,           // 2
        RTC_IRQHandler,              // 3
        FLASH_IRQHandler,            // 4
        RCC_IRQHandler,              // 5
        EXTI0_IRQHandler,            // 6
        EXTI1_IRQHandler,            // 7
        EXTI2_IRQHandler,            // 8
        EXTI3_IRQHandler,            // 9
        EXTI4_IRQHandler,            // 10
        DMA1_Channel1_IRQHandler,    // 11
        DMA1_Channel2_IRQHandler,    // 12
        DMA1_Channel3_IRQHandler,    // 13
        DMA1_Channel4_IRQHandler,    // 14
        DMA1_Channel5_IRQHandler,    // 15
        DMA1_Channel6_IRQHandler,    // 16
        DMA1_Channel7_IRQHandler,    // 17
        ADC1_2_IRQHandler,           // 18
        USB_HP_CAN1_TX_IRQHandler,   // 19
        USB_LP_CAN1_RX0_IRQHandler,  // 20
        CAN1_RX1_IRQHandler,         // 21
        CAN1_SCE_IRQHandler,         // 22
        EXTI9_5_IRQHandler,          // 23
        TIM1_BRK_IRQHandler,         // 24
        TIM1_UP_IRQHandler,          // 25
        TIM1_TRG_COM_IRQHandler,     // 26
        TIM1_CC_IRQHandler,          // 27
        TIM2_IRQHandler,             // 28
        TIM3_IRQHandler,             // 29
        TIM4_IRQHandler,             // 30
        I2C1_EV_IRQHandler,          // 31
        I2C1_ER_IRQHandler,          // 32
        I2C2_EV_IRQHandler,          // 33
        I2C2_ER_IRQHandler,          // 34
        SPI1_IRQHandler,             // 35
        SPI2_IRQHandler,             // 36
        USART1_IRQHandler,           // 37
        USART2_IRQHandler,           // 38
        USART3_IRQHandler,           // 39
        EXTI15_10_IRQHandler,        // 40
        RTC_Alarm_IRQHandler,        // 41
        USBWakeUp_IRQHandler,        // 42
    },
};
}

static_assert(sizeof(VectorTable) == 4u * stm32::VECTOR_COUNT, "one word per vector");
static_assert(offsetof(VectorTable, system) + 4u * (stm32::EXC_SYSTICK - 1u) == 4u * stm32::EXC_SYSTICK);
static_assert(offsetof(VectorTable, irq) + 4u * stm32::IRQ_I2C1_EV == 4u * (stm32::EXC_IRQ0 + stm32::IRQ_I2C1_EV));

extern "C" void Reset_Handler() {
  // Initialised data (with the C library's thread-local block behind it) from
  // flash, then the zeroed data.
  std::memcpy(__data_start, __data_source, static_cast<std::size_t>(__data_end - __data_start));
  std::memset(__bss_start, 0, static_cast<std::size_t>(__bss_end - __bss_start));
  SystemInit();
  _set_tls(__tls_base);
  for (const InitFunction *init = __init_array_start; init != __init_array_end; ++init) {
    (*init)();
  }
  firmware_main();
  // main never returns; should it, the core stops here.
  __asm volatile("1: b 1b");
  __builtin_unreachable();
}
