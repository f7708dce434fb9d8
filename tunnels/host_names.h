// Host names as the tunnels compare them: DNS names are not case-sensitive and a fully qualified
// name may end in a dot ("Intranet.Example.test." is "intranet.example.test"), so both are
// ignored wherever a host names a service or meets a non-tunnel rule.
#pragma once

#include <string>

// The host lower-cased (ASCII) and without one trailing dot.
std::string tunnel_canonical_host(const char* host);
// True when both name the same host in that sense; false when either is NULL.
bool tunnel_same_host(const char* a, const char* b);
