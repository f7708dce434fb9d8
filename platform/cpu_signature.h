// The processor-identification instruction: the first result register of a basic leaf.
#pragma once

// False on processors without the instruction (anything but x86); *eax is then 0.
bool platform_cpuid_eax(unsigned leaf, unsigned* eax);
