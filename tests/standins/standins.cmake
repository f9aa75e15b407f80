# The stand-ins and their profiles, in one place.
#
# quorv_standin(name REPLACES files...): tests/standins/<name>_host.cpp takes the place of the
# named product files in every program that chooses it; none of their objects is linked there.
# A stand-in that replaces nothing is host scaffolding (simulated registers, memory or ports).
# build.standins fails when a stand-in defines a name of a product file it does not list, lists
# a file it no longer shares a name with, or a program links a definition other than these.
quorv_standin(aio_off REPLACES fs/aio.cpp)
quorv_standin(apic_entry REPLACES arch/x86/kernel/apic/apic.cpp arch/x86/kernel/apic/io_apic.cpp
	arch/x86/kernel/apic/ipi.cpp arch/x86/kernel/apic/probe_32.cpp arch/x86/kernel/apic/io_apic_msi.cpp
	drivers/pci/msi_irq.cpp arch/x86/kernel/apic/io_apic_ht.cpp arch/x86/kernel/apic/io_apic_vector.cpp)
quorv_standin(async_off REPLACES kernel/async.cpp)
quorv_standin(apic_regs REPLACES arch/x86/kernel/apic/apic_mmio.cpp)
quorv_standin(bootmem_arena REPLACES mm/bootmem.cpp)
quorv_standin(buddy REPLACES mm/page_alloc.cpp mm/vmstat.cpp)
quorv_standin(capable REPLACES kernel/capability.cpp)
quorv_standin(bdev_off REPLACES fs/block_dev.cpp fs/buffer.cpp fs/buffer_dirty.cpp)
quorv_standin(chrdev_bdi REPLACES fs/char_dev_bdi.cpp)
quorv_standin(clock REPLACES kernel/time/timekeeping.cpp)
quorv_standin(tick_services REPLACES arch/x86/kernel/persistent_clock.cpp kernel/timer_tick.cpp)
quorv_standin(cpu_topology REPLACES arch/x86/kernel/smpboot.cpp)
quorv_standin(cmos_wake_off REPLACES drivers/rtc/rtc-cmos-wake.cpp)
quorv_standin(coredump_off REPLACES fs/binfmt_elf_core.cpp fs/coredump.cpp)
quorv_standin(device_class REPLACES drivers/base/class.cpp drivers/base/core.cpp)
quorv_standin(part_disk REPLACES fs/partitions/sector.cpp)
quorv_standin(disks REPLACES block/genhd_lookup.cpp drivers/base/dd.cpp)
quorv_standin(early_ioremap REPLACES arch/x86/mm/ioremap.cpp)
quorv_standin(entry REPLACES arch/x86/kernel/entry_32.S arch/x86/kernel/head_32.S)
quorv_standin(exec_mm REPLACES arch/x86/mm/mmap.cpp arch/x86/vdso/vdso32-setup.cpp
	kernel/bc/vm_pages.cpp kernel/fork.cpp kernel/fork_mm.cpp kernel/sched_migration.cpp mm/gup.cpp
	mm/memory_zap.cpp mm/mmap.cpp mm/mmap_brk.cpp mm/mmap_find.cpp mm/mmap_region.cpp
	mm/mmap_stack.cpp mm/mprotect.cpp mm/mremap_tables.cpp security/commoncap_exec.cpp
	security/commoncap_mmap.cpp)
quorv_standin(exit_mm REPLACES kernel/fork_mm.cpp)
quorv_standin(fake_sched REPLACES kernel/sched.cpp kernel/sched_current.cpp kernel/sched_group.cpp
	kernel/sched_balance.cpp kernel/sched_migration.cpp kernel/signal_pending.cpp kernel/timer_sleep.cpp)
quorv_standin(fifo REPLACES fs/fifo.cpp)
quorv_standin(file_locks REPLACES fs/locks.cpp fs/locks_lease.cpp fs/locks_mandatory.cpp)
quorv_standin(files_context REPLACES fs/files_task.cpp)
quorv_standin(fixmap REPLACES arch/x86/mm/pgtable_32.cpp)
quorv_standin(fork_mm REPLACES kernel/fork_mm.cpp)
quorv_standin(fsnotify_off REPLACES fs/notify/dnotify/dnotify.cpp fs/notify/hooks.cpp
	fs/notify/inotify/inotify.cpp fs/notify/unmount.cpp)
