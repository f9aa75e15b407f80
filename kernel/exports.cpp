// The image's exports: every symbol a module may link against, in one list. A name here
// needs its declaration in view (its checksum is taken from it) and a definition with C
// linkage, or the image does not build.
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/mtrr.h>
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_event.h>
#include <quorv/acpi/dock.h>
#include <quorv/acpi/ec.h>
#include <quorv/acpi/processor.h>
#include <quorv/act_api.h>
#include <quorv/beancounter.h>
#include <quorv/bitrev.h>
#include <quorv/blk-cgroup.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/dcache.h>
#include <quorv/ematch.h>
#include <quorv/fcdevice.h>
#include <quorv/fddidevice.h>
#include <quorv/elf.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gen_stats.h>
#include <quorv/hippidevice.h>
#include <quorv/mpage.h>
#include <quorv/mutex.h>
#include <quorv/netpoll.h>
#include <quorv/pagemap.h>
#include <quorv/quota.h>
#include <quorv/genhd.h>
#include <quorv/highmem.h>
#include <quorv/trdevice.h>
#include <quorv/vmalloc.h>
#include <quorv/capability.h>
#include <quorv/cdev.h>
#include <quorv/cgroup.h>
#include <quorv/completion.h>
#include <quorv/crc32.h>
#include <quorv/cred.h>
#include <quorv/debugfs.h>
#include <quorv/delay.h>
#include <quorv/cpufreq.h>
#include <quorv/cpuidle.h>
#include <quorv/timekeeping.h>
#include <quorv/device.h>
#include <quorv/idr.h>
#include <quorv/device_cgroup.h>
#include <quorv/dmaengine.h>
#include <quorv/edac.h>
#include <quorv/dma-mapping.h>
#include <quorv/dmapool.h>
#include <quorv/devpts_fs.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/fairsched.h>
#include <quorv/fs_struct.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/ftrace.h>
#include <quorv/gfp.h>
#include <quorv/hvc_console.h>
#include <quorv/inotify.h>
#include <quorv/interrupt.h>
#include <quorv/ioctl.h>
#include <quorv/ioport.h>
#include <quorv/jiffies.h>
#include <quorv/timer.h>
#include <quorv/kernel.h>
#include <quorv/key.h>
#include <quorv/ftrace_event.h>
#include <quorv/kprobes.h>
#include <quorv/kmod.h>
#include <quorv/kthread.h>
#include <quorv/libfs.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/aio.h>
#include <quorv/anon_inodes.h>
#include <quorv/eventfd.h>
#include <quorv/eventpoll.h>
#include <quorv/dcookies.h>
#include <quorv/locks.h>
#include <quorv/posix_acl.h>
#include <quorv/securityfs.h>
#include <quorv/writeback.h>
#include <quorv/ipc.h>
#include <quorv/path.h>
#include <quorv/poll.h>
#include <quorv/signalfd.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/net_namespace.h>
#include <quorv/af_unix.h>
#include <quorv/ethtool.h>
#include <quorv/igmp.h>
#include <quorv/netdevice.h>
#include <quorv/udp.h>
#include <quorv/tcp.h>
#include <quorv/nsproxy.h>
#include <quorv/pkt_cls.h>
#include <quorv/wireless.h>
#include <quorv/netfilter.h>
#include <quorv/pkt_sched.h>
#include <quorv/panic.h>
#include <quorv/msi.h>
#include <quorv/devres.h>
#include <quorv/iomap.h>
#include <quorv/iommu.h>
#include <quorv/aer.h>
#include <quorv/pci.h>
#include <quorv/pci_hotplug.h>
#include <quorv/fb.h>
#include <quorv/font.h>
#include <quorv/input.h>
#include <quorv/ring_buffer.h>
#include <quorv/i8042.h>
#include <quorv/vgaarb.h>
#include <quorv/agp.h>
#include <quorv/agp_backend.h>
#include <quorv/console_struct.h>
#include <asm/paravirt_types.h>
#include <asm/xen/page.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/interface.h>
#include <quorv/xen/manage.h>
#include <quorv/pm_qos_params.h>
#include <quorv/pm_runtime.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/pty.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/relay.h>
#include <quorv/blktrace_api.h>
#include <quorv/bsg.h>
#include <quorv/blk_integrity.h>
#include <quorv/rtnetlink.h>
#include <quorv/seq_file.h>
#include <quorv/signal.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/crypto.h>
#include <quorv/ipv6.h>
#include <quorv/protocol.h>
#include <quorv/scatterlist.h>
#include <quorv/workqueue.h>
#include <quorv/xfrm.h>
#include <quorv/xfrm_algo.h>
#include <quorv/inet.h>
#include <quorv/attribute_container.h>
#include <quorv/consolemap.h>
#include <quorv/elevator.h>
#include <quorv/hpet.h>
#include <quorv/htirq.h>
#include <quorv/ioprio.h>
#include <quorv/iova.h>
#include <quorv/miscdevice.h>
#include <quorv/serial_core.h>
#include <quorv/sysdev.h>
#include <quorv/termios.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/vt_kern.h>
#include <quorv/syscalls.h>
#include <quorv/sysfs.h>
#include <quorv/sysfs_node.h>
#include <quorv/sysrq.h>
#include <quorv/tracepoint.h>
#include <quorv/tty.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>
#include <quorv/ve.h>
#include <quorv/hwmon.h>
#include <quorv/i2c_board.h>
#include <quorv/leds.h>
#include <quorv/platform_device.h>
#include <quorv/power_supply.h>
#include <quorv/regulator.h>
#include <quorv/spi.h>
#include <trace/block.h>
#include <trace/kmem.h>
#include <trace/module.h>
#include <trace/napi.h>
#include <trace/power.h>
#include <trace/skb.h>
#include <quorv/firmware.h>
#include <quorv/virtio.h>
#include <quorv/virtio_console.h>
#include <quorv/virtio_ring.h>
#include <asm/xen/xen_ops.h>
#include <quorv/xen/xenbus.h>
#include <quorv/profile.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/events.h>
#include <asm/apic.h>
#include <asm/cpu.h>
#include <asm/desc.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <quorv/async.h>
#include <quorv/cpu.h>
#include <quorv/exit.h>
#include <quorv/irq.h>
#include <quorv/nmi.h>
#include <quorv/personality.h>
#include <quorv/pid_namespace.h>
#include <quorv/ptrace.h>
#include <quorv/reboot.h>
#include <quorv/sched_clock.h>
#include <quorv/slow-work.h>
#include <quorv/softlockup.h>
#include <quorv/stop_machine.h>
#include <quorv/timecompare.h>
#include <quorv/timecounter.h>
#include <quorv/virtinfo.h>

// What the loader checks first: the layout of the records a module carries.
EXPORT_SYMBOL(module_layout);

// Output, memory and strings.
EXPORT_SYMBOL(printk);
EXPORT_SYMBOL(dump_stack);
// The trace_printk macro picks between these two names: a constant format goes to __trace_bprintk,
// which records a pointer to the format and the raw arguments, and other formats go to
// __trace_printk. A module using only the macro can therefore need either one.
EXPORT_SYMBOL(__trace_bprintk);
EXPORT_SYMBOL(__trace_printk);
EXPORT_SYMBOL(panic);
EXPORT_SYMBOL(sprintf);
// The return values differ when the output is cut. With a size of 8 and ten characters to print,
// snprintf returns 10, the length wanted, while vscnprintf returns 7, the characters stored before
// the terminator. Adding snprintf results to an offset can thus run past the buffer's end.
EXPORT_SYMBOL(snprintf);
EXPORT_SYMBOL(vscnprintf);
EXPORT_SYMBOL(simple_strtoul);
// kmalloc is an inline wrapper: sizes known at compile time can be served straight from a cache,
// and the rest come through __kmalloc. That is why this name and the cache tables further down are
// both link requirements of ordinary module code.
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
EXPORT_SYMBOL(__get_free_pages);
// The order passed here has to match the one given to __get_free_pages, since the pages do not
// record it for the caller. Order 2, for example, means four pages, or 16 KiB with 4 KiB pages.
EXPORT_SYMBOL(free_pages);
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strlen);
// The user copies return the number of bytes left uncopied, so zero means success and a nonzero
// result is normally turned into -EFAULT. They may fault and sleep, which rules them out under a
// spinlock.
EXPORT_SYMBOL(copy_from_user);
EXPORT_SYMBOL(copy_to_user);

// Parameters.
EXPORT_SYMBOL(param_set_int);
// module_param builds these names by joining param_set_ and param_get_ to the type word, so a
// module that declares an int or charp parameter refers to the pair without spelling it. Renaming
// one breaks modules that contain no visible call to it.
EXPORT_SYMBOL(param_get_int);
EXPORT_SYMBOL(param_set_uint);
EXPORT_SYMBOL(param_get_uint);
EXPORT_SYMBOL(param_set_charp);
EXPORT_SYMBOL(param_get_charp);
EXPORT_SYMBOL(param_set_bool);
EXPORT_SYMBOL(param_get_bool);
// Array parameters go through this pair, which splits a comma-separated value and hands each
// element to the setter of the element type. Input with more elements than the array holds is
// refused.
EXPORT_SYMBOL(param_array_set);
EXPORT_SYMBOL(param_array_get);

// Modules.
EXPORT_SYMBOL(try_module_get);
// Gives back one reference taken by try_module_get or __module_get. try_module_get can fail when
// the module is already on its way out, and a caller that got a failure holds nothing and must not
// call module_put.
EXPORT_SYMBOL(module_put);
// Takes a further reference without a failure path, so it is only for callers that already know
// the module is pinned. A first reference belongs to try_module_get, which checks that the module
// is still live.
EXPORT_SYMBOL(__module_get);
EXPORT_SYMBOL(register_module_notifier);
EXPORT_SYMBOL(unregister_module_notifier);
// Looks a symbol up by name at run time and pins the module that owns it, giving a null result
// when no such symbol is exported. This allows an optional dependency, where a direct reference
// would stop the caller from loading at all.
EXPORT_SYMBOL(__symbol_get);
EXPORT_SYMBOL(__symbol_put);
// Asks user space to load a module and can sleep, so it is called without spinlocks. A successful
// return does not prove that the wanted driver registered itself, which is why callers repeat
// their lookup afterwards.
EXPORT_SYMBOL(__request_module);

// Locks, waiting and the current task.
EXPORT_SYMBOL(_spin_lock);
// The lock macros such as spin_lock and read_lock expand to these underscored functions. Module
// sources show the macro, but the unresolved names in the built module are the ones listed here.
EXPORT_SYMBOL(_read_lock);
EXPORT_SYMBOL(_write_lock);
EXPORT_SYMBOL(_write_lock_irq);
// A table of function pointers rather than a function. With paravirtualisation the inline
// interrupt enable, disable, save and restore operations call through it, so a module that merely
// uses those inlines needs this data symbol.
EXPORT_SYMBOL(pv_irq_ops);
// May sleep, so it is not for interrupt handlers or code holding a spinlock. The task that took
// the mutex is the one that has to release it.
EXPORT_SYMBOL(mutex_lock);
EXPORT_SYMBOL(mutex_unlock);
EXPORT_SYMBOL(__init_rwsem);
EXPORT_SYMBOL(down_read);
EXPORT_SYMBOL(up_read);
EXPORT_SYMBOL(down_write);
EXPORT_SYMBOL(up_write);
EXPORT_SYMBOL(__init_waitqueue_head);
EXPORT_SYMBOL(__wake_up);
// Queues the caller and sets its task state before the caller tests its condition. In that order a
// wake-up between the test and schedule makes the task runnable again; testing first would let
// that wake-up be lost. finish_wait restores the state and leaves the queue.
EXPORT_SYMBOL(prepare_to_wait);
EXPORT_SYMBOL(finish_wait);
// DEFINE_WAIT stores this function's address in the wait entry, so modules refer to it without
// calling it. It removes the entry from the queue once the wake-up succeeds.
EXPORT_SYMBOL(autoremove_wake_function);
// A completion counts, so complete may run before wait_for_completion and the signal is kept. Each
// complete lets one waiter through: two calls release two waiters, and a third waits on.
EXPORT_SYMBOL(complete);
EXPORT_SYMBOL(wait_for_completion);
EXPORT_SYMBOL(schedule);
// The caller sets its task state to a sleeping one first, otherwise the task stays runnable and
// the call can return at once. The result is the jiffies left: asked for 100 and woken after 30,
// it returns 70, and it returns 0 on expiry.
EXPORT_SYMBOL(schedule_timeout);
EXPORT_SYMBOL(wake_up_process);
EXPORT_SYMBOL(get_current);
// On a 32-bit machine a 64-bit counter cannot be read in one access, so reading the variable
// directly could combine halves from before and after a carry. This call gives a consistent value
// there.
EXPORT_SYMBOL(get_jiffies_64);
EXPORT_SYMBOL(signal_pending);
EXPORT_SYMBOL(capable);
// Inline kmalloc can pick an entry from a cache table by a constant size, which places a reference
// to the table in the calling module. The table's layout is then shared with built modules as much
// as a function's arguments are.
EXPORT_SYMBOL(kmalloc_caches);
EXPORT_SYMBOL(ub_kmalloc_caches);
EXPORT_SYMBOL(kmem_cache_alloc);
EXPORT_SYMBOL(kmem_cache_create);
EXPORT_SYMBOL(kmem_cache_free);
// The objects of a cache have to be freed before the cache is destroyed. A cache with a
// constructor or objects from a module must also be gone before that module's code is unloaded.
EXPORT_SYMBOL(kmem_cache_destroy);
EXPORT_SYMBOL(dma_pool_create);
EXPORT_SYMBOL(dma_pool_destroy);
// Returns the CPU's pointer and stores the device's address through an argument. Both are needed
// again by dma_pool_free, and the pool itself may be destroyed only after its blocks have gone
// back.
EXPORT_SYMBOL(dma_pool_alloc);
EXPORT_SYMBOL(dma_pool_free);
// The dmam_ forms tie the pool to a device, so it is released when the driver detaches or its
// probe fails. The explicit destroy call is for giving it up earlier.
EXPORT_SYMBOL(dmam_pool_create);
EXPORT_SYMBOL(dmam_pool_destroy);

// Tasks, signals, kernel threads and programs.
EXPORT_SYMBOL(tasklist_lock);
EXPORT_SYMBOL(force_sig);
// Credentials are changed by copy: prepare_creds returns a private copy or null, the caller edits
// it, and commit_creds installs it. Exactly one of commit_creds and abort_creds follows a
// successful prepare, because each consumes the caller's reference.
EXPORT_SYMBOL(prepare_creds);
EXPORT_SYMBOL(commit_creds);
EXPORT_SYMBOL(abort_creds);
EXPORT_SYMBOL(flush_signal_handlers);
EXPORT_SYMBOL(kernel_thread);
EXPORT_SYMBOL(kernel_execve);
EXPORT_SYMBOL(kthread_create_ve);
EXPORT_SYMBOL(kthread_should_stop);
// Sets the flag that kthread_should_stop reads, wakes the thread and waits for it to exit,
// returning the thread function's result. The thread has to test the flag in its loop, and a
// caller must not pass a task that may already have exited and been freed.
EXPORT_SYMBOL(kthread_stop);

// Paths, mounts and name spaces.
EXPORT_SYMBOL(kern_path);
// Drops the mount and the dentry references that a successful kern_path took. A failed lookup
// leaves nothing to put.
EXPORT_SYMBOL(path_put);
EXPORT_SYMBOL(set_fs_root);
EXPORT_SYMBOL(set_fs_pwd);
EXPORT_SYMBOL(do_mount);
EXPORT_SYMBOL(switch_task_namespaces);
EXPORT_SYMBOL(create_new_namespaces);
EXPORT_SYMBOL(free_nsproxy);
// The semaphore itself is exported because readers of the host and domain names take it around
// their own copying: shared to read, exclusive to change. Without it a reader could see half of an
// old name and half of a new one.
EXPORT_SYMBOL(uts_sem);
EXPORT_SYMBOL(register_ve_fs_type);
EXPORT_SYMBOL(unregister_ve_fs_type);
EXPORT_SYMBOL(proc_fs_type);
EXPORT_SYMBOL(glob_proc_root);

