// The crypto core's own records: the algorithm list and its lock, larvals, the notifier chain
// with its events, and the entry points the manager and the core share.
#pragma once

#include <quorv/completion.h>
#include <quorv/crypto_algapi.h>
#include <quorv/notifier.h>
#include <quorv/rwsem.h>

// Events on crypto_chain.
#define CRYPTO_MSG_ALG_REQUEST 0
#define CRYPTO_MSG_ALG_REGISTER 1
#define CRYPTO_MSG_ALG_UNREGISTER 2
#define CRYPTO_MSG_TMPL_REGISTER 3
#define CRYPTO_MSG_TMPL_UNREGISTER 4

// How long a looker waits for a larval: 60 seconds.
#define CRYPTO_LARVAL_TIMEOUT 15000

extern "C" {
struct workqueue_struct;
struct file_operations;

// A placeholder on the algorithm list that lookers wait on. A test larval carries the driver
// name of the algorithm under test; a request larval has none and keeps the lookup mask.
struct crypto_larval {
	crypto_alg alg;
	crypto_alg *adult;
	completion completion;
	u32 mask;
};

extern list_head crypto_alg_list;
extern rw_semaphore crypto_alg_sem;
extern list_head crypto_template_list;
extern blocking_notifier_head crypto_chain;
extern workqueue_struct *kcrypto_wq;
extern int fips_enabled;
// /proc/crypto and the "crypto" sysctl directory.
extern const file_operations proc_crypto_ops;
void crypto_init_proc(void);
void crypto_exit_proc(void);

crypto_alg *crypto_mod_get(crypto_alg *alg);
void crypto_mod_put(crypto_alg *alg);
crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask);
crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask);
crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask);
crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask);
crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask);
void crypto_larval_kill(crypto_alg *alg);
void crypto_larval_error(const char *name, u32 type, u32 mask);
void crypto_alg_tested(const char *name, int err);
void crypto_shoot_alg(crypto_alg *alg);

crypto_tfm *__crypto_alloc_tfm(crypto_alg *alg, u32 type, u32 mask);
void *crypto_create_tfm(crypto_alg *alg, const crypto_type *frontend);
crypto_alg *crypto_find_alg(const char *alg_name, const crypto_type *frontend, u32 type, u32 mask);
void *crypto_alloc_tfm(const char *alg_name, const crypto_type *frontend, u32 type, u32 mask);

int crypto_register_notifier(notifier_block *nb);
int crypto_unregister_notifier(notifier_block *nb);
int crypto_probing_notify(unsigned long val, void *v);

// The torn-down users of an algorithm are collected on a list and released after the lock.
void crypto_remove_spawns(crypto_alg *alg, list_head *list, crypto_alg *nalg);
int crypto_remove_alg(crypto_alg *alg, list_head *list);
void crypto_remove_final(list_head *list);
int crypto_check_alg(crypto_alg *alg);

int crypto_wq_init(void);
void crypto_wq_exit(void);

// The manager (listener on crypto_chain) and the self-tests.
int cryptomgr_init(void);
void cryptomgr_exit(void);
int cryptomgr_notify(notifier_block *nb, unsigned long msg, void *data);
int alg_test(const char *driver, const char *alg, u32 type, u32 mask);

// Start-up and removal of the built-in templates and algorithms.
int chainiv_module_init(void);
void chainiv_module_exit(void);
int eseqiv_module_init(void);
void eseqiv_module_exit(void);
int krng_mod_init(void);
void krng_mod_fini(void);
extern crypto_alg krng_alg;
}

inline crypto_alg *crypto_alg_get(crypto_alg *alg)
{
	__atomic_add_fetch(&alg->cra_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return alg;
}

// Drops a reference; the last one runs the algorithm's destructor.
inline void crypto_alg_put(crypto_alg *alg)
{
	if (__atomic_sub_fetch(&alg->cra_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0 && alg->cra_destroy)
		alg->cra_destroy(alg);
}

inline int crypto_is_larval(const crypto_alg *alg) { return alg->cra_flags & CRYPTO_ALG_LARVAL; }
inline int crypto_is_dead(const crypto_alg *alg) { return alg->cra_flags & CRYPTO_ALG_DEAD; }
inline int crypto_is_moribund(const crypto_alg *alg)
{
	return alg->cra_flags & (CRYPTO_ALG_DEAD | CRYPTO_ALG_DYING);
}
inline int crypto_is_test_larval(const crypto_larval *larval) { return larval->alg.cra_driver_name[0]; }

inline void crypto_notify(unsigned long val, void *v) { blocking_notifier_call_chain(&crypto_chain, val, v); }
