/*
 * Lets Mbed TLS trust a packed bundle of root names and public keys without parsing whole root
 * certificates. Attaching builds an index of the entries on first need and installs a verify
 * callback on the configuration. In a handshake the callback looks up a certificate's issuer name
 * by binary search and checks the signature with the matching keys. The index is one static table
 * shared by the attached configurations and points into the bundle, so both must stay in place
 * while a handshake can run, and the bundle must be sorted by name.
 */
#include "shared-module/ssl/crt_bundle.h"

#include <string.h>

#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "py/errno_numbers.h"
#include "py/ovprint.h"
#include "py/services.h"

// The bundle starts with a 2-byte count. Each entry has a 2-byte name length, a 2-byte key length,
// the name and the key, so a 60-byte name with a 294-byte key puts the next entry 358 bytes on.
#define BUNDLE_HEADER_OFFSET 2
#define CRT_HEADER_OFFSET 4
#define CRT_NAME_LEN_OFFSET 0
#define CRT_KEY_LEN_OFFSET 2

// Mbed TLS's "fatal error in verification callback".
#define CRT_VERIFY_FAILED (-0x3000)

static crt_bundle_t s_crt_bundle;
// The CA chain Mbed TLS sees: empty, so every chain's topmost certificate reaches the callback as
// not trusted and is decided there.
static mbedtls_x509_crt s_dummy_crt;

// High byte first: 0x01 0x26 is 294.
static uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

// report: print why a check failed. A search trying several roots of one name stays quiet, so
// that a chain that verifies with the second root prints nothing.
static int check_signature(mbedtls_x509_crt *child, const uint8_t *pub_key_buf, size_t pub_key_len, bool report) {
    // Serves just as a holder for the parsed key; freeing it at cleanup releases the key on each
    // path.
    mbedtls_x509_crt parent;
    mbedtls_x509_crt_init(&parent);
    const mbedtls_md_info_t *md_info;
    unsigned char hash[MBEDTLS_MD_MAX_SIZE];
    int ret = mbedtls_pk_parse_public_key(&parent.pk, pub_key_buf, pub_key_len);
    if (ret != 0) {
        if (report) ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:PK parse failed with error %X\n"), ret);
        goto cleanup;
    }
    // A root's key may be of another kind than the signature, such as RSA against ECDSA, and then
    // cannot check it.
    if (!mbedtls_pk_can_do(&parent.pk, child->sig_pk)) {
        if (report) ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:Simple compare failed\n"));
        ret = -1;
        goto cleanup;
    }
    md_info = mbedtls_md_info_from_type(child->sig_md);
    // The hash covers the signed part of the certificate, with the algorithm the certificate
    // names. An unknown algorithm becomes an error here, so md_info is not null at the
    // verification below.
    ret = md_info == nullptr ? MBEDTLS_ERR_MD_BAD_INPUT_DATA : mbedtls_md(md_info, child->tbs.p, child->tbs.len, hash);
    if (ret != 0) {
        if (report) ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:Internal mbedTLS error %X\n"), ret);
        goto cleanup;
    }
    ret = mbedtls_pk_verify_ext(child->sig_pk, child->sig_opts, &parent.pk, child->sig_md, hash,
                                mbedtls_md_get_size(md_info), child->sig.p, child->sig.len);
    if (ret != 0) {
        if (report) ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:PK verify failed with error %X\n"), ret);
    }
cleanup:
    mbedtls_x509_crt_free(&parent);
    return ret;
}

int crt_check_signature(mbedtls_x509_crt *child, const uint8_t *pub_key_buf, size_t pub_key_len) {
    return check_signature(child, pub_key_buf, pub_key_len, true);
}

// Whole names compared: bytes first, then a shorter name (a prefix) before a longer one.
static int compare_name(const uint8_t *name, size_t name_len, const uint8_t *entry) {
    size_t entry_len = be16(entry + CRT_NAME_LEN_OFFSET);
    size_t n = name_len < entry_len ? name_len : entry_len;
    // The bundle must be sorted in this same order, or the binary search misses entries.
    int cmp = memcmp(name, entry + CRT_HEADER_OFFSET, n);
    if (cmp != 0) return cmp;
    return name_len < entry_len ? -1 : name_len > entry_len ? 1 : 0;
}

static bool entry_verifies(mbedtls_x509_crt *crt, const uint8_t *entry, bool report) {
    size_t name_len = be16(entry + CRT_NAME_LEN_OFFSET);
    size_t key_len = be16(entry + CRT_KEY_LEN_OFFSET);
    return check_signature(crt, entry + CRT_HEADER_OFFSET + name_len, key_len, report) == 0;
}

