#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// Sends a plugin event (name, payload JSON text) to the page.
using SerialEmitter = std::function<void(std::string_view event, const std::string& payload_json)>;

inline constexpr const char* kSerialDataEvent = "serial://data";
inline constexpr const char* kSerialDisconnectedEvent = "serial://disconnected";

// The serial-port plugin: open ports by path, configured through termios (USB adapters and
// pseudo-terminals alike), with one listener thread per listened port.
class SerialPlugin {
public:
    SerialPlugin(SerialPortLister lister, SerialEmitter emit);
    ~SerialPlugin();
    SerialPlugin(const SerialPlugin&) = delete;
    SerialPlugin& operator=(const SerialPlugin&) = delete;

    // Runs one operation ("open", "write_binary", ...) with its JSON arguments.
    Result<json::Value> call(std::string_view operation, const json::Value& args);

    struct Port;

private:
    std::shared_ptr<Port> find(const std::string& path);
    void close_port(const std::shared_ptr<Port>& port, bool report);

    SerialPortLister lister_;
    SerialEmitter emit_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Port>> ports_;
    std::string log_level_ = "info";
};

}  // namespace quillonda
