// Simulated USB devices: what each shows in sysfs and on its usbfs node, and
// how it answers control requests and transfers.
//
// A model holds its descriptors (the bytes the node file shows), its strings,
// the sysfs attributes, and its endpoint behaviour. The simulated usbfs
// (usbfs_sim.h) calls it under the simulator's lock, except control(), which
// may wait (a delay request) and is called without it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdint.h>
#include <string>
#include <vector>

// One submitted transfer as the device sees it.
namespace vym::sim {

struct SimTransfer {
  struct Packet {
    uint32_t length = 0;
    uint32_t actual = 0;
    int32_t status = 0;
  };
  uint8_t type = 0; // USBDEVFS_URB_TYPE_*
  uint8_t endpoint = 0;
  int32_t length = 0;        // buffer_length
  std::vector<uint8_t> data; // OUT: copied at submit; IN: filled on completion
  std::vector<Packet> packets;
  int32_t status = 0;
  int32_t actual = 0;
  bool in() const { return (endpoint & 0x80) != 0; }
};

// A control request's setup, host order.
struct SimSetup {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};

struct SimSysfsInfo {
  std::string speed = "480";     // "1.5", "12", "480", "5000", "10000"
  std::string version = " 2.00"; // with the kernel's leading blank
  int maxPowerMa = 100;
  bool hub = false; // sysfs only; the node is not served
  // bInterfaceClass of each interface of the first configuration.
  std::vector<uint8_t> interfaceClasses;
};

// Faults a test switches on in a model (under the simulator's lock, through
// SimUsb::withModel).
struct SimFaults {
  // Bulk IN transfers complete with this status and no data (-EPIPE: a
  // device that stalls).
  int32_t bulkInStatus = 0;
  // Interrupt IN transfers complete with this status and their report.
  int32_t interruptStatus = 0;
  // Isochronous packets, by index: a status, or a short actual length.
  std::map<int, int32_t> isoPacketStatus;
  std::map<int, uint32_t> isoPacketActual;
  // OUT transfers stay pending (a device that takes no data for now);
  // SimUsb::holdOutTransfers switches it and lets them go.
  bool holdOut = false;
};

class SimUsbModel {
public:
  virtual ~SimUsbModel() = default;

  SimFaults faults;

  // The model's name for the control channel ("loopback", "hid", ...).
  std::string name;
  SimSysfsInfo sysfs;
  // The node file: device descriptor followed by the configurations.
  std::vector<uint8_t> descriptors;
  // String descriptors by index as UTF-16 text; index 0 is the language list.
  std::map<int, std::u16string> strings;
  // String indexes whose GET_DESCRIPTOR stalls.
  std::set<int> stallingStrings;
  // String descriptors served as these bytes as they stand, whatever their
  // bLength says (a device that misstates it); they take precedence over
  // strings.
  std::map<int, std::vector<uint8_t>> rawStrings;

  uint16_t vendorId() const;
  uint16_t productId() const;
  uint16_t bcdDevice() const;
  uint8_t deviceClass() const;
  uint8_t deviceSubClass() const;
  std::string stringText(int index) const; // Latin-1 of a string, "?" elsewhere
  // The descriptor's string indexes (iManufacturer, iProduct, iSerialNumber).
  int stringIndex(int field) const;

  // Vendor and class requests (the simulator answers the standard ones). The
  // data buffer has setup.length bytes. Returns bytes moved or -errno.
  virtual int control(const SimSetup &setup, uint8_t *data, int timeoutMs);
  // Starts or completes a transfer: true when it completed now (status,
  // actual and IN data set), false to keep it pending until poll() completes
  // it.
  virtual bool transfer(SimTransfer &t);
  // Gives a pending transfer another chance after the device's state changed.
  virtual bool poll(SimTransfer &t) { return transfer(t); }
  // True when the endpoint exists in the device's current configuration.
  virtual bool hasEndpoint(uint8_t address) const;
  // The maximum packet size of an endpoint, 0 when unknown.
  int maxPacket(uint8_t address) const;
};

// Descriptor builders for models and tests.
std::vector<uint8_t> simDeviceDescriptor(uint16_t bcdUsb, uint8_t cls, uint8_t subClass, uint8_t maxPacket0,
                                         uint16_t vendor, uint16_t product, uint16_t bcdDevice,
                                         uint8_t iManufacturer, uint8_t iProduct, uint8_t iSerial,
                                         uint8_t configurations);
std::vector<uint8_t> simConfigDescriptor(uint16_t totalLength, uint8_t interfaces, uint8_t value,
                                         uint8_t iConfiguration);
std::vector<uint8_t> simInterfaceDescriptor(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls,
                                            uint8_t iInterface);
std::vector<uint8_t> simEndpointDescriptor(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                                           uint8_t interval);
// Concatenates the parts and fixes up each configuration's wTotalLength.
std::vector<uint8_t> simDescriptorSet(const std::vector<std::vector<uint8_t>> &parts);

// Vendor requests of the loopback device.
constexpr uint8_t kSimVendorOut = 0x40;
constexpr uint8_t kSimVendorIn = 0xC0;
constexpr uint8_t kSimRequestBuffer = 1; // 0x40: write the buffer; 0xC0: read it
constexpr uint8_t kSimRequestStall = 2;  // 0xC0: stalls
constexpr uint8_t kSimRequestDelay = 3;  // 0xC0: answers after wValue ms

// Messages, and bytes, the loopback device holds before it keeps OUT
// transfers pending (a message larger than that is taken while none waits).
constexpr size_t kSimLoopbackFifoLimit = 64;
constexpr size_t kSimLoopbackFifoBytes = 4u * 1024 * 1024;

// The models. serial may be empty.
std::unique_ptr<SimUsbModel> makeSimLoopbackDevice(const std::string &serial);
std::unique_ptr<SimUsbModel> makeSimHidDevice(const std::string &serial);
std::unique_ptr<SimUsbModel> makeSimIsoDevice(const std::string &serial);
std::unique_ptr<SimUsbModel> makeSimHub();
// A loopback device with a video interface (class 14): its bulk transfers are
// never split.
std::unique_ptr<SimUsbModel> makeSimVideoDevice(const std::string &serial);
// A device whose node shows the given descriptor bytes as they stand.
std::unique_ptr<SimUsbModel> makeSimRawDevice(const std::vector<uint8_t> &descriptors);
// By name: "loopback", "hid", "iso", "hub", and the hostile ones
// "nine-configs", "long-interface", "short-interface", "extra-config",
// "stalling-strings" (a loopback device whose manufacturer, product,
// configuration and 0xEE strings stall; the serial is delivered). Null for an
// unknown name.
std::unique_ptr<SimUsbModel> makeSimUsbModel(const std::string &name, const std::string &serial);

} // namespace vym::sim
