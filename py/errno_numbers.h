// Error numbers of the board's C library: the firmware speaks these everywhere (OSError values, the
// errno module, RTOS results), never the host's. The stand-in translates host errors into them at
// its boundary (tw_errno_from_host), so a number seen by firmware code always means the same thing
// as on the chip.
//
// TW_ERRNO_LIST(X) is the one table: X(name, value) for every number; expand it for constants,
// name tables or switch statements. EWOULDBLOCK and ENOTSUP are separate names of the table with
// the C library's values (EWOULDBLOCK equals EAGAIN).
#pragma once

// clang-format off
#define TW_ERRNO_LIST(X) \
  X(EPERM, 1) X(ENOENT, 2) X(ESRCH, 3) X(EINTR, 4) X(EIO, 5) X(ENXIO, 6) X(E2BIG, 7) \
  X(ENOEXEC, 8) X(EBADF, 9) X(ECHILD, 10) X(EAGAIN, 11) X(ENOMEM, 12) X(EACCES, 13) \
  X(EFAULT, 14) X(ENOTBLK, 15) X(EBUSY, 16) X(EEXIST, 17) X(EXDEV, 18) X(ENODEV, 19) \
  X(ENOTDIR, 20) X(EISDIR, 21) X(EINVAL, 22) X(ENFILE, 23) X(EMFILE, 24) X(ENOTTY, 25) \
  X(ETXTBSY, 26) X(EFBIG, 27) X(ENOSPC, 28) X(ESPIPE, 29) X(EROFS, 30) X(EMLINK, 31) \
  X(EPIPE, 32) X(EDOM, 33) X(ERANGE, 34) X(ENOMSG, 35) X(EIDRM, 36) X(EDEADLK, 45) \
  X(ENOLCK, 46) X(ENOSTR, 60) X(ENODATA, 61) X(ETIME, 62) X(ENOSR, 63) X(ENOLINK, 67) \
  X(EPROTO, 71) X(EMULTIHOP, 74) X(EBADMSG, 77) X(EFTYPE, 79) X(ENOSYS, 88) \
  X(ENOTEMPTY, 90) X(ENAMETOOLONG, 91) X(ELOOP, 92) X(EOPNOTSUPP, 95) X(EPFNOSUPPORT, 96) \
  X(ECONNRESET, 104) X(ENOBUFS, 105) X(EAFNOSUPPORT, 106) X(EPROTOTYPE, 107) \
  X(ENOTSOCK, 108) X(ENOPROTOOPT, 109) X(ECONNREFUSED, 111) X(EADDRINUSE, 112) \
  X(ECONNABORTED, 113) X(ENETUNREACH, 114) X(ENETDOWN, 115) X(ETIMEDOUT, 116) \
  X(EHOSTDOWN, 117) X(EHOSTUNREACH, 118) X(EINPROGRESS, 119) X(EALREADY, 120) \
  X(EDESTADDRREQ, 121) X(EMSGSIZE, 122) X(EPROTONOSUPPORT, 123) X(EADDRNOTAVAIL, 125) \
  X(ENETRESET, 126) X(EISCONN, 127) X(ENOTCONN, 128) X(ETOOMANYREFS, 129) X(EDQUOT, 132) \
  X(ESTALE, 133) X(ENOTSUP, 134) X(EILSEQ, 138) X(EOVERFLOW, 139) X(ECANCELED, 140) \
  X(ENOTRECOVERABLE, 141) X(EOWNERDEAD, 142) X(EWOULDBLOCK, 11)
// clang-format on

#define TW_ERRNO_CONSTANT(name, value) constexpr int TW_##name = value;
TW_ERRNO_LIST(TW_ERRNO_CONSTANT)
#undef TW_ERRNO_CONSTANT
