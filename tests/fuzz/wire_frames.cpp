/*
 * Builds frames byte by byte, sends them and reads what comes back. The put functions append
 * fields to a parcel, objectEntry() makes table entries, and frame() joins data and table behind a
 * header; a FrameChoice comes from fuzz input instead and becomes bytes through frameBytes(), with
 * matching or freely chosen sizes. sendAll() does not wait, while readFrame() and finish()
 * alternate waitReadable() with one receive until a deadline. The caller keeps ownership of the
 * descriptors it passes in.
 */
#include "wire_frames.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelk_fuzz {
namespace {

// More than the runtime ever sends: its largest parcel and table.
constexpr uint32_t kMaxFrame = 64u << 20;

// Rounds the whole vector up to a multiple of four: 5 bytes become 8, and 8 stay 8. Padding counts
// from the vector's start, so a parcel has to begin at index 0.
void pad4(std::vector<uint8_t>& parcel) { parcel.resize((parcel.size() + 3) & ~size_t{3}, 0); }

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // poll() takes a negative timeout as none at all, so a deadline already passed becomes 0, a
    // check without waiting.
    return int(std::max<int64_t>(left.count(), 0));
}

// One receive without waiting into `buffer`, closing any descriptors that came.
ssize_t receiveOnce(int fd, uint8_t* buffer, size_t size) {
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // After a failed receive the control buffer holds nothing from the kernel, so `n > 0` keeps
    // the loop from closing descriptor numbers read out of leftover bytes.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            close(received);
        }
    }
    return n;
}

}  // namespace

std::vector<uint8_t> objectEntry(uint8_t kind, uint64_t handle, const std::string& extra,
                                 uint8_t stability) {
    wire::ObjectEntry entry{};
    entry.kind = kind;
    entry.stability = stability;
    entry.descriptorLength = uint16_t(extra.size());
    entry.handle = handle;
    std::vector<uint8_t> bytes(sizeof entry);
    std::memcpy(bytes.data(), &entry, sizeof entry);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    // The entry records the unpadded length: an `extra` of 5 bytes is noted as 5 but takes up 8.
    // The 16-bit length field limits `extra` to 65535 bytes.
    bytes.resize(sizeof entry + wire::pad8(uint32_t(extra.size())), 0);
    return bytes;
}

std::vector<uint8_t> frame(wire::FrameHeader header, const std::vector<uint8_t>& data,
                           const std::vector<uint8_t>& table) {
    header.dataSize = uint32_t(data.size());
    // The table counts in `size` only: 16 bytes of data and 24 of table give dataSize 16 and size
    // 40.
    header.size = uint32_t(data.size() + table.size());
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), table.begin(), table.end());
    return bytes;
}

std::vector<uint8_t> hello(uint64_t sessionId, const std::vector<uint8_t>& root, uint32_t maxParcel) {
    wire::FrameHeader h{};
    h.kind = wire::kHello;
    h.code = wire::kProtocolVersion;
    h.txnFlags = maxParcel;
    h.objectCount = root.empty() ? 0 : 1;
    wire::HelloData data{wire::kMagic, 0, sessionId};
    std::vector<uint8_t> bytes(sizeof data);
    std::memcpy(bytes.data(), &data, sizeof data);
    return frame(h, bytes, root);
}

void putInt32(std::vector<uint8_t>& parcel, int32_t value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    parcel.insert(parcel.end(), p, p + sizeof value);
}

void putString(std::vector<uint8_t>& parcel, const std::string& text) {
    // The length leaves out the terminating zero: "abcd" is written as the number 4, four bytes
    // and the zero, 9 bytes in all, then padded to 12.
    putInt32(parcel, int32_t(text.size()));
    parcel.insert(parcel.end(), text.begin(), text.end());
    parcel.push_back(0);
    pad4(parcel);
}

void putByteArray(std::vector<uint8_t>& parcel, const std::vector<uint8_t>& bytes) {
    putInt32(parcel, int32_t(bytes.size()));
    parcel.insert(parcel.end(), bytes.begin(), bytes.end());
    pad4(parcel);
}

void putBinder(std::vector<uint8_t>& parcel, int32_t tableIndex) {
    putInt32(parcel, 1);
    putInt32(parcel, tableIndex);
}

std::vector<uint8_t> chainOf(uint32_t pid) {
    wire::ChainHead head{pid, 1, 1, 1, 0};
    wire::ChainLink link{pid, 0, 0x5eed};
    std::vector<uint8_t> bytes(sizeof head + sizeof link);
    std::memcpy(bytes.data(), &head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, &link, sizeof link);
    return bytes;
}