// Containers, beancounters and fair-scheduler nodes: what a container manager needs.
EXPORT_SYMBOL(ve0);
EXPORT_SYMBOL(ve_list_head);
// The lock belongs with the list head above it. Exporting the bare list means that outside code
// walks it directly, so that code shares the duty of holding this lock while it follows the links.
EXPORT_SYMBOL(ve_list_lock);
EXPORT_SYMBOL(ve_cleanup_list);
EXPORT_SYMBOL(ve_cleanup_lock);
EXPORT_SYMBOL(ve_cleanup_thread);
EXPORT_SYMBOL(ve_cleanup_schedule);
EXPORT_SYMBOL(do_env_free);
EXPORT_SYMBOL(do_env_free_hook);
EXPORT_SYMBOL(do_ve_enter_hook);
EXPORT_SYMBOL(ve_hook_iterate_init);
EXPORT_SYMBOL(ve_hook_register);
EXPORT_SYMBOL(ve_hook_unregister);
EXPORT_SYMBOL(ve_hook_iterate_fini);
EXPORT_SYMBOL(get_beancounter_byuid);
EXPORT_SYMBOL(__put_beancounter);
EXPORT_SYMBOL(fairsched_new_node);
EXPORT_SYMBOL(fairsched_drop_node);
EXPORT_SYMBOL(fairsched_move_task);
EXPORT_SYMBOL(ve_sched_attach);
EXPORT_SYMBOL(init_ve_cgroups);
EXPORT_SYMBOL(fini_ve_cgroups);
EXPORT_SYMBOL(cgroup_set_task_css);
EXPORT_SYMBOL(set_device_perms_ve);
EXPORT_SYMBOL(devperms_seq_show);
EXPORT_SYMBOL(init_ve_struct);
// The init_ and fini_ names in this group come in pairs, so that a manager module can undo a
// partly built container step by step. Dropping one half from the list leaves a module that uses
// both unable to load.
EXPORT_SYMBOL(fini_ve_struct);
EXPORT_SYMBOL(ve_list_add);
EXPORT_SYMBOL(ve_list_del);
EXPORT_SYMBOL(start_ve);
EXPORT_SYMBOL(stop_ve);
EXPORT_SYMBOL(ve_move_task);
EXPORT_SYMBOL(init_ve_devices);
EXPORT_SYMBOL(fini_ve_devices);
EXPORT_SYMBOL(init_ve_root);
EXPORT_SYMBOL(fini_ve_root);
EXPORT_SYMBOL(get_subbeancounter_byid);
EXPORT_SYMBOL(put_beancounter_safe);
EXPORT_SYMBOL(ub_out_of_memory);
EXPORT_SYMBOL(umount_ve_fs_type);
// System V objects walked and restored by a container checkpoint module.
EXPORT_SYMBOL(sysvipc_walk_msg);
EXPORT_SYMBOL(sysvipc_walk_sem);
EXPORT_SYMBOL(sysvipc_walk_shm);
EXPORT_SYMBOL(sysvipc_setup_msg);
EXPORT_SYMBOL(sysvipc_setup_sem);
EXPORT_SYMBOL(sysvipc_setup_shm);
EXPORT_SYMBOL(shm_file_operations);
EXPORT_SYMBOL(sysv_msg_load);
EXPORT_SYMBOL(sysv_msg_store);
EXPORT_SYMBOL(load_msg);
EXPORT_SYMBOL(store_msg);
EXPORT_SYMBOL(exit_sem);
EXPORT_SYMBOL(ipc_lock);
EXPORT_SYMBOL(dummy_proc_pid_file_operations);
EXPORT_SYMBOL(proc_dentry_of_dead_task);
EXPORT_SYMBOL(mark_tree_virtual);
EXPORT_SYMBOL(get_device_perms_ve);
EXPORT_SYMBOL(devcgroup_inode_permission);

// The file-system core's calls for file systems, key types and drivers outside the image.
EXPORT_SYMBOL(unnamed_dev_majors);
EXPORT_SYMBOL(generic_drop_inode);
EXPORT_SYMBOL(generic_delete_inode);
EXPORT_SYMBOL(generic_detach_inode);
EXPORT_SYMBOL(fsstack_copy_attr_all);
EXPORT_SYMBOL(fsstack_copy_inode_size);
EXPORT_SYMBOL(get_max_files);
EXPORT_SYMBOL(__fsnotify_inode_delete);
// Returns a fresh number that ties together the two events of one rename. The moved-from and
// moved-to events carry the same value, and a listener uses it to match them.
EXPORT_SYMBOL(fsnotify_get_cookie);
EXPORT_SYMBOL(inotify_fops);
EXPORT_SYMBOL(__inotify_new_watch);
// One poll pass runs initwait, the files' poll methods, schedule_timeout and then freewait.
// freewait takes the task off the wait queues it joined and drops the file references, so it is
// needed on the error paths too.
EXPORT_SYMBOL(poll_initwait);
EXPORT_SYMBOL(poll_freewait);
EXPORT_SYMBOL(poll_schedule_timeout);
EXPORT_SYMBOL(do_restart_poll);
EXPORT_SYMBOL(ep_find);
EXPORT_SYMBOL(ep_insert);
EXPORT_SYMBOL(sys_epoll_create);
// With the address of an operations table a module can recognise a kind of file by comparing
// file->f_op with it. The inotify, signalfd and eventpoll tables in this group all allow that
// test.
EXPORT_SYMBOL(eventpoll_fops);
// Returns a file that has no descriptor yet, so the caller can finish its setup and still back out
// with fput. anon_inode_getfd installs the descriptor as well, and from then on another thread of
// the process can use or close it.
EXPORT_SYMBOL(anon_inode_getfile);
EXPORT_SYMBOL(anon_inode_getfd);
EXPORT_SYMBOL(do_signalfd);
EXPORT_SYMBOL(signalfd_fops);
// Adds to the counter from kernel code without sleeping, so it can be called where a write to the
// descriptor could not. The context form lets a driver hold on to the counter without pinning the
// file.
EXPORT_SYMBOL(eventfd_signal);
EXPORT_SYMBOL(eventfd_fget);
EXPORT_SYMBOL(eventfd_ctx_fdget);
EXPORT_SYMBOL(eventfd_ctx_fileget);
EXPORT_SYMBOL(eventfd_ctx_get);
// Balances eventfd_ctx_get and the fdget and fileget lookups, each of which hands out a counted
// reference to the context.
EXPORT_SYMBOL(eventfd_ctx_put);
EXPORT_SYMBOL(aio_nr);
// Guards aio_nr, the system-wide count of asynchronous I/O slots. Code that reads the count and
// then changes it has to do both under this lock, or two callers could pass the same limit check.
EXPORT_SYMBOL(aio_nr_lock);
EXPORT_SYMBOL(aio_complete);
EXPORT_SYMBOL(aio_put_req);
EXPORT_SYMBOL(kick_iocb);
EXPORT_SYMBOL(aio_kick_handler);
EXPORT_SYMBOL(wait_for_all_aios);
EXPORT_SYMBOL(wait_on_sync_kiocb);
EXPORT_SYMBOL(sysfs_get);
// A successful lookup returns the entry with a reference, which sysfs_put drops. Keeping the entry
// lets a driver use sysfs_notify_dirent later without a fresh lookup by name.
EXPORT_SYMBOL(sysfs_get_dirent);
EXPORT_SYMBOL(sysfs_create_file);
EXPORT_SYMBOL(sysfs_remove_file);
EXPORT_SYMBOL(sysfs_add_file_to_group);
EXPORT_SYMBOL(sysfs_remove_file_from_group);
EXPORT_SYMBOL(sysfs_chmod_file);
EXPORT_SYMBOL(sysfs_create_group);
EXPORT_SYMBOL(sysfs_update_group);
EXPORT_SYMBOL(sysfs_remove_group);
EXPORT_SYMBOL(sysfs_notify);
EXPORT_SYMBOL(sysfs_notify_dirent);
// For an attribute whose own store method removes the device it belongs to. Removing a sysfs file
// waits for methods in progress, so a direct removal would wait for itself; this call moves the
// work to another context.
EXPORT_SYMBOL(sysfs_schedule_callback);
EXPORT_SYMBOL(sysfs_create_bin_file);
EXPORT_SYMBOL(sysfs_remove_bin_file);
EXPORT_SYMBOL(sysfs_create_link);
// Fails on an existing name like sysfs_create_link but leaves out the warning, for callers that
// expect the link may already be there.
EXPORT_SYMBOL(sysfs_create_link_nowarn);
EXPORT_SYMBOL(sysfs_remove_link);
EXPORT_SYMBOL(user_instantiate);
// The methods of the "user" key type. A module defining its own key type can put them in its table
// and keep the plain payload handling, replacing only the operations that differ.
EXPORT_SYMBOL(user_update);
EXPORT_SYMBOL(user_match);
EXPORT_SYMBOL(user_revoke);
EXPORT_SYMBOL(user_destroy);
EXPORT_SYMBOL(user_describe);
EXPORT_SYMBOL(user_read);
// The file-system library and the security frames for file systems and modules outside the image.
EXPORT_SYMBOL(securityfs_create_dir);
EXPORT_SYMBOL(securityfs_create_file);
// Entries are removed one by one, each by the dentry its create call returned, and a directory
// goes after its files. Nothing clears them when a module unloads, so a forgotten file would keep
// pointing at code that has gone.
EXPORT_SYMBOL(securityfs_remove);
EXPORT_SYMBOL(register_key_type);
EXPORT_SYMBOL(unregister_key_type);
EXPORT_SYMBOL(lock_super);
EXPORT_SYMBOL(unlock_super);
// May return an inode that is still being read in. A caller has to check for or wait out the new
// state before it relies on the fields.
EXPORT_SYMBOL(ilookup5_nowait);
EXPORT_SYMBOL(inode_add_to_lists);
EXPORT_SYMBOL(inode_needs_sync);
// Hashes a new inode and leaves it locked as new, failing with -EBUSY when a live inode of the
// same number already exists. The variant ending in 4 uses a caller's test function in place of
// the bare number.
EXPORT_SYMBOL(insert_inode_locked);
EXPORT_SYMBOL(insert_inode_locked4);
// Finds an inode number above the reserved limit that no inode now in the cache uses. It suits
// file systems without lasting numbers, since it knows nothing of numbers that are only on disk.
EXPORT_SYMBOL(iunique);
EXPORT_SYMBOL(d_add_ci);
EXPORT_SYMBOL(d_instantiate_unique);
EXPORT_SYMBOL(d_materialise_unique);
EXPORT_SYMBOL(d_prune_aliases);
EXPORT_SYMBOL(d_validate);
EXPORT_SYMBOL(dynamic_dname);
EXPORT_SYMBOL(have_submounts);
EXPORT_SYMBOL(generic_fh_to_dentry);
EXPORT_SYMBOL(generic_fh_to_parent);
EXPORT_SYMBOL(memory_read_from_buffer);
// Copies to user space and advances the position, while memory_read_from_buffer does the same for
// a kernel destination. With 10 bytes available, position 8 and a count of 5, the call copies 2
// bytes, moves to 10, and the next call returns 0 for end of file.
EXPORT_SYMBOL(simple_read_from_buffer);
EXPORT_SYMBOL(simple_fsync);
// Takes the one request an open file may carry, copying it into a page kept with the file. The
// handler writes its answer in that page, simple_transaction_set publishes the length, reads
// return it, and release frees the page.
EXPORT_SYMBOL(simple_transaction_get);
EXPORT_SYMBOL(simple_transaction_read);
EXPORT_SYMBOL(simple_transaction_release);
EXPORT_SYMBOL(simple_transaction_set);
EXPORT_SYMBOL(writeback_inodes_sb_if_idle);
EXPORT_SYMBOL(follow_down);
EXPORT_SYMBOL(follow_up);
EXPORT_SYMBOL(vfs_path_lookup);
EXPORT_SYMBOL(page_readlink);
// Works in two passes: an unused mount is marked on one call and removed on the next if it is
// still marked and unused. Use in between clears the mark, so the interval between calls is the
// shortest idle time before expiry.
EXPORT_SYMBOL(mark_mounts_for_expiry);
// Reports whether the mount looked unused at the time of the call. The answer can be out of date
// at once, so it is a hint and the unmount itself still has to cope with a busy mount.
EXPORT_SYMBOL(may_umount);
EXPORT_SYMBOL(may_umount_tree);
EXPORT_SYMBOL(replace_mount_options);
// Gives the current task its own root and working directory record. A kernel thread shares that
// record with others, so one that changes directory without this call would move them as well.
EXPORT_SYMBOL(unshare_fs_struct);
EXPORT_SYMBOL(generic_file_open);
EXPORT_SYMBOL(lookup_instantiate_filp);
EXPORT_SYMBOL(file_fsync);
EXPORT_SYMBOL(posix_acl_from_mode);
EXPORT_SYMBOL(dcookie_register);
EXPORT_SYMBOL(dcookie_unregister);
EXPORT_SYMBOL(get_dcookie);
EXPORT_SYMBOL(posix_lock_file_wait);
EXPORT_SYMBOL(posix_unblock_lock);
EXPORT_SYMBOL(vfs_cancel_lock);
EXPORT_SYMBOL(__break_lease);
EXPORT_SYMBOL(lease_get_mtime);
EXPORT_SYMBOL(lock_may_read);
// Like lock_may_read, this answers for a byte range and an inode and takes no lock. The result
// tells whether existing locks stand in the way at that moment.
EXPORT_SYMBOL(lock_may_write);
EXPORT_SYMBOL(vfs_setlease);
EXPORT_SYMBOL(debugfs_create_blob);
EXPORT_SYMBOL(debugfs_create_bool);
EXPORT_SYMBOL(debugfs_create_size_t);
EXPORT_SYMBOL(debugfs_create_symlink);
EXPORT_SYMBOL(debugfs_rename);

// /proc entries served through record files.
EXPORT_SYMBOL(proc_zq_dir);
// The data pointer is stored before the entry becomes visible. Creating the entry first and
// setting the pointer afterwards would leave a gap in which an open could find it null.
EXPORT_SYMBOL(proc_create_data);
EXPORT_SYMBOL(remove_proc_entry);
EXPORT_SYMBOL(seq_open);
EXPORT_SYMBOL(seq_read);
EXPORT_SYMBOL(seq_lseek);
EXPORT_SYMBOL(seq_release);
// The list helpers only step through the entries. The start method has to take the lock that
// protects the list and the stop method to drop it, because the walk spans both.
EXPORT_SYMBOL(seq_list_start);
EXPORT_SYMBOL(seq_list_next);

// Character devices and the device model.
EXPORT_SYMBOL(__register_chrdev);
// The major, base minor and count given here have to match the registration. A registration that
// asked for major 0 received a free one as its return value, and that value is what belongs in
// this call.
EXPORT_SYMBOL(__unregister_chrdev);
EXPORT_SYMBOL(register_chrdev_region);
EXPORT_SYMBOL(alloc_chrdev_region);
EXPORT_SYMBOL(unregister_chrdev_region);
EXPORT_SYMBOL(cdev_init);
EXPORT_SYMBOL(cdev_alloc);
// The device is live as soon as this succeeds, and an open can arrive before the call returns.
// Whatever the file operations use has to be ready first.
EXPORT_SYMBOL(cdev_add);
EXPORT_SYMBOL(cdev_del);
// class_create is a macro that adds a static lock-class key for each place it is used and then
// calls this function. Failure comes back as an error pointer, so a null test does not detect it.
EXPORT_SYMBOL(__class_create);
EXPORT_SYMBOL(class_destroy);
EXPORT_SYMBOL(device_create);
EXPORT_SYMBOL(device_destroy);
EXPORT_SYMBOL(kobject_put);

// A container's own sysfs, device trees and tty class, built and removed in its context.
EXPORT_SYMBOL(sysfs_fs_type);
EXPORT_SYMBOL(sysfs_new_dirent);
EXPORT_SYMBOL(sysfs_put);
EXPORT_SYMBOL(devices_init);
EXPORT_SYMBOL(devices_fini);
EXPORT_SYMBOL(classes_init);
EXPORT_SYMBOL(classes_fini);
EXPORT_SYMBOL(init_ve_tty_class);
EXPORT_SYMBOL(fini_ve_tty_class);
// Its own network: a "net" class for its interfaces, and its namespace's last reference.
EXPORT_SYMBOL(init_ve_netclass);
EXPORT_SYMBOL(fini_ve_netclass);
// put_net is inline and calls this function only when the count has reached zero, so a module that
// drops ordinary references still links against it. Calling it directly would tear down a name
// space that others hold.
EXPORT_SYMBOL(__put_net);
// Its own ptys: a devpts instance and a pair of drivers.
EXPORT_SYMBOL(devpts_fs_type);
EXPORT_SYMBOL(init_ve_pty);
EXPORT_SYMBOL(fini_ve_pty);

// Network devices.
EXPORT_SYMBOL(alloc_netdev_mq);
EXPORT_SYMBOL(free_netdev);
// Fills the unit number of a pattern such as eth%d with the lowest one free. With eth0 and eth2
// present the result is eth1.
EXPORT_SYMBOL(dev_alloc_name);
// Expects the caller to hold the rtnl lock. register_netdev, further down, takes the lock itself
// and would deadlock in a caller that already has it.
EXPORT_SYMBOL(register_netdevice);
EXPORT_SYMBOL(unregister_netdevice);
// Aggregating devices and the outside checkpoint machinery.
EXPORT_SYMBOL(netdev_set_master);
EXPORT_SYMBOL(netdev_increment_features);
EXPORT_SYMBOL(netdev_bonding_change);
EXPORT_SYMBOL(netdev_drivername);
EXPORT_SYMBOL(dev_get_by_flags);
EXPORT_SYMBOL(__dev_getfirstbyhwtype);
// Returns the device with a reference that dev_put drops. The form with leading underscores
// returns a bare pointer, which is good only while the caller holds the rtnl lock.
EXPORT_SYMBOL(dev_getfirstbyhwtype);
EXPORT_SYMBOL(register_netdev_rst);
EXPORT_SYMBOL(unregister_netdev_rst);
EXPORT_SYMBOL(netdev_find_rst);

