// The installer stub's bytes, taken whole into lhpatch's read-only data
// (embedded_stub.cpp reads them through the two labels). LH_STUB_FILE is the
// stub's path, given by the build.
#if defined(_WIN32)
    .section .rdata,"dr"
#else
    .section .rodata
#endif
    .balign 16
    .globl lh_embedded_stub_begin
lh_embedded_stub_begin:
    .incbin LH_STUB_FILE
    .globl lh_embedded_stub_end
lh_embedded_stub_end:
#if !defined(_WIN32)
    .section .note.GNU-stack,"",@progbits
#endif
