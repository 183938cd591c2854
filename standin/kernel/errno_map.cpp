// Host error numbers -> the board's: every stand-in driver passes host failures through here.
#include <errno.h>

#include "tw_standin.h"

#ifndef EFTYPE
#define EFTYPE (-1000)  // the board's C library has it; Linux does not
#endif

namespace {
struct ErrnoPair {
    int host;
    int board;
};
#define TW_ERRNO_PAIR(name, value) {name, value},
// First match wins: where Linux gives two names one number (EAGAIN/EWOULDBLOCK,
// EOPNOTSUPP/ENOTSUP), the name listed first in the table is the board's answer.
constexpr ErrnoPair pairs[] = {TW_ERRNO_LIST(TW_ERRNO_PAIR)};
#undef TW_ERRNO_PAIR
}  // namespace

int tw_errno_from_host(int host_errno) {
    for (const ErrnoPair &p : pairs) {
        if (p.host == host_errno) return p.board;
    }
    return TW_EIO;
}
