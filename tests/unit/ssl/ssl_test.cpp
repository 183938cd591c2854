// The root-certificate bundle and TLS sockets from C: the index over the built-in bundle and over
// bundles made here (too many entries, a truncated entry, two roots of one subject, a name that
// another name prefixes, a name sorting before every entry), the index outliving program runs, and
// TLS sockets of programs against openssl s_server releasing all their memory: 100 handshakes in a
// loop, and a run that ends with its TLS sockets open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#ifdef TW_SANITIZE
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/runtime.h"
#include "rtos/net.h"
#include "shared-module/ssl/crt_bundle.h"
#include "supervisor/port.h"
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"
#include "tw_standin.h"

bool port_heap_owns(const void *ptr);

namespace {

alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

std::string dir;

void sh(const std::string &command) {
    std::string full = "cd " + dir + " && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(system(full.c_str()), 0) << command;
}

// Two roots of one subject with keys of their own, a leaf signed by each, and a third root. RSA
// keys, and RSA key exchange on the server, keep a handshake of the 32-bit build quick.
void make_pki() {
    char tmpl[] = "/tmp/tw-ssl-XXXXXX";
    dir = mkdtemp(tmpl);
    // RSA key generation is the slow part: all five keys at once.
    sh("for k in r1 r2 r3 l1 l2; do openssl genrsa -out $k.key 2048 & done; wait");
    for (const char *r : {"r1", "r2", "r3"}) {
        std::string subject =
            std::string(r) == "r3" ? "/O=Tarnwick Test/CN=Third Root" : "/O=Tarnwick Test/CN=Twin Root";
        sh(std::string("openssl req -x509 -new -key ") + r + ".key -subj '" + subject + "' -days 30 -out " + r +
           ".pem -addext basicConstraints=critical,CA:TRUE");
    }
    for (const char *l : {"1", "2"}) {
        std::string leaf = std::string("l") + l, root = std::string("r") + l;
        sh("openssl req -new -key " + leaf + ".key -subj '/O=Tarnwick Test/CN=twin.test' -out " + leaf + ".csr");
        sh("openssl x509 -req -in " + leaf + ".csr -CA " + root + ".pem -CAkey " + root +
           ".key -CAcreateserial -days 30 -out " + leaf + ".pem");
    }
}

std::string path(const char *name) { return dir + "/" + name; }

struct Cert {
    mbedtls_x509_crt crt;
    explicit Cert(const char *name) {
        mbedtls_x509_crt_init(&crt);
        EXPECT_EQ(mbedtls_x509_crt_parse_file(&crt, path(name).c_str()), 0) << name;
    }
    ~Cert() { mbedtls_x509_crt_free(&crt); }
    std::vector<uint8_t> subject() const { return {crt.subject_raw.p, crt.subject_raw.p + crt.subject_raw.len}; }
    std::vector<uint8_t> key() const { return {crt.pk_raw.p, crt.pk_raw.p + crt.pk_raw.len}; }
};

void put16(std::vector<uint8_t> &out, size_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A bundle of the given (name, key) entries, in the order given.
std::vector<uint8_t> bundle_of(const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> &entries) {
    std::vector<uint8_t> out;
    put16(out, entries.size());
    for (const auto &[name, key] : entries) {
        put16(out, name.size());
        put16(out, key.size());
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}

// Mbed TLS's own verification with the empty CA chain and the bundle's callback, as a client does.
int verify(const char *leaf) {
    Cert c(leaf);
    mbedtls_x509_crt empty;
    mbedtls_x509_crt_init(&empty);
    uint32_t flags = 0;
    int ret = mbedtls_x509_crt_verify(&c.crt, &empty, nullptr, nullptr, &flags, crt_verify_callback, nullptr);
    mbedtls_x509_crt_free(&empty);
    return ret;
}

}  // namespace
void console_clear(void);
std::string console_text(void);
namespace {

// Console text printed while f runs, as the computer receives it.
template <typename F>
std::string console_of(F f) {
    size_t before = console_text().size();
    f();
    return console_text().substr(before);
}

size_t c_heap_used() {
#ifdef TW_SANITIZE
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class Bundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_heap_init();
        console_clear();
        make_pki();
    }
    static void TearDownTestSuite() {
        std::string rm = "rm -rf " + dir;
        (void)system(rm.c_str());
    }
    void SetUp() override { tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0); }
    void TearDown() override {
        crt_bundle_detach();
        ov_deinit();
        gc_deinit();
    }
};

TEST_F(Bundle, BuiltInBundleIndexesToItsCountAndEndsAtItsLength) {
    ASSERT_EQ(crt_bundle_attach(nullptr), 0);
    const crt_bundle_t *index = crt_bundle_index();
    size_t count = size_t(x509_crt_bundle[0] << 8 | x509_crt_bundle[1]);
    ASSERT_EQ(index->num_certs, count);
    EXPECT_GT(count, 100u);
    const uint8_t *last = index->crts[count - 1];
    size_t last_len = 4 + size_t(last[0] << 8 | last[1]) + size_t(last[2] << 8 | last[3]);
    EXPECT_EQ(last + last_len, x509_crt_bundle + x509_crt_bundle_len);
    EXPECT_EQ(index->crts[0], x509_crt_bundle + 2);
    // The index is port-heap memory, never the collected heap's.
    EXPECT_TRUE(port_heap_owns(index->crts));
    EXPECT_FALSE(gc_nbytes(index->crts) > 0);
    // A test root is no product root.
    EXPECT_EQ(console_of([] { EXPECT_EQ(verify("l1.pem"), -0x3000); }),
              "x509-crt-bundle:Failed to verify certificate\r\n");
}

TEST_F(Bundle, RefusesTooManyEntriesAndTruncatedOnes) {
    Cert r1("r1.pem");
    std::vector<uint8_t> good = bundle_of({{r1.subject(), r1.key()}});
    std::vector<uint8_t> too_many = good;
    too_many[0] = 0;
    too_many[1] = 201;
    EXPECT_EQ(console_of([&] { EXPECT_EQ(crt_bundle_init(too_many.data(), too_many.size()), -7); }), "");
    too_many[1] = 200;  // just inside the limit: the walk then finds the entries missing
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"entry cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
        {"200 entries announced, one there", too_many},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(console_of([&] { EXPECT_EQ(crt_bundle_init(c.bytes.data(), c.bytes.size()), -22) << c.what; }),
                  "x509-crt-bundle:Invalid certificate bundle\r\n")
            << c.what;
        EXPECT_EQ(crt_bundle_index()->crts, nullptr) << c.what;
    }
    EXPECT_EQ(crt_bundle_init(good.data(), good.size()), 0);
    EXPECT_EQ(crt_bundle_index()->num_certs, 1);
}

