// The IO-APICs: their registers and redirection entries, the tables the MP and ACPI parsers
// fill, per-interrupt vector configuration and the routing interface.
#pragma once

#include <asm/mpspec.h>
#include <quorv/cpumask.h>
#include <quorv/sysdev.h>
#include <quorv/types.h>

#define MAX_IO_APICS 64
#define IO_APIC_MAX_PINS 128

// Indirect registers.
#define IO_APIC_ID 0x00
#define IO_APIC_VERSION 0x01
#define IO_APIC_ARB 0x02
#define IO_APIC_BOOT 0x03
#define IO_APIC_REDIR_LOW(pin) (0x10 + 2 * (pin))
#define IO_APIC_REDIR_HIGH(pin) (0x11 + 2 * (pin))

#define IO_APIC_DEST_MODE_PHYSICAL 0
#define IO_APIC_DEST_MODE_LOGICAL 1
#define IO_APIC_REDIR_MASKED (1u << 16)
#define IO_APIC_REDIR_LEVEL_TRIGGER (1u << 15)
#define IO_APIC_REDIR_REMOTE_IRR (1u << 14)

extern "C" {
struct irq_desc;

enum ioapic_irq_destination_types {
	dest_Fixed = 0,
	dest_LowestPrio = 1,
	dest_SMI = 2,
	dest__reserved_1 = 3,
	dest_NMI = 4,
	dest_INIT = 5,
	dest__reserved_2 = 6,
	dest_ExtINT = 7,
};

// A redirection entry (hardware format).
struct IO_APIC_route_entry {
	u32 vector : 8, delivery_mode : 3, dest_mode : 1, delivery_status : 1, polarity : 1,
		irr : 1, trigger : 1, mask : 1, __reserved_2 : 15;
	u32 __reserved_3 : 24, dest : 8;
} __attribute__((packed));
static_assert(sizeof(IO_APIC_route_entry) == 8);

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

struct mp_ioapic_routing_t {
	unsigned long pin_programmed[IO_APIC_MAX_PINS / 32];
};

struct irq_pin_list {
	int apic, pin;
	irq_pin_list *next;
};

// The vector and CPU set of one interrupt (the chip data of its descriptor).
struct irq_cfg {
	irq_pin_list *irq_2_pin;
	cpumask domain;
	cpumask old_domain;
	unsigned move_cleanup_count;
	u8 vector;
	u8 move_in_progress : 1;
};

struct io_apic_irq_attr {
	int ioapic;
	int ioapic_pin;
	int trigger;
	int polarity;
};

extern mpc_ioapic mp_ioapics[MAX_IO_APICS];
extern int nr_ioapics;
extern int nr_ioapic_registers[MAX_IO_APICS];
extern mp_ioapic_gsi mp_gsi_routing[MAX_IO_APICS];
extern mp_ioapic_routing_t mp_ioapic_routing[MAX_IO_APICS];
extern mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern int mp_irq_entries;
extern int pirq_entries[8];
extern unsigned long io_apic_irqs;
extern int nr_irqs_gsi;
extern int sis_apic_bug;
extern int skip_ioapic_setup;
extern int noioapicquirk;
extern int noioapicreroute;
extern int no_timer_check;
extern int disable_timer_pin_1;
extern int timer_through_8259;
extern int timer_ack;
extern int acpi_ioapic;
extern int (*ioapic_renumber_irq)(int ioapic, int irq);
extern irq_cfg irq_cfgx[];
// Where the vector allocator goes on from: the last vector handed out and its offset.
extern int current_vector;
extern int current_offset;
struct resource;
// The IO-APICs' memory resources, built by ioapic_init_mappings.
extern resource *ioapic_resources;

// The register window of one IO-APIC (index at 0x00, data at 0x10), mapped at its fixed kernel
// page. These touch the device, so they live apart from the logic that uses them.
unsigned int io_apic_read(unsigned int apic, unsigned int reg);
void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value);
// Rewrites the index before the data (for chipsets that lose it between the two).
void io_apic_modify(unsigned int apic, unsigned int reg, unsigned int value);

// Entries and pins.
IO_APIC_route_entry ioapic_read_entry(int apic, int pin);
void ioapic_write_entry(int apic, int pin, IO_APIC_route_entry e);
void clear_IO_APIC_pin(unsigned int apic, unsigned int pin);
void clear_IO_APIC(void);
void io_apic_modify_irq(irq_cfg *cfg, int mask_and, int mask_or, void (*final)(irq_pin_list *entry));
void io_apic_sync(irq_pin_list *entry);
void mask_IO_APIC_irq(unsigned int irq);
void mask_IO_APIC_irq_desc(irq_desc *desc);
void unmask_IO_APIC_irq(unsigned int irq);
void unmask_IO_APIC_irq_desc(irq_desc *desc);
int io_apic_get_version(int ioapic);
int io_apic_get_redir_entries(int ioapic);
// Number of pins of an IO-APIC, bounded by what a redirection table can hold.
int io_apic_pin_count(int ioapic);

