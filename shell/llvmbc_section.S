/* The embedded module image, section .LLVMBC: a 16-byte length header (the image length in
 * decimal digits, NUL-padded), then the image. The section's size is exactly 16 + length; it is
 * aligned to 32 bytes and llvmbc.ld starts whatever follows it on the next 32-byte boundary,
 * so the image is followed by zero bytes up to that boundary in the loaded library.
 *
 * Beside it, in a section of its own (.LLVMBC.sum, read-only), the image's checksum record:
 * "TVLOSUM1", the image length (64-bit little-endian) and the image's SHA-256, so that a
 * damaged image is found before anything parses it, and .LLVMBC keeps its layout.
 *
 * tavlo_image.inc is generated from the image file and defines
 *   TAVLO_IMAGE_FILE    the path of the image (for .incbin)
 *   TAVLO_IMAGE_DIGITS  the header text
 *   TAVLO_IMAGE_LENGTH  the length the header states
 *   TAVLO_IMAGE_SHA256  the image's SHA-256, as 32 comma-separated bytes
 * and, for test libraries built from deliberately inconsistent headers only,
 *   TAVLO_IMAGE_UNCHECKED. */
#include "tavlo_image.inc"

        .section .LLVMBC,"aw",@progbits
        .p2align 5
        .globl tavlo_llvmbc_start
        .hidden tavlo_llvmbc_start
        .type tavlo_llvmbc_start, @object
tavlo_llvmbc_start:
        .ascii TAVLO_IMAGE_DIGITS
        .if (. - tavlo_llvmbc_start) > 16
        .error "the length header is longer than 16 bytes"
        .endif
        .fill 16 - (. - tavlo_llvmbc_start), 1, 0
tavlo_llvmbc_image:
        .incbin TAVLO_IMAGE_FILE
        .globl tavlo_llvmbc_end
        .hidden tavlo_llvmbc_end
tavlo_llvmbc_end:
        .size tavlo_llvmbc_start, tavlo_llvmbc_end - tavlo_llvmbc_start
#ifndef TAVLO_IMAGE_UNCHECKED
        .if (tavlo_llvmbc_end - tavlo_llvmbc_image) != TAVLO_IMAGE_LENGTH
        .error "the length header does not match the image file"
        .endif
#endif

        .section .LLVMBC.sum,"a",@progbits
        .p2align 3
        .globl tavlo_llvmbc_sum
        .hidden tavlo_llvmbc_sum
        .type tavlo_llvmbc_sum, @object
tavlo_llvmbc_sum:
        .ascii "TVLOSUM1"
        .quad TAVLO_IMAGE_LENGTH
        .byte TAVLO_IMAGE_SHA256
        .size tavlo_llvmbc_sum, . - tavlo_llvmbc_sum

        .section .note.GNU-stack,"",@progbits
