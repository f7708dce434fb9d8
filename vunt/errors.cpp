/*
 * Translates the errno of a failed socket call into the matching VUNT_ERR code, one switch case
 * per known value, so that callers can report the library's own codes instead of the platform's
 * numbers.
 */
#include "vunt/vunt_errors.h"

#include <cerrno>

int intern_errno_to_error(int sys_errno) {
  switch (sys_errno) {
    case EINTR: return VUNT_ERR_INTR;
    case EBADF: return VUNT_ERR_BADF;
    case EACCES: return VUNT_ERR_ACCES;
    case EINVAL: return VUNT_ERR_INVAL;
    case EINPROGRESS: return VUNT_ERR_INPROGRESS;
    case EALREADY: return VUNT_ERR_ALREADY;
    case ENOTSOCK: return VUNT_ERR_NOTSOCK;
    case EDESTADDRREQ: return VUNT_ERR_DESTADDRREQ;
    case EPROTOTYPE: return VUNT_ERR_PROTOTYPE;
    case EAFNOSUPPORT: return VUNT_ERR_AFNOSUPPORT;
    case EADDRINUSE: return VUNT_ERR_ADDRINUSE;
    case EADDRNOTAVAIL: return VUNT_ERR_ADDRNOTAVAIL;
    case ENETDOWN: return VUNT_ERR_NETDOWN;
    case ENETUNREACH: return VUNT_ERR_NETUNREACH;
    case ECONNRESET: return VUNT_ERR_CONNRESET;
    case ENOBUFS: return VUNT_ERR_NOBUFS;
    case EISCONN: return VUNT_ERR_ISCONN;
    case ETIMEDOUT: return VUNT_ERR_TIMEDOUT;
    case ECONNREFUSED: return VUNT_ERR_CONNREFUSED;
    case EHOSTUNREACH: return VUNT_ERR_HOSTUNREACH;
    case EOPNOTSUPP: return VUNT_ERR_OPNOTSUPP;
    // An errno without a case of its own, EPIPE for example, comes back as VUNT_ERR_SOCKET_OTHER,
    // so its exact value is lost here.
    default: return VUNT_ERR_SOCKET_OTHER;
  }
}