// Receive offload's steps, for outside protocol and VLAN code.
EXPORT_SYMBOL(napi_gro_receive);
EXPORT_SYMBOL(napi_get_frags);
EXPORT_SYMBOL(napi_gro_frags);
// Hands the packets held back for merging up the stack. It has to run when a poll round completes,
// or the held packets would sit there until more traffic arrived.
EXPORT_SYMBOL(napi_gro_flush);
EXPORT_SYMBOL(napi_reuse_skb);
EXPORT_SYMBOL(napi_frags_skb);
EXPORT_SYMBOL(napi_frags_finish);
EXPORT_SYMBOL(napi_skb_finish);
EXPORT_SYMBOL(skb_gro_reset_offset);
EXPORT_SYMBOL(dev_gro_receive);
// The default ethtool operations, for drivers.
EXPORT_SYMBOL(ethtool_op_get_link);
EXPORT_SYMBOL(ethtool_op_get_rx_csum);
EXPORT_SYMBOL(ethtool_op_get_tx_csum);
EXPORT_SYMBOL(ethtool_op_set_tx_csum);
// The three transmit checksum setters switch different feature bits: plain is for IPv4 TCP and
// UDP, hw for a device that sums arbitrary protocols, and ipv6 for both address families. A driver
// picks the one that matches its hardware.
EXPORT_SYMBOL(ethtool_op_set_tx_hw_csum);
EXPORT_SYMBOL(ethtool_op_set_tx_ipv6_csum);
EXPORT_SYMBOL(ethtool_op_get_sg);
EXPORT_SYMBOL(ethtool_op_set_sg);
EXPORT_SYMBOL(ethtool_op_get_tso);
EXPORT_SYMBOL(ethtool_op_set_tso);
EXPORT_SYMBOL(ethtool_op_get_ufo);
EXPORT_SYMBOL(ethtool_op_set_ufo);
EXPORT_SYMBOL(ethtool_op_get_flags);
EXPORT_SYMBOL(ethtool_op_set_flags);
// A container's own net class, for the management module; its sockets' end when it stops.
EXPORT_SYMBOL(ve_net_class_attributes);
EXPORT_SYMBOL(tcp_v4_kill_ve_sockets);
// Local sockets' descriptor-carrying buffers, and memberships a driver announces again.
EXPORT_SYMBOL(unix_destruct_fds);
EXPORT_SYMBOL(ip_mc_rejoin_group);
// The UDP library the other family's sockets use.
EXPORT_SYMBOL(udp_lib_get_port);
EXPORT_SYMBOL(udp_lib_unhash);
EXPORT_SYMBOL(udp_lib_setsockopt);
EXPORT_SYMBOL(udp_lib_getsockopt);
EXPORT_SYMBOL(udp_disconnect);
EXPORT_SYMBOL(udp_ioctl);
EXPORT_SYMBOL(udp_poll);
// Discards data queued on a corked socket but not yet sent. Error paths and closing need it so
// that half-built datagrams are freed.
EXPORT_SYMBOL(udp_flush_pending_frames);
EXPORT_SYMBOL(udp_sendmsg);
EXPORT_SYMBOL(udp_proc_register);
EXPORT_SYMBOL(udp_proc_unregister);
EXPORT_SYMBOL(ip4_datagram_connect);
EXPORT_SYMBOL(rtnl_lock);
// Dropping this lock also finishes the unregistering of devices queued while it was held, which
// can sleep and wait for the last references. A caller that still holds a reference to such a
// device can therefore hang here.
EXPORT_SYMBOL(rtnl_unlock);
// The underscored link forms expect the rtnl lock to be held; the plain forms take it themselves.
// This is the same division as between register_netdevice and register_netdev.
EXPORT_SYMBOL(__rtnl_link_register);
EXPORT_SYMBOL(rtnl_link_register);
EXPORT_SYMBOL(__rtnl_link_unregister);
EXPORT_SYMBOL(rtnl_link_unregister);
EXPORT_SYMBOL(rtnl_kill_links);
EXPORT_SYMBOL(ether_setup);
EXPORT_SYMBOL(netif_carrier_on);
EXPORT_SYMBOL(netif_carrier_off);
EXPORT_SYMBOL(eth_validate_addr);
EXPORT_SYMBOL(kfree_skb);
EXPORT_SYMBOL(get_random_bytes);
// Ethernet drivers: registration, their queue, received frames and the standard operations.
EXPORT_SYMBOL(register_netdev);
EXPORT_SYMBOL(unregister_netdev);
EXPORT_SYMBOL(alloc_etherdev_mq);
// Clears a transmit queue's stopped state and schedules it. Drivers call it from completion
// handling once descriptors are free again; without it a queue stopped for lack of room would stay
// stopped.
EXPORT_SYMBOL(netif_tx_wake_queue);
EXPORT_SYMBOL(netif_device_detach);
EXPORT_SYMBOL(netif_device_attach);
EXPORT_SYMBOL(netif_rx);
// Returns the protocol for skb->protocol and moves the data start past the 14-byte Ethernet
// header. A 1514-byte frame without its checksum is left with 1500 bytes of data, so the driver
// must not pull the header itself.
EXPORT_SYMBOL(eth_type_trans);
EXPORT_SYMBOL(eth_mac_addr);
// Accepts an MTU from 68 to 1500 and returns -EINVAL otherwise. A driver for larger frames has to
// supply its own method.
EXPORT_SYMBOL(eth_change_mtu);
EXPORT_SYMBOL(print_mac);
EXPORT_SYMBOL(sysfs_format_mac);
EXPORT_SYMBOL(dev_alloc_skb);
EXPORT_SYMBOL(skb_dma_map);
EXPORT_SYMBOL(skb_dma_unmap);
// Neither seeds nor inverts the result. For an Ethernet frame check the caller passes ~0 as the
// start value and inverts the outcome; a caller that leaves that out gets a different sum over the
// same bytes.
EXPORT_SYMBOL(crc32_le);
// Reverses the order of all 32 bits, so 0x00000001 becomes 0x80000000. Together with a CRC it
// serves hardware that numbers its hash bits from the other end.
EXPORT_SYMBOL(bitrev32);

// Device drivers: I/O ports, interrupt lines and short waits.
EXPORT_SYMBOL(ioport_resource);
// Returns null when the range overlaps one already claimed. request_region passes ioport_resource
// as the parent, so both symbols are needed for the one macro.
EXPORT_SYMBOL(__request_region);
EXPORT_SYMBOL(__release_region);
// request_irq is an inline wrapper that calls this with no thread function. A shared line needs a
// non-null and distinct device cookie, because free_irq finds the handler to remove by that value.
EXPORT_SYMBOL(request_threaded_irq);
EXPORT_SYMBOL(free_irq);
// Returns without waiting for a handler that is running. It is the form to use inside the line's
// own handler, where disable_irq would wait for itself.
EXPORT_SYMBOL(disable_irq_nosync);
EXPORT_SYMBOL(disable_irq);
// Disables nest: after two calls to disable the line, the first enable leaves it off and the
// second turns it on.
EXPORT_SYMBOL(enable_irq);
EXPORT_SYMBOL(acpi_register_gsi);
// The counter wraps, on a 32-bit machine within days or weeks according to the tick rate. Compare
// times with time_after and time_before, which look at the signed difference, instead of the plain
// < operator.
EXPORT_SYMBOL(jiffies);
EXPORT_SYMBOL(__udelay);
// Sleeps for at least the time asked, so it needs process context. __udelay spins instead, which
// works in atomic context but holds the CPU for the whole delay.
EXPORT_SYMBOL(msleep);
EXPORT_SYMBOL(hrtimer_start);
// Waits for a callback that is already running. The caller must not hold a lock the callback
// takes, and must not be the callback, or the wait does not end.
EXPORT_SYMBOL(hrtimer_cancel);
EXPORT_SYMBOL(tasklet_hrtimer_init);
EXPORT_SYMBOL(tasklet_kill);
EXPORT_SYMBOL(synchronize_rcu_expedited);
EXPORT_SYMBOL(_spin_lock_irqsave);
EXPORT_SYMBOL(_spin_unlock_irqrestore);

// Netlink: kernel sockets that broadcast, and the buffers they send.
EXPORT_SYMBOL(init_net);
EXPORT_SYMBOL(netlink_kernel_create);
EXPORT_SYMBOL(netlink_kernel_release);
// Consumes the buffer whether or not anyone was listening, so the sender must not touch or free it
// afterwards. A result of -ESRCH means that no listener was reached.
EXPORT_SYMBOL(netlink_broadcast);
EXPORT_SYMBOL(__alloc_skb);
// Extends the data at the tail and returns the start of the new area. The room has to have been
// allocated; running past the end is treated as a bug and stops the kernel.
EXPORT_SYMBOL(skb_put);

// Power management.
EXPORT_SYMBOL(pm_qos_requirement);
EXPORT_SYMBOL(__pm_runtime_get);
EXPORT_SYMBOL(__pm_runtime_put);
// The status is set while runtime management is disabled, so a driver tells the core that its
// device is already powered and calls pm_runtime_enable afterwards. With the order reversed the
// call is refused.
EXPORT_SYMBOL(__pm_runtime_set_status);
EXPORT_SYMBOL(__pm_runtime_disable);
EXPORT_SYMBOL(pm_runtime_enable);
// Lowers the usage count without starting an idle check. It suits error paths that only undo a
// count, where the ordinary put might suspend the device.
EXPORT_SYMBOL(pm_runtime_put_noidle);
EXPORT_SYMBOL(pm_request_idle);
EXPORT_SYMBOL(pm_schedule_suspend);

// Tracepoints: probes registered from modules, and the points module code fires itself.
EXPORT_SYMBOL(tracepoint_probe_register);
EXPORT_SYMBOL(tracepoint_probe_unregister);
// The noupdate forms change the probe list without patching the trace points, so that several
// changes can be made together. They take effect when tracepoint_probe_update_all runs.
EXPORT_SYMBOL(tracepoint_probe_register_noupdate);
EXPORT_SYMBOL(tracepoint_probe_unregister_noupdate);
EXPORT_SYMBOL(tracepoint_probe_update_all);
EXPORT_SYMBOL(tracepoint_iter_start);
EXPORT_SYMBOL(tracepoint_iter_next);
EXPORT_SYMBOL(tracepoint_iter_stop);
EXPORT_SYMBOL(tracepoint_iter_reset);
EXPORT_SYMBOL(tracepoint_get_iter_range);
// Drivers fire these themselves: bio completion and request remapping.
EXPORT_SYMBOL(__tracepoint_block_bio_complete);
EXPORT_SYMBOL(__tracepoint_block_remap);
EXPORT_SYMBOL(__tracepoint_block_rq_remap);
// The allocation helpers are inline and contain their trace points, so a module that merely
// allocates memory refers to these structures. They are needed even when no probe is registered.
EXPORT_SYMBOL(__tracepoint_kmalloc);
EXPORT_SYMBOL(__tracepoint_kmem_cache_alloc);
EXPORT_SYMBOL(__tracepoint_kmalloc_node);
EXPORT_SYMBOL(__tracepoint_kmem_cache_alloc_node);
EXPORT_SYMBOL(__tracepoint_kfree);
EXPORT_SYMBOL(__tracepoint_kmem_cache_free);
EXPORT_SYMBOL(__tracepoint_module_get);
EXPORT_SYMBOL(__tracepoint_power_start);
EXPORT_SYMBOL(__tracepoint_power_end);
EXPORT_SYMBOL(__tracepoint_power_frequency);
EXPORT_SYMBOL(__tracepoint_kfree_skb);
EXPORT_SYMBOL(__tracepoint_napi_poll);

// Relay channels and the debugfs files that carry them.
EXPORT_SYMBOL(relay_open);
// Serves a channel opened before debugfs could be used: the buffers gather data from the start and
// this call adds the files later.
EXPORT_SYMBOL(relay_late_setup_files);
EXPORT_SYMBOL(relay_close);
EXPORT_SYMBOL(relay_flush);
EXPORT_SYMBOL(relay_reset);
EXPORT_SYMBOL(relay_subbufs_consumed);
// The inline writers call this when the next record does not fit in the current sub-buffer. It
// moves to the next one and can return 0, in which case the record is dropped.
EXPORT_SYMBOL(relay_switch_subbuf);
// Full means that the sub-buffers produced less those consumed have reached the number available.
// With 8 of them, 10 produced and 2 consumed give a difference of 8, which is full; one more
// consumed makes room.
EXPORT_SYMBOL(relay_buf_full);
EXPORT_SYMBOL(relay_file_operations);
// Leaves out the debug check that smp_processor_id can make. The number may be stale at once if
// the task can migrate, so it is for callers that have preemption off or can live with a wrong
// CPU.
EXPORT_SYMBOL(raw_smp_processor_id);
EXPORT_SYMBOL(debugfs_create_file);
EXPORT_SYMBOL(debugfs_create_dir);
EXPORT_SYMBOL(debugfs_remove);

// Memory type ranges (a frame buffer's write-combining).
EXPORT_SYMBOL(mtrr_add);
// mtrr_add returns a register number, or a negative error, and that number is passed back here.
// The processor has few such registers, so a driver has to cope with the add having failed.
EXPORT_SYMBOL(mtrr_del);

// In-kernel file watches.
EXPORT_SYMBOL(inotify_init);
EXPORT_SYMBOL(inotify_destroy);
EXPORT_SYMBOL(inotify_init_watch);
EXPORT_SYMBOL(get_inotify_watch);
EXPORT_SYMBOL(put_inotify_watch);
EXPORT_SYMBOL(inotify_add_watch);
EXPORT_SYMBOL(inotify_clone_watch);
EXPORT_SYMBOL(inotify_find_watch);
EXPORT_SYMBOL(inotify_find_update_watch);
EXPORT_SYMBOL(inotify_rm_wd);
EXPORT_SYMBOL(inotify_rm_watch);
EXPORT_SYMBOL(inotify_remove_watch_locked);
EXPORT_SYMBOL(inotify_evict_watch);
// Keeps the watched file system from being unmounted while the caller removes a watch. The pin and
// unpin calls enclose that work, and the pin can fail if the unmount is already under way.
EXPORT_SYMBOL(pin_inotify_watch);
EXPORT_SYMBOL(unpin_inotify_watch);
EXPORT_SYMBOL(inotify_inode_queue_event);
EXPORT_SYMBOL(inotify_dentry_parent_queue_event);
EXPORT_SYMBOL(inotify_get_cookie);
EXPORT_SYMBOL(inotify_inode_is_dead);
EXPORT_SYMBOL(inotify_unmount_inodes);
EXPORT_SYMBOL(inotify_d_instantiate);
EXPORT_SYMBOL(inotify_d_move);
EXPORT_SYMBOL(fsnotify);
EXPORT_SYMBOL(__fsnotify_parent);

// Key requests for key types of modules.
EXPORT_SYMBOL(request_key);
EXPORT_SYMBOL(request_key_with_auxdata);
// Returns without waiting, so the key may still be under construction. The caller runs
// wait_for_key_construction before it reads the payload, while plain request_key does that wait
// itself.
EXPORT_SYMBOL(request_key_async);
EXPORT_SYMBOL(request_key_async_with_auxdata);
EXPORT_SYMBOL(wait_for_key_construction);
EXPORT_SYMBOL(complete_request_key);

// Hypervisor console back ends.
EXPORT_SYMBOL(hvc_instantiate);
EXPORT_SYMBOL(hvc_alloc);
EXPORT_SYMBOL(hvc_remove);
// Returns a mask of pending work that the caller hands to the flip-buffer push and to hvc_kick. A
// back end with an interrupt calls it from the handler; one without relies on the console thread.
EXPORT_SYMBOL(hvc_poll);
EXPORT_SYMBOL(hvc_kick);
EXPORT_SYMBOL(__hvc_resize);
EXPORT_SYMBOL(notifier_add_irq);
EXPORT_SYMBOL(notifier_del_irq);
EXPORT_SYMBOL(notifier_hangup_irq);

// Block drivers: majors, disks, request queues, requests and bios.
EXPORT_SYMBOL(register_blkdev);
EXPORT_SYMBOL(unregister_blkdev);
EXPORT_SYMBOL(alloc_disk);
// The disk is live from here on, and its partitions are read during the call. The queue, capacity
// and operations have to be set first, because requests arrive before it returns.
EXPORT_SYMBOL(add_disk);
EXPORT_SYMBOL(del_gendisk);
// Drops the reference that alloc_disk gave. It comes after del_gendisk, which takes the disk out
// of view but does not free the structure.
EXPORT_SYMBOL(put_disk);
EXPORT_SYMBOL(set_disk_ro);
EXPORT_SYMBOL(bdget_disk);
EXPORT_SYMBOL(blkdev_get);
EXPORT_SYMBOL(blkdev_put);
EXPORT_SYMBOL(bd_claim_by_disk);
EXPORT_SYMBOL(bd_release_from_disk);
// The request function passed here is called with the queue lock held and interrupts off, so it
// must not sleep. The lock pointer is supplied by the driver and has to outlive the queue.
EXPORT_SYMBOL(blk_init_queue);
EXPORT_SYMBOL(blk_cleanup_queue);
EXPORT_SYMBOL(blk_queue_logical_block_size);
EXPORT_SYMBOL(blk_queue_softirq_done);
EXPORT_SYMBOL(blk_queue_bounce_limit);
EXPORT_SYMBOL(blk_max_low_pfn);
// Combines blk_peek_request and blk_start_request: it takes the next request off the queue and
// starts its timeout. The driver then has to complete or requeue that request.
EXPORT_SYMBOL(blk_fetch_request);
// The underscored form expects the queue lock to be held, and the plain form next to it takes the
// lock. Using the wrong one in a request function either deadlocks or completes unprotected.
EXPORT_SYMBOL(__blk_end_request_all);
EXPORT_SYMBOL(blk_end_request_all);
EXPORT_SYMBOL(blk_complete_request);
EXPORT_SYMBOL(blk_unplug);
EXPORT_SYMBOL(bio_alloc);
// Returns the length added, or 0 when the queue's limits do not admit the page. On a short result
// the caller submits the bio it has and puts the page in a new one.
EXPORT_SYMBOL(bio_add_page);
EXPORT_SYMBOL(bio_put);
// Completion can run before this returns, and the completion may drop the last reference. A
// submitter that wants to look at the bio afterwards takes its own reference first.
EXPORT_SYMBOL(submit_bio);
EXPORT_SYMBOL(kmap_atomic);
EXPORT_SYMBOL(kmap_atomic_pfn);
// No sleeping is allowed between the map and this call, and nested mappings are undone in reverse
// order. On some configurations it takes the mapped address, not the page that was mapped.
EXPORT_SYMBOL(kunmap_atomic);
EXPORT_SYMBOL(vmalloc);
EXPORT_SYMBOL(vfree);
// Locked-memory accounting for drivers that pin user memory, and the vDSO mapping for code
// that rebuilds a process at a known layout.
EXPORT_SYMBOL(account_locked_memory);
EXPORT_SYMBOL(refund_locked_memory);
EXPORT_SYMBOL(arch_setup_additional_pages);
EXPORT_SYMBOL(mem_map);
// pci_register_driver adds the calling module and its name and then calls this function. Matching
// devices already present may be probed before it returns.
EXPORT_SYMBOL(__pci_register_driver);
EXPORT_SYMBOL(pci_unregister_driver);
EXPORT_SYMBOL(pci_enable_device);
EXPORT_SYMBOL(pci_disable_device);
EXPORT_SYMBOL(pci_set_master);
// Zero means the vectors were granted and a negative value means failure. A positive value is the
// number that could have been had: asked for 4, a result of 1 says to try again with 1 or fall
// back. pci_enable_msix reports in the same way.
EXPORT_SYMBOL(pci_enable_msi_block);
EXPORT_SYMBOL(pci_disable_msi);
EXPORT_SYMBOL(pci_enable_msix);
EXPORT_SYMBOL(pci_disable_msix);
EXPORT_SYMBOL(pci_request_regions);
EXPORT_SYMBOL(pci_release_regions);
EXPORT_SYMBOL(pci_read_config_dword);
EXPORT_SYMBOL(pci_write_config_dword);
EXPORT_SYMBOL(pci_dev_get);
EXPORT_SYMBOL(pci_dev_put);
// Drops the reference on the device passed as the starting point and returns the next with a new
// one. A loop that runs to null is balanced, while leaving early needs a pci_dev_put.
EXPORT_SYMBOL(pci_get_device);
EXPORT_SYMBOL(pci_fixup_device);
EXPORT_SYMBOL(pci_pci_problems);
EXPORT_SYMBOL(isa_dma_bridge_buggy);
EXPORT_SYMBOL(ioremap_nocache);
EXPORT_SYMBOL(iounmap);
EXPORT_SYMBOL(dev_driver_string);
EXPORT_SYMBOL(dev_get_drvdata);
EXPORT_SYMBOL(dev_set_drvdata);
EXPORT_SYMBOL(devm_kzalloc);
EXPORT_SYMBOL(pcim_enable_device);
// A managed device is disabled when its driver detaches. Pinning it leaves it enabled, for
// hardware that the system needs after the driver has gone.
EXPORT_SYMBOL(pcim_pin_device);
// Maps a BAR whether it is memory or I/O ports. The returned cookie goes to ioread32 and its
// relatives, which tell the two kinds apart; it is not an ordinary pointer to dereference.
EXPORT_SYMBOL(pci_iomap);
EXPORT_SYMBOL(pci_iounmap);
EXPORT_SYMBOL(pcim_iomap_table);
EXPORT_SYMBOL(pcim_iomap);
EXPORT_SYMBOL(pcim_iounmap);
EXPORT_SYMBOL(pcim_iomap_regions);
EXPORT_SYMBOL(pcim_iomap_regions_request_all);
EXPORT_SYMBOL(pcim_iounmap_regions);
EXPORT_SYMBOL(pci_set_power_state);
EXPORT_SYMBOL(pci_choose_state);
EXPORT_SYMBOL(ioread32);
EXPORT_SYMBOL(iowrite32);
EXPORT_SYMBOL(ioread8);
EXPORT_SYMBOL(iowrite8);
EXPORT_SYMBOL(ioread16);
EXPORT_SYMBOL(iowrite16);
// Fails when the platform cannot meet the mask, and the driver then tries a smaller one. A 32-bit
// mask, 0xffffffff, limits streaming mappings to the first 4 GiB; coherent memory has its own
// mask, set by the next call.
EXPORT_SYMBOL(pci_set_dma_mask);
EXPORT_SYMBOL(pci_set_consistent_dma_mask);
EXPORT_SYMBOL(dma_alloc_coherent);
EXPORT_SYMBOL(dma_free_coherent);

