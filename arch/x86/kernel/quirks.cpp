// South bridges whose firmware leaves the HPET hidden or off: the quirk table switches it on
// through chipset registers and publishes its address for the late HPET set-up, and resume
// runs the same steps again.
#include <asm/hpet.h>
#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {
int force_hpet_resume_type;
}

namespace {

enum {
	NONE_FORCE_HPET_RESUME,
	OLD_ICH_FORCE_HPET_RESUME,
	ICH_FORCE_HPET_RESUME,
	VT8237_FORCE_HPET_RESUME,
	NVIDIA_FORCE_HPET_RESUME,
	ATI_FORCE_HPET_RESUME,
};

pci_dev *cached_dev;
volatile u8 *rcba_base;

// The root-complex register block and its HPET configuration register.
constexpr unsigned long RCBA_SIZE = 0x4000;
constexpr unsigned int RCBA_HPTC = 0x3404;

u32 rcba_readl(unsigned int off) { return *reinterpret_cast<volatile u32 *>(rcba_base + off); }
void rcba_writel(u32 v, unsigned int off) { *reinterpret_cast<volatile u32 *>(rcba_base + off) = v; }

void rcba_unmap(void)
{
	iounmap(rcba_base);
	rcba_base = nullptr;
}

bool hpet_known(void) { return hpet_address || force_hpet_address; }

// The hooks that only run on "hpet=force".
bool user_forced(bool hint)
{
	if (hpet_force_user)
		return true;
	if (hint)
		printk(KERN_INFO "HPET not enabled in BIOS. You might try hpet=force boot option\n");
	return false;
}

void ich_force_enable_hpet(pci_dev *dev)
{
	if (hpet_known())
		return;
	u32 rcba;
	pci_read_config_dword(dev, 0xf0, &rcba);
	rcba &= 0xffffc000;
	if (!rcba) {
		dev_printk(KERN_DEBUG, &dev->dev, "RCBA disabled; cannot force enable HPET\n");
		return;
	}
	rcba_base = static_cast<volatile u8 *>(ioremap_nocache(rcba, RCBA_SIZE));
	if (!rcba_base) {
		dev_printk(KERN_DEBUG, &dev->dev, "ioremap failed; cannot force enable HPET\n");
		return;
	}
	u32 val = rcba_readl(RCBA_HPTC);
	if (val & 0x80) {
		force_hpet_address = 0xfed00000 + 0x1000 * (val & 3);
		dev_printk(KERN_DEBUG, &dev->dev, "Force enabled HPET at 0x%lx\n", force_hpet_address);
		rcba_unmap();
		return;
	}
	rcba_writel(val | 0x80, RCBA_HPTC);
	val = rcba_readl(RCBA_HPTC);
	if (!(val & 0x80)) {
		force_hpet_address = 0;
		rcba_unmap();
		dev_printk(KERN_DEBUG, &dev->dev, "Failed to force enable HPET\n");
		return;
	}
	// The block stays mapped: resume sets the enable bit through it again.
	force_hpet_address = 0xfed00000 + 0x1000 * (val & 3);
	force_hpet_resume_type = ICH_FORCE_HPET_RESUME;
	dev_printk(KERN_DEBUG, &dev->dev, "Force enabled HPET at 0x%lx\n", force_hpet_address);
}

// General control dword 0xd0: bit 17 enables, bits 16..15 select the address.
void old_ich_force_hpet(pci_dev *dev)
{
	if (hpet_known())
		return;
	u32 gen_cntl;
	pci_read_config_dword(dev, 0xd0, &gen_cntl);
	if (gen_cntl & (1u << 17)) {
		force_hpet_address = 0xfed00000 + 0x1000 * ((gen_cntl >> 15) & 3);
		dev_printk(KERN_DEBUG, &dev->dev, "HPET at 0x%lx\n", force_hpet_address);
		return;
	}
	gen_cntl &= ~(7u << 15);
	gen_cntl |= 4u << 15;
	pci_write_config_dword(dev, 0xd0, gen_cntl);
	pci_read_config_dword(dev, 0xd0, &gen_cntl);
	if (!(gen_cntl & (1u << 17))) {
		dev_printk(KERN_DEBUG, &dev->dev, "Failed to force enable HPET\n");
		return;
	}
	force_hpet_address = 0xfed00000 + 0x1000 * ((gen_cntl >> 15) & 3);
	dev_printk(KERN_DEBUG, &dev->dev, "Force enabled HPET at 0x%lx\n", force_hpet_address);
	cached_dev = dev;
	force_hpet_resume_type = OLD_ICH_FORCE_HPET_RESUME;
}

void old_ich_force_enable_hpet(pci_dev *dev) { old_ich_force_hpet(dev); }

void old_ich_force_enable_hpet_user(pci_dev *dev)
{
	if (hpet_force_user)
		old_ich_force_hpet(dev);
}

void vt8237_force_enable_hpet(pci_dev *dev)
{
	if (hpet_known() || !user_forced(true))
		return;
	u32 val;
	pci_read_config_dword(dev, 0x68, &val);
	if (val & 0x80) {
		force_hpet_address = val & ~0x3ffu;
		dev_printk(KERN_DEBUG, &dev->dev, "HPET at 0x%lx\n", force_hpet_address);
		return;
	}
	pci_write_config_dword(dev, 0x68, 0xfed00080);
	pci_read_config_dword(dev, 0x68, &val);
	if (!(val & 0x80)) {
		dev_printk(KERN_DEBUG, &dev->dev, "Failed to force enable HPET\n");
		return;
	}
	force_hpet_address = val & ~0x3ffu;
	dev_printk(KERN_DEBUG, &dev->dev, "Force enabled HPET at 0x%lx\n", force_hpet_address);
	cached_dev = dev;
	force_hpet_resume_type = VT8237_FORCE_HPET_RESUME;
}

// The SB4x0 power-management register 0x72 behind the index/data ports.
u8 ati_pm_read(void)
{
	outb(0x72, 0xcd6);
	return inb(0xcd7);
}

void ati_force_enable_hpet(pci_dev *dev)
{
	if (hpet_known() || !user_forced(true))
		return;
	u8 b;
	pci_read_config_byte(dev, 0xac, &b);
	pci_write_config_byte(dev, 0xac, (u8)(b & ~0x20));
	u32 d;
	pci_read_config_dword(dev, 0x70, &d);
	pci_write_config_dword(dev, 0x70, d | 0x100);
	pci_read_config_dword(dev, 0x08, &d);
	u8 rev = (u8)d;
	dev_printk(KERN_DEBUG, &dev->dev, "SB4X0 revision 0x%x\n", rev);
	if (rev <= 0x81)
		return;
	pci_write_config_dword(dev, 0x14, 0xfed00000);
	u32 addr;
	pci_read_config_dword(dev, 0x14, &addr);
	b = ati_pm_read();
	outb(0x72, 0xcd6);
	outb((u8)(b | 1), 0xcd7);
	if (!(ati_pm_read() & 1))
		return;
	pci_read_config_dword(dev, 0x64, &d);
	d |= 0x400;
	pci_write_config_dword(dev, 0x64, d);
	pci_read_config_dword(dev, 0x64, &d);
	if (!(d & 0x400))
		return;
	force_hpet_address = addr;
	force_hpet_resume_type = ATI_FORCE_HPET_RESUME;
	dev_printk(KERN_DEBUG, &dev->dev, "Force enabled HPET at 0x%lx\n", force_hpet_address);
	cached_dev = dev;
}

void nvidia_force_enable_hpet(pci_dev *dev)
{
	if (hpet_known() || !user_forced(true))
		return;
	pci_write_config_dword(dev, 0x44, 0xfed00001);
	u32 val;
	pci_read_config_dword(dev, 0x44, &val);
	force_hpet_address = val & ~1u;
	force_hpet_resume_type = NVIDIA_FORCE_HPET_RESUME;
	dev_printk(KERN_DEBUG, &dev->dev, "Force enabled HPET at 0x%lx\n", force_hpet_address);
	cached_dev = dev;
}

void force_disable_hpet_msi(pci_dev *) { hpet_msi_disable = 1; }

// Resume: false when the enable did not stick, which a working resume never shows.
bool old_ich_force_hpet_resume(void)
{
	if (!force_hpet_address || !cached_dev)
		return true;
	u32 gen_cntl;
	pci_read_config_dword(cached_dev, 0xd0, &gen_cntl);
	gen_cntl &= ~(7u << 15);
	gen_cntl |= 4u << 15;
	pci_write_config_dword(cached_dev, 0xd0, gen_cntl);
	pci_read_config_dword(cached_dev, 0xd0, &gen_cntl);
	return ((gen_cntl >> 15) & 7) == 4;
}

bool ich_force_hpet_resume(void)
{
	if (!force_hpet_address)
		return true;
	if (!rcba_base)
		return false;
	u32 val = rcba_readl(RCBA_HPTC);
	if (!(val & 0x80))
		rcba_writel(val | 0x80, RCBA_HPTC);
	return rcba_readl(RCBA_HPTC) & 0x80;
}

bool vt8237_force_hpet_resume(void)
{
	if (!force_hpet_address || !cached_dev)
		return true;
	pci_write_config_dword(cached_dev, 0x68, 0xfed00080);
	u32 val;
	pci_read_config_dword(cached_dev, 0x68, &val);
	return val & 0x80;
}

}  // namespace

