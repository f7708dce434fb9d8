/*
 * Runs the CPUID instruction on x86 and passes on only EAX; on other processors it reports
 * failure.
 */
#include "platform/cpu_signature.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

bool platform_cpuid_eax(unsigned leaf, unsigned* eax) {
  if (!eax) return false;
  *eax = 0;
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(leaf, a, b, c, d);  // the leaf as asked, without a sub-leaf
  (void)b;
  (void)c;
  (void)d;
  *eax = a;
  // True means the instruction ran, not that the processor supports the leaf: __cpuid does not
  // check the highest one.
  return true;
#else
  (void)leaf;
  return false;
#endif
}
