// Machine checks: the error-reporting banks, the record user space reads from /dev/mcelog, the
// log it is kept in and the severity grades the exception handler decides by.
#pragma once

#include <quorv/percpu.h>
#include <quorv/types.h>

// Global machine-check registers.
#define MSR_IA32_MCG_CAP 0x179
#define MSR_IA32_MCG_STATUS 0x17a
#define MSR_IA32_MCG_CTL 0x17b
#define MSR_IA32_MCG_EIP 0x189
// Bank i's registers: control, status, address and extra information.
#define MSR_IA32_MCx_CTL(i) (0x400 + 4 * (i))
#define MSR_IA32_MCx_STATUS(i) (0x401 + 4 * (i))
#define MSR_IA32_MCx_ADDR(i) (0x402 + 4 * (i))
#define MSR_IA32_MCx_MISC(i) (0x403 + 4 * (i))
#define MSR_IA32_MCx_CTL2(i) (0x280 + (i))  // corrected-error interrupt control

#define MCG_BANKCNT_MASK 0xffULL
#define MCG_CTL_P (1ULL << 8)	   // MCG_CTL present
#define MCG_EXT_P (1ULL << 9)	   // extended registers present
#define MCG_EXT_CNT(c) (((c) >> 16) & 0xff)
#define MCG_SER_P (1ULL << 24)	   // software error recovery

#define MCG_STATUS_RIPV (1ULL << 0) // the interrupted IP can be restarted
#define MCG_STATUS_EIPV (1ULL << 1) // the interrupted IP is where the error happened
#define MCG_STATUS_MCIP (1ULL << 2) // a machine check is in progress

#define MCI_STATUS_VAL (1ULL << 63)
#define MCI_STATUS_OVER (1ULL << 62)
#define MCI_STATUS_UC (1ULL << 61)
#define MCI_STATUS_EN (1ULL << 60)
#define MCI_STATUS_MISCV (1ULL << 59)
#define MCI_STATUS_ADDRV (1ULL << 58)
#define MCI_STATUS_PCC (1ULL << 57)
#define MCI_STATUS_S (1ULL << 56)
#define MCI_STATUS_AR (1ULL << 55)

#define MCI_MISC_ADDR_LSB(m) ((m) & 0x3f)
#define MCI_MISC_ADDR_MODE(m) (((m) >> 6) & 7)
#define MCI_MISC_ADDR_PHYS 2

#define MAX_NR_BANKS 32
// The bank number that marks a thermal record.
#define MCE_THERMAL_BANK 128

// One error record; user space reads these, so the layout is fixed.
struct mce {
	u64 status;
	u64 misc;
	u64 addr;
	u64 mcgstatus;
	u64 ip;
	u64 tsc;
	u64 time;
	u8 cpuvendor;
	u8 inject_flags;
	u16 pad;
	u32 cpuid;
	u8 cs;
	u8 bank;
	u8 cpu;
	u8 finished;
	u32 extcpu;
	u32 socketid;
	u32 apicid;
	u64 mcgcap;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(mce) == 88, "the record user space reads is 88 bytes");
static_assert(__builtin_offsetof(mce, cpuid) == 60 && __builtin_offsetof(mce, extcpu) == 68 && __builtin_offsetof(mce, mcgcap) == 80);

#define MCE_LOG_LEN 32
#define MCE_LOG_SIGNATURE "MACHINECHECK"
#define MCE_OVERFLOW 0 // bit in the log's flags: a record was lost

// The global log; the signature and lengths let a dump reader find it in a memory image.
struct mce_log {
	char signature[12];
	unsigned len;
	unsigned next;
	unsigned flags;
	unsigned recordlen;
	mce entry[MCE_LOG_LEN];
};
static_assert(sizeof(mce_log) == 2844);

// /dev/mcelog's requests.
#define MCE_GET_RECORD_LEN 0x80044D01
#define MCE_GET_LOG_LEN 0x80044D02
#define MCE_GETCLEAR_FLAGS 0x80044D03

// Severity grades, from harmless to fatal.
enum severity_level {
	MCE_NO_SEVERITY = 0,
	MCE_KEEP_SEVERITY = 1,
	MCE_SOME_SEVERITY = 2,
	MCE_AO_SEVERITY = 3,
	MCE_UC_SEVERITY = 4,
	MCE_AR_SEVERITY = 5,
	MCE_PANIC_SEVERITY = 6,
};

// machine_check_poll's flags.
#define MCP_TIMESTAMP (1 << 0) // keep the time stamp
#define MCP_UC (1 << 1)	       // take uncorrected events too
#define MCP_DONTLOG (1 << 2)   // clear without logging

struct pt_regs;
struct cpuinfo_x86;
struct file_operations;

typedef unsigned long mce_banks_t[(MAX_NR_BANKS + 31) / 32];

extern "C" {
extern int mce_disabled;
extern int mce_ser;
extern struct mce_log mcelog;
extern atomic_t mce_entry;
extern void (*x86_mce_decode_callback)(mce *m);
// /dev/mcelog's operations, and the record an injector hands the next machine check of a CPU.
extern const file_operations mce_chrdev_ops;
DECLARE_PER_CPU(mce, injectm);

// Looks again for corrected-error interrupt support once the local APIC is programmed.
void cmci_recheck(void);

int mce_available(cpuinfo_x86 *c);
void mce_setup(mce *m);
void mce_log(mce *m);
void mce_log_therm_throt_event(u64 status);
// Keeps the boot CPU's thermal entry as firmware left it, for every CPU's thermal set-up.
void mcheck_intel_therm_init(void);
void machine_check_poll(int flags, mce_banks_t *b);
int mce_notify_irq(void);
void mce_notify_process(void);
void do_machine_check(pt_regs *regs, long error_code);
int mce_severity(mce *m, int tolerant, const char **msg);
// The machine-check counts /proc/interrupts shows for a CPU.
unsigned int mce_exception_count_of(unsigned int cpu);
unsigned int mce_poll_count_of(unsigned int cpu);

}
