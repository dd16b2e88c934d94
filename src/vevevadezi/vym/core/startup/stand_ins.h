// Stand-ins for the subsystems that start-up and the supervisor call but that
// are not built yet.
//
// Each function is named for what it stands in for and says what the real one
// must do; when that subsystem lands, its call replaces the stand-in at the one
// place that calls it, and the stand-in is deleted. docs/architecture.md lists
// them all ("Start-up stand-ins").
//
// Stand-ins behave as the simulated box needs: nothing optional exists (no
// GPIO device, display, relay, card, supplicant), the Ethernet link is present,
// and the interface flags of eth0 are real.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/startup/startup_state.h"

// --- System utilities ---------------------------------------------------------
// writeStringToFile: writes text to the file at an appliance path (fopen "w");
// 1, or 0 after perror(path).
int standInWriteStringToFile(const char *path, const char *text);

// --- Storage slot -------------------------------------------------------------
// Creates and starts the "SND" task (65536-byte stack), which watches the
// memory card slot. The stand-in starts nothing.
void standInStartStorageSlotTask();

// --- GPIO device, status display, buttons and LEDs ----------------------------
// GpioDevice::open: opens "/dev/gpio", probes single-LED or extended interface,
// registers the tick counter with the clock. The stand-in finds no device.
bool standInGpioDeviceOpen();
// Creates and starts the "GPio" task (buttons, LED patterns; 20480 bytes).
void standInStartGpioTask();
// Whether the open device offers only the single-LED interface.
bool standInGpioSingleLedOnly();
// One write of the single-LED request (0x40040AA3) with value.
void standInGpioSingleLedWrite(uint32_t value);
// Card presence request (0x80040AAF); false when the request fails.
bool standInGpioCardPresent(bool *present);
// GpioDevice::portLedState / setPortLed (no blinking) of a port.
int standInGpioPortLedState(int port);
void standInGpioSetPortLed(int port, int state);
// GpioDevice::beep(kind): 0 is one short beep.
void standInGpioBeep(int kind);
// Power input request (0x80040AAE); false when it fails.
bool standInGpioPowerInputs(uint32_t *inputs);
// GpioDevice::close: one 300 ms flash of all LEDs on the extended interface,
// then closes the device.
void standInGpioDeviceClose();
// Whether the status display object exists; StatusDisplay::update and
// StatusDisplay::show(code, flags).
bool standInStatusDisplayExists();
void standInStatusDisplayUpdate();
void standInStatusDisplayShow(const char *code, int flags);
// Creates and starts the "Blinker" task of the single-LED boards.
void standInStartBlinkerTask();

// --- Relay output -------------------------------------------------------------
// handleRelayEvent: switches the relay for an event code (1 restart, 2 link
// down, 4 link up, 0x10/0x20 supply up, 0x40/0x80 supply down).
void standInHandleRelayEvent(int code);

