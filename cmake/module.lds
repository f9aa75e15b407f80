/* A module's sections as `ld -r` merges them: one ".text" for all code but the init code. */
SECTIONS
{
	.text 0 : { *(.text .text.*) }
	.init.text 0 : { *(.init.text) }
	.rodata 0 : { *(.rodata .rodata.*) }
	.data 0 : { *(.data .data.*) }
	.bss 0 : { *(.bss .bss.*) }
}
