// USB host controllers taken from the firmware before any USB driver binds: the firmware's
// legacy keyboard and mouse emulation is switched off and the controller halted, so that it
// raises no interrupt and writes no memory nobody expects.
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/usb_pci_quirks.h>

namespace {

#define PCI_CLASS_SERIAL_USB_UHCI 0x0c0300
#define PCI_CLASS_SERIAL_USB_OHCI 0x0c0310
#define PCI_CLASS_SERIAL_USB_EHCI 0x0c0320
#define PCI_CLASS_SERIAL_USB_XHCI 0x0c0330

// UHCI: the legacy-support word in configuration space, registers in I/O space.
constexpr int UHCI_USBLEGSUP = 0xc0;
constexpr u16 UHCI_USBLEGSUP_RWC = 0x8f00;  // write-one-to-clear status bits, legacy off
constexpr u16 UHCI_USBLEGSUP_RO = 0x5040;
constexpr int UHCI_USBCMD = 0;
constexpr int UHCI_USBINTR = 4;
constexpr u16 UHCI_USBCMD_RUN = 0x0001;
constexpr u16 UHCI_USBCMD_HCRESET = 0x0002;
constexpr u16 UHCI_USBCMD_EGSM = 0x0008;
constexpr u16 UHCI_USBCMD_CONFIGURE = 0x0040;
constexpr u16 UHCI_USBINTR_RESUME = 0x0002;

// OHCI registers.
constexpr unsigned int OHCI_CONTROL = 0x04;
constexpr unsigned int OHCI_CMDSTATUS = 0x08;
constexpr unsigned int OHCI_INTRSTATUS = 0x0c;
constexpr unsigned int OHCI_INTRENABLE = 0x10;
constexpr unsigned int OHCI_INTRDISABLE = 0x14;
constexpr u32 OHCI_OCR = 1u << 3;         // ownership change request
constexpr u32 OHCI_CTRL_IR = 1u << 8;     // interrupts routed to the firmware
constexpr u32 OHCI_CTRL_RWC = 1u << 9;    // remote wake-up connected
constexpr u32 OHCI_INTR_OC = 1u << 30;    // ownership change

// EHCI: capability registers, then the operational ones at the capability length; the
// extended capabilities live in configuration space.
constexpr unsigned int EHCI_HCC_PARAMS = 0x08;
constexpr unsigned int EHCI_USBCMD = 0x00;
constexpr unsigned int EHCI_USBSTS = 0x04;
constexpr unsigned int EHCI_USBINTR = 0x08;
constexpr unsigned int EHCI_CONFIGFLAG = 0x40;
constexpr unsigned int EHCI_OP_SIZE = EHCI_CONFIGFLAG + 4;
constexpr u32 EHCI_USBCMD_RUN = 1u << 0;
constexpr u32 EHCI_USBSTS_HALTED = 1u << 12;
constexpr u32 EHCI_USBLEGSUP_BIOS = 1u << 16;
constexpr int EHCI_USBLEGSUP = 1;  // capability id of legacy support
constexpr int EHCI_USBLEGCTLSTS = 4;

// xHCI.
constexpr unsigned int XHCI_HCC_PARAMS = 0x10;
constexpr unsigned int XHCI_USBCMD = 0x00;
constexpr unsigned int XHCI_USBSTS = 0x04;
constexpr u32 XHCI_EXT_CAPS_LEGACY = 1;
constexpr u32 XHCI_HC_BIOS_OWNED = 1u << 16;
constexpr u32 XHCI_HC_OS_OWNED = 1u << 24;
constexpr unsigned int XHCI_LEGACY_CONTROL_OFFSET = 4;
constexpr u32 XHCI_LEGACY_DISABLE_SMI = (0x3u << 1) + (0xffu << 5) + (0x7u << 17);  // SMIs off, status cleared
constexpr u32 XHCI_STS_CNR = 1u << 11;
constexpr u32 XHCI_STS_HALT = 1u << 0;
constexpr u32 XHCI_CMD_RUN = 1u << 0;
constexpr u32 XHCI_CMD_EIE = 1u << 2;
constexpr u32 XHCI_CMD_HSEIE = 1u << 3;
constexpr u32 XHCI_CMD_EWE = 1u << 10;
constexpr int XHCI_MAX_HALT_USEC = 2000;

u32 mmio_read(volatile u8 *base, unsigned long off) { return *reinterpret_cast<volatile u32 *>(base + off); }
void mmio_write(volatile u8 *base, unsigned long off, u32 v) { *reinterpret_cast<volatile u32 *>(base + off) = v; }

// BAR idx decodes memory and has an address.
bool mmio_resource_enabled(pci_dev *pdev, int idx)
{
	u16 cmd;
	return pci_resource_start(pdev, idx) && pci_read_config_word(pdev, PCI_COMMAND, &cmd) == PCIBIOS_SUCCESSFUL &&
	       (cmd & PCI_COMMAND_MEMORY);
}

// The whole of BAR 0, uncached; its length in *len.
volatile u8 *map_bar0(pci_dev *pdev, unsigned long *len)
{
	*len = pci_resource_len(pdev, 0);
	if (!*len)
		return nullptr;
	return static_cast<volatile u8 *>(ioremap_nocache(pci_resource_start(pdev, 0), *len));
}

void uhci_reset_hc(pci_dev *pdev, unsigned long base)
{
	// Clears the status bits that stick and switches all legacy emulation off.
	pci_write_config_word(pdev, UHCI_USBLEGSUP, UHCI_USBLEGSUP_RWC);
	outw(UHCI_USBCMD_HCRESET, (int)(base + UHCI_USBCMD));
	udelay(5);
	if (inw((int)(base + UHCI_USBCMD)) & UHCI_USBCMD_HCRESET)
		dev_warn(&pdev->dev, "HCRESET not completed yet!\n");
	outw(0, (int)(base + UHCI_USBINTR));
	outw(0, (int)(base + UHCI_USBCMD));
}

void quirk_usb_handoff_uhci(pci_dev *pdev)
{
	u16 cmd;
	if (pci_read_config_word(pdev, PCI_COMMAND, &cmd) != PCIBIOS_SUCCESSFUL || !(cmd & PCI_COMMAND_IO))
		return;
	unsigned long base = 0;
	for (int i = 0; i < PCI_ROM_RESOURCE; i++)
		if (pci_resource_flags(pdev, i) & RES_TYPE_IO) {
			base = pci_resource_start(pdev, i);
			break;
		}
	if (base)
		uhci_check_and_reset_hc(pdev, base);
}

void quirk_usb_handoff_ohci(pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	unsigned long len;
	volatile u8 *base = map_bar0(pdev, &len);
	if (!base)
		return;
	if (len < OHCI_INTRDISABLE + 4)
		goto out;
	{
		u32 control = mmio_read(base, OHCI_CONTROL);
		if (control & OHCI_CTRL_IR) {
			int wait_time = 500;
			mmio_write(base, OHCI_INTRENABLE, OHCI_INTR_OC);
			mmio_write(base, OHCI_CMDSTATUS, OHCI_OCR);
			while (wait_time > 0 && (mmio_read(base, OHCI_CONTROL) & OHCI_CTRL_IR)) {
				wait_time -= 10;
				msleep(10);
			}
			if (wait_time <= 0)
				dev_warn(&pdev->dev, "OHCI: BIOS handoff failed (BIOS bug?) %08x\n",
					mmio_read(base, OHCI_CONTROL));
		}
		// Resets the controller, keeping only whether remote wake-up is wired.
		mmio_write(base, OHCI_CONTROL, control & OHCI_CTRL_RWC);
		mmio_write(base, OHCI_INTRDISABLE, ~0u);
		mmio_write(base, OHCI_INTRSTATUS, ~0u);
	}
out:
	iounmap(base);
}

// The legacy-support capability at offset: the firmware is asked to let go, and overruled when
// it does not. True when it had to be asked.
bool ehci_legacy_handoff(pci_dev *pdev, int offset, u32 cap)
{
	bool tried = false;
	if (cap & EHCI_USBLEGSUP_BIOS)
		pci_write_config_byte(pdev, offset + 3, 1);
	int msec = 1000;
	while ((cap & EHCI_USBLEGSUP_BIOS) && msec > 0) {
		tried = true;
		msleep(10);
		msec -= 10;
		if (pci_read_config_dword(pdev, offset, &cap) != PCIBIOS_SUCCESSFUL)
			break;
	}
	if (cap & EHCI_USBLEGSUP_BIOS) {
		dev_warn(&pdev->dev, "EHCI: BIOS handoff failed (BIOS bug?) %08x\n", cap);
		pci_write_config_byte(pdev, offset + 2, 0);
	}
	// Every legacy SMI off.
	pci_write_config_dword(pdev, offset + EHCI_USBLEGCTLSTS, 0);
	return tried;
}

void quirk_usb_disable_ehci(pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	unsigned long len;
	volatile u8 *base = map_bar0(pdev, &len);
	if (!base)
		return;
	if (len < EHCI_HCC_PARAMS + 4)
		goto out;
	{
		u32 cap_length = mmio_read(base, 0) & 0xff;
		if (cap_length + EHCI_OP_SIZE > len)
			goto out;
		volatile u8 *op = base + cap_length;

		int offset = (mmio_read(base, EHCI_HCC_PARAMS) >> 8) & 0xff;
		int count = 64;
		while (offset && --count) {
			u32 cap;
			// Configuration dwords are aligned: a pointer that is not ends the list, as does a
			// read that fails.
			if ((offset & 3) || pci_read_config_dword(pdev, offset, &cap) != PCIBIOS_SUCCESSFUL)
				break;
			u8 id = cap & 0xff;
			if (id == 0)
				break;
			if (id == EHCI_USBLEGSUP) {
				if (ehci_legacy_handoff(pdev, offset, cap))
					// Every port goes to the companion controllers.
					mmio_write(op, EHCI_CONFIGFLAG, 0);
			} else {
				dev_warn(&pdev->dev, "EHCI: unrecognized capability %02x\n", id);
			}
			offset = (cap >> 8) & 0xff;
		}
		if (!count)
			dev_printk(KERN_DEBUG, &pdev->dev, "EHCI: capability loop?\n");

		if (!(mmio_read(op, EHCI_USBSTS) & EHCI_USBSTS_HALTED)) {
			mmio_write(op, EHCI_USBCMD, mmio_read(op, EHCI_USBCMD) & ~EHCI_USBCMD_RUN);
			int wait_time = 2000, delta = 100;
			do {
				mmio_write(op, EHCI_USBSTS, 0x3f);
				udelay(delta);
				wait_time -= delta;
				u32 sts = mmio_read(op, EHCI_USBSTS);
				if (sts == ~0u || (sts & EHCI_USBSTS_HALTED))
					break;
			} while (wait_time > 0);
		}
		mmio_write(op, EHCI_USBINTR, 0);
		mmio_write(op, EHCI_USBSTS, 0x3f);
	}
out:
	iounmap(base);
}

// The legacy-support capability of an xHCI, or 0; every capability read lies inside the
// mapping of len bytes.
unsigned long xhci_find_legacy(volatile u8 *base, unsigned long len)
{
	unsigned long offset = 4ul * (mmio_read(base, XHCI_HCC_PARAMS) >> 16);
	while (offset) {
		if (offset > len - 8)
			return 0;
		u32 val = mmio_read(base, offset);
		if ((val & 0xff) == XHCI_EXT_CAPS_LEGACY)
			return offset;
		unsigned long next = 4ul * ((val >> 8) & 0xff);
		if (!next)
			return 0;
		offset += next;
	}
	return 0;
}

void quirk_usb_handoff_xhci(pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	unsigned long len;
	volatile u8 *base = map_bar0(pdev, &len);
	if (!base)
		return;
	if (len < XHCI_HCC_PARAMS + 4)
		goto out;
	{
		unsigned long ext = xhci_find_legacy(base, len);
		if (ext) {
			u32 val = mmio_read(base, ext);
			if (val & XHCI_HC_BIOS_OWNED) {
				mmio_write(base, ext, val | XHCI_HC_OS_OWNED);
				if (handshake(base + ext, XHCI_HC_BIOS_OWNED, 0, 5000, 10)) {
					dev_warn(&pdev->dev, "xHCI BIOS handoff failed (BIOS bug ?) %08x\n", val);
					mmio_write(base, ext, val & ~XHCI_HC_BIOS_OWNED);
				}
			}
			mmio_write(base, ext + XHCI_LEGACY_CONTROL_OFFSET, XHCI_LEGACY_DISABLE_SMI);
		}

		u32 cap_length = mmio_read(base, 0) & 0xff;
		if (cap_length + XHCI_USBSTS + 4 > len)
			goto out;
		volatile u8 *op = base + cap_length;
		if (handshake(op + XHCI_USBSTS, XHCI_STS_CNR, 0, 5000, 10))
			dev_warn(&pdev->dev, "xHCI HW not ready after 5 sec (HC bug?) status = 0x%x\n",
				mmio_read(op, XHCI_USBSTS));
		mmio_write(op, XHCI_USBCMD,
			mmio_read(op, XHCI_USBCMD) & ~(XHCI_CMD_RUN | XHCI_CMD_EIE | XHCI_CMD_HSEIE | XHCI_CMD_EWE));
		if (handshake(op + XHCI_USBSTS, XHCI_STS_HALT, XHCI_STS_HALT, XHCI_MAX_HALT_USEC, 125))
			dev_warn(&pdev->dev, "xHCI HW did not halt within %d usec status = 0x%x\n", XHCI_MAX_HALT_USEC,
				mmio_read(op, XHCI_USBSTS));
	}
out:
	iounmap(base);
}

void quirk_usb_early_handoff(pci_dev *pdev)
{
	switch (pdev->class_) {
	case PCI_CLASS_SERIAL_USB_UHCI:
		quirk_usb_handoff_uhci(pdev);
		break;
	case PCI_CLASS_SERIAL_USB_OHCI:
		quirk_usb_handoff_ohci(pdev);
		break;
	case PCI_CLASS_SERIAL_USB_EHCI:
		quirk_usb_disable_ehci(pdev);
		break;
	case PCI_CLASS_SERIAL_USB_XHCI:
		quirk_usb_handoff_xhci(pdev);
		break;
	}
}

}  // namespace

extern "C" {

int uhci_check_and_reset_hc(pci_dev *pdev, unsigned long base)
{
	u16 legsup;
	pci_read_config_word(pdev, UHCI_USBLEGSUP, &legsup);
	bool reset = legsup & ~(UHCI_USBLEGSUP_RO | UHCI_USBLEGSUP_RWC);
	if (!reset) {
		u16 cmd = inw((int)(base + UHCI_USBCMD));
		reset = (cmd & UHCI_USBCMD_RUN) || !(cmd & UHCI_USBCMD_CONFIGURE) || !(cmd & UHCI_USBCMD_EGSM);
	}
	if (!reset)
		reset = inw((int)(base + UHCI_USBINTR)) & ~UHCI_USBINTR_RESUME;
	if (!reset)
		return 0;
	uhci_reset_hc(pdev, base);
	return 1;
}

int handshake(volatile void *ptr, u32 mask, u32 done, int wait_usec, int delay_usec)
{
	do {
		if ((*static_cast<volatile u32 *>(ptr) & mask) == done)
			return 0;
		udelay(delay_usec);
		wait_usec -= delay_usec;
	} while (wait_usec > 0);
	return -ETIMEDOUT;
}

}  // extern "C"

DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, quirk_usb_early_handoff);
