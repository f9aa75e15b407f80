// The 32-bit PCI BIOS: found through the BIOS32 service directory in the BIOS area, then called
// through its protected-mode entry with the kernel's flat code segment and interrupts off, for
// configuration access ("pci=bios") and for the interrupt routing calls ("pci=biosirq").
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/segment.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {
// "$PCI": the service the directory is asked for; "PCI ": what the installation check returns.
constexpr u32 PCI_SERVICE = ('$' << 0) + ('P' << 8) + ('C' << 16) + ('I' << 24);
constexpr u32 PCI_SIGNATURE = ('P' << 0) + ('C' << 8) + ('I' << 16) + (' ' << 24);

constexpr unsigned int PCIBIOS_PCI_BIOS_PRESENT = 0xb101;
constexpr unsigned int PCIBIOS_READ_CONFIG_BYTE = 0xb108;
constexpr unsigned int PCIBIOS_READ_CONFIG_WORD = 0xb109;
constexpr unsigned int PCIBIOS_READ_CONFIG_DWORD = 0xb10a;
constexpr unsigned int PCIBIOS_WRITE_CONFIG_BYTE = 0xb10b;
constexpr unsigned int PCIBIOS_WRITE_CONFIG_WORD = 0xb10c;
constexpr unsigned int PCIBIOS_WRITE_CONFIG_DWORD = 0xb10d;
constexpr unsigned int PCIBIOS_GET_ROUTING_OPTIONS = 0xb10e;
constexpr unsigned int PCIBIOS_SET_PCI_HW_INT = 0xb10f;

// What an lcall through memory takes: a 32-bit offset, then the code selector.
struct far_pointer {
	unsigned long address;
	unsigned short segment;
} __attribute__((packed));

far_pointer bios32_indirect = {0, __KERNEL_CS};
far_pointer pci_indirect = {0, __KERNEL_CS};

// The buffer B10Eh fills: its size (in, then out), where it is, and the data segment.
struct irq_routing_options {
	u16 size;
	u32 table;
	u16 segment;
} __attribute__((packed));

unsigned long bios32_service(unsigned long service)
{
	unsigned char return_code;
	unsigned long address, length, entry;
	unsigned long flags;

	local_irq_save(flags);
	asm volatile("lcall *(%%edi); cld"
		     : "=a"(return_code), "=b"(address), "=c"(length), "=d"(entry)
		     : "0"(service), "1"(0), "D"(&bios32_indirect)
		     : "memory", "cc");
	local_irq_restore(flags);
	switch (return_code) {
	case 0:
		return address + entry;
	case 0x80:
		printk(KERN_WARNING "bios32_service(0x%lx): not present\n", service);
		return 0;
	default:
		printk(KERN_WARNING "bios32_service(0x%lx): returned 0x%x -- BIOS bug!\n", service, return_code);
		return 0;
	}
}

// The installation check: a BIOS that answers it becomes the access method.
bool check_pcibios()
{
	unsigned long entry = bios32_service(PCI_SERVICE);
	if (!entry)
		return false;
	pci_indirect.address = (unsigned long)__va(entry);

	u32 signature, eax, ebx, ecx;
	u8 carry;
	unsigned long flags;
	local_irq_save(flags);
	asm volatile("lcall *(%%edi); cld; setc %4"
		     : "=d"(signature), "=a"(eax), "=b"(ebx), "=c"(ecx), "=m"(carry)
		     : "1"(PCIBIOS_PCI_BIOS_PRESENT), "D"(&pci_indirect)
		     : "memory", "cc");
	local_irq_restore(flags);
	unsigned int status = (eax >> 8) & 0xff;
	if (carry || status || signature != PCI_SIGNATURE) {
		printk(KERN_ERR "PCI: BIOS BUG #%x[%08x] found\n", status, signature);
		return false;
	}
	if (pcibios_last_bus < 0)
		pcibios_last_bus = (int)(ecx & 0xff);
	printk(KERN_INFO "PCI: PCI BIOS revision %x.%02x entry at 0x%lx, last bus=%d\n", (ebx >> 8) & 0xff, ebx & 0xff,
	       entry, pcibios_last_bus);
	// The mechanisms it says the chipset has: the direct probe tries only those.
	if (!(eax & 0x0001))
		pci_probe &= ~PCI_OPT_CONF1;
	if (!(eax & 0x0002))
		pci_probe &= ~PCI_OPT_CONF2;
	return true;
}

const pci_raw_ops *pci_find_bios()
{
	unsigned long entry = bios32_find_entry_in(static_cast<const u8 *>(__va(BIOS32_WINDOW_START)));
	if (!entry)
		return nullptr;
	bios32_indirect.address = (unsigned long)__va(entry);
	return check_pcibios() ? &pci_bios_access : nullptr;
}
}  // namespace

