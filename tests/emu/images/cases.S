/* Tiny Thumb images for the emulator's own tests, one per case (CASE is
 * defined on the command line): each does one thing the emulator must notice
 * or handle, then ends in a way the test expects. */
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors, "a"
    .word 0x20005000          /* initial SP */
    .word reset + 1
    .word nmi + 1
    .word hardfault + 1
    .word 0, 0, 0, 0, 0, 0, 0
    .word svc + 1             /* 11 SVCall */
    .word 0, 0, 0
    .word systick + 1         /* 15 SysTick */

    .text
    .global reset
    .thumb_func
reset:
#if CASE == 1  /* read where nothing is */
    ldr r0, =0x40030000
    ldr r1, [r0]
#elif CASE == 2  /* a register the RCC does not have */
    ldr r0, =0x40021030
    ldr r1, [r0]
#elif CASE == 3  /* a plain store to flash */
    ldr r0, =0x08001000
    str r1, [r0]
#elif CASE == 4  /* an unaligned word read of a peripheral register */
    ldr r0, =0x40021002
    ldr r1, [r0]
#elif CASE == 5  /* an undefined instruction */
    udf #0
#elif CASE == 6  /* interrupts off, spinning */
    cpsid i
1:  b 1b
#elif CASE == 7  /* spinning with nothing that could ever change */
1:  b 1b
#elif CASE == 8  /* two supervisor calls, then the error stop */
    movs r4, #0
    svc #0
    svc #0
    cpsid i
1:  b 1b
#elif CASE == 9  /* SysTick at 1 ms of 8 MHz; five ticks counted in the handler */
    ldr r0, =0xE000E010
    ldr r1, =7999
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r4, #0
    movs r1, #7
    str r1, [r0]
1:  cmp r4, #5
    blt 1b
    cpsid i
2:  b 2b
#elif CASE == 10  /* a pending NMI, whose handler loops */
    ldr r0, =0xE000ED04
    ldr r1, =0x80000000
    str r1, [r0]
1:  b 1b
#elif CASE == 11  /* a branch to an ARM-state address */
    ldr r0, =target
    bx r0
#elif CASE == 13  /* the stack pointer below SRAM when an exception comes */
    ldr r0, =0x20000010
    mov sp, r0
    svc #0
#elif CASE == 14  /* a fault inside the NMI handler: lock-up */
    movs r5, #1
    ldr r0, =0xE000ED04
    ldr r1, =0x80000000
    str r1, [r0]
#elif CASE == 15  /* 72 MHz from the PLL with no flash wait states */
    ldr r0, =0x40021000
    ldr r1, =0x00010083     /* HSEON */
    str r1, [r0]
