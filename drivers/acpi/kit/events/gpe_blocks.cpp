// The FADT's two GPE blocks: block 0 numbers its events from 0, block 1 from the FADT's
// GPE1_BASE. Each block is a run of status registers followed by as many enable registers;
// every GPE number maps to one bit of one register pair.
#include "../aml_internal.h"

#include <quorv/acpi/kit_tables.h>
#include <quorv/printk.h>

extern "C" {

static void fill_block(acpi_gpe_block_layout *b, u32 address, u32 length, u32 first)
{
	u32 registers = length / 2;
	// GPE numbers stop at 255.
	if (registers > (ACPI_MAX_GPES - first) / 8)
		registers = (ACPI_MAX_GPES - first) / 8;
	*b = {address, registers, first};
}

static u32 block_end(const acpi_gpe_block_layout &b) { return b.first + b.registers * 8; }

// Block 1 numbered into block 0's range is dropped: one GPE number must name one event.
u32 acpi_ev_gpe_blocks(acpi_gpe_block_layout blocks[2], acpi_gpe_block_layout *dropped)
{
	const acpi_table_fadt &f = acpi_gbl_FADT;
	u32 n = 0;
	acpi_gpe_block_layout b0 = {}, b1 = {};
	if (f.gpe0_block && f.gpe0_block_length)
		fill_block(&b0, f.gpe0_block, f.gpe0_block_length, 0);
	if (f.gpe1_block && f.gpe1_block_length)
		fill_block(&b1, f.gpe1_block, f.gpe1_block_length, f.gpe1_base);
	if (dropped)
		*dropped = {};
	if (b0.registers)
		blocks[n++] = b0;
	if (b1.registers && b0.registers && b1.first < block_end(b0)) {
		if (dropped)
			*dropped = b1;
	} else if (b1.registers) {
		blocks[n++] = b1;
	}
	return n;
}

bool acpi_ev_gpe_locate(u32 gpe, u32 *status_port, u32 *enable_port, u8 *mask)
{
	acpi_gpe_block_layout blocks[2];
	u32 n = acpi_ev_gpe_blocks(blocks, nullptr);
	for (u32 i = 0; i < n; i++) {
		const acpi_gpe_block_layout &b = blocks[i];
		if (gpe < b.first || gpe >= block_end(b))
			continue;
		u32 reg = (gpe - b.first) / 8;
		*status_port = b.address + reg;
		*enable_port = b.address + b.registers + reg;
		*mask = (u8)(1u << ((gpe - b.first) % 8));
		return true;
	}
	return false;
}

// One past the highest GPE number of any block: numbers between the blocks have no event.
u32 acpi_ev_gpe_limit(bool report)
{
	acpi_gpe_block_layout blocks[2], dropped;
	u32 n = acpi_ev_gpe_blocks(blocks, &dropped);
	if (report && dropped.registers)
		printk(KERN_ERR "ACPI: GPE0 block (GPE 0 to %u) overlaps the GPE1 block (GPE %u to %u) - Ignoring GPE1\n",
			block_end(blocks[0]) - 1, dropped.first, block_end(dropped) - 1);
	u32 limit = 0;
	for (u32 i = 0; i < n; i++)
		if (block_end(blocks[i]) > limit)
			limit = block_end(blocks[i]);
	return limit;
}

bool acpi_ev_gpe_exists(u32 gpe)
{
	u32 status_port, enable_port;
	u8 mask;
	return gpe < acpi_current_gpe_count && acpi_ev_gpe_locate(gpe, &status_port, &enable_port, &mask);
}

}  // extern "C"