extern "C" {

unsigned long bios32_find_entry_in(const u8 *window)
{
	for (unsigned long phys = BIOS32_WINDOW_START; phys < BIOS32_WINDOW_END; phys += 16) {
		const bios32_header *h = reinterpret_cast<const bios32_header *>(window + (phys - BIOS32_WINDOW_START));
		if (h->signature != BIOS32_SIGNATURE || !h->length)
			continue;
		// A directory that says it runs past the BIOS area is not summed.
		unsigned long len = h->length * 16UL;
		if (len > BIOS32_WINDOW_END - phys)
			continue;
		const u8 *p = reinterpret_cast<const u8 *>(h);
		u8 sum = 0;
		for (unsigned long i = 0; i < len; i++)
			sum = (u8)(sum + p[i]);
		if (sum)
			continue;
		if (h->revision) {
			printk(KERN_WARNING "PCI: unsupported BIOS32 revision %d at 0x%p\n", h->revision, (const void *)h);
			continue;
		}
		if (h->entry >= 0x100000) {
			printk(KERN_WARNING "PCI: BIOS32 entry (0x%p) in high memory, cannot use.\n",
			       (void *)(unsigned long)h->entry);
			return 0;
		}
		return h->entry;
	}
	return 0;
}

int pci_bios_read(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value)
{
	if (!value || bus > 255 || devfn > 255 || reg < 0 || reg > 255)
		return -EINVAL;
	unsigned long bx = (bus << 8) | devfn;
	unsigned long result = 0;
	unsigned long function;
	switch (len) {
	case 1:
		function = PCIBIOS_READ_CONFIG_BYTE;
		break;
	case 2:
		function = PCIBIOS_READ_CONFIG_WORD;
		break;
	case 4:
		function = PCIBIOS_READ_CONFIG_DWORD;
		break;
	default:
		return -EINVAL;
	}
	unsigned long eax, ecx;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	asm volatile("lcall *(%%esi); cld"
		     : "=c"(ecx), "=a"(eax)
		     : "1"(function), "b"(bx), "D"((unsigned long)reg), "S"(&pci_indirect)
		     : "memory", "cc", "edx");
	spin_unlock_irqrestore(&pci_config_lock, flags);
	// Only the requested width of ECX is the register's; the rest is whatever the BIOS left.
	result = len == 1 ? (ecx & 0xff) : len == 2 ? (ecx & 0xffff) : ecx;
	*value = (u32)result;
	return (int)((eax >> 8) & 0xff);
}

int pci_bios_write(unsigned int, unsigned int bus, unsigned int devfn, int reg, int len, u32 value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 255)
		return -EINVAL;
	unsigned long bx = (bus << 8) | devfn;
	unsigned long function;
	switch (len) {
	case 1:
		function = PCIBIOS_WRITE_CONFIG_BYTE;
		value &= 0xff;
		break;
	case 2:
		function = PCIBIOS_WRITE_CONFIG_WORD;
		value &= 0xffff;
		break;
	case 4:
		function = PCIBIOS_WRITE_CONFIG_DWORD;
		break;
	default:
		return -EINVAL;
	}
	unsigned long eax;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	asm volatile("lcall *(%%esi); cld"
		     : "=a"(eax)
		     : "0"(function), "c"((unsigned long)value), "b"(bx), "D"((unsigned long)reg), "S"(&pci_indirect)
		     : "memory", "cc", "edx");
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return (int)((eax >> 8) & 0xff);
}

const pci_raw_ops pci_bios_access = {pci_bios_read, pci_bios_write};

void pci_pcbios_init(void)
{
	if (!(pci_probe & PCI_OPT_BIOS))
		return;
	raw_pci_ops = pci_find_bios();
	pci_bios_present = raw_pci_ops != nullptr;
}

irq_routing_table *pcibios_get_irq_routing_table(void)
{
	if (!pci_bios_present)
		return nullptr;
	unsigned long page = __get_free_page(GFP_KERNEL);
	if (!page)
		return nullptr;
	irq_routing_options opt;
	opt.size = PAGE_SIZE;
	opt.table = (u32)page;
	opt.segment = __KERNEL_DS;
	unsigned long eax, map;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	// ES:EDI names the options record: the kernel's flat data segment.
	asm volatile("push %%es\n\t"
		     "movl %[ds], %%eax\n\t"
		     "movl %%eax, %%es\n\t"
		     "movl %[fn], %%eax\n\t"
		     "lcall *(%%esi); cld\n\t"
		     "pop %%es"
		     : "=&a"(eax), "=b"(map), "+m"(opt)
		     : [ds] "i"(__KERNEL_DS), [fn] "i"(PCIBIOS_GET_ROUTING_OPTIONS), "1"(0), "D"(&opt), "S"(&pci_indirect)
		     : "memory", "cc", "ecx", "edx");
	spin_unlock_irqrestore(&pci_config_lock, flags);

	irq_routing_table *rt = nullptr;
	unsigned int status = (eax >> 8) & 0xff;
	if (status) {
		printk(KERN_ERR "PCI: Error %02x when fetching IRQ routing table.\n", status);
	} else if (opt.size > PAGE_SIZE) {
		// More than the buffer holds cannot have been written to it.
		printk(KERN_ERR "PCI: Error %02x when fetching IRQ routing table.\n", 0x89);
	} else if (opt.size) {
		rt = static_cast<irq_routing_table *>(kmalloc(sizeof(*rt) + opt.size, GFP_KERNEL));
		if (rt) {
			memset(rt, 0, sizeof(*rt));
			rt->size = (u16)(opt.size + sizeof(*rt));
			rt->exclusive_irqs = (u16)map;
			memcpy(rt->slots, (const void *)page, opt.size);
			printk(KERN_INFO "PCI: Using BIOS Interrupt Routing Table\n");
		}
	}
	free_page(page);
	return rt;
}

bool pcibios_set_irq_routing(pci_dev *dev, int pin, int irq)
{
	if (!pci_bios_present)
		return false;
	unsigned long eax;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	asm volatile("lcall *(%%esi); cld; jnc 1f; orl $0xff00, %%eax; 1:"
		     : "=a"(eax)
		     : "0"(PCIBIOS_SET_PCI_HW_INT), "b"((unsigned long)((dev->bus->number << 8) | dev->devfn)),
		       "c"((unsigned long)((irq << 8) | (pin + 0x0a))), "S"(&pci_indirect)
		     : "memory", "cc");
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return !(eax & 0xff00);
}
}
