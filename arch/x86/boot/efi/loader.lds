/* The loader as one block from address 0, its headers' page first: the PE conversion keeps
 * each address as the offset from where the firmware loads the image. */
ENTRY(efi_loader_main)
SECTIONS
{
	. = 0x1000;
	.text : {
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.got .got.plt)
		*(.data .data.*)
		*(.bss .bss.*)
		*(COMMON)
	}
	. = ALIGN(0x1000);
	.reloc : { *(.efi.reloc) }
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.dynamic) *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) }
}
