/* Keeps .LLVMBC one output section of its own among the writable data, 32-byte aligned, and
 * lets the next section start no earlier than the next 32-byte boundary after it. */
SECTIONS
{
  .LLVMBC : ALIGN(32) { KEEP(*(.LLVMBC)) }
  . = ALIGN(32);
}
INSERT AFTER .data;
