// The crypto manager: the listener on the crypto notifier chain that builds a missing
// algorithm from a template by parsing the requested name ("cryptomgr_probe"), and runs the
// self-test of every new registration ("cryptomgr_test"), each in a kernel thread of the host.
#include <quorv/crypto_aead.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/module.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>

extern "C" {
// What a probe thread needs: the attribute table handed to the template, and enough of the
// larval to report a failure to its waiters.
struct cryptomgr_param {
	rtattr *tb[CRYPTO_MAX_ATTRS + 2];
	struct {
		rtattr attr;
		crypto_attr_type data;
	} type;
	union {
		rtattr attr;
		struct {
			rtattr attr;
			struct crypto_attr_alg data;
		} alg;
		struct {
			rtattr attr;
			struct crypto_attr_u32 data;
		} nu;
	} attrs[CRYPTO_MAX_ATTRS];
	char template_[CRYPTO_MAX_ALG_NAME];
	char larval[CRYPTO_MAX_ALG_NAME];
	u32 otype;
	u32 omask;
};
static_assert(sizeof(cryptomgr_param) == 2460);

struct crypto_test_param {
	char driver[CRYPTO_MAX_ALG_NAME];
	char alg[CRYPTO_MAX_ALG_NAME];
	u32 type;
};
static_assert(sizeof(crypto_test_param) == 132);
}

namespace {

notifier_block cryptomgr_notifier = {
	.notifier_call = cryptomgr_notify,
	.next = nullptr,
	.priority = 0,
};

bool name_char(char c) { return isalnum(c) || c == '-' || c == '_'; }

// Parses "template(param,...)" from a name of at most len characters. Each parameter is a
// run of name characters, optionally followed by a balanced group that makes it a name; an
// all-digit parameter is a number. False declines the name.
bool cryptomgr_parse_name(const char *name, size_t len, cryptomgr_param *param)
{
	const char *end = name + len;
	const char *p = name;
	while (p < end && name_char(*p))
		p++;
	size_t tlen = p - name;
	if (!tlen || p == end || *p != '(')
		return false;
	memcpy(param->template_, name, tlen);

	int i = 0;
	for (;;) {
		bool notnum = false;
		const char *start = ++p;
		while (p < end && name_char(*p)) {
			notnum |= !isdigit(*p);
			p++;
		}
		if (p < end && *p == '(') {
			int depth = 0;
			for (;;) {
				if (++p == end)
					return false;  // unterminated group
				if (*p == '(')
					depth++;
				else if (*p == ')' && !depth--)
					break;
			}
			notnum = true;
			p++;
		}
		size_t plen = p - start;
		if (!plen)
			return false;
		if (notnum) {
			param->attrs[i].alg.attr.rta_len = sizeof(param->attrs[i].alg);
			param->attrs[i].alg.attr.rta_type = CRYPTOA_ALG;
			memcpy(param->attrs[i].alg.data.name, start, plen);
		} else {
			param->attrs[i].nu.attr.rta_len = sizeof(param->attrs[i].nu);
			param->attrs[i].nu.attr.rta_type = CRYPTOA_U32;
			param->attrs[i].nu.data.num = simple_strtol(start, nullptr, 0);
		}
		param->tb[i + 1] = &param->attrs[i].attr;
		if (++i >= CRYPTO_MAX_ATTRS)
			return false;
		if (p == end)
			return false;
		if (*p == ')')
			break;
		if (*p != ',')
			return false;
	}
	// What follows the closing parenthesis could never be the name of what the template
	// builds, so the waiter would only time out.
	if (p + 1 != end)
		return false;
	param->tb[i + 1] = nullptr;
	return true;
}

int cryptomgr_probe(void *data)
{
	auto *param = (cryptomgr_param *)data;
	int err = -ENOENT;

	crypto_template *tmpl = crypto_lookup_template(param->template_);
	if (tmpl) {
		do {
			if (tmpl->create) {
				err = tmpl->create(tmpl, param->tb);
				continue;
			}
			crypto_instance *inst = tmpl->alloc(param->tb);
			if (IS_ERR(inst)) {
				err = PTR_ERR(inst);
			} else if ((err = crypto_register_instance(tmpl, inst))) {
				tmpl->free(inst);
			}
		} while (err == -EAGAIN && !signal_pending(current));
		module_put(tmpl->module);
	}
	// The larval's waiters learn at once that nothing will come.
	if (err)
		crypto_larval_error(param->larval, param->otype, param->omask);
	kfree(param);
	module_put(nullptr);
	return 0;
}

int cryptomgr_schedule_probe(crypto_larval *larval)
{
	if (!try_module_get(nullptr))
		return NOTIFY_OK;
	auto *param = (cryptomgr_param *)kzalloc(sizeof(cryptomgr_param), GFP_KERNEL);
	if (!param)
		goto err_put_module;

	if (!cryptomgr_parse_name(larval->alg.cra_name, strnlen(larval->alg.cra_name, CRYPTO_MAX_ALG_NAME), param))
		goto err_free_param;

	param->type.attr.rta_len = sizeof(param->type);
	param->type.attr.rta_type = CRYPTOA_TYPE;
	param->type.data.type = larval->alg.cra_flags & ~CRYPTO_ALG_TESTED;
	param->type.data.mask = larval->mask & ~CRYPTO_ALG_TESTED;
	param->tb[0] = &param->type.attr;
	param->otype = larval->alg.cra_flags;
	param->omask = larval->mask;
	memcpy(param->larval, larval->alg.cra_name, CRYPTO_MAX_ALG_NAME);
	param->larval[CRYPTO_MAX_ALG_NAME - 1] = 0;

	{
		task_struct *thread = kthread_create_ve(&ve0, cryptomgr_probe, param, "cryptomgr_probe");
		if (IS_ERR(thread))
			goto err_free_param;
		wake_up_process(thread);
	}
	return NOTIFY_STOP;

err_free_param:
	kfree(param);
err_put_module:
	module_put(nullptr);
	return NOTIFY_OK;
}

int cryptomgr_test(void *data)
{
	auto *param = (crypto_test_param *)data;
	int err = 0;
	if (!(param->type & CRYPTO_ALG_TESTED))
		err = alg_test(param->driver, param->alg, param->type, CRYPTO_ALG_TESTED);
	crypto_alg_tested(param->driver, err);
	kfree(param);
	module_put(nullptr);
	return 0;
}

unsigned int blkcipher_ivsize(const crypto_alg *alg)
{
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER)
		return alg->cra_u.blkcipher.ivsize;
	return alg->cra_u.ablkcipher.ivsize;
}