// File systems on block devices: instances, inodes and names, device buffers and the page helpers.
EXPORT_SYMBOL(register_filesystem);
EXPORT_SYMBOL(unregister_filesystem);
EXPORT_SYMBOL(get_sb_bdev);
EXPORT_SYMBOL(kill_block_super);
EXPORT_SYMBOL(sb_min_blocksize);
EXPORT_SYMBOL(iget_locked);
// iget_locked returns a new inode locked and marked new. The file system fills it in and calls
// this to let waiters through; an inode already in the cache comes back without the mark and must
// not be filled again.
EXPORT_SYMBOL(unlock_new_inode);
EXPORT_SYMBOL(iput);
EXPORT_SYMBOL(current_fs_time);
EXPORT_SYMBOL(d_alloc_root);
// The dentry takes over the caller's inode reference, so no iput follows. A null inode makes the
// dentry a negative one, recording that the name does not exist.
EXPORT_SYMBOL(d_instantiate);
EXPORT_SYMBOL(d_rehash);
// Returns a buffer holding the block's contents, or null when the read failed. Each success is
// balanced with brelse, whose inline wrapper calls __brelse only for a non-null buffer.
EXPORT_SYMBOL(__bread);
EXPORT_SYMBOL(__brelse);
EXPORT_SYMBOL(mark_buffer_dirty);
EXPORT_SYMBOL(sync_dirty_buffer);
EXPORT_SYMBOL(submit_bh);
// The completion that submit_bh calls for a simple synchronous write: it records the outcome,
// unlocks the buffer and drops a reference. The submitter therefore locks the buffer and takes
// that reference beforehand.
EXPORT_SYMBOL(end_buffer_write_sync);
EXPORT_SYMBOL(mpage_readpage);
EXPORT_SYMBOL(mpage_readpages);
EXPORT_SYMBOL(mpage_writepages);
EXPORT_SYMBOL(nobh_write_begin);
EXPORT_SYMBOL(nobh_write_end);
EXPORT_SYMBOL(nobh_writepage);
EXPORT_SYMBOL(generic_block_bmap);
EXPORT_SYMBOL(generic_block_fiemap);
// The helpers that keep buffers on a file's pages: reads, write-back, prepared and committed
// writes, mapped writes, files filled in order, and truncation.
EXPORT_SYMBOL(block_read_full_page);
EXPORT_SYMBOL(block_is_partially_uptodate);
// The part of the last page beyond the end of the file is cleared before writing. For a 5000-byte
// file and 4096-byte pages the second page holds 904 bytes, and the other 3192 go out as zeros.
EXPORT_SYMBOL(block_write_full_page);
EXPORT_SYMBOL(block_write_full_page_endio);
EXPORT_SYMBOL(block_prepare_write);
EXPORT_SYMBOL(block_commit_write);
// Clears blocks that were newly allocated for a write whose copy then failed. Without it those
// blocks would keep what was on the disk before and show it to readers of the file.
EXPORT_SYMBOL(page_zero_new_buffers);
EXPORT_SYMBOL(block_write_begin);
EXPORT_SYMBOL(block_write_end);
// Commits the copied range, raises the file size if it grew, then unlocks and releases the page.
// block_write_end only commits the buffers, which leaves the size and the page to its caller.
EXPORT_SYMBOL(generic_write_end);
EXPORT_SYMBOL(block_page_mkwrite);
// For file systems that cannot store holes. It writes zeros from the old end of the file up to the
// write position: a write at 10000 into a 4000-byte file first fills the 6000 bytes between.
EXPORT_SYMBOL(cont_write_begin);
EXPORT_SYMBOL(generic_cont_expand_simple);
EXPORT_SYMBOL(block_truncate_page);
EXPORT_SYMBOL(nobh_truncate_page);
EXPORT_SYMBOL(mpage_writepage);
EXPORT_SYMBOL(filemap_fault);
EXPORT_SYMBOL(generic_file_llseek);
EXPORT_SYMBOL(default_llseek);
EXPORT_SYMBOL(no_llseek);
EXPORT_SYMBOL(nonseekable_open);
// Runs the file's aio_read and waits if the request was queued. A file system can supply just the
// asynchronous method and use this and do_sync_write for the plain ones.
EXPORT_SYMBOL(do_sync_read);
EXPORT_SYMBOL(do_sync_write);
EXPORT_SYMBOL(generic_file_aio_read);
EXPORT_SYMBOL(generic_file_aio_write);
EXPORT_SYMBOL(generic_file_mmap);

// The page cache for file systems and drivers built as modules: lookups and insertion, the
// page lock and bit waits (lock_page is the inline wrapper around the slow paths), cache-page
// reads, the write path's steps, write-out and its waits, and the user-vector helpers. A
// page got from a lookup goes back with put_page.
EXPORT_SYMBOL(add_to_page_cache_locked);
EXPORT_SYMBOL(add_to_page_cache_lru);
EXPORT_SYMBOL(find_get_page);
// Takes the page lock as well as the reference and checks that the page still belongs to the
// mapping, starting over if truncation removed it meanwhile. It can sleep; find_get_page does not
// lock.
EXPORT_SYMBOL(find_lock_page);
EXPORT_SYMBOL(find_or_create_page);
EXPORT_SYMBOL(grab_cache_page_write_begin);
EXPORT_SYMBOL(grab_cache_page_nowait);
// Stops at the first gap in the indexes. Starting at 3 with pages 3, 4 and 6 cached, it returns 3
// and 4, while the tagged lookup skips gaps and returns pages bearing the tag.
EXPORT_SYMBOL(find_get_pages_contig);
EXPORT_SYMBOL(find_get_pages_tag);
EXPORT_SYMBOL(__lock_page);
EXPORT_SYMBOL(__lock_page_killable);
EXPORT_SYMBOL(unlock_page);
EXPORT_SYMBOL(wait_on_page_bit);
EXPORT_SYMBOL(add_page_wait_queue);
// Clears the write-back state and wakes the waiters. A write-out path that set the state has to
// get here on failure too, or a later sync waits for ever.
EXPORT_SYMBOL(end_page_writeback);
EXPORT_SYMBOL(put_page);
EXPORT_SYMBOL(read_cache_page);
// Starts the read and may return before the page is up to date. read_cache_page waits and turns a
// failed read into an error pointer.
EXPORT_SYMBOL(read_cache_page_async);
EXPORT_SYMBOL(read_cache_page_gfp);
// Expects the inode mutex to be held and leaves synchronous flushing to the caller.
// generic_file_aio_write takes the mutex and does the flush around it.
EXPORT_SYMBOL(__generic_file_aio_write);
EXPORT_SYMBOL(generic_file_buffered_write);
EXPORT_SYMBOL(generic_file_direct_write);
EXPORT_SYMBOL(generic_write_checks);
EXPORT_SYMBOL(generic_segment_checks);
EXPORT_SYMBOL(pagecache_write_begin);
EXPORT_SYMBOL(pagecache_write_end);
EXPORT_SYMBOL(generic_file_readonly_mmap);
EXPORT_SYMBOL(filemap_fdatawrite);
EXPORT_SYMBOL(filemap_fdatawrite_range);
EXPORT_SYMBOL(filemap_flush);
EXPORT_SYMBOL(filemap_fdatawait);
EXPORT_SYMBOL(filemap_fdatawait_range);
// Starts write-out and then waits for it. The flush and fdatawrite calls only start it, and a
// caller that needs the data on the device also has to look at the error from the wait.
EXPORT_SYMBOL(filemap_write_and_wait);
EXPORT_SYMBOL(filemap_write_and_wait_range);
EXPORT_SYMBOL(try_to_release_page);
EXPORT_SYMBOL(file_remove_suid);
EXPORT_SYMBOL(should_remove_suid);
EXPORT_SYMBOL(iov_iter_advance);
// Touches the user memory before the page is locked, so that the atomic copy afterwards seldom
// faults. Faulting with the page locked could deadlock when the source is a mapping of that same
// page; a short copy makes the caller retry.
EXPORT_SYMBOL(iov_iter_fault_in_readable);
EXPORT_SYMBOL(iov_iter_copy_from_user);
EXPORT_SYMBOL(iov_iter_copy_from_user_atomic);
EXPORT_SYMBOL(iov_iter_single_seg_count);
EXPORT_SYMBOL(generic_error_remove_page);
EXPORT_SYMBOL(generic_read_dir);
EXPORT_SYMBOL(simple_getattr);
EXPORT_SYMBOL(simple_sync_file);
EXPORT_SYMBOL(__mutex_init);
EXPORT_SYMBOL(strncmp);
EXPORT_SYMBOL(strnlen);

// SysRq: console back ends hand it their keys; drivers add keys of their own.
EXPORT_SYMBOL(handle_sysrq);
EXPORT_SYMBOL(register_sysrq_key);
EXPORT_SYMBOL(unregister_sysrq_key);

// Hot-plug drivers' slots and framebuffer drivers.
EXPORT_SYMBOL(pci_hp_create_module_link);
EXPORT_SYMBOL(pci_hp_remove_module_link);
EXPORT_SYMBOL(fb_is_primary_device);

// The console's drawing sets and fonts, for framebuffer drivers that draw consoles.
EXPORT_SYMBOL(fbcon_set_bitops);
EXPORT_SYMBOL(fbcon_set_rotate);
EXPORT_SYMBOL(fbcon_rotate_cw);
EXPORT_SYMBOL(fbcon_rotate_ud);
EXPORT_SYMBOL(fbcon_rotate_ccw);
EXPORT_SYMBOL(fbcon_set_tileops);
EXPORT_SYMBOL(soft_cursor);
EXPORT_SYMBOL(find_font);
EXPORT_SYMBOL(get_default_font);

// Framebuffer drivers: the registry, the mode option, monitor data, the mode tables, the
// software drawing and the system-memory read and write.
EXPORT_SYMBOL(registered_fb);
EXPORT_SYMBOL(num_registered_fb);
EXPORT_SYMBOL(fb_mode_option);
EXPORT_SYMBOL(fb_parse_edid);
EXPORT_SYMBOL(fb_edid_to_monspecs);
// Frees a mode table that the monitor-data parser allocated. The built-in tables such as
// vesa_modes are not allocated and do not belong here.
EXPORT_SYMBOL(fb_destroy_modedb);
EXPORT_SYMBOL(fb_get_mode);
EXPORT_SYMBOL(fb_validate_mode);
EXPORT_SYMBOL(fb_firmware_edid);
EXPORT_SYMBOL(fb_find_mode_cvt);
EXPORT_SYMBOL(vesa_modes);
EXPORT_SYMBOL(cfb_fillrect);
EXPORT_SYMBOL(cfb_copyarea);
EXPORT_SYMBOL(cfb_imageblit);
// The sys_ drawing functions work on ordinary memory, while the cfb_ set uses I/O accessors for a
// mapped device. A driver picks the set that matches where its frame buffer lives.
EXPORT_SYMBOL(sys_fillrect);
EXPORT_SYMBOL(sys_copyarea);
EXPORT_SYMBOL(sys_imageblit);
EXPORT_SYMBOL(fb_sys_read);
EXPORT_SYMBOL(fb_sys_write);
EXPORT_SYMBOL(vgacon_text_force);

// The keyboard controller for drivers sharing it, and the VGA arbiter's calls.
EXPORT_SYMBOL(i8042_command);
// Lets a driver send a sequence of commands to the controller without the other port's driver
// cutting in. Each lock needs its unlock, or the keyboard and mouse side stalls.
EXPORT_SYMBOL(i8042_lock_chip);
EXPORT_SYMBOL(i8042_unlock_chip);
EXPORT_SYMBOL(i8042_check_port_owner);
EXPORT_SYMBOL(vga_get);
// Returns -EBUSY when another card owns the legacy resources, where vga_get waits. Either success
// is balanced by vga_put with the same resources.
EXPORT_SYMBOL(vga_tryget);
EXPORT_SYMBOL(vga_put);
EXPORT_SYMBOL(vga_set_legacy_decoding);
EXPORT_SYMBOL(vga_client_register);

// The AGP backend for graphics drivers and chipset drivers.
EXPORT_SYMBOL(agp_find_bridge);
EXPORT_SYMBOL(agp_memory_reserved);
EXPORT_SYMBOL(agp3_generic_sizes);
// Claims the bridge for one user and returns null when it is already taken. The memory calls that
// follow belong between this and agp_backend_release.
EXPORT_SYMBOL(agp_backend_acquire);
EXPORT_SYMBOL(agp_backend_release);
EXPORT_SYMBOL(agp_alloc_bridge);
EXPORT_SYMBOL(agp_put_bridge);
EXPORT_SYMBOL(agp_add_bridge);
EXPORT_SYMBOL(agp_remove_bridge);
EXPORT_SYMBOL(agp_copy_info);
EXPORT_SYMBOL(agp_num_entries);
EXPORT_SYMBOL(agp_allocate_memory);
EXPORT_SYMBOL(agp_free_memory);
EXPORT_SYMBOL(agp_create_memory);
EXPORT_SYMBOL(agp_alloc_page_array);
EXPORT_SYMBOL(agp_free_page_array);
EXPORT_SYMBOL(agp_free_key);
// Enters allocated pages into the aperture's table at a given page offset. Memory has to be
// unbound before it is bound elsewhere.
EXPORT_SYMBOL(agp_bind_memory);
EXPORT_SYMBOL(agp_unbind_memory);
EXPORT_SYMBOL(agp_rebind_memory);
EXPORT_SYMBOL(agp_enable);
EXPORT_SYMBOL(agp_flush_chipset);
EXPORT_SYMBOL(agp_generic_create_gatt_table);
EXPORT_SYMBOL(agp_generic_free_gatt_table);
EXPORT_SYMBOL(agp_generic_insert_memory);
EXPORT_SYMBOL(agp_generic_remove_memory);
EXPORT_SYMBOL(agp_generic_alloc_by_type);
EXPORT_SYMBOL(agp_generic_free_by_type);
EXPORT_SYMBOL(agp_generic_alloc_user);
EXPORT_SYMBOL(agp_generic_alloc_page);
EXPORT_SYMBOL(agp_generic_alloc_pages);
EXPORT_SYMBOL(agp_generic_destroy_page);
EXPORT_SYMBOL(agp_generic_destroy_pages);
EXPORT_SYMBOL(agp_generic_mask_memory);
EXPORT_SYMBOL(agp_generic_type_to_mask_type);
EXPORT_SYMBOL(global_cache_flush);
EXPORT_SYMBOL(agp3_generic_fetch_size);
EXPORT_SYMBOL(agp3_generic_configure);
EXPORT_SYMBOL(agp3_generic_tlbflush);
EXPORT_SYMBOL(agp3_generic_cleanup);
EXPORT_SYMBOL(agp_generic_enable);
EXPORT_SYMBOL(agp_collect_device_status);
EXPORT_SYMBOL(agp_device_command);
EXPORT_SYMBOL(get_agp_version);

// Trace events defined by modules: their fields, output scratch space and filters.
EXPORT_SYMBOL(ftrace_event_seq);
EXPORT_SYMBOL(trace_define_field);
EXPORT_SYMBOL(trace_define_common_fields);
EXPORT_SYMBOL(filter_match_preds);

