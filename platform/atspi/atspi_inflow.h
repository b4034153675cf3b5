// What the accessibility bus sends the bridge, passed on to sd-bus message by message: a call on
// an object path longer than sd-bus takes (64 KiB) would be dropped by it unanswered, so its path
// is replaced with one that names no object, and sd-bus answers it as any unknown object.
#pragma once

#include <poll.h>

#include <cstdint>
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
    void Frame();
    // The length of the message at the start of m_in, 0 while its header is incomplete.
    std::size_t MessageLength() const;

    int m_outer{-1};  // the bus's socket
    int m_ours{-1};   // of the pair whose other end sd-bus reads
    int m_theirs{-1}; // that other end
    bool m_handedOver{false};
    bool m_outerClosed{false};
    std::string m_in;  // read from the bus, not yet framed
    std::string m_out; // framed, not yet taken by sd-bus
};
