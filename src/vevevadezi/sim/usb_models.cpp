#include "vevevadezi/sim/usb_models.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vym::sim {

namespace {

constexpr uint16_t kSimVendor = 0xfff0;

void put16(std::vector<uint8_t> &v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// The loopback device: OUT transfers on 0x01 queue messages, IN transfers on
// 0x81 take them back keeping their boundaries (a message longer than an IN
// transfer is taken in several); a buffer that vendor requests write and read.
// Like a device whose memory is full, it keeps an OUT transfer pending while
// kSimLoopbackFifoLimit messages or kSimLoopbackFifoBytes wait, until an IN
// transfer takes one. Each
// message's bytes move from the OUT transfer to the IN transfer without a copy
// when the IN transfer takes it whole.
class LoopbackDevice : public SimUsbModel {
public:
  bool transfer(SimTransfer &t) override {
    if (t.type != USBDEVFS_URB_TYPE_BULK)
      return SimUsbModel::transfer(t);
    if (!t.in()) {
      if (faults.holdOut || fifo_.size() >= kSimLoopbackFifoLimit ||
          (!fifo_.empty() && fifoBytes_ + t.data.size() > kSimLoopbackFifoBytes))
        return false;
      fifoBytes_ += t.data.size();
      if (!t.data.empty())
        fifo_.push_back(std::move(t.data));
      t.data.clear();
      t.actual = t.length;
      return true;
    }
    if (faults.bulkInStatus != 0) {
      t.status = faults.bulkInStatus;
      t.actual = 0;
      return true;
    }
    if (fifo_.empty())
      return false;
    std::vector<uint8_t> &front = fifo_.front();
    size_t n = front.size() - taken_;
    if (n > static_cast<size_t>(t.length))
      n = static_cast<size_t>(t.length);
    bool whole = taken_ == 0 && n == front.size();
    if (whole)
      t.data.swap(front);
    else
      t.data.assign(front.begin() + static_cast<long>(taken_), front.begin() + static_cast<long>(taken_ + n));
    t.actual = static_cast<int32_t>(n);
    taken_ += n;
    if (whole || taken_ == front.size()) {
      fifoBytes_ -= whole ? t.data.size() : front.size();
      fifo_.pop_front();
      taken_ = 0;
    }
    return true;
  }

  int control(const SimSetup &s, uint8_t *data, int timeoutMs) override {
    if (s.requestType == kSimVendorOut && s.request == kSimRequestBuffer) {
      std::lock_guard<std::mutex> guard(bufferLock_);
      buffer_.assign(data, data + s.length);
      return s.length;
    }
    if (s.requestType == kSimVendorIn && s.request == kSimRequestBuffer) {
      std::lock_guard<std::mutex> guard(bufferLock_);
      size_t n = buffer_.size() < s.length ? buffer_.size() : s.length;
      if (n > 0)
        memcpy(data, buffer_.data(), n);
      return static_cast<int>(n);
    }
    if (s.requestType == kSimVendorIn && s.request == kSimRequestStall)
      return -EPIPE;
    if (s.requestType == kSimVendorIn && s.request == kSimRequestDelay) {
      int ms = s.value;
      if (timeoutMs > 0 && ms > timeoutMs) {
        usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return -ETIMEDOUT;
      }
      usleep(static_cast<useconds_t>(ms) * 1000);
      return 0;
    }
    return SimUsbModel::control(s, data, timeoutMs);
  }

private:
  std::deque<std::vector<uint8_t>> fifo_;
  size_t fifoBytes_ = 0;
  size_t taken_ = 0;
  std::mutex bufferLock_;
  std::vector<uint8_t> buffer_;
};

// The HID device: interrupt IN transfers on 0x81 complete with an 8-byte report
// counting up; every IN transfer gets one at once.
class HidDevice : public SimUsbModel {
public:
  bool transfer(SimTransfer &t) override {
    if (t.type != USBDEVFS_URB_TYPE_INTERRUPT || !t.in())
      return SimUsbModel::transfer(t);
    uint8_t report[8] = {0, 0, static_cast<uint8_t>(reports_++), 0, 0, 0, 0, 0};
    size_t n = t.length < 8 ? static_cast<size_t>(t.length) : 8;
    t.data.assign(report, report + n);
    t.actual = static_cast<int32_t>(n);
    t.status = faults.interruptStatus;
    return true;
  }

private:
  unsigned reports_ = 0;
};

// The isochronous device: every packet completes at once, IN packets full of a
// pattern.
class IsoDevice : public SimUsbModel {
public:
  bool transfer(SimTransfer &t) override {
    if (t.type != USBDEVFS_URB_TYPE_ISO)
      return SimUsbModel::transfer(t);
    if (t.in())
      t.data.assign(static_cast<size_t>(t.length), 0);
    uint32_t offset = 0;
    for (size_t k = 0; k < t.packets.size(); ++k) {
      SimTransfer::Packet &p = t.packets[k];
      auto status = faults.isoPacketStatus.find(static_cast<int>(k));
      auto actual = faults.isoPacketActual.find(static_cast<int>(k));
      p.status = status != faults.isoPacketStatus.end() ? status->second : 0;
      p.actual =
          actual != faults.isoPacketActual.end() && actual->second < p.length ? actual->second : p.length;
      if (t.in())
        for (uint32_t i = 0; i < p.length; ++i)
          t.data[offset + i] = static_cast<uint8_t>(offset + i);
      offset += p.length;
    }
    t.actual = static_cast<int32_t>(offset);
    return true;
  }
};

std::u16string latin(const char *text) {
  std::u16string s;
  for (const char *p = text; *p != 0; ++p)
    s.push_back(static_cast<unsigned char>(*p));
  return s;
}

void commonStrings(SimUsbModel &m, const char *product, const std::string &serial) {
  m.strings[0] = std::u16string(1, u'\x0409');
  m.strings[1] = latin("Vym Simulated Devices");
  m.strings[2] = latin(product);
  if (!serial.empty())
    m.strings[3] = latin(serial.c_str());
}

} // namespace

uint16_t SimUsbModel::vendorId() const {
  return descriptors.size() >= 18 ? static_cast<uint16_t>(descriptors[8] | (descriptors[9] << 8)) : 0;
}
uint16_t SimUsbModel::productId() const {
  return descriptors.size() >= 18 ? static_cast<uint16_t>(descriptors[10] | (descriptors[11] << 8)) : 0;
}
uint16_t SimUsbModel::bcdDevice() const {
  return descriptors.size() >= 18 ? static_cast<uint16_t>(descriptors[12] | (descriptors[13] << 8)) : 0;
}
uint8_t SimUsbModel::deviceClass() const {
  return descriptors.size() >= 18 ? descriptors[4] : 0;
}
uint8_t SimUsbModel::deviceSubClass() const {
  return descriptors.size() >= 18 ? descriptors[5] : 0;
}
int SimUsbModel::stringIndex(int field) const {
  return descriptors.size() >= 18 && field >= 0 && field < 3 ? descriptors[14 + field] : 0;
}

std::string SimUsbModel::stringText(int index) const {
  auto it = strings.find(index);
  if (index == 0 || it == strings.end())
    return std::string();
  std::string out;
  for (char16_t c : it->second)
    out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

int SimUsbModel::control(const SimSetup &, uint8_t *, int) {
  return -EPIPE;
}

bool SimUsbModel::transfer(SimTransfer &t) {
  // Endpoints without behaviour complete OUT data at once (unless held) and
  // keep IN pending.
  if (t.in() || faults.holdOut)
    return false;
  t.actual = t.length;
  return true;
}

bool SimUsbModel::hasEndpoint(uint8_t address) const {
  return maxPacket(address) > 0;
}

int SimUsbModel::maxPacket(uint8_t address) const {
  size_t i = 0;
  if (descriptors.size() < 18)
    return 0;
  i = descriptors[0];
  while (i + 2 <= descriptors.size() && descriptors[i] >= 2) {
    if (descriptors[i + 1] == 5 && descriptors[i] >= 7 && i + 7 <= descriptors.size() &&
        descriptors[i + 2] == address) {
      int size = descriptors[i + 4] | (descriptors[i + 5] << 8);
      int mult = ((size >> 11) & 3) + 1;
      return (size & 0x7ff) * mult;
    }
    i += descriptors[i];
  }
  return 0;
}

std::vector<uint8_t> simDeviceDescriptor(uint16_t bcdUsb, uint8_t cls, uint8_t subClass, uint8_t maxPacket0,
                                         uint16_t vendor, uint16_t product, uint16_t bcdDevice,
                                         uint8_t iManufacturer, uint8_t iProduct, uint8_t iSerial,
                                         uint8_t configurations) {
  std::vector<uint8_t> d(18, 0);
  d[0] = 18;
  d[1] = 1;
  put16(d, 2, bcdUsb);
  d[4] = cls;
  d[5] = subClass;
  d[7] = maxPacket0;
  put16(d, 8, vendor);
  put16(d, 10, product);
  put16(d, 12, bcdDevice);
  d[14] = iManufacturer;
  d[15] = iProduct;
  d[16] = iSerial;
  d[17] = configurations;
  return d;
}

std::vector<uint8_t> simConfigDescriptor(uint16_t totalLength, uint8_t interfaces, uint8_t value,
                                         uint8_t iConfiguration) {
  std::vector<uint8_t> d = {9, 2, 0, 0, interfaces, value, iConfiguration, 0x80, 50};
  put16(d, 2, totalLength);
  return d;
}

std::vector<uint8_t> simInterfaceDescriptor(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls,
                                            uint8_t iInterface) {
  return {9, 4, number, alt, endpoints, cls, 0, 0, iInterface};
}

std::vector<uint8_t> simEndpointDescriptor(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                                           uint8_t interval) {
  std::vector<uint8_t> d = {7, 5, address, attributes, 0, 0, interval};
  put16(d, 4, maxPacket);
  return d;
}

std::vector<uint8_t> simDescriptorSet(const std::vector<std::vector<uint8_t>> &parts) {
  std::vector<uint8_t> out;
  size_t config = 0;
  bool inConfig = false;
  auto close = [&]() {
    if (inConfig)
      put16(out, config + 2, static_cast<uint16_t>(out.size() - config));
  };
  for (const std::vector<uint8_t> &p : parts) {
    if (p.size() >= 2 && p[1] == 2 && p[0] == 9) {
      close();
      config = out.size();
      inConfig = true;
    }
    out.insert(out.end(), p.begin(), p.end());
  }
  close();
  return out;
}

std::unique_ptr<SimUsbModel> makeSimLoopbackDevice(const std::string &serial) {
  std::unique_ptr<SimUsbModel> m(new LoopbackDevice);
  m->name = "loopback";
  m->sysfs.speed = "480";
  m->sysfs.version = " 2.00";
  m->sysfs.maxPowerMa = 500;
  m->sysfs.interfaceClasses = {0xff};
  m->descriptors = simDescriptorSet({
      simDeviceDescriptor(0x0200, 0, 0, 64, kSimVendor, 0x0001, 0x0100, 1, 2, serial.empty() ? 0 : 3, 2),
      simConfigDescriptor(0, 1, 1, 4),
      simInterfaceDescriptor(0, 0, 2, 0xff, 0),
      simEndpointDescriptor(0x01, 2, 512, 0),
      simEndpointDescriptor(0x81, 2, 512, 0),
      simInterfaceDescriptor(0, 1, 2, 0xff, 0),
      simEndpointDescriptor(0x01, 2, 512, 0),
      simEndpointDescriptor(0x81, 2, 512, 0),
      simConfigDescriptor(0, 1, 2, 0),
      simInterfaceDescriptor(0, 0, 2, 0xff, 0),
      simEndpointDescriptor(0x01, 2, 512, 0),
      simEndpointDescriptor(0x81, 2, 512, 0),
  });
  commonStrings(*m, "Bulk Loopback Device", serial);
  // A name outside Latin-1, and the Microsoft OS string.
  m->strings[4] = u"Schleife \u03a9";
  m->strings[0xEE] = u"MSFT100\u0001";
  return m;
}

std::unique_ptr<SimUsbModel> makeSimVideoDevice(const std::string &serial) {
  std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice(serial);
  m->name = "video";
  m->sysfs.interfaceClasses = {0x0e};
  m->descriptors = simDescriptorSet({
      simDeviceDescriptor(0x0200, 0xEF, 2, 64, kSimVendor, 0x0005, 0x0100, 1, 2, serial.empty() ? 0 : 3, 1),
      simConfigDescriptor(0, 1, 1, 0),
      simInterfaceDescriptor(0, 0, 2, 0x0e, 0),
      simEndpointDescriptor(0x01, 2, 512, 0),
      simEndpointDescriptor(0x81, 2, 512, 0),
  });
  return m;
}

std::unique_ptr<SimUsbModel> makeSimHidDevice(const std::string &serial) {
  std::unique_ptr<SimUsbModel> m(new HidDevice);
  m->name = "hid";
  m->sysfs.speed = "12";
  m->sysfs.version = " 1.10";
  m->sysfs.interfaceClasses = {0x03};
  m->descriptors = simDescriptorSet({
      simDeviceDescriptor(0x0110, 0, 0, 8, kSimVendor, 0x0002, 0x0100, 1, 2, serial.empty() ? 0 : 3, 1),
      simConfigDescriptor(0, 1, 1, 0),
      simInterfaceDescriptor(0, 0, 1, 0x03, 0),
      {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 50, 0}, // HID class descriptor
      simEndpointDescriptor(0x81, 3, 8, 10),
  });
  commonStrings(*m, "Interrupt Device", serial);
  return m;
}

std::unique_ptr<SimUsbModel> makeSimIsoDevice(const std::string &serial) {
  std::unique_ptr<SimUsbModel> m(new IsoDevice);
  m->name = "iso";
  m->sysfs.speed = "12";
  m->sysfs.version = " 2.00";
  m->sysfs.interfaceClasses = {0xff};
  m->descriptors = simDescriptorSet({
      simDeviceDescriptor(0x0200, 0, 0, 64, kSimVendor, 0x0003, 0x0100, 1, 2, serial.empty() ? 0 : 3, 1),
      simConfigDescriptor(0, 1, 1, 0),
      simInterfaceDescriptor(0, 0, 0, 0xff, 0),
      simInterfaceDescriptor(0, 1, 2, 0xff, 0),
      simEndpointDescriptor(0x82, 1, 192, 1),
      simEndpointDescriptor(0x02, 1, 192, 1),
  });
  commonStrings(*m, "Isochronous Device", serial);
  return m;
}

std::unique_ptr<SimUsbModel> makeSimHub() {
  std::unique_ptr<SimUsbModel> m(new SimUsbModel);
  m->name = "hub";
  m->sysfs.hub = true;
  m->sysfs.interfaceClasses = {0x09};
  m->descriptors = simDescriptorSet({
      simDeviceDescriptor(0x0200, 9, 0, 64, kSimVendor, 0x0004, 0x0100, 0, 0, 0, 1),
      simConfigDescriptor(0, 1, 1, 0),
      simInterfaceDescriptor(0, 0, 1, 0x09, 0),
      simEndpointDescriptor(0x81, 3, 1, 12),
  });
  return m;
}

std::unique_ptr<SimUsbModel> makeSimRawDevice(const std::vector<uint8_t> &descriptors) {
  std::unique_ptr<SimUsbModel> m(new SimUsbModel);
  m->name = "raw";
  m->descriptors = descriptors;
  m->sysfs.interfaceClasses = {0xff};
  commonStrings(*m, "Raw Device", "");
  return m;
}

namespace {

std::vector<uint8_t> hostileDescriptors(const std::string &name) {
  std::vector<uint8_t> dev = simDeviceDescriptor(0x0200, 0, 0, 64, 0xfff1, 0x0200, 0x0100, 1, 2, 0, 1);
  std::vector<std::vector<uint8_t>> parts = {dev, simConfigDescriptor(0, 1, 1, 0)};
  if (name == "nine-configs") {
    parts[0][17] = 9;
  } else if (name == "long-interface") {
    std::vector<uint8_t> itf(255, 0xAA);
    itf[0] = 255;
    itf[1] = 4;
    parts.push_back(itf);
  } else if (name == "short-interface") {
    parts.push_back({3, 4, 0});
  } else if (name == "extra-config") {
    parts.push_back(simInterfaceDescriptor(0, 0, 0, 0xff, 0));
    parts.push_back(simConfigDescriptor(0, 1, 2, 0));
  } else {
    return {};
  }
  return simDescriptorSet(parts);
}

} // namespace

std::unique_ptr<SimUsbModel> makeSimUsbModel(const std::string &name, const std::string &serial) {
  if (name == "loopback")
    return makeSimLoopbackDevice(serial);
  if (name == "hid")
    return makeSimHidDevice(serial);
  if (name == "iso")
    return makeSimIsoDevice(serial);
  if (name == "hub")
    return makeSimHub();
  if (name == "stalling-strings") {
    std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice(serial);
    m->name = name;
    m->stallingStrings = {1, 2, 4, 0xEE};
    return m;
  }
  std::vector<uint8_t> d = hostileDescriptors(name);
  if (d.empty())
    return nullptr;
  std::unique_ptr<SimUsbModel> m = makeSimRawDevice(d);
  m->name = name;
  return m;
}

} // namespace vym::sim