quorv_standin(fork_services REPLACES arch/x86/kernel/tls.cpp kernel/bc/misc.cpp kernel/cgroup.cpp
	kernel/cred_fork.cpp kernel/exit.cpp kernel/nsproxy.cpp kernel/pid.cpp kernel/ptrace_stop.cpp
	kernel/signal.cpp kernel/time/tick-idle.cpp)
quorv_standin(fork_sched REPLACES kernel/sched.cpp)
quorv_standin(fs_context REPLACES fs/fs_struct.cpp fs/namespace.cpp)
quorv_standin(held_work REPLACES kernel/workqueue.cpp)
quorv_standin(highmem REPLACES arch/x86/mm/highmem_32.cpp)
quorv_standin(hpet_mapping REPLACES arch/x86/kernel/hpet_mapping.cpp)
quorv_standin(hpet_msi_off REPLACES arch/x86/kernel/hpet_msi.cpp)
quorv_standin(hrtimer REPLACES kernel/hrtimer.cpp)
quorv_standin(icmp_off REPLACES net/ipv4/icmp.cpp)
quorv_standin(pci_mmap_off REPLACES arch/x86/pci/i386.cpp)
quorv_standin(pty_limits REPLACES drivers/char/pty.cpp)
quorv_standin(pci_lookup_off REPLACES drivers/pci/search.cpp drivers/pci/pci-driver.cpp)
# Without the PCI look-ups no AMD northbridge is found either.
quorv_standin(k8_off REPLACES arch/x86/kernel/k8.cpp)
quorv_standin(intel_iommu_off REPLACES drivers/pci/intel-iommu.cpp)
# ACPI's root bridges: no namespace device maps to a PCI function.
quorv_standin(acpi_pci_off REPLACES drivers/acpi/pci_root.cpp)
quorv_standin(irq_lines_free REPLACES kernel/irq/manage.cpp)
quorv_standin(arp_off REPLACES net/ipv4/arp.cpp)
quorv_standin(tcp_off REPLACES net/ipv4/tcp_ipv4.cpp)
quorv_standin(tcp_timers_off REPLACES net/ipv4/tcp_timer.cpp)
quorv_standin(ioport)
# The colour text window in host memory, where the direct mapping puts it.
quorv_standin(vga_text)
quorv_standin(ioremap_pages REPLACES lib/ioremap.cpp)
quorv_standin(irq0_line)
quorv_standin(irq_proc REPLACES kernel/irq/proc.cpp)
quorv_standin(irq_pm_off REPLACES kernel/irq/pm.cpp)
quorv_standin(tick_idle_off REPLACES kernel/time/tick-idle.cpp)
quorv_standin(idle_default REPLACES arch/x86/kernel/idle_select.cpp)
quorv_standin(hpet_acpi_off REPLACES drivers/char/hpet_acpi.cpp)
quorv_standin(idle_restart_off REPLACES kernel/time/tick-idle.cpp)
quorv_standin(kallsyms REPLACES kernel/module_kallsyms.cpp)
quorv_standin(kernel_mappings REPLACES arch/x86/kernel/tlb_32.cpp arch/x86/mm/init_32.cpp)
quorv_standin(keys_off REPLACES security/keys/cred_keys.cpp security/keys/key.cpp
	security/keys/process_keys.cpp security/keys/session_replace.cpp)
quorv_standin(kthread REPLACES kernel/kthread.cpp)
quorv_standin(link_notice_off REPLACES net/core/rtnetlink_notice.cpp)
quorv_standin(rtnl_plain REPLACES net/core/rtnl_lock.cpp)
quorv_standin(lock_asm REPLACES arch/x86/lib/rwlock_32.S arch/x86/lib/rwsem_32.S)
quorv_standin(flusher_record REPLACES fs/fs-writeback.cpp mm/backing-dev.cpp)
quorv_standin(memory_failure_off REPLACES mm/memory-failure.cpp)
quorv_standin(mce_off REPLACES arch/x86/kernel/cpu/mcheck/mce.cpp
	arch/x86/kernel/cpu/mcheck/mce_intel.cpp)
quorv_standin(mem_map REPLACES lib/show_mem.cpp mm/highmem.cpp mm/mmzone.cpp mm/page_alloc.cpp
	mm/page_alloc_init.cpp)
