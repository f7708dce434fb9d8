// Facts of the network interfaces: their addresses (getifaddrs), the interface of the default
// route (/proc/net/route) and the hardware address of the primary interface (/sys/class/net).
#pragma once

#include <map>
#include <string>

// Keys "<interface>/ipv4" and "<interface>/ipv6" to the address text; a later address of the
// same interface and family replaces an earlier one. Empty when no address is found.
std::map<std::string, std::string> platform_interface_addresses();

// The interface of the IPv4 default route (destination and mask 0, lowest metric); empty
// without one.
std::string platform_default_route_interface();

// The route table's default-route interface in a text of /proc/net/route.
std::string platform_default_route_interface_in(const std::string& route_table);

// The hardware address ("aa:bb:cc:dd:ee:ff", lower case) of the default route's interface, or
// else of the first Ethernet-type interface by name that has a non-zero address. Empty when
// none has one.
std::string platform_primary_mac_address();