// Returning 0 with the flags untouched leaves the verdict as it was: a certificate both expired
// and not trusted is not looked up and stays rejected. The BAD_MD bit is masked out, so a topmost
// certificate with a disallowed hash is still looked up.
int crt_verify_callback(void *data, mbedtls_x509_crt *crt, int depth, uint32_t *flags) {
    (void)data;
    (void)depth;
    // Anything but "not trusted" (expiry, a name mismatch) stays for Mbed TLS to decide.
    if ((*flags & ~uint32_t(MBEDTLS_X509_BADCERT_BAD_MD)) != MBEDTLS_X509_BADCERT_NOT_TRUSTED) return 0;
    if (s_crt_bundle.crts == nullptr) {
        ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:No certificates in bundle\n"));
        // A nonzero return ends the verification as a fatal error, whatever the flags say.
        return CRT_VERIFY_FAILED;
    }
    const uint8_t *issuer = crt->issuer_raw.p;
    size_t issuer_len = crt->issuer_raw.len;
    // Signed indices: end may reach -1 when the name sorts before every entry.
    int start = 0;
    int end = int(s_crt_bundle.num_certs) - 1;
    while (start <= end) {
        int middle = start + (end - start) / 2;
        int cmp = compare_name(issuer, issuer_len, s_crt_bundle.crts[middle]);
        if (cmp < 0) {
            end = middle - 1;
        } else if (cmp > 0) {
            start = middle + 1;
        } else {
            // Several roots may share one subject (a renewed key): any of them may have signed.
            int first = middle;
            while (first > 0 && compare_name(issuer, issuer_len, s_crt_bundle.crts[first - 1]) == 0) first--;
            int last = middle;
            while (last + 1 < int(s_crt_bundle.num_certs) &&
                   compare_name(issuer, issuer_len, s_crt_bundle.crts[last + 1]) == 0) {
                last++;
            }
            for (int i = first; i <= last; i++) {
                if (entry_verifies(crt, s_crt_bundle.crts[i], first == last)) {
                    *flags = 0;
                    // Cleared flags tell Mbed TLS that the certificate is accepted, the masked
                    // BAD_MD bit included.
                    return 0;
                }
            }
            // The name was found but none of its keys fits, so further searching is pointless and
            // the failure below is reported.
            break;
        }
    }
    ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:Failed to verify certificate\n"));
    return CRT_VERIFY_FAILED;
}

// Frees the half-built table; the index in use is not touched.
static int invalid_bundle(const uint8_t **crts) {
    ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:Invalid certificate bundle\n"));
    port_free(crts);
    return -TW_EINVAL;
}

// Builds a new table of pointers into the bundle and installs it once all entries have passed, so
// a failure leaves the former index working.
int crt_bundle_init(const uint8_t *bundle, size_t size) {
    // The least size is 6 bytes, a count and one entry header; 5 is refused.
    if (size <= BUNDLE_HEADER_OFFSET + CRT_HEADER_OFFSET - 1) {
        ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:Invalid certificate bundle\n"));
        return -TW_EINVAL;
    }
    uint16_t num_certs = be16(bundle);
    if (num_certs > CRT_BUNDLE_MAX_CERTS) return -TW_E2BIG;
    // An empty bundle still gets one slot, because a null crts means that no index exists.
    size_t bytes = (num_certs ? num_certs : 1) * sizeof(const uint8_t *);
    const uint8_t **crts = (const uint8_t **)port_malloc(bytes, false);
    if (crts == nullptr) {
        ov_cprintf(&ov_plat_print, OV_MSG("x509-crt-bundle:Unable to allocate memory for bundle\n"));
        return -TW_ENOMEM;
    }
    memset(crts, 0, bytes);
    size_t at = BUNDLE_HEADER_OFFSET;
    for (uint16_t i = 0; i < num_certs; i++) {
        // The header must lie inside the bundle before its lengths are read. An entry running past
        // the end is caught by the next entry's check here or, for the last one, by the test after
        // the loop.
        if (at + CRT_HEADER_OFFSET > size) return invalid_bundle(crts);
        crts[i] = bundle + at;
        at += CRT_HEADER_OFFSET + be16(bundle + at + CRT_NAME_LEN_OFFSET) + be16(bundle + at + CRT_KEY_LEN_OFFSET);
    }
    if (at > size) return invalid_bundle(crts);
    port_free(s_crt_bundle.crts);
    s_crt_bundle.crts = crts;
    s_crt_bundle.num_certs = num_certs;
    s_crt_bundle.x509_crt_bundle_len = size;
    return 0;
}

// A null conf just builds the index. If that fails, the error is returned and conf is left
// unchanged.
int crt_bundle_attach(void *conf) {
    int ret = 0;
    if (s_crt_bundle.crts == nullptr) ret = crt_bundle_init(x509_crt_bundle, x509_crt_bundle_len);
    if (ret == 0 && conf != nullptr) {
        mbedtls_ssl_config *ssl_conf = (mbedtls_ssl_config *)conf;
        mbedtls_x509_crt_init(&s_dummy_crt);
        mbedtls_ssl_conf_ca_chain(ssl_conf, &s_dummy_crt, nullptr);
        mbedtls_ssl_conf_verify(ssl_conf, crt_verify_callback, nullptr);
    }
    return ret;
}

// Frees the index but not the bundle; the null crts makes the next attach build it again, and
// until then the callback rejects what it would have looked up.
void crt_bundle_detach(void) {
    port_free(s_crt_bundle.crts);
    s_crt_bundle = crt_bundle_t{};
}

const crt_bundle_t *crt_bundle_index(void) { return &s_crt_bundle; }