TEST_F(Bundle, BothRootsOfOneSubjectVerify) {
    Cert r1("r1.pem"), r2("r2.pem");
    ASSERT_EQ(r1.subject(), r2.subject());
    for (bool r1_first : {true, false}) {
        std::vector<uint8_t> b = r1_first ? bundle_of({{r1.subject(), r1.key()}, {r2.subject(), r2.key()}})
                                          : bundle_of({{r2.subject(), r2.key()}, {r1.subject(), r1.key()}});
        ASSERT_EQ(crt_bundle_init(b.data(), b.size()), 0);
        // The root that did not sign is tried quietly.
        EXPECT_EQ(console_of([] { EXPECT_EQ(verify("l1.pem"), 0); }), "") << r1_first;
        EXPECT_EQ(console_of([] { EXPECT_EQ(verify("l2.pem"), 0); }), "") << r1_first;
    }
}

TEST_F(Bundle, WholeNamesAndSearchBelowTheFirstEntry) {
    Cert r1("r1.pem"), r3("r3.pem");
    // An entry whose name is a prefix of the issuer's name is another name.
    std::vector<uint8_t> subject = r1.subject();
    std::vector<uint8_t> prefix(subject.begin(), subject.end() - 3);
    std::vector<uint8_t> b = bundle_of({{prefix, r3.key()}, {r1.subject(), r1.key()}});
    ASSERT_EQ(crt_bundle_init(b.data(), b.size()), 0);
    EXPECT_EQ(console_of([] { EXPECT_EQ(verify("l1.pem"), 0); }), "");
    // A name sorting after the issuer's, alone in the bundle: the search ends below index 0.
    std::vector<uint8_t> above = r1.subject();
    above.back() = 0xFF;
    b = bundle_of({{above, r1.key()}});
    ASSERT_EQ(crt_bundle_init(b.data(), b.size()), 0);
    EXPECT_EQ(console_of([] { EXPECT_EQ(verify("l1.pem"), -0x3000); }),
              "x509-crt-bundle:Failed to verify certificate\r\n");
    // Without an index every chain fails.
    crt_bundle_detach();
    EXPECT_EQ(console_of([] { EXPECT_EQ(verify("l1.pem"), -0x3000); }),
              "x509-crt-bundle:No certificates in bundle\r\n");
}

