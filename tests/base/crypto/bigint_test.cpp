// The big-integer interface computes nothing: every member answers 0 and leaves its arguments
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/crypto/bigint.h"

// The handle is just a small number cast to a pointer, so a member that followed it would most
// likely crash the test. Giving these functions real behaviour means replacing this test, not
// adjusting single rows.
TEST(Bigint, EveryMemberAnswersZeroAndTouchesNothing) {
  // A handle that was never made by the interface, and buffers that must stay as they are.
  bigint_t h = reinterpret_cast<bigint_t>(0x10);
  unsigned char buf[8];
  // A non-zero pattern is used so that a member that cleared the buffer would be noticed as well
  // as one that wrote data into it.
  std::memset(buf, 0xab, sizeof buf);
  // Points at the buffer so that quick_export, which receives the address of this pointer, would
  // be caught if it put another one in its place.
  unsigned char* out_buf = buf;
  int out_len = 42;
  // Like out_len, this starts at 42 and not at 0, because an export that reported zero bytes
  // written would otherwise look the same as one that wrote nothing to it.
  size_t written = 42;

  // Handles, strings and numbers are all cast to long, so one check against 0 covers them; a null
  // pointer becomes 0. The zero is not a success code or a real answer: comparing two different
  // handles gives 0, and so does is_zero. The variadic calls pass a count first and then that many
  // arguments, with UL on the literals because such arguments are not converted to a declared
  // type.
  const std::pair<const char*, std::function<long()>> members[] = {
      {"alloc", [] { return reinterpret_cast<long>(bigint_alloc()); }},
      {"alloc_rnd", [] { return reinterpret_cast<long>(bigint_alloc_rnd(128)); }},
      {"alloc_ul", [] { return reinterpret_cast<long>(bigint_alloc_ul(7)); }},
      {"alloc_str", [] { return reinterpret_cast<long>(bigint_alloc_str("12345", 10)); }},
      {"alloc_copy", [&] { return reinterpret_cast<long>(bigint_alloc_copy(h)); }},
      {"free 0", [] { return static_cast<long>(bigint_free(nullptr)); }},
      {"free", [&] { return static_cast<long>(bigint_free(h)); }},
      {"msb", [&] { return static_cast<long>(bigint_msb(h)); }},
      {"assign", [&] { return static_cast<long>(bigint_assign(h, h)); }},
      {"assign_ul", [&] { return static_cast<long>(bigint_assign_ul(h, 9)); }},
      {"assign_str", [&] { return static_cast<long>(bigint_assign_str(h, "9", 10)); }},
      {"assign_rnd", [&] { return static_cast<long>(bigint_assign_rnd(h, 64)); }},
      {"add", [&] { return static_cast<long>(bigint_add(h, h, h)); }},
      {"add_vargs", [&] { return static_cast<long>(bigint_add_vargs(h, 2, h, h)); }},
      {"add_ul", [&] { return static_cast<long>(bigint_add_ul(h, h, 1)); }},
      {"add_ul_vargs", [&] { return static_cast<long>(bigint_add_ul_vargs(h, h, 2, 1UL, 2UL)); }},
      {"sub", [&] { return static_cast<long>(bigint_sub(h, h, h)); }},
      {"sub_ul", [&] { return static_cast<long>(bigint_sub_ul(h, h, 1)); }},
      {"mult", [&] { return static_cast<long>(bigint_mult(h, h, h)); }},
      {"mult_vargs", [&] { return static_cast<long>(bigint_mult_vargs(h, 2, h, h)); }},
      {"mult_ul", [&] { return static_cast<long>(bigint_mult_ul(h, h, 3)); }},
      {"mult_ul_vargs", [&] { return static_cast<long>(bigint_mult_ul_vargs(h, h, 2, 3UL, 4UL)); }},
      {"div", [&] { return static_cast<long>(bigint_div(h, h, h)); }},
      {"div_ul", [&] { return static_cast<long>(bigint_div_ul(h, h, 3)); }},
      {"mod", [&] { return static_cast<long>(bigint_mod(h, h, h)); }},
      {"mod_ul", [&] { return static_cast<long>(bigint_mod_ul(h, 3)); }},
      {"pow", [&] { return static_cast<long>(bigint_pow(h, h, h)); }},
      {"pow_ulexp", [&] { return static_cast<long>(bigint_pow_ulexp(h, h, 3)); }},
      {"pow_ulbase", [&] { return static_cast<long>(bigint_pow_ulbase(h, 2, h)); }},
      {"pow_ulbase_ulexp", [&] { return static_cast<long>(bigint_pow_ulbase_ulexp(h, 2, 3)); }},
      {"powmod", [&] { return static_cast<long>(bigint_powmod(h, h, h, h)); }},
      {"powmod_ulbase", [&] { return static_cast<long>(bigint_powmod_ulbase(h, 2, h, h)); }},
      {"compare", [&] { return static_cast<long>(bigint_compare(h, reinterpret_cast<bigint_t>(0x20))); }},
      {"compare_ul", [&] { return static_cast<long>(bigint_compare_ul(h, 5)); }},
      {"is_prime", [&] { return static_cast<long>(bigint_is_prime(h, 25)); }},
      {"next_prime", [&] { return static_cast<long>(bigint_next_prime(h, h)); }},
      {"and", [&] { return static_cast<long>(bigint_and(h, h, h)); }},
      {"ior", [&] { return static_cast<long>(bigint_ior(h, h, h)); }},
      {"xor", [&] { return static_cast<long>(bigint_xor(h, h, h)); }},
      {"complement", [&] { return static_cast<long>(bigint_complement(h, h)); }},
      {"left_shift", [&] { return static_cast<long>(bigint_left_shift(h, h, 8)); }},
      {"right_shift", [&] { return static_cast<long>(bigint_right_shift(h, h, 8)); }},
      {"is_zero", [&] { return static_cast<long>(bigint_is_zero(h)); }},
      {"export", [&] { return static_cast<long>(bigint_export(h, buf, sizeof buf, &written)); }},
      {"quick_export", [&] { return static_cast<long>(bigint_quick_export(h, &out_buf, &out_len)); }},
      {"import", [&] { return static_cast<long>(bigint_import(h, buf, sizeof buf)); }},
      {"quick_import", [&] { return static_cast<long>(bigint_quick_import(h, buf, 8)); }},
      {"size_in_base", [&] { return static_cast<long>(bigint_size_in_base(h, 10)); }},
      {"to_string", [&] { return reinterpret_cast<long>(bigint_to_string(h, 36)); }},
      {"from_string", [&] { return static_cast<long>(bigint_from_string(h, "zz", 36)); }},
      {"to_ul", [&] { return static_cast<long>(bigint_to_ul(h)); }},
  };
  // The calls run here and not while the table is built. EXPECT lets the loop go on, so a single
  // run names every member that answers something else.
  for (const auto& m : members) EXPECT_EQ(0L, m.second()) << m.first;

  // Checked after all calls, so one pass covers the members that take the buffer as output and
  // those that take it as input.
  for (unsigned char b : buf) EXPECT_EQ(0xab, b);
  // The pointer, the length and the written count must also be unchanged. A caller therefore
  // cannot learn from these outputs that nothing was exported, and has to set them before the
  // call.
  EXPECT_EQ(buf, out_buf);
  EXPECT_EQ(42, out_len);
  EXPECT_EQ(42u, written);
}
