// A JACK client with one MIDI output port ("<name>:out") that plays the messages handed
// to Send at its next process cycle, in order. Shared by the MIDI tests and the latency
// benchmark; the server must already run (TestJackServer).
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zorvex::test {

class JackMidiSender {
public:
    explicit JackMidiSender(const std::string &name)
    {
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        ring_ = jack_ringbuffer_create(64 * 1024);
        if (!port_ || !ring_)
            return;
        jack_set_process_callback(client_, &JackMidiSender::Process, this);
        active_ = jack_activate(client_) == 0;
    }
    ~JackMidiSender()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        if (ring_)
            jack_ringbuffer_free(ring_);
    }
    JackMidiSender(const JackMidiSender &) = delete;
    JackMidiSender &operator=(const JackMidiSender &) = delete;

    bool Ok() const { return active_; }
    std::string PortName() const { return port_ ? jack_port_name(port_) : std::string(); }
    uint32_t PeriodFrames() const { return client_ ? jack_get_buffer_size(client_) : 0; }
    uint32_t SampleRate() const { return client_ ? jack_get_sample_rate(client_) : 0; }

    // Waits until some input port is connected to ours and the graph has run twice
    // since, so that a message sent now is heard.
    bool WaitConnected(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (port_ && jack_port_connected(port_) > 0) {
                const uint64_t seen = Cycles();
                while (Cycles() < seen + 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return Cycles() >= seen + 2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Any non-real-time thread: queues one message (at most 255 bytes).
    bool Send(const std::vector<uint8_t> &message)
    {
        if (message.empty() || message.size() > 255 ||
            jack_ringbuffer_write_space(ring_) < message.size() + 1)
            return false;
        const uint8_t size = static_cast<uint8_t>(message.size());
        jack_ringbuffer_write(ring_, reinterpret_cast<const char *>(&size), 1);
        jack_ringbuffer_write(ring_, reinterpret_cast<const char *>(message.data()), size);
        return true;
    }

    // Queues several messages at once: the process thread sees all of them or none, so
    // they leave together in one cycle.
    bool SendAll(const std::vector<std::vector<uint8_t>> &messages)
    {
        std::vector<char> batch;
        for (const auto &m : messages) {
            if (m.empty() || m.size() > 255)
                return false;
            batch.push_back(static_cast<char>(m.size()));
            batch.insert(batch.end(), m.begin(), m.end());
        }
        if (jack_ringbuffer_write_space(ring_) < batch.size())
            return false;
        jack_ringbuffer_write(ring_, batch.data(), batch.size());
        return true;
    }

private:
    // Runs on the JACK process thread.
    static int Process(jack_nframes_t frames, void *arg)
    {
        auto *self = static_cast<JackMidiSender *>(arg);
        self->cycles_.fetch_add(1, std::memory_order_relaxed);
        void *buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        jack_nframes_t time = 0;
        uint8_t size;
        while (jack_ringbuffer_peek(self->ring_, reinterpret_cast<char *>(&size), 1) == 1 &&
               jack_ringbuffer_read_space(self->ring_) >= size + 1u && time < frames) {
            jack_ringbuffer_read_advance(self->ring_, 1);
            jack_midi_data_t *out = jack_midi_event_reserve(buffer, time++, size);
            if (out)
                jack_ringbuffer_read(self->ring_, reinterpret_cast<char *>(out), size);
            else
                jack_ringbuffer_read_advance(self->ring_, size);
        }
        return 0;
    }

    jack_client_t *client_ = nullptr;
    jack_port_t *port_ = nullptr;
    jack_ringbuffer_t *ring_ = nullptr;
    bool active_ = false;
    std::atomic<uint64_t> cycles_{0};

public:
    // Process cycles run so far.
    uint64_t Cycles() const { return cycles_.load(std::memory_order_relaxed); }
};

} // namespace zorvex::test