FrameChoice readFrameChoice(InputReader& in) {
    FrameChoice c;
    // Bit 0 set means freely chosen sizes, and bits 1 and 2 hold `attach`: 5 gives chosen sizes
    // and 2 descriptors. Higher bits are dropped, so writing a choice back may change this byte
    // but not its meaning.
    const uint8_t shape = in.take<uint8_t>();
    c.honestSizes = (shape & 1) == 0;
    c.attach = uint8_t((shape >> 1) & 3);
    c.header.kind = in.take<uint16_t>();
    c.header.flags = in.take<uint16_t>();
    c.header.code = in.take<uint32_t>();
    c.header.txnFlags = in.take<uint32_t>();
    c.header.handle = in.take<uint64_t>();
    c.header.ackToken = in.take<uint64_t>();
    c.header.objectCount = in.take<uint16_t>();
    c.header.fdCount = in.take<uint16_t>();
    if (!c.honestSizes) {
        c.header.size = in.take<uint32_t>();
        c.header.dataSize = in.take<uint32_t>();
    }
    c.data = in.chunk();
    c.table = in.chunk();
    return c;
}

void writeFrameChoice(InputWriter& out, const FrameChoice& c) {
    out.put(uint8_t((c.honestSizes ? 0 : 1) | ((c.attach & 3) << 1)));
    out.put(c.header.kind).put(c.header.flags).put(c.header.code).put(c.header.txnFlags);
    out.put(c.header.handle).put(c.header.ackToken).put(c.header.objectCount);
    out.put(c.header.fdCount);
    // These two fields must be present exactly when bit 0 of the first byte is set, or the reader
    // would take the chunks from the wrong place.
    if (!c.honestSizes) out.put(c.header.size).put(c.header.dataSize);
    out.chunk(c.data).chunk(c.table);
}

std::vector<uint8_t> frameBytes(const FrameChoice& c) {
    if (c.honestSizes) return frame(c.header, c.data, c.table);
    std::vector<uint8_t> bytes(sizeof c.header);
    std::memcpy(bytes.data(), &c.header, sizeof c.header);
    bytes.insert(bytes.end(), c.data.begin(), c.data.end());
    bytes.insert(bytes.end(), c.table.begin(), c.table.end());
    return bytes;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    size_t done = 0;
    bool fdsSent = fds.empty();
    while (done < bytes.size() || !fdsSent) {
        uint8_t filler = 0;
        iovec iov{const_cast<uint8_t*>(bytes.data()) + done, bytes.size() - done};
        if (iov.iov_len == 0) iov = {&filler, 1};  // descriptors need a byte to ride on
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)];
        if (!fdsSent) {
            const size_t n = std::min<size_t>(fds.size(), 3);
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * n);
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int) * n);
            std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * n);
        }
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The descriptors travel with the first bytes accepted, so even a partial send has
        // delivered them; attaching them again would hand the peer duplicates.
        fdsSent = true;
        done += size_t(n);
    }
    return true;
}

bool readFrame(int fd, wire::FrameHeader* header, std::vector<uint8_t>* body,
               Clock::time_point deadline) {
    std::vector<uint8_t> bytes;
    size_t want = sizeof *header;
    while (bytes.size() < want) {
        if (!waitReadable(fd, deadline)) return false;
        // Only what this frame still needs, so that the next frame stays queued.
        const size_t at = bytes.size();
        bytes.resize(want);
        ssize_t n = receiveOnce(fd, bytes.data() + at, want - at);
        // Finding nothing despite the poll is not the end: it counts as 0 bytes and the loop waits
        // again. A received 0 is the peer closing before the frame is whole, and fails.
        if (n < 0 && errno == EAGAIN) n = 0;
        else if (n <= 0) return false;
        bytes.resize(at + size_t(n));
        // The test of `want` makes this run once. Without it, a wake with no data right after the
        // header would add the body's size a second time.
        if (bytes.size() == sizeof *header && want == sizeof *header) {
            std::memcpy(header, bytes.data(), sizeof *header);
            // Checked before the next resize, so that a header cannot make the vector grow by up
            // to 4 GiB. The caller's `header` is already filled in when this fails.
            if (header->size > kMaxFrame) return false;
            want += header->size;
        }
    }
    body->assign(bytes.begin() + sizeof *header, bytes.end());
    return true;
}

bool finish(int fd, Clock::time_point deadline) {
    shutdown(fd, SHUT_WR);
    uint8_t buffer[4096];
    for (;;) {
        if (!waitReadable(fd, deadline)) return false;
        ssize_t n = receiveOnce(fd, buffer, sizeof buffer);
        // Received bytes are thrown away. An error such as a reset also means that the peer is
        // gone, so it counts as closed.
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
}

bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout is worked out anew on each pass, so an interrupted wait goes on with the
        // time left. Even past the deadline a ready socket is reported. A hangup or error also
        // gives a positive result, and the receive that follows finds out which.
        const int ready = poll(&p, 1, millisecondsUntil(deadline));
        // libFuzzer's timer interrupts waits every second.
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace pelk_fuzz