TEST_F(Bundle, IndexOutlivesProgramRuns) {
    Cert r1("r1.pem");
    std::vector<uint8_t> b = bundle_of({{r1.subject(), r1.key()}});
    ASSERT_EQ(crt_bundle_init(b.data(), b.size()), 0);
    const char *churn = "x = [bytearray(1000) for i in range(100)]\nimport gc\ngc.collect()\n";
    EXPECT_EQ(tw_test_run(churn, strlen(churn)), "");
    ov_deinit();
    gc_deinit();
    memset(heap, 0xA5, sizeof heap);  // whatever the last run's heap held is gone
    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
    EXPECT_EQ(verify("l1.pem"), 0);
}

// ---- TLS sockets of programs against openssl s_server ----
class Sockets : public Bundle {
protected:
    pid_t server = -1;
    int port = 0;
    void SetUp() override {
        tw_net_reset_for_tests();
        Bundle::SetUp();
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        Bundle::TearDown();
    }
    void start_server(const char *cert, const char *key) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(s, (sockaddr *)&a, sizeof a);
        getsockname(s, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        close(s);
        std::string accept = "127.0.0.1:" + std::to_string(port);
        std::string c = path(cert), k = path(key);
        server = fork();
        if (server == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", c.c_str(), "-key", k.c_str(),
                   "-quiet", "-WWW", "-cipher", "AES128-GCM-SHA256", (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500; i++) {
            int probe = socket(AF_INET, SOCK_STREAM, 0);
            bool up = connect(probe, (sockaddr *)&a, sizeof a) == 0;
            close(probe);
            if (up) return;
            usleep(10000);
        }
        FAIL() << "s_server did not start";
    }
    std::string run(const std::string &body) {
        std::string source =
            "import wifi, socketpool, ssl\npool = socketpool.SocketPool(wifi.radio)\n"
            "ctx = ssl.create_default_context()\n"
            "def hello():\n"
            "    s = pool.socket()\n"
            "    s.settimeout(5)\n"
            "    s.setsockopt(pool.IPPROTO_TCP, pool.TCP_NODELAY, 1)\n"
            "    ss = ctx.wrap_socket(s)\n"
            "    ss.connect(('127.0.0.1', " +
            std::to_string(port) + "))\n    return ss\n" + body;
        return tw_test_run(source.c_str(), source.size());
    }
    // The twin roots as the bundle, so the default context verifies the servers of both leaves.
    void twin_bundle(std::vector<uint8_t> &b) {
        Cert r1("r1.pem"), r2("r2.pem");
        b = bundle_of({{r1.subject(), r1.key()}, {r2.subject(), r2.key()}});
        ASSERT_EQ(crt_bundle_init(b.data(), b.size()), 0);
    }
};

TEST_F(Sockets, HundredHandshakesLeaveNothingBehind) {
    std::vector<uint8_t> b;
    twin_bundle(b);
    start_server("l2.pem", "l2.key");
    EXPECT_EQ(run("hello().close()\n"), "");  // the first handshake's one-time allocations
    size_t port_before = port_heap_get_used();
    size_t c_before = c_heap_used();
    EXPECT_EQ(run("for i in range(100):\n    hello().close()\nprint('done')\n"), "done\n");
    EXPECT_EQ(port_heap_get_used(), port_before);
    // One handshake's records alone are over 30 KB. (glibc's per-thread cache is off for this test:
    // it would hold freed blocks as used.)
    EXPECT_LT(c_heap_used(), c_before + 2048);
}

TEST_F(Sockets, RunEndingWithOpenTlsSocketsFreesThem) {
    std::vector<uint8_t> b;
    twin_bundle(b);
    start_server("l1.pem", "l1.key");
    EXPECT_EQ(run("hello().close()\n"), "");
    size_t port_before = port_heap_get_used();
    size_t c_before = c_heap_used();
    // s_server serves one connection at a time: one left open.
    EXPECT_EQ(run("kept = hello()\nprint(kept.send(b'GET'))\n"), "3\n");
    EXPECT_GT(c_heap_used(), c_before + 16384);  // Mbed TLS's records of the open socket
    ov_deinit();
    gc_deinit();  // the run's end: its heap goes, finalisers close what it left open
    EXPECT_LT(c_heap_used(), c_before + 2048);
    EXPECT_EQ(port_heap_get_used(), port_before);
    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
}

}  // namespace