quorv_standin(memsvc REPLACES drivers/firmware/memmap.cpp kernel/power/nosave.cpp kernel/power/nvs.cpp)
# No soft-lockup watchdog thread runs on the host: the tick's check has nothing to report.
quorv_standin(softlockup_off REPLACES kernel/softlockup.cpp)
# No file mapping to name in a fault or bad-frame report, for programs without the fault core.
quorv_standin(mkclean_unmapped REPLACES mm/rmap.cpp)
quorv_standin(module REPLACES kernel/module.cpp kernel/module_address.cpp kernel/module_unload.cpp)
quorv_standin(mremap_tables REPLACES mm/mremap_tables.cpp)
quorv_standin(mtrr_rendezvous REPLACES arch/x86/kernel/cpu/mtrr/rendezvous.cpp)
quorv_standin(nmi_off REPLACES arch/x86/kernel/apic/nmi.cpp)
quorv_standin(no_kthreads REPLACES kernel/kthread.cpp)
quorv_standin(oom REPLACES mm/oom_kill.cpp)
quorv_standin(open_files REPLACES fs/file_table.cpp)
quorv_standin(page_lookup REPLACES mm/filemap.cpp)
quorv_standin(paging_sim REPLACES arch/x86/mm/init_32.cpp kernel/smp.cpp)
quorv_standin(zero_page REPLACES arch/x86/mm/init_32.cpp)
quorv_standin(pagecache_off REPLACES mm/truncate.cpp)
quorv_standin(reclaim_off REPLACES mm/kswapd.cpp mm/vmscan_direct.cpp)
quorv_standin(no_readahead REPLACES mm/readahead.cpp mm/readahead_state.cpp)
quorv_standin(paravirt REPLACES arch/x86/kernel/entry_32.S arch/x86/kernel/paravirt_native.cpp
	arch/x86/kernel/io_delay.cpp arch/x86/kernel/tlb_32.cpp arch/x86/kernel/tsc_sched.cpp
	arch/x86/lib/msr-reg.S)
quorv_standin(pageattr REPLACES arch/x86/mm/pageattr.cpp)
quorv_standin(pat REPLACES arch/x86/mm/pat.cpp)
quorv_standin(exit_sched REPLACES kernel/sched.cpp kernel/sched_cputime.cpp)
quorv_standin(cpu_class REPLACES drivers/base/cpu.cpp)
quorv_standin(tp_profile_off REPLACES kernel/trace/trace_event_profile.cpp)
quorv_standin(perf_off REPLACES arch/x86/kernel/cpu/perf_event.cpp kernel/perf_event.cpp
	kernel/perf_event_sched.cpp kernel/perf_event_output.cpp kernel/perf_event_sw.cpp)
quorv_standin(audit_off REPLACES kernel/audit.cpp kernel/auditfilter.cpp kernel/auditsc.cpp kernel/auditsc_hooks.cpp)
quorv_standin(percpu REPLACES arch/x86/kernel/setup_percpu.cpp mm/percpu.cpp)
quorv_standin(platform_calls REPLACES drivers/base/core.cpp drivers/base/platform.cpp)
quorv_standin(proc_flush REPLACES fs/proc/base.cpp fs/proc/root.cpp)
quorv_standin(ramfs_nodata REPLACES fs/page_symlink.cpp fs/ramfs/file-mmu.cpp)
quorv_standin(random REPLACES drivers/char/random.cpp)
quorv_standin(rcu REPLACES kernel/rcupdate.cpp kernel/rcutree.cpp)
quorv_standin(reboot REPLACES arch/x86/kernel/reboot_32.cpp drivers/acpi/reboot.cpp)
# No kexec image: a panic goes on, a kexec reboot is refused, nothing is kept for a crash.
quorv_standin(kexec_off REPLACES kernel/kexec.cpp arch/x86/kernel/crash.cpp)
# Profiling never on: no counters, no /proc/profile.
quorv_standin(profile_off REPLACES kernel/profile.cpp)
# No probe is ever hit: no fault belongs to one.
quorv_standin(kprobes_off REPLACES arch/x86/kernel/kprobes.cpp)
# Accounting never on: no record at exit.
quorv_standin(acct_off REPLACES kernel/acct.cpp)
# No task statistics family: exits send no notice.
quorv_standin(taskstats_off REPLACES kernel/taskstats.cpp)
quorv_standin(sched_clock REPLACES kernel/sched_clock.cpp)
quorv_standin(sched_domain_sysctl REPLACES kernel/sched_domain_sysctl.cpp)
quorv_standin(sched_current REPLACES kernel/sched_current.cpp)
quorv_standin(sched_policy REPLACES kernel/sched_policy.cpp)
quorv_standin(sections)
quorv_standin(shmem_zero REPLACES mm/shmem_file.cpp)
quorv_standin(signal_off REPLACES kernel/signal.cpp)
# Signals that only wake a task and set its pending flag: the freezer's fake signal.
quorv_standin(signal_wake REPLACES kernel/signal.cpp)
quorv_standin(security REPLACES security/commoncap.cpp)
quorv_standin(serial8250 REPLACES drivers/serial/8250.cpp)
quorv_standin(pnp_off REPLACES drivers/pnp/driver.cpp drivers/pnp/resource.cpp)
quorv_standin(slab REPLACES mm/slub.cpp mm/slub_proc.cpp)
quorv_standin(smp_arch REPLACES arch/x86/kernel/smp.cpp)
quorv_standin(sock_wake_off REPLACES net/socket_wake.cpp)
quorv_standin(softirq REPLACES kernel/softirq.cpp)
quorv_standin(splice REPLACES fs/splice_calls.cpp)
quorv_standin(stop_machine REPLACES kernel/stop_machine.cpp)
quorv_standin(sysctl_tables REPLACES kernel/sysctl_tables.cpp)
quorv_standin(sysfs REPLACES fs/sysfs/bin.cpp fs/sysfs/dir.cpp fs/sysfs/file.cpp fs/sysfs/group.cpp
	fs/sysfs/last_file.cpp fs/sysfs/mount.cpp fs/sysfs/symlink.cpp)