// The paravirt tables (the lock table is a type only) and the Xen guest's start of day, frame lookup and shutdown event.
EXPORT_SYMBOL(pv_info);
EXPORT_SYMBOL(pv_init_ops);
EXPORT_SYMBOL(pv_time_ops);
EXPORT_SYMBOL(pv_cpu_ops);
EXPORT_SYMBOL(pv_apic_ops);
EXPORT_SYMBOL(pv_mmu_ops);
// A page of call stubs filled in for the guest, 32 bytes to a hypercall: number 2 starts at offset
// 64. Inline hypercall wrappers call into it, so a module that issues one refers to this symbol.
EXPORT_SYMBOL(hypercall_page);
EXPORT_SYMBOL(xen_start_info);
EXPORT_SYMBOL(xen_domain_type);
EXPORT_SYMBOL(xen_features);
EXPORT_SYMBOL(get_phys_to_machine);
EXPORT_SYMBOL(xen_setup_shutdown_event);

// ACPI drivers report their events to user space and to kernel listeners.
EXPORT_SYMBOL(acpi_bus_generate_netlink_event);
EXPORT_SYMBOL(acpi_notifier_call_chain);
EXPORT_SYMBOL(register_acpi_notifier);
EXPORT_SYMBOL(unregister_acpi_notifier);
EXPORT_SYMBOL(pci_enable_sriov);
EXPORT_SYMBOL(pci_disable_sriov);
EXPORT_SYMBOL(pci_sriov_migration);
EXPORT_SYMBOL(pci_enable_pcie_error_reporting);
EXPORT_SYMBOL(pci_disable_pcie_error_reporting);
// Clears the recorded uncorrectable errors after recovery. Left set, the old bits would be taken
// for new errors at the next report.
EXPORT_SYMBOL(pci_cleanup_aer_uncorrect_error_status);

// The embedded controller's registers for platform drivers.
EXPORT_SYMBOL(ec_read);
EXPORT_SYMBOL(ec_write);
EXPORT_SYMBOL(ec_transaction);
EXPORT_SYMBOL(ec_burst_enable);
EXPORT_SYMBOL(ec_burst_disable);

// The unused class has one entry.
EXPORT_UNUSED_SYMBOL(simple_prepare_write);

// Queueing disciplines loaded as modules: the registry, their children, the filter chains and
// the class statistics.
EXPORT_SYMBOL(register_qdisc);
EXPORT_SYMBOL(unregister_qdisc);
EXPORT_SYMBOL(qdisc_create_dflt);
EXPORT_SYMBOL(qdisc_reset);
EXPORT_SYMBOL(qdisc_destroy);
EXPORT_SYMBOL(qdisc_root_sleeping_lock);
// Tells the ancestors that packets left a child without passing through dequeue. If a child drops
// 3 packets, each ancestor's queue length has to fall by 3, or a parent goes on believing there is
// something to send.
EXPORT_SYMBOL(qdisc_tree_decrease_qlen);
EXPORT_SYMBOL(pfifo_qdisc_ops);
// Drops whatever is enqueued and has nothing to dequeue. Classful disciplines use it as a child
// when allocating a real one fails, which keeps the child pointer usable without null tests.
EXPORT_SYMBOL(noop_qdisc);
EXPORT_SYMBOL(tc_classify);
EXPORT_SYMBOL(tcf_destroy_chain);
// Disables bottom halves on this CPU as well as taking the lock. It is needed where process
// context shares data with a softirq, which could otherwise interrupt the holder and spin for
// ever.
EXPORT_SYMBOL(_spin_lock_bh);
EXPORT_SYMBOL(_spin_unlock_bh);
EXPORT_SYMBOL(gnet_stats_copy_basic);
EXPORT_SYMBOL(gnet_stats_copy_queue);

// The frames drivers plug into: LED triggers, power supplies, SPI, hardware monitors and I2C
// board information, with the platform devices their controllers hang from.
EXPORT_SYMBOL(leds_list);
EXPORT_SYMBOL(leds_list_lock);
EXPORT_SYMBOL(led_trigger_register);
EXPORT_SYMBOL(led_trigger_unregister);
EXPORT_SYMBOL(led_trigger_register_simple);
EXPORT_SYMBOL(led_trigger_unregister_simple);
EXPORT_SYMBOL(led_trigger_event);
EXPORT_SYMBOL(led_trigger_set_default);
EXPORT_SYMBOL(led_trigger_remove);
EXPORT_SYMBOL(led_trigger_show);
EXPORT_SYMBOL(led_trigger_store);
EXPORT_SYMBOL(ledtrig_ide_activity);
EXPORT_SYMBOL(power_supply_register);
EXPORT_SYMBOL(power_supply_unregister);
EXPORT_SYMBOL(power_supply_changed);
EXPORT_SYMBOL(power_supply_am_i_supplied);
EXPORT_SYMBOL(power_supply_is_system_supplied);
EXPORT_SYMBOL(power_supply_set_battery_charged);
EXPORT_SYMBOL(power_supply_get_by_name);
EXPORT_SYMBOL(spi_alloc_master);
EXPORT_SYMBOL(spi_register_master);
EXPORT_SYMBOL(spi_unregister_master);
EXPORT_SYMBOL(spi_busnum_to_master);
EXPORT_SYMBOL(spi_register_board_info);
// Allocation and adding are separate so that the caller can fill in the chip select, mode and
// speed first. spi_new_device does both from a board-information record.
EXPORT_SYMBOL(spi_alloc_device);
EXPORT_SYMBOL(spi_add_device);
EXPORT_SYMBOL(spi_new_device);
EXPORT_SYMBOL(spi_setup);
// Queues the message and returns, and may be called in atomic context. The message and its buffers
// have to stay valid until the completion callback; spi_sync sleeps until then.
EXPORT_SYMBOL(spi_async);
EXPORT_SYMBOL(spi_sync);
// Copies the caller's data through a buffer fit for DMA, so arguments on the stack are allowed.
// That makes it handy for short register accesses and slow for bulk data.
EXPORT_SYMBOL(spi_write_then_read);
EXPORT_SYMBOL(spi_register_driver);
EXPORT_SYMBOL(spi_unregister_driver);
EXPORT_SYMBOL(spi_get_device_id);
EXPORT_SYMBOL(hwmon_device_register);
EXPORT_SYMBOL(hwmon_device_unregister);
EXPORT_SYMBOL(i2c_register_board_info);
EXPORT_SYMBOL(__i2c_first_dynamic_bus_num);
EXPORT_SYMBOL(platform_device_register_simple);
EXPORT_SYMBOL(platform_device_unregister);
EXPORT_SYMBOL(platform_driver_register);
EXPORT_SYMBOL(platform_driver_unregister);
EXPORT_SYMBOL(device_create_file);
EXPORT_SYMBOL(device_remove_file);
// Even when this fails, the structure is released with put_device and not freed directly, because
// the reference count is already in use. unregister_device likewise leaves the memory to the last
// reference.
EXPORT_SYMBOL(device_register);
EXPORT_SYMBOL(device_unregister);
EXPORT_SYMBOL(get_device);
EXPORT_SYMBOL(put_device);
EXPORT_SYMBOL(dev_set_name);
EXPORT_SYMBOL(bus_register);
EXPORT_SYMBOL(bus_unregister);
EXPORT_SYMBOL(regulator_register);
EXPORT_SYMBOL(regulator_unregister);
EXPORT_SYMBOL(regulator_notifier_call_chain);
EXPORT_SYMBOL(rdev_get_drvdata);
EXPORT_SYMBOL(rdev_get_dev);
EXPORT_SYMBOL(rdev_get_id);
EXPORT_SYMBOL(regulator_get_init_drvdata);
EXPORT_SYMBOL(regulator_has_full_constraints);
EXPORT_SYMBOL(regulator_suspend_prepare);
EXPORT_SYMBOL(regulator_mode_to_status);
EXPORT_SYMBOL(regulator_get);
EXPORT_SYMBOL(regulator_get_exclusive);
EXPORT_SYMBOL(regulator_put);
// Enables are counted: after two enables and one disable the supply stays on. Each consumer has to
// balance its own calls, while regulator_force_disable cuts the output regardless of the count.
EXPORT_SYMBOL(regulator_enable);
EXPORT_SYMBOL(regulator_disable);
EXPORT_SYMBOL(regulator_force_disable);
EXPORT_SYMBOL(regulator_is_enabled);
EXPORT_SYMBOL(regulator_count_voltages);
EXPORT_SYMBOL(regulator_list_voltage);
EXPORT_SYMBOL(regulator_is_supported_voltage);
// Takes a range in microvolts, so 3.3 V is 3300000. The range leaves room to satisfy other
// consumers of the same supply, and the voltage chosen may lie anywhere within it.
EXPORT_SYMBOL(regulator_set_voltage);
EXPORT_SYMBOL(regulator_get_voltage);
EXPORT_SYMBOL(regulator_set_current_limit);
EXPORT_SYMBOL(regulator_get_current_limit);
EXPORT_SYMBOL(regulator_set_mode);
EXPORT_SYMBOL(regulator_get_mode);
EXPORT_SYMBOL(regulator_set_optimum_mode);
EXPORT_SYMBOL(regulator_register_notifier);
EXPORT_SYMBOL(regulator_unregister_notifier);
EXPORT_SYMBOL(regulator_get_drvdata);
EXPORT_SYMBOL(regulator_set_drvdata);
EXPORT_SYMBOL(regulator_bulk_get);
// The bulk calls are all or nothing. If the third supply of four fails, the ones already enabled
// are disabled again before the error is returned.
EXPORT_SYMBOL(regulator_bulk_enable);
EXPORT_SYMBOL(regulator_bulk_disable);
EXPORT_SYMBOL(regulator_bulk_free);
EXPORT_SYMBOL(dma_async_device_register);
EXPORT_SYMBOL(dma_async_device_unregister);
EXPORT_SYMBOL(dma_async_tx_descriptor_init);
EXPORT_SYMBOL(dma_run_dependencies);
EXPORT_SYMBOL(dmaengine_get);
EXPORT_SYMBOL(dmaengine_put);
EXPORT_SYMBOL(dma_find_channel);
EXPORT_SYMBOL(dma_issue_pending_all);
// Gives a channel to one client for its exclusive use, chosen by capability and an optional
// filter. dma_release_channel returns it; the shared memcpy channels are instead found with
// dma_find_channel.
EXPORT_SYMBOL(__dma_request_channel);
EXPORT_SYMBOL(dma_release_channel);
EXPORT_SYMBOL(dma_sync_wait);
EXPORT_SYMBOL(dma_wait_for_async_tx);
EXPORT_SYMBOL(dma_async_memcpy_buf_to_buf);
EXPORT_SYMBOL(dma_async_memcpy_pg_to_pg);
EXPORT_SYMBOL(dma_async_memcpy_buf_to_pg);
EXPORT_SYMBOL(memcmp);

// Disks that order and discard, and complete from a timer.
EXPORT_SYMBOL(blk_queue_ordered);
EXPORT_SYMBOL(blk_queue_max_discard_sectors);
EXPORT_SYMBOL(__blk_run_queue);
EXPORT_SYMBOL(blkdev_issue_flush);
EXPORT_SYMBOL(blkdev_issue_discard);
EXPORT_SYMBOL(init_timer_key);
// Sets a new expiry whether or not the timer is pending, returning 1 if it was and 0 if not. This
// is one step under the timer's lock, where deleting and adding again could race with another
// caller.
EXPORT_SYMBOL(mod_timer);
// Waits for the timer's function to finish on other CPUs. The caller must not hold a lock that
// function takes, and the function must not be re-arming itself without a stop flag.
EXPORT_SYMBOL(del_timer_sync);
EXPORT_SYMBOL(usecs_to_jiffies);
EXPORT_SYMBOL(scsi_cmd_ioctl);
EXPORT_SYMBOL(blk_verify_command);
EXPORT_SYMBOL(sg_scsi_ioctl);
EXPORT_SYMBOL(blk_rq_map_user);
EXPORT_SYMBOL(blk_rq_map_user_iov);
// Takes the bio that was first mapped, which the caller saves before executing the request because
// completion changes rq->bio. It copies bounced data back to the user and so runs in the process
// that mapped it.
EXPORT_SYMBOL(blk_rq_unmap_user);
EXPORT_SYMBOL(blk_rq_map_kern);
EXPORT_SYMBOL(blk_execute_rq_nowait);
EXPORT_SYMBOL(blk_execute_rq);
EXPORT_SYMBOL(blk_peek_request);
EXPORT_SYMBOL(blk_queue_init_tags);
EXPORT_SYMBOL(blk_queue_start_tag);
// Request-based drivers: their own queues and requests, a busy device's stop, requeue and
// restart, special requests, and the rest of the tag map.
EXPORT_SYMBOL(blk_alloc_queue);
EXPORT_SYMBOL(blk_alloc_queue_node);
EXPORT_SYMBOL(blk_init_queue_node);
EXPORT_SYMBOL(blk_queue_make_request);
EXPORT_SYMBOL(blk_get_queue);
EXPORT_SYMBOL(blk_put_queue);
EXPORT_SYMBOL(blk_sync_queue);
EXPORT_SYMBOL(blk_get_backing_dev_info);
EXPORT_SYMBOL(blk_rq_init);
EXPORT_SYMBOL(blk_get_request);
EXPORT_SYMBOL(blk_put_request);
EXPORT_SYMBOL(__blk_put_request);
EXPORT_SYMBOL(blk_start_request);
// Puts a started request back at the head of the queue, for a device that turned out to be busy.
// The queue lock has to be held, and a tag the request had is given up.
EXPORT_SYMBOL(blk_requeue_request);
EXPORT_SYMBOL(blk_insert_request);
EXPORT_SYMBOL(blk_run_queue);
EXPORT_SYMBOL(blk_stop_queue);
// Clears the stopped state and runs the queue, with the queue lock held and interrupts off. A
// driver that stops its queue when full calls this from completion.
EXPORT_SYMBOL(blk_start_queue);
EXPORT_SYMBOL(blk_lld_busy);
EXPORT_SYMBOL(blk_dump_rq_flags);
EXPORT_SYMBOL(blk_init_tags);
EXPORT_SYMBOL(blk_free_tags);
EXPORT_SYMBOL(blk_queue_free_tags);
EXPORT_SYMBOL(blk_queue_resize_tags);
EXPORT_SYMBOL(blk_queue_find_tag);
// Frees the request's tag for reuse, so it has to run before the request is completed. The
// hardware must be finished with the tag by then, or a later request could be matched to the wrong
// answer.
EXPORT_SYMBOL(blk_queue_end_tag);
EXPORT_SYMBOL(blk_queue_invalidate_tags);

// Drivers' side of the device model: buses, classes and their interfaces, platform and ISA
// devices, managed resources, runtime power, attribute containers and transport classes.
EXPORT_SYMBOL(attribute_container_add_class_device_adapter);
EXPORT_SYMBOL(attribute_container_add_device);
EXPORT_SYMBOL(attribute_container_device_trigger);
EXPORT_SYMBOL(attribute_container_find_class_device);
EXPORT_SYMBOL(attribute_container_remove_device);
EXPORT_SYMBOL(attribute_container_trigger);
EXPORT_SYMBOL(anon_transport_class_register);
EXPORT_SYMBOL(anon_transport_class_unregister);
EXPORT_SYMBOL(transport_add_device);
EXPORT_SYMBOL(transport_class_register);
EXPORT_SYMBOL(transport_class_unregister);
EXPORT_SYMBOL(transport_configure_device);
EXPORT_SYMBOL(transport_destroy_device);
EXPORT_SYMBOL(transport_remove_device);
// The life cycle runs setup, add, configure, and in the other direction remove, then destroy.
// Setup prepares the containers and add makes them visible, so the order cannot be swapped.
EXPORT_SYMBOL(transport_setup_device);
EXPORT_SYMBOL(bus_get_kset);
EXPORT_SYMBOL(bus_sort_breadthfirst);
EXPORT_SYMBOL(bus_unregister_notifier);
EXPORT_SYMBOL(class_compat_create_link);
EXPORT_SYMBOL(class_compat_register);
EXPORT_SYMBOL(class_compat_remove_link);
EXPORT_SYMBOL(class_compat_unregister);
EXPORT_SYMBOL(class_interface_register);
EXPORT_SYMBOL(class_interface_unregister);
EXPORT_SYMBOL(device_reprobe);
EXPORT_SYMBOL(devm_kfree);
EXPORT_SYMBOL(devres_close_group);
// Marks a point in a device's list of managed resources. Closing the group keeps what followed,
// and releasing it frees everything acquired since, which lets an optional step fail without
// undoing the whole probe.
EXPORT_SYMBOL(devres_open_group);
EXPORT_SYMBOL(devres_release_group);
EXPORT_SYMBOL(devres_remove_group);
EXPORT_SYMBOL(dma_mark_declared_memory_occupied);
EXPORT_SYMBOL(dmam_declare_coherent_memory);
EXPORT_SYMBOL(dmam_release_declared_memory);
EXPORT_SYMBOL(driver_add_kobj);
EXPORT_SYMBOL(driver_find_device);
EXPORT_SYMBOL(driver_for_each_device);
EXPORT_SYMBOL(isa_register_driver);
EXPORT_SYMBOL(platform_add_devices);
EXPORT_SYMBOL(platform_device_register_data);
EXPORT_SYMBOL(platform_get_irq_byname);
EXPORT_SYMBOL(pm_runtime_suspend);
EXPORT_SYMBOL(root_device_unregister);
EXPORT_SYMBOL(__root_device_register);
EXPORT_SYMBOL(sysdev_class_remove_file);
EXPORT_SYMBOL(sysdev_show_ulong);
EXPORT_SYMBOL(sysdev_store_ulong);
// Compares strings while ignoring one trailing newline, so "on\n" from an echo equals "on". A
// store method using plain strcmp would reject that input.
EXPORT_SYMBOL(sysfs_streq);

