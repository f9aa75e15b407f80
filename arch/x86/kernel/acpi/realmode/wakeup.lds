/* The wake-up copy as its own 16-bit program, linked at offset 0 of the copy: code and data
 * first, the stack below 0x1f00, the engine's heap and buffers above it, the shadow-RAM record
 * at 0x3ef0 and the header the kernel fills at 0x3f00. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(wakeup_start)
SECTIONS
{
	. = 0;
	.text : { *(.text.wakeup) *(.text*) *(.rodata*) *(.data*) }
	ASSERT(. <= 0x1b00, "wake-up code runs into its stack")
	. = 0x2000;
	.bss : { *(.bss*) *(COMMON) }
	ASSERT(. <= 0x3ef0, "wake-up data runs into its shadow-RAM record")
	. = 0x3f00;
	.header : { *(.header) }
	/DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) }
}
