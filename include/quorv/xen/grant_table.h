// Grant tables: the guest lets another domain map or receive its frames by writing entries
// Xen reads; a reference (an entry's index) is what the other side is given.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

#define GTF_invalid 0
#define GTF_permit_access 1
#define GTF_accept_transfer 2
#define GTF_type_mask 3
#define GTF_readonly 4
#define GTF_transfer_committed 4
#define GTF_reading 8
#define GTF_transfer_completed 8
#define GTF_writing 16

#define GNTTABOP_map_grant_ref 0
#define GNTTABOP_unmap_grant_ref 1
#define GNTTABOP_setup_table 2
#define GNTTABOP_query_size 6
#define GNTST_okay 0
// The unmap's status for an address Xen has no grant mapped at.
#define GNTST_bad_virt_addr (-5)
// A map's flags: into the kernel's own page tables.
#define GNTMAP_host_map 2

#define GNTTAB_LIST_END 0xffffffffu
#define NR_RESERVED_ENTRIES 8
#define GREFS_PER_GRANT_FRAME 512
// The maximum Xen is taken to allow when it will not say.
#define DEFAULT_MAX_NR_GRANT_FRAMES 4

extern "C" {
typedef u32 grant_ref_t;

struct grant_entry {
	u16 flags;
	u16 domid;
	u32 frame;
};
static_assert(sizeof(grant_entry) == 8);

struct gnttab_setup_table {
	u16 dom;
	u32 nr_frames;
	s16 status;
	u32 *frame_list;
};
static_assert(sizeof(gnttab_setup_table) == 16 && offsetof(gnttab_setup_table, frame_list) == 12);

struct gnttab_query_size {
	u16 dom;
	u32 nr_frames;
	u32 max_nr_frames;
	s16 status;
};
static_assert(sizeof(gnttab_query_size) == 16 && offsetof(gnttab_query_size, status) == 12);

// Maps another domain's granted frame at host_addr; status and handle come back.
struct gnttab_map_grant_ref {
	u64 host_addr;
	u32 flags;
	grant_ref_t ref;
	u16 dom;
	s16 status;
	u32 handle;
	u64 dev_bus_addr;
};
static_assert(sizeof(gnttab_map_grant_ref) == 32 && offsetof(gnttab_map_grant_ref, ref) == 12 &&
	      offsetof(gnttab_map_grant_ref, status) == 18 && offsetof(gnttab_map_grant_ref, handle) == 20);

struct gnttab_unmap_grant_ref {
	u64 host_addr;
	u64 dev_bus_addr;
	u32 handle;
	s16 status;
};
static_assert(sizeof(gnttab_unmap_grant_ref) == 24 && offsetof(gnttab_unmap_grant_ref, handle) == 16 &&
	      offsetof(gnttab_unmap_grant_ref, status) == 20);

struct gnttab_free_callback {
	gnttab_free_callback *next;
	void (*fn)(void *arg);
	void *arg;
	u16 count;
};

extern unsigned long xen_hvm_resume_frames;

int gnttab_grant_foreign_access(u16 domid, unsigned long frame, int readonly);
void gnttab_grant_foreign_access_ref(grant_ref_t ref, u16 domid, unsigned long frame, int readonly);
int gnttab_query_foreign_access(grant_ref_t ref);
int gnttab_end_foreign_access_ref(grant_ref_t ref, int readonly);
void gnttab_end_foreign_access(grant_ref_t ref, int readonly, unsigned long page);
int gnttab_grant_foreign_transfer(u16 domid, unsigned long pfn);
void gnttab_grant_foreign_transfer_ref(grant_ref_t ref, u16 domid, unsigned long pfn);
unsigned long gnttab_end_foreign_transfer_ref(grant_ref_t ref);
unsigned long gnttab_end_foreign_transfer(grant_ref_t ref);

int gnttab_alloc_grant_references(u16 count, grant_ref_t *head);
void gnttab_free_grant_reference(grant_ref_t ref);
void gnttab_free_grant_references(grant_ref_t head);
int gnttab_empty_grant_references(const grant_ref_t *head);
int gnttab_claim_grant_reference(grant_ref_t *head);
void gnttab_release_grant_reference(grant_ref_t *head, grant_ref_t release);
void gnttab_request_free_callback(gnttab_free_callback *callback, void (*fn)(void *), void *arg, u16 count);
void gnttab_cancel_free_callback(gnttab_free_callback *callback);

unsigned int gnttab_max_grant_frames(void);
int gnttab_suspend(void);
int gnttab_resume(void);
int gnttab_init(void);
// The core-level start: the table of a PV guest; 0 for HVM, whose platform device calls
// gnttab_init; -ENODEV outside Xen.
int __gnttab_init(void);

// Maps the grant frames (machine frames, as Xen gives them) at *shared, reserving room for
// max_nr_gframes on first use.
int arch_gnttab_map_shared(unsigned long *frames, unsigned long nr_gframes, unsigned long max_nr_gframes,
			   grant_entry **shared);
void arch_gnttab_unmap_shared(grant_entry *shared, unsigned long nr_gframes);
}
