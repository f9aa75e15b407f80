// Removing watches: by the set, and when a watched file's last reference goes.
#include <quorv/cred.h>
#include <quorv/file.h>
#include <quorv/slab.h>
#include "eventpoll_internal.h"

extern "C" {

kmem_cache *epi_cache;
kmem_cache *pwq_cache;
DEFINE_MUTEX(epmutex);

void ep_unregister_pollwait(eventpoll *, epitem *epi)
{
	while (!list_empty(&epi->pwqlist)) {
		eppoll_entry *pwq = list_first_entry(&epi->pwqlist, eppoll_entry, llink);
		list_del(&pwq->llink);
		remove_wait_queue(pwq->whead, &pwq->wait);
		kmem_cache_free(pwq_cache, pwq);
	}
	epi->nwait = 0;
}

int ep_remove(eventpoll *ep, epitem *epi)
{
	file *file = epi->ffd.file;
	// Outside ep->lock: the wake path takes the queue's lock and then ep->lock.
	ep_unregister_pollwait(ep, epi);

	spin_lock(&file->f_lock);
	if (ep_is_linked(&epi->fllink))
		list_del_init(&epi->fllink);
	spin_unlock(&file->f_lock);

	rb_erase(&epi->rbn, &ep->rbr);

	unsigned long flags;
	spin_lock_irqsave(&ep->lock, flags);
	if (ep_is_linked(&epi->rdllink))
		list_del_init(&epi->rdllink);
	spin_unlock_irqrestore(&ep->lock, flags);

	kmem_cache_free(epi_cache, epi);
	__atomic_sub_fetch(&ep->user->epoll_watches.counter, 1, __ATOMIC_RELAXED);
	return 0;
}

void eventpoll_release_file(file *file)
{
	mutex_lock(&epmutex);
	while (!list_empty(&file->f_ep_links)) {
		epitem *epi = list_first_entry(&file->f_ep_links, epitem, fllink);
		eventpoll *ep = epi->ep;
		list_del_init(&epi->fllink);
		mutex_lock(&ep->mtx);
		ep_remove(ep, epi);
		mutex_unlock(&ep->mtx);
	}
	mutex_unlock(&epmutex);
}

}  // extern "C"
