// An SD card in SPI mode, written from the SD Physical Layer specification's SPI chapter: the
// card assembles 6-byte commands (0x40 | index, argument, CRC7 << 1 | 1), answers after one byte
// with R1 (plus the 4 bytes of R3/R7), sends data blocks as token 0xFE, 512 bytes and a CRC16,
// takes write blocks after token 0xFE (CMD24) or 0xFC (CMD25, ended by 0xFD) and answers each
// with a data response (0x05 accepted, 0x0D write error) and busy bytes (0x00). Its blocks are a
// file the computer's tools can read. The card listens only while its chip select is low.
//
// Kinds: sdhc (v2, block addressed, CCS set), sdsc (v2, byte addressed), v1 (no CMD8). CRC7 is
// always checked on CMD0 and CMD8 and on every command after CMD59 turns CRC on; data CRC16s are
// sent as zero and not checked. Switches: absent=1 (no card), slow_init=N (N more ACMD41 answers
// "idle"), token_timeout=1 (reads never send their token), reject_writes=1, remove_after=N (the
// card goes away after N data blocks), log=PATH (one line per command: "CMDn ARG").
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "models.h"
#include "tw_hw_sim.h"

namespace {

enum Kind { SDHC, SDSC, V1 };
enum Write { NO_WRITE, WAIT_TOKEN, DATA };

struct Card {
    int fd;
    uint64_t size;
    Kind kind;
    bool absent, token_timeout, reject_writes;
    long slow_init, remove_after;
    FILE *log;
    // Protocol state.
    bool idle = true, app = false, crc_on = false, ready = false;
    uint8_t cmd[6];
    size_t cmd_len = 0;
    std::deque<uint8_t> out;
    bool streaming = false;  // CMD18
    uint64_t stream_block = 0;
    Write write = NO_WRITE;
    bool multi = false;
    uint64_t write_block = 0;
    uint8_t block[514];
    size_t block_len = 0;
    long blocks_moved = 0;
};

uint8_t crc7(const uint8_t *data, size_t n) {
    uint8_t crc = 0;
    for (size_t k = 0; k < n; k++) {
        for (int i = 7; i >= 0; i--) {
            bool bit = (data[k] >> i) & 1, top = (crc >> 6) & 1;
            crc = uint8_t((crc << 1) & 0x7f);
            if (bit != top) crc ^= 0x09;
        }
    }
    return uint8_t(crc << 1 | 1);
}

bool gone(Card &c) { return c.absent || (c.remove_after >= 0 && c.blocks_moved >= c.remove_after); }

uint64_t block_of(Card &c, uint32_t arg) { return c.kind == SDHC ? arg : arg / 512; }

void csd(Card &c, uint8_t *r) {
    for (int i = 0; i < 16; i++) r[i] = 0;
    r[5] = 0x59;  // command classes, READ_BL_LEN = 9
    if (c.kind == SDHC) {
        r[0] = 0x40;
        uint32_t c_size = uint32_t(c.size / (512 * 1024)) - 1;
        r[7] = (c_size >> 16) & 0x3f;
        r[8] = c_size >> 8;
        r[9] = c_size;
    } else {
        int mult = 7;
        while (mult > 0 && (c.size / (512ull << (mult + 2))) - 1 > 4095) mult--;
        uint32_t c_size = uint32_t(c.size / (512ull << (mult + 2))) - 1;
        r[6] = (c_size >> 10) & 3;
        r[7] = c_size >> 2;
        r[8] = (c_size & 3) << 6;
        r[9] = (mult >> 1) & 3;
        r[10] = (mult & 1) << 7;
    }
    r[15] = 1;
}

void queue_block(Card &c, uint64_t block) {
    c.out.push_back(0xff);
    if (c.token_timeout || block * 512 >= c.size) return;
    uint8_t data[512];
    if (pread(c.fd, data, 512, off_t(block * 512)) != 512) return;
    c.out.push_back(0xfe);
    c.out.insert(c.out.end(), data, data + 512);
    c.out.push_back(0);
    c.out.push_back(0);
    c.blocks_moved++;
}

void r1(Card &c, uint8_t status) {
    c.out.push_back(0xff);  // one byte before every response
    c.out.push_back(status);
}

void execute(Card &c) {
    uint8_t index = c.cmd[0] & 0x3f;
    uint32_t arg = uint32_t(c.cmd[1]) << 24 | uint32_t(c.cmd[2]) << 16 | uint32_t(c.cmd[3]) << 8 | c.cmd[4];
    bool app = c.app;
    c.app = false;
    if (c.log) {
        fprintf(c.log, "%sCMD%u %u\n", app ? "A" : "", index, arg);
        fflush(c.log);
    }
    uint8_t idle = c.idle ? 0x01 : 0x00;
    if ((c.crc_on || index == 0 || index == 8) && crc7(c.cmd, 5) != c.cmd[5]) return r1(c, idle | 0x08);
    if (index == 12) {  // stop the stream at once
        c.streaming = false;
        c.out.clear();
        c.out.push_back(0xff);
        c.out.push_back(0x00);
        c.out.insert(c.out.end(), {0x00, 0x00});
        return;
    }
    if (app && index == 41) {
        if (c.slow_init > 0) {
            c.slow_init--;
        } else {
            c.idle = false;
            c.ready = true;
        }
        return r1(c, c.idle ? 0x01 : 0x00);
    }
    switch (index) {
        case 0:
            c.idle = true;
            c.ready = false;
            return r1(c, 0x01);
        case 8:
            if (c.kind == V1) return r1(c, idle | 0x04);
            r1(c, idle);
            c.out.insert(c.out.end(), {0x00, 0x00, uint8_t((arg >> 8) & 0x0f), uint8_t(arg)});
            return;
        case 55: c.app = true; return r1(c, idle);
        case 58: {
            r1(c, idle);
            uint8_t top = (c.ready ? 0x80 : 0) | (c.ready && c.kind == SDHC ? 0x40 : 0);
            c.out.insert(c.out.end(), {top, 0xff, 0x80, 0x00});
            return;
        }
        case 59: c.crc_on = arg & 1; return r1(c, idle);
    }
    if (c.idle) return r1(c, 0x05);  // not initialised: illegal command
    switch (index) {
        case 9: {
            r1(c, 0);
            uint8_t reg[16];
            csd(c, reg);
            c.out.push_back(0xfe);
            c.out.insert(c.out.end(), reg, reg + 16);
            c.out.insert(c.out.end(), {0x00, 0x00});
            return;
        }
        case 13:
            r1(c, 0);
            c.out.push_back(0);
            return;
        case 16: return r1(c, c.kind != SDHC && arg != 512 ? 0x40 : 0x00);
        case 17:
            if (block_of(c, arg) * 512 >= c.size) return r1(c, 0x40);
            r1(c, 0);
            queue_block(c, block_of(c, arg));
            return;
        case 18:
            if (block_of(c, arg) * 512 >= c.size) return r1(c, 0x40);
            r1(c, 0);
            c.streaming = true;
            c.stream_block = block_of(c, arg);
            return;
        case 24:
        case 25:
            if (block_of(c, arg) * 512 >= c.size) return r1(c, 0x40);
            r1(c, 0);
            c.write = WAIT_TOKEN;
            c.multi = index == 25;
            c.write_block = block_of(c, arg);
            return;
    }
    r1(c, idle | 0x04);
}

void take_write_byte(Card &c, uint8_t in) {
    if (c.write == WAIT_TOKEN) {
        if (in == 0xfe || (c.multi && in == 0xfc)) {
            c.write = DATA;
            c.block_len = 0;
        } else if (c.multi && in == 0xfd) {  // stop transmission: busy while it finishes
            c.write = NO_WRITE;
            c.out.insert(c.out.end(), {0xff, 0x00, 0x00, 0x00});
        }
        return;
    }
    c.block[c.block_len++] = in;
    if (c.block_len < 514) return;
    bool ok = !c.reject_writes && c.write_block * 512 < c.size &&
              pwrite(c.fd, c.block, 512, off_t(c.write_block * 512)) == 512;
    c.blocks_moved++;
    c.out.push_back(ok ? 0x05 : 0x0d);
    c.out.insert(c.out.end(), {0x00, 0x00, 0x00});
    c.write_block++;
    c.write = c.multi && ok ? WAIT_TOKEN : NO_WRITE;
}

uint8_t exchange(Card &c, uint8_t in) {
    if (gone(c) && c.out.empty()) {  // a block under way still comes out whole
        c.streaming = false;
        c.write = NO_WRITE;
        return 0xff;
    }
    if (c.streaming && c.out.empty()) queue_block(c, c.stream_block++);
    uint8_t out = 0xff;
    if (!c.out.empty()) {
        out = c.out.front();
        c.out.pop_front();
    }
    if (c.write != NO_WRITE && c.out.empty()) {
        take_write_byte(c, in);
    } else if (c.cmd_len > 0 || (in & 0xc0) == 0x40) {
        c.cmd[c.cmd_len++] = in;
        if (c.cmd_len == 6) {
            c.cmd_len = 0;
            if (!c.streaming) c.out.clear();
            execute(c);
        }
    }
    return out;
}

const tw_spi_model_ops sdcard_ops = {
    [](void *s, const tw_spi_transfer_info &, const uint8_t *mosi, uint8_t *miso, size_t n, bool selected) {
        if (!selected) return;
        Card &c = *static_cast<Card *>(s);
        for (size_t i = 0; i < n; i++) miso[i] = exchange(c, mosi[i]);
    },
};

bool flag(const tw_dev_spec &spec, const char *key, bool *out, std::string *error) {
    const std::string *v = spec.key(key);
    if (!v) return true;
    if (*v != "0" && *v != "1") return *error = std::string(key) + " takes 0 or 1", false;
    *out = *v == "1";
    return true;
}

bool count(const tw_dev_spec &spec, const char *key, long *out, std::string *error) {
    const std::string *v = spec.key(key);
    if (!v) return true;
    char *end;
    *out = strtol(v->c_str(), &end, 10);
    if (v->empty() || *end || *out < 0) return *error = std::string(key) + " takes a count", false;
    return true;
}

}  // namespace