// PCI drivers: device operations, slots, HyperTransport and message interrupts, DMA masks and
// the IOMMU's address allocator.
EXPORT_SYMBOL(pci_clear_master);
EXPORT_SYMBOL(pci_clear_mwi);
EXPORT_SYMBOL(pci_set_mwi);
EXPORT_SYMBOL(pci_try_set_mwi);
// Accepts powers of two from 128 to 4096 bytes and refuses others. A value of 4096 allows the
// largest read requests.
EXPORT_SYMBOL(pcie_set_readrq);
EXPORT_SYMBOL(pcix_set_mmrbc);
EXPORT_SYMBOL(pci_request_regions_exclusive);
EXPORT_SYMBOL(pci_register_set_vga_state);
EXPORT_SYMBOL(pci_find_device);
EXPORT_SYMBOL(pci_create_slot);
EXPORT_SYMBOL(pci_destroy_slot);
EXPORT_SYMBOL(ht_create_irq);
EXPORT_SYMBOL(__ht_create_irq);
EXPORT_SYMBOL(read_msi_msg);
EXPORT_SYMBOL(get_cached_msi_msg);
EXPORT_SYMBOL(read_msi_msg_desc);
EXPORT_SYMBOL(dma_set_mask);
EXPORT_SYMBOL(iommu_domain_has_cap);
EXPORT_SYMBOL(free_iova);

// Block drivers and stacking drivers: queue settings, polling, partial and cloned completion,
// bios, integrity tags, disks and schedulers.
EXPORT_SYMBOL(bio_check_pages_dirty);
EXPORT_SYMBOL(bio_clone);
// Shares the original's data pages and copies only the vector that describes them. The original
// therefore has to stay until the clone has completed.
EXPORT_SYMBOL(bio_sector_offset);
EXPORT_SYMBOL(bio_split);
EXPORT_SYMBOL(zero_fill_bio);
EXPORT_SYMBOL(__blk_end_request_cur);
EXPORT_SYMBOL(__blk_end_request_err);
EXPORT_SYMBOL(blk_end_request_cur);
EXPORT_SYMBOL(blk_end_request_err);
EXPORT_SYMBOL(blk_insert_cloned_request);
EXPORT_SYMBOL(blk_rq_prep_clone);
EXPORT_SYMBOL(blk_abort_queue);
EXPORT_SYMBOL(blk_iopoll_complete);
EXPORT_SYMBOL(__blk_iopoll_complete);
EXPORT_SYMBOL(blk_iopoll_enabled);
EXPORT_SYMBOL(blk_iopoll_disable);
EXPORT_SYMBOL(blk_iopoll_enable);
EXPORT_SYMBOL(blk_iopoll_init);
EXPORT_SYMBOL(blk_iopoll_sched);
EXPORT_SYMBOL(bdev_stack_limits);
EXPORT_SYMBOL(disk_stack_limits);
EXPORT_SYMBOL(blk_limits_io_min);
EXPORT_SYMBOL(blk_limits_io_opt);
EXPORT_SYMBOL(blk_queue_alignment_offset);
// Takes a mask and not a size: 511 asks for 512-byte alignment. The segment boundary is a mask as
// well, where 0xffff keeps a segment from crossing a 64 KiB line.
EXPORT_SYMBOL(blk_queue_dma_alignment);
EXPORT_SYMBOL(blk_queue_dma_drain);
EXPORT_SYMBOL(blk_queue_dma_pad);
EXPORT_SYMBOL(blk_queue_io_min);
EXPORT_SYMBOL(blk_queue_io_opt);
EXPORT_SYMBOL(blk_queue_lld_busy);
EXPORT_SYMBOL(blk_queue_max_hw_sectors);
EXPORT_SYMBOL(blk_queue_max_sectors);
EXPORT_SYMBOL(blk_queue_max_phys_segments);
EXPORT_SYMBOL(blk_queue_max_hw_segments);
EXPORT_SYMBOL(blk_queue_max_segment_size);
EXPORT_SYMBOL(blk_queue_segment_boundary);
EXPORT_SYMBOL(blk_queue_physical_block_size_fixed);
EXPORT_SYMBOL(blk_set_default_limits);
// Combines a lower device's limits into a stacked device's. Maximums take the smaller value, so
// 1024 and 256 sectors give 256, and block sizes take the larger, so 512 and 4096 bytes give 4096.
// It is repeated for each component.
EXPORT_SYMBOL(blk_stack_limits);
EXPORT_SYMBOL(queue_flag_clear);
EXPORT_SYMBOL(blk_queue_merge_bvec);
EXPORT_SYMBOL(blk_queue_physical_block_size);
EXPORT_SYMBOL(blk_queue_prep_rq);
EXPORT_SYMBOL(blk_queue_rq_timed_out);
EXPORT_SYMBOL(blk_queue_rq_timeout);
EXPORT_SYMBOL(blk_queue_stack_limits);
EXPORT_SYMBOL(blk_queue_update_dma_alignment);
EXPORT_SYMBOL(blk_queue_update_dma_pad);
// Fills a scatter list from the request and returns the number of entries used, which may be
// smaller than the segment count as neighbours merge. The list has to have room for the queue's
// segment limit.
EXPORT_SYMBOL(blk_rq_map_sg);
EXPORT_SYMBOL(blk_make_request);
EXPORT_SYMBOL(alloc_disk_node);
EXPORT_SYMBOL(check_disk_change);
EXPORT_SYMBOL(ioctl_by_bdev);
EXPORT_SYMBOL(elv_add_request);
EXPORT_SYMBOL(elv_unregister);
EXPORT_SYMBOL(blkio_policy_unregister);

// File systems' buffers: reads ahead, waits, asynchronous writes and per-inode buffer lists.
EXPORT_SYMBOL(__bforget);
EXPORT_SYMBOL(__breadahead);
EXPORT_SYMBOL(__wait_on_buffer);
EXPORT_SYMBOL(bh_submit_read);
// Returns true when the buffer is already valid and unlocked; otherwise it returns false with the
// buffer locked, ready for bh_submit_read. The caller must therefore not unlock it on the first
// outcome.
EXPORT_SYMBOL(bh_uptodate_or_lock);
EXPORT_SYMBOL(mark_buffer_async_write);
EXPORT_SYMBOL(mark_buffer_dirty_inode);
EXPORT_SYMBOL(invalidate_inode_buffers);
EXPORT_SYMBOL(remove_inode_buffers);

// Terminal drivers and line disciplines: the disciplines' registry and references, flip
// buffers, ports, speeds, hang-up and sessions; misc, HPET and console drivers, randomness and
// I/O priorities.
EXPORT_SYMBOL(tty_register_ldisc);
EXPORT_SYMBOL(tty_unregister_ldisc);
// Returns how many characters were accepted, which can be fewer than given when memory is short.
// Nothing reaches the line discipline until tty_flip_buffer_push is called.
EXPORT_SYMBOL(tty_insert_flip_string);
EXPORT_SYMBOL(tty_insert_flip_string_flags);
EXPORT_SYMBOL(tty_prepare_flip_string);
EXPORT_SYMBOL(tty_prepare_flip_string_flags);
EXPORT_SYMBOL(tty_buffer_request_room);
EXPORT_SYMBOL(tty_flip_buffer_push);
EXPORT_SYMBOL(tty_schedule_flip);
// Returns null when the discipline is being changed or is gone, so it can be used from interrupt
// context. The wait form sleeps for a usable one; both are balanced by tty_ldisc_deref.
EXPORT_SYMBOL(tty_ldisc_ref);
EXPORT_SYMBOL(tty_ldisc_ref_wait);
EXPORT_SYMBOL(tty_ldisc_deref);
EXPORT_SYMBOL(tty_ldisc_flush);
EXPORT_SYMBOL(tty_hangup);
// Hangs up in the caller's context and has finished on return, so it must be able to sleep.
// tty_hangup only schedules the work and suits an interrupt handler.
EXPORT_SYMBOL(tty_vhangup);
EXPORT_SYMBOL(tty_get_pgrp);
EXPORT_SYMBOL(tty_check_change);
EXPORT_SYMBOL(get_current_tty);
EXPORT_SYMBOL(start_tty);
EXPORT_SYMBOL(n_tty_ioctl_helper);
EXPORT_SYMBOL(misc_register);
EXPORT_SYMBOL(misc_deregister);
EXPORT_SYMBOL(hpet_alloc);
EXPORT_SYMBOL(set_task_ioprio);
EXPORT_SYMBOL(generate_random_uuid);
EXPORT_SYMBOL(tty_encode_baud_rate);
EXPORT_SYMBOL(tty_get_baud_rate);
EXPORT_SYMBOL(tty_termios_hw_change);
EXPORT_SYMBOL(tty_port_alloc_xmit_buf);
EXPORT_SYMBOL(tty_port_free_xmit_buf);
EXPORT_SYMBOL(tty_port_block_til_ready);
EXPORT_SYMBOL(tty_port_close);
EXPORT_SYMBOL(tty_port_hangup);
// Returns a counted reference or null, since the terminal can be closed while the port is in use.
// Interrupt code tests the result and drops it with tty_kref_put.
EXPORT_SYMBOL(tty_port_tty_get);
EXPORT_SYMBOL(tty_pair_get_tty);
EXPORT_SYMBOL(tty_pair_get_pty);
EXPORT_SYMBOL(uart_get_console);
EXPORT_SYMBOL(give_up_console);
EXPORT_SYMBOL(pm_set_vt_switch);
EXPORT_SYMBOL(con_protect_unimap);
// C2 ports (the module core): its port ids and each port's flash file.
EXPORT_SYMBOL(idr_pre_get);
// Can return -EAGAIN when the memory set aside by idr_pre_get was used by someone else, and the
// caller then repeats both steps. The preload runs outside the lock because it may sleep, and this
// call runs under it.
EXPORT_SYMBOL(idr_get_new);
EXPORT_SYMBOL(idr_remove);
EXPORT_SYMBOL(device_create_bin_file);
EXPORT_SYMBOL(device_remove_bin_file);

EXPORT_SYMBOL(edac_handlers);
EXPORT_SYMBOL(edac_err_assert);

EXPORT_SYMBOL(request_firmware);
// Returns at once and calls back later, with null when no image was found. The module owning the
// callback has to stay loaded until then, whereas request_firmware sleeps and returns the result
// directly.
EXPORT_SYMBOL(request_firmware_nowait);
EXPORT_SYMBOL(release_firmware);
EXPORT_SYMBOL(pci_disable_link_state);
// Frequency drivers (outside the image): registration, transitions and frequency tables.
EXPORT_SYMBOL(cpufreq_register_driver);
EXPORT_SYMBOL(cpufreq_unregister_driver);
// Called once before and once after a frequency change, so that listeners can adjust delays in the
// right order. A driver that omits the second call leaves them with the old speed.
EXPORT_SYMBOL(cpufreq_notify_transition);
EXPORT_SYMBOL(cpufreq_frequency_table_verify);
// Picks a table entry for a target and a relation. For 1500 MHz with entries of 1000 and 2000, the
// lowest at or above gives 2000 and the highest at or below gives 1000. Entries marked invalid are
// skipped.
EXPORT_SYMBOL(cpufreq_frequency_table_target);
EXPORT_SYMBOL(cpufreq_frequency_table_cpuinfo);
EXPORT_SYMBOL(cpufreq_frequency_table_get_attr);
EXPORT_SYMBOL(cpufreq_frequency_table_put_attr);
EXPORT_SYMBOL(cpufreq_freq_attr_scaling_available_freqs);
// Idle drivers (outside the image): registration, and the clock and CPUs they work with.
EXPORT_SYMBOL(cpuidle_register_driver);
EXPORT_SYMBOL(cpuidle_unregister_driver);
EXPORT_SYMBOL(cpuidle_register_device);
EXPORT_SYMBOL(cpuidle_unregister_device);
EXPORT_SYMBOL(ktime_get);
EXPORT_SYMBOL(cpu_online_mask);


// IPsec's registries and databases for outside protocol, mode and key-manager modules.
EXPORT_SYMBOL(__pskb_pull_tail);
// xfrm_state_put is inline and calls this when the last reference goes. A state is first taken out
// of the tables with xfrm_state_delete; dropping references alone does not unlink it.
EXPORT_SYMBOL(__xfrm_state_destroy);
EXPORT_SYMBOL(crypto_alloc_base);
EXPORT_SYMBOL(crypto_destroy_tfm);
EXPORT_SYMBOL(flush_work);
EXPORT_SYMBOL(inet6_add_protocol);
EXPORT_SYMBOL(inet6_del_protocol);
EXPORT_SYMBOL(inet_add_protocol);
EXPORT_SYMBOL(inet_del_protocol);
EXPORT_SYMBOL(ip6_find_1stfragopt);
// Copes with overlapping source and destination, which memcpy does not promise. Shifting a packet
// header by a few bytes is the usual case.
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(schedule_work);
EXPORT_SYMBOL(sg_init_one);
EXPORT_SYMBOL(skb_icv_walk);
EXPORT_SYMBOL(skb_pull);
// Moves the data start back into the headroom, and skb_pull moves it forward. Pushing past the
// headroom is treated as a bug, so the caller makes sure of the space first.
EXPORT_SYMBOL(skb_push);
EXPORT_SYMBOL(xfrm4_rcv_encap);
EXPORT_SYMBOL(xfrm6_rcv_spi);
EXPORT_SYMBOL(xfrm_aalg_get_byname);
EXPORT_SYMBOL(xfrm_audit_state_add);
// Finds the type and mode for a state and lets the type set up its keys. It has to succeed before
// xfrm_state_add makes the state reachable by packets.
EXPORT_SYMBOL(xfrm_init_state);
EXPORT_SYMBOL(xfrm_policy_alloc);
EXPORT_SYMBOL(xfrm_policy_delete);
EXPORT_SYMBOL(xfrm_policy_destroy);
EXPORT_SYMBOL(xfrm_policy_insert);
EXPORT_SYMBOL(xfrm_register_km);
EXPORT_SYMBOL(xfrm_register_mode);
EXPORT_SYMBOL(xfrm_register_type);
EXPORT_SYMBOL(xfrm_state_add);
EXPORT_SYMBOL(xfrm_state_update);
EXPORT_SYMBOL(xfrm_state_alloc);
EXPORT_SYMBOL(xfrm_state_flush);
EXPORT_SYMBOL(xfrm_unregister_km);
EXPORT_SYMBOL(xfrm_unregister_mode);
EXPORT_SYMBOL(xfrm_unregister_type);

EXPORT_SYMBOL(is_dock_device);
EXPORT_SYMBOL(register_hotplug_dock_device);
EXPORT_SYMBOL(unregister_hotplug_dock_device);
EXPORT_SYMBOL(register_dock_notifier);
EXPORT_SYMBOL(unregister_dock_notifier);

EXPORT_SYMBOL(blkiocg_set_weight);
EXPORT_SYMBOL(blkiocg_weight_read);
EXPORT_SYMBOL(blkiocg_time_read);
EXPORT_SYMBOL(blkiocg_sectors_read);
EXPORT_SYMBOL(netcls_classid_read);
EXPORT_SYMBOL(netcls_classid_write);
EXPORT_SYMBOL(seq_printf);
EXPORT_SYMBOL(single_open);
// Goes with single_open, which allocates an operations structure for each open. This release frees
// that structure; using seq_release in its place would leak it on each close.
EXPORT_SYMBOL(single_release);
EXPORT_SYMBOL(strchr);

EXPORT_SYMBOL(probe_irq_on);
// Ends a probe begun by probe_irq_on, after the driver has made its device interrupt. It returns
// the line found, 0 when none fired, and a negative number when several did. The mask from the
// first call has to be passed in.
EXPORT_SYMBOL(probe_irq_off);
EXPORT_SYMBOL(probe_irq_mask);
EXPORT_SYMBOL(dmam_alloc_coherent);
EXPORT_SYMBOL(dmam_free_coherent);
EXPORT_SYMBOL(dmam_alloc_noncoherent);
EXPORT_SYMBOL(dmam_free_noncoherent);
// Gives back a __symbol_get reference by address, for a caller that no longer has the name.
EXPORT_SYMBOL(symbol_put_addr);


