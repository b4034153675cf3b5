// What the accessibility bus sends the bridge, passed on to sd-bus as it came, but for a call on
// an object path longer than sd-bus takes (64 KiB): sd-bus would drop it unanswered, so its path
// is replaced with one that names no object, and sd-bus answers it as any unknown object.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TAtspiInflow {
public:
    // Connects to a "unix:path=" or "unix:abstract=" address. False, with nothing open, for an
    // address it cannot reach or does not know (sd-bus is then given the address itself).
    bool Connect(const std::string& address);
    ~TAtspiInflow();
    TAtspiInflow() = default;
    TAtspiInflow(const TAtspiInflow&) = delete;
    TAtspiInflow& operator=(const TAtspiInflow&) = delete;

    // sd-bus reads from the first and writes straight to the bus on the second; it closes both
    // once it has them (HandedOver), the inflow then only its own end.
    int ReadEnd() const { return m_theirs; }
    int WriteEnd() const { return m_outer; }
    void HandedOver() { m_handedOver = true; }

    void AddPollDescriptors(std::vector<pollfd>& descriptors) const;
    // Moves what has arrived on to sd-bus; never blocks. Once the bus has hung up, sd-bus sees
    // the end of its input after the last whole message.
    void Pump();

private:
    // Makes room for a read at the end of the buffer.
    void Reserve();
    // Moves the end of what is framed over every whole message that has arrived.
    void Frame();
    void Send();
    std::size_t Unsent() const { return m_framed - m_sent; }

    int m_outer{-1};  // the bus's socket
    int m_ours{-1};   // of the pair whose other end sd-bus reads
    int m_theirs{-1}; // that other end
    bool m_handedOver{false};
    bool m_outerClosed{false};
    bool m_notDbus{false}; // a length no message has: passed on for sd-bus to refuse
    // What the bus sent, in one buffer: [m_sent, m_framed) is framed and waits for sd-bus,
    // [m_framed, m_end) is not a whole message yet. Messages pass on from where they were read.
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity{0};
    std::size_t m_sent{0}, m_framed{0}, m_end{0};
};
