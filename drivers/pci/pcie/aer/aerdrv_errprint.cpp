// The error lines: which layer and agent a status names, each unmasked bit by name, and the
// header of the transaction that failed.
#include <quorv/printk.h>
#include <quorv/sprintf.h>

#include "aerdrv.h"

extern "C" {

// Indexed directly by info->severity, so the order must follow the numeric AER severity values.
static const char *const aer_error_severity_string[] = {
	"Uncorrected (Non-Fatal)",
	"Uncorrected (Fatal)",
	"Corrected",
};

// The positions are the return values of aer_error_layer_of(), and those of the next table the
// return values of aer_agent_of(); change them together.
static const char *const aer_error_layer[] = {"Physical Layer", "Data Link Layer", "Transaction Layer"};
static const char *const aer_agent_string[] = {"Receiver ID", "Requester ID", "Completer ID", "Transmitter ID"};

// Bit names by position; the others are unknown.
struct error_bit_name {
	int bit;
	// A null name ends a table: bit_name() stops on it and does not look at the -1.
	const char *name;
};

static const error_bit_name aer_correctable_error_string[] = {
	{0, "Receiver Error        "},
	{6, "Bad TLP               "},
	{7, "Bad DLLP              "},
	{8, "RELAY_NUM Rollover    "},
	{12, "Replay Timer Timeout  "},
	{13, "Advisory Non-Fatal    "},
	{-1, nullptr},
};

static const error_bit_name aer_uncorrectable_error_string[] = {
	{4, "Data Link Protocol    "},
	{12, "Poisoned TLP          "},
	{13, "Flow Control Protocol "},
	{14, "Completion Timeout    "},
	{15, "Completer Abort       "},
	{16, "Unexpected Completion "},
	{17, "Receiver Overflow     "},
	{18, "Malformed TLP         "},
	{19, "ECRC                  "},
	{20, "Unsupported Request   "},
	{-1, nullptr},
};

static const char *bit_name(const error_bit_name *names, int bit)
{
	for (; names->name; names++)
		if (names->bit == bit)
			return names->name;
	return nullptr;
}

// Returns an index into aer_error_layer. For corrected errors bit 0 is physical and 0x11c0 (bits
// 6, 7, 8 and 12) is data link; for uncorrected ones only bit 4 is data link. Whatever is left
// counts as transaction layer. The tests run in order, so status 0x41 gives the physical layer
// although bit 6 is set too.
static int aer_error_layer_of(const aer_err_info *info)
{
	if (info->severity == AER_CORRECTABLE) {
		if (info->status & 0x1)
			return 0;
		return (info->status & 0x11c0) ? 1 : 2;
	}
	return (info->status & 0x10) ? 1 : 2;
}

// Returns an index into aer_agent_string. Among uncorrected errors bit 15 (Completer Abort) names
// the completer and is tested before bits 14 and 20, which name the requester. Among corrected
// ones bits 8 and 12 name the transmitter. The receiver is the fallback in both cases.
static int aer_agent_of(const aer_err_info *info)
{
	if (info->severity != AER_CORRECTABLE) {
		if (info->status & 0x8000)
			return 2;
		if (info->status & 0x104000)
			return 1;
		return 0;
	}
	return (info->status & 0x1100) ? 3 : 0;
}

static void aer_print_bits(pci_dev *dev, const char *level, const aer_err_info *info)
{
	const error_bit_name *names = info->severity == AER_CORRECTABLE ? aer_correctable_error_string
								     : aer_uncorrectable_error_string;
	// Masked bits are dropped here only; the layer and agent in the headline come from the raw
	// status.
	u32 status = info->status & ~info->mask;
	for (int i = 0; i < 32; i++) {
		if (!(status & (1u << i)))
			continue;
		const char *first = info->first_error == i ? " (First)" : "";
		const char *name = bit_name(names, i);
		if (name)
			printk("%s%s %s:    [%2d] %s%s\n", level, dev_driver_string(&dev->dev), pci_name(dev), i, name,
				first);
		else
			printk("%s%s %s:    [%2d] Unknown Error Bit%s\n", level, dev_driver_string(&dev->dev),
				pci_name(dev), i, first);
	}
}

static void print_tlp_dword(char *out, u32 dw)
{
	// Nine bytes hold eight hex digits and the terminator. The most significant byte comes first,
	// so 0x0400000f prints as 0400000f on either byte order.
	snprintf(out, 9, "%02x%02x%02x%02x", dw >> 24 & 0xff, dw >> 16 & 0xff, dw >> 8 & 0xff, dw & 0xff);
}

void aer_print_error(pci_dev *dev, aer_err_info *info)
{
	const char *level = info->severity == AER_CORRECTABLE ? KERN_WARNING : KERN_ERR;
	const char *drv = dev_driver_string(&dev->dev);
	// Bus number in the high byte, device and function in the low one: bus 3, devfn 0x10 gives
	// 0310.
	int id = (dev->bus->number << 8) | dev->devfn;
	// With no status bits there is nothing to classify, so layer, agent, bit list and TLP header
	// are all left out.
	if (info->status == 0) {
		printk("%s%s %s: PCIE Bus Error: severity=%s, type=Unaccessible, id=%04x(Unregistered Agent ID)\n",
			level, drv, pci_name(dev), aer_error_severity_string[info->severity], id);
	} else {
		printk("%s%s %s: PCIE Bus Error: severity=%s, type=%s, id=%04x(%s)\n", level, drv, pci_name(dev),
			aer_error_severity_string[info->severity], aer_error_layer[aer_error_layer_of(info)], id,
			aer_agent_string[aer_agent_of(info)]);
		printk("%s%s %s:   device [%04x:%04x] error status/mask=%08x/%08x\n", level, drv, pci_name(dev),
			dev->vendor, dev->device, info->status, info->mask);
		aer_print_bits(dev, level, info);
		if (info->tlp_header_valid) {
			char dw[4][9];
			print_tlp_dword(dw[0], info->tlp.dw0);
			print_tlp_dword(dw[1], info->tlp.dw1);
			print_tlp_dword(dw[2], info->tlp.dw2);
			print_tlp_dword(dw[3], info->tlp.dw3);
			printk("%s%s %s:   TLP Header: %s %s %s %s\n", level, drv, pci_name(dev), dw[0], dw[1], dw[2], dw[3]);
		}
	}
	// Worth saying only when several devices reported; info->id must be nonzero and equal this
	// device's own id.
	if (info->id && info->error_dev_num > 1 && info->id == id)
		printk("%s%s %s:   Error of this Agent(%04x) is reported first\n", level, drv, pci_name(dev), id);
}

void aer_print_port_info(pci_dev *dev, aer_err_info *info)
{
	dev_info(&dev->dev, "AER: %s%s error received: id=%04x\n", info->multi_error_valid ? "Multiple " : "",
		aer_error_severity_string[info->severity], info->id);
}

}  // extern "C"