1:  ldr r2, [r0]
    lsls r2, r2, #14        /* HSERDY (bit 17) into the sign bit */
    bpl 1b
    ldr r1, =0x001D0400     /* PLL from HSE x9, APB1 /2 */
    str r1, [r0, #4]
    ldr r1, =0x01010083     /* PLLON */
    str r1, [r0]
2:  ldr r2, [r0]
    lsls r2, r2, #6         /* PLLRDY (bit 25) into the sign bit */
    bpl 2b
    ldr r1, =0x001D0402     /* SW = PLL */
    str r1, [r0, #4]
#elif CASE == 16  /* a system reset request */
    ldr r0, =0xE000ED0C
    ldr r1, =0x05FA0004
    str r1, [r0]
#elif CASE == 17  /* USART2 CR1 written and read back with the USART2 clock off, then the error stop */
    ldr r0, =0x4000440C
    ldr r1, =0x2008
    str r1, [r0]
    str r1, [r0]
    ldr r4, [r0]
    cpsid i
#elif CASE == 18  /* exception frames with the stack 4 bytes off 8: CCR.STKALIGN as reset, then set */
    ldr r0, =0x20004FFC
    mov sp, r0
    movs r4, #0
    ldr r0, =0xE000ED14
    ldr r7, [r0]              /* CCR as reset */
    svc #0
    orr r1, r7, #0x200        /* STKALIGN */
    str r1, [r0]
    svc #0
    cpsid i
#elif CASE == 19  /* an unsigned division by zero with CCR.DIV_0_TRP set (without it: 0, then the error stop) */
    ldr r0, =0xE000ED14
    ldr r1, [r0]
    orr r1, r1, #0x10         /* DIV_0_TRP */
    str r1, [r0]
    dsb
    isb                       /* the new CCR applies from here on */
    movs r2, #7
    movs r3, #0
    udiv r4, r2, r3
    cpsid i
#elif CASE == 20  /* I2C1 at 8 MHz: CCR rewritten while PE=1, then a read-modify-write of CR1 whose
                    read saw START pending and whose write comes after the START went out */
    ldr r0, =0x4002101C
    ldr r1, =0x00200000       /* APB1ENR.I2C1EN */
    str r1, [r0]
    ldr r0, =0x40005400
    movs r1, #8
    str r1, [r0, #0x04]       /* CR2.FREQ = 8 MHz */
    movs r1, #40
    str r1, [r0, #0x1C]       /* CCR: 100 kHz */
    movs r1, #9
    str r1, [r0, #0x20]       /* TRISE */
    movs r1, #1
    str r1, [r0]              /* PE */
    movs r1, #80
    str r1, [r0, #0x1C]       /* ignored: PE=1 */
    ldr r1, =0x0101
    str r1, [r0]              /* START */
    ldr r1, =0x0501
    str r1, [r0]              /* ACK, the START still pending: no second request */
    ldr r2, [r0]              /* CR1 read: START pending */
1:  ldr r3, [r0, #0x14]       /* SR1 */
    lsls r3, r3, #31          /* until SB: the START has gone out */
    beq 1b
    ldr r1, =0x0800
    orrs r2, r1
    str r2, [r0]              /* POS from the stale value: START set again */
#elif CASE == 21  /* an unaligned word write to a peripheral register */
    ldr r0, =0x40021002
    str r1, [r0]
#elif CASE == 22  /* an unaligned halfword read (32-bit encoding) of a 16-bit register */
    ldr r0, =0x40004400
    ldrh.w r1, [r0, #1]
#elif CASE == 23  /* adjacent aligned reads beside an unaligned SRAM read, one block: no fault */
    ldr r0, =0x40021000
    ldr r4, =0x20000001
    ldr r5, [r4]
    ldr r1, [r0]
    ldr r2, [r0, #4]
    cpsid i
#elif CASE == 24  /* a loop whose state is only in a static: the registers repeat, it is not waiting */
    ldr r0, =counter
    ldr r3, =100000
    movs r1, #0
    str r1, [r0]              /* SRAM is not cleared at reset */
1:  ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    cmp r1, r3
    mov.w r1, #0              /* no flags: every pass starts with the same registers */
    blt 1b
    ldr r4, [r0]
    cpsid i
#elif CASE == 25  /* code copied to SRAM and run, changed there by a store, run again */
    ldr r0, =0x20001000
    ldr r1, =0x47702001       /* movs r0, #1; bx lr */
    str r1, [r0]
    ldr r6, =0x20001001
    blx r6
    mov r4, r0
    ldr r0, =0x20001000
    movs r1, #2
    strb r1, [r0]             /* movs r0, #2 */
    dsb
    isb
    blx r6
    mov r5, r0
    cpsid i
#elif CASE == 26  /* a loop whose state is only in BASEPRI: the registers repeat, it is not waiting */
1:  mrs r1, basepri
    adds r1, #0x10
    msr basepri, r1
    cmp r1, #0xF0
    mov.w r1, #0              /* no flags: every pass starts with the same registers */
    blt 1b
    mrs r4, basepri
    cpsid i
#endif
1:  b 1b

    .thumb_func
nmi:
#if CASE == 14
    udf #1
#endif
1:  b 1b

    .thumb_func
hardfault:
1:  b 1b

    .thumb_func
svc:
#if CASE == 18
    cmp r4, #0
    ite eq
    moveq r5, sp              /* the frame of the first call */
    movne r6, sp              /* the frame of the second */
    ldr r3, [sp, #28]         /* its stacked xPSR */
    mov r8, r3
#endif
    adds r4, #1
    bx lr

    .thumb_func
systick:
    adds r4, #1
    bx lr

#if CASE == 24
    .bss
    .balign 4
counter:
    .space 4
    .text
#endif

    .balign 4
target:
    nop
    .pool