quorv_standin(sysfs_files REPLACES fs/sysfs/bin.cpp fs/sysfs/dir.cpp fs/sysfs/file.cpp
	fs/sysfs/group.cpp fs/sysfs/last_file.cpp fs/sysfs/mount.cpp fs/sysfs/symlink.cpp)
quorv_standin(sysvipc_hooks REPLACES ipc/namespace.cpp ipc/sem.cpp)
quorv_standin(key_actions REPLACES kernel/reboot.cpp kernel/sched_calls.cpp kernel/sched_debug.cpp
	kernel/time/timer_list.cpp kernel/trace/trace_dump.cpp)
quorv_standin(task_fork REPLACES arch/x86/kernel/process_32.cpp fs/exec_comm.cpp kernel/exit.cpp
	kernel/signal.cpp)
quorv_standin(task_records REPLACES kernel/fork.cpp)
quorv_standin(task_release REPLACES kernel/fork.cpp)
# Armed timers in a list, run when a test moves jiffies on: no wheel, no tick.
quorv_standin(timer_clock REPLACES kernel/timer.cpp)
quorv_standin(tick REPLACES kernel/posix-cpu-timers.cpp kernel/sched.cpp kernel/sched_cputime.cpp
	kernel/time/clockevents.cpp kernel/time/tick-common.cpp kernel/time/tick-oneshot.cpp
	kernel/time/tick-sched.cpp)
quorv_standin(n_tty_record REPLACES drivers/char/n_tty.cpp drivers/char/tty_ioctl.cpp)
quorv_standin(tty_entry REPLACES drivers/char/tty_io.cpp)
quorv_standin(tty_sink REPLACES drivers/char/tty_buffer.cpp drivers/char/tty_io.cpp
	drivers/char/tty_ioctl.cpp drivers/char/tty_ldisc.cpp drivers/char/tty_session.cpp)
quorv_standin(tty_session REPLACES drivers/char/tty_session.cpp)
quorv_standin(uaccess REPLACES arch/x86/lib/usercopy_32.cpp)
quorv_standin(ub_kmem REPLACES kernel/bc/kmem.cpp kernel/bc/kmem_slab.cpp)
quorv_standin(ub_oom REPLACES kernel/bc/oom_kill.cpp)
quorv_standin(vfs_calls REPLACES arch/x86/mm/init_32.cpp fs/access.cpp fs/attr_calls.cpp
	fs/fcntl.cpp fs/namei_ops.cpp fs/namespace.cpp fs/open.cpp fs/read_write.cpp fs/stat_calls.cpp
	fs/utimes.cpp)
quorv_standin(vfs_files REPLACES fs/namei.cpp fs/namei_ops.cpp)
quorv_standin(vfs_mounts REPLACES fs/dcache.cpp fs/namei.cpp fs/ramfs/inode.cpp fs/super.cpp
	fs/super_kern_mount.cpp fs/super_remount.cpp)
