// Turning replies into the key=value fields that scripts check.
#include <algorithm>
#include <cstdio>

#include "kiv/payloads.h"
#include "kiv/script.h"

namespace kiv {

namespace {

// Four zero-padded lowercase hex digits, for example 0x46d gives "046d".
std::string hex16(uint16_t v) {
  char text[8];
  snprintf(text, sizeof text, "%04x", v);
  return text;
}

// "0x" and unpadded hex, for example 0x1008 gives "0x1008"; the buffer fits eight digits.
std::string hexCode(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// Builds comma-joined lists in decode order; for entries row 1 port 3 and row 0 port 2 it gives
// devices "1:3,0:2" and ports "2,3". A failed decode sets only "decode".
void listFields(const Incoming &unit, Fields *f) {
  Decoded<std::vector<DeviceEntry>> d = decodeDeviceList(unit.payload);
  if (!d.ok()) {
    (*f)["decode"] = d.error;
    return;
  }
  std::string devices, ids, speeds;
  std::vector<int> ports;
  for (const DeviceEntry &e : d.value) {
    ports.push_back(e.port);
    // Every entry adds text to devices, so its emptiness also picks the separator for ids and
    // speeds.
    std::string sep = devices.empty() ? "" : ",";
    devices += sep + std::to_string(e.row) + ":" + std::to_string(e.port);
    ids += sep + hex16(e.descriptor.idVendor) + ":" + hex16(e.descriptor.idProduct);
    speeds += sep + std::to_string(e.speed);
  }
  (*f)["count"] = std::to_string(d.value.size());
  (*f)["devices"] = devices;
  (*f)["ids"] = ids;
  (*f)["speeds"] = speeds;
  // The ports in ascending order, for checks that do not depend on rows.
  std::sort(ports.begin(), ports.end());
  std::string portList;
  for (int p : ports)
    portList += (portList.empty() ? "" : ",") + std::to_string(p);
  (*f)["ports"] = portList;
}

// The address key is always set: dotted decimal of four bytes, or empty when the status has none.
void statusFields(const Incoming &unit, Fields *f) {
  Decoded<DeviceStatus> d = decodeDeviceStatus(unit.payload);
  if (!d.ok()) {
    (*f)["decode"] = d.error;
    return;
  }
  (*f)["word"] = std::to_string(d.value.word);
  if (d.value.hasAddress) {
    const uint8_t *a = d.value.address;
    (*f)["address"] = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                      std::to_string(a[3]);
  } else {
    (*f)["address"] = "";
  }
  (*f)["owner"] = d.value.owner;
}

// Gives "port=text" pairs joined by commas, empty when the list is empty.
void tagFields(const Incoming &unit, Fields *f) {
  Decoded<std::vector<PortTag>> d = decodePortTags(unit.payload);
  if (!d.ok()) {
    (*f)["decode"] = d.error;
    return;
  }
  std::string tags;
  for (const PortTag &t : d.value)
    tags += (tags.empty() ? "" : ",") + std::to_string(t.port) + "=" + t.text;
  (*f)["tags"] = tags;
}

// Only server info carries rows, so the rows field appears only then.
void versionFields(const Incoming &unit, bool withRows, Fields *f) {
  Decoded<ServerVersion> d = decodeVersion(unit.payload, withRows);
  if (!d.ok()) {
    (*f)["decode"] = d.error;
    return;
  }
  (*f)["major"] = std::to_string(d.value.major);
  (*f)["minor"] = std::to_string(d.value.minor);
  if (withRows)
    (*f)["rows"] = std::to_string(d.value.rows);
}

} // namespace

// Messages give only message, row and port; replies give their header, codes in hex, and the
// payload.
Fields replyFields(const Incoming &unit) {
  Fields f;
  if (unit.kind == Incoming::kMessage) {
    f["message"] = std::to_string(unit.message.command);
    f["row"] = std::to_string(unit.row);
    f["port"] = std::to_string(unit.port);
    return f;
  }
  const ReplyHeader &h = unit.reply;
  f["word0"] = hexCode(h.word0);
  f["code"] = hexCode(h.code);
  f["tag"] = std::to_string(h.tag);
  f["length"] = std::to_string(h.length);
  f["status"] = std::to_string(h.status);
  // Read as signed, so an error of 0xffffffff prints as -1.
  f["error"] = std::to_string(static_cast<int32_t>(h.error));
  f["payload"] = toHex(unit.payload);
  return f;
}

// Messages get nothing here; a command without a case adds no fields.
void addPayloadFields(uint32_t command, const Incoming &unit, Fields *f) {
  if (unit.kind != Incoming::kReply)
    return;
  switch (command) {
  case kGetVersion:
    versionFields(unit, false, f);
    break;
  case kGetServerInfo:
    versionFields(unit, true, f);
    break;
  case kGetDeviceList:
    listFields(unit, f);
    break;
  case kGetDeviceStatus:
    // Status and port tags are decoded only on success, so failed replies keep just their header
    // fields.
    if (unit.reply.status == kOk)
      statusFields(unit, f);
    break;
  case kGetPortTags:
    if (unit.reply.status == kOk && unit.reply.error == 0)
      tagFields(unit, f);
    break;
  case kGetUsedDevices: {
    Decoded<uint32_t> d = decodeUsedDevices(unit.payload);
    if (d.ok())
      (*f)["bitmap"] = hexCode(d.value);
    else
      (*f)["decode"] = d.error;
    break;
  }
  case kGetServerName:
    (*f)["text"] = std::string(unit.payload.begin(), unit.payload.end());
    break;
  default:
    break;
  }
}

} // namespace kiv