// --- Network interfaces and address values ------------------------------------
// NetInterface::openControlSocket of an interface.
bool standInOpenControlSocket(const char *ifname);
// NetInterface::bringUp: writes "1" to the arp_ignore files of "all" and
// "default", then sets IFF_UP|IFF_BROADCAST|IFF_RUNNING|IFF_MULTICAST. The
// stand-in sets IFF_UP (real SIOCSIFFLAGS) only when the interface is down and
// leaves arp_ignore alone.
bool standInBringUp(const char *ifname);
// NetInterface::isUp(running) / isRunning: real SIOCGIFFLAGS.
//
// wlan0, while no Wi-Fi driver makes it, counts as up and running, and the
// requests that would change it do nothing: the Wi-Fi stand-ins connect at
// once.
bool standInIsUp(const char *ifname, bool running);
bool standInIsRunning(const char *ifname);
// NetInterface::readLinkState: PHY register 17 bit 0x400 of phy0_addr (and of
// PHY 0 on product 353) into a port mask; 1 when a link is seen. The stand-in
// reports the link present: the mask of a complete link.
int standInReadLinkState(uint32_t *portMask);
// NetInterface::testPhyAccess: whether the PHY answers (product 330). Yes.
bool standInTestPhyAccess();
// writeResolvConf: writes "/etc/resolv.conf" from the DNS parameters.
void standInWriteResolvConf();
// setIPv6Enabled: "0"/"1" into /proc/sys/net/ipv6/conf/all/disable_ipv6.
void standInSetIPv6Enabled(bool on);
// SockAddress::initZeroConf: the next 169.254.x.y candidate from the
// interface's MAC. The stand-in derives one candidate from eth0's MAC.
std::string standInInitZeroConf(const char *ifname);
// SockAddress::applyAsAddress(remember, no set-by text): sets the address on
// the interface, then the netmask: `ip_mask` for an address that is not
// link-local, else the class mask. The stand-in does this for real (SIOCSIFADDR,
// SIOCSIFNETMASK) without the address-changed broadcast and the network LED.
void standInApplyAsAddress(const char *ifname, const std::string &address);
// NetInterface::applyLinkLocalRoute: on-link default route for a link-local
// address.
void standInApplyLinkLocalRoute(const char *ifname);
// SockAddress::applyAsGateway(remember) of `ip_gate`.
void standInApplyAsGateway(const char *ifname, const std::string &gateway);
// NetInterface::applyIPv6Config: autoconf, address and gateway route.
void standInApplyIPv6Config(const char *ifname);
// NetInterface::setupVlans: the IPv4 VLAN devices and addresses.
void standInSetupVlans(const char *ifname);
// NetInterface::sendGratuitousArp of an address.
void standInSendGratuitousArp(const char *ifname, const std::string &address);
// Orderly stop: NetInterface::setAddress(0.0.0.0) and bringDown (done for
// real); the IPv6 address and gateway route removed; releaseAllSlots.
void standInClearAddressAndBringDown(const char *ifname);
void standInRemoveIPv6Config(const char *ifname);
void standInReleaseAllSlots(const char *ifname);
// Whether an address text is IPv4 link-local (169.254.0.0/16).
bool standInIsLinkLocal(const std::string &address);

// --- Wi-Fi and IEEE 802.1X ------------------------------------------------------
// Names wlan0 and opens its control socket.
void standInOpenWifiInterface();
// startSupplicant(wifi, ifname): runs wpa_supplicant for the interface.
void standInStartSupplicant(bool wifi, const char *ifname);
// Creates and starts the "WLan" task (wifi: the Wi-Fi interface, else the
// cable) and its "WpaCfg" task.
void standInStartWlanTask(bool wifi);
void standInStartWpaCfgTask();

// --- Web image, certificates, TLS -----------------------------------------------
// Certificates at start: removes a server certificate without key, migrates
// the root certificate, initialises TLS, reads the certificate fields and,
// without "/flash/cert_pkey.pem", starts "CertGenerator" with the default
// subject (cn = default name).
void standInSetUpCertificates(const char *defaultName);
// releaseCertFields at stop.
void standInReleaseCertFields();

// --- IP filter, syslog ------------------------------------------------------------
// applyIpFilter / flushIpFilter.
void standInApplyIpFilter();
void standInFlushIpFilter();
// SysLog::start; SysLog::stop (true when the client stopped and may be freed).
void standInSysLogStart();
bool standInSysLogStop();

// --- Service tasks ------------------------------------------------------------------
// Each creates its task and starts it detached (20480 bytes unless noted).
void standInStartHttpServer(int httpPort, int httpsPort, const char *ifname); // "HTTPD"
void standInStartSntpClient();                                                // "NTP"
void standInStartBootpClient();                                               // "Bootp"
void standInStartSlpResponder();                                              // "SLP"
// "Bonjour": datagram service on 5353 with the mDNS group on the interface,
// probe reset with the default name; sets the mDNS task id. Also what
// "LazyHubWatcher" runs when `bonjour` is on and no responder runs.
void standInStartMdnsResponder();
void standInStartUsbServer(const char *ifname); // "UsbSrvd"
// writeSnmpdConf: writes "/var/snmpd.conf"; true when a trap sink is set.
bool standInWriteSnmpdConf();
void standInStartSnmpAgent();                 // "NET-SNMPD", 65536 bytes, blocking pipe read end
void standInStartNotifyTask(bool trapSink);   // "Notify"
void standInStartArpPing(const char *ifname); // "ArpPing"

// --- Notify, CPU load, port power -------------------------------------------------
// Queues event bits with the "Notify" task; true when queued. postNotifyEvent
// wakes it.
bool standInQueueNotifyEvent(uint32_t bits);
void standInPostNotifyEvent(uint32_t bits);
// sampleCpuLoad: one sample of "/proc/stat" into the load history.
void standInSampleCpuLoad();
// checkPortPowerTimers: switches USB port power back on after its pause.
void standInCheckPortPowerTimers();