quorv_standin(vfs_namei REPLACES kernel/time_fs.cpp)
quorv_standin(vfs_services REPLACES fs/fs-writeback.cpp fs/namespace.cpp fs/super_kern_mount.cpp
	fs/sync.cpp kernel/time_fs.cpp mm/backing-dev.cpp)
quorv_standin(vfs_writeback REPLACES fs/super_kern_mount.cpp kernel/time_fs.cpp)
# The mapped file of a fault report, which only a mount tree can name.
quorv_standin(vma_name_off REPLACES mm/vma_name.cpp)
quorv_standin(user_file_pages REPLACES arch/x86/mm/gup.cpp fs/inode.cpp mm/filemap.cpp)
quorv_standin(vm86 REPLACES arch/x86/kernel/vm86_32.cpp)
quorv_standin(vt_off REPLACES drivers/char/vt.cpp drivers/char/vt_tty.cpp
	drivers/accessibility/braille/braille_console.cpp)
quorv_standin(swap_off REPLACES mm/swapfile.cpp mm/swap_state.cpp mm/page_io.cpp)
quorv_standin(hugetlb_off REPLACES mm/hugetlb.cpp mm/hugetlb_fault.cpp mm/hugetlb_resv.cpp fs/hugetlbfs/inode.cpp)
quorv_standin(sysrq_off REPLACES drivers/char/sysrq.cpp)
quorv_standin(vma_services REPLACES arch/x86/mm/pgtable.cpp arch/x86/mm/tlb.cpp kernel/futex.cpp
	kernel/futex_pi.cpp kernel/futex_robust.cpp mm/gup.cpp mm/memory_copy.cpp mm/memory_zap.cpp
	mm/mlock.cpp mm/shmem_file.cpp)
quorv_standin(vmalloc REPLACES mm/vmalloc.cpp)
quorv_standin(parked_work REPLACES kernel/workqueue.cpp)
quorv_standin(workqueue REPLACES kernel/workqueue.cpp)
quorv_standin(x86_init REPLACES arch/x86/kernel/x86_init.cpp)
# The receive path's netpoll hook: no client, no frame taken (the netpoll tests link the real one).
quorv_standin(netpoll_off REPLACES net/core/netpoll.cpp)
# ACPI's GSI registration without the interrupt controllers behind it.
quorv_standin(acpi_gsi_pic REPLACES arch/x86/kernel/acpi/gsi.cpp)
# The PnP BIOS answered by a simulation of the firmware behind its 16-bit entry.
quorv_standin(pnpbios_sim REPLACES drivers/pnp/pnpbios/bioscall_entry.cpp)
# System sleep that never starts: the platform's operations are kept, no transition runs.
quorv_standin(suspend_off REPLACES kernel/power/suspend.cpp kernel/power/hibernate.cpp arch/x86/kernel/acpi/sleep.cpp
	arch/x86/kernel/acpi/wakeup_32.S)
# Hibernation's register save and last restore step: the image is made at once, and the jump
# into a loaded one is counted and comes back.
quorv_standin(hibernate_entry REPLACES arch/x86/power/hibernate_asm_32.S)
# No task is ever frozen.
quorv_standin(freezer_off REPLACES kernel/power/process.cpp)
# Idle governors registered with no idle framework behind them.
quorv_standin(cpuidle_governor_off REPLACES drivers/cpuidle/governor.cpp)
# The hibernation image's swap area: page I/O over blocks in memory.
quorv_standin(swap_blocks REPLACES kernel/power/swap.cpp)
# User mappings of physical ranges are recorded, not made (drivers' mmap of device memory).
quorv_standin(remap_record REPLACES mm/memory_remap.cpp)

# Firmware calls with paging off: the simulated firmware is called directly.
quorv_standin(efi_phys REPLACES arch/x86/kernel/efi_32.cpp)

# Profiles: a program names one, then adds stand-ins (WITH) or takes the profile's away
# (WITHOUT: the real code, or a stand-in it adds, takes their place).

