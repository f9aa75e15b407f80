// The capabilities an Intel or Centaur processor hands to the firmware's _PDC method.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/acpi/processor.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

namespace {

// Builds the _PDC argument and hangs it on the processor object: a list, its one buffer object and
// a three-word buffer, allocated separately. The init function leaves pdc null for other vendors
// or when memory runs out, and the cleanup function frees all three blocks.
constexpr u32 PDC_REVISION = 1;

u32 pdc_capabilities(const cpuinfo_x86 *c)
{
	u32 caps = ACPI_PDC_C_CAPABILITY_SMP;
	if (cpu_has(c, X86_FEATURE_EST))
		caps |= ACPI_PDC_EST_CAPABILITY_SWSMP;
	if (cpu_has(c, X86_FEATURE_ACPI))
		caps |= ACPI_PDC_T_FFH;
	// Cleared last, so that no bit group ORed in above can leave it set without MWAIT.
	if (!cpu_has(c, X86_FEATURE_MWAIT))
		caps &= ~ACPI_PDC_C_C2C3_FFH;
	return caps;
}

// A list of one buffer object holding {revision, count, capabilities}.
void init_intel_pdc(acpi_processor *pr, const cpuinfo_x86 *c)
{
	acpi_object_list *list = (acpi_object_list *)kmalloc(sizeof(*list), GFP_KERNEL);
	acpi_object *obj = list ? (acpi_object *)kmalloc(sizeof(*obj), GFP_KERNEL) : nullptr;
	// Skipped if an earlier allocation failed, so a null buf covers all three failures; kfree()
	// accepts null.
	u32 *buf = obj ? (u32 *)kmalloc(3 * sizeof(u32), GFP_KERNEL) : nullptr;
	if (!buf) {
		printk(KERN_ERR "Memory allocation error\n");
		kfree(obj);
		kfree(list);
		return;
	}
	buf[0] = PDC_REVISION;
	buf[1] = 1;
	buf[2] = pdc_capabilities(c);
	obj->type = ACPI_TYPE_BUFFER;
	obj->buffer.length = 3 * sizeof(u32);
	obj->buffer.pointer = (u8 *)buf;
	list->count = 1;
	list->pointer = obj;
	pr->pdc = list;
}

}  // namespace

extern "C" {

void arch_acpi_processor_init_pdc(acpi_processor *pr)
{
	const cpuinfo_x86 *c = &cpu_data(pr->id);
	pr->pdc = nullptr;
	if (c->x86_vendor == X86_VENDOR_INTEL || c->x86_vendor == X86_VENDOR_CENTAUR)
		init_intel_pdc(pr, c);
}

void arch_acpi_processor_cleanup_pdc(acpi_processor *pr)
{
	if (!pr->pdc)
		return;
	// Inner blocks go first, since each is reached through the outer one.
	kfree(pr->pdc->pointer->buffer.pointer);
	kfree(pr->pdc->pointer);
	kfree(pr->pdc);
	pr->pdc = nullptr;
}

}  // extern "C"