extern "C" {

void force_hpet_resume(void)
{
	bool ok;
	switch (force_hpet_resume_type) {
	case OLD_ICH_FORCE_HPET_RESUME:
		ok = old_ich_force_hpet_resume();
		break;
	case ICH_FORCE_HPET_RESUME:
		ok = ich_force_hpet_resume();
		break;
	case VT8237_FORCE_HPET_RESUME:
		ok = vt8237_force_hpet_resume();
		break;
	case NVIDIA_FORCE_HPET_RESUME:
		pci_write_config_dword(cached_dev, 0x44, 0xfed00001);
		ok = true;
		break;
	case ATI_FORCE_HPET_RESUME:
		pci_write_config_dword(cached_dev, 0x14, 0xfed00000);
		ok = true;
		break;
	default:
		return;
	}
	// A chipset that no longer takes the enable leaves the HPET off: worth a report, but the
	// machine can go on resuming.
	if (WARN_ON_ONCE(!ok))
		return;
	printk(KERN_DEBUG "Force enabled HPET at resume\n");
}

}  // extern "C"

DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4385, force_disable_hpet_msi);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0367, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0366, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0365, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0364, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0363, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0362, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0361, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0360, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0260, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0051, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x10de, 0x0050, nvidia_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4372, ati_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, vt8237_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3177, vt8237_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24dc, old_ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24d0, old_ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24cc, old_ich_force_enable_hpet_user);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c0, old_ich_force_enable_hpet_user);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x248c, old_ich_force_enable_hpet_user);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2480, old_ich_force_enable_hpet_user);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x25a1, old_ich_force_enable_hpet_user);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3a16, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2916, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2815, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2811, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27bd, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27b9, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27b8, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2641, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2640, ich_force_enable_hpet);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2670, ich_force_enable_hpet);