int cryptomgr_schedule_test(crypto_alg *alg)
{
	if (!try_module_get(nullptr))
		return NOTIFY_OK;
	auto *param = (crypto_test_param *)kzalloc(sizeof(crypto_test_param), GFP_KERNEL);
	if (!param) {
		module_put(nullptr);
		return NOTIFY_OK;
	}
	memcpy(param->driver, alg->cra_driver_name, sizeof(param->driver));
	memcpy(param->alg, alg->cra_name, sizeof(param->alg));

	// Modes with an IV are tested through their IV generator, AEADs without their own IV
	// generation through theirs: the mode itself passes untested.
	u32 type = alg->cra_flags;
	if ((!((type ^ CRYPTO_ALG_TYPE_BLKCIPHER) & CRYPTO_ALG_TYPE_BLKCIPHER_MASK) && !(type & CRYPTO_ALG_GENIV) &&
	     blkcipher_ivsize(alg)) ||
	    (!((type ^ CRYPTO_ALG_TYPE_AEAD) & CRYPTO_ALG_TYPE_MASK) && alg->cra_type == &crypto_nivaead_type &&
	     alg->cra_u.aead.ivsize))
		type |= CRYPTO_ALG_TESTED;
	param->type = type;

	task_struct *thread = kthread_create_ve(&ve0, cryptomgr_test, param, "cryptomgr_test");
	if (IS_ERR(thread)) {
		kfree(param);
		module_put(nullptr);
		return NOTIFY_OK;
	}
	wake_up_process(thread);
	return NOTIFY_STOP;
}

}  // namespace

extern "C" {

int cryptomgr_notify(notifier_block *, unsigned long msg, void *data)
{
	switch (msg) {
	case CRYPTO_MSG_ALG_REQUEST:
		return cryptomgr_schedule_probe((crypto_larval *)data);
	case CRYPTO_MSG_ALG_REGISTER:
		return cryptomgr_schedule_test((crypto_alg *)data);
	}
	return NOTIFY_DONE;
}

int cryptomgr_init(void) { return crypto_register_notifier(&cryptomgr_notifier); }

void cryptomgr_exit(void)
{
	int err = crypto_unregister_notifier(&cryptomgr_notifier);
	BUG_ON(err);
}
}

subsys_initcall(cryptomgr_init);
