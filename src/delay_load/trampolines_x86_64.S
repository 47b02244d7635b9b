/* One stub for each delay-loaded function. A stub jumps through its slot; a
   slot first holds the stub's own resolving entry, which asks the resolver for
   the real function, stores it in the slot and jumps to it with the caller's
   arguments untouched. Later calls cost one indirect jump. The stubs are
   hidden: the desktop module binds these names to the real libraries itself. */

#define DELAY_LOADED(library, name)                                     \
    .text;                                                              \
    .globl name;                                                        \
    .hidden name;                                                       \
    .type name, @function;                                              \
    .p2align 4;                                                         \
name:                                                                   \
    jmp *quoll_delay_slot_##name(%rip);                                 \
quoll_delay_first_##name:                                               \
    leaq quoll_delay_slot_##name(%rip), %r11;                           \
    jmp quoll_delay_first_call;                                         \
    .size name, . - name;                                               \
    .data;                                                              \
    .p2align 3;                                                         \
    .globl quoll_delay_slot_##name;                                     \
    .hidden quoll_delay_slot_##name;                                    \
    .type quoll_delay_slot_##name, @object;                             \
    .size quoll_delay_slot_##name, 8;                                   \
quoll_delay_slot_##name:                                                \
    .quad quoll_delay_first_##name;

#include "delay_load/symbols.inc"

/* Entered by a jump from a stub with the slot's address in %r11 (a scratch
   register no call passes anything in) and the stack as the caller left it.
   Every register that can carry an argument is kept, %rax included: it holds
   the count of vector registers a variadic call such as curl_easy_setopt
   passes. */
    .text
    .p2align 4
    .type quoll_delay_first_call, @function
quoll_delay_first_call:
    .cfi_startproc
    pushq %rdi
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    pushq %rdx
    .cfi_adjust_cfa_offset 8
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    pushq %r8
    .cfi_adjust_cfa_offset 8
    pushq %r9
    .cfi_adjust_cfa_offset 8
    pushq %rax
    .cfi_adjust_cfa_offset 8
    /* The return address and seven registers: the stack is 16-byte aligned
       again, as the call below needs. */
    subq $128, %rsp
    .cfi_adjust_cfa_offset 128
    movaps %xmm0, 0(%rsp)
    movaps %xmm1, 16(%rsp)
    movaps %xmm2, 32(%rsp)
    movaps %xmm3, 48(%rsp)
    movaps %xmm4, 64(%rsp)
    movaps %xmm5, 80(%rsp)
    movaps %xmm6, 96(%rsp)
    movaps %xmm7, 112(%rsp)
    movq %r11, %rdi
    call quoll_delay_resolve
    movq %rax, %r11
    movaps 0(%rsp), %xmm0
    movaps 16(%rsp), %xmm1
    movaps 32(%rsp), %xmm2
    movaps 48(%rsp), %xmm3
    movaps 64(%rsp), %xmm4
    movaps 80(%rsp), %xmm5
    movaps 96(%rsp), %xmm6
    movaps 112(%rsp), %xmm7
    addq $128, %rsp
    .cfi_adjust_cfa_offset -128
    popq %rax
    .cfi_adjust_cfa_offset -8
    popq %r9
    .cfi_adjust_cfa_offset -8
    popq %r8
    .cfi_adjust_cfa_offset -8
    popq %rcx
    .cfi_adjust_cfa_offset -8
    popq %rdx
    .cfi_adjust_cfa_offset -8
    popq %rsi
    .cfi_adjust_cfa_offset -8
    popq %rdi
    .cfi_adjust_cfa_offset -8
    jmp *%r11
    .cfi_endproc
    .size quoll_delay_first_call, . - quoll_delay_first_call

    .section .note.GNU-stack, "", @progbits
