// Restart, halt and power-off of a PC: the native machine operations, the "reboot=" choice
// of reset method and the loop that tries the methods until one resets the machine.
#include <asm/apic.h>
#include <asm/cpuid.h>
#include <asm/delay.h>
#include <asm/desc_defs.h>
#include <asm/efi.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/reboot.h>
#include <quorv/acpi.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/kdebug.h>
#include <quorv/nmi.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {
int reboot_type = BOOT_KBD;
int reboot_mode = REBOOT_MODE_COLD;
int reboot_cpu = -1;
int reboot_force;
int reboot_emergency;
bool port_cf9_safe;

void (*pm_power_off)(void);
void (*pm_power_off_prepare)(void);
}

namespace {

// Keyboard controller: status and command port, its input-buffer-full bit, and the command
// that pulses the reset line.
constexpr int kbd_status_port = 0x64;
constexpr u8 kbd_input_full = 0x02;
constexpr u8 kbd_pulse_reset = 0xfe;
constexpr int kbd_reset_tries = 10;

// PCI reset control register.
constexpr int pci_reset_port = 0xcf9;
constexpr u8 cf9_hard_reset = 0x02;
constexpr u8 cf9_do_reset = 0x04;


// An empty IDT: any exception then becomes a triple fault, which resets the processor.
const desc_ptr no_idt = {};

// The BIOS reset entry, reached in real mode: ljmp $0xffff, $0x0000.
const unsigned char jump_to_bios[] = {0xea, 0x00, 0x00, 0xff, 0xff};

void kb_wait()
{
	for (int i = 0; i < 0x10000; i++) {
		if ((inb(kbd_status_port) & kbd_input_full) == 0)
			break;
		udelay(2);
	}
}

void keyboard_controller_reset()
{
	for (int i = 0; i < kbd_reset_tries; i++) {
		kb_wait();
		udelay(50);
		outb(kbd_pulse_reset, kbd_status_port);
		udelay(50);
	}
}

void triple_fault()
{
	load_idt(&no_idt);
	__asm__ __volatile__("int3");
}

void pci_port_reset()
{
	u8 cf9 = inb(pci_reset_port) & ~(cf9_hard_reset | cf9_do_reset);
	outb(cf9 | cf9_hard_reset, pci_reset_port);
	udelay(50);
	outb(cf9 | cf9_hard_reset | cf9_do_reset, pci_reset_port);
	udelay(50);
}

void vmxoff_nmi(int, die_args *) { cpu_emergency_vmxoff(); }

void emergency_vmx_disable_all()
{
	local_irq_disable();
	cpu_emergency_vmxoff();
	nmi_shootdown_cpus(vmxoff_nmi);
}

void machine_emergency_restart_with(int emergency)
{
	reboot_emergency = emergency;
	machine_ops.emergency_restart();
}

// NMI shoot-down state.
nmi_shootdown_cb shootdown_callback;
int crashing_cpu = -1;
int waiting_for_crash_ipi;
bool crash_nmi_registered;

int crash_nmi_callback(notifier_block *, unsigned long val, void *data)
{
	if (val != DIE_NMI_IPI)
		return NOTIFY_OK;
	int cpu = raw_smp_processor_id();
	// The CPU that started the shoot-down does not stop itself.
	if (cpu == crashing_cpu)
		return NOTIFY_STOP;

	local_irq_disable();
	shootdown_callback(cpu, (die_args *)data);
	__atomic_sub_fetch(&waiting_for_crash_ipi, 1, __ATOMIC_SEQ_CST);
	halt();
	for (;;)
		__asm__ __volatile__("rep; nop" : : : "memory");
}

notifier_block crash_nmi_nb = {
	.notifier_call = crash_nmi_callback,
	.next = nullptr,
	.priority = 0,
};

}  // namespace