# What the kernel's core (printk, panic, the locks and wait queues) reaches, and so what every
# host program that prints or locks needs: the fake scheduler whose tasks are host threads, the
# object and boot-time allocators over the C library, a memory map for host memory, the
# simulated processor and port space, the scheduler clock standing at 0 (printk's time stamps).
# Helpers and module requests (uevents, core pipes, power-off reach them): recorded, none run;
# or the real request logic with only the processes behind a helper standing in.
quorv_standin(umh REPLACES kernel/kmod.cpp kernel/kmod_child.cpp)
# The boot tracer's hooks, which initcalls reach: nothing recorded, no tracing core linked.
quorv_standin(boot_trace REPLACES kernel/trace/trace_boot.cpp)
# Block tracing, which the queues and disks reach: nothing traced, no tracing core linked.
quorv_standin(blktrace_off REPLACES kernel/trace/blktrace.cpp kernel/trace/blktrace_record.cpp
	kernel/trace/blktrace_sysfs.cpp)
quorv_standin(uevent_net_off REPLACES lib/kobject_uevent_net.cpp)
# The ACPI table manager's view of firmware memory: host buffers.
quorv_standin(acpi_tables REPLACES drivers/acpi/osl_tables.cpp)
# The DMI scan, which every quirk table reaches, takes its boot memory from an arena.
quorv_standin(dmi_alloc REPLACES drivers/firmware/dmi_alloc.cpp)
# No firmware DMI table: every quirk table and the register dump's header find nothing.
quorv_standin(dmi_off REPLACES drivers/firmware/dmi_scan.cpp)
# SFI's table layer without its platform half (processor and IO-APIC registration).
quorv_standin(sfi_platform_off REPLACES arch/x86/kernel/sfi.cpp)
quorv_standin(umh_child REPLACES kernel/kmod_child.cpp)
quorv_standin(xfrm_sock_off REPLACES net/xfrm/xfrm_policy_sock.cpp)
quorv_standin(kexec_machine REPLACES arch/x86/kernel/machine_kexec_32.cpp)
# The hypercall instructions of the KVM and oguest guests and VMware's backdoor, answered by a
# simulated host.
quorv_standin(hypercall REPLACES arch/x86/kernel/kvm_hypercall.cpp arch/x86/kernel/oguest_hcall.cpp
	arch/x86/kernel/cpu/vmware_backdoor.cpp)
# Host text is plain memory.
quorv_standin(text_poke REPLACES arch/x86/kernel/alternative_boot.cpp)
quorv_standin(quota_off REPLACES fs/quota/dquot.cpp fs/quota/dquot_attach.cpp fs/quota/dquot_limits.cpp
	fs/quota/dquot_onoff.cpp fs/quota/quota.cpp)
# The hypercall page: hypercalls go to the simulated hypervisor (tests/xensim), which the
# program links.
quorv_standin(xen_hypercall REPLACES arch/x86/xen/xen-head.S)
# The grant frames' mapping: the simulated hypervisor's frames are host memory already.
quorv_standin(xen_grant_frames REPLACES arch/x86/xen/grant-table.cpp)
# Steal and idle ticks land in the usage counters without the scheduler's run queues.
quorv_standin(tick_accounting REPLACES kernel/sched_cputime.cpp)
# A panic's call trace reaches the exception tables and the module list, and so the entry
# code's symbols and the module stand-in; it stops the other CPUs through the SMP operations.
# Kobjects and mnt_init reach sysfs (a twin that only counts) and the uevent socket (no
# listener), vhangup the terminal sessions, special files the FIFO open, task creation and
# release /proc, System V IPC and the final release of task records, the character devices' backing device the writeback code, block device nodes and buffers the disk code: stand-ins
# keep all of those out of programs that do not test them; no instance has disk quota on; the VFS's event reports reach no
# listener; no address space has asynchronous I/O contexts to tear down; no credentials hold
# a keyring; machine checks are never set up, no memory failure is handled, no NMI watchdog runs, no PMU counts, no performance event exists and SysRq keys
# run nothing; a restart's chipset fix-ups find no PCI device; no kexec image is ever loaded; a
# system sleep holds back no device interrupt; the DMA set-up starts no remapping unit;
# every processor halts in idle; the firmware has no DMI table and no soft-lockup watchdog runs.
quorv_profile(core WITH freezer_off aio_off apic_entry bdev_off blktrace_off boot_trace bootmem_arena chrdev_bdi dmi_alloc dmi_off entry fake_sched fifo
	file_locks fsnotify_off highmem hpet_mapping hpet_msi_off idle_default ioport tick_idle_off irq_proc kallsyms keys_off kthread
	lock_asm mce_off memory_failure_off mem_map module nmi_off pageattr pat paravirt pci_lookup_off k8_off percpu perf_off
	proc_flush random rcu
	reboot kexec_off profile_off acct_off taskstats_off
	reclaim_off sched_clock sched_policy sections security slab smp_arch softirq sysfs
	softlockup_off sysvipc_hooks task_release sysrq_off tty_session uaccess
	uevent_net_off umh vt_off workqueue netpoll_off irq_pm_off intel_iommu_off audit_off kprobes_off quota_off efi_phys)
