// The texts of the Notify task's mails: title, recipients, subject, the "#"
// box that starts every body, and the sections of the events.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/notify/report/mail_identity.h"

namespace vym::notify {

// The title of a mail of these events (the last group present in the order
// USB devices, USB status, power, link, card in/out, card unusable, status,
// restart); "" when no group is present.
std::string mailTitle(uint32_t bits);

// Whether recipient n (1, 2) takes part: `mailto_<n>` set and the switch of a
// group present in bits on.
bool recipientTakesPart(int n, uint32_t bits);

std::string mailSubject(const std::string &title, const MailIdentity &id);

// The "#" box and the device lines; "" without a local time.
std::string mailHeaderBox(const MailIdentity &id, const std::string &title);

// The sections of the events, in the order of the ring slots given.
std::string usbSection(const std::vector<NotifyEvent> &events);
std::string powerSection(const std::vector<NotifyEvent> &events);
std::string linkSection(const std::vector<NotifyEvent> &events, uint32_t productId);
std::string cardSection(const std::vector<NotifyEvent> &events, const std::string &familyName);

// A whole notification body: the box with the title, then the sections of
// the events present, in fixed order.
std::string notificationBody(uint32_t bits, const std::vector<NotifyEvent> &events, const MailIdentity &id);

} // namespace vym::notify
