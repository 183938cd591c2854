#include "shared-module/_bleio/ScanEntry.h"

#include <string.h>

// Whether one prefix field (len bytes after its length byte at `prefix`) starts some data field.
static bool prefix_in_data(const uint8_t *prefix, size_t plen, const uint8_t *data, size_t len) {
    size_t i = 0;
    while (i < len) {
        size_t flen = data[i];
        if (flen == 0) return false;  // a zero length byte ends the data's fields
        if (flen >= plen && i + 1 + plen <= len && memcmp(data + i + 1, prefix, plen) == 0) return true;
        i += 1 + flen;
    }
    return false;
}

bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefix_length,
                                  bool any) {
    if (prefix_length == 0) return true;
    if (len == 0) return false;
    size_t i = 0;
    while (i < prefix_length) {
        size_t plen = prefixes[i];
        // A prefix field cut short by the end of the buffer is compared over what it has.
        size_t have = i + 1 + plen <= prefix_length ? plen : prefix_length - i - 1;
        bool found = prefix_in_data(prefixes + i + 1, have, data, len);
        if (any && found) return true;
        if (!any && !found) return false;
        i += 1 + plen;
    }
    return !any;
}
