#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "result.hpp"

namespace quillonda {

// One port of the listing. USB ids are decimal texts; "Unknown" for a port that is no USB device.
struct SerialPortInfo {
    std::string path;
    std::string port_type;  // "USB", "PCI", "Bluetooth", "Unknown"
    std::string vid = "Unknown";
    std::string pid = "Unknown";
    std::string manufacturer = "Unknown";
    std::string product = "Unknown";
    std::string serial_number = "Unknown";
};

using SerialPortLister = std::function<Result<std::vector<SerialPortInfo>>()>;

// The machine's serial ports, as libserialport reads them (USB ids from sysfs).
Result<std::vector<SerialPortInfo>> list_system_serial_ports();

// The ports of `base` and, after them, the port at `path` as a SportIdent station shows itself
// (USB vendor id 4292, product id 32778). Only the automation build uses it, so that the window
// test's station on a pseudo-terminal is found as a card reader.
SerialPortLister with_station_port(SerialPortLister base, std::string path);

// Sends a plugin event (name, payload JSON text) to the page.
using SerialEmitter = std::function<void(std::string_view event, const std::string& payload_json)>;

inline constexpr const char* kSerialDataEvent = "serial://data";
inline constexpr const char* kSerialDisconnectedEvent = "serial://disconnected";

// The longest wait a timeout may ask for, in milliseconds: the most poll() takes.
inline constexpr std::int64_t kLongestSerialWaitMs = 2'147'483'647;
// A listener wakes at least this often, whatever its timeout, and at once when it is stopped.
inline constexpr std::int64_t kListenerTurnMs = 200;

// The serial-port plugin: open ports by path, configured through termios (USB adapters and
// pseudo-terminals alike), with one listener thread per listened port.
class SerialPlugin {
public:
    SerialPlugin(SerialPortLister lister, SerialEmitter emit);
    ~SerialPlugin();
    SerialPlugin(const SerialPlugin&) = delete;
    SerialPlugin& operator=(const SerialPlugin&) = delete;

    // Runs one operation ("open", "write_binary", ...) with its JSON arguments on the calling
    // thread.
    Result<json::Value> call(std::string_view operation, const json::Value& args);

    using Done = std::function<void(Result<json::Value>)>;
    // Queues one operation behind those posted before it, on the plugin's own thread, so a
    // blocking read or write never holds up the caller; `done` gets the answer there. A cancel
    // runs at once: it cancels every read of its path that runs or waits at that moment.
    void post(std::string operation, json::Value args, Done done);

    struct Port;

private:
    class Worker;
    // Reads of one path are numbered as they are asked for; a cancel cancels those numbered
    // below `cancelled_below`.
    struct ReadTurns {
        std::uint64_t asked = 0;
        std::uint64_t cancelled_below = 0;
    };

    Result<json::Value> run(std::string_view op, const json::Value& args, std::optional<std::uint64_t> read_turn);
    std::optional<std::uint64_t> ask_read(std::string_view op, const json::Value& args);
    bool read_cancelled(const std::string& path, std::uint64_t turn);
    std::shared_ptr<Port> find(const std::string& path);
    void close_port(const std::shared_ptr<Port>& port, bool report);

    SerialPortLister lister_;
    SerialEmitter emit_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Port>> ports_;
    std::map<std::string, ReadTurns, std::less<>> reads_;
    // The paths of the latest listing: the only ones that open.
    std::set<std::string, std::less<>> listed_;
    std::string log_level_ = "info";
    std::unique_ptr<Worker> worker_;
};

}  // namespace quillonda