int add_pin_to_irq_node_nopanic(irq_cfg *cfg, int node, int apic, int pin);
void add_pin_to_irq_node(irq_cfg *cfg, int node, int apic, int pin);
int pin_2_irq(int idx, int apic, int pin);
int irq_trigger(int idx);
int irq_polarity(int idx);
int IO_APIC_irq_trigger(int irq);
int find_irq_entry(int apic, int pin, int type);
int find_isa_irq_pin(int irq, int type);
int find_isa_irq_apic(int irq, int type);
int mp_find_ioapic(int gsi);
int mp_find_ioapic_pin(int ioapic, int gsi);
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin, io_apic_irq_attr *irq_attr);
int acpi_get_override_irq(int bus_irq, int *trigger, int *polarity);
int io_apic_set_pci_routing(void *dev, int irq, io_apic_irq_attr *irq_attr);
void setup_IO_APIC_irq_extra(u32 gsi);
void mp_register_ioapic(int id, u32 address, u32 gsi_base);
void probe_nr_irqs_gsi(void);

// Vectors.
int assign_irq_vector(int irq, irq_cfg *cfg, const cpumask *mask);
int __assign_irq_vector(int irq, irq_cfg *cfg, const cpumask *mask);
void __clear_irq_vector(int irq, irq_cfg *cfg);
void __setup_vector_irq(int cpu);
void lock_vector_lock(void);
void unlock_vector_lock(void);
unsigned int set_desc_affinity(irq_desc *desc, const cpumask *mask);
int set_ioapic_affinity_irq(unsigned int irq, const cpumask *mask);
int set_ioapic_affinity_irq_desc(irq_desc *desc, const cpumask *mask);
void send_cleanup_vector(irq_cfg *cfg);
void smp_irq_move_cleanup_interrupt(void);
unsigned int create_irq_nr(unsigned int irq_want, int node);
int create_irq(void);
void destroy_irq(unsigned int irq);
irq_cfg *irq_cfg_of(unsigned int irq);

// Copies of every entry of every IO-APIC (one row per IO-APIC).
IO_APIC_route_entry **alloc_ioapic_entries(void);
void free_ioapic_entries(IO_APIC_route_entry **entries);
int save_IO_APIC_setup(IO_APIC_route_entry **entries);
void mask_IO_APIC_setup(IO_APIC_route_entry **entries);
int restore_IO_APIC_setup(IO_APIC_route_entry **entries);
int io_apic_bug_finalize(void);

// Power management: the "ioapic" system devices, one per IO-APIC, each with a copy of its
// entries taken at suspend.
struct sysfs_ioapic_data {
	sys_device dev;
	int nr_entries;
	IO_APIC_route_entry entry[IO_APIC_MAX_PINS];
};
int ioapic_suspend(sys_device *dev, pm_message state);
int ioapic_resume(sys_device *dev);
int ioapic_init_sysfs(void);

// The dump of all interrupt controllers (at the verbose and debug APIC levels).
int print_all_ICs(void);
void print_local_APIC(void *dummy);

// Set-up.
void ioapic_init_mappings(void);
void ioapic_insert_resources(void);
void enable_IO_APIC(void);
// ID fix-up of old Intel systems from the MP table.
void setup_ioapic_ids_from_mpc(void);
int io_apic_get_unique_id(int ioapic, int apic_id);
// The ID an IO-APIC registered from ACPI gets.
int io_apic_unique_id(int ioapic, int apic_id);
void setup_ioapic_dest(void);
// Returns interrupt routing to the state the firmware expects before a restart.
void disable_IO_APIC(void);
void setup_IO_APIC(void);
void setup_IO_APIC_irq(int apic, int pin, unsigned int irq, irq_desc *desc, int trigger, int polarity);
int timer_irq_works(void);
void setup_timer_IRQ0_pin(unsigned int apic_id, unsigned int pin, int vector);

// Interrupt chips.
unsigned int startup_ioapic_irq(unsigned int irq);
void ack_apic_edge(unsigned int irq);
void ack_apic_level(unsigned int irq);
int ioapic_retrigger_irq(unsigned int irq);
void ack_lapic_irq(unsigned int irq);
void mask_lapic_irq(unsigned int irq);
void unmask_lapic_irq(unsigned int irq);

// Options.
int parse_noapic(char *arg);
int ioapic_pirq_setup(char *str);
int notimercheck(char *s);
int disable_timer_pin_setup(char *arg);
}

extern "C" {
// The vector allocator's part of the descriptors' start-up; 0.
int arch_early_irq_init(void);
}