// Link layers and traffic-control kinds loaded as modules: Token Ring, FDDI, HIPPI and Fibre
// Channel devices, action kinds with their instance hash, extended-match kinds.
EXPORT_SYMBOL(alloc_trdev);
EXPORT_SYMBOL(tr_type_trans);
EXPORT_SYMBOL(alloc_fddidev);
EXPORT_SYMBOL(fddi_type_trans);
EXPORT_SYMBOL(fddi_change_mtu);
EXPORT_SYMBOL(alloc_hippi_dev);
EXPORT_SYMBOL(hippi_type_trans);
EXPORT_SYMBOL(hippi_change_mtu);
EXPORT_SYMBOL(hippi_mac_addr);
EXPORT_SYMBOL(hippi_neigh_setup_dev);
EXPORT_SYMBOL(alloc_fcdev);
EXPORT_SYMBOL(tcf_register_action);
EXPORT_SYMBOL(tcf_unregister_action);
EXPORT_SYMBOL(tcf_hash_lookup);
EXPORT_SYMBOL(tcf_hash_check);
EXPORT_SYMBOL(tcf_hash_search);
EXPORT_SYMBOL(tcf_hash_new_index);
EXPORT_SYMBOL(tcf_hash_create);
EXPORT_SYMBOL(tcf_hash_insert);
EXPORT_SYMBOL(tcf_hash_release);
EXPORT_SYMBOL(tcf_hash_destroy);
EXPORT_SYMBOL(tcf_generic_walker);
EXPORT_SYMBOL(tcf_exts_validate);
// Swaps new actions in under the classifier tree's lock and then destroys the old ones. Parsing
// with tcf_exts_validate comes first, since it can fail or sleep and must not happen under that
// lock.
EXPORT_SYMBOL(tcf_exts_change);
EXPORT_SYMBOL(tcf_exts_destroy);
EXPORT_SYMBOL(tcf_exts_dump);
EXPORT_SYMBOL(tcf_exts_dump_stats);
EXPORT_SYMBOL(tcf_em_register);
EXPORT_SYMBOL(tcf_em_unregister);
EXPORT_SYMBOL(tcf_em_tree_validate);
EXPORT_SYMBOL(tcf_em_tree_destroy);
EXPORT_SYMBOL(tcf_em_tree_dump);
EXPORT_SYMBOL(__tcf_em_tree_match);
EXPORT_SYMBOL(register_tcf_proto_ops);
EXPORT_SYMBOL(unregister_tcf_proto_ops);
EXPORT_SYMBOL(tr_source_route);
// Wireless drivers: events and the spy handlers.
EXPORT_SYMBOL(wireless_send_event);
EXPORT_SYMBOL(wireless_spy_update);
EXPORT_SYMBOL(iw_handler_set_spy);
EXPORT_SYMBOL(iw_handler_get_spy);
EXPORT_SYMBOL(iw_handler_set_thrspy);
EXPORT_SYMBOL(iw_handler_get_thrspy);
// Packet filters loaded as modules: hooks, queue handlers, loggers and option ranges.
EXPORT_SYMBOL(nf_register_hook);
EXPORT_SYMBOL(nf_unregister_hook);
// Registers an array of hooks and, if one fails, removes those already registered before returning
// the error. A caller therefore unregisters the array only after success.
EXPORT_SYMBOL(nf_register_hooks);
EXPORT_SYMBOL(nf_unregister_hooks);
EXPORT_SYMBOL(nf_hook_slow);
EXPORT_SYMBOL(nf_register_afinfo);
EXPORT_SYMBOL(nf_unregister_afinfo);
// Makes the given number of bytes private and linear before they are changed, since a packet's
// data may be shared. It can move the data, so header pointers have to be fetched again
// afterwards.
EXPORT_SYMBOL(skb_make_writable);
EXPORT_SYMBOL(nf_ct_attach);
EXPORT_SYMBOL(nf_conntrack_destroy);
EXPORT_SYMBOL(nf_register_queue_handler);
EXPORT_SYMBOL(nf_unregister_queue_handler);
EXPORT_SYMBOL(nf_unregister_queue_handlers);
// Resumes a packet that a queue handler took, with the verdict it was given. The handler owns the
// packet until then, and one left without a verdict stays queued along with its references.
EXPORT_SYMBOL(nf_reinject);
EXPORT_SYMBOL(nf_log_register);
EXPORT_SYMBOL(nf_log_unregister);
EXPORT_SYMBOL(nf_log_bind_pf);
EXPORT_SYMBOL(nf_log_unbind_pf);
EXPORT_SYMBOL(nf_log_packet);
EXPORT_SYMBOL(nf_register_sockopt);
EXPORT_SYMBOL(nf_unregister_sockopt);

// Netpoll clients loaded as modules.
EXPORT_SYMBOL(netpoll_parse_options);
EXPORT_SYMBOL(netpoll_print_options);
EXPORT_SYMBOL(netpoll_setup);
EXPORT_SYMBOL(netpoll_cleanup);
EXPORT_SYMBOL(netpoll_send_udp);
EXPORT_SYMBOL(netpoll_poll);
// Reports whether netpoll is capturing incoming packets. While the trap is set, receive paths hand
// packets to it and drop the others, so setting it has to be balanced by clearing it.
EXPORT_SYMBOL(netpoll_trap);
EXPORT_SYMBOL(netpoll_set_trap);

// DMA behind a remapping unit: the platform's mapping table and the IOMMU API.
EXPORT_SYMBOL(dma_ops);
EXPORT_SYMBOL(bad_dma_address);
EXPORT_SYMBOL(iommu_found);
EXPORT_SYMBOL(iommu_domain_alloc);
EXPORT_SYMBOL(iommu_domain_free);
EXPORT_SYMBOL(iommu_attach_device);
EXPORT_SYMBOL(iommu_detach_device);
EXPORT_SYMBOL(iommu_map_range);
EXPORT_SYMBOL(iommu_unmap_range);
EXPORT_SYMBOL(iommu_iova_to_phys);

// Block tracing for drivers loaded as modules.
EXPORT_SYMBOL(blk_trace_setup);
EXPORT_SYMBOL(blk_trace_startstop);
EXPORT_SYMBOL(blk_trace_remove);
EXPORT_SYMBOL(blk_add_driver_data);
EXPORT_SYMBOL(__trace_note_message);

// bsg nodes for drivers loaded as modules.
EXPORT_SYMBOL(bsg_register_queue);
EXPORT_SYMBOL(bsg_unregister_queue);

// The virtio bus and ring, for transports and drivers loaded as modules.
EXPORT_SYMBOL(register_virtio_device);
EXPORT_SYMBOL(unregister_virtio_device);
EXPORT_SYMBOL(register_virtio_driver);
EXPORT_SYMBOL(unregister_virtio_driver);
EXPORT_SYMBOL(virtio_check_driver_offered_feature);
EXPORT_SYMBOL(vring_new_virtqueue);
EXPORT_SYMBOL(vring_del_virtqueue);
// Returns that the interrupt was not for this ring when there is nothing new in the used entries.
// On a shared line this lets the other handlers claim it.
EXPORT_SYMBOL(vring_interrupt);
EXPORT_SYMBOL(vring_transport_features);
EXPORT_SYMBOL(virtio_cons_early_init);

// Integrity profiles and payloads for drivers loaded as modules.
EXPORT_SYMBOL(blk_integrity_register);
EXPORT_SYMBOL(blk_integrity_unregister);
EXPORT_SYMBOL(blk_integrity_compare);
EXPORT_SYMBOL(blk_rq_count_integrity_sg);
EXPORT_SYMBOL(blk_rq_map_integrity_sg);
EXPORT_SYMBOL(bio_integrity_alloc);
EXPORT_SYMBOL(bio_integrity_alloc_bioset);
EXPORT_SYMBOL(bio_integrity_free);
EXPORT_SYMBOL(bio_integrity_add_page);
EXPORT_SYMBOL(bio_integrity_enabled);
EXPORT_SYMBOL(bio_integrity_tag_size);
EXPORT_SYMBOL(bio_integrity_set_tag);
EXPORT_SYMBOL(bio_integrity_get_tag);
EXPORT_SYMBOL(bio_integrity_prep);
EXPORT_SYMBOL(bio_integrity_endio);
EXPORT_SYMBOL(bio_integrity_advance);
EXPORT_SYMBOL(bio_integrity_trim);
EXPORT_SYMBOL(bio_integrity_split);
EXPORT_SYMBOL(bio_integrity_clone);

// Kernel probes for modules.
EXPORT_SYMBOL(register_kprobe);
// Returns once no CPU can still be in the handler, so a module may free the probe and unload
// afterwards. The plural form does this wait once for a whole array, which is much quicker than a
// loop.
EXPORT_SYMBOL(unregister_kprobe);
EXPORT_SYMBOL(register_kprobes);
EXPORT_SYMBOL(unregister_kprobes);
EXPORT_SYMBOL(register_jprobe);
EXPORT_SYMBOL(unregister_jprobe);
EXPORT_SYMBOL(register_jprobes);
EXPORT_SYMBOL(unregister_jprobes);
// Follows a function's return by replacing its return address, using an instance for each call in
// progress. When the configured number of instances is in use, further calls are counted as
// missed.
EXPORT_SYMBOL(register_kretprobe);
EXPORT_SYMBOL(unregister_kretprobe);
EXPORT_SYMBOL(register_kretprobes);
EXPORT_SYMBOL(unregister_kretprobes);
EXPORT_SYMBOL(enable_kprobe);
EXPORT_SYMBOL(disable_kprobe);
// A jprobe handler ends with this call and not with an ordinary return, because it restores the
// registers and stack saved on entry. The handler also has the probed function's own signature.
EXPORT_SYMBOL(jprobe_return);

// A module's own trace events.
EXPORT_SYMBOL(ftrace_event_raw_init);
EXPORT_SYMBOL(ftrace_event_show_format);
EXPORT_SYMBOL(ftrace_event_define_fields);

// Native idle states for a processor idle driver.
EXPORT_SYMBOL(acpi_processor_ffh_cstate_probe);
// Disk quota: what file systems and the quota format modules call.
EXPORT_SYMBOL(dqget);
// Balances dqget. Dropping the last reference can write the record out, so it may sleep and is not
// called under dq_data_lock.
EXPORT_SYMBOL(dqput);
EXPORT_SYMBOL(dquot_initialize);
EXPORT_SYMBOL(dquot_drop);
EXPORT_SYMBOL(vfs_dq_drop);
EXPORT_SYMBOL(dquot_alloc_space);
// Space for delayed allocation is counted in two stages: reserved when the data arrives, then
// either claimed when blocks are allocated or released if the write is dropped. A reservation left
// unsettled counts against the user's limit.
EXPORT_SYMBOL(dquot_reserve_space);
EXPORT_SYMBOL(dquot_free_space);
EXPORT_SYMBOL(dquot_release_reserved_space);
EXPORT_SYMBOL(dquot_claim_space);
EXPORT_SYMBOL(dquot_alloc_inode);
EXPORT_SYMBOL(dquot_free_inode);
EXPORT_SYMBOL(dquot_transfer);
EXPORT_SYMBOL(vfs_dq_transfer);
EXPORT_SYMBOL(dquot_acquire);
EXPORT_SYMBOL(dquot_commit);
EXPORT_SYMBOL(dquot_release);
EXPORT_SYMBOL(dquot_commit_info);
EXPORT_SYMBOL(dquot_mark_dquot_dirty);
EXPORT_SYMBOL(mark_info_dirty);
EXPORT_SYMBOL(dquot_alloc);
EXPORT_SYMBOL(dquot_destroy);
EXPORT_SYMBOL(dquot_scan_active);
EXPORT_SYMBOL(register_quota_format);
EXPORT_SYMBOL(unregister_quota_format);
EXPORT_SYMBOL(dquot_operations);
EXPORT_SYMBOL(dqstats);
EXPORT_SYMBOL(inode_add_rsv_space);
EXPORT_SYMBOL(inode_sub_rsv_space);
EXPORT_SYMBOL(inode_claim_rsv_space);
EXPORT_SYMBOL(inode_get_rsv_space);
EXPORT_SYMBOL(vfs_quota_on);
EXPORT_SYMBOL(vfs_quota_on_path);
EXPORT_SYMBOL(vfs_quota_on_mount);
EXPORT_SYMBOL(vfs_quota_enable);
EXPORT_SYMBOL(vfs_quota_disable);
EXPORT_SYMBOL(vfs_quota_off);
EXPORT_SYMBOL(vfs_dq_quota_on_remount);
EXPORT_SYMBOL(vfs_quota_sync);
EXPORT_SYMBOL(vfs_get_dqinfo);
EXPORT_SYMBOL(vfs_set_dqinfo);
EXPORT_SYMBOL(vfs_get_dqblk);
EXPORT_SYMBOL(vfs_set_dqblk);
EXPORT_SYMBOL(vfs_quotactl_ops);
EXPORT_SYMBOL(sb_has_quota_usage_enabled);
EXPORT_SYMBOL(sb_has_quota_limits_enabled);
EXPORT_SYMBOL(sb_has_quota_active);
EXPORT_SYMBOL(sb_any_quota_active);
EXPORT_SYMBOL(dq_data_lock);
// Keeps the usage as whole 512-byte blocks and a remainder. Adding 1000 bytes to an empty inode
// gives 1 block and 488 bytes, and a further 24 bytes carries into a second block.
EXPORT_SYMBOL(inode_add_bytes);
EXPORT_SYMBOL(inode_sub_bytes);
EXPORT_SYMBOL(inode_set_bytes);
// Checks whether the caller may make the requested attribute changes and alters nothing. A file
// system calls it before the quota transfer and inode_setattr, so that a refusal leaves everything
// as it was.
EXPORT_SYMBOL(inode_change_ok);
EXPORT_SYMBOL(inode_setattr);
EXPORT_SYMBOL(__lock_buffer);
EXPORT_SYMBOL(unlock_buffer);
// An IPsec key manager's look-up of a state by its SPI.
EXPORT_SYMBOL(xfrm_state_lookup);
// An IPsec key manager replacing a state of an older negotiation, and flushing policies.
EXPORT_SYMBOL(xfrm_state_lookup_byaddr);
EXPORT_SYMBOL(xfrm_state_delete);
EXPORT_SYMBOL(xfrm_policy_flush);
// Returns 1 on success and 0 on bad input, the other way round from functions that return 0 for
// success. It can also report where parsing stopped, for addresses followed by other text.
EXPORT_SYMBOL(in6_pton);
EXPORT_SYMBOL(in4_pton);
// Xen frontend drivers built as modules: the bus, its notifiers and the client helpers, and
// whether the HVM platform unplugged the emulated devices they replace.
EXPORT_SYMBOL(__xenbus_register_frontend);
EXPORT_SYMBOL(xenbus_unregister_driver);
EXPORT_SYMBOL(xenbus_probe);
EXPORT_SYMBOL(xenbus_dev_changed);
EXPORT_SYMBOL(register_xenstore_notifier);
EXPORT_SYMBOL(unregister_xenstore_notifier);
EXPORT_SYMBOL(xenbus_strstate);
// Writes the driver's new state to the store, where the other end's watch sees it. The two ends
// advance by these states, so rings and event channels are published before moving to the state
// that announces them.
EXPORT_SYMBOL(xenbus_switch_state);
EXPORT_SYMBOL(xenbus_frontend_closed);
EXPORT_SYMBOL(xenbus_read_driver_state);
EXPORT_SYMBOL(xenbus_watch_path);
EXPORT_SYMBOL(xenbus_watch_pathfmt);
EXPORT_SYMBOL(xenbus_dev_error);
EXPORT_SYMBOL(xenbus_dev_fatal);
EXPORT_SYMBOL(xenbus_grant_ring);
EXPORT_SYMBOL(xenbus_alloc_evtchn);
EXPORT_SYMBOL(xenbus_bind_evtchn);
EXPORT_SYMBOL(xenbus_free_evtchn);
EXPORT_SYMBOL(xenbus_map_ring_valloc);
EXPORT_SYMBOL(xenbus_map_ring);
EXPORT_SYMBOL(xenbus_unmap_ring_vfree);
EXPORT_SYMBOL(xenbus_unmap_ring);
EXPORT_SYMBOL(xen_platform_pci_unplug);
// Their event channels, grant references and store calls.
EXPORT_SYMBOL(bind_evtchn_to_irq);
EXPORT_SYMBOL(bind_evtchn_to_irqhandler);
EXPORT_SYMBOL(bind_virq_to_irqhandler);
// Takes the same device pointer as the bind, as free_irq does, and closes the event channel behind
// the line as well.
EXPORT_SYMBOL(unbind_from_irqhandler);
EXPORT_SYMBOL(notify_remote_via_irq);
EXPORT_SYMBOL(irq_from_evtchn);
EXPORT_SYMBOL(xen_hvm_evtchn_do_upcall);
EXPORT_SYMBOL(xen_set_callback_via);
EXPORT_SYMBOL(xen_have_vector_callback);
EXPORT_SYMBOL(gnttab_grant_foreign_access);
EXPORT_SYMBOL(gnttab_grant_foreign_access_ref);
EXPORT_SYMBOL(gnttab_query_foreign_access);
// Returns 0 when the other domain still has the page mapped, and the grant then stays in force.
// The page must not be reused or freed until a call succeeds.
EXPORT_SYMBOL(gnttab_end_foreign_access_ref);
EXPORT_SYMBOL(gnttab_end_foreign_access);
EXPORT_SYMBOL(gnttab_grant_foreign_transfer);
EXPORT_SYMBOL(gnttab_grant_foreign_transfer_ref);
EXPORT_SYMBOL(gnttab_end_foreign_transfer_ref);
EXPORT_SYMBOL(gnttab_end_foreign_transfer);
EXPORT_SYMBOL(gnttab_alloc_grant_references);
EXPORT_SYMBOL(gnttab_free_grant_references);
EXPORT_SYMBOL(gnttab_empty_grant_references);
// Takes one reference from a batch that gnttab_alloc_grant_references set aside, so it can be used
// where allocation might fail. A negative result means the batch is empty; unused references go
// back with gnttab_free_grant_references.
EXPORT_SYMBOL(gnttab_claim_grant_reference);
EXPORT_SYMBOL(gnttab_release_grant_reference);
EXPORT_SYMBOL(gnttab_free_grant_reference);
EXPORT_SYMBOL(gnttab_request_free_callback);
EXPORT_SYMBOL(gnttab_cancel_free_callback);
EXPORT_SYMBOL(gnttab_max_grant_frames);
EXPORT_SYMBOL(gnttab_init);
EXPORT_SYMBOL(xen_hvm_resume_frames);
// Returns an allocated string that the caller frees with kfree, or an error pointer. The length is
// reported separately because a value may contain null bytes.
EXPORT_SYMBOL(xenbus_read);
EXPORT_SYMBOL(xenbus_write);
EXPORT_SYMBOL(xenbus_mkdir);
EXPORT_SYMBOL(xenbus_rm);
EXPORT_SYMBOL(xenbus_directory);
EXPORT_SYMBOL(xenbus_exists);
EXPORT_SYMBOL(xenbus_scanf);
EXPORT_SYMBOL(xenbus_printf);
EXPORT_SYMBOL(xenbus_gather);
EXPORT_SYMBOL(xenbus_transaction_start);
// Returns -EAGAIN when another client changed the same data, and the caller then repeats
// everything from xenbus_transaction_start. Ending with the abort flag discards the writes, and an
// error path needs this so that the transaction does not stay open.
EXPORT_SYMBOL(xenbus_transaction_end);
EXPORT_SYMBOL(xenbus_dev_request_and_reply);
// The watch fires once soon after it is registered, even without a change. Callbacks therefore
// read the current value instead of assuming that one event means one update.
EXPORT_SYMBOL(register_xenbus_watch);
EXPORT_SYMBOL(unregister_xenbus_watch);
EXPORT_SYMBOL(xen_store_evtchn);