extern "C" {

// VMX operation blocks INIT, so a CPU left in it would not reset, nor start another kernel.
void cpu_emergency_vmxoff(void)
{
	constexpr unsigned int cpuid_vmx_bit = 1U << 5;  // CPUID 1, ECX
	if (!(cpuid_ecx(1) & cpuid_vmx_bit))
		return;
	unsigned long cr4 = read_cr4();
	if (!(cr4 & X86_CR4_VMXE))
		return;
	cpu_vmxoff();
	write_cr4(cr4 & ~X86_CR4_VMXE);
}

// "reboot=" letters, each the first of a comma-separated word: w(arm), c(old), s<cpu>,
// b(ios), a(cpi), k(bd), t(riple), e(fi), p(ci), f(orce).
int reboot_setup(char *str)
{
	for (;;) {
		switch (*str) {
		case 'w':
			reboot_mode = REBOOT_MODE_WARM;
			break;
		case 'c':
			reboot_mode = REBOOT_MODE_COLD;
			break;
		case 's':
			if (str[1] >= '0' && str[1] <= '9') {
				reboot_cpu = str[1] - '0';
				if (str[2] >= '0' && str[2] <= '9')
					reboot_cpu = reboot_cpu * 10 + (str[2] - '0');
			}
			break;
		case BOOT_BIOS:
		case BOOT_ACPI:
		case BOOT_KBD:
		case BOOT_TRIPLE:
		case BOOT_EFI:
		case BOOT_CF9:
			reboot_type = *str;
			break;
		case 'f':
			reboot_force = 1;
			break;
		}
		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}
__setup("reboot=", reboot_setup);

void nmi_shootdown_cpus(nmi_shootdown_cb callback)
{
	local_irq_disable();
	crashing_cpu = raw_smp_processor_id();
	shootdown_callback = callback;
	__atomic_store_n(&waiting_for_crash_ipi, (int)num_online_cpus() - 1, __ATOMIC_SEQ_CST);

	// The block stays on the chain; adding it a second time would link it to itself.
	if (!crash_nmi_registered) {
		if (register_die_notifier(&crash_nmi_nb))
			return;
		crash_nmi_registered = true;
	}
	send_nmi_ipi_allbutself();

	for (int msecs = 1000; msecs > 0 && __atomic_load_n(&waiting_for_crash_ipi, __ATOMIC_SEQ_CST) > 0;
	     msecs--)
		mdelay(1);
}

void native_machine_emergency_restart(void)
{
	if (reboot_emergency)
		emergency_vmx_disable_all();

	write_warm_boot_word((u16)reboot_mode);

	for (;;) {
		switch (reboot_type) {
		case BOOT_KBD:
			mach_reboot_fixups();
			keyboard_controller_reset();
			[[fallthrough]];
		case BOOT_TRIPLE:
			triple_fault();
			reboot_type = BOOT_KBD;
			break;
		case BOOT_BIOS:
			machine_real_restart(jump_to_bios, sizeof(jump_to_bios));
			reboot_type = BOOT_KBD;
			break;
		case BOOT_ACPI:
			acpi_reboot();
			reboot_type = BOOT_KBD;
			break;
		case BOOT_EFI:
			// The service exists only once the firmware was switched to virtual mode.
			if (efi_enabled && efi.reset_system)
				efi.reset_system(reboot_mode ? EFI_RESET_WARM : EFI_RESET_COLD, EFI_SUCCESS, 0, nullptr);
			reboot_type = BOOT_KBD;
			break;
		case BOOT_CF9:
			port_cf9_safe = true;
			[[fallthrough]];
		case BOOT_CF9_COND:
			if (port_cf9_safe)
				pci_port_reset();
			reboot_type = BOOT_KBD;
			break;
		default:
			reboot_type = BOOT_KBD;
			break;
		}
	}
}

void native_machine_shutdown(void)
{
	int cpu = 0;
	if (reboot_cpu >= 0 && reboot_cpu < nr_cpu_ids && cpu_online(reboot_cpu))
		cpu = reboot_cpu;
	if (!cpu_online(cpu))
		cpu = smp_processor_id();

	set_cpus_allowed_ptr(current, cpumask_of(cpu));
	stop_other_cpus();
	lapic_shutdown();
	disable_IO_APIC();
	hpet_disable();
}

void native_machine_restart(char *)
{
	printk("machine restart\n");
	if (!reboot_force)
		machine_shutdown();
	machine_emergency_restart_with(0);
}

void native_machine_halt(void)
{
	machine_shutdown();
	stop_this_cpu(nullptr);
}

void native_machine_power_off(void)
{
	if (!pm_power_off)
		return;
	if (!reboot_force)
		machine_shutdown();
	pm_power_off();
}

struct machine_ops machine_ops = {
	.restart = native_machine_restart,
	.halt = native_machine_halt,
	.power_off = native_machine_power_off,
	.shutdown = native_machine_shutdown,
	.crash_shutdown = native_machine_crash_shutdown,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_restart(char *cmd) { machine_ops.restart(cmd); }
void machine_halt(void) { machine_ops.halt(); }
void machine_power_off(void) { machine_ops.power_off(); }
void machine_shutdown(void) { machine_ops.shutdown(); }
void machine_emergency_restart(void) { machine_emergency_restart_with(1); }
void machine_crash_shutdown(pt_regs *regs) { machine_ops.crash_shutdown(regs); }

}