# The real page allocator and paging set-up: no memory-map stand-in, and the twins of what
# those reach but the host cannot do (fixed mappings, memory types, kernel page tables for
# ioremap, the registries boot memory is handed to). The platform hooks reach the clocks, and
# through them the tick and timekeeping: the twins of the services those call and the host
# hrtimers. The OOM killer's twin keeps the allocator's slow path from reaching the task and
# signal code.
quorv_profile(mm BASE core WITH fixmap ioremap_pages memsvc vmalloc tick_services hrtimer oom swap_off
	WITHOUT bootmem_arena mem_map)
# The page allocator tests' simulated machine: boot memory from the C library and the paging
# set-up's variables for it; its cross-CPU calls are its own, so the range registers'
# rendezvous is left out.
quorv_profile(sim BASE mm WITH bootmem_arena paging_sim zero_page mtrr_rendezvous)
# The real interrupt core and softirqs, with the APIC's register windows faked.
quorv_profile(irq BASE mm WITH apic_regs x86_init WITHOUT apic_entry softirq irq_pm_off)
# Signals and exit: the services of task creation and the scheduler they call. Task creation
# reaches the network namespaces, whose list changes under RTNL: its release runs no device
# release here (programs with devices take the real lock: WITHOUT rtnl_plain).
quorv_profile(task BASE irq WITH exit_sched task_records exit_mm rtnl_plain)
# The file calls on ramfs with the real path walk, mounts, open files and descriptors.
quorv_profile(vfs BASE task WITH capable vfs_namei no_readahead WITHOUT exit_mm)
# The real scheduler on one host thread: the current task and the switch are recorded, no kernel
# thread or worker is started. The scheduling domains read the start-up code's topology maps
# (every CPU a package of its own here) and a rebuild reaches /proc/sys/kernel/sched_domain:
# stand-ins keep the APIC and MP-table code and the sysctl tables out. The TSC's set-up reaches
# the DMI tables, whose early mappings are the host's.
quorv_profile(sched BASE core WITH sched_current held_work no_kthreads stop_machine x86_init
	tick_services hrtimer cpu_topology sched_domain_sysctl early_ioremap WITHOUT fake_sched kthread workqueue sched_policy
	task_release)
quorv_profile(sched_mm BASE mm WITH sched_current held_work no_kthreads stop_machine x86_init
	cpu_topology sched_domain_sysctl WITHOUT fake_sched kthread workqueue sched_policy task_release)
# The fuzz targets: the page allocator's own objects with its missing services; objects and
# vmalloc memory from the C library, where the sanitizers see every block; the file calls
# start-up makes on a tree in memory.
quorv_profile(fuzz BASE core WITH tick_services disks early_ioremap fixmap hrtimer memsvc oom
	paging_sim zero_page mtrr_rendezvous serial8250 stop_machine swap_off vfs_calls vmalloc WITHOUT mem_map)
# Power-off, Ctrl-Alt-Del and SysRq keys recorded, for the hypervisor's control requests.
quorv_standin(power_requests REPLACES kernel/reboot.cpp drivers/char/sysrq.cpp)
# Idle tasks for the CPUs a test brings up, without task creation.
quorv_standin(idle_fork REPLACES kernel/fork.cpp)
# The ordinary start-up a paravirtualised start of day hands over to: back to the test.
quorv_standin(start_kernel_handover REPLACES arch/x86/kernel/head32.cpp)
# A Xen vcpu's entry and parking place: the idle loop and the dying CPU's steps are the machine's.
quorv_standin(xen_smp_entry REPLACES arch/x86/xen/smp_idle.cpp)
# Taking a CPU down is recorded, for tests of what asks for it (the tool stack's vcpu unplug).
quorv_standin(cpu_down_record REPLACES kernel/cpu_down.cpp)
# The store without the xen bus, for the store reply fuzzer.
quorv_standin(xenbus_bus_off REPLACES drivers/xen/xenbus/xenbus_probe.cpp)
