// Tracepoints: named instrumentation points to which probes attach by name at run time.
#pragma once

#include <quorv/compiler.h>
#include <quorv/rcupdate.h>
#include <quorv/types.h>

#define TP_PROTO(...) __VA_ARGS__
#define TP_ARGS(...) __VA_ARGS__

extern "C" {
struct module;
struct notifier_block;

// One per point, in the "__tracepoints" section, 32 bytes apart.
struct tracepoint {
	const char *name;
	int state;  // the only thing a site tests
	void (*regfunc)(void);
	void (*unregfunc)(void);
	void **funcs;  // null-terminated probes, or null
} __attribute__((aligned(32)));
static_assert(sizeof(tracepoint) == 32);

// A cursor over every point of the image, then of each module.
struct tracepoint_iter {
	module *module;
	tracepoint *tracepoint;
};

// The image's points; weak, so that a host program without any has an empty range.
extern tracepoint __start___tracepoints[] __attribute__((weak));
extern tracepoint __stop___tracepoints[] __attribute__((weak));

int tracepoint_probe_register(const char *name, void *probe);
int tracepoint_probe_unregister(const char *name, void *probe);
int tracepoint_probe_register_noupdate(const char *name, void *probe);
int tracepoint_probe_unregister_noupdate(const char *name, void *probe);
void tracepoint_probe_update_all(void);
void tracepoint_update_probe_range(tracepoint *begin, tracepoint *end);
void tracepoint_iter_start(tracepoint_iter *iter);
void tracepoint_iter_next(tracepoint_iter *iter);
void tracepoint_iter_stop(tracepoint_iter *iter);
void tracepoint_iter_reset(tracepoint_iter *iter);
int tracepoint_get_iter_range(tracepoint **tp, tracepoint *begin, tracepoint *end);
int tracepoint_module_notify(notifier_block *self, unsigned long val, void *data);
int init_tracepoints(void);
// The regfunc and unregfunc of sys_enter and sys_exit: thread flag 28 on every thread.
void syscall_regfunc(void);
void syscall_unregfunc(void);
extern int sys_tracepoint_refcount;
}

// The cursor's step: non-zero while it stands on a point.
inline int tracepoint_iter_valid(const tracepoint_iter *iter) { return iter->tracepoint != nullptr; }

// Declares point NAME: trace_NAME(...) at the site, and typed (un)registration of probes.
#define DECLARE_TRACE(name, proto, args)                                                     \
	extern "C" {                                                                         \
	extern tracepoint __tracepoint_##name;                                               \
	}                                                                                    \
	inline void trace_##name(proto)                                                      \
	{                                                                                    \
		if (unlikely(__tracepoint_##name.state)) {                                   \
			rcu_read_lock();                                                     \
			void **it_func = ACCESS_ONCE(__tracepoint_##name.funcs);             \
			if (it_func) {                                                       \
				for (; *it_func; it_func++)                                  \
					((void (*)(proto))(*it_func))(args);                 \
			}                                                                    \
			rcu_read_unlock();                                                   \
		}                                                                            \
	}                                                                                    \
	inline int register_trace_##name(void (*probe)(proto))                               \
	{                                                                                    \
		return tracepoint_probe_register(#name, (void *)probe);                      \
	}                                                                                    \
	inline int unregister_trace_##name(void (*probe)(proto))                             \
	{                                                                                    \
		return tracepoint_probe_unregister(#name, (void *)probe);                    \
	}

// The point's record, in the section the registry walks.
#define DEFINE_TRACE_FN(name, reg, unreg)                                                    \
	extern "C" {                                                                         \
	tracepoint __tracepoint_##name __section("__tracepoints") __used = {#name, 0, reg, unreg, \
									     nullptr};        \
	}
#define DEFINE_TRACE(name) DEFINE_TRACE_FN(name, nullptr, nullptr)