uint8_t tw_sdcard_crc7(const uint8_t *data, size_t length) { return crc7(data, length); }

bool tw_model_sdcard_attach(const tw_dev_spec &spec, std::string *error) {
    const std::string *cs = spec.key("cs");
    const std::string *image = spec.key("image");
    if (!cs || !image) return *error = "sdcard needs cs=PIN and image=PATH", false;
    int line = tw_gpio_line_by_name(*cs);
    if (line < 0) return *error = "unknown pin " + *cs, false;
    Card parsed;
    Card *c = &parsed;
    c->kind = SDHC;
    if (const std::string *k = spec.key("kind")) {
        if (*k == "sdhc")
            c->kind = SDHC;
        else if (*k == "sdsc")
            c->kind = SDSC;
        else if (*k == "v1")
            c->kind = V1;
        else
            return *error = "kind takes sdhc, sdsc or v1", false;
    }
    c->absent = c->token_timeout = c->reject_writes = false;
    c->slow_init = 0;
    c->remove_after = -1;
    if (!flag(spec, "absent", &c->absent, error) || !flag(spec, "token_timeout", &c->token_timeout, error) ||
        !flag(spec, "reject_writes", &c->reject_writes, error) || !count(spec, "slow_init", &c->slow_init, error) ||
        !count(spec, "remove_after", &c->remove_after, error))
        return false;
    int fd = open(image->c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return *error = "cannot open " + *image, false;
    uint64_t unit = c->kind == SDHC ? 512 * 1024 : 256 * 1024;
    if (st.st_size == 0 || uint64_t(st.st_size) % unit != 0) {
        close(fd);
        return *error = *image + " must be a multiple of " + std::to_string(unit / 1024) + " KiB", false;
    }
    FILE *log = nullptr;
    if (const std::string *l = spec.key("log")) {
        log = fopen(l->c_str(), "a");
        if (!log) {
            close(fd);
            return *error = "cannot open " + *l, false;
        }
    }
    c = new Card(parsed);
    c->fd = fd;
    c->size = uint64_t(st.st_size);
    c->log = log;
    tw_spi_attach(unsigned(line), &sdcard_ops, c);
    return true;
}