// Hits from an outside hypervisor module's profiling.
EXPORT_SYMBOL(profile_hits);

// The ring buffer, for tracers and probes in modules.
EXPORT_SYMBOL(__ring_buffer_alloc);
EXPORT_SYMBOL(ring_buffer_alloc_read_page);
EXPORT_SYMBOL(ring_buffer_commit_overrun_cpu);
// Returns the next event and moves past it, while ring_buffer_peek leaves it in place. Readers of
// one CPU's buffer should not mix with an iterator from ring_buffer_read_start, which expects
// recording to be disabled.
EXPORT_SYMBOL(ring_buffer_consume);
EXPORT_SYMBOL(ring_buffer_discard_commit);
EXPORT_SYMBOL(ring_buffer_empty);
EXPORT_SYMBOL(ring_buffer_empty_cpu);
EXPORT_SYMBOL(ring_buffer_entries);
EXPORT_SYMBOL(ring_buffer_entries_cpu);
EXPORT_SYMBOL(ring_buffer_event_data);
EXPORT_SYMBOL(ring_buffer_event_length);
EXPORT_SYMBOL(ring_buffer_flags);
EXPORT_SYMBOL(ring_buffer_free);
EXPORT_SYMBOL(ring_buffer_free_read_page);
EXPORT_SYMBOL(ring_buffer_iter_empty);
EXPORT_SYMBOL(ring_buffer_iter_peek);
EXPORT_SYMBOL(ring_buffer_iter_reset);
// Reserves room and leaves preemption off until the matching commit or discard on the same CPU. A
// null result means recording is disabled or the buffer refused the event, and there is then
// nothing to commit.
EXPORT_SYMBOL(ring_buffer_lock_reserve);
EXPORT_SYMBOL(ring_buffer_normalize_time_stamp);
EXPORT_SYMBOL(ring_buffer_overrun_cpu);
EXPORT_SYMBOL(ring_buffer_overruns);
EXPORT_SYMBOL(ring_buffer_page_len);
EXPORT_SYMBOL(ring_buffer_peek);
EXPORT_SYMBOL(ring_buffer_read);
EXPORT_SYMBOL(ring_buffer_read_finish);
EXPORT_SYMBOL(ring_buffer_read_page);
EXPORT_SYMBOL(ring_buffer_read_start);
EXPORT_SYMBOL(ring_buffer_record_disable);
EXPORT_SYMBOL(ring_buffer_record_disable_cpu);
EXPORT_SYMBOL(ring_buffer_record_enable);
EXPORT_SYMBOL(ring_buffer_record_enable_cpu);
EXPORT_SYMBOL(ring_buffer_reset);
EXPORT_SYMBOL(ring_buffer_reset_cpu);
EXPORT_SYMBOL(ring_buffer_resize);
EXPORT_SYMBOL(ring_buffer_set_clock);
EXPORT_SYMBOL(ring_buffer_size);
// Exchanges one CPU's buffer between two ring buffers, which takes a snapshot without copying. It
// fails when the two differ in page count or one is disabled for recording.
EXPORT_SYMBOL(ring_buffer_swap_cpu);
EXPORT_SYMBOL(ring_buffer_time_stamp);
EXPORT_SYMBOL(ring_buffer_unlock_commit);
EXPORT_SYMBOL(ring_buffer_write);

// Force feedback for outside drivers and for handlers that offer effects to programs.
EXPORT_SYMBOL(input_ff_create);
EXPORT_SYMBOL(input_ff_destroy);
EXPORT_SYMBOL(input_ff_upload);
EXPORT_SYMBOL(input_ff_erase);
EXPORT_SYMBOL(input_ff_event);
// Scheduling, tasks, pids and name spaces, personalities and the virtinfo chain: what a
// container manager and other outside modules call.
EXPORT_SYMBOL(sched_setscheduler);
EXPORT_SYMBOL(set_user_nice);
EXPORT_SYMBOL(cpu_clock);
EXPORT_SYMBOL(do_fork_pid);
// put_task_struct is inline and calls this on the last reference. Modules that hold a task pointer
// across a sleep take a reference and end up linking to this name.
EXPORT_SYMBOL(__put_task_struct);
EXPORT_SYMBOL(free_task);
EXPORT_SYMBOL(nr_zombie);
EXPORT_SYMBOL(nr_dead);
EXPORT_SYMBOL(is_container_init);
EXPORT_SYMBOL(pid_to_vpid);
EXPORT_SYMBOL(pid_ns_attach_task);
EXPORT_SYMBOL(pid_ns_attach_init);
EXPORT_SYMBOL(copy_namespaces);
EXPORT_SYMBOL(get_task_mnt_ns);
EXPORT_SYMBOL(ptrace_may_access);
EXPORT_SYMBOL(cad_pid);
EXPORT_SYMBOL(virtinfo_sem);
EXPORT_SYMBOL(virtinfo_notifier_register);
EXPORT_SYMBOL(__virtinfo_notifier_register);
EXPORT_SYMBOL(virtinfo_notifier_unregister);
EXPORT_SYMBOL(virtinfo_notifier_call);
EXPORT_SYMBOL(register_exec_domain);
EXPORT_SYMBOL(unregister_exec_domain);
EXPORT_SYMBOL(__set_personality);
// Time: the conversions, drivers' free-running counters and calendar fields, and the clock
// source watchdog for callers that stopped the machine.
EXPORT_SYMBOL(jiffies_to_msecs);
EXPORT_SYMBOL(jiffies_to_usecs);
// Rounds up, so a short nonzero time does not become zero ticks. At 250 ticks a second, 4 ms each,
// 1 ms gives 1 tick and 5 ms gives 2. Negative values mean an infinite timeout.
EXPORT_SYMBOL(msecs_to_jiffies);
EXPORT_SYMBOL(timespec_to_jiffies);
EXPORT_SYMBOL(timeval_to_jiffies);
EXPORT_SYMBOL(jiffies_to_timespec);
EXPORT_SYMBOL(jiffies_to_timeval);
EXPORT_SYMBOL(jiffies_to_clock_t);
EXPORT_SYMBOL(jiffies_64_to_clock_t);
EXPORT_SYMBOL(nsec_to_clock_t);
EXPORT_SYMBOL(clock_t_to_jiffies);
EXPORT_SYMBOL(timecounter_init);
// Turns a narrow hardware counter into nanoseconds by adding the cycles since the last call. It
// has to be called more often than the counter wraps, because a whole lap between two reads cannot
// be seen.
EXPORT_SYMBOL(timecounter_read);
// Converts a time stamp near the last reading, either before or after it. The stamp has to lie
// within half the counter's range of that reading, since otherwise past and future cannot be told
// apart.
EXPORT_SYMBOL(timecounter_cyc2time);
EXPORT_SYMBOL(timecompare_transform);
EXPORT_SYMBOL(timecompare_offset);
EXPORT_SYMBOL(__timecompare_update);
EXPORT_SYMBOL(time_to_tm);
EXPORT_SYMBOL(clocksource_touch_watchdog);
// Interrupt handlers, softirqs and tasklets, cross-CPU calls, CPU hot-plug and RCU.
EXPORT_SYMBOL(kstat_irqs_cpu);
EXPORT_SYMBOL(setup_irq);
EXPORT_SYMBOL(remove_irq);
// Waits until no handler for the line is running on any CPU. The caller must not hold a lock that
// a handler takes, nor be such a handler.
EXPORT_SYMBOL(synchronize_irq);
EXPORT_SYMBOL(set_irq_wake);
EXPORT_SYMBOL(devm_request_threaded_irq);
EXPORT_SYMBOL(devm_free_irq);
EXPORT_SYMBOL(suspend_device_irqs);
EXPORT_SYMBOL(resume_device_irqs);
EXPORT_SYMBOL(tasklet_init);
EXPORT_SYMBOL(__tasklet_schedule);
EXPORT_SYMBOL(__tasklet_hi_schedule);
EXPORT_SYMBOL(__tasklet_hi_schedule_first);
EXPORT_SYMBOL(local_bh_disable);
// Runs softirqs that were raised while they were held off, so it can do much work and expects
// interrupts to be on. Disables nest, and only the outermost enable runs them.
EXPORT_SYMBOL(local_bh_enable);
EXPORT_SYMBOL(local_bh_enable_ip);
EXPORT_SYMBOL(_local_bh_enable);
EXPORT_SYMBOL(send_remote_softirq);
EXPORT_SYMBOL(__send_remote_softirq);
// Runs the function on the target in interrupt context, so the function must not sleep. Calling
// with interrupts disabled can deadlock, as two CPUs may each wait for the other to answer.
EXPORT_SYMBOL(smp_call_function_single);
EXPORT_SYMBOL(smp_call_function_many);
EXPORT_SYMBOL(smp_call_function);
EXPORT_SYMBOL(on_each_cpu);
EXPORT_SYMBOL(stop_machine);
EXPORT_SYMBOL(stop_machine_create);
EXPORT_SYMBOL(stop_machine_destroy);
EXPORT_SYMBOL(cpu_down);
EXPORT_SYMBOL(register_cpu_notifier);
EXPORT_SYMBOL(unregister_cpu_notifier);
// Holds off CPU removal and arrival until put_online_cpus, so the online mask stays fixed while
// the caller walks it. It may sleep, and a CPU notifier that calls it can deadlock.
EXPORT_SYMBOL(get_online_cpus);
EXPORT_SYMBOL(put_online_cpus);
EXPORT_SYMBOL(call_rcu);
EXPORT_SYMBOL(call_rcu_sched);
EXPORT_SYMBOL(call_rcu_bh);
EXPORT_SYMBOL(synchronize_sched);
EXPORT_SYMBOL(synchronize_rcu_bh);
// Waits for callbacks already queued with call_rcu to finish. A module needs it before unloading,
// because a grace period alone does not mean that the callbacks, which are the module's code, have
// run. The bh and sched kinds have their own barriers.
EXPORT_SYMBOL(rcu_barrier);
EXPORT_SYMBOL(rcu_barrier_bh);
EXPORT_SYMBOL(rcu_barrier_sched);
EXPORT_SYMBOL(rcu_batches_completed);
EXPORT_SYMBOL(rcu_batches_completed_sched);
EXPORT_SYMBOL(rcu_batches_completed_bh);
// Deferred work: workqueues, kernel threads, asynchronous calls, the slow-work pool, the
// soft-lockup watchdog's touch and sleepable RCU.
EXPORT_SYMBOL(__create_workqueue_key);
EXPORT_SYMBOL(destroy_workqueue);
// Returns 0 when the item was already pending, in which case it runs once for both requests. The
// item has to stay in memory until it has run.
EXPORT_SYMBOL(queue_work);
EXPORT_SYMBOL(queue_work_on);
EXPORT_SYMBOL(queue_delayed_work);
EXPORT_SYMBOL(queue_delayed_work_on);
EXPORT_SYMBOL(schedule_work_on);
EXPORT_SYMBOL(schedule_delayed_work);
EXPORT_SYMBOL(schedule_delayed_work_on);
EXPORT_SYMBOL(flush_workqueue);
EXPORT_SYMBOL(flush_scheduled_work);
EXPORT_SYMBOL(flush_delayed_work);
// Removes pending work and waits for a running instance, including work that queues itself again.
// The caller must not hold a lock the work takes or be running inside that work.
EXPORT_SYMBOL(cancel_work_sync);
EXPORT_SYMBOL(cancel_delayed_work_sync);
EXPORT_SYMBOL(execute_in_process_context);
EXPORT_SYMBOL(work_on_cpu);
EXPORT_SYMBOL(async_schedule);
EXPORT_SYMBOL(async_schedule_domain);
EXPORT_SYMBOL(async_synchronize_full);
EXPORT_SYMBOL(async_synchronize_full_domain);
EXPORT_SYMBOL(async_synchronize_cookie);
// Waits for calls in the domain that were scheduled before the cookie, not for the one the cookie
// belongs to. An asynchronous function can thus use its own cookie to publish results in order
// without waiting for itself.
EXPORT_SYMBOL(async_synchronize_cookie_domain);
EXPORT_SYMBOL(slow_work_register_user);
EXPORT_SYMBOL(slow_work_unregister_user);
EXPORT_SYMBOL(slow_work_enqueue);
EXPORT_SYMBOL(delayed_slow_work_enqueue);
EXPORT_SYMBOL(slow_work_cancel);
EXPORT_SYMBOL(slow_work_sleep_till_thread_needed);
EXPORT_SYMBOL(touch_softlockup_watchdog);
EXPORT_SYMBOL(touch_all_softlockup_watchdogs);
EXPORT_SYMBOL(init_srcu_struct);
EXPORT_SYMBOL(cleanup_srcu_struct);
// Returns an index that has to be passed to the matching srcu_read_unlock, since readers are
// counted in one of two sets. Readers may sleep, but must not call synchronize_srcu on the same
// structure.
EXPORT_SYMBOL(srcu_read_lock);
EXPORT_SYMBOL(srcu_read_unlock);
EXPORT_SYMBOL(synchronize_srcu);
EXPORT_SYMBOL(srcu_batches_completed);
// Credentials, users and groups, user name spaces and the release containers report.
EXPORT_SYMBOL(override_creds);
// Puts back the credentials that override_creds returned. The calls nest like brackets in one
// task, and the override does not consume the caller's own reference to the new set.
EXPORT_SYMBOL(revert_creds);
EXPORT_SYMBOL(prepare_kernel_cred);
EXPORT_SYMBOL(__put_cred);
EXPORT_SYMBOL(set_create_files_as);
EXPORT_SYMBOL(set_security_override);
EXPORT_SYMBOL(set_security_override_from_ctx);
EXPORT_SYMBOL(alloc_uid);
EXPORT_SYMBOL(free_uid);
EXPORT_SYMBOL(groups_alloc);
EXPORT_SYMBOL(groups_free);
EXPORT_SYMBOL(in_group_p);
EXPORT_SYMBOL(in_egroup_p);
EXPORT_SYMBOL(set_groups);
// Installs a group list on the current task through a new set of credentials, while set_groups
// edits a set that is still being prepared. Membership tests search the list by halves, so it has
// to be sorted, which set_groups does.
EXPORT_SYMBOL(set_current_groups);
EXPORT_SYMBOL(create_user_ns);
EXPORT_SYMBOL(free_user_ns);
EXPORT_SYMBOL(virt_utsname);
// The x86 processor for outside drivers: vectors and the APIC driver, the IO-APIC's PCI
// routing, CPU devices and records, memory type ranges, MSRs on any CPU, ACPI processor
// hot-plug, machine checks for an injection module, and the NMI watchdog's counters.
EXPORT_SYMBOL(used_vectors);
EXPORT_SYMBOL(vector_used_by_percpu_irq);
EXPORT_SYMBOL(setup_APIC_eilvt_ibs);
EXPORT_SYMBOL(apic);
EXPORT_SYMBOL(IO_APIC_get_PCI_irq_vector);
EXPORT_SYMBOL(arch_register_cpu);
EXPORT_SYMBOL(arch_unregister_cpu);
EXPORT_SYMBOL(local_apic_timer_c2_ok);
// The per_cpu__ prefix is what the per-CPU macros add to a variable's name. The plain export macro
// does not add it, so the full name is spelled out here and on the injectm line below.
EXPORT_SYMBOL(per_cpu__cpu_info);
EXPORT_SYMBOL(boot_cpu_data);
EXPORT_SYMBOL(smp_num_siblings);
EXPORT_SYMBOL(amd_get_nb_id);
EXPORT_SYMBOL(rdmsr_on_cpu);
EXPORT_SYMBOL(wrmsr_on_cpu);
// The safe forms return an error when the register does not exist, where the plain forms expect
// the access to work. A driver probing for a register uses these.
EXPORT_SYMBOL(rdmsr_safe_on_cpu);
EXPORT_SYMBOL(wrmsr_safe_on_cpu);
EXPORT_SYMBOL(rdmsr_safe_regs_on_cpu);
EXPORT_SYMBOL(wrmsr_safe_regs_on_cpu);
// Reads one register on a set of CPUs at once, each CPU storing into its own slot. The array comes
// from msrs_alloc and is given back with msrs_free.
EXPORT_SYMBOL(rdmsr_on_cpus);
EXPORT_SYMBOL(wrmsr_on_cpus);
EXPORT_SYMBOL(msrs_alloc);
EXPORT_SYMBOL(msrs_free);
EXPORT_SYMBOL(native_rdmsr_safe_regs);
EXPORT_SYMBOL(native_wrmsr_safe_regs);
EXPORT_SYMBOL(wbinvd_on_cpu);
// Writes back and invalidates the caches on all CPUs, which is slow and disturbs the whole
// machine. It is for changes of memory type or power state, not for ordinary DMA.
EXPORT_SYMBOL(wbinvd_on_all_cpus);
EXPORT_SYMBOL(acpi_map_lsapic);
EXPORT_SYMBOL(acpi_unmap_lsapic);
EXPORT_SYMBOL(acpi_register_ioapic);
EXPORT_SYMBOL(acpi_unregister_ioapic);
EXPORT_SYMBOL(do_machine_check);
EXPORT_SYMBOL(machine_check_poll);
EXPORT_SYMBOL(mce_notify_irq);
EXPORT_SYMBOL(mce_chrdev_ops);
EXPORT_SYMBOL(per_cpu__injectm);
EXPORT_SYMBOL(x86_mce_decode_callback);
EXPORT_SYMBOL(nmi_watchdog);
EXPORT_SYMBOL(nmi_active);
EXPORT_SYMBOL(touch_nmi_watchdog);
// Returns nonzero when the counter was free and now belongs to the caller, and 0 when it is taken,
// for example by the watchdog. The event-select register is reserved separately, so a failure
// there has to release the counter.
EXPORT_SYMBOL(reserve_perfctr_nmi);
EXPORT_SYMBOL(release_perfctr_nmi);
EXPORT_SYMBOL(reserve_evntsel_nmi);
EXPORT_SYMBOL(release_evntsel_nmi);
EXPORT_SYMBOL(avail_to_resrv_perfctr_nmi_bit);
