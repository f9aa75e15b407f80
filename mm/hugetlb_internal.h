// What the huge-page pool, its reservations and its faults share among themselves.
#pragma once

#include <quorv/hugetlb.h>

extern "C" {
struct vm_area_struct;
// Puts a free page on its node's free list; hugetlb_lock held.
void hugetlb_enqueue_page(hstate *h, page *pg);
// Gives one free page back to the buddy allocator (a surplus one when surplus); hugetlb_lock held.
bool hugetlb_free_pool_page(hstate *h, bool surplus);
// A private mapping's reservation flags in vm_private_data: owner, and pages taken by its
// owner's copy-on-write.
bool is_vma_resv_set(vm_area_struct *vma, unsigned long flag);
void set_vma_resv_flags(vm_area_struct *vma, unsigned long flags);
// A page for a fault at addr, or an error pointer holding -VM_FAULT_OOM or -VM_FAULT_SIGBUS.
page *alloc_huge_page(vm_area_struct *vma, unsigned long addr, int avoid_reserve);
// The reservation still needed for a fault at addr (0 or 1), or -ENOMEM.
long hugetlb_vma_needs_reservation(hstate *h, vm_area_struct *vma, unsigned long addr);
// Resizes the persistent pool; the persistent page count reached.
unsigned long hugetlb_set_max_huge_pages(hstate *h, unsigned long count);
}

constexpr unsigned long HPAGE_RESV_OWNER = 1UL;
constexpr unsigned long HPAGE_RESV_UNMAPPED = 2UL;
