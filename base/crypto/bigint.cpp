// Every member answers 0 and does nothing; see bigint.h.
#include "base/crypto/bigint.h"

// Null is the regular answer here, not a sign of exhausted memory. The handle may still be passed
// to the functions below, since none of them reads through it.
bigint_t bigint_alloc(void) { return nullptr; }
bigint_t bigint_alloc_rnd(int) { return nullptr; }
bigint_t bigint_alloc_ul(unsigned long) { return nullptr; }
bigint_t bigint_alloc_str(const char*, int) { return nullptr; }
bigint_t bigint_alloc_copy(bigint_t) { return nullptr; }
int bigint_free(bigint_t) { return 0; }
int bigint_msb(bigint_t) { return 0; }
// The target r is left as it was, so a 0 from this or any of the arithmetic below does not show
// that a result was stored.
int bigint_assign(bigint_t, bigint_t) { return 0; }
int bigint_assign_ul(bigint_t, unsigned long) { return 0; }
int bigint_assign_str(bigint_t, const char*, int) { return 0; }
int bigint_assign_rnd(bigint_t, int) { return 0; }
int bigint_add(bigint_t, bigint_t, bigint_t) { return 0; }
// The arguments after the count are never walked, so the count is not checked against them.
int bigint_add_vargs(bigint_t, int, ...) { return 0; }
int bigint_add_ul(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_add_ul_vargs(bigint_t, bigint_t, int, ...) { return 0; }
int bigint_sub(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_sub_ul(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_mult(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_mult_vargs(bigint_t, int, ...) { return 0; }
int bigint_mult_ul(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_mult_ul_vargs(bigint_t, bigint_t, int, ...) { return 0; }
int bigint_div(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_div_ul(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_mod(bigint_t, bigint_t, bigint_t) { return 0; }
// A 0 here says nothing about divisibility; it is the answer for every modulus, 0 included.
unsigned long bigint_mod_ul(bigint_t, unsigned long) { return 0; }
int bigint_pow(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_pow_ulexp(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_pow_ulbase(bigint_t, unsigned long, bigint_t) { return 0; }
int bigint_pow_ulbase_ulexp(bigint_t, unsigned long, unsigned long) { return 0; }
int bigint_powmod(bigint_t, bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_powmod_ulbase(bigint_t, unsigned long, bigint_t, bigint_t) { return 0; }
// 0 for every pair, so the answer can neither order two values nor tell them apart.
int bigint_compare(bigint_t, bigint_t) { return 0; }
int bigint_compare_ul(bigint_t, unsigned long) { return 0; }
// A loop that draws candidates until this returns nonzero would never end.
int bigint_is_prime(bigint_t, int) { return 0; }
int bigint_next_prime(bigint_t, bigint_t) { return 0; }
int bigint_and(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_ior(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_xor(bigint_t, bigint_t, bigint_t) { return 0; }
int bigint_complement(bigint_t, bigint_t) { return 0; }
int bigint_left_shift(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_right_shift(bigint_t, bigint_t, unsigned long) { return 0; }
int bigint_is_zero(bigint_t) { return 0; }
// The buffer and *written keep their earlier contents; a caller that reads them afterwards must
// have set them first.
int bigint_export(bigint_t, unsigned char*, size_t, size_t*) { return 0; }
int bigint_quick_export(bigint_t, unsigned char**, int*) { return 0; }
int bigint_import(bigint_t, const unsigned char*, size_t) { return 0; }
int bigint_quick_import(bigint_t, const unsigned char*, int) { return 0; }
size_t bigint_size_in_base(bigint_t, int) { return 0; }
// Null rather than an empty string, so it must be tested before it reaches strlen or a "%s".
char* bigint_to_string(bigint_t, int) { return nullptr; }
int bigint_from_string(bigint_t, const char*, int) { return 0; }
unsigned long bigint_to_ul(bigint_t) { return 0; }
