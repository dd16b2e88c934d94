// Stand-ins for the subsystems that start-up and the supervisor call but that
// are not built yet.
//
// Each function is named for what it stands in for and says what the real one
// must do; when that subsystem lands, its call replaces the stand-in at the one
// place that calls it, and the stand-in is deleted. docs/architecture.md lists
// them all ("Start-up stand-ins").
//
// Stand-ins behave as the simulated box needs: nothing optional exists (no
// display, relay, supplicant), and the interface flags of eth0 are real.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/daemon/startup_state.h"

// --- Storage slot -------------------------------------------------------------
// Creates and starts the "SND" task (65536-byte stack), which watches the
// memory card slot. The stand-in starts nothing.
namespace vym::daemon {

void standInStartStorageSlotTask();

// --- Network interfaces and address values ------------------------------------
// NetInterface::setupVlans: the IPv4 VLAN devices and addresses.
void standInSetupVlans(const char *ifname);

// --- Wi-Fi and IEEE 802.1X ------------------------------------------------------
// startSupplicant(wifi, ifname): runs wpa_supplicant for the interface.
void standInStartSupplicant(bool wifi, const char *ifname);
// Creates and starts the "WLan" task (wifi: the Wi-Fi interface, else the
// cable) and its "WpaCfg" task.
void standInStartWlanTask(bool wifi);
void standInStartWpaCfgTask();

// --- Certificates ------------------------------------------------------------------
// startCertGenerator: the "CertGenerator" task, which makes the self-signed key
// and certificate from the validated fields. The stand-in starts nothing, so
// a box without "/flash/cert_pkey.pem" has no TLS sessions.
void standInStartCertGenerator();

// --- IP filter, syslog ------------------------------------------------------------
// applyIpFilter / flushIpFilter.
void standInApplyIpFilter();
void standInFlushIpFilter();
// SysLog::start; SysLog::stop (true when the client stopped and may be freed).
void standInSysLogStart();
bool standInSysLogStop();

// --- Service tasks ------------------------------------------------------------------
// Each creates its task and starts it detached (20480 bytes unless noted).
void standInStartSlpResponder(); // "SLP"
// "Bonjour": datagram service on 5353 with the mDNS group on the interface,
// probe reset with the default name; sets the mDNS task id. Also what
// "LazyHubWatcher" runs when `bonjour` is on and no responder runs.
void standInStartMdnsResponder();

// --- CPU load -------------------------------------------------------------
// sampleCpuLoad: one sample of "/proc/stat" into the load history.
void standInSampleCpuLoad();

} // namespace vym::daemon
