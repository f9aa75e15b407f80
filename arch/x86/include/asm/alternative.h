// The kernel patching its own code: alternatives chosen for the boot processor, lock prefixes
// that follow the number of running processors, paravirt call sites, and writes into text.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>
#include <stddef.h>

// The longest NOP of the tables, and the longest sequence a record may describe.
#define ASM_NOP_MAX 8
#define MAX_PATCH_LEN 254

// A LOCK prefix only more than one processor needs: its address goes into the lock table,
// which switches it to a harmless DS prefix while a single processor runs. The entry goes with
// the section group of the code around it, dropped with a discarded inline copy.
#ifdef QUORV_IMAGE
#define LOCK_PREFIX                              \
	".pushsection .smp_locks, \"a?\"\n"       \
	".balign 4\n"                            \
	".long 671f\n"                           \
	".popsection\n"                          \
	"671:\n\tlock; "
#else
#define LOCK_PREFIX "lock; "
#endif

struct module;
struct paravirt_patch_site;

extern "C" {

struct alt_instr {
	u8 *instr;       // the sequence to patch
	u8 *replacement; // what replaces it when the processor has the feature
	u8 cpuid;        // feature bit: word * 32 + bit
	u8 instrlen;
	u8 replacementlen; // at most instrlen
	u8 pad1;
};
static_assert(sizeof(alt_instr) == 12);

// One registered lock table with the text its addresses must lie in.
struct smp_alt_module {
	module *mod; // none for the kernel itself
	const char *name;
	u32 *locks;
	u32 *locks_end;
	u8 *text;
	u8 *text_end; // the first byte past the text
	list_head next;
};

extern int smp_alt_once;
extern int noreplace_smp;
extern int noreplace_paravirt;
extern int debug_alternative;
extern int smp_mode;
extern list_head smp_alt_modules;
extern struct mutex smp_alt;
// Serialises every writer of live kernel text.
extern struct mutex text_mutex;

extern const unsigned char *const intel_nops[ASM_NOP_MAX + 1];
extern const unsigned char *const k8_nops[ASM_NOP_MAX + 1];
extern const unsigned char *const k7_nops[ASM_NOP_MAX + 1];
extern const unsigned char *const p6_nops[ASM_NOP_MAX + 1];

// The image's tables, bounded by the linker script.
extern alt_instr __alt_instructions[], __alt_instructions_end[];
extern paravirt_patch_site __parainstructions[], __parainstructions_end[];
extern u32 __smp_locks[], __smp_locks_end[];

void alternative_instructions(void);
void apply_alternatives(alt_instr *start, alt_instr *end);
void apply_paravirt(paravirt_patch_site *start, paravirt_patch_site *end);
void alternatives_smp_module_add(module *mod, const char *name, u32 *locks, u32 *locks_end, u8 *text,
				 u8 *text_end);
void alternatives_smp_module_del(module *mod);
void alternatives_smp_switch(int smp);
// Fills len bytes with the longest NOPs of the table that suits the boot processor.
void add_nops(void *insns, unsigned int len);
// Writes text nobody protects yet (at boot), with interrupts off, then serialises.
void *text_poke_early(void *addr, const void *opcode, size_t len);
// Serialises the processor after its code changed.
void sync_core(void);
// Sets (1) or clears (0) the uniprocessor feature of the boot processor and of processor 0.
void alternatives_mark_up(int up);
// Puts the DS prefix in place of each LOCK prefix of the table that lies in [text, text_end).
void alternatives_unlock(const u32 *start, const u32 *end, const u8 *text, const u8 *text_end);
// Writes protected text through a temporary alias; the caller holds text_mutex.
void *text_poke(void *addr, const void *opcode, size_t len);
}
