// The mass-storage class of the USB stand-in: the computer reaches the disk as an NBD export
// (fixed newstyle handshake, simple replies) on a Unix socket. Every request goes through the
// registered disk's operations exactly as the mass-storage class would call them: the status at
// connect and before each command, reads and writes in 512-byte sectors, FLUSH as a sync.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rtos/sys.h"
#include "standin/usb/usb_internal.h"
#include "tw_standin.h"

namespace {

// Lets a host program use the firmware's disk over a socket, with one server thread handling one
// client at a time. For each connection the thread exchanges greetings, lets the client negotiate
// options until it picks the export, and then answers its requests until it disconnects. A Session
// carries the chosen disk, its size and its flags from negotiation to transmission. The socket
// must be set before the server is started, and the stop flag is what ends both the accept loop
// and a read that is waiting for an idle client.
constexpr uint64_t NBD_MAGIC = 0x4e42444d41474943ull;   // "NBDMAGIC"
constexpr uint64_t OPTS_MAGIC = 0x49484156454f5054ull;  // "IHAVEOPT"
constexpr uint64_t REP_MAGIC = 0x3e889045565a9ull;
constexpr uint32_t REQUEST_MAGIC = 0x25609513;
constexpr uint32_t SIMPLE_REPLY_MAGIC = 0x67446698;

constexpr uint16_t FLAG_FIXED_NEWSTYLE = 1, FLAG_NO_ZEROES = 2;
// Sent with the export size once a disk is open; the handshake flags above belong to the greeting.
constexpr uint16_t TFLAG_HAS_FLAGS = 1, TFLAG_READ_ONLY = 2, TFLAG_SEND_FLUSH = 4;

enum : uint32_t { OPT_EXPORT_NAME = 1, OPT_ABORT = 2, OPT_LIST = 3, OPT_INFO = 6, OPT_GO = 7 };
enum : uint32_t { REP_ACK = 1, REP_SERVER = 2, REP_INFO = 3 };
constexpr uint32_t REP_ERR_UNSUP = 0x80000001u, REP_ERR_INVALID = 0x80000003u, REP_ERR_UNKNOWN = 0x80000006u;
enum : uint16_t { INFO_EXPORT = 0, INFO_BLOCK_SIZE = 3 };
enum : uint16_t { CMD_READ = 0, CMD_WRITE = 1, CMD_DISC = 2, CMD_FLUSH = 3 };
constexpr uint32_t NBD_EPERM = 1, NBD_EIO = 5, NBD_EINVAL = 22, NBD_ENOSPC = 28;

constexpr uint32_t SECTOR = 512;
// 32 MiB, or 65,536 sectors. Clients using OPT_INFO or OPT_GO are told this limit, and a larger
// read or write ends the connection.
constexpr uint32_t MAX_REQUEST = 32u << 20;
constexpr uint32_t CHUNK_SECTORS = 64;  // sectors per disk call

int listen_fd = -1;
std::thread server;
// Set by the thread that calls tw_usb_msc_stop and read by the server thread, hence atomic.
std::atomic<bool> stopping{false};

bool read_all(int fd, void *data, size_t n) {
    auto *p = static_cast<uint8_t *>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        // The socket's receive timeout makes an idle read fail with EAGAIN. That is retried until
        // a stop is requested; a read of 0 bytes means the client has closed and ends the loop
        // below.
        if (r < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && !stopping))) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_all(int fd, const void *data, size_t n) {
    auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE could end
        // the whole process. A short send goes on with the rest.
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void put_be(std::vector<uint8_t> &out, uint64_t v, int bytes) {
    // Highest byte first: 0x0102 in 2 bytes is shifted by 8 and then by 0, giving 01 02.
    for (int i = bytes - 1; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t get_be(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
    return v;
}

bool option_reply(int fd, uint32_t option, uint32_t type, const std::vector<uint8_t> &data = {}) {
    std::vector<uint8_t> out;
    put_be(out, REP_MAGIC, 8);
    put_be(out, option, 4);
    put_be(out, type, 4);
    put_be(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return write_all(fd, out.data(), out.size());
}

// The disk, size and flags are only meaningful after open_export has succeeded. The descriptor is
// borrowed; serve closes it.
struct Session {
    int fd;
    disk_info *disk;
    uint64_t size = 0;
    uint16_t flags = 0;
};

// Status at connect: no medium refuses the export; write protection makes it read-only.
bool open_export(Session &s) {
    s.disk = tw_usb_find_disk(TW_USB_MSC_DISK_NAME);
    if (!s.disk) return false;
    // Runs before the status is read, since a disk that still reports itself uninitialised is
    // refused. The init operation is optional.
    if (s.disk->ops->init) s.disk->ops->init(s.disk);
    int status = s.disk->ops->status(s.disk);
    if (status & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) return false;
    uint32_t count = 0, size = 0;
    if (s.disk->ops->ioctl(s.disk, DISK_IOCTL_GET_SECTOR_COUNT, &count) != 0) return false;
    // Any other sector size is refused because all offsets here are converted with SECTOR.
    if (s.disk->ops->ioctl(s.disk, DISK_IOCTL_GET_SECTOR_SIZE, &size) != 0 || size != SECTOR) return false;
    // Widened before multiplying: 8,388,608 sectors of 512 bytes make 4,294,967,296, one more than
    // 32 bits can hold.
    s.size = uint64_t(count) * SECTOR;
    s.flags = TFLAG_HAS_FLAGS | TFLAG_SEND_FLUSH | ((status & DISK_STATUS_WR_PROTECT) ? TFLAG_READ_ONLY : 0);
    return true;
}

std::vector<uint8_t> export_info(const Session &s) {
    std::vector<uint8_t> info;
    put_be(info, INFO_EXPORT, 2);
    put_be(info, s.size, 8);
    put_be(info, s.flags, 2);
    return info;
}

std::vector<uint8_t> block_size_info() {
    std::vector<uint8_t> info;
    put_be(info, INFO_BLOCK_SIZE, 2);
    put_be(info, SECTOR, 4);       // minimum
    put_be(info, 4096, 4);         // preferred
    put_be(info, MAX_REQUEST, 4);  // maximum
    return info;
}

// Returns true when the client entered transmission.
bool negotiate(Session &s, bool no_zeroes) {
    for (;;) {
        uint8_t head[16];
        if (!read_all(s.fd, head, sizeof head) || get_be(head, 8) != OPTS_MAGIC) return false;
        uint32_t option = uint32_t(get_be(head + 8, 4)), length = uint32_t(get_be(head + 12, 4));
        if (length > 4096) return false;
        // The option's data is read even when the option is not supported, so that the next read
        // starts at the next option header.
        std::vector<uint8_t> data(length);
        if (length && !read_all(s.fd, data.data(), length)) return false;
        switch (option) {
            case OPT_EXPORT_NAME: {
                if (!open_export(s)) return false;  // this option has no way to refuse but closing
                std::vector<uint8_t> out;
                put_be(out, s.size, 8);
                put_be(out, s.flags, 2);
                // Clients that did not agree to drop the padding expect 124 zero bytes here, which
                // makes the reply 134 bytes instead of 10.
                if (!no_zeroes) out.resize(out.size() + 124, 0);
                return write_all(s.fd, out.data(), out.size());
            }
            case OPT_ABORT: option_reply(s.fd, option, REP_ACK); return false;
            case OPT_LIST: {
                if (length != 0) {
                    if (!option_reply(s.fd, option, REP_ERR_INVALID)) return false;
                    break;
                }
                std::vector<uint8_t> name;
                put_be(name, 0, 4);  // the default export, with an empty name
                if (!option_reply(s.fd, option, REP_SERVER, name) || !option_reply(s.fd, option, REP_ACK)) return false;
                break;
            }
            case OPT_INFO:
            case OPT_GO: {
                // name length, name, request count, requests: any name selects the one export.
                bool valid = false;
                // The smallest valid data is 6 bytes: a 4-byte name length, no name and a 2-byte
                // request count.
                if (length >= 6) {
                    uint64_t name_len = get_be(data.data(), 4);
                    // The first test must stay first, as it keeps the read of the request count
                    // inside the data. An empty name with one request needs 0 + 6 + 2 * 1 = 8
                    // bytes; a name length of 3 in those 8 bytes fails, as 9 > 8.
                    valid =
                        name_len + 6 <= length && name_len + 6 + 2 * get_be(data.data() + 4 + name_len, 2) == length;
                }
                if (!valid) {
                    if (!option_reply(s.fd, option, REP_ERR_INVALID)) return false;
                    break;
                }
                if (!open_export(s)) {
                    // A refusal keeps the negotiation open, so the client can try again, for
                    // example once a medium is present.
                    if (!option_reply(s.fd, option, REP_ERR_UNKNOWN)) return false;
                    break;
                }
                // Both information blocks are sent whichever ones the client listed, and the
                // acknowledgement has to come last because it ends the series of replies.
                if (!option_reply(s.fd, option, REP_INFO, export_info(s)) ||
                    !option_reply(s.fd, option, REP_INFO, block_size_info()) || !option_reply(s.fd, option, REP_ACK))
                    return false;
                if (option == OPT_GO) return true;
                break;
            }
            default:
                if (!option_reply(s.fd, option, REP_ERR_UNSUP)) return false;
        }
    }
}

bool simple_reply(int fd, uint32_t error, const uint8_t *handle, const uint8_t *data = nullptr, size_t n = 0) {
    std::vector<uint8_t> out;
    put_be(out, SIMPLE_REPLY_MAGIC, 4);
    put_be(out, error, 4);
    // The client's handle is returned unchanged, which is how it matches a reply to its request.
    out.insert(out.end(), handle, handle + 8);
    if (!write_all(fd, out.data(), out.size())) return false;
    return n == 0 || write_all(fd, data, n);
}

// Disk answers: 0 success, negative failure.
uint32_t do_read(Session &s, uint8_t *data, uint64_t offset, uint32_t length) {
    if (s.disk->ops->status(s.disk) & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) return NBD_EIO;
    for (uint32_t done = 0; done < length;) {
        // Splits the transfer into pieces: 40,960 bytes are 80 sectors, done as 64 and then 16.
        // The length must be whole sectors; a remainder below 512 would give n = 0 and the loop
        // would never end.
        uint32_t n = std::min<uint32_t>((length - done) / SECTOR, CHUNK_SECTORS);
        if (s.disk->ops->read(s.disk, data + done, uint32_t((offset + done) / SECTOR), n) != 0) return NBD_EIO;
        done += n * SECTOR;
    }
    return 0;
}

uint32_t do_write(Session &s, const uint8_t *data, uint64_t offset, uint32_t length) {
    // Asked again for each write, since the disk may have become protected or lost its medium
    // after the flags were set at connect. Sectors written before a failing piece stay written.
    int status = s.disk->ops->status(s.disk);
    if (status & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) return NBD_EIO;
    if (status & DISK_STATUS_WR_PROTECT) return NBD_EPERM;
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min<uint32_t>((length - done) / SECTOR, CHUNK_SECTORS);
        if (s.disk->ops->write(s.disk, data + done, uint32_t((offset + done) / SECTOR), n) != 0) return NBD_EIO;
        done += n * SECTOR;
    }
    return 0;
}

void transmit(Session &s) {
    std::vector<uint8_t> buffer;
    for (;;) {
        uint8_t req[28];
        // The 28 bytes are magic 4, flags 2, type 2, handle 8, offset 8 and length 4. The flags
        // are not looked at.
        if (!read_all(s.fd, req, sizeof req) || get_be(req, 4) != REQUEST_MAGIC) return;
        uint16_t type = uint16_t(get_be(req + 6, 2));
        const uint8_t *handle = req + 8;
        uint64_t offset = get_be(req + 16, 8);
        uint32_t length = uint32_t(get_be(req + 24, 4));
        bool aligned = offset % SECTOR == 0 && length % SECTOR == 0;
        // Compares with the space left instead of adding offset and length, which could wrap. With
        // a size of 1024, offset 512 and length 1024, 1024 <= 512 is false.
        bool in_range = offset <= s.size && length <= s.size - offset;
        switch (type) {
            case CMD_READ: {
                if (length > MAX_REQUEST) return;
                uint32_t error = !aligned ? NBD_EINVAL : 0;
                buffer.resize(length);
                // Past the end the disk itself answers: its read fails.
                if (!error) error = do_read(s, buffer.data(), offset, length);
                // Data follows only a successful reply; after an error the client expects the
                // header alone.
                if (!simple_reply(s.fd, error, handle, buffer.data(), error ? 0 : length)) return;
                break;
            }
            case CMD_WRITE: {
                if (length > MAX_REQUEST) return;
                buffer.resize(length);
                // The data is taken off the socket before the request is judged. If a refused
                // write left it there, it would be read as the next request header.
                if (!read_all(s.fd, buffer.data(), length)) return;
                // The first failing check decides: an unaligned write to a read-only export
                // reports NBD_EPERM, not NBD_EINVAL.
                uint32_t error = (s.flags & TFLAG_READ_ONLY) ? NBD_EPERM
                                 : !aligned                  ? NBD_EINVAL
                                 : !in_range                 ? NBD_ENOSPC
                                                             : 0;
                if (!error) error = do_write(s, buffer.data(), offset, length);
                if (!simple_reply(s.fd, error, handle)) return;
                break;
            }
            case CMD_FLUSH: {
                uint32_t error = s.disk->ops->ioctl(s.disk, DISK_IOCTL_CTRL_SYNC, nullptr) == 0 ? 0 : NBD_EIO;
                if (!simple_reply(s.fd, error, handle)) return;
                break;
            }
            case CMD_DISC:
                // The computer ejects: what it wrote is synced, as an operating system does before it.
                s.disk->ops->ioctl(s.disk, DISK_IOCTL_CTRL_SYNC, nullptr);
                return;
            default:
                if (!simple_reply(s.fd, NBD_EINVAL, handle)) return;
        }
    }
}

void serve_client(int fd) {
    std::vector<uint8_t> hello;
    put_be(hello, NBD_MAGIC, 8);
    put_be(hello, OPTS_MAGIC, 8);
    put_be(hello, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES, 2);
    if (!write_all(fd, hello.data(), hello.size())) return;
    uint8_t client[4];
    if (!read_all(fd, client, 4)) return;
    uint32_t client_flags = uint32_t(get_be(client, 4));
    // Fixed newstyle is required and only the two offered bits may be set: 3 passes, 5 does not.
    if (!(client_flags & FLAG_FIXED_NEWSTYLE) || (client_flags & ~uint32_t(3))) return;
    Session s{fd, nullptr};
    if (negotiate(s, client_flags & FLAG_NO_ZEROES)) transmit(s);
}

void serve() {
    tw_thread_adopt("usbd_msc", 5);
    while (!stopping) {
        pollfd p{listen_fd, POLLIN, 0};
        // The 100 ms limit lets the loop notice a stop while no client is connecting.
        int r = poll(&p, 1, 100);
        if (r <= 0) continue;
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        // Reads wake every second to notice a stop (tests); an idle client stays connected.
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        serve_client(fd);
        close(fd);
    }
}

}  // namespace

void tw_usb_set_disk_socket(int fd) { listen_fd = fd; }

void tw_usb_msc_start(void) {
    if (listen_fd < 0 || server.joinable()) return;
    // An earlier stop leaves this true, and the new thread would end at once.
    stopping = false;
    server = std::thread(serve);
}

void tw_usb_msc_stop(void) {
    if (!server.joinable()) return;
    stopping = true;
    // Waits for the thread, which may first have to finish its current read timeout. The listening
    // socket stays open, so the server can be started again.
    server.join();
}
