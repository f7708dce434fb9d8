// Arbitrary-precision integer interface for the modular arithmetic of the version 1 gateway
// channel handshake. It is declared in full but computes nothing: every member returns 0 (a 0
// handle, count, comparison result or status) and touches neither its arguments nor any state.
// No storage is ever allocated, so 0 is the only handle there is. Version 1 split keys
// therefore never parse, and nothing else in the core uses big integers (RSA, EC and key
// agreement go through the OpenSSL primitives).
#pragma once

#include <cstddef>

typedef struct bigint_s* bigint_t;

bigint_t bigint_alloc(void);
bigint_t bigint_alloc_rnd(int bits);
bigint_t bigint_alloc_ul(unsigned long value);
bigint_t bigint_alloc_str(const char* text, int base);
bigint_t bigint_alloc_copy(bigint_t a);
int bigint_free(bigint_t a);
int bigint_msb(bigint_t a);
int bigint_assign(bigint_t r, bigint_t a);
int bigint_assign_ul(bigint_t r, unsigned long value);
int bigint_assign_str(bigint_t r, const char* text, int base);
int bigint_assign_rnd(bigint_t r, int bits);
int bigint_add(bigint_t r, bigint_t a, bigint_t b);
int bigint_add_vargs(bigint_t r, int count, ...);
int bigint_add_ul(bigint_t r, bigint_t a, unsigned long b);
int bigint_add_ul_vargs(bigint_t r, bigint_t a, int count, ...);
int bigint_sub(bigint_t r, bigint_t a, bigint_t b);
int bigint_sub_ul(bigint_t r, bigint_t a, unsigned long b);
int bigint_mult(bigint_t r, bigint_t a, bigint_t b);
int bigint_mult_vargs(bigint_t r, int count, ...);
int bigint_mult_ul(bigint_t r, bigint_t a, unsigned long b);
int bigint_mult_ul_vargs(bigint_t r, bigint_t a, int count, ...);
int bigint_div(bigint_t q, bigint_t a, bigint_t b);
int bigint_div_ul(bigint_t q, bigint_t a, unsigned long b);
int bigint_mod(bigint_t r, bigint_t a, bigint_t m);
unsigned long bigint_mod_ul(bigint_t a, unsigned long m);
int bigint_pow(bigint_t r, bigint_t base, bigint_t exp);
int bigint_pow_ulexp(bigint_t r, bigint_t base, unsigned long exp);
int bigint_pow_ulbase(bigint_t r, unsigned long base, bigint_t exp);
int bigint_pow_ulbase_ulexp(bigint_t r, unsigned long base, unsigned long exp);
int bigint_powmod(bigint_t r, bigint_t base, bigint_t exp, bigint_t mod);
int bigint_powmod_ulbase(bigint_t r, unsigned long base, bigint_t exp, bigint_t mod);
int bigint_compare(bigint_t a, bigint_t b);
int bigint_compare_ul(bigint_t a, unsigned long b);
int bigint_is_prime(bigint_t a, int rounds);
int bigint_next_prime(bigint_t r, bigint_t a);
int bigint_and(bigint_t r, bigint_t a, bigint_t b);
int bigint_ior(bigint_t r, bigint_t a, bigint_t b);
int bigint_xor(bigint_t r, bigint_t a, bigint_t b);
int bigint_complement(bigint_t r, bigint_t a);
int bigint_left_shift(bigint_t r, bigint_t a, unsigned long bits);
int bigint_right_shift(bigint_t r, bigint_t a, unsigned long bits);
int bigint_is_zero(bigint_t a);
int bigint_export(bigint_t a, unsigned char* buf, size_t size, size_t* written);
int bigint_quick_export(bigint_t a, unsigned char** buf, int* len);
int bigint_import(bigint_t r, const unsigned char* buf, size_t len);
int bigint_quick_import(bigint_t r, const unsigned char* buf, int len);
size_t bigint_size_in_base(bigint_t a, int base);
char* bigint_to_string(bigint_t a, int base);
int bigint_from_string(bigint_t r, const char* text, int base);
unsigned long bigint_to_ul(bigint_t a);
