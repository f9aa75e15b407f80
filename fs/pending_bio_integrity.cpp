// Integrity payloads (placeholder until data integrity is built): no disk can register an
// integrity profile, so no bio is ever selected for protection and none carries a payload.
// Bio sets get no integrity pool; the calls made for a payload find none and do nothing.
#include <quorv/bio.h>
#include <quorv/errno.h>

extern "C" {
int bio_integrity_init(void) { return 0; }
int bioset_integrity_create(bio_set *, int) { return 0; }
void bioset_integrity_free(bio_set *) {}
int bio_integrity_enabled(bio *) { return 0; }
int bio_integrity_prep(bio *) { return -EIO; }
void bio_integrity_free(bio *b, bio_set *) { b->bi_integrity = nullptr; }
int bio_integrity_clone(bio *, bio *, gfp_t, bio_set *) { return -EIO; }
void bio_integrity_split(bio *, bio_pair *, int) {}
void bio_integrity_advance(bio *, unsigned int) {}
}
